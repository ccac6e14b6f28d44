#include "stand_in_pages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_localizations.h"
#include "app_text.h"
#include "app_text_view.h"
#include "app_theme.h"
#include "app_theme_view.h"
#include "context_badge.h"
#include "core_resolver.h"
#include "shared_panels.h"

StandInPage::StandInPage(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(24, 20, 24, 20);
    layout_->setSpacing(12);
    const HalvoCoreRuntime runtime = resolveCore();
    coreAvailable_ = runtime.isAvailable();
    if (!coreAvailable_) {
        banner_ = new DarkInfoBanner(runtime.errorMessage().value_or(HalvoCoreRuntime::notReadyMessage()), this);
        layout_->addWidget(banner_);
    }
    layout_->addStretch(1);
}

QString StandInPage::shownText() const { return text_ ? text_->text() : QString(); }

void StandInPage::showText(const QString& chinese) {
    showText([chinese] { return AppStrings::translate(chinese); });
}

void StandInPage::showText(std::function<QString()> text) {
    if (!coreAvailable_)
        return;
    text_ = new QLabel(this);
    QFont heading = text_->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.3);
    heading.setBold(true);
    text_->setFont(heading);
    followLanguage(text_, QStringLiteral("text"), [label = text_, text = std::move(text)] { label->setText(text()); });
    followTheme(text_, QStringLiteral("colour"), [label = text_] {
        label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(AppPalette::of(label).textPrimary)));
    });
    // Above the closing stretch.
    layout_->insertWidget(layout_->count() - 1, text_);
}

PublishingStandInPage::PublishingStandInPage(PublishingPage page, PageContextBus* bus, QWidget* parent)
    : StandInPage(parent), publisher_(std::move(page), bus) {
    publisher_.pushPageDefault();
}

PublishingStandInPage::~PublishingStandInPage() { publisher_.clearPageContext(); }

ServerPage::ServerPage(PageContextBus* bus, QWidget* parent)
    : PublishingStandInPage(PublishingPage::servers(), bus, parent),
      loadingPanel_(new LoadingPanel(this)),
      messageBanner_(new DarkInfoBanner(QString(), this)),
      emptyText_(new QLabel(this)),
      countText_(new QLabel(this)),
      serverList_(new QListWidget(this)),
      reloadButton_(new QPushButton(this)),
      refreshStatusButton_(new QPushButton(this)),
      deleteButton_(new QPushButton(this)) {
    showText(publisher_.page().defaultTitle);

    followLanguage(emptyText_, QStringLiteral("text"),
                   [label = emptyText_] { label->setText(AppStrings::translate(QStringLiteral("暂无服务器资产"))); });
    const std::pair<QPushButton*, const char*> buttons[] = {
        {reloadButton_, "刷新"}, {refreshStatusButton_, "刷新单台状态"}, {deleteButton_, "删除"}};
    auto* actions = new QHBoxLayout;
    for (const auto& [button, chinese] : buttons) {
        followLanguage(button, QStringLiteral("text"), [button = button, text = QString::fromUtf8(chinese)] {
            button->setText(AppStrings::translate(text));
        });
        actions->addWidget(button);
    }
    actions->addStretch(1);
    serverList_->setAccessibleName(QStringLiteral("servers"));
    serverList_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Many rows, one height: let the view skip measuring each.
    serverList_->setUniformItemSizes(true);

    // Below the heading, above the closing stretch; the list takes the room.
    QVBoxLayout* layout = pageLayout();
    int at = layout->count() - 1;
    for (QWidget* w : std::initializer_list<QWidget*>{loadingPanel_, messageBanner_, emptyText_, countText_})
        layout->insertWidget(at++, w);
    layout->insertLayout(at++, actions);
    layout->insertWidget(at, serverList_, 1);
    layout->setStretch(layout->count() - 1, 0);

    connect(reloadButton_, &QPushButton::clicked, this, &ServerPage::reloadRequested);
    connect(refreshStatusButton_, &QPushButton::clicked, this, [this] {
        if (const ServerView* server = selectedServer())
            emit refreshStatusRequested(server->id);
    });
    connect(deleteButton_, &QPushButton::clicked, this, [this] {
        if (const ServerView* server = selectedServer())
            emit deleteServerRequested(server->id);
    });
    connect(serverList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        emit selectServerRequested(item->data(Qt::UserRole).toString());
    });
    followLanguage(countText_, QStringLiteral("count"), [this] { refresh(); });
    refresh();
}

void ServerPage::setResult(std::shared_ptr<const LoadServersResult> result) {
    if (result == result_)
        return;
    result_ = std::move(result);
    rebuildRows();
    refresh();
}

void ServerPage::setLoading(bool loading) {
    loading_ = loading;
    refresh();
}

void ServerPage::setErrorText(const std::optional<QString>& text) {
    errorText_ = text;
    refresh();
}

void ServerPage::setSelectedServerId(const std::optional<QString>& id) {
    selectedServerId_ = id;
    refresh();
}

const ServerView* ServerPage::selectedServer() const {
    if (!result_ || !selectedServerId_)
        return nullptr;
    for (const ServerView& server : result_->servers) {
        if (server.id == *selectedServerId_)
            return &server;
    }
    return nullptr;
}

void ServerPage::rebuildRows() {
    serverList_->clear();
    if (!result_)
        return;
    for (const ServerView& server : result_->servers) {
        auto* item = new QListWidgetItem(server.name + QStringLiteral("  ") + server.host, serverList_);
        item->setData(Qt::UserRole, server.id);
    }
}

void ServerPage::refresh() {
    loadingPanel_->setVisible(loading_);
    // The list's own message replaces the start-up banner once it is in.
    if (notReadyBanner())
        notReadyBanner()->setVisible(!result_);
    const std::optional<QString> message = errorText_ ? errorText_ : result_ ? result_->message : std::nullopt;
    messageBanner_->setVisible(message.has_value());
    if (message)
        messageBanner_->setMessage(*message);

    const qsizetype count = result_ ? result_->servers.size() : 0;
    emptyText_->setVisible(result_ && count == 0);
    countText_->setVisible(count > 0);
    countText_->setText(QString::number(count) + AppStrings::translate(QStringLiteral(" 台服务器")));
    serverList_->setVisible(count > 0);

    const ServerView* server = selectedServer();
    refreshStatusButton_->setVisible(server != nullptr);
    deleteButton_->setVisible(server != nullptr);
    const qsizetype row = server ? server - result_->servers.constData() : -1;
    if (serverList_->currentRow() != row)
        serverList_->setCurrentRow(static_cast<int>(row));
    if (server) {
        publisher_.pushPageContext(QStringList{server->name, server->host, server->environment}.join(QStringLiteral(" · ")),
                                   server->id, AppRoute::make(QStringLiteral("servers"), server->id));
    } else {
        publisher_.pushPageDefault();
    }
}

ScanPage::ScanPage(PageContextBus* bus, QWidget* parent) : PublishingStandInPage(PublishingPage::scan(), bus, parent) {
    showText(publisher_.page().defaultTitle);
}

ServicesPage::ServicesPage(DataChangeBus* dataBus, PageContextBus* bus, QWidget* parent)
    : PublishingStandInPage(PublishingPage::services(), bus, parent), dataBus_(dataBus) {
    showText(publisher_.page().defaultTitle);
}

AgentPage::AgentPage(SshAgentBus* agentBus, DataChangeBus* dataBus, PageContextBus* bus, QWidget* parent)
    : StandInPage(parent), agentBus_(agentBus), dataBus_(dataBus), bus_(bus), badge_(new ContextBadge(this)) {
    setObjectName(QStringLiteral("agent-side-panel"));
    pageLayout()->addWidget(badge_);
    if (bus_) {
        badge_->setContext(bus_->current());
        connect(bus_, &PageContextBus::changed, badge_, [this] {
            if (bus_)
                badge_->setContext(bus_->current());
        });
        connect(badge_, &ContextBadge::clearRequested, this, [this] {
            if (bus_)
                bus_->clear();
        });
    }
}
