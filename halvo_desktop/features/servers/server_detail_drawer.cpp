#include "features/servers/server_detail_drawer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/servers/server_widgets.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

QString orDash(const QString& value) { return value.isEmpty() ? QStringLiteral("-") : value; }

QFont smaller(const QFont& base, qreal scale = 0.88) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * scale);
    return font;
}

QWidget* section(const QString& title, QWidget* content, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("drawer-section"));
    box->setProperty("sectionTitle", title);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* heading = new AppText(title, box);
    setTextStyle(heading, TextTone::Primary, true);
    column->addWidget(heading);
    content->setParent(box);
    column->addWidget(content);
    return box;
}

// A tile 171 wide: the label above the value.
class DarkDetailFact : public QFrame {
public:
    DarkDetailFact(const QString& label, const QString& value, QWidget* parent) : QFrame(parent) {
        setObjectName(QStringLiteral("detail-fact"));
        setFixedWidth(171);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 8, 10, 8);
        column->setSpacing(3);
        auto* caption = new AppText(label, this);
        caption->setFont(smaller(caption->font()));
        setTextStyle(caption, TextTone::Tertiary);
        auto* shown = new ElidedText(value, this);
        setTranslatedToolTip(shown, value);
        setTextStyle(shown, TextTone::Primary, true);
        column->addWidget(caption);
        column->addWidget(shown);
        followTheme(this, QStringLiteral("fact"), [this] {
            const AppPalette c = AppPalette::of(this);
            setStyleSheet(QStringLiteral("#detail-fact { background: %1; border: 1px solid %2; border-radius: 8px; }")
                              .arg(cssColour(c.card), cssColour(c.borderSubtle)));
        });
    }
};

QWidget* factTiles(const QList<std::pair<QString, QString>>& facts, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* flow = new FlowLayout(box, 8, 8);
    for (const auto& [label, value] : facts)
        flow->addWidget(new DarkDetailFact(label, value, box));
    return box;
}

QWidget* metaLine(const QString& label, const QString& value, int maxWidth, QWidget* parent) {
    auto* text = new ElidedText(AppStrings::translate(label) + QLatin1Char(' ') + value, parent);
    text->setFont(smaller(text->font()));
    text->setMaximumWidth(maxWidth);
    text->setToolTip(value);
    setTextStyle(text, TextTone::Secondary);
    return text;
}

// "状态 systemctl status nginx", cut at 155 px; the tooltip holds it whole.
class DarkCommandChip : public QLabel {
public:
    DarkCommandChip(const QString& label, const QString& command, QWidget* parent) : QLabel(parent), command_(command) {
        setObjectName(QStringLiteral("command-chip"));
        setFont(smaller(font(), 0.85));
        setMaximumWidth(155);
        setToolTip(command);
        followLanguage(this, QStringLiteral("text"), [this, label] {
            full_ = AppStrings::translate(label) + QLatin1Char(' ') + command_;
            setAccessibleName(full_);
            setText(fontMetrics().elidedText(full_, Qt::ElideRight, 155 - 16));
        });
        followTheme(this, QStringLiteral("chip"), [this] {
            const AppPalette c = AppPalette::of(this);
            setStyleSheet(QStringLiteral("#command-chip { background: %1; border: 1px solid %2; border-radius: 6px;"
                                         " padding: 2px 7px; color: %3; }")
                              .arg(cssColour(c.card), cssColour(c.borderSubtle), cssColour(c.textSecondary)));
        });
    }

private:
    QString command_;
    QString full_;
};

QWidget* serviceTile(const ServiceView& service, std::function<void()> open, QWidget* parent) {
    auto* tile = new QFrame(parent);
    tile->setObjectName(QStringLiteral("service-tile"));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(10);
    auto* icon = new QLabel(tile);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* name = new ElidedText(service.name, tile);
    name->setToolTip(service.name);
    setTextStyle(name, TextTone::Primary, true);
    column->addWidget(name);
    auto* kind = new ElidedText(service.type + QStringLiteral(" · ") + service.portText, tile);
    kind->setFont(smaller(kind->font()));
    setTextStyle(kind, TextTone::Tertiary);
    column->addWidget(kind);
    const std::pair<const char16_t*, QString> metas[] = {
        {u"部署", service.deployPath}, {u"日志", service.logPath}, {u"备注", service.note}};
    for (const auto& [label, value] : metas) {
        if (!value.isEmpty())
            column->addWidget(metaLine(QString::fromUtf16(label), value, 310, tile));
    }
    const std::pair<const char16_t*, QString> commands[] = {{u"状态", service.statusCommand},
                                                            {u"启动", service.startCommand},
                                                            {u"停止", service.stopCommand},
                                                            {u"重启", service.restartCommand}};
    QWidget* chips = nullptr;
    for (const auto& [label, command] : commands) {
        if (command.isEmpty())
            continue;
        if (!chips) {
            chips = new QWidget(tile);
            chips->setObjectName(QStringLiteral("command-chips"));
            new FlowLayout(chips, 6, 6);
            column->addWidget(chips);
        }
        chips->layout()->addWidget(new DarkCommandChip(QString::fromUtf16(label), command, chips));
    }
    row->addLayout(column, 1);
    auto* manage = new IconButton(QStringLiteral("open-in-new"), QStringLiteral("管理服务"), tile);
    QObject::connect(manage, &QToolButton::clicked, tile, [open = std::move(open)] {
        if (open)
            open();
    });
    row->addWidget(manage, 0, Qt::AlignTop);
    followTheme(tile, QStringLiteral("tile"), [tile, icon] {
        const AppPalette c = AppPalette::of(tile);
        icon->setPixmap(tintedIcon(QStringLiteral("check-circle"), c.accentSoft, 18, tile->devicePixelRatioF()));
        tile->setStyleSheet(QStringLiteral("#service-tile { background: %1; border: 1px solid %2; border-radius: 10px; }")
                                .arg(cssColour(c.card), cssColour(c.borderSubtle)));
    });
    return tile;
}

QWidget* iconLine(const QString& icon, const QString& text, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("timeline-item"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* mark = new QLabel(line);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* label = new AppText(text, line);
    label->setWordWrap(true);
    setTextStyle(label, TextTone::Secondary);
    row->addWidget(label, 1);
    followTheme(line, QStringLiteral("mark"), [line, mark, icon] {
        mark->setPixmap(tintedIcon(icon, textTertiaryOf(line), 15, line->devicePixelRatioF()));
    });
    return line;
}

}  // namespace

QString DarkServerDetailDrawer::sshAddress(const ServerView& server) {
    return server.username + QLatin1Char('@') + server.host + QLatin1Char(':') + QString::number(server.port);
}

QList<std::pair<QString, QString>> DarkServerDetailDrawer::facts(const QString& title) const {
    const ServerView& s = server_;
    if (title == u"基础信息") {
        return {{QStringLiteral("Host"), orDash(s.host)},
                {QStringLiteral("SSH 端口"), QString::number(s.port)},
                {QStringLiteral("客户"), orDash(s.customerName)},
                {QStringLiteral("项目"), orDash(s.projectName)},
                {QStringLiteral("环境"), orDash(s.environment)},
                {QStringLiteral("系统"), orDash(s.uptimeLabel)},
                {QStringLiteral("SSH 用户"), orDash(s.username)},
                {QStringLiteral("监控"), s.monitorEnabled ? QStringLiteral("已启用") : QStringLiteral("已关闭")}};
    }
    if (title == u"运行信息") {
        return {{QStringLiteral("最近扫描"), orDash(s.lastScanLabel)},
                {QStringLiteral("最近连接"), orDash(s.connectionResult)},
                {QStringLiteral("Uptime"), orDash(s.uptime)},
                {QStringLiteral("系统负载"), orDash(s.loadAverage)},
                {QStringLiteral("内存容量"), orDash(s.memoryCapacity)},
                {QStringLiteral("磁盘容量"), orDash(s.diskCapacity)}};
    }
    return {};
}

DarkServerDetailDrawer::DarkServerDetailDrawer(const ServerView& server, Actions actions, QWidget* parent)
    : QFrame(parent), server_(server), actions_(std::move(actions)), body_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("server-detail-drawer"));
    setAccessibleName(server.name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 14, 8);
    column->setSpacing(12);

    // Header.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(new ServerStatusDot(server.status, 12, this));
    auto* name = new ElidedText(server.name, this);
    name->setToolTip(server.name);
    QFont large = name->font();
    large.setPointSizeF(large.pointSizeF() * 1.35);
    large.setBold(true);
    name->setFont(large);
    setTextStyle(name, TextTone::Primary);
    titleRow->addWidget(name, 1);
    auto* close = new IconButton(QStringLiteral("close"), QStringLiteral("关闭详情"), this);
    connect(close, &QToolButton::clicked, this, [this] {
        if (actions_.onClose)
            actions_.onClose();
    });
    titleRow->addWidget(close);
    column->addLayout(titleRow);
    auto* address = new QLabel(sshAddress(server), this);
    address->setObjectName(QStringLiteral("ssh-address"));
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextStyle(address, TextTone::Secondary, false, true);
    column->addWidget(address);

    // Body.
    auto* content = new QWidget;
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 4, 8, 16);
    sections->setSpacing(20);
    sections->addWidget(section(QStringLiteral("基础信息"), factTiles(facts(QStringLiteral("基础信息")), content), content));
    sections->addWidget(section(QStringLiteral("运行信息"), factTiles(facts(QStringLiteral("运行信息")), content), content));

    auto* bars = new QWidget(content);
    auto* barColumn = new QVBoxLayout(bars);
    barColumn->setContentsMargins(0, 0, 0, 0);
    barColumn->setSpacing(10);
    barColumn->addWidget(new MetricBar(QStringLiteral("CPU"), server.cpuPercent, {}, bars));
    barColumn->addWidget(new MetricBar(QStringLiteral("内存"), server.memoryPercent, server.memoryCapacity, bars));
    barColumn->addWidget(new MetricBar(QStringLiteral("磁盘"), server.diskPercent, server.diskCapacity, bars));
    sections->addWidget(section(QStringLiteral("资源状态"), bars, content));

    auto* actionBox = new QWidget(content);
    actionBox->setObjectName(QStringLiteral("drawer-actions"));
    auto* actionFlow = new FlowLayout(actionBox, 8, 8);
    struct Entry {
        const char16_t* label;
        const char16_t* tooltip;
        const char16_t* icon;
        std::function<void()> action;
    };
    const Entry entries[] = {
        {u"编辑", u"编辑服务器资产信息", u"edit", actions_.onEdit},
        {u"删除", u"删除服务器资产", u"delete", actions_.onDelete},
        {u"手动扫描", u"记录一次手动扫描任务", u"refresh", actions_.onScan},
        {u"SSH", u"进入 SSH 终端", u"terminal", actions_.onSsh},
        {u"SFTP", u"进入 SFTP 文件操作", u"folders", actions_.onSftp},
        {u"审计", u"查看服务器操作时间线", u"receipt", actions_.onAudit},
    };
    for (const Entry& entry : entries) {
        // Edit waits for the server dialog; the rest are always there.
        if (!entry.action)
            continue;
        auto* button = new PageButton(QString::fromUtf16(entry.label), PageButtonKind::Outlined, actionBox,
                                      QString::fromUtf16(entry.icon));
        setTranslatedToolTip(button, QString::fromUtf16(entry.tooltip));
        connect(button, &QPushButton::clicked, this, [action = entry.action] { action(); });
        actionFlow->addWidget(button);
    }
    sections->addWidget(section(QStringLiteral("操作入口"), actionBox, content));

    auto* services = new QWidget(content);
    auto* serviceColumn = new QVBoxLayout(services);
    serviceColumn->setContentsMargins(0, 0, 0, 0);
    serviceColumn->setSpacing(8);
    if (server.services.isEmpty()) {
        auto* none = new AppText(QStringLiteral("暂无服务清单"), services);
        none->setObjectName(QStringLiteral("empty-detail-text"));
        setTextStyle(none, TextTone::Muted);
        serviceColumn->addWidget(none);
    }
    for (const ServiceView& service : server.services) {
        serviceColumn->addWidget(serviceTile(
            service,
            [this, service] {
                if (actions_.onOpenService)
                    actions_.onOpenService(service);
            },
            services));
    }
    sections->addWidget(section(QStringLiteral("服务清单"), services, content));

    auto* timeline = new QWidget(content);
    auto* timelineColumn = new QVBoxLayout(timeline);
    timelineColumn->setContentsMargins(0, 0, 0, 0);
    timelineColumn->setSpacing(8);
    for (const QString& line : server.logs)
        timelineColumn->addWidget(iconLine(QStringLiteral("history"), line, timeline));
    sections->addWidget(section(QStringLiteral("最近操作"), timeline, content));
    sections->addStretch(1);

    body_->setObjectName(QStringLiteral("drawer-body"));
    body_->setFrameShape(QFrame::NoFrame);
    body_->setWidgetResizable(true);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->setWidget(content);
    body_->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    column->addWidget(body_, 1);
    followTheme(this, QStringLiteral("drawer"), [this] { update(); });
}

void DarkServerDetailDrawer::paintEvent(QPaintEvent*) {
    const AppPalette c = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(c.border, 1.0));
    painter.setBrush(c.surfaceMuted);
    painter.drawRoundedRect(box, 16, 16);
}
