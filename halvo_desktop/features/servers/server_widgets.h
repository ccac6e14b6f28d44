// The small server views shared by the servers page, the scan page and the
// service cards: usage bars, the environment pill and badge, tag chips, the
// outlined action button and the status colour.
#pragma once

#include <functional>

#include <QColor>
#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include "features/servers/server_records.h"

class QObject;
class QPainter;
class Spinner;

// healthy accent, warning warn, critical danger, offline textMuted.
QColor serverStatusColor(const QObject* context, ServerStatus status);

// A round dot in the status colour.
class ServerStatusDot : public QWidget {
    Q_OBJECT
public:
    explicit ServerStatusDot(ServerStatus status, int size = 10, QWidget* parent = nullptr);
    ServerStatus status() const { return status_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ServerStatus status_;
};

// The bar's fill: below 72 accentSoft, up to 87 warn, from 88 danger. The
// percent is clamped to 0..100 first.
QColor metricBarColor(const QObject* context, int percent);
int clampPercent(int percent);

// Label on the left, "detail · 42%" (or "42%") on the right, a 6 px bar
// below. Painted: a page of cards holds three of these each.
class MetricBar : public QWidget {
    Q_OBJECT
public:
    MetricBar(const QString& label, int percent, const QString& detail = {}, QWidget* parent = nullptr);

    int percent() const { return percent_; }
    const QString& label() const { return label_; }
    const QString& detail() const { return detail_; }
    // The right-hand text as shown.
    QString valueText() const;
    QColor fillColor() const { return metricBarColor(this, percent_); }
    void setValues(int percent, const QString& detail);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshAccessibleName();

    QString label_;
    QString detail_;
    int percent_;
};

// "CPU 42%" in small text above a 5 px bar; same colours as MetricBar.
class MiniMetricBar : public QWidget {
    Q_OBJECT
public:
    MiniMetricBar(const QString& label, int percent, QWidget* parent = nullptr);

    int percent() const { return percent_; }
    QString text() const;
    QColor fillColor() const { return metricBarColor(this, percent_); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString label_;
    int percent_;
};

// A rounded pill: the text in its colour on a fill of the same colour.
class ServerPill : public QWidget {
    Q_OBJECT
public:
    const QString& text() const { return text_; }
    virtual QColor textColor() const = 0;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    explicit ServerPill(const QString& text, QWidget* parent);
    void paintEvent(QPaintEvent* event) override;
    virtual QColor fillColor() const = 0;
    virtual QColor outlineColor() const { return Qt::transparent; }

private:
    QString text_;
};

// The environment coloured by its name: prod/生产 warn, test/测试 info,
// stg/预发 agentColor, else textTertiary; on a 16 % fill.
QColor environmentColor(const QObject* context, const QString& environment);

class EnvironmentPill : public ServerPill {
    Q_OBJECT
public:
    explicit EnvironmentPill(const QString& text, QWidget* parent = nullptr);
    QColor textColor() const override { return environmentColor(this, text()); }

protected:
    QColor fillColor() const override;
};

// accentSoft text on a 12 % accent fill with a 32 % accent outline.
class EnvironmentBadge : public ServerPill {
    Q_OBJECT
public:
    explicit EnvironmentBadge(const QString& text, QWidget* parent = nullptr);
    QColor textColor() const override;

protected:
    QColor fillColor() const override;
    QColor outlineColor() const override;
};

// The same parts for views that paint them themselves (the server cards).
QFont serverSmallFont(const QFont& base, bool bold);
int metricBarHeight(const QFont& font);
void paintMetricBar(QPainter& painter, const QRect& box, const QString& label, int percent, const QString& detail,
                    const QFont& font, const QObject* context);
QSize serverPillSize(const QString& text, const QFont& pillFont);
void paintEnvironmentPill(QPainter& painter, const QRect& box, const QString& text, const QFont& pillFont,
                          const QObject* context);
QSize tagChipSize(const QString& tag, const QFont& chipFont);
void paintTagChip(QPainter& painter, const QRect& box, const QString& tag, const QFont& chipFont,
                  const QObject* context);

// A tag: small bold text, one line with ellipsis, surfaceMuted with a border.
class ServerTagChip : public QWidget {
    Q_OBJECT
public:
    explicit ServerTagChip(const QString& tag, QWidget* parent = nullptr);

    const QString& tag() const { return tag_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString tag_;
};

// An outlined button 28 high. No action: disabled. Busy: a 14 px spinner in
// place of the label. Label and tooltip are Chinese, shown translated.
// Painted on a bare button: a screen of cards holds dozens.
class ActionTextButton : public QAbstractButton {
    Q_OBJECT
public:
    ActionTextButton(const QString& label, const QString& tooltip, std::function<void()> action, bool busy = false,
                     QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    const QString& sourceLabel() const { return label_; }
    Spinner* spinner() const { return spinner_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString label_;
    bool busy_;
    Spinner* spinner_ = nullptr;
};
