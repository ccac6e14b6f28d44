// The small card at the foot of the navigation rail: scheduled scanning is
// on or off and, while a cycle runs, a highlight travelling around its border.
#pragma once

#include <QColor>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

class AppText;
class FlagValue;
class QLabel;
class QPainter;
class QVariantAnimation;

// Draws the card's outline and, while running, a segment of 26 % of its
// perimeter starting at `progress` of the way along the outline.
struct ScanProgressBorderPainter {
    static constexpr qreal kInset = 0.75;
    static constexpr qreal kRadius = 8;
    static constexpr qreal kSegment = 0.26;

    QColor highlight;
    QColor border;
    qreal progress = 0;
    bool running = false;

    void paint(QPainter& painter, const QSizeF& size) const;
    bool shouldRepaint(const ScanProgressBorderPainter& previous) const;
    bool operator==(const ScanProgressBorderPainter&) const = default;
};

class AutoScanStatusCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 1600;

    explicit AutoScanStatusCard(FlagValue* running = nullptr, QWidget* parent = nullptr);

    // Follows another notifier from now on.
    void setRunning(FlagValue* running);
    FlagValue* runningValue() const { return running_; }
    bool isRunning() const;
    // The "scan.enabled" setting: the idle text says scans are off. Without
    // a notifier the card reads on.
    void setScanEnabled(FlagValue* enabled);
    bool isScanEnabled() const;

    QVariantAnimation* animation() const { return animation_; }
    qreal progress() const { return progress_; }
    ScanProgressBorderPainter borderPainter() const;

    AppText* idleTitle() const { return idleTitle_; }
    QLabel* runningTitle() const { return runningTitle_; }
    QLabel* runningDetail() const { return runningDetail_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void syncAnimation();
    void applyState();

    QPointer<FlagValue> running_;
    QMetaObject::Connection runningConnection_;
    QPointer<FlagValue> enabled_;
    QMetaObject::Connection enabledConnection_;
    QVariantAnimation* animation_;
    qreal progress_ = 0;
    QLabel* icon_;
    AppText* idleTitle_;
    QLabel* runningTitle_;
    QLabel* runningDetail_;
    ScanProgressBorderPainter lastPainted_;
};
