#include "terminal/terminal_feed.h"

#include <algorithm>

TerminalFeed::TerminalFeed(TerminalModel* model, QObject* parent) : QObject(parent), model_(model) {
    turn_.setSingleShot(true);
    turn_.setInterval(0);
    connect(&turn_, &QTimer::timeout, this, &TerminalFeed::nextTurn);
}

void TerminalFeed::write(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    const bool waiting = backlog() > 0;
    pending_ += bytes;
    if (backlog() > kMaxBacklog) {
        // Never start inside a character: the model would draw U+FFFD.
        qsizetype from = pending_.size() - kMaxBacklog;
        while (from < pending_.size() && (static_cast<unsigned char>(pending_[from]) & 0xC0) == 0x80)
            ++from;
        pending_.remove(0, from);
        fed_ = 0;
    }
    // Behind waiting output it waits too, or it would overtake it; written
    // from within the model's own feed, the running drain takes it.
    if (!waiting && !draining_)
        drain();
}

void TerminalFeed::clear() {
    pending_.clear();
    fed_ = 0;
    model_->clear();
}

void TerminalFeed::drain() {
    draining_ = true;
    QElapsedTimer clock;
    clock.start();
    const qint64 budgetNs = qint64(kTurnBudgetMs) * 1'000'000;
    while (backlog() > 0 && spentNs_ + clock.nsecsElapsed() < budgetNs) {
        const qsizetype n = std::min(backlog(), kSlice);
        // A copy: the model's callbacks may write to this feed meanwhile.
        const QByteArray slice = pending_.mid(fed_, n);
        fed_ += n;
        model_->feed(slice);
    }
    spentNs_ += clock.nsecsElapsed();
    draining_ = false;
    if (backlog() == 0) {
        pending_.clear();
        fed_ = 0;
    } else if (fed_ >= kMaxBacklog) {
        pending_.remove(0, fed_);
        fed_ = 0;
    }
    if (!turn_.isActive())
        turn_.start();
}

void TerminalFeed::nextTurn() {
    spentNs_ = 0;
    if (backlog() > 0)
        drain();
}
