/*
 * These widgets keep the Chinese source, or the parts it is built from, and put only its
 * translation on screen. A setter stores the new source and translates it at once; when the
 * language changes, the translation is made again from the stored source, not from the shown text.
 * Colours are read from AppPalette inside the followTheme callbacks or while painting, so a change
 * of theme needs no new widget. The painted widgets and the cut texts work from their current size
 * at each paint and therefore need no resize handling of their own.
 */
#include "ui/shared_panels.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QStylePainter>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"

QString cssColour(const QColor& colour) { return colour.name(QColor::HexArgb); }

QColor withAlpha(QColor colour, qreal alpha) {
    // The colour is passed by value, so the caller's colour stays as it was.
    colour.setAlphaF(alpha);
    return colour;
}

ElidedText::ElidedText(const QString& chinese, QWidget* parent) : QLabel(parent) {
    // Ignored makes the layout disregard the width of the whole text; otherwise a long text would
    // push its neighbours aside instead of being cut.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setSourceText(chinese);
}

void ElidedText::setSourceText(const QString& chinese) {
    source_ = chinese;
    // The label holds the whole translated text and paintEvent alone cuts it, so text() can serve
    // as the tooltip.
    setText(fullText());
    if (wholeTextTip_)
        setToolTip(text());
}

void ElidedText::showWholeTextAsToolTip() {
    wholeTextTip_ = true;
    setToolTip(text());
}

QString ElidedText::fullText() const { return AppStrings::translate(source_); }

void ElidedText::setElideMode(Qt::TextElideMode mode) {
    // The text itself does not change, so a repaint is enough.
    mode_ = mode;
    update();
}

// QLabel's own minimum is wide enough for its text and would keep the widget from shrinking. Only
// the height is taken over, so the line is not squeezed.
QSize ElidedText::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

// Replaces QLabel's painting. The text is cut to the width of this moment, so a wider label shows
// more of it at its next paint.
void ElidedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), mode_, area.width()));
}

void ElidedText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // The text comes first because the tooltip is copied from text(); the other way round it
        // would keep the former language.
        setText(fullText());
        if (wholeTextTip_)
            setToolTip(text());
    }
    QLabel::changeEvent(event);
}

DarkFilterDropdown::DarkFilterDropdown(const QString& allLabel, const QString& value, const QStringList& options,
                                       bool expanded, std::optional<int> menuWidth, QWidget* parent)
    : ElidingComboBox(parent), allLabel_(allLabel), options_(options), value_(value) {
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    if (expanded)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (menuWidth)
        view()->setMinimumWidth(*menuWidth);
    view()->setTextElideMode(Qt::ElideRight);
    setTranslatedAccessibleName(this, allLabel_);
    // The labels are replaced in place, so the selection and the item data survive a language
    // switch. Entry 0 is the all entry, hence options_[i] sits at entry i + 1. While the list is
    // still empty, setItemText finds no such entry and does nothing.
    followLanguage(this, QStringLiteral("entries"), [this] {
        setItemText(0, AppStrings::translate(allLabel_));
        for (int i = 0; i < options_.size(); ++i)
            setItemText(i + 1, AppStrings::translate(options_[i]));
    });
    rebuild();
    // Only the user's choice is reported, never a programmatic selection.
    connect(this, &QComboBox::activated, this, [this](int index) {
        // The data is the untranslated option, so owners receive the same value in both languages.
        // value_ is updated before the signal: a slot that calls setOptions then rebuilds with the
        // new choice, not the former one.
        const QVariant data = itemData(index);
        value_ = data.isValid() ? data.toString() : QString();
        emit valueChosen(value_);
    });
}

// The wanted value is kept even if the new list lacks it. With value "b", the options {"a"} show
// the all entry, and a later {"a", "b"} selects "b" again.
void DarkFilterDropdown::setOptions(const QStringList& options) {
    options_ = options;
    rebuild();
}

void DarkFilterDropdown::setValue(const QString& value) {
    value_ = value;
    rebuild();
}

// The style decides how much room the frame and the arrow leave for the text. Painting and tooltip
// both measure with this, so the tooltip appears when the text is wider than the room it is cut
// to.
QRect ElidingComboBox::textArea() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

void ElidingComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // Only the style option's copy is cut; currentText() stays whole for the tooltip and for
    // callers.
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, textArea().width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool ElidingComboBox::event(QEvent* event) {
    // A tooltip set on the box itself wins and goes the normal way. Otherwise the event is
    // answered here, and a text that fits hides a tip that may still be showing.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const QString text = currentText();
        if (fontMetrics().horizontalAdvance(text) > textArea().width())
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QComboBox::event(event);
}

// Reads the shown entry, not value_. The two differ while value_ is none of the options: this
// gives "" although value_ is still remembered.
QString DarkFilterDropdown::value() const { return currentData().toString(); }

void DarkFilterDropdown::rebuild() {
    // Clearing and refilling move the current index; without the blocker, listeners would see
    // those steps as changes of selection.
    const QSignalBlocker blocker(this);
    clear();
    addItem(AppStrings::translate(allLabel_), QString());
    for (const QString& option : options_)
        addItem(AppStrings::translate(option), option);
    // An unknown value shows the all entry; the owner learns nothing until
    // the user chooses.
    const int index = value_.isEmpty() ? 0 : options_.indexOf(value_) + 1;
    // The + 1 skips the all entry: the third option, at index 2, is entry 3. A value that is not
    // found gives -1 and so lands on entry 0.
    setCurrentIndex(qMax(0, index));
}

DarkCountSummary::DarkCountSummary(int shown, int total, bool filterActive, const QString& unit, QWidget* parent)
    : QLabel(parent), shown_(shown), total_(total), filterActive_(filterActive), unit_(unit) {
    setAlignment(Qt::AlignCenter);
    QFont mono = font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    setFont(mono);
    // The constructor sets no text itself; text and colours both come from refresh(), which needs
    // the counts and the unit stored above.
    followTheme(this, QStringLiteral("summary"), [this] { refresh(); });
}

void DarkCountSummary::setCounts(int shown, int total, bool filterActive) {
    shown_ = shown;
    total_ = total;
    filterActive_ = filterActive;
    refresh();
}

// With 3 shown of 12, an active filter gives "3 / 12"; without one the result is "12" followed by
// the unit. The finished string, number included, is what gets translated.
QString DarkCountSummary::sourceText() const {
    if (filterActive_)
        return QStringLiteral("%1 / %2").arg(shown_).arg(total_);
    return QStringLiteral("%1 %2").arg(total_).arg(unit_);
}

void DarkCountSummary::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        setText(AppStrings::translate(sourceText()));
    QLabel::changeEvent(event);
}

// The colours are written into the style sheet as plain values, so the sheet has to be built again
// whenever the theme or the filter state changes.
void DarkCountSummary::refresh() {
    const AppPalette colours = AppPalette::of(this);
    const QColor text = filterActive_ ? colours.textPrimary : colours.textTertiary;
    const QColor fill = filterActive_ ? colours.surfaceMuted : colours.card;
    const QColor line = filterActive_ ? colours.border : colours.borderSubtle;
    setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 8px; "
                                 "padding: 4px 10px;")
                      .arg(cssColour(text), cssColour(fill), cssColour(line)));
    setText(AppStrings::translate(sourceText()));
}

DarkInfoBanner::DarkInfoBanner(const QString& message, QWidget* parent) : QFrame(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignTop);
    row->addWidget(icon_, 0, Qt::AlignTop);
    message_ = new AppText(message, this);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(message_, 1);
    // The icon is a pixmap tinted in advance and the message colour sits in a style sheet, so both
    // are renewed here. The box is drawn in paintEvent and only needs the update().
    followTheme(this, QStringLiteral("banner"), [this] {
        const AppPalette colours = AppPalette::of(this);
        icon_->setPixmap(tintedIcon(QStringLiteral("info"), colours.warn, 18, devicePixelRatioF()));
        message_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colours.textPrimary)));
        update();
    });
}

void DarkInfoBanner::setMessage(const QString& chinese) { message_->setSourceText(chinese); }

void DarkInfoBanner::paintEvent(QPaintEvent*) {
    const QColor warn = AppPalette::of(this).warn;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withAlpha(warn, 0.55), 1.0));
    painter.setBrush(withAlpha(warn, 0.12));
    // A one-pixel pen lies half on each side of its path. Moving the path in by 0.5 keeps the
    // whole line inside the widget instead of clipping its outer half.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), timer_(new QTimer(this)), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_->setInterval(33);
    connect(timer_, &QTimer::timeout, this, [this] {
        // 12 degrees every 33 ms make 30 steps a turn, about one second. The remainder keeps the
        // angle between 0 and 348.
        angle_ = (angle_ + 12) % 360;
        update();
    });
    followTheme(this, QStringLiteral("spinner"), [this] { update(); });
}

bool Spinner::isSpinning() const { return timer_->isActive(); }

QSize Spinner::sizeHint() const { return QSize(size_, size_); }

void Spinner::paintEvent(QPaintEvent*) {
    const AppPalette colours = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The line grows with the indicator: size 28 gives about 3.1 pixels, while sizes up to 18 stay
    // at 2. The ring is moved in by a whole line width so that its stroke is not clipped.
    const qreal pen = qMax(2.0, size_ / 9.0);
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(withAlpha(colours.accent, 0.18), pen));
    painter.drawEllipse(ring);
    // A 100-degree arc over the faint ring. Its start is the negated angle, so a growing angle_
    // turns it clockwise: 12 degrees become -192 sixteenths.
    QPen arc(colours.accent, pen);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts sixteenths of a degree, anticlockwise from three o'clock.
    painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent* event) {
    // Showing and hiding alone start and stop the timer, so a hidden spinner causes no wake-ups
    // and isSpinning() follows visibility.
    timer_->start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

LoadingPanel::LoadingPanel(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    // This stretch and the equal one at the end share the spare height and keep the content in the
    // middle.
    outer->addStretch(1);
    spinner_ = new Spinner(28, this);
    text_ = new AppText(QStringLiteral("正在加载..."), this);
    text_->setAlignment(Qt::AlignCenter);
    // The spinner only paints and has no text of its own, so a screen reader needs this name.
    setTranslatedAccessibleName(spinner_, QStringLiteral("正在加载..."));
    outer->addWidget(spinner_, 0, Qt::AlignHCenter);
    outer->addSpacing(10);
    outer->addWidget(text_, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    followTheme(text_, QStringLiteral("colour"), [this] {
        text_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(AppPalette::of(text_).textTertiary)));
    });
}

// The label is a child of host but in no layout; place() sets its size and position. host must not
// be null, as the filter is installed on it.
NoticeArea::NoticeArea(QWidget* host, int durationMs)
    : QLabel(host), timer_(new QTimer(this)), durationMs_(durationMs) {
    setObjectName(QStringLiteral("noticeArea"));
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setSingleShot(true);
    timer_->setInterval(durationMs);
    connect(timer_, &QTimer::timeout, this, &QWidget::hide);
    // A child gets no event when its parent is resized, so the host's events are watched to keep
    // the notice in place.
    host->installEventFilter(this);
    followTheme(this, QStringLiteral("notice"), [this] { restyle(); });
    // A child hidden explicitly stays hidden when its host is shown, so no empty box appears
    // before the first notice.
    hide();
}

void NoticeArea::restyle() {
    const AppPalette colours = AppPalette::of(this);
    const QColor ground = tone_ == NoticeTone::Danger  ? colours.danger
                          : tone_ == NoticeTone::Muted ? colours.surfaceMuted
                                                       : colours.card;
    const QColor ink = tone_ == NoticeTone::Danger ? QColor(Qt::white) : colours.textPrimary;
    setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 8px; "
                                 "padding: 10px 16px;")
                      .arg(cssColour(ink), cssColour(ground), cssColour(colours.borderSubtle)));
}

void NoticeArea::showNotice(const QString& chinese) { present(chinese, NoticeTone::Card, durationMs_); }

void NoticeArea::showNotice(const QString& chinese, int durationMs) {
    present(chinese, NoticeTone::Card, durationMs);
}

void NoticeArea::showNotice(const QString& chinese, NoticeTone tone) { present(chinese, tone, durationMs_); }

// A negative duration marks a notice as sticky in present(); a negative value passed to showNotice
// would do the same.
void NoticeArea::showStickyNotice(const QString& chinese, NoticeTone tone) { present(chinese, tone, -1); }

void NoticeArea::mousePressEvent(QMouseEvent* event) {
    // Closing leaves sticky_ and source_ as they are: they describe the last notice, not whether
    // it is visible.
    if (sticky_)
        hide();
    QLabel::mousePressEvent(event);
}

void NoticeArea::present(const QString& chinese, NoticeTone tone, int durationMs) {
    if (tone != tone_) {
        tone_ = tone;
        restyle();
    }
    source_ = chinese;
    setText(AppStrings::translate(source_));
    // Only a sticky notice takes clicks (to close); others let them through.
    sticky_ = durationMs < 0;
    setAttribute(Qt::WA_TransparentForMouseEvents, !sticky_);
    setTranslatedToolTip(this, sticky_ ? QStringLiteral("点击关闭") : QString());
    // Comes after setText, because place() measures the current text.
    place();
    raise();
    show();
    // A timer left from an earlier notice would hide a sticky one, so it is stopped. Otherwise
    // start() begins afresh: a 4000 ms notice that replaces another after 3 seconds still gets its
    // full 4.
    if (sticky_)
        timer_->stop();
    else
        timer_->start(durationMs);
}

bool NoticeArea::eventFilter(QObject* watched, QEvent* event) {
    // The host already has its new size when this event arrives. The event is passed on, so the
    // host handles it as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QLabel::eventFilter(watched, event);
}

void NoticeArea::changeEvent(QEvent* event) {
    // Before the first notice there is nothing to translate. A translation differs in length, so
    // the box is measured again.
    if (event->type() == QEvent::LanguageChange && !source_.isEmpty()) {
        setText(AppStrings::translate(source_));
        place();
    }
    QLabel::changeEvent(event);
}

void NoticeArea::place() {
    const QWidget* host = parentWidget();
    // Leaves 24 pixels on both sides, within 120 to 560: a host 800 wide allows 560, one of 400
    // allows 352, one of 150 still 120.
    const int maxWidth = qMin(560, qMax(120, host->width() - 48));
    // The 40 covers the style sheet's padding and border, 34 pixels together, with a little to
    // spare. A longer text wraps at maxWidth and grows in height.
    const int width = qMin(maxWidth, fontMetrics().horizontalAdvance(text()) + 40);
    const int height = heightForWidth(width);
    setFixedSize(width, height > 0 ? height : QLabel::sizeHint().height());
    // Centred, 24 pixels above the lower edge: a 240 x 40 notice on an 800 x 600 host goes to
    // (280, 536).
    move((host->width() - this->width()) / 2, host->height() - this->height() - 24);
}
