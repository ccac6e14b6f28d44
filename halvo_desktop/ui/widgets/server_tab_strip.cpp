/*
 * Shows a scrolling row of server tabs and reports which one was clicked or asked to close.
 * setTabs throws the old buttons away and builds new ones from the page's list, wiring each
 * button's signals to the strip's with the server id added. The strip does not change the active
 * tab itself: a click only emits, and the page answers by calling setTabs. active_ points at the
 * current active button, so that both a rebuild and a change of scroll range can bring it into
 * view.
 */
#include "ui/widgets/server_tab_strip.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include "client/text/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"

ColourDot::ColourDot(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void ColourDot::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void ColourDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    p.drawEllipse(rect());
}

ServerTabButton::ServerTabButton(const ServerTabStyle& style, const ServerTabItem& item, bool closable,
                                 QWidget* parent)
    : QFrame(parent), label_(item.label), active_(item.active) {
    setMinimumWidth(style.minButtonWidth);
    setMaximumWidth(style.maxButtonWidth);
    setFixedHeight(style.buttonHeight);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label_);
    // Several tabs in a narrow window cut their names short.
    setToolTip(label_);
    // ServerTabStrip::button finds the tab by this name, so both must join prefix and id alike.
    setObjectName(style.buttonPrefix + item.serverId);
    const AppPalette p = AppPalette::of(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, style.closeMargin, 0);
    row->setSpacing(8);
    auto* dot = new ColourDot(8, this);
    dot->setColour(item.dot);
    row->addWidget(dot);
    auto* text = new ElidedText(label_, this);
    QFont f = text->font();
    f.setWeight(active_ ? QFont::Bold : QFont::Medium);
    text->setFont(f);
    text->setStyleSheet(QStringLiteral("color: %1;").arg((active_ ? p.textPrimary : p.textSecondary).name()));
    if (style.labelCap > 0) {
        // As wide as the name, up to the cap; longer names end in an ellipsis.
        text->setFixedWidth(qMin(style.labelCap, QFontMetrics(f).horizontalAdvance(text->fullText()) + 2));
        row->addWidget(text);
    } else {
        row->addWidget(text, 1);
    }
    // close_ stays null on this path, so closeButton() returns null for such a tab.
    if (style.close == ServerTabStyle::Close::WhenClosable && !closable)
        return;
    close_ = new QToolButton(this);
    close_->setIcon(tintedIconSet(QStringLiteral("close"), p.textTertiary, 14));
    close_->setAutoRaise(true);
    close_->setFixedSize(24, 24);  // the smallest a pointer presses reliably
    if (style.close == ServerTabStyle::Close::WhenClosable) {
        close_->setAccessibleName(QStringLiteral("关闭 ") + label_);
    } else {
        close_->setEnabled(closable);
        setTranslatedToolTip(close_, QStringLiteral("关闭标签"));
        setTranslatedAccessibleName(close_, QStringLiteral("关闭标签"));
    }
    connect(close_, &QToolButton::clicked, this, &ServerTabButton::closeRequested);
    row->addWidget(close_);
}

void ServerTabButton::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that got the press, even when the pointer has left it.
    // The check lets a user drag off the tab to cancel.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit selected();
    QFrame::mouseReleaseEvent(event);
}

void ServerTabButton::paintEvent(QPaintEvent*) {
    const AppPalette p = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(active_ ? p.accent : p.borderSubtle, 1));
    painter.setBrush(active_ ? p.surfaceHover : p.card);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

ServerTabStrip::ServerTabStrip(ServerTabStyle style, QWidget* parent) : QScrollArea(parent), style_(std::move(style)) {
    setFixedHeight(style_.stripHeight);
    setFrameShape(QFrame::NoFrame);
    // Lets the row fill a wider viewport, where its trailing stretch keeps the tabs to the left.
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row_ = new QWidget(this);
    if (style_.rowName.isEmpty()) {
        // The surface's ground shows through; the platform's scroll-area
        // ground would be a light band in the dark theme.
        viewport()->setAutoFillBackground(false);
    } else {
        row_->setObjectName(style_.rowName);
        followTheme(this, QStringLiteral("strip"), [this] {
            setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget, #%1 { background: %2; }")
                              .arg(style_.rowName, cssColour(AppPalette::of(this).bg)));
        });
    }
    layout_ = new QHBoxLayout(row_);
    layout_->setContentsMargins(style_.rowMargins);
    layout_->setSpacing(6);
    layout_->addStretch();
    setWidget(row_);
    // More tabs than the width holds scroll sideways: the strip grows by the
    // scroll bar, which would otherwise cut the tabs' lower edge, and the
    // active tab is scrolled into view.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        // With a strip height of 38 and a scroll bar 14 high the strip becomes 52, and returns to
        // 38 once everything fits and max is 0.
        setFixedHeight(style_.stripHeight + (max > 0 ? horizontalScrollBar()->sizeHint().height() : 0));
        if (active_)
            ensureWidgetVisible(active_, 0, 0);
    });
}

void ServerTabStrip::setTabs(const QList<ServerTabItem>& items, bool closable) {
    // Later, and out of sight and of name lookups at once: a button may be
    // the one whose click got here.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->setObjectName(QString());
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Cleared before the old button is destroyed, since the range handler would otherwise scroll
    // to a dangling pointer. If several items are marked active, the last one wins.
    active_ = nullptr;
    for (const ServerTabItem& item : items) {
        auto* button = new ServerTabButton(style_, item, closable, row_);
        if (item.active)
            active_ = button;
        // Copied because the handlers outlive the loop's reference to the item.
        const QString id = item.serverId;
        connect(button, &ServerTabButton::selected, this, [this, id] { emit selected(id); });
        connect(button, &ServerTabButton::closeRequested, this, [this, id] { emit closeRequested(id); });
        layout_->addWidget(button);
        // A child created under an already visible parent starts hidden.
        button->show();
    }
    layout_->addStretch();
    // Once the row has its new width.
    QTimer::singleShot(0, this, [this, shown = QPointer<ServerTabButton>(active_)] {
        // Another setTabs may run before this fires. The old button is then either gone, which
        // makes the QPointer null, or waiting for deletion and no longer equal to active_.
        if (shown && shown == active_)
            ensureWidgetVisible(shown, 0, 0);
    });
}

// Null when no tab has this id. Replaced buttons lost their names in setTabs, so one awaiting
// deletion is not found.
ServerTabButton* ServerTabStrip::button(const QString& serverId) const {
    return row_->findChild<ServerTabButton*>(style_.buttonPrefix + serverId);
}
