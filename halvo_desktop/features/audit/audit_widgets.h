// The audit record's small views, shared by the audit, scan and services
// pages: status and risk pills, the icon-and-text meta line, and the label
// rules behind them. The labels pick Chinese or English themselves.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

struct OperationLogView;
class QPainter;

// Any value not listed is shown unchanged (in accent).
QString auditStatusLabel(const QString& status);
QColor auditStatusColor(const QString& status, const QObject* context = nullptr);
QString auditRiskLabel(const QString& risk);
QColor auditRiskColor(const QString& risk, const QObject* context = nullptr);
// The raw type in Chinese; a plain phrase in English.
QString auditOperationLabel(const QString& operationType);
// "Agent", "自己"/"You", "系统"/"System", then " · " and the agent's name or
// the actor's id.
QString auditActorLabel(const OperationLogView& log);
// "", the one path set, or "source -> target".
QString pathOperationText(const OperationLogView& log);

// The pill's and the meta line's looks, for views that paint them
// themselves (the audit page's cards).
QFont auditPillFont(const QFont& base);
QSize auditPillSize(const QString& text, const QFont& pillFont);
void paintAuditPill(QPainter& painter, const QRectF& box, const QString& text, const QColor& colour,
                    const QFont& pillFont);
QFont auditMetaFont(const QFont& base);
inline constexpr int kAuditMetaIcon = 14;
inline constexpr int kAuditMetaGap = 5;

// A small pill: the text in its colour on a 10 % fill with a 28 % outline.
class AuditPill : public QLabel {
    Q_OBJECT
public:
    using Label = QString (*)(const QString&);
    using Colour = QColor (*)(const QString&, const QObject*);

    AuditPill(const QString& value, Label label, Colour colour, QWidget* parent = nullptr);

    const QString& value() const { return value_; }
    QColor colour() const { return colour_(value_, this); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString value_;
    Colour colour_;
};

class AuditStatusBadge : public AuditPill {
    Q_OBJECT
public:
    explicit AuditStatusBadge(const QString& status, QWidget* parent = nullptr);
};

class RiskBadge : public AuditPill {
    Q_OBJECT
public:
    explicit RiskBadge(const QString& risk, QWidget* parent = nullptr);
};

// A small icon and the text beside it, monospace in textTertiary. The text
// is shown as given.
class AuditMeta : public QWidget {
    Q_OBJECT
public:
    AuditMeta(const QString& icon, const QString& text, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

private:
    QLabel* icon_;
    QLabel* text_;
};
