// The strip above the agent's input that shows the page context on screen
// and lets the user dismiss it.
#pragma once

#include <QWidget>

#include "client/state/page_context_bus.h"

class AppText;
class ElidedText;
class QLabel;
class QToolButton;

class ContextBadge : public QWidget {
    Q_OBJECT
public:
    explicit ContextBadge(QWidget* parent = nullptr);

    // Hidden for the empty context. The page label is left out when the
    // title already begins with it.
    void setContext(const PageContext& context);
    const PageContext& context() const { return context_; }

    // The label of a page key; a key not in the table is shown unchanged.
    static QString pageLabel(const QString& pageKey);

    AppText* pageLabelView() const { return page_; }
    ElidedText* titleView() const { return title_; }
    QToolButton* closeButton() const { return close_; }

signals:
    // The close button; the owner clears the bus.
    void clearRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PageContext context_;
    QLabel* icon_;
    AppText* page_;
    ElidedText* title_;
    QToolButton* close_;
};
