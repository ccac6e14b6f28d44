#include "features/services/services_page.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/services/service_cards.h"
#include "features/services/service_dialogs.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

constexpr int kTileMaxWidth = 420;
constexpr int kTileHeight = 232;
constexpr int kTileGap = 12;
constexpr int kSingleRowWidth = 700;
constexpr int kEmptyBoxWidth = 430;

bool isRiskyAction(const QString& action) {
    return action == u"start" || action == u"stop" || action == u"restart";
}

bool isInspection(const QString& action) {
    return action == u"status" || action == u"logs" || action == u"ports" || action == u"deploy";
}

QString riskyLabel(const QString& action) {
    if (action == u"start")
        return QStringLiteral("启动");
    if (action == u"stop")
        return QStringLiteral("停止");
    return QStringLiteral("重启");
}

// Tiles of one height in as many columns as fit at most kTileMaxWidth wide,
// sharing the width; hidden widgets take no room.
class TileGridLayout : public QLayout {
public:
    explicit TileGridLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~TileGridLayout() override { qDeleteAll(items_); }

    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override { return QSize(0, 0); }
    QSize sizeHint() const override { return QSize(kTileMaxWidth, heightForWidth(kTileMaxWidth)); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        place(rect, true);
    }

private:
    int place(const QRect& rect, bool apply) const {
        const int width = std::max(1, rect.width());
        const int columns = std::max(1, int(std::ceil(double(width + kTileGap) / (kTileMaxWidth + kTileGap))));
        const double tile = double(width - (columns - 1) * kTileGap) / columns;
        int shown = 0;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty())
                continue;
            const int row = shown / columns;
            const int column = shown % columns;
            if (apply) {
                const int x = rect.x() + int(std::lround(column * (tile + kTileGap)));
                const int right = rect.x() + int(std::lround(column * (tile + kTileGap) + tile));
                item->setGeometry(QRect(x, rect.y() + row * (kTileHeight + kTileGap), right - x, kTileHeight));
            }
            ++shown;
        }
        const int rows = (shown + columns - 1) / columns;
        return rows == 0 ? 0 : rows * kTileHeight + (rows - 1) * kTileGap;
    }

    QList<QLayoutItem*> items_;
};

QWidget* servicesEmptyPanel(const QString& icon, const QString& title, const QString& text, QPushButton* button,
                            QWidget* parent) {
    QWidget* panel = emptyStatePanel(icon, title, text, button, parent);
    if (auto* box = panel->findChild<QFrame*>(QStringLiteral("empty-state")))
        box->setFixedWidth(kEmptyBoxWidth);
    return panel;
}

}  // namespace

QStringList serviceOptions(const QStringList& values, const QString& current) {
    QStringList options;
    for (const QString& value : values) {
        const QString trimmed = value.trimmed();
        if (!trimmed.isEmpty() && !options.contains(trimmed))
            options.push_back(trimmed);
    }
    if (!current.isEmpty() && !options.contains(current))
        options.push_back(current);
    // Code units, as the values are stored; no locale order.
    std::sort(options.begin(), options.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    return options;
}

bool matchesServiceFilters(const ManagedServiceView& service, const QString& serverFilter, const QString& typeFilter,
                           const QString& searchText) {
    if (!serverFilter.isEmpty() && serverFilter != service.serverName)
        return false;
    if (!typeFilter.isEmpty() && typeFilter != service.type)
        return false;
    const QString query = searchText.trimmed().toLower();
    if (query.isEmpty())
        return true;
    const QStringList fields{service.serviceName,    service.type,          service.serverName,
                             service.port == 0 ? QString() : QString::number(service.port),
                             service.deployPath,     service.logPath,       service.statusCommand,
                             service.startCommand,   service.stopCommand,   service.restartCommand,
                             service.note};
    return fields.join(QLatin1Char(' ')).toLower().contains(query);
}

// ---- filter bar -----------------------------------------------------------------------------

ServiceFilterBar::ServiceFilterBar(QWidget* parent) : QWidget(parent) {
    const SearchField search = makeSearchField(QStringLiteral("搜索服务、服务器、端口、路径、命令或备注"),
                                               QStringLiteral("清空服务搜索"), QStringLiteral("services-search-field"), this);
    search_ = search.edit;
    clearSearch_ = search.clearButton;
    server_ = new DarkFilterDropdown(QStringLiteral("全部服务器"), {}, {}, false, std::nullopt, this);
    server_->setFixedWidth(150);
    type_ = new DarkFilterDropdown(QStringLiteral("全部类型"), {}, {}, false, std::nullopt, this);
    type_->setFixedWidth(130);
    count_ = new DarkCountSummary(0, 0, false, QStringLiteral("个"), this);
    clearFilters_ = new IconButton(QStringLiteral("clear-all"), QStringLiteral("清空服务筛选"), this, true);
    clearFilters_->setEnabled(false);

    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    layout_->addWidget(search.field, 1);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(server_);
    controls->addWidget(type_);
    controls->addWidget(count_);
    controls->addWidget(clearFilters_);
    controls->addStretch(0);
    layout_->addLayout(controls);

    connect(search_, &QLineEdit::textChanged, this, &ServiceFilterBar::searchChanged);
    connect(server_, &DarkFilterDropdown::valueChosen, this, &ServiceFilterBar::serverChosen);
    connect(type_, &DarkFilterDropdown::valueChosen, this, &ServiceFilterBar::typeChosen);
    connect(clearFilters_, &QToolButton::clicked, this, &ServiceFilterBar::clearRequested);
}

void ServiceFilterBar::setChoices(const QString& server, const QStringList& servers, const QString& type,
                                  const QStringList& types) {
    server_->setOptions(servers);
    server_->setValue(server);
    type_->setOptions(types);
    type_->setValue(type);
}

void ServiceFilterBar::setCounts(int shown, int total, bool filtered) {
    count_->setCounts(shown, total, filtered);
    clearFilters_->setEnabled(filtered);
}

void ServiceFilterBar::resizeEvent(QResizeEvent* event) {
    const bool single = event->size().width() >= kSingleRowWidth;
    if (single != singleRow_) {
        singleRow_ = single;
        layout_->setDirection(single ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }
    QWidget::resizeEvent(event);
}

// ---- page -------------------------------------------------------------------------------------

ServicesPage::ServicesPage(const QString& serverFilter, const QString& searchText, DataChangeBus* dataBus,
                           PageContextBus* bus, QWidget* parent)
    : QWidget(parent),
      publisher_(PublishingPage::services(), bus),
      dataBus_(dataBus),
      serverFilter_(serverFilter),
      inputServerFilter_(serverFilter),
      inputSearchText_(searchText) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = new AppText(QStringLiteral("服务清单"), this);
    setTitleStyle(title);
    titles->addWidget(title);
    count_ = new AppText({}, this);
    setTextStyle(count_, TextTone::Tertiary);
    titles->addWidget(count_);
    header->addLayout(titles, 1);
    add_ = new PageButton(QStringLiteral("新增服务"), PageButtonKind::Filled, this);
    options_ = new IconButton(QStringLiteral("tune"), QStringLiteral("操作设置（超时、日志行数）"), this, true);
    refresh_ = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新服务"), this, true);
    header->addWidget(add_, 0, Qt::AlignVCenter);
    header->addWidget(options_, 0, Qt::AlignVCenter);
    header->addWidget(refresh_, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    followTheme(divider, QStringLiteral("divider"), [divider] {
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColour(borderOf(divider))));
    });
    layout->addWidget(divider);

    banner_ = new DarkInfoBanner({}, this);
    banner_->setVisible(false);
    layout->addWidget(banner_);
    filterBar_ = new ServiceFilterBar(this);
    filterBar_->searchField()->setText(searchText);
    layout->addWidget(filterBar_);

    body_ = new QStackedWidget(this);
    loadingPanel_ = new LoadingPanel(body_);
    empty_ = servicesEmptyPanel(QStringLiteral("gears"), QStringLiteral("暂无服务清单"),
                                QStringLiteral("先为服务器登记 systemd、Docker、PM2 或自定义脚本服务。"), nullptr, body_);
    auto* clear = new PageButton(QStringLiteral("清空筛选"), PageButtonKind::Outlined, nullptr, QStringLiteral("clear-all"));
    emptyFiltered_ = servicesEmptyPanel(QStringLiteral("filter-off"), QStringLiteral("没有匹配的服务"),
                                        QStringLiteral("调整搜索词、服务器或服务类型后再查看。"), clear, body_);
    auto* scroll = new QScrollArea(body_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_ = new QWidget;
    new TileGridLayout(grid_);
    auto* gridHolder = new QWidget;
    auto* holderLayout = new QVBoxLayout(gridHolder);
    holderLayout->setContentsMargins(0, 0, 4, 0);
    holderLayout->addWidget(grid_);
    holderLayout->addStretch(1);
    scroll->setWidget(gridHolder);
    gridArea_ = scroll;
    for (QWidget* panel : {static_cast<QWidget*>(loadingPanel_), empty_, emptyFiltered_, gridArea_})
        body_->addWidget(panel);
    layout->addWidget(body_, 1);
    notices_ = new NoticeArea(this);

    connect(add_, &QPushButton::clicked, this, &ServicesPage::showAddServiceDialog);
    connect(options_, &QToolButton::clicked, this, &ServicesPage::showServiceOptionsDialog);
    connect(refresh_, &QToolButton::clicked, this, &ServicesPage::reload);
    connect(filterBar_, &ServiceFilterBar::searchChanged, this, [this] { applyFilters(); });
    connect(filterBar_, &ServiceFilterBar::serverChosen, this, [this](const QString& server) {
        serverFilter_ = server;
        applyFilters();
    });
    connect(filterBar_, &ServiceFilterBar::typeChosen, this, [this](const QString& type) {
        typeFilter_ = type;
        applyFilters();
    });
    connect(filterBar_, &ServiceFilterBar::clearRequested, this, &ServicesPage::clearServiceFilters);
    connect(clear, &QPushButton::clicked, this, &ServicesPage::clearServiceFilters);
    if (dataBus_) {
        connect(dataBus_, &DataChangeBus::changed, this, [this] {
            if (loading_) {
                changedDuringLoad_ = true;
                return;
            }
            loadSnapshot();
        });
    }

    publisher_.pushPageDefault();
    applyFilters();
    loadSnapshot();
}

ServicesPage::~ServicesPage() { publisher_.clearPageContext(); }

void ServicesPage::setInputs(const QString& serverFilter, const QString& searchText) {
    if (serverFilter == inputServerFilter_ && searchText == inputSearchText_)
        return;
    inputServerFilter_ = serverFilter;
    inputSearchText_ = searchText;
    serverFilter_ = serverFilter;
    // Setting the field redraws through its change signal; the server
    // filter is in place first.
    if (filterBar_->searchField()->text() != searchText)
        filterBar_->searchField()->setText(searchText);
    else
        applyFilters();
}

QString ServicesPage::searchText() const { return filterBar_->searchField()->text(); }

bool ServicesPage::hasServiceFilters() const {
    return !searchText().trimmed().isEmpty() || !serverFilter_.isEmpty() || !typeFilter_.isEmpty();
}

QList<ManagedServiceView> ServicesPage::filteredServices() const {
    QList<ManagedServiceView> shown;
    if (!snapshot_)
        return shown;
    const QString search = searchText();
    for (const ManagedServiceView& service : snapshot_->services) {
        if (matchesServiceFilters(service, serverFilter_, typeFilter_, search))
            shown.push_back(service);
    }
    return shown;
}

QString ServicesPage::countSource() const { return count_->sourceText(); }

QWidget* ServicesPage::shownBody() const { return body_->currentWidget(); }

QWidget* ServicesPage::loadingPanel() const { return loadingPanel_; }

QList<ServiceCard*> ServicesPage::shownCards() const {
    QList<ServiceCard*> shown;
    if (body_->currentWidget() != gridArea_)
        return shown;
    for (ServiceCard* card : cards_) {
        if (!card->isHidden())
            shown.push_back(card);
    }
    return shown;
}

void ServicesPage::reload() { loadSnapshot(); }

void ServicesPage::loadSnapshot(std::function<void()> then) {
    loading_ = true;
    changedDuringLoad_ = false;
    error_.reset();
    refreshChrome();
    // The page is the caller: once it is gone no answer comes back.
    repository_.loadSnapshot(this, [this, then = std::move(then)](const ServiceSnapshot& snapshot) {
        snapshot_ = snapshot;
        loading_ = false;
        buildCards();
        emit snapshotApplied();
        if (then)
            then();
        // A change made while this load ran may be missing from it.
        if (changedDuringLoad_ && !loading_)
            loadSnapshot();
    });
}

void ServicesPage::runMutation(std::function<void(Done)> action, std::function<QString()> notice) {
    loading_ = true;
    error_.reset();
    refreshChrome();
    action([this, notice = std::move(notice)](std::exception_ptr failure) {
        if (failure) {
            loading_ = false;
            error_ = halvoErrorText(failure);
            refreshChrome();
            return;
        }
        loadSnapshot([this, notice] { notices_->showNotice(notice()); });
    });
}

void ServicesPage::operateService(const ManagedServiceView& service, const QString& action) {
    const std::int64_t timeout = parseFieldInteger(timeoutText_).value_or(30);
    const std::int64_t lines = parseFieldInteger(logLinesText_).value_or(200);
    // Both are checked for every action, so nothing leaves with a bad value.
    if (timeout < 1 || timeout > 3600) {
        error_ = QStringLiteral("服务操作超时秒数需要在 1 到 3600 之间。");
        refreshChrome();
        return;
    }
    if (lines < 1 || lines > 2000) {
        error_ = QStringLiteral("服务日志行数需要在 1 到 2000 之间。");
        refreshChrome();
        return;
    }
    bool confirmRisk = false;
    if (isRiskyAction(action)) {
        const QString label = riskyLabel(action);
        QPointer<ServicesPage> self(this);
        const bool confirmed = (action == u"stop" ? showDangerConfirmationDialog : showRiskConfirmationDialog)(
            this, QStringLiteral("确认") + label,
            QStringLiteral("即将") + label + QLatin1Char(' ') + service.serverName + QStringLiteral(" 上的 ") +
                service.serviceName + QStringLiteral("。"),
            QStringLiteral("确认高风险服务操作"));
        if (!self || !confirmed)
            return;
        confirmRisk = true;
    }
    operating_ = true;
    error_.reset();
    refreshChrome();

    ServiceOperationDraft draft;
    draft.service = service;
    draft.action = action;
    draft.reason = QStringLiteral("从服务清单执行 ") + action;
    draft.confirmRisk = confirmRisk;
    draft.lines = int(lines);
    draft.timeoutSeconds = int(timeout);
    repository_.operateService(
        draft, this, [this, service, action](const HalvoResult<ServiceOperationResultView>& result) {
            if (result.ok()) {
                const ServiceOperationResultView& view = result.value();
                if (isInspection(action)) {
                    QPointer<ServicesPage> self(this);
                    showServiceInspectionDialog(this, service, action, view);
                    if (!self)
                        return;
                } else {
                    notices_->showNotice(service.serviceName + QLatin1Char(' ') + action + QStringLiteral("：") +
                                         view.status);
                }
            } else {
                error_ = result.errorText();
            }
            operating_ = false;
            refreshChrome();
            emit operationFinished();
        });
}

void ServicesPage::showAddServiceDialog() {
    QPointer<ServicesPage> self(this);
    const QList<ServerView> servers = snapshot_ ? snapshot_->servers : QList<ServerView>{};
    const std::optional<CreateServiceDraft> draft = ::showAddServiceDialog(this, servers, std::nullopt);
    if (!self || !draft)
        return;
    runMutation(
        [this, draft = *draft](Done done) {
            repository_.createService(draft, this,
                                      [done](const HalvoResult<ManagedServiceView>& result) { done(result.error()); });
        },
        [] { return QStringLiteral("已新增服务"); });
}

void ServicesPage::showEditServiceDialog(const ManagedServiceView& service) {
    QPointer<ServicesPage> self(this);
    const QList<ServerView> servers = snapshot_ ? snapshot_->servers : QList<ServerView>{};
    const std::optional<CreateServiceDraft> draft = ::showAddServiceDialog(this, servers, service);
    if (!self || !draft)
        return;
    auto stored = std::make_shared<QString>();
    runMutation(
        [this, stored, request = UpdateServiceDraft::fromService(service, *draft)](Done done) {
            repository_.updateService(request, this, [stored, done](const HalvoResult<ManagedServiceView>& result) {
                if (result.ok())
                    *stored = result.value().serviceName;
                done(result.error());
            });
        },
        [stored] { return QStringLiteral("已更新服务 ") + *stored; });
}

void ServicesPage::deleteService(const ManagedServiceView& service) {
    QPointer<ServicesPage> self(this);
    const bool confirmed = showDangerConfirmationDialog(
        this, QStringLiteral("确认删除"),
        QStringLiteral("即将删除 ") + service.serverName + QStringLiteral(" 上的服务 ") + service.serviceName +
            QStringLiteral("。"),
        QStringLiteral("确认删除服务"));
    if (!self || !confirmed)
        return;
    auto message = std::make_shared<QString>();
    runMutation(
        [this, message, id = service.id](Done done) {
            repository_.deleteService(id, this, [message, done](const HalvoResult<ServiceDeleteResultView>& result) {
                if (result.ok())
                    *message = result.value().message;
                done(result.error());
            });
        },
        [message, name = service.serviceName] {
            return message->isEmpty() ? QStringLiteral("已删除服务 ") + name : *message;
        });
}

void ServicesPage::showServiceOptionsDialog() {
    QPointer<ServicesPage> self(this);
    const std::optional<ServiceOptionsResult> result = ::showServiceOptionsDialog(this, timeoutText_, logLinesText_);
    if (!self || !result)
        return;
    setOperationOptions(result->timeoutSeconds, result->logLines);
}

void ServicesPage::setOperationOptions(const QString& timeoutSeconds, const QString& logLines) {
    timeoutText_ = timeoutSeconds;
    logLinesText_ = logLines;
}

void ServicesPage::clearServiceFilters() {
    serverFilter_.clear();
    typeFilter_.clear();
    if (!filterBar_->searchField()->text().isEmpty())
        filterBar_->searchField()->clear();
    else
        applyFilters();
}

void ServicesPage::buildCards() {
    qDeleteAll(cards_);
    cards_.clear();
    if (snapshot_) {
        for (const ManagedServiceView& service : snapshot_->services) {
            auto* card = new ServiceCard(service, grid_);
            grid_->layout()->addWidget(card);
            cards_.push_back(card);
            connect(card, &ServiceCard::editRequested, this, [this, card] { showEditServiceDialog(card->service()); });
            connect(card, &ServiceCard::deleteRequested, this, [this, card] { deleteService(card->service()); });
            connect(card, &ServiceCard::operateRequested, this,
                    [this, card](const QString& action) { operateService(card->service(), action); });
        }
    }
    applyFilters();
}

// Shows and hides the built cards; nothing is rebuilt.
void ServicesPage::applyFilters() {
    const QString search = searchText();
    for (ServiceCard* card : cards_)
        card->setVisible(matchesServiceFilters(card->service(), serverFilter_, typeFilter_, search));
    refreshChrome();
}

void ServicesPage::refreshChrome() {
    const int total = snapshot_ ? int(snapshot_->services.size()) : 0;
    const int shown = int(filteredServices().size());
    const bool filtered = hasServiceFilters();
    if (loading_)
        count_->setSourceText(QStringLiteral("正在加载服务清单..."));
    else if (filtered)
        count_->setSourceText(QStringLiteral("%1 / %2 个服务").arg(shown).arg(total));
    else
        count_->setSourceText(QStringLiteral("%1 个服务").arg(total));
    for (QWidget* button : {static_cast<QWidget*>(add_), static_cast<QWidget*>(options_),
                            static_cast<QWidget*>(refresh_)})
        button->setEnabled(!loading_);

    QStringList servers;
    QStringList types;
    if (snapshot_) {
        for (const ManagedServiceView& service : snapshot_->services) {
            servers.push_back(service.serverName);
            types.push_back(service.type);
        }
    }
    filterBar_->setChoices(serverFilter_, serviceOptions(servers, serverFilter_), typeFilter_,
                           serviceOptions(types, typeFilter_));
    filterBar_->setCounts(shown, total, filtered);

    const std::optional<QString> bannerText = snapshot_ && snapshot_->message ? snapshot_->message : error_;
    banner_->setVisible(bannerText.has_value());
    if (bannerText)
        banner_->setMessage(*bannerText);

    for (ServiceCard* card : cards_)
        card->setBusy(operating_);

    if (loading_)
        body_->setCurrentWidget(loadingPanel_);
    else if (!snapshot_ || snapshot_->services.isEmpty())
        body_->setCurrentWidget(empty_);
    else if (shown == 0)
        body_->setCurrentWidget(emptyFiltered_);
    else
        body_->setCurrentWidget(gridArea_);
}
