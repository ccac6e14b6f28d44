/*
 * Builds the rows of the agent chat: text bubbles, dividers, assistant replies with command
 * blocks, and an animated waiting row. createAgentChatRow picks the row from item.kind, and later
 * changes arrive through setItem, or through appendText for a growing reply. The assistant bubble
 * limits how often it renders, splits its text into Markdown and command pieces and keeps the
 * widgets whose segment did not change. Colours are looked up in followTheme callbacks or while
 * painting, and busChanged carries the state of the SSH tab down to the command blocks.
 */
#include "features/agent/agent_chat_rows.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "client/state/ssh_agent_bus.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/agent/agent_markdown.h"
#include "features/agent/cards/tool_cards.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"

namespace {

// Shortest gap between two renders of an assistant bubble, about 60 a second.
constexpr int kFrameMs = 16;
// Caps the whole bubble in pixels, inner margins included; AgentTextBubble::setItem subtracts
// those again for the text.
constexpr int kUserBubbleMaxWidth = 420;

// Replaces the colour's own alpha instead of multiplying it.
QColor tint(QColor colour, qreal alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// Body text of the text bubbles: 13 px, line height 1.5.
void styleBodyText(QLabel* label) {
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Without this a label guesses the format, and a message containing tags could be shown as
    // rich text instead of as typed.
    label->setTextFormat(Qt::PlainText);
}

}  // namespace

// ---- sideways box ------------------------------------------------------------

AgentSidewaysBox::AgentSidewaysBox(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    // The content follows the box's width, down to its own minimum, below which the horizontal bar
    // appears. The fixed vertical policy makes the layout take the height from sizeHint(), so that
    // must match the wrapped text.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The bubble or block shows through: under a styled parent the viewport
    // would otherwise paint the palette's base.
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                 "QScrollArea > QWidget#qt_scrollarea_viewport { background: transparent; }"));
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns the content's background filling on.
    content->setAutoFillBackground(false);
}

// Zero or less means no wish, and sizeHint() then uses the content's own width. updateGeometry()
// makes the layout ask again.
void AgentSidewaysBox::setPreferredWidth(int width) {
    preferredWidth_ = width;
    updateGeometry();
}

// Content cannot be squeezed below the larger of its minimum hint and its set minimum, so a
// narrower box has to scroll.
bool AgentSidewaysBox::overflowsAt(int width) const {
    const QWidget* content = widget();
    return qMax(content->minimumSizeHint().width(), content->minimumWidth()) > width;
}

// Measures the content at the width it will really get. With a box 200 wide and content that needs
// 300, the text is measured at 300 and the scroll bar's height is added, so the bar does not cover
// the last line. The content's maximum height limits the content only, not the bar.
int AgentSidewaysBox::heightForWidth(int width) const {
    const QWidget* content = widget();
    const int contentWidth = qMax(width, qMax(content->minimumSizeHint().width(), content->minimumWidth()));
    int height = content->hasHeightForWidth() ? content->heightForWidth(contentWidth) : content->sizeHint().height();
    height = qMin(height, content->maximumHeight());
    if (overflowsAt(width))
        height += horizontalScrollBar()->sizeHint().height();
    return height;
}

QSize AgentSidewaysBox::sizeHint() const {
    const int wanted = preferredWidth_ > 0 ? preferredWidth_ : widget()->sizeHint().width();
    // The height belongs to the current width once there is one, not to the wished width, since
    // wrapping depends on the space actually given.
    return {wanted, heightForWidth(width() > 0 ? width() : wanted)};
}

QSize AgentSidewaysBox::minimumSizeHint() const {
    // The small minimum width lets a narrow panel squeeze the box, so long content scrolls here
    // instead of widening the panel.
    return {24, heightForWidth(width() > 0 ? width() : 24)};
}

void AgentSidewaysBox::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A new width wraps the text differently, so the height is pinned again. setFixedHeight() can
    // cause another resize event; the comparison ends that loop once the height is settled. The
    // minimumHeight() test also catches a height that matches by chance but is not pinned yet.
    const int height = heightForWidth(width());
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(height);
}

// ---- frames ----------------------------------------------------------------

AgentBubbleFrame::AgentBubbleFrame(Tone tone, QWidget* parent) : QFrame(parent), tone_(tone) {
    // A repaint is enough on a theme change, because paintEvent() looks the colours up each time.
    followTheme(this, QStringLiteral("bubble"), [this] { update(); });
}

void AgentBubbleFrame::paintEvent(QPaintEvent*) {
    const AppPalette colours = AppPalette::of(this);
    QColor fill;
    QColor border;
    switch (tone_) {
    case Tone::Card:
        fill = colours.card;
        border = colours.borderSubtle;
        break;
    case Tone::Accent:
        fill = tint(colours.accent, 0.10);
        border = tint(colours.accent, 0.45);
        break;
    case Tone::Danger:
        fill = tint(colours.danger, 0.10);
        border = tint(colours.danger, 0.45);
        break;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1 px outline on whole pixels; on the bare rectangle its
    // outer half would be cut off.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

// ---- text bubbles -----------------------------------------------------------

AgentTextBubble::AgentTextBubble(const AgentChatItem& item, QWidget* parent) : AgentChatRow(parent) {
    // Any kind other than "user" gets the danger tone; the factory sends only "user" and "error"
    // here.
    const bool user = item.kind == QLatin1String("user");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 10);
    auto* frame = new AgentBubbleFrame(user ? AgentBubbleFrame::Tone::Accent : AgentBubbleFrame::Tone::Danger, this);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(12, 9, 12, 9);
    text_ = new AppText(QString(), frame);
    styleBodyText(text_);
    box_ = new AgentSidewaysBox(text_, frame);
    inner->addWidget(box_);
    if (user) {
        frame->setMaximumWidth(kUserBubbleMaxWidth);
        // The stretch takes the spare width and pushes the user's bubble to the far end, while an
        // error bubble fills the row.
        row->addStretch(1);
        row->addWidget(frame);
    } else {
        row->addWidget(frame, 1);
    }
    followTheme(this, QStringLiteral("textBubble"), [this] {
        text_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(AppPalette::of(this).textSecondary)));
    });
    // Comes last because setItem() writes to text_ and box_.
    setItem(item);
}

void AgentTextBubble::setItem(const AgentChatItem& item) {
    item_ = item;
    text_->setSourceText(item.text);
    // A wrapping label asks for little width; a short question stays on one line.
    if (item.kind == QLatin1String("user")) {
        int widest = 0;
        // Measures what the label holds, line by line, so the longest line of a multi-line message
        // sets the width.
        for (const QString& line : text_->text().split(u'\n'))
            widest = qMax(widest, text_->fontMetrics().horizontalAdvance(line));
        // Asked for, not forced: a narrow panel wraps it.
        box_->setPreferredWidth(qMin(widest + 2, kUserBubbleMaxWidth - 24));
    }
    setTranslatedAccessibleName(text_, item.text);
}

// ---- divider ----------------------------------------------------------------

AgentDividerRow::AgentDividerRow(const AgentChatItem& item, QWidget* parent) : AgentChatRow(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 14);
    row->setSpacing(10);
    left_ = new QFrame(this);
    right_ = new QFrame(this);
    for (QFrame* line : {left_, right_}) {
        line->setFixedHeight(1);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    text_ = new AppText(QString(), this);
    QFont font = text_->font();
    font.setPixelSize(11);
    text_->setFont(font);
    // Equal stretch on both lines keeps the text in the middle at any width.
    row->addWidget(left_, 1, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addWidget(right_, 1, Qt::AlignVCenter);
    // Registered after the label and both lines exist, since the callback styles all three.
    followTheme(this, QStringLiteral("dividerRow"), [this] {
        const AppPalette colours = AppPalette::of(this);
        text_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colours.textTertiary)));
        const QString line = QStringLiteral("background: %1;").arg(cssColour(colours.border));
        left_->setStyleSheet(line);
        right_->setStyleSheet(line);
    });
    setItem(item);
}

void AgentDividerRow::setItem(const AgentChatItem& item) {
    item_ = item;
    text_->setSourceText(item.text);
    setTranslatedAccessibleName(text_, item.text);
}

// ---- command block ----------------------------------------------------------

AgentCommandBlock::AgentCommandBlock(const QString& command, const AgentRowContext& context, QWidget* parent)
    : QFrame(parent), command_(command), context_(context) {
    // The style sheet below selects by this name. QLabel is a QFrame too, so a plain QFrame rule
    // would also put the border and background on the labels inside.
    setObjectName(QStringLiteral("agentCommandBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 8, 6);
    column->setSpacing(6);
    auto* text = new QLabel(command, this);
    text->setTextFormat(Qt::PlainText);
    text->setFont(monospaceFont(12));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAccessibleName(command);
    column->addWidget(new AgentSidewaysBox(text, this));

    auto* footer = new QHBoxLayout();
    footer->setSpacing(6);
    icon_ = new QLabel(this);
    footer->addWidget(icon_);
    target_ = new ElidedText(QString(), this);
    QFont small = target_->font();
    small.setPixelSize(11);
    target_->setFont(small);
    // The target text takes the spare width, which keeps the two buttons at the end of the footer.
    footer->addWidget(target_, 1);
    target_->showWholeTextAsToolTip();
    paste_ = new QToolButton(this);
    paste_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    paste_->setAutoRaise(true);
    paste_->setIconSize(QSize(14, 14));
    followLanguage(paste_, QStringLiteral("paste"),
                   [this] { paste_->setText(AppStrings::translate(QStringLiteral("贴到 SSH"))); });
    setTranslatedAccessibleName(paste_, QStringLiteral("贴到 SSH"));
    footer->addWidget(paste_);
    copy_ = new QToolButton(this);
    copy_->setAutoRaise(true);
    copy_->setIconSize(QSize(14, 14));
    // An icon alone would be narrower than a finger-sized target.
    copy_->setMinimumSize(24, 24);
    setTranslatedToolTip(copy_, QStringLiteral("复制"));
    setTranslatedAccessibleName(copy_, QStringLiteral("复制"));
    footer->addWidget(copy_);
    column->addLayout(footer);

    connect(paste_, &QToolButton::clicked, this, [this] {
        // The handler is optional. The command is handed over exactly as it was given, with no
        // newline added.
        if (context_.applyCommand)
            context_.applyCommand(command_);
    });
    connect(copy_, &QToolButton::clicked, this, [this] { QApplication::clipboard()->setText(command_); });
    // Needs every child of the block to exist, as the callback and the busChanged() it ends with
    // touch them all. busChanged() is part of it because the icon, target text and paste button
    // colours depend on both the theme and the bus.
    followTheme(this, QStringLiteral("commandBlock"), [this, text] {
        const AppPalette colours = AppPalette::of(this);
        setStyleSheet(QStringLiteral("QFrame#agentCommandBlock { background: %1; border: 1px solid %2; "
                                     "border-radius: 8px; }")
                          .arg(cssColour(colours.surfaceMuted), cssColour(colours.border)));
        text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colours.textPrimary)));
        copy_->setIcon(tintedIconSet(QStringLiteral("copy"), colours.textTertiary, 14));
        busChanged();
    });
}

// Works out the whole footer state afresh, so it can be called at any time and repeatedly.
// AgentAssistantBubble::busChanged() and the theme callback both use it.
void AgentCommandBlock::busChanged() {
    const AppPalette colours = AppPalette::of(this);
    SshAgentBus* bus = context_.sshBus.data();
    // Pasting needs both a bus and an active tab that offers it; a missing bus counts as no open
    // terminal.
    const bool bound = bus && bus->activeTabPaste();
    if (bound) {
        icon_->setPixmap(tintedIcon(QStringLiteral("terminal"), colours.accent, 14, devicePixelRatioF()));
        // A tab without a label leaves only the lead-in text.
        target_->setSourceText(QStringLiteral("将贴到 ") + bus->activeTabLabel().value_or(QString()));
        target_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colours.textSecondary)));
    } else {
        icon_->setPixmap(tintedIcon(QStringLiteral("link-off"), colours.textTertiary, 14, devicePixelRatioF()));
        target_->setSourceText(QStringLiteral("中间未打开 SSH 终端"));
        target_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colours.textTertiary)));
    }
    paste_->setEnabled(bound);
    const QColor pasteColour = bound ? colours.accent : colours.textMuted;
    paste_->setIcon(tintedIconSet(QStringLiteral("paste"), pasteColour, 14));
    paste_->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(cssColour(pasteColour)));
}

// ---- assistant bubble -------------------------------------------------------

AgentAssistantBubble::AgentAssistantBubble(const AgentChatItem& item, const AgentRowContext& context,
                                           QWidget* parent)
    : AgentChatRow(parent), context_(context), frameTimer_(new QTimer(this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 10);
    auto* frame = new AgentBubbleFrame(AgentBubbleFrame::Tone::Card, this);
    column_ = new QVBoxLayout(frame);
    column_->setContentsMargins(12, 10, 12, 10);
    column_->setSpacing(8);
    outer->addWidget(frame);
    frameTimer_->setSingleShot(true);
    connect(frameTimer_, &QTimer::timeout, this, [this] {
        if (dirty_)
            flush();
    });
    // Renders directly instead of through setItem(), which would return early for an empty text
    // because item_ starts out empty. The rendered() signal of this first pass is sent before
    // anyone can connect to it.
    item_ = item;
    render();
}

void AgentAssistantBubble::setItem(const AgentChatItem& item) {
    // Only the text is drawn here, so an update that repeats it costs no render.
    if (item.text == item_.text)
        return;
    item_ = item;
    changed();
}

void AgentAssistantBubble::appendText(const QString& more) {
    if (more.isEmpty())
        return;
    // Keeps the full text, not just the new part, because render() parses from the start each
    // time.
    item_.text += more;
    changed();
}

void AgentAssistantBubble::changed() {
    // At most one render a frame: a change within a frame of the last render
    // waits for the frame's end.
    if (frameTimer_->isActive()) {
        // The running timer will pick this change up, so any number of changes within the frame
        // end in one render.
        dirty_ = true;
        return;
    }
    // Time left in the frame: 5 ms after the last render the timer is set to 11 ms, and after 16
    // ms or more the change is drawn at once.
    const qint64 since = lastRender_.isValid() ? lastRender_.elapsed() : kFrameMs;
    if (since < kFrameMs) {
        dirty_ = true;
        frameTimer_->start(static_cast<int>(kFrameMs - since));
        return;
    }
    render();
}

// Draws waiting text at once, for the timer or for a caller that cannot wait out the frame. It
// does nothing when no change is pending; stopping the timer first avoids a needless later
// wake-up.
void AgentAssistantBubble::flush() {
    if (!dirty_)
        return;
    frameTimer_->stop();
    render();
}

// Gives null for an index out of range. Do not keep the pointer across a render, which may delete
// the widget.
QWidget* AgentAssistantBubble::segmentWidget(int index) const {
    return index >= 0 && index < static_cast<int>(pieces_.size()) ? pieces_[index] : nullptr;
}

// pieces_[i] shows segments_[i], and the two lists must match again on return. Inside the loop
// segments_ still holds the previous parse, which is what each new segment is compared with. If
// the first two segments are equal and the third grew, only the third widget is touched.
void AgentAssistantBubble::render() {
    // The frame is counted from the start of the render, so time spent rendering is part of it.
    lastRender_.start();
    dirty_ = false;
    const QList<AgentSegment> segments = parseAssistantSegments(item_.text);
    for (int i = 0; i < segments.size(); ++i) {
        const AgentSegment& segment = segments[i];
        const bool have = i < static_cast<int>(pieces_.size());
        if (have && segments_[i] == segment)
            continue;
        // A Markdown piece that grew keeps its view; anything else is made anew.
        if (have && !segment.isCommand && !segments_[i].isCommand) {
            // The cast holds because an old segment that is not a command was given an
            // AgentMarkdownView below.
            static_cast<AgentMarkdownView*>(pieces_[i])->setMarkdownText(segment.text);
            continue;
        }
        QWidget* piece;
        if (segment.isCommand) {
            // A command block is built around one command string, so a changed command gets a new
            // block.
            piece = new AgentCommandBlock(segment.text, context_, this);
        } else {
            auto* view = new AgentMarkdownView(this);
            view->setMarkdownText(segment.text);
            connect(view, &AgentMarkdownView::linkActivated, this, [this](const QString& target) {
                if (context_.linkTapped)
                    context_.linkTapped(target);
            });
            piece = view;
        }
        if (have) {
            column_->replaceWidget(pieces_[i], piece);
            delete pieces_[i];
            pieces_[i] = piece;
        } else {
            column_->addWidget(piece);
            pieces_.push_back(piece);
        }
    }
    // A new parse can yield fewer segments than before. Surplus widgets go from the back, and
    // deleting a widget also takes it out of the layout.
    while (static_cast<int>(pieces_.size()) > segments.size()) {
        delete pieces_.back();
        pieces_.pop_back();
    }
    // Only now may the old list go, since the loop above compares against it.
    segments_ = segments;
    emit rendered();
}

void AgentAssistantBubble::busChanged() {
    for (QWidget* piece : pieces_) {
        // Markdown views fail this cast and are skipped.
        if (auto* block = qobject_cast<AgentCommandBlock*>(piece))
            block->busChanged();
    }
}

// Every kind not named here becomes an AgentToolCard, so a new kind of row needs its own branch
// before the last return.
AgentChatRow* createAgentChatRow(const AgentChatItem& item, const AgentRowContext& context, QWidget* parent) {
    if (item.kind == QLatin1String("user") || item.kind == QLatin1String("error"))
        return new AgentTextBubble(item, parent);
    if (item.kind == QLatin1String("assistant"))
        return new AgentAssistantBubble(item, context, parent);
    if (item.kind == QLatin1String("divider"))
        return new AgentDividerRow(item, parent);
    return new AgentToolCard(item, context, parent);
}

// ---- thinking row -----------------------------------------------------------

AgentThinkingRow::AgentThinkingRow(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(1100);
    // -1 repeats without end; hideEvent() is what stops it.
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setAccessibleName(AppStrings::translate(QStringLiteral("正在思考")));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    followTheme(this, QStringLiteral("thinking"), [this] { update(); });
}

bool AgentThinkingRow::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

QSize AgentThinkingRow::sizeHint() const {
    // 38 px of box and a 10 px gap below it. paintEvent() takes the same 10 off the height, so the
    // two must change together.
    return {120, 38 + 10};
}

void AgentThinkingRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Tied to visibility, so a hidden row causes no repaints.
    animation_->start();
}

void AgentThinkingRow::hideEvent(QHideEvent* event) {
    animation_->stop();
    QWidget::hideEvent(event);
}

void AgentThinkingRow::paintEvent(QPaintEvent*) {
    const AppPalette colours = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(0, 0, width(), height() - 10).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    painter.fillPath(path, colours.card);
    painter.setPen(QPen(colours.borderSubtle, 1));
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    const qreal t = animation_->currentValue().toReal();
    for (int i = 0; i < 3; ++i) {
        // Each dot runs a third of a cycle ahead of the one before, and w rises from 0 to 1 and
        // falls back within a cycle. At t = 0.5 the first dot has p = 0.5, w = 1 and full opacity;
        // the second has p = 0.83, w = 0.34 and alpha of about 0.51.
        const qreal p = std::fmod(t + 0.33 * i, 1.0);
        const qreal w = p < 0.5 ? 2 * p : 2 * (1 - p);
        QColor dot = colours.textTertiary;
        // The floor of 0.25 keeps a dot faintly visible at its dimmest.
        dot.setAlphaF(0.25 + 0.75 * w);
        painter.setBrush(dot);
        painter.drawEllipse(QRectF(14 + i * 10, box.center().y() - 3, 6, 6));
    }
}
