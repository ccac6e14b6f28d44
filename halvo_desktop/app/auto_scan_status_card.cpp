/*
 * Shows whether a scan is running: a dot with one title when idle, or an icon, two lines of text
 * and a highlight circling the border. Two flags drive it, and their changes go through
 * syncAnimation and applyState. The animation writes progress_, borderPainter() gathers it with
 * the colours into a value, and paintEvent draws that value and keeps it in lastPainted_. A later
 * animation step asks for a repaint when its value differs from the one kept.
 */
#include "app/auto_scan_status_card.h"

#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/navigation_rail.h"
#include "client/state/app_values.h"
#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"

namespace {

// The outline is moved inward on all four sides so that the pen's width stays within the widget.
QPainterPath outline(const QSizeF& size) {
    const qreal inset = ScanProgressBorderPainter::kInset;
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(inset, inset), size - QSizeF(2 * inset, 2 * inset)),
                        ScanProgressBorderPainter::kRadius, ScanProgressBorderPainter::kRadius);
    return path;
}

// Qt has no sub-path by distance: the piece between two lengths along the
// path, sampled about every pixel into a polyline.
QPolygonF piece(const QPainterPath& path, qreal from, qreal to) {
    QPolygonF points;
    // Rounding up keeps the steps at one pixel or less: a piece 10.4 long gets 11 steps and 12
    // points. The minimum of 1 avoids dividing by zero when both ends are equal.
    const int steps = std::max(1, int(std::ceil(to - from)));
    for (int i = 0; i <= steps; ++i) {
        const qreal at = from + (to - from) * i / steps;
        // Percent is not proportional to length on curves, so the distance is converted before the
        // point is looked up.
        points << path.pointAtPercent(path.percentAtLength(at));
    }
    return points;
}

}  // namespace

void ScanProgressBorderPainter::paint(QPainter& painter, const QSizeF& size) const {
    const QPainterPath path = outline(size);
    // save and restore bring back the caller's pen, brush and hints.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, 1.0));
    painter.drawPath(path);
    if (running) {
        const qreal length = path.length();
        const qreal start = progress * length;
        const qreal end = start + kSegment * length;
        QPen pen(highlight, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        // The highlight may run past the point where the path starts and ends. On a path 400 long
        // with progress 0.9 and a segment of 80, it spans 360 to 440 and is drawn as 360 to 400
        // and then 0 to 40.
        if (end <= length) {
            painter.drawPolyline(piece(path, start, end));
        } else {
            painter.drawPolyline(piece(path, start, length));
            painter.drawPolyline(piece(path, 0, end - length));
        }
    }
    painter.restore();
}

bool ScanProgressBorderPainter::shouldRepaint(const ScanProgressBorderPainter& previous) const {
    return !(*this == previous);
}

AutoScanStatusCard::AutoScanStatusCard(FlagValue* running, QWidget* parent)
    : QWidget(parent),
      animation_(new QVariantAnimation(this)),
      icon_(new QLabel(this)),
      idleTitle_(new AppText(QStringLiteral("AI 定时扫描已开启"), this)),
      runningTitle_(new ElidedLabel(&textPrimaryOf, 12, this)),
      runningDetail_(new ElidedLabel(&textTertiaryOf, 11, this)) {
    setObjectName(QStringLiteral("auto-scan-progress-border"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    // One loop carries progress from 0 to 1, once around the border; both values mark the same
    // point, so the endless loop shows no jump.
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(kPeriodMs);
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        // Compared with what was last drawn, not with the previous step, so steps between two
        // paints are not lost.
        if (borderPainter().shouldRepaint(lastPainted_))
            update();
    });

    // The English detail is wider than the rail leaves: cut, not clipped.
    QFont bold = runningTitle_->font();
    bold.setBold(true);
    runningTitle_->setFont(bold);
    icon_->setFixedSize(15, 15);
    icon_->setAlignment(Qt::AlignCenter);
    // Wrapping would change the card's height, and text interaction would make the labels take
    // mouse input meant for the widgets around them.
    for (QLabel* label : {static_cast<QLabel*>(idleTitle_), runningTitle_, runningDetail_}) {
        label->setWordWrap(false);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
    }

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(idleTitle_);
    texts->addWidget(runningTitle_);
    texts->addWidget(runningDetail_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);

    followTheme(this, QStringLiteral("auto-scan-card"), [this] {
        const AppPalette palette = AppPalette::of(this);
        const QString title = QStringLiteral("color: %1; font-size: 12px; font-weight: bold;");
        // The idle title gets its colour from this style sheet, so it has to be set again for a
        // new palette; applyState then redraws the icon, whose colours are baked into a pixmap.
        idleTitle_->setStyleSheet(title.arg(palette.textPrimary.name()));
        applyState();
    });
    setRunning(running);
}

void AutoScanStatusCard::setRunning(FlagValue* running) {
    // The same flag again is ignored, but null is let through, so the constructor's call with null
    // still sets up the idle look.
    if (running_ == running && running)
        return;
    // Without this the earlier flag would go on triggering updates after being replaced.
    disconnect(runningConnection_);
    running_ = running;
    if (running_)
        runningConnection_ = connect(running_, &FlagValue::changed, this, [this] {
            syncAnimation();
            applyState();
        });
    // The new flag may already be on and would then send no change, so its present value is
    // applied at once.
    syncAnimation();
    applyState();
}

bool AutoScanStatusCard::isRunning() const { return running_ && running_->value(); }

void AutoScanStatusCard::setScanEnabled(FlagValue* enabled) {
    disconnect(enabledConnection_);
    enabled_ = enabled;
    if (enabled_)
        enabledConnection_ = connect(enabled_, &FlagValue::changed, this, &AutoScanStatusCard::applyState);
    applyState();
}

// With no flag attached, scanning counts as enabled.
bool AutoScanStatusCard::isScanEnabled() const { return !enabled_ || enabled_->value(); }

void AutoScanStatusCard::syncAnimation() {
    if (isRunning()) {
        // A repeated "running" leaves the current lap alone.
        if (animation_->state() != QAbstractAnimation::Running)
            animation_->start();
    } else {
        animation_->stop();
        // The next scan then begins its lap at the start of the outline.
        progress_ = 0;
    }
}

void AutoScanStatusCard::applyState() {
    const bool running = isRunning();
    const AppPalette palette = AppPalette::of(this);
    const bool chinese = AppLocalizations::current().isChinese();
    if (running) {
        icon_->setPixmap(tintedIcon(QStringLiteral("radar"), palette.accentSoft, 15, devicePixelRatioF()));
    } else {
        // The pixmap is sized in device pixels and painted in logical ones: at a ratio of 2 it
        // holds 18 by 18 pixels and shows as 9 by 9, sharp on dense screens.
        QPixmap dot(QSize(9, 9) * devicePixelRatioF());
        dot.setDevicePixelRatio(devicePixelRatioF());
        dot.fill(Qt::transparent);
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(isScanEnabled() ? palette.accentSoft : palette.textMuted);
        p.drawEllipse(QRectF(0, 0, 9, 9));
        // Painting has to end before the pixmap is handed to the label.
        p.end();
        icon_->setPixmap(dot);
    }
    runningTitle_->setText(chinese ? QStringLiteral("正在扫描服务器") : QStringLiteral("Scanning servers"));
    runningDetail_->setText(chinese ? QStringLiteral("正在采集服务器健康指标")
                                    : QStringLiteral("Collecting server health metrics"));
    idleTitle_->setSourceText(isScanEnabled() ? QStringLiteral("AI 定时扫描已开启") : QStringLiteral("AI 定时扫描已关闭"));
    // Idle and running texts share one column, and hidden labels take no space in it, so one set
    // shows at a time.
    idleTitle_->setVisible(!running);
    runningTitle_->setVisible(running);
    runningDetail_->setVisible(running);
    // The idle title is held as Chinese source text, so a screen reader's name for it is
    // translated here; the running title is already in the current language.
    setAccessibleName(running ? runningTitle_->text() : AppStrings::translate(idleTitle_->sourceText()));
    update();
}

ScanProgressBorderPainter AutoScanStatusCard::borderPainter() const {
    const AppPalette palette = AppPalette::of(this);
    return ScanProgressBorderPainter{palette.accentSoft, palette.border, progress_, isRunning()};
}

void AutoScanStatusCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The card's background is filled first, as the outline is drawn without a brush and would not
    // cover it.
    painter.setBrush(AppPalette::of(this).card);
    painter.drawRoundedRect(QRectF(rect()), ScanProgressBorderPainter::kRadius, ScanProgressBorderPainter::kRadius);
    // The texts keep clear of the outline, so drawing it here under them
    // looks as if it were drawn over the card.
    lastPainted_ = borderPainter();
    // The stored value itself is painted, so lastPainted_ matches what is on screen.
    lastPainted_.paint(painter, size());
}

void AutoScanStatusCard::changeEvent(QEvent* event) {
    // The running texts are picked by language in applyState and would keep the old one without
    // this call.
    if (event->type() == QEvent::LanguageChange)
        applyState();
    QWidget::changeEvent(event);
}
