/*
 * Draws one tool step of the agent chat, with a richer widget for results it can interpret.
 * AgentToolCard keeps the item and context; its constructor, setItem and changes of theme or
 * language lead to rebuild, which replaces the whole body. For a successful result rebuild calls
 * buildRichContent, which picks a metric, command or log card, or a plain link. Those widgets take
 * their palette colours once, when built, and rely on the rebuild to renew them. Clicks leave
 * through callbacks from the context or the card data.
 */
#include "features/agent/cards/tool_cards.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/clamped_text.h"

namespace {

// Output boxes keep their terminal look in both themes.
const QColor kDarkGreyBorder(0x3c, 0x3f, 0x44);
const QColor kNearBlack(0x12, 0x13, 0x15);
const QColor kLightGrey(0xd4, 0xd6, 0xda);
const QColor kGreen(0x3f, 0xb9, 0x50);
const QColor kRed(0xef, 0x53, 0x50);
// Lines enough for any command: the box never cuts.
constexpr int kWholeText = 1000000;

// The result is fixed text: a label made with it keeps its language until it is built again.
QString tr_(const QString& chinese) { return AppStrings::translate(chinese); }

QColor tint(QColor colour, qreal alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// Red, green and blue are written as 0 to 255 and alpha as a fraction with three decimals, so kRed
// becomes rgba(239,83,80,1.000).
QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF(), 0, 'f', 3);
}

QFont sized(QFont font, int px, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(px);
    font.setWeight(weight);
    return font;
}

// Selectable text in a fixed colour.
QLabel* selectableText(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Commands and output can contain characters that look like markup; plain text shows them as
    // they are.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(rgba(colour)));
    label->setAccessibleName(text);
    return label;
}

// The monospace output on its near-black box.
QFrame* outputBox(QLabel* text, QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("agentOutputBox"));
    box->setStyleSheet(QStringLiteral("QFrame#agentOutputBox { background: %1; border-radius: 6px; }").arg(rgba(kNearBlack)));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(8, 6, 8, 6);
    text->setParent(box);
    // Output keeps its lines: a long one is cut at the card's edge (and still
    // selectable) rather than widening the card.
    text->setWordWrap(false);
    // Ignored lets the box be narrower than its longest line, while Minimum keeps the height
    // needed for all the lines.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    column->addWidget(text);
    return box;
}

// The name serves as object name and as selector. A bare QFrame selector would also put the border
// on the labels inside, because QLabel derives from QFrame.
void styleBorderedBox(QFrame* frame, const QString& name, const QColor& fill, const QColor& border) {
    frame->setObjectName(name);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
                             .arg(name, rgba(fill), rgba(border)));
}

QLabel* chip(const QString& chinese, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(tr_(chinese), parent);
    label->setFont(sized(label->font(), 10));
    label->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 1px 6px;")
                             .arg(rgba(colour), rgba(tint(colour, 0.14))));
    label->setAccessibleName(label->text());
    return label;
}

QPushButton* linkButton(const QString& text, const QColor& colour, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = sized(button->font(), 12, QFont::DemiBold);
    font.setUnderline(true);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; "
                                         "text-align: left; padding: 4px 0; }")
                              .arg(rgba(colour)));
    button->setAccessibleName(text);
    // Maximum stops the layout from stretching the button, so the clickable area is no wider than
    // the text.
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

// Takes a fraction, not a percentage, and both limits are inclusive: 0.75 gives warn, 0.9 gives
// danger. A missing value counts as 0 and gives accent.
QColor barColour(const AppPalette& colours, std::optional<double> value) {
    const double v = value.value_or(0);
    if (v >= 0.9)
        return colours.danger;
    if (v >= 0.75)
        return colours.warn;
    return colours.accent;
}

// An unset optional equals none of these strings, so a missing status gets the muted colour, as an
// unknown one does.
QColor statusColour(const AppPalette& colours, const std::optional<QString>& status) {
    if (status == QLatin1String("critical"))
        return colours.danger;
    if (status == QLatin1String("warning"))
        return colours.warn;
    if (status == QLatin1String("healthy"))
        return colours.accent;
    return colours.textMuted;
}

}  // namespace

// ---- metric card ------------------------------------------------------------------

MetricCardView::MetricCardView(MetricCard card, QWidget* parent) : QFrame(parent), card_(std::move(card)) {
    const AppPalette colours = AppPalette::of(parent ? parent : this);
    styleBorderedBox(this, QStringLiteral("agentMetricCard"), colours.surfaceMuted, colours.border);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(5);
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    auto* dot = new QLabel(this);
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(rgba(statusColour(colours, card_.status))));
    // The dot says its status by colour alone, so a screen reader is given the status word itself.
    dot->setAccessibleName(card_.status.value_or(QString()));
    header->addWidget(dot);
    auto* name = new ElidedText(card_.name, this);
    name->setFont(sized(name->font(), 13, QFont::Bold));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(colours.textPrimary)));
    header->addWidget(name, 1);
    auto* alerts = new QLabel(tr_(QStringLiteral("告警: ")) + QString::number(card_.alertCount), this);
    alerts->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(colours.textTertiary)));
    alerts->setAccessibleName(alerts->text());
    header->addWidget(alerts);
    column->addLayout(header);

    const QString labels[3] = {QStringLiteral("CPU"), QStringLiteral("内存"), QStringLiteral("磁盘")};
    // Must stay in the same order as labels: the index i ties label, value, bars_ and percents_
    // together.
    const std::optional<double> values[3] = {card_.cpu, card_.memory, card_.disk};
    for (int i = 0; i < 3; ++i) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* label = new QLabel(tr_(labels[i]), this);
        label->setFixedWidth(40);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(colours.textSecondary)));
        row->addWidget(label);
        auto* bar = new QProgressBar(this);
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        // No value: the toolkit's moving, indeterminate form.
        if (values[i]) {
            // A thousand steps let the bar show tenths of a percent: 0.437 becomes 437. Clamping
            // comes first, so a value above 1 just fills the bar.
            bar->setRange(0, 1000);
            bar->setValue(static_cast<int>(std::lround(std::clamp(*values[i], 0.0, 1.0) * 1000)));
        } else {
            bar->setRange(0, 0);
        }
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; } "
                                          "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                               .arg(rgba(colours.border), rgba(barColour(colours, values[i]))));
        bar->setAccessibleName(tr_(labels[i]));
        row->addWidget(bar, 1);
        // Unlike the bar, the text is not clamped: 1.2 fills the bar and reads 120%.
        const long percent = values[i] ? std::lround(*values[i] * 100) : 0;
        auto* text = new QLabel(QString::number(percent) + QLatin1Char('%'), this);
        text->setFixedWidth(44);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(colours.textSecondary)));
        text->setAccessibleName(tr_(labels[i]) + QLatin1Char(' ') + text->text());
        row->addWidget(text);
        column->addLayout(row);
        bars_[i] = bar;
        percents_[i] = text;
    }
    setAccessibleName(card_.name);
    // Without onOpen the card is display only. With it, StrongFocus lets the card be reached by
    // Tab or click, which keyPressEvent depends on.
    if (card_.onOpen) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
}

void MetricCardView::mouseReleaseEvent(QMouseEvent* event) {
    // The release must fall inside the card, so pressing and then dragging off before letting go
    // opens nothing.
    if (card_.onOpen && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        card_.onOpen();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void MetricCardView::keyPressEvent(QKeyEvent* event) {
    // The keyboard's counterpart of a click. Other keys go to the base class, so the widgets
    // around the card can still use them.
    if (card_.onOpen && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        card_.onOpen();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- command card -----------------------------------------------------------------

CommandCardView::CommandCardView(CommandCard card, QWidget* parent) : QFrame(parent), card_(std::move(card)) {
    const AppPalette colours = AppPalette::of(parent ? parent : this);
    styleBorderedBox(this, QStringLiteral("agentCommandCard"), Qt::transparent, kDarkGreyBorder);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    auto* command = selectableText(card_.command, monospaceFont(12), colours.textPrimary, this);
    // At most two lines of the command.
    command->setMaximumHeight(command->fontMetrics().lineSpacing() * 2 + 2);
    // Cut at the card's edge (still selectable) rather than widening it.
    command->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(command, 1);
    // An unset exit code does not equal 0, so an unknown outcome reads "exit ?" in red, not green.
    const bool zero = card_.exitCode == 0;
    exit_ = new QLabel(QStringLiteral("exit ") + (card_.exitCode ? QString::number(*card_.exitCode) : QStringLiteral("?")), this);
    exit_->setFont(sized(exit_->font(), 12, QFont::Bold));
    exit_->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(zero ? kGreen : kRed)));
    exit_->setAccessibleName(exit_->text());
    header->addWidget(exit_, 0, Qt::AlignTop);
    copy_ = new QToolButton(this);
    copy_->setAutoRaise(true);
    copy_->setIcon(tintedIconSet(QStringLiteral("copy"), colours.textTertiary, 14));
    copy_->setIconSize(QSize(14, 14));
    setTranslatedToolTip(copy_, QStringLiteral("复制全部"));
    setTranslatedAccessibleName(copy_, QStringLiteral("复制全部"));
    // The output alone: what a user pastes elsewhere.
    connect(copy_, &QToolButton::clicked, this, [this] { QApplication::clipboard()->setText(card_.stdoutText); });
    header->addWidget(copy_, 0, Qt::AlignTop);
    column->addLayout(header);

    if (!card_.stdoutText.isEmpty()) {
        // Starts empty; the showOutput call at the end of the constructor fills it, folded or
        // whole.
        stdout_ = selectableText(QString(), monospaceFont(11), kLightGrey, this);
        column->addWidget(outputBox(stdout_, this));
    }
    // Error output is shown in full and is not affected by the toggle.
    if (!card_.stderrText.isEmpty())
        column->addWidget(new AgentSidewaysBox(selectableText(card_.stderrText, monospaceFont(11), kRed, this), this));
    // The count is of pieces between newlines, so two lines with a final newline count as three.
    // showOutput splits and compares in the same way; change both together, or the toggle could
    // appear with nothing to fold.
    if (card_.stdoutText.split(QLatin1Char('\n')).size() > kFoldedLines) {
        toggle_ = new QToolButton(this);
        toggle_->setAutoRaise(true);
        toggle_->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(rgba(colours.accent)));
        connect(toggle_, &QToolButton::clicked, this, [this] {
            expanded_ = !expanded_;
            showOutput();
        });
        column->addWidget(toggle_, 0, Qt::AlignLeft);
    }
    // Has to come after stdout_ and toggle_ are set up, since it gives both their first text.
    showOutput();
}

// Starts from card_.stdoutText each time, so unfolding brings back every line and the copy button
// takes the whole output even while it is folded. Either pointer may be null: empty output has no
// label and short output no toggle.
void CommandCardView::showOutput() {
    if (stdout_) {
        QStringList lines = card_.stdoutText.split(QLatin1Char('\n'));
        if (!expanded_ && lines.size() > kFoldedLines)
            lines = lines.mid(0, kFoldedLines);
        stdout_->setText(lines.join(QLatin1Char('\n')));
        // selectableText set the accessible name from the empty starting text, so it has to follow
        // each change here.
        stdout_->setAccessibleName(stdout_->text());
    }
    if (toggle_) {
        // The label names what the next click does: collapse when expanded, expand when folded.
        const QString text = expanded_ ? QStringLiteral("收起") : QStringLiteral("展开");
        toggle_->setText(tr_(text));
        setTranslatedAccessibleName(toggle_, text);
    }
}

// ---- log tail card ----------------------------------------------------------------

LogTailCardView::LogTailCardView(LogTailCard card, QWidget* parent) : QFrame(parent), card_(std::move(card)) {
    const AppPalette colours = AppPalette::of(parent ? parent : this);
    styleBorderedBox(this, QStringLiteral("agentLogTailCard"), Qt::transparent, kDarkGreyBorder);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(tintedIcon(QStringLiteral("article"), colours.textSecondary, 14, devicePixelRatioF()));
    header->addWidget(icon);
    auto* name = new QLabel(card_.name, this);
    name->setFont(sized(name->font(), 13, QFont::Bold));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(colours.textPrimary)));
    name->setAccessibleName(card_.name);
    header->addWidget(name, 1);
    column->addLayout(header);
    // The log text is shown as received, with no folding as in the command card.
    column->addWidget(outputBox(selectableText(card_.stdoutText, monospaceFont(11), kLightGrey, this), this));
    // The click handler reads *card_.path without testing it. That holds because it is connected
    // only when a path is present, so card_.path must not be cleared afterwards.
    if (card_.path) {
        link_ = linkButton(QStringLiteral("→ ") + tr_(QStringLiteral("在 SFTP 中打开 ")) + *card_.path,
                           colours.agentColor, this);
        connect(link_, &QPushButton::clicked, this, [this] {
            if (card_.onOpenInSftp)
                card_.onOpenInSftp(*card_.path);
        });
        column->addWidget(link_, 0, Qt::AlignLeft);
    }
}

// ---- deep link --------------------------------------------------------------------

DeepLinkText::DeepLinkText(DeepLink link, std::function<void(const AppRoute&)> onTap, QWidget* parent)
    : QPushButton(parent), link_(std::move(link)) {
    setText(QStringLiteral("→ ") + tr_(link_.label));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // The this-> is needed: the new variable is already in scope in its own initialiser, and a
    // plain font() would refer to it instead of the method.
    QFont font = sized(this->font(), 12, QFont::DemiBold);
    font.setUnderline(true);
    setFont(font);
    setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; "
                                 "text-align: left; padding: 4px 0; }")
                      .arg(rgba(AppPalette::of(parent ? parent : this).agentColor)));
    setAccessibleName(text());
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // onTap is moved into the connection and lives as long as it does. An empty one leaves a link
    // that does nothing when clicked.
    connect(this, &QPushButton::clicked, this, [this, onTap = std::move(onTap)] {
        if (onTap)
            onTap(link_.route);
    });
}

// ---- tool card --------------------------------------------------------------------

AgentToolCard::AgentToolCard(const AgentChatItem& item, const AgentRowContext& context, QWidget* parent)
    : AgentChatRow(parent), context_(context) {
    auto* outer = new QVBoxLayout(this);
    // The bottom 10 pixels are the gap below the card. paintEvent takes the same 10 off the
    // height, so the two numbers must change together.
    outer->setContentsMargins(0, 0, 0, 10);
    item_ = item;
    // Both run at once; the card is built once, below.
    followTheme(this, QStringLiteral("toolCard"), [this] {
        // body_ is still null during the immediate call, which is therefore skipped. It is also
        // null while the item has no event, when there is nothing to recolour.
        if (body_)
            rebuild();
    });
    followLanguage(this, QStringLiteral("toolCard"), [this] {
        if (body_)
            rebuild();
    });
    rebuild();
}

// Everything inside the body is made anew, even for an equal item. Widget pointers taken from the
// card earlier must not be kept, and a nested command card loses its unfolded state.
void AgentToolCard::setItem(const AgentChatItem& item) {
    item_ = item;
    rebuild();
}

// The texts are in display order, risk, automatic, then outcome, and in the language of the last
// rebuild.
QStringList AgentToolCard::chipTexts() const {
    QStringList texts;
    for (QLabel* label : chips_)
        texts << label->text();
    return texts;
}

void AgentToolCard::paintEvent(QPaintEvent*) {
    if (!item_.event)
        return;
    const AppPalette colours = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel of inset centres the one-pixel outline on whole pixels, which keeps straight
    // edges sharp. For a height of 110 the outline runs from 0.5 to 99.5.
    path.addRoundedRect(QRectF(0, 0, width(), height() - 10).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, colours.card);
    // waiting_ comes from the last rebuild, so the border agrees with whether the buttons are
    // shown.
    painter.setPen(QPen(waiting_ ? tint(colours.accent, 0.33) : colours.border, 1));
    painter.drawPath(path);
}

void AgentToolCard::rebuild() {
    // Later: the card is rebuilt from a click on its own buttons.
    if (body_) {
        // deleteLater leaves the old body alive until control returns to the event loop. Hiding it
        // and taking it out of the layout keeps it from showing or taking room beside the new one.
        body_->hide();
        layout()->removeWidget(body_);
        body_->deleteLater();
        body_ = nullptr;
    }
    // These all point into the old body, so they are reset before any early return. Those that the
    // new event doesn't need stay null.
    chips_.clear();
    commandBox_ = nullptr;
    title_ = target_ = nullptr;
    result_ = nullptr;
    approve_ = reject_ = nullptr;
    rich_ = nullptr;
    // A row without an event is hidden and so takes no room in the chat's layout.
    setVisible(item_.event.has_value());
    if (!item_.event) {
        waiting_ = false;
        return;
    }
    const AgentEventDto& event = *item_.event;
    const AppPalette colours = AppPalette::of(this);
    const bool isResult = event.type == QLatin1String("tool_result");
    // Asked once per rebuild. A decision made elsewhere shows on this card only after the next
    // rebuild.
    waiting_ = context_.isWaiting && context_.isWaiting(event);

    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);

    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    auto* icon = new QLabel(body_);
    icon->setPixmap(tintedIcon(QStringLiteral("bolt"), colours.accent, 14, devicePixelRatioF()));
    header->addWidget(icon);
    // The tool's own name stands in when the event has no display text.
    const QString title = event.display.isEmpty() ? event.tool : event.display;
    // Wrapped, never cut: the title names the service and server a risky
    // step acts on.
    title_ = new AppText(title, body_);
    title_->setWordWrap(true);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(sized(title_->font(), 12, QFont::DemiBold));
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(colours.textPrimary)));
    // A single long word (a bare tool name) may be cut rather than widen the
    // panel; the tooltip keeps it whole.
    title_->setMinimumWidth(48);
    setTranslatedToolTip(title_, title);
    header->addWidget(title_, 1);
    // Only a step that is not yet a result and carries a command gets a risk chip. Any level other
    // than high or medium, an empty one included, is shown as low.
    if (!isResult && !event.command.isEmpty()) {
        const QString& risk = event.riskLevel;
        const QString level = risk == QLatin1String("high") ? QStringLiteral("高")
                              : risk == QLatin1String("medium") ? QStringLiteral("中")
                                                                : QStringLiteral("低");
        const QColor colour = risk == QLatin1String("high") ? colours.danger
                              : risk == QLatin1String("medium") ? colours.warn
                                                                : colours.accent;
        chips_ << chip(QStringLiteral("风险 ") + level, colour, body_);
    }
    if (event.autoApproved)
        chips_ << chip(QStringLiteral("自动"), colours.info, body_);
    // Anything but ok or rejected counts as failed, so a status this code doesn't know is never
    // shown as success.
    if (isResult) {
        if (event.status == QLatin1String("ok"))
            chips_ << chip(QStringLiteral("成功"), colours.accent, body_);
        else if (event.status == QLatin1String("rejected"))
            chips_ << chip(QStringLiteral("已拒绝"), colours.textTertiary, body_);
        else
            chips_ << chip(QStringLiteral("失败"), colours.danger, body_);
    }
    for (QLabel* c : chips_)
        header->addWidget(c, 0, Qt::AlignTop);
    column->addLayout(header);

    // The server the step acts on, by name, unless the title says it.
    if (!event.serverId.isEmpty()) {
        const QString server = context_.serverLabel ? context_.serverLabel(event.serverId) : event.serverId;
        // A plain substring test: with the server "web-1", a title "Restart nginx on web-1" makes
        // the extra line unnecessary, while "Restart nginx" gets it.
        if (!title.contains(server)) {
            target_ = new QLabel(body_);
            target_->setTextFormat(Qt::PlainText);
            // The colon differs too, full width in Chinese and followed by a space in English, so
            // the whole line is put together in the callback.
            followLanguage(target_, QStringLiteral("text"), [this, server] {
                target_->setText(tr_(QStringLiteral("目标服务器")) + (AppStrings::useEnglish() ? QStringLiteral(": ") : QStringLiteral("：")) + server);
                target_->setAccessibleName(target_->text());
            });
            target_->setFont(sized(target_->font(), 11));
            target_->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(colours.textSecondary)));
            column->addWidget(target_);
        }
    }

    if (!event.command.isEmpty()) {
        // The whole command, wrapped anywhere: paths are read before approving.
        auto* box = new QFrame(body_);
        box->setObjectName(QStringLiteral("agentToolCommand"));
        box->setStyleSheet(QStringLiteral("QFrame#agentToolCommand { background: %1; border-radius: 6px; }")
                               .arg(rgba(colours.surfaceMuted)));
        auto* boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(8, 6, 8, 6);
        commandBox_ = new ClampedText(event.command, kWholeText, box);
        commandBox_->setFont(monospaceFont(12));
        QPalette palette = commandBox_->palette();
        palette.setColor(QPalette::WindowText, colours.textPrimary);
        commandBox_->setPalette(palette);
        boxColumn->addWidget(commandBox_);
        column->addWidget(box);
    }
    if (isResult && !event.content.isEmpty()) {
        // toolResultBody can come back empty even when the content is not, and then no box is
        // added.
        const QString body = toolResultBody(event);
        if (!body.isEmpty()) {
            column->addSpacing(2);
            QFont font = monospaceFont(12);
            font.setPixelSize(11);
            result_ = selectableText(body, font, colours.textTertiary, body_);
            column->addWidget(new AgentSidewaysBox(result_, body_));
        }
    }
    // Failed and rejected results keep to the text above; their content is not parsed for a card
    // or link.
    if (isResult && event.status == QLatin1String("ok")) {
        rich_ = buildRichContent(event, body_);
        if (rich_) {
            column->addSpacing(6);
            column->addWidget(rich_);
        }
    }
    if (waiting_) {
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(8);
        // A step that changes something is offered as "execute", one that only reads as
        // "continue".
        const QString approveText = event.mutating ? QStringLiteral("执行") : QStringLiteral("继续");
        approve_ = new QPushButton(tr_(approveText), body_);
        approve_->setCursor(Qt::PointingHandCursor);
        approve_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; "
                                               "border-radius: 6px; padding: 5px 16px; }")
                                    .arg(rgba(colours.accent)));
        setTranslatedAccessibleName(approve_, approveText);
        reject_ = new QPushButton(tr_(QStringLiteral("拒绝")), body_);
        reject_->setCursor(Qt::PointingHandCursor);
        reject_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %1; "
                                              "border-radius: 6px; padding: 4px 16px; }")
                                   .arg(rgba(colours.danger)));
        setTranslatedAccessibleName(reject_, QStringLiteral("拒绝"));
        // event refers into item_, which setItem overwrites, possibly while decide is still
        // running. The copy keeps the decision tied to the proposal the user saw.
        const AgentEventDto proposal = event;
        connect(approve_, &QPushButton::clicked, this, [this, proposal] {
            if (context_.decide)
                context_.decide(proposal, true);
        });
        connect(reject_, &QPushButton::clicked, this, [this, proposal] {
            if (context_.decide)
                context_.decide(proposal, false);
        });
        buttons->addWidget(approve_);
        buttons->addWidget(reject_);
        buttons->addStretch(1);
        column->addLayout(buttons);
    }
    layout()->addWidget(body_);
    // The border is painted by this widget and not by the body, so a change of waiting_ needs a
    // repaint even if the size stays the same.
    update();
}

// Tries the cards first and the link last. Content that doesn't decode to an object skips the
// cards, and a card whose fromJson yields nothing falls through to the link. Null means the result
// has no richer form, and the caller then adds no widget. The returned widget belongs to parent.
QWidget* AgentToolCard::buildRichContent(const AgentEventDto& result, QWidget* parent) {
    // Copied, so the callbacks below hold their own navigate and do not reach back into this card.
    const auto navigate = context_.navigate;
    const QString& tool = result.tool;
    const std::optional<HalvoJson> object = decodeToolObject(result.content);
    if (object && (tool == QLatin1String("get_server_status") || tool == QLatin1String("scan_server"))) {
        std::function<void()> onOpen;
        // Here the link supplies only its route and the whole metric card becomes clickable. With
        // no link onOpen stays empty, and MetricCardView then takes neither clicks nor focus.
        if (const auto link = buildDeepLinkForTool(tool, result.content)) {
            const AppRoute route = link->route;
            onOpen = [navigate, route] {
                if (navigate)
                    navigate(route);
            };
        }
        if (auto card = MetricCard::fromJson(*object, std::move(onOpen)))
            return new MetricCardView(std::move(*card), parent);
    }
    if (object && tool == QLatin1String("run_command")) {
        // The command line is taken from the event and not from the decoded result.
        if (auto card = CommandCard::fromJson(*object, result.command))
            return new CommandCardView(std::move(*card), parent);
    }
    // The order of the tests matters: the key must exist before it is read and be a string before
    // get converts it. Other actions of this tool go on to the link.
    if (object && tool == QLatin1String("run_service_operation") && object->contains("action") &&
        (*object)["action"].is_string() && (*object)["action"].get<std::string>() == "logs") {
        // The log's path travels in the route, so the sftp page is asked for that path.
        auto open = [navigate](const QString& path) {
            if (navigate)
                navigate(AppRoute::make(QStringLiteral("sftp"), path));
        };
        if (auto card = LogTailCard::fromJson(*object, open))
            return new LogTailCardView(std::move(*card), parent);
    }
    // Reached by any tool without a card of its own, and by those whose card could not be made.
    if (auto link = buildDeepLinkForTool(tool, result.content))
        return new DeepLinkText(std::move(*link), navigate, parent);
    return nullptr;
}
