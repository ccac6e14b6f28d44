/*
 * Shows the current page context as a tinted strip with an icon, a page label, an elided title and
 * a close button. setContext stores the context and fills or hides the strip. The close button
 * merely emits clearRequested: the strip stays until the owner calls setContext with an empty
 * context. Colours are set in one followTheme callback, apart from the ground, which paintEvent
 * draws from the palette.
 */
#include "ui/context_badge.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"

ContextBadge::ContextBadge(QWidget* parent) : QWidget(parent) {
    setFixedHeight(28);
    auto* row = new QHBoxLayout(this);
    // The top margin of 1 keeps the row off the line that paintEvent draws there.
    row->setContentsMargins(10, 1, 4, 0);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    row->addWidget(icon_);
    page_ = new AppText(QString(), this);
    QFont bold = page_->font();
    bold.setWeight(QFont::DemiBold);
    page_->setFont(bold);
    row->addWidget(page_);
    title_ = new ElidedText(QString(), this);
    row->addWidget(title_, 1);
    title_->showWholeTextAsToolTip();
    close_ = new QToolButton(this);
    close_->setAutoRaise(true);
    close_->setIconSize(QSize(14, 14));
    close_->setFixedSize(24, 24);
    setTranslatedToolTip(close_, QStringLiteral("清除上下文"));
    setTranslatedAccessibleName(close_, QStringLiteral("清除上下文"));
    row->addWidget(close_);
    connect(close_, &QToolButton::clicked, this, &ContextBadge::clearRequested);

    // The callback runs at once, so the icon, label, title and button must all exist by this
    // point.
    followTheme(this, QStringLiteral("badge"), [this] {
        const AppPalette colours = AppPalette::of(this);
        icon_->setPixmap(tintedIcon(QStringLiteral("location"), colours.agentColor, 14, devicePixelRatioF()));
        close_->setIcon(tintedIconSet(QStringLiteral("close"), colours.textTertiary, 14));
        page_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colours.agentColor)));
        title_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colours.textSecondary)));
        update();
    });
    // Starts hidden, as an empty context has no page key.
    setContext(PageContext{});
}

QString ContextBadge::pageLabel(const QString& pageKey) {
    // The values are Chinese sources, which page_ translates when it shows them.
    static const QHash<QString, QString> labels{
        {QStringLiteral("servers"), QStringLiteral("服务器")}, {QStringLiteral("cmdb"), QStringLiteral("资产")},
        {QStringLiteral("services"), QStringLiteral("服务")},  {QStringLiteral("scan"), QStringLiteral("扫描")},
        {QStringLiteral("ssh"), QStringLiteral("SSH")},        {QStringLiteral("sftp"), QStringLiteral("SFTP")},
        {QStringLiteral("alerts"), QStringLiteral("告警")},    {QStringLiteral("audit"), QStringLiteral("审计")}};
    return labels.value(pageKey, pageKey);
}

void ContextBadge::setContext(const PageContext& context) {
    context_ = context;
    if (!context.pageKey) {
        // The old label and title stay in the hidden widgets; context() already returns the empty
        // context.
        hide();
        return;
    }
    const QString label = pageLabel(*context.pageKey);
    // A missing title becomes an empty string, which does not begin with a label, so the label
    // then stands alone.
    const QString title = context.title.value_or(QString());
    page_->setSourceText(label);
    // A page's own title often begins with its label ("资产 CMDB"): say it once.
    page_->setVisible(!title.startsWith(label));
    title_->setSourceText(title);
    show();
}

void ContextBadge::paintEvent(QPaintEvent*) {
    const QColor agent = AppPalette::of(this).agentColor;
    QColor tint = agent;
    tint.setAlphaF(0.10);
    QPainter painter(this);
    painter.fillRect(rect(), tint);
    // Drawn after the 10 % tint, so the top pixel row has the full agent colour.
    painter.fillRect(QRect(0, 0, width(), 1), agent);
}
