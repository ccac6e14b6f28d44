/*
 * Turns raw audit codes into display text and colours, and draws them as pills and icon-and-text
 * lines. The label functions read the language on each call, so a view has to call them again
 * after a switch; AuditPill does this through followLanguage. Pill drawing sits in free functions
 * that take the font, box and colour, which gives the widget and views that paint their own rows
 * the same look. Codes are compared case-sensitively, so "HIGH" is not "high".
 */
#include "features/audit/audit_widgets.h"

#include <QHBoxLayout>
#include <QPainter>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/audit/audit_repository.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"

namespace {

QString pick(const char16_t* chinese, const char16_t* english) {
    return AppStrings::useEnglish() ? QString::fromUtf16(english) : QString::fromUtf16(chinese);
}

}  // namespace

QString auditStatusLabel(const QString& status) {
    if (status == u"success")
        return pick(u"成功", u"Succeeded");
    if (status == u"failed")
        return pick(u"失败", u"Failed");
    if (status == u"running")
        return pick(u"执行中", u"Running");
    if (status == u"pending")
        return pick(u"等待中", u"Pending");
    return status;
}

// Success and pending have labels of their own but no colour of their own: both fall through to
// accent, like an unlisted code.
QColor auditStatusColor(const QString& status, const QObject* context) {
    if (status == u"failed")
        return dangerOf(context);
    if (status == u"running")
        return warnOf(context);
    return accentOf(context);
}

QString auditRiskLabel(const QString& risk) {
    if (risk == u"low")
        return pick(u"低", u"Low");
    if (risk == u"medium")
        return pick(u"中", u"Medium");
    if (risk == u"high")
        return pick(u"高", u"High");
    return risk;
}

QColor auditRiskColor(const QString& risk, const QObject* context) {
    if (risk == u"high")
        return dangerOf(context);
    if (risk == u"medium")
        return warnOf(context);
    return accentOf(context);
}

QString auditOperationLabel(const QString& operationType) {
    if (!AppStrings::useEnglish())
        return operationType;
    // Built once, on the first call made in English. Two codes, scan.manual and scan_server, share
    // one phrase.
    static const QHash<QString, QString> english{
        {QStringLiteral("ssh.exec"), QStringLiteral("Run SSH command")},
        {QStringLiteral("sftp.upload"), QStringLiteral("Upload file")},
        {QStringLiteral("sftp.download"), QStringLiteral("Download file")},
        {QStringLiteral("sftp.delete"), QStringLiteral("Delete remote file")},
        {QStringLiteral("service.start"), QStringLiteral("Start service")},
        {QStringLiteral("service.stop"), QStringLiteral("Stop service")},
        {QStringLiteral("service.restart"), QStringLiteral("Restart service")},
        {QStringLiteral("scan.manual"), QStringLiteral("Run scan")},
        {QStringLiteral("scan_server"), QStringLiteral("Run scan")},
    };
    return english.value(operationType, operationType);
}

QString auditActorLabel(const OperationLogView& log) {
    QString label = log.actorType;
    // Only the type is translated; the name or id after it stays as recorded. An agent with both
    // reads "Agent · HalvoAgent", without the id.
    if (log.actorType == u"agent")
        label = QStringLiteral("Agent");
    else if (log.actorType == u"user")
        label = pick(u"自己", u"You");
    else if (log.actorType == u"system")
        label = pick(u"系统", u"System");
    if (!log.agentName.isEmpty())
        return label + QStringLiteral(" · ") + log.agentName;
    if (!log.actorId.isEmpty())
        return label + QStringLiteral(" · ") + log.actorId;
    return label;
}

QString pathOperationText(const OperationLogView& log) {
    if (log.sourcePath.isEmpty())
        return log.targetPath;
    if (log.targetPath.isEmpty())
        return log.sourcePath;
    return log.sourcePath + QStringLiteral(" -> ") + log.targetPath;
}

QFont auditPillFont(const QFont& base) {
    QFont small = base;
    small.setPointSizeF(base.pointSizeF() * 0.85);
    small.setWeight(QFont::DemiBold);
    return small;
}

QSize auditPillSize(const QString& text, const QFont& pillFont) {
    const QFontMetrics metrics(pillFont);
    // The 16 and 2 match the margins AuditPill sets, 8 at each side and 1 above and below. Text 40
    // wide in a font 14 high needs a pill of 56 by 16.
    return {metrics.horizontalAdvance(text) + 16, metrics.height() + 2};
}

void paintAuditPill(QPainter& painter, const QRectF& box, const QString& text, const QColor& colour,
                    const QFont& pillFont) {
    // The caller may go on painting with the same painter, so pen, brush, font and hint are put
    // back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withAlpha(colour, 0.28), 1.0));
    painter.setBrush(withAlpha(colour, 0.10));
    // The pen is 1 wide and centred on its path, so half a unit comes off each side to keep the
    // outline inside the box. A box 20 high gives an outline 19 high with a radius of 9.5, so the
    // ends are half circles.
    const QRectF outline = box.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(outline, outline.height() / 2, outline.height() / 2);
    painter.setPen(colour);
    painter.setFont(pillFont);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
}

QFont auditMetaFont(const QFont& base) {
    QFont mono = monospaceFont();
    mono.setPointSizeF(base.pointSizeF() * 0.85);
    return mono;
}

AuditPill::AuditPill(const QString& value, Label label, Colour colour, QWidget* parent)
    : QLabel(parent), value_(value), colour_(colour) {
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setContentsMargins(8, 1, 8, 1);
    setFont(auditPillFont(font()));
    // This closure also supplies the first text, as nothing else in the constructor sets it. The
    // label function lives on in it, while the colour function is a field because each paint calls
    // it.
    followLanguage(this, QStringLiteral("pill-label"), [this, label] { setText(label(value_)); });
    // A repaint is enough, since colour() is looked up again while painting.
    followTheme(this, QStringLiteral("pill-colour"), [this] { update(); });
}

// Painted rather than styled: a list of cards holds two pills each.
void AuditPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintAuditPill(painter, rect(), text(), colour(), font());
}

AuditStatusBadge::AuditStatusBadge(const QString& status, QWidget* parent)
    : AuditPill(status, &auditStatusLabel, &auditStatusColor, parent) {}

RiskBadge::RiskBadge(const QString& risk, QWidget* parent) : AuditPill(risk, &auditRiskLabel, &auditRiskColor, parent) {}

AuditMeta::AuditMeta(const QString& icon, const QString& text, QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(text, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kAuditMetaGap);
    row->addWidget(icon_);
    row->addWidget(text_);
    text_->setFont(auditMetaFont(font()));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The icon is a pixmap tinted beforehand, so a theme change has to make it anew; a new palette
    // colour alone would reach just the text.
    followTheme(this, QStringLiteral("meta-colour"), [this, icon] {
        const QColor c = textTertiaryOf(this);
        icon_->setPixmap(tintedIcon(icon, c, kAuditMetaIcon, devicePixelRatioF()));
        QPalette palette = text_->palette();
        palette.setColor(QPalette::WindowText, c);
        text_->setPalette(palette);
    });
}

QString AuditMeta::text() const { return text_->text(); }

void AuditMeta::setText(const QString& text) { text_->setText(text); }
