#include "features/scan/scan_page.h"

#include "features/agent/cards/quick_prompt_menu.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/audit/audit_widgets.h"
#include "features/servers/server_widgets.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/page_buttons.h"

// ---- rules ------------------------------------------------------------------------

bool ScanFilters::active() const {
    return !search.trimmed().isEmpty() || !server.isEmpty() || !type.isEmpty() || !status.isEmpty();
}

QString serverLabel(const QString& name, const QString& id) { return name.isEmpty() ? id : name; }

QStringList scanOptions(const QStringList& values, const QString& current) {
    QStringList options;
    options.reserve(values.size() + 1);
    for (const QString& value : values) {
        const QString trimmed = value.trimmed();
        if (!trimmed.isEmpty())
            options.push_back(trimmed);
    }
    // The chosen value stays offered even when no record carries it.
    if (!current.isEmpty())
        options.push_back(current);
    // Code-unit order, as QString's operator< compares.
    options.sort();
    options.erase(std::unique(options.begin(), options.end()), options.end());
    return options;
}

QString scanJobSearchText(const ScanJobView& job) {
    return QStringList{job.scanId,
                       job.serverId,
                       job.serverName,
                       job.scanType,
                       job.status,
                       job.startedAt,
                       job.finishedAt,
                       job.durationMs ? QString::number(*job.durationMs) : QString(),
                       job.errorMessage}
        .join(QLatin1Char(' '))
        .toLower();
}

QString metricSearchText(const MetricSnapshotView& metric) {
    const auto whole = [](std::optional<int> v) { return v ? QString::number(*v) : QString(); };
    return QStringList{metric.id,
                       metric.serverId,
                       metric.serverName,
                       metric.cpuUsage ? QString::number(*metric.cpuUsage, 'f', 1) : QString(),
                       whole(metric.memoryPercent()),
                       whole(metric.diskPercent()),
                       metric.loadAverage,
                       metric.uptime,
                       metric.collectedAt}
        .join(QLatin1Char(' '))
        .toLower();
}

namespace {

bool searchHits(const QString& searchText, const ScanFilters& filters) {
    const QString query = filters.search.trimmed().toLower();
    return query.isEmpty() || searchText.contains(query);
}

bool jobPassesDropdowns(const ScanJobView& job, const ScanFilters& filters) {
    return (filters.server.isEmpty() || serverLabel(job.serverName, job.serverId) == filters.server) &&
           (filters.type.isEmpty() || job.scanType == filters.type) &&
           (filters.status.isEmpty() || job.status == filters.status);
}

bool metricPassesDropdowns(const MetricSnapshotView& metric, const ScanFilters& filters) {
    return filters.server.isEmpty() || serverLabel(metric.serverName, metric.serverId) == filters.server;
}

}  // namespace

bool matchesScanJobFilters(const ScanJobView& job, const ScanFilters& filters) {
    return jobPassesDropdowns(job, filters) && searchHits(scanJobSearchText(job), filters);
}

bool matchesMetricFilters(const MetricSnapshotView& metric, const ScanFilters& filters) {
    return metricPassesDropdowns(metric, filters) && searchHits(metricSearchText(metric), filters);
}

std::optional<QString> resolveManualScanServerId(const QList<ServerView>& servers,
                                                 const std::optional<QString>& manualServerId,
                                                 const std::optional<QString>& presetServerId) {
    if (servers.isEmpty())
        return std::nullopt;
    for (const std::optional<QString>& wanted : {manualServerId, presetServerId}) {
        if (wanted && std::ranges::any_of(servers, [&](const ServerView& s) { return s.id == *wanted; }))
            return wanted;
    }
    return servers.first().id;
}

// ---- small parts -------------------------------------------------------------------

namespace {

constexpr int kTileMaxWidth = 420;
constexpr int kTileHeight = 230;
constexpr int kTileGap = 12;
constexpr int kJobColumnWidth = 420;
constexpr int kColumnGap = 16;
constexpr int kCardGap = 10;
constexpr int kTwoColumnWidth = 1040;
constexpr int kPanelRowWidth = 720;
constexpr int kFilterRowWidth = 760;

QFont smallerFont(const QFont& base, qreal factor = 0.88) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    return font;
}

// The snapshot tiles: as many columns as fit at most kTileMaxWidth each,
// all of one height; hidden cards take no room.
class TileGridLayout : public QLayout {
public:
    explicit TileGridLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~TileGridLayout() override {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int rows = (shown() + columns(width) - 1) / columns(width);
        return rows == 0 ? 0 : rows * kTileHeight + (rows - 1) * kTileGap;
    }
    QSize minimumSize() const override { return {200, 0}; }
    QSize sizeHint() const override { return {kTileMaxWidth, heightForWidth(kTileMaxWidth)}; }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        const int cols = columns(rect.width());
        const int tile = (rect.width() - (cols - 1) * kTileGap) / cols;
        int at = 0;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty())
                continue;
            const int row = at / cols;
            const int col = at % cols;
            item->setGeometry(QRect(rect.x() + col * (tile + kTileGap), rect.y() + row * (kTileHeight + kTileGap),
                                    tile, kTileHeight));
            ++at;
        }
    }

private:
    static int columns(int width) { return std::max(1, (width + kTileGap + kTileMaxWidth - 1) / (kTileMaxWidth + kTileGap)); }
    int shown() const {
        return int(std::ranges::count_if(items_, [](const QLayoutItem* item) { return !item->isEmpty(); }));
    }

    QList<QLayoutItem*> items_;
};

QScrollArea* scrollOver(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}

QLabel* iconLabel(const QString& icon, int size, QColor (*colour)(const QObject*), QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    followTheme(label, QStringLiteral("icon"), [label, icon, size, colour] {
        label->setPixmap(tintedIcon(icon, colour(label), size, label->devicePixelRatioF()));
    });
    return label;
}

}  // namespace

ScanSectionTitle::ScanSectionTitle(const QString& chinese, int count, QWidget* parent)
    : QWidget(parent), countLabel_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(accentMark(this));
    auto* title = new AppText(chinese, this);
    setTextStyle(title, TextTone::Primary, true);
    row->addWidget(title);
    setTextStyle(countLabel_, TextTone::Tertiary, false, true);
    row->addWidget(countLabel_);
    row->addStretch(1);
    setCount(count);
}

void ScanSectionTitle::setCount(int count) {
    count_ = count;
    countLabel_->setText(QString::number(count));
}

ScanJobDetailLine::ScanJobDetailLine(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent), value_(new ElidedText(value, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* name = new AppText(label, this);
    name->setMinimumWidth(44);
    setTextStyle(name, TextTone::Tertiary);
    row->addWidget(name);
    setTextStyle(value_, TextTone::Secondary, false, true);
    row->addWidget(value_, 1);
}

MetricSnapshotCard::MetricSnapshotCard(const MetricSnapshotView& metric, QWidget* parent)
    : CardFrame(CardTone::Card, parent), metric_(metric), searchText_(metricSearchText(metric)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(10);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(iconLabel(QStringLiteral("monitor-heart"), 18, &accentOf, this));
    auto* name = new ElidedText(serverLabel(metric.serverName, metric.serverId), this);
    setTextStyle(name, TextTone::Primary, true);
    heading->addWidget(name, 1);
    column->addLayout(heading);

    const auto rounded = [](std::optional<double> v) { return v ? int(std::lround(*v)) : 0; };
    column->addWidget(new MetricBar(QStringLiteral("CPU"), rounded(metric.cpuUsage), QString(), this));
    column->addWidget(new MetricBar(QStringLiteral("内存"), metric.memoryPercent().value_or(0), metric.memorySummary(), this));
    column->addWidget(new MetricBar(QStringLiteral("磁盘"), metric.diskPercent().value_or(0), metric.diskSummary(), this));

    auto* metas = new QWidget(this);
    auto* flow = new FlowLayout(metas, 14, 4);
    flow->addWidget(new AuditMeta(QStringLiteral("speed"),
                                  metric.loadAverage.isEmpty() ? QStringLiteral("load 未记录") : metric.loadAverage, metas));
    flow->addWidget(new AuditMeta(QStringLiteral("clock"),
                                  metric.uptime.isEmpty() ? QStringLiteral("uptime 未记录") : metric.uptime, metas));
    column->addWidget(metas);
    column->addStretch(1);

    auto* collected = new QLabel(metric.collectedAt, this);
    collected->setFont(smallerFont(collected->font(), 0.82));
    setTextStyle(collected, TextTone::Muted);
    column->addWidget(collected);
}

ScanJobCard::ScanJobCard(const ScanJobView& job, QWidget* parent)
    : CardFrame(CardTone::Card, parent), job_(job), searchText_(scanJobSearchText(job)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    auto* name = new ElidedText(serverLabel(job.serverName, job.serverId), this);
    setTextStyle(name, TextTone::Primary, true);
    heading->addWidget(name, 1);
    heading->addWidget(new AuditStatusBadge(job.status, this));
    menu_ = new QuickPromptMenu(quickPromptsFor(QStringLiteral("scan")),
                                {{QStringLiteral("server_id"), job.serverId}, {QStringLiteral("scan_id"), job.scanId}},
                                prefillAgentInput, this);
    heading->addWidget(menu_, 0, Qt::AlignVCenter);
    column->addLayout(heading);

    column->addWidget(new ScanJobDetailLine(QStringLiteral("类型"), job.scanType, this));
    column->addWidget(new ScanJobDetailLine(QStringLiteral("开始"), job.startedAt, this));
    column->addWidget(new ScanJobDetailLine(
        QStringLiteral("耗时"),
        job.durationMs ? QString::number(*job.durationMs) + QStringLiteral(" ms") : QStringLiteral("未记录"), this));
    if (!job.errorMessage.isEmpty()) {
        error_ = new AppText(job.errorMessage, this);
        error_->setWordWrap(true);
        error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        error_->setFont(smallerFont(error_->font(), 0.92));
        followTheme(error_, QStringLiteral("danger"), [label = error_] {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, dangerOf(label));
            label->setPalette(palette);
        });
        column->addWidget(error_);
    }
}

// ---- manual scan panel --------------------------------------------------------------

namespace {

struct ScanTypeChoice {
    const char16_t* code;
    const char16_t* label;
};
constexpr ScanTypeChoice kScanTypes[] = {{u"manual", u"手动"}, {u"lightweight", u"轻量"}, {u"deep", u"深度"}};

FieldDecoration labelled(const QString& chinese) {
    FieldDecoration decoration;
    decoration.labelText = chinese;
    return decoration;
}

}  // namespace

ManualScanPanel::ManualScanPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("manual-scan-panel"));
    server_ = new QComboBox;
    server_->setObjectName(QStringLiteral("manual-scan-server-field"));
    server_->setFrame(false);
    server_->setEnabled(false);
    serverBox_ = darkFieldDecoration(QStringLiteral("选择目标服务器"), labelled(QStringLiteral("目标服务器")), server_, this);

    type_ = new QComboBox;
    type_->setObjectName(QStringLiteral("manual-scan-type-field"));
    type_->setFrame(false);
    for (const ScanTypeChoice& choice : kScanTypes)
        type_->addItem(QString::fromUtf16(choice.label), QString::fromUtf16(choice.code));
    followLanguage(type_, QStringLiteral("entries"), [this] {
        for (int i = 0; i < type_->count(); ++i)
            type_->setItemText(i, AppStrings::translate(QString::fromUtf16(kScanTypes[i].label)));
    });
    typeBox_ = darkFieldDecoration(QStringLiteral("选择扫描类型"), labelled(QStringLiteral("扫描类型")), type_, this);

    record_ = new PageButton(QStringLiteral("手动扫描"), PageButtonKind::Filled, this, QStringLiteral("radar"));
    record_->setObjectName(QStringLiteral("manual-scan-button"));
    // The busy label is shorter; the button keeps its width.
    record_->setMinimumWidth(record_->sizeHint().width());
    auto* inner = new QHBoxLayout(record_);
    inner->setContentsMargins(12, 0, 0, 0);
    spinner_ = new Spinner(14, record_);
    setTranslatedAccessibleName(spinner_, QStringLiteral("记录中"));
    spinner_->setVisible(false);
    inner->addWidget(spinner_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    inner->addStretch(1);

    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(14, 12, 14, 14);
    layout_->setSpacing(12);
    layout_->addWidget(serverBox_);
    layout_->addWidget(typeBox_);
    layout_->addStretch(1);
    layout_->addWidget(record_, 0, Qt::AlignRight | Qt::AlignBottom);
    serverBox_->setFixedWidth(280);
    typeBox_->setFixedWidth(180);

    followTheme(this, QStringLiteral("box"), [this] {
        setStyleSheet(QStringLiteral("#manual-scan-panel { background: %1; border: 1px solid %2; border-radius: 10px; }")
                          .arg(cssColour(surfaceMutedOf(this)), cssColour(borderSubtleOf(this))));
    });
    connect(server_, &QComboBox::activated, this,
            [this](int index) { emit serverChosen(server_->itemData(index).toString()); });
    connect(type_, &QComboBox::activated, this,
            [this](int index) { emit typeChosen(type_->itemData(index).toString()); });
    connect(record_, &QPushButton::clicked, this, &ManualScanPanel::recordRequested);
    refreshButton();
}

void ManualScanPanel::setServers(const QList<ServerView>& servers) {
    const QSignalBlocker block(server_);
    server_->clear();
    for (const ServerView& server : servers)
        server_->addItem(serverLabel(server.name, server.id), server.id);
    server_->setCurrentIndex(-1);
    hasServers_ = !servers.isEmpty();
    server_->setEnabled(hasServers_);
    refreshButton();
}

void ManualScanPanel::setManualServerId(const std::optional<QString>& id) {
    const QSignalBlocker block(server_);
    hasChoice_ = id.has_value();
    const int index = id ? server_->findData(*id) : -1;
    server_->setCurrentIndex(index >= 0 || !id || server_->count() == 0 ? index : 0);
    refreshButton();
}

void ManualScanPanel::setManualScanType(const QString& type) {
    const int index = type_->findData(type);
    if (index >= 0)
        type_->setCurrentIndex(index);
}

void ManualScanPanel::setBusy(bool loading, bool recording) {
    loading_ = loading;
    recording_ = recording;
    refreshButton();
}

void ManualScanPanel::refreshButton() {
    record_->setEnabled(hasChoice_ && hasServers_ && !loading_ && !recording_);
    record_->setSourceText(recording_ ? QStringLiteral("记录中") : QStringLiteral("手动扫描"));
    record_->setIconName(recording_ ? QString() : QStringLiteral("radar"));
    spinner_->setVisible(recording_);
}

void ManualScanPanel::resizeEvent(QResizeEvent* event) {
    const bool stacked = event->size().width() < kPanelRowWidth;
    if (stacked != stacked_) {
        stacked_ = stacked;
        layout_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        for (auto [box, width] : {std::pair{serverBox_, 280}, std::pair{typeBox_, 180}}) {
            if (stacked) {
                box->setMinimumWidth(0);
                box->setMaximumWidth(QWIDGETSIZE_MAX);
            } else {
                box->setFixedWidth(width);
            }
        }
    }
    QFrame::resizeEvent(event);
}

// ---- filter bar ----------------------------------------------------------------------

namespace {

SearchFilterBar::Setup scanBarSetup() {
    SearchFilterBar::Setup setup;
    setup.name = QStringLiteral("scan-filter-bar");
    setup.hint = QStringLiteral("搜索服务器、扫描类型、状态、错误、负载或采集时间");
    setup.fieldName = QStringLiteral("scan-search-field");
    setup.clearSearch = QStringLiteral("清空扫描搜索");
    setup.clearFilters = QStringLiteral("清空扫描筛选");
    setup.unit = QStringLiteral("条");
    setup.rowWidth = kFilterRowWidth;
    setup.fieldMinWidth = 120;
    setup.controlsOnOneLine = true;
    return setup;
}

}  // namespace

ScanFilterBar::ScanFilterBar(QWidget* parent) : SearchFilterBar(scanBarSetup(), parent) {
    server_ = new DarkFilterDropdown(QStringLiteral("全部服务器"), {}, {}, false, 220);
    type_ = new DarkFilterDropdown(QStringLiteral("全部类型"), {}, {}, false, 160);
    status_ = new DarkFilterDropdown(QStringLiteral("全部状态"), {}, {}, false, 160);
    server_->setObjectName(QStringLiteral("scan-filter-server"));
    type_->setObjectName(QStringLiteral("scan-filter-type"));
    status_->setObjectName(QStringLiteral("scan-filter-status"));
    server_->setFixedWidth(180);
    type_->setFixedWidth(126);
    status_->setFixedWidth(126);
    for (DarkFilterDropdown* dropdown : {server_, type_, status_})
        addControl(dropdown);
    connect(server_, &DarkFilterDropdown::valueChosen, this, &ScanFilterBar::serverChosen);
    connect(type_, &DarkFilterDropdown::valueChosen, this, &ScanFilterBar::typeChosen);
    connect(status_, &DarkFilterDropdown::valueChosen, this, &ScanFilterBar::statusChosen);
}

void ScanFilterBar::arrange(bool singleRow) { server_->setFixedWidth(singleRow ? 150 : 180); }

// ---- results ------------------------------------------------------------------------

namespace {

// The cards for `items` in order: an old card showing an equal item is kept,
// the others are made; old cards left over are deleted.
template <typename Card, typename Item, typename ItemOf>
QList<Card*> reuseCards(QList<Card*> old, const QList<Item>& items, ItemOf itemOf, QWidget* parent) {
    QList<Card*> cards;
    cards.reserve(items.size());
    for (const Item& item : items) {
        const auto same = std::ranges::find_if(old, [&](Card* card) { return card && itemOf(card) == item; });
        if (same != old.end()) {
            cards.push_back(*same);
            *same = nullptr;
        } else {
            cards.push_back(new Card(item, parent));
        }
    }
    for (Card* card : old)
        delete card;
    return cards;
}

}  // namespace

ScanResultsPanel::ScanResultsPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    arrange();
}

void ScanResultsPanel::setItems(const QList<MetricSnapshotView>& metrics, const QList<ScanJobView>& jobs) {
    // A manual scan adds one job to a hundred: the others keep their cards.
    metricCards_ = reuseCards(metricCards_, metrics, [](MetricSnapshotCard* c) { return c->metric(); }, this);
    jobCards_ = reuseCards(jobCards_, jobs, [](ScanJobCard* c) { return c->job(); }, this);
    arrange();
}

void ScanResultsPanel::resizeEvent(QResizeEvent* event) {
    if ((event->size().width() >= kTwoColumnWidth) != twoColumns_)
        arrange();
    QWidget::resizeEvent(event);
}

// Builds the columns or the single list for the current width and moves
// the cards into them.
void ScanResultsPanel::arrange() {
    twoColumns_ = width() >= kTwoColumnWidth;
    for (QWidget* card : metricCards_)
        card->setParent(this);
    for (QWidget* card : jobCards_)
        card->setParent(this);
    delete arrangement_;
    arrangement_ = new QWidget(this);
    layout()->addWidget(arrangement_);
    metricsTitle_ = new ScanSectionTitle(QStringLiteral("最近指标"), 0);
    jobsTitle_ = new ScanSectionTitle(QStringLiteral("扫描任务"), 0);

    if (twoColumns_) {
        auto* row = new QHBoxLayout(arrangement_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kColumnGap);
        auto* left = new QVBoxLayout;
        left->setSpacing(10);
        left->addWidget(metricsTitle_);
        auto* metricHost = new QWidget;
        auto* gridColumn = new QVBoxLayout(metricHost);
        gridColumn->setContentsMargins(0, 0, 4, 0);
        auto* grid = new TileGridLayout(nullptr);
        gridColumn->addLayout(grid);
        gridColumn->addStretch(1);
        for (MetricSnapshotCard* card : metricCards_)
            grid->addWidget(card);
        left->addWidget(scrollOver(metricHost, arrangement_), 1);
        row->addLayout(left, 1);

        auto* rightBox = new QWidget(arrangement_);
        rightBox->setFixedWidth(kJobColumnWidth);
        auto* right = new QVBoxLayout(rightBox);
        right->setContentsMargins(0, 0, 0, 0);
        right->setSpacing(10);
        right->addWidget(jobsTitle_);
        auto* jobHost = new QWidget;
        auto* list = new QVBoxLayout(jobHost);
        list->setContentsMargins(0, 0, 4, 0);
        list->setSpacing(kCardGap);
        for (ScanJobCard* card : jobCards_)
            list->addWidget(card);
        list->addStretch(1);
        right->addWidget(scrollOver(jobHost, rightBox), 1);
        row->addWidget(rightBox);
    } else {
        auto* outer = new QVBoxLayout(arrangement_);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* content = new QWidget;
        auto* list = new QVBoxLayout(content);
        list->setContentsMargins(0, 0, 4, 0);
        list->setSpacing(kCardGap);
        list->addWidget(metricsTitle_);
        for (MetricSnapshotCard* card : metricCards_)
            list->addWidget(card);
        list->addWidget(jobsTitle_);
        for (ScanJobCard* card : jobCards_)
            list->addWidget(card);
        list->addStretch(1);
        outer->addWidget(scrollOver(content, arrangement_));
    }
    applyFilters(filters_);
}

void ScanResultsPanel::applyFilters(const ScanFilters& filters) {
    filters_ = filters;
    shownMetrics_ = 0;
    shownJobs_ = 0;
    for (MetricSnapshotCard* card : metricCards_) {
        const bool shown = metricPassesDropdowns(card->metric(), filters) && searchHits(card->searchText(), filters);
        // Always said outright: a layout shows a new card it was not told to hide.
        card->setVisible(shown);
        shownMetrics_ += shown ? 1 : 0;
    }
    for (ScanJobCard* card : jobCards_) {
        const bool shown = jobPassesDropdowns(card->job(), filters) && searchHits(card->searchText(), filters);
        card->setVisible(shown);
        shownJobs_ += shown ? 1 : 0;
    }
    metricsTitle_->setCount(shownMetrics_);
    jobsTitle_->setCount(shownJobs_);
}

QList<MetricSnapshotCard*> ScanResultsPanel::shownMetricCards() const {
    QList<MetricSnapshotCard*> shown;
    for (MetricSnapshotCard* card : metricCards_) {
        if (!card->isHidden())
            shown.push_back(card);
    }
    return shown;
}

QList<ScanJobCard*> ScanResultsPanel::shownJobCards() const {
    QList<ScanJobCard*> shown;
    for (ScanJobCard* card : jobCards_) {
        if (!card->isHidden())
            shown.push_back(card);
    }
    return shown;
}

// ---- page ---------------------------------------------------------------------------

ScanPage::ScanPage(PageContextBus* bus, QWidget* parent)
    : QWidget(parent), publisher_(PublishingPage::scan(), bus) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 12, 28, 20);
    layout->setSpacing(14);

    auto* headerBar = new QWidget(this);
    headerBar->setFixedHeight(56);
    auto* header = new QHBoxLayout(headerBar);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(14);
    auto* title = new AppText(QStringLiteral("扫描缓存"), headerBar);
    setTitleStyle(title);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header_ = new AppText({}, headerBar);
    setTextStyle(header_, TextTone::Tertiary, false, true);
    header->addWidget(header_, 1, Qt::AlignVCenter);
    refresh_ = new PageButton(QStringLiteral("刷新"), PageButtonKind::Outlined, headerBar, QStringLiteral("refresh"));
    header->addWidget(refresh_, 0, Qt::AlignVCenter);
    layout->addWidget(headerBar);

    manualPanel_ = new ManualScanPanel(this);
    layout->addWidget(manualPanel_);
    filterBar_ = new ScanFilterBar(this);
    layout->addWidget(filterBar_);
    banner_ = new DarkInfoBanner({}, this);
    banner_->setVisible(false);
    layout->addWidget(banner_);

    body_ = new QStackedWidget(this);
    loadingPanel_ = new LoadingPanel(body_);
    empty_ = emptyStatePanel(QStringLiteral("radar"), QStringLiteral("暂无扫描缓存"),
                             QStringLiteral("后续手动扫描、轻量扫描和 Agent 操作前后扫描都会写入这里。"), nullptr, body_);
    auto* clear = new PageButton(QStringLiteral("清空筛选"), PageButtonKind::Outlined, nullptr, QStringLiteral("clear-all"));
    emptyFiltered_ = emptyStatePanel(QStringLiteral("filter-off"), QStringLiteral("没有匹配的扫描记录"),
                                     QStringLiteral("调整搜索词、服务器、扫描类型或状态后再查看。"), clear, body_);
    results_ = new ScanResultsPanel(body_);
    for (QWidget* panel : {static_cast<QWidget*>(loadingPanel_), empty_, emptyFiltered_, static_cast<QWidget*>(results_)})
        body_->addWidget(panel);
    layout->addWidget(body_, 1);
    notices_ = new NoticeArea(this);

    connect(refresh_, &QPushButton::clicked, this, &ScanPage::loadSnapshot);
    connect(manualPanel_, &ManualScanPanel::serverChosen, this, &ScanPage::setManualServerId);
    connect(manualPanel_, &ManualScanPanel::typeChosen, this, &ScanPage::setManualScanType);
    connect(manualPanel_, &ManualScanPanel::recordRequested, this, &ScanPage::recordManualScan);
    connect(filterBar_, &ScanFilterBar::searchChanged, this, [this](const QString& text) {
        filters_.search = text;
        applyFilters();
    });
    const auto choose = [this](QString ScanFilters::*field) {
        return [this, field](const QString& value) {
            filters_.*field = value;
            refreshOptions();
            applyFilters();
        };
    };
    connect(filterBar_, &ScanFilterBar::serverChosen, this, choose(&ScanFilters::server));
    connect(filterBar_, &ScanFilterBar::typeChosen, this, choose(&ScanFilters::type));
    connect(filterBar_, &ScanFilterBar::statusChosen, this, choose(&ScanFilters::status));
    connect(filterBar_, &ScanFilterBar::clearRequested, this, &ScanPage::clearScanFilters);
    connect(clear, &QPushButton::clicked, this, &ScanPage::clearScanFilters);

    publisher_.pushPageDefault();
    loadSnapshot();
}

ScanPage::~ScanPage() { publisher_.clearPageContext(); }

void ScanPage::setPresetServerId(const std::optional<QString>& id) {
    if (id == presetServerId_)
        return;
    presetServerId_ = id;
    if (id)
        setManualServerId(*id);
}

void ScanPage::setManualServerId(const QString& id) {
    manualServerId_ = id;
    manualPanel_->setManualServerId(manualServerId_);
}

void ScanPage::setManualScanType(const QString& type) {
    if (type.isEmpty())
        return;
    manualScanType_ = type;
    manualPanel_->setManualScanType(type);
}

std::optional<ServerView> ScanPage::selectedManualScanServer() const {
    if (!snapshot_ || snapshot_->servers.isEmpty() || !manualServerId_)
        return std::nullopt;
    for (const ServerView& server : snapshot_->servers) {
        if (server.id == *manualServerId_)
            return server;
    }
    return snapshot_->servers.first();
}

void ScanPage::loadSnapshot() {
    loading_ = true;
    error_.reset();
    refreshChrome();
    repository_.loadSnapshot(this, [this](const ScanSnapshot& snapshot) {
        snapshot_ = snapshot;
        manualServerId_ = resolveManualScanServerId(snapshot.servers, manualServerId_, presetServerId_);
        manualPanel_->setServers(snapshot.servers);
        manualPanel_->setManualServerId(manualServerId_);
        loading_ = false;
        refreshItems();
        emit snapshotApplied();
    });
}

void ScanPage::recordManualScan() {
    const std::optional<ServerView> server = selectedManualScanServer();
    if (!server) {
        error_ = QStringLiteral("请选择要扫描的服务器。");
        refreshChrome();
        return;
    }
    recording_ = true;
    error_.reset();
    refreshChrome();
    const ScanRecordDraft draft{server->id, serverLabel(server->name, server->id), manualScanType_};
    // The application, not the page, owns the scan: leaving the section does
    // not kill the core mid-scan, so the job is still recorded. Its answer
    // is dropped once the page is gone.
    repository_.recordManualScan(draft, qApp, [self = QPointer<ScanPage>(this)](const HalvoResult<ScanRecordResultView>& r) {
        if (!self)
            return;
        self->recording_ = false;
        if (!r.ok()) {
            self->error_ = r.errorText();
            self->refreshChrome();
            emit self->scanFinished();
            return;
        }
        const ScanRecordResultView& result = r.value();
        self->lastResult_ = result;
        self->filters_ = ScanFilters{QString(), serverLabel(result.job.serverName, result.job.serverId),
                                     result.job.scanType, QString()};
        self->filterBar_->clearSearch();
        self->notices_->showNotice(result.message);
        self->refreshItems();
        emit self->scanFinished();
    });
}

void ScanPage::clearScanFilters() {
    filters_ = ScanFilters{};
    // One pass for the whole clear, not one per field.
    filterBar_->clearSearch();
    refreshOptions();
    applyFilters();
}

QList<ScanJobView> ScanPage::filteredScanJobs() const {
    QList<ScanJobView> jobs;
    if (lastResult_ && matchesScanJobFilters(lastResult_->job, filters_))
        jobs.push_back(lastResult_->job);
    if (snapshot_) {
        for (const ScanJobView& job : snapshot_->scanJobs) {
            if (matchesScanJobFilters(job, filters_))
                jobs.push_back(job);
        }
    }
    return jobs;
}

QList<MetricSnapshotView> ScanPage::filteredMetrics() const {
    QList<MetricSnapshotView> metrics;
    if (lastResult_ && lastResult_->snapshot && matchesMetricFilters(*lastResult_->snapshot, filters_))
        metrics.push_back(*lastResult_->snapshot);
    if (snapshot_) {
        for (const MetricSnapshotView& metric : snapshot_->metrics) {
            if (matchesMetricFilters(metric, filters_))
                metrics.push_back(metric);
        }
    }
    return metrics;
}

int ScanPage::totalJobs() const { return (snapshot_ ? int(snapshot_->scanJobs.size()) : 0) + (lastResult_ ? 1 : 0); }

int ScanPage::totalMetrics() const {
    return (snapshot_ ? int(snapshot_->metrics.size()) : 0) + (lastResult_ && lastResult_->snapshot ? 1 : 0);
}

int ScanPage::failedCount() const { return snapshot_ ? snapshot_->failedCount() : 0; }

QStringList ScanPage::serverOptions() const {
    QStringList values;
    if (snapshot_) {
        for (const ServerView& server : snapshot_->servers)
            values.push_back(serverLabel(server.name, server.id));
    }
    if (lastResult_)
        values.push_back(serverLabel(lastResult_->job.serverName, lastResult_->job.serverId));
    if (snapshot_) {
        for (const ScanJobView& job : snapshot_->scanJobs)
            values.push_back(serverLabel(job.serverName, job.serverId));
        for (const MetricSnapshotView& metric : snapshot_->metrics)
            values.push_back(serverLabel(metric.serverName, metric.serverId));
    }
    return scanOptions(values, filters_.server);
}

QStringList ScanPage::jobOptions(QString ScanJobView::*field, const QString& current) const {
    QStringList values;
    if (lastResult_)
        values.push_back(lastResult_->job.*field);
    if (snapshot_) {
        for (const ScanJobView& job : snapshot_->scanJobs)
            values.push_back(job.*field);
    }
    return scanOptions(values, current);
}

QStringList ScanPage::typeOptions() const { return jobOptions(&ScanJobView::scanType, filters_.type); }

QStringList ScanPage::statusOptions() const { return jobOptions(&ScanJobView::status, filters_.status); }

QString ScanPage::headerSource() const { return header_->sourceText(); }

QWidget* ScanPage::shownBody() const { return body_->currentWidget(); }

void ScanPage::refreshItems() {
    QList<MetricSnapshotView> metrics;
    QList<ScanJobView> jobs;
    if (lastResult_) {
        jobs.push_back(lastResult_->job);
        if (lastResult_->snapshot)
            metrics.push_back(*lastResult_->snapshot);
    }
    if (snapshot_) {
        jobs += snapshot_->scanJobs;
        metrics += snapshot_->metrics;
    }
    results_->setItems(metrics, jobs);
    refreshOptions();
    applyFilters();
}

void ScanPage::refreshOptions() {
    const struct {
        DarkFilterDropdown* dropdown;
        QStringList options;
        const QString& value;
    } dropdowns[] = {{filterBar_->serverDropdown(), serverOptions(), filters_.server},
                     {filterBar_->typeDropdown(), typeOptions(), filters_.type},
                     {filterBar_->statusDropdown(), statusOptions(), filters_.status}};
    for (const auto& d : dropdowns) {
        d.dropdown->setOptions(d.options);
        d.dropdown->setValue(d.value);
    }
}

void ScanPage::applyFilters() {
    results_->applyFilters(filters_);
    refreshChrome();
}

void ScanPage::refreshChrome() {
    const bool filtered = filters_.active();
    const int shownJobs = results_->shownJobs();
    const int shownMetrics = results_->shownMetrics();
    if (loading_)
        header_->setSourceText(QStringLiteral("正在加载扫描缓存..."));
    else if (filtered)
        header_->setSourceText(QStringLiteral("%1 / %2 次扫描 · %3 / %4 条指标")
                                   .arg(shownJobs)
                                   .arg(totalJobs())
                                   .arg(shownMetrics)
                                   .arg(totalMetrics()));
    else
        header_->setSourceText(
            QStringLiteral("%1 次扫描 · 失败 %2 · %3 条指标快照").arg(totalJobs()).arg(failedCount()).arg(totalMetrics()));
    refresh_->setEnabled(!loading_);
    manualPanel_->setBusy(loading_, recording_);
    filterBar_->setCounts(shownJobs + shownMetrics, totalJobs() + totalMetrics(), filtered);

    const std::optional<QString> bannerText = snapshot_ && snapshot_->message ? snapshot_->message : error_;
    banner_->setVisible(bannerText.has_value());
    if (bannerText)
        banner_->setMessage(*bannerText);

    if (loading_)
        body_->setCurrentWidget(loadingPanel_);
    else if (!snapshot_ || (snapshot_->scanJobs.isEmpty() && snapshot_->metrics.isEmpty()))
        body_->setCurrentWidget(empty_);
    else if (shownJobs > 0 || shownMetrics > 0)
        body_->setCurrentWidget(results_);
    else
        body_->setCurrentWidget(emptyFiltered_);
}
