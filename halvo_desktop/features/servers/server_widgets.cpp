/*
 * Draws the small server parts: status dots, usage bars, pills, tag chips and an outlined button.
 * Free paint and size functions do much of the work, so a card can draw a bar, pill or chip
 * without creating a widget, and several widgets here call the same functions. Colours are looked
 * up from the context object at paint time, which is why a theme change needs only a repaint.
 * Sizes and paint code share fixed paddings and bar heights, so a change to one must be carried
 * into the other.
 */
#include "features/servers/server_widgets.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"

namespace {

// Scales in points, so the base font must have a point size: 10 pt becomes 8.5 pt. Without bold
// the base weight is kept.
QFont smallFontOf(const QFont& base, bool bold) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    if (bold)
        font.setWeight(QFont::DemiBold);
    return font;
}

QString percentText(int percent) { return QString::number(percent) + QLatin1Char('%'); }

// Draws the track first and the fill over it; at 0 the track stands alone. The pen and brush stay
// changed afterwards, so a caller that draws more must set its own.
void paintBar(QPainter& painter, const QRectF& track, int percent, const QColor& fill, const QColor& trackColour) {
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColour);
    painter.drawRoundedRect(track, radius, radius);
    if (percent <= 0)
        return;
    QRectF filled = track;
    // A 200 px track at 42 percent gets an 84 px fill.
    filled.setWidth(track.width() * percent / 100.0);
    // Clip to the track so a short fill keeps the track's rounded start.
    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    // Limits the clip to the fill, so later drawing by the caller is not cut to the track.
    painter.save();
    painter.setClipPath(clip);
    painter.setBrush(fill);
    painter.drawRoundedRect(filled, radius, radius);
    painter.restore();
}

}  // namespace

// The switch has no default, so a compiler can point out a status added later. Offline leaves it
// and takes the muted colour at the end.
QColor serverStatusColor(const QObject* context, ServerStatus status) {
    switch (status) {
    case ServerStatus::healthy:
        return accentOf(context);
    case ServerStatus::warning:
        return warnOf(context);
    case ServerStatus::critical:
        return dangerOf(context);
    case ServerStatus::offline:
        break;
    }
    return textMutedOf(context);
}

ServerStatusDot::ServerStatusDot(ServerStatus status, int size, QWidget* parent) : QWidget(parent), status_(status) {
    setFixedSize(size, size);
    followTheme(this, QStringLiteral("status-dot"), [this] { update(); });
}

void ServerStatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(serverStatusColor(this, status_));
    // The half-pixel inset keeps the smoothed edge inside the widget instead of being cut off at
    // its border.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

QFont serverSmallFont(const QFont& base, bool bold) { return smallFontOf(base, bold); }

int clampPercent(int percent) { return std::clamp(percent, 0, 100); }

// Tested from the highest limit down, since 90 would also pass the test for 72.
QColor metricBarColor(const QObject* context, int percent) {
    percent = clampPercent(percent);
    if (percent >= 88)
        return dangerOf(context);
    if (percent >= 72)
        return warnOf(context);
    return accentSoftOf(context);
}

// The percent is clamped before it is stored, so the number, the bar and the accessible name
// agree: 130 is kept and shown as 100.
MetricBar::MetricBar(const QString& label, int percent, const QString& detail, QWidget* parent)
    : QWidget(parent), label_(label), detail_(detail), percent_(clampPercent(percent)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    followTheme(this, QStringLiteral("metric-bar"), [this] { update(); });
    refreshAccessibleName();
}

// paintMetricBar builds the same text for itself, so the separator and order must be changed in
// both places.
QString MetricBar::valueText() const {
    if (detail_.isEmpty())
        return percentText(percent_);
    return detail_ + QStringLiteral(" · ") + percentText(percent_);
}

// The accessible name is a stored copy of the values and has to be rebuilt with them.
void MetricBar::setValues(int percent, const QString& detail) {
    percent_ = clampPercent(percent);
    detail_ = detail;
    refreshAccessibleName();
    update();
}

void MetricBar::refreshAccessibleName() {
    setAccessibleName(AppStrings::translate(label_) + QLatin1Char(' ') + valueText());
}

// The 24 px leave room between label and value. The height is the text plus a 6 px gap and the 6
// px bar, so a 16 px line gives 28.
QSize MetricBar::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(AppStrings::translate(label_) + valueText()) + 24, metrics.height() + 6 + 6};
}

// Lets a layout squeeze the bar well below its text width; painting then elides.
QSize MetricBar::minimumSizeHint() const { return {40, sizeHint().height()}; }

// Painting translates the label afresh, but the accessible name was translated when it was set and
// would stay in the old language.
void MetricBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        refreshAccessibleName();
        update();
    }
    QWidget::changeEvent(event);
}

void MetricBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMetricBar(painter, rect(), label_, percent_, detail_, font(), this);
}

// Must match MetricBar::sizeHint and the 6 px track in paintMetricBar, or the bar runs into the
// text.
int metricBarHeight(const QFont& font) { return QFontMetrics(font).height() + 6 + 6; }

void paintMetricBar(QPainter& painter, const QRect& box, const QString& label, int percent, const QString& detail,
                    const QFont& font, const QObject* context) {
    // Clamped here too, because a view that paints for itself may pass a raw value.
    percent = clampPercent(percent);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font);
    const QRect textRow(box.x(), box.y(), box.width(), metrics.height());
    const QString value =
        detail.isEmpty() ? percentText(percent) : detail + QStringLiteral(" · ") + percentText(percent);
    // The value is served first and the label gets what remains after an 8 px gap: in a 200 px box
    // with a 60 px value, that is 132 px.
    const int valueWidth = std::min(metrics.horizontalAdvance(value), box.width());
    painter.setFont(font);
    painter.setPen(textSecondaryOf(context));
    painter.drawText(textRow.adjusted(0, 0, -valueWidth - 8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(AppStrings::translate(label), Qt::ElideRight, box.width() - valueWidth - 8));
    painter.setPen(textPrimaryOf(context));
    // Elided on the left, so the percentage at the end survives when a long detail does not fit.
    painter.drawText(textRow, Qt::AlignRight | Qt::AlignVCenter, metrics.elidedText(value, Qt::ElideLeft, box.width()));
    // QRect::bottom() is the last row inside the box, hence the + 1. A box at 0 with height 28 has
    // bottom 27, and its track runs from 22 to 28.
    const QRectF track(box.x(), box.bottom() + 1 - 6, box.width(), 6);
    paintBar(painter, track, percent, metricBarColor(context, percent), borderOf(context));
    painter.restore();
}

MiniMetricBar::MiniMetricBar(const QString& label, int percent, QWidget* parent)
    : QWidget(parent), label_(label), percent_(clampPercent(percent)) {
    // The small font is set on the widget itself, so sizeHint and paintEvent both measure with it.
    setFont(smallFontOf(font(), false));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text());
    followTheme(this, QStringLiteral("mini-metric-bar"), [this] { update(); });
}

QString MiniMetricBar::text() const { return AppStrings::translate(label_) + QLatin1Char(' ') + percentText(percent_); }

// The text line, a 4 px gap and the 5 px bar that paintEvent puts on the bottom edge. Short labels
// still ask for 60 px.
QSize MiniMetricBar::sizeHint() const {
    const QFontMetrics metrics(font());
    return {std::max(60, metrics.horizontalAdvance(text()) + 4), metrics.height() + 4 + 5};
}

// The stored accessible name is renewed for the new language; the painted text translates itself.
void MiniMetricBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        setAccessibleName(text());
        update();
    }
    QWidget::changeEvent(event);
}

void MiniMetricBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    painter.setPen(textSecondaryOf(this));
    painter.drawText(QRect(0, 0, width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text(), Qt::ElideRight, width()));
    paintBar(painter, QRectF(0, height() - 5, width(), 5), percent_, fillColor(), borderOf(this));
}

// The text is shown as given, without translation. Colours are left to paintEvent because they
// come from pure virtual methods, which a base constructor cannot reach in the derived class.
ServerPill::ServerPill(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setFont(smallFontOf(font(), true));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
    followTheme(this, QStringLiteral("server-pill"), [this] { update(); });
}

QSize ServerPill::sizeHint() const { return serverPillSize(text_, font()); }

QSize ServerPill::minimumSizeHint() const { return sizeHint(); }

// Adds 16 px of width while paintPill elides at the width less 12, which leaves 4 px spare. A 40
// px text gives a 56 px pill and may use 44, so rounding does not elide it.
QSize serverPillSize(const QString& text, const QFont& pillFont) {
    const QFontMetrics metrics(pillFont);
    return {metrics.horizontalAdvance(text) + 16, metrics.height() + 4};
}

namespace {

void paintPill(QPainter& painter, const QRect& rect, const QString& text, const QFont& font, const QColor& ink,
               const QColor& fill, const QColor& outline) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A fully transparent outline means no pen at all, which is how pills without a border ask for
    // it.
    painter.setPen(outline.alpha() == 0 ? QPen(Qt::NoPen) : QPen(outline, 1.0));
    painter.setBrush(fill);
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // A radius of half the height makes the ends full half circles.
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(ink);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // Keeps the elision width from going negative in a pill narrower than 12 px.
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine,
                     metrics.elidedText(text, Qt::ElideRight, std::max(0, rect.width() - 12)));
    painter.restore();
}

}  // namespace

void ServerPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPill(painter, rect(), text_, font(), textColor(), fillColor(), outlineColor());
}

// Paints what EnvironmentPill shows, from the same colour and 0.16 fill; the two must be kept in
// step.
void paintEnvironmentPill(QPainter& painter, const QRect& box, const QString& text, const QFont& pillFont,
                          const QObject* context) {
    const QColor ink = environmentColor(context, text);
    paintPill(painter, box, text, pillFont, ink, withAlpha(ink, 0.16), Qt::transparent);
}

// Names match by substring and the first match wins, so "PROD-test" gets the production colour.
// Latin parts are compared in lower case, the Chinese ones as written.
QColor environmentColor(const QObject* context, const QString& environment) {
    const QString lower = environment.toLower();
    if (lower.contains(u"prod") || environment.contains(u"生产"))
        return warnOf(context);
    if (lower.contains(u"test") || environment.contains(u"测试"))
        return infoOf(context);
    if (lower.contains(u"stg") || environment.contains(u"预发"))
        return agentColorOf(context);
    return textTertiaryOf(context);
}

EnvironmentPill::EnvironmentPill(const QString& text, QWidget* parent) : ServerPill(text, parent) {}

// Derived from the text colour, so the fill follows the environment without a second lookup table.
QColor EnvironmentPill::fillColor() const { return withAlpha(textColor(), 0.16); }

EnvironmentBadge::EnvironmentBadge(const QString& text, QWidget* parent) : ServerPill(text, parent) {}

// Unlike EnvironmentPill, the badge looks the same whatever its text says.
QColor EnvironmentBadge::textColor() const { return accentSoftOf(this); }

QColor EnvironmentBadge::fillColor() const { return withAlpha(accentOf(this), 0.12); }

QColor EnvironmentBadge::outlineColor() const { return withAlpha(accentOf(this), 0.32); }

// The tooltip carries the full tag for when the chip is too narrow to show it.
ServerTagChip::ServerTagChip(const QString& tag, QWidget* parent) : QWidget(parent), tag_(tag) {
    setFont(smallFontOf(font(), true));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(tag);
    setToolTip(tag);
    followTheme(this, QStringLiteral("tag-chip"), [this] { update(); });
}

QSize ServerTagChip::sizeHint() const { return tagChipSize(tag_, font()); }

// A chip may shrink to 24 px, where the tag is elided, but it keeps its full height.
QSize ServerTagChip::minimumSizeHint() const { return {24, sizeHint().height()}; }

// The width is 8 px of padding on both sides plus the spare two. A 30 px tag gives a 48 px chip
// with 32 px for its text.
QSize tagChipSize(const QString& tag, const QFont& chipFont) {
    const QFontMetrics metrics(chipFont);
    // Two spare pixels: elision measures in fractions, the hint in whole ones.
    return {metrics.horizontalAdvance(tag) + 18, metrics.height() + 6};
}

void paintTagChip(QPainter& painter, const QRect& box, const QString& tag, const QFont& chipFont,
                  const QObject* context) {
    const AppPalette c = AppPalette::of(context);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(c.borderSubtle, 1.0));
    painter.setBrush(c.surfaceMuted);
    painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setPen(c.textSecondary);
    painter.setFont(chipFont);
    const QFontMetrics metrics(chipFont);
    // The 8 px insets and the 16 in the elision width describe the same padding and must change
    // together, along with tagChipSize.
    painter.drawText(box.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     metrics.elidedText(tag, Qt::ElideRight, std::max(0, box.width() - 16)));
    painter.restore();
}

void ServerTagChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintTagChip(painter, rect(), tag_, font(), this);
}

ActionTextButton::ActionTextButton(const QString& label, const QString& tooltip, std::function<void()> action,
                                   bool busy, QWidget* parent)
    : QAbstractButton(parent), label_(label), busy_(busy) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Both tests of action come before it is moved into the click handler, which leaves it empty
    // or unspecified. Busy alone does not disable the button, so an action given with it still
    // runs on a click.
    setEnabled(bool(action));
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    if (busy_) {
        // The spinner is a child, so Qt deletes it with the button. Its place is set in
        // resizeEvent, once the button's size is known.
        spinner_ = new Spinner(14, this);
        spinner_->resize(14, 14);
    }
    // label_ keeps the source text, so a language change translates from it and not from an
    // earlier translation. setText comes before the accessible name that reads it, and the new
    // width is then reported to the layout.
    followLanguage(this, QStringLiteral("text"), [this, tooltip] {
        setText(AppStrings::translate(label_));
        setToolTip(AppStrings::translate(tooltip));
        setAccessibleName(text());
        updateGeometry();
    });
    followTheme(this, QStringLiteral("look"), [this] { update(); });
}

// Measures the label even while busy, so the button keeps its width when the spinner replaces the
// text.
QSize ActionTextButton::sizeHint() const {
    return {std::max(40, fontMetrics().horizontalAdvance(text()) + 20), 28};
}

void ActionTextButton::resizeEvent(QResizeEvent* event) {
    // spinner_ is null unless the button was made busy. In a 60 by 28 button it lands at 23, 7.
    if (spinner_)
        spinner_->move((width() - 14) / 2, (height() - 14) / 2);
    QAbstractButton::resizeEvent(event);
}

void ActionTextButton::paintEvent(QPaintEvent*) {
    const AppPalette c = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled button shows no hover fill. WA_Hover, set in the constructor, brings the repaint
    // when the mouse enters or leaves.
    const bool hover = isEnabled() && underMouse();
    painter.setPen(QPen(hasFocus() ? c.borderFocus : c.border, 1.0));
    painter.setBrush(hover ? c.surfaceHover : QColor(Qt::transparent));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    // The outline is already drawn; the spinner paints itself as a child widget, so only the label
    // is left out.
    if (busy_)
        return;
    painter.setPen(isEnabled() ? c.textPrimary : c.textMuted);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}
