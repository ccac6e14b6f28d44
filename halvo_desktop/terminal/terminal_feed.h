// Remote output on its way into a TerminalModel, paced so that a flood never
// holds the event loop for long: the parser gets at most a few milliseconds
// a turn, the rest waits for the next turn. Output with nothing waiting
// before it goes in at once, so an echo shows without a turn's delay.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "terminal/terminal_model.h"

class TerminalFeed : public QObject {
    Q_OBJECT

public:
    // Parser time allowed in one turn of the event loop.
    static constexpr int kTurnBudgetMs = 8;
    // Bytes handed to the model at once.
    static constexpr qsizetype kSlice = 16 * 1024;
    // Output left waiting beyond this keeps only its newest bytes, as the
    // core does for a reader that falls behind.
    static constexpr qsizetype kMaxBacklog = 4 * 1024 * 1024;

    // The model must outlive the feed.
    explicit TerminalFeed(TerminalModel* model, QObject* parent = nullptr);

    void write(const QByteArray& bytes);
    // Drops what waits, then clears the terminal.
    void clear();
    // Bytes not yet in the model.
    qsizetype backlog() const { return pending_.size() - fed_; }

private:
    void drain();
    void nextTurn();

    TerminalModel* model_;
    QByteArray pending_;
    qsizetype fed_ = 0;  // bytes at the front of pending_ already in the model
    qint64 spentNs_ = 0; // parser time in the current turn
    bool draining_ = false;
    QTimer turn_;        // fires once the loop has turned
};
