/*
 * Builds the scan page from a manual scan panel, a filter bar and a results area of metric cards
 * and job rows, and ties them to one ScanPageState. User input leaves the widgets as signals that
 * go to the state. The state answers with itemsChanged, which hands new records to the results,
 * and with changed, which makes render push filters, rows, counts and busy flags back into the
 * widgets. Row numbers are indexes into the records last handed over, so new records have to
 * arrive before the rows that refer to them. The results area keeps a pointer to the state's job
 * list instead of its own list.
 */
#include "features/scan/scan_page.h"

#include "features/agent/cards/quick_prompt_menu.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>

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
#include "ui/widgets/list_page_scaffold.h"
#include "ui/widgets/page_buttons.h"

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

// Scales the point size, so the base font must be set in points; Qt reports -1 for one set in
// pixels.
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
    // A QLayout subclass has to delete its own items. The card widgets are not deleted with them,
    // as they belong to their parent widget.
    ~TileGridLayout() override {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    // An index out of range gives null here and in takeAt. Code that walks a layout, such as the
    // loop in the destructor, stops on that null.
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // Rows are rounded up: five shown cards at width 900 make 3 columns and (5 + 3 - 1) / 3 = 2
    // rows, so the height is 2 * 230 + 12 = 472. With no card shown the height is 0, not a
    // negative gap.
    int heightForWidth(int width) const override {
        const int rows = (shown() + columns(width) - 1) / columns(width);
        return rows == 0 ? 0 : rows * kTileHeight + (rows - 1) * kTileGap;
    }
    QSize minimumSize() const override { return {200, 0}; }
    // At kTileMaxWidth there is one column, so the hint is the height of all shown tiles stacked.
    QSize sizeHint() const override { return {kTileMaxWidth, heightForWidth(kTileMaxWidth)}; }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        const int cols = columns(rect.width());
        // The gaps come off before the division: (900 - 2 * 12) / 3 = 292. The fifth shown tile
        // then lands in row 1, column 1, at x = 304 and y = 242.
        const int tile = (rect.width() - (cols - 1) * kTileGap) / cols;
        int at = 0;
        for (QLayoutItem* item : items_) {
            // The item of a hidden card is empty. It is passed over without advancing the
            // position, so the shown cards close up, and shown() uses the same test to keep the
            // height in step.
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
    // Divides the width by tile plus gap, 432, and rounds up: 432 gives one column, 433 gives two.
    // The lower bound of 1 covers a width of 0, which would otherwise make the callers divide by
    // zero.
    static int columns(int width) { return std::max(1, (width + kTileGap + kTileMaxWidth - 1) / (kTileMaxWidth + kTileGap)); }
    int shown() const {
        return int(std::ranges::count_if(items_, [](const QLayoutItem* item) { return !item->isEmpty(); }));
    }

    QList<QLayoutItem*> items_;
};

// The content follows the width of the viewport, so it reflows and needs no horizontal bar. The
// scroll area takes ownership of the content.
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
    // The colour is baked into the pixmap, so the pixmap is made inside the theme callback, which
    // asks for the colour each time it runs. The captures are copies because the callback outlives
    // this function.
    followTheme(label, QStringLiteral("icon"), [label, icon, size, colour] {
        label->setPixmap(tintedIcon(icon, colour(label), size, label->devicePixelRatioF()));
    });
    return label;
}

}  // namespace

// The count has its own label next to the translated title, so setCount never touches the title
// text.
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

// A card shows the snapshot it was built with and has no way to take another.
// ScanResultsPanel::setItems therefore reuses a card only for an equal snapshot and builds a new
// one otherwise.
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

    // Rounds halves away from zero, so 42.5 becomes 43; a missing value becomes 0.
    const auto rounded = [](std::optional<double> v) { return v ? int(std::lround(*v)) : 0; };
    column->addWidget(new MetricBar(QStringLiteral("CPU"), rounded(metric.cpuUsage), QString(), this));
    column->addWidget(new MetricBar(QStringLiteral("内存"), metric.memoryPercent().value_or(0), metric.memorySummary(), this));
    column->addWidget(new MetricBar(QStringLiteral("磁盘"), metric.diskPercent().value_or(0), metric.diskSummary(), this));

    auto* metas = new QWidget(this);
    auto* flow = new FlowLayout(metas, 14, 4);
    // A missing value says so in the display language, again after a switch.
    const auto meta = [metas](const QString& icon, const QString& value, const QString& missing) {
        // A value that is present is data and stays untranslated. Only the text for a missing one
        // is tied to the language, and it is captured by copy because the callback runs after this
        // lambda has returned.
        auto* shown = new AuditMeta(icon, value, metas);
        if (value.isEmpty())
            followLanguage(shown, QStringLiteral("text"), [shown, missing] { shown->setText(AppStrings::translate(missing)); });
        return shown;
    };
    flow->addWidget(meta(QStringLiteral("speed"), metric.loadAverage, QStringLiteral("load 未记录")));
    flow->addWidget(meta(QStringLiteral("clock"), metric.uptime, QStringLiteral("uptime 未记录")));
    column->addWidget(metas);
    // Takes up the spare height of a fixed-height tile, which keeps the collection time at the
    // bottom edge.
    column->addStretch(1);

    auto* collected = new QLabel(metric.collectedAt, this);
    collected->setFont(smallerFont(collected->font(), 0.82));
    setTextStyle(collected, TextTone::Muted);
    column->addWidget(collected);
}

// ---- manual scan panel --------------------------------------------------------------

namespace {

struct ScanTypeChoice {
    const char16_t* code;
    const char16_t* label;
};
// The order here is the order of the entries in the combo box, and the language callback finds
// each label by its index. The code is what the signals carry; the label is only shown.
constexpr ScanTypeChoice kScanTypes[] = {{u"manual", u"手动"}, {u"lightweight", u"轻量"}, {u"deep", u"深度"}};

FieldDecoration labelled(const QString& chinese) {
    FieldDecoration decoration;
    decoration.labelText = chinese;
    return decoration;
}

}  // namespace

ManualScanPanel::ManualScanPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("manual-scan-panel"));
    server_ = new ElidingComboBox;
    server_->setObjectName(QStringLiteral("manual-scan-server-field"));
    server_->setFrame(false);
    server_->setEnabled(false);
    serverBox_ = darkFieldDecoration(QStringLiteral("选择目标服务器"), labelled(QStringLiteral("目标服务器")), server_, this);

    type_ = new QComboBox;
    type_->setObjectName(QStringLiteral("manual-scan-type-field"));
    type_->setFrame(false);
    for (const ScanTypeChoice& choice : kScanTypes)
        type_->addItem(QString::fromUtf16(choice.label), QString::fromUtf16(choice.code));
    // Entries are renamed in place. Refilling the box would lose the selection.
    followLanguage(type_, QStringLiteral("entries"), [this] {
        for (int i = 0; i < type_->count(); ++i)
            type_->setItemText(i, AppStrings::translate(QString::fromUtf16(kScanTypes[i].label)));
    });
    typeBox_ = darkFieldDecoration(QStringLiteral("选择扫描类型"), labelled(QStringLiteral("扫描类型")), type_, this);

    record_ = new PageButton(QStringLiteral("手动扫描"), PageButtonKind::Filled, this, QStringLiteral("radar"));
    record_->setObjectName(QStringLiteral("manual-scan-button"));
    // The busy label is shorter; the button keeps its width.
    record_->setMinimumWidth(record_->sizeHint().width());
    // The layout sits inside the button itself, so the spinner lies over its left end, where
    // refreshButton removes the icon during a recording.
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
    // These two widths appear again in resizeEvent, which restores them when leaving the stacked
    // form; change both places together.
    serverBox_->setFixedWidth(280);
    typeBox_->setFixedWidth(180);

    // The selector names this panel, so its border and background do not spread to the child
    // widgets.
    followTheme(this, QStringLiteral("box"), [this] {
        setStyleSheet(QStringLiteral("#manual-scan-panel { background: %1; border: 1px solid %2; border-radius: 10px; }")
                          .arg(cssColour(surfaceMutedOf(this)), cssColour(borderSubtleOf(this))));
    });
    // activated fires for a user's choice only, not for setCurrentIndex. When render writes the
    // state's values back into the boxes, no signal returns to the state.
    connect(server_, &QComboBox::activated, this,
            [this](int index) { emit serverChosen(server_->itemData(index).toString()); });
    connect(type_, &QComboBox::activated, this,
            [this](int index) { emit typeChosen(type_->itemData(index).toString()); });
    connect(record_, &QPushButton::clicked, this, &ManualScanPanel::recordRequested);
    // Both flags for servers and choice must be set before the button works, so this first call
    // leaves it disabled until the servers arrive.
    refreshButton();
}

// Leaves no server selected. The caller has to follow with setManualServerId to restore the
// choice, as the snapshotApplied handler does.
void ManualScanPanel::setServers(const QList<ServerView>& servers) {
    const QSignalBlocker block(server_);
    server_->clear();
    for (const ServerView& server : servers)
        server_->addItem(serverLabel(server.name, server.id), server.id);
    // QComboBox selects the first entry added to an empty box by itself; this takes that selection
    // back.
    server_->setCurrentIndex(-1);
    hasServers_ = !servers.isEmpty();
    server_->setEnabled(hasServers_);
    refreshButton();
}

void ManualScanPanel::setManualServerId(const std::optional<QString>& id) {
    const QSignalBlocker block(server_);
    hasChoice_ = id.has_value();
    const int index = id ? server_->findData(*id) : -1;
    // A known id selects its own row, and no id gives -1. An id that is not in the list gives row
    // 0 if there are servers, and -1 if the list is empty.
    server_->setCurrentIndex(index >= 0 || !id || server_->count() == 0 ? index : 0);
    refreshButton();
}

// An unknown type leaves the current entry selected.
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

// The one place that derives the button from the flags; the setters store their flags and call it.
// Loading only disables the button, while recording also swaps the label, drops the icon and shows
// the spinner.
void ManualScanPanel::refreshButton() {
    record_->setEnabled(hasChoice_ && hasServers_ && !loading_ && !recording_);
    record_->setSourceText(recording_ ? QStringLiteral("记录中") : QStringLiteral("手动扫描"));
    record_->setIconName(recording_ ? QString() : QStringLiteral("radar"));
    spinner_->setVisible(recording_);
}

void ManualScanPanel::resizeEvent(QResizeEvent* event) {
    const bool stacked = event->size().width() < kPanelRowWidth;
    // The layout is rebuilt only when the width crosses kPanelRowWidth, not on every step of a
    // resize.
    if (stacked != stacked_) {
        stacked_ = stacked;
        layout_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        for (auto [box, width] : {std::pair{serverBox_, 280}, std::pair{typeBox_, 180}}) {
            // setFixedWidth sets both the minimum and the maximum, so both have to be released
            // before a stacked field can fill the row.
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

// The base class takes its setup in the constructor, before the body of ScanFilterBar runs, so the
// setup is put together in a free function.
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
    // The dropdowns start without options. ScanPage::render fills them from the state, and the
    // signals are passed on as they are.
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

// On a single row the server box gives up 30 pixels; the other two keep their 126.
void ScanFilterBar::arrange(bool singleRow) { server_->setFixedWidth(singleRow ? 150 : 180); }

// ---- results ------------------------------------------------------------------------

ScanResultsPanel::ScanResultsPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    jobList_ = new ScanJobList(this);
    // List, model and delegate are made once and live through every rearrangement; arrange() only
    // moves the list between parents.
    jobModel_ = new ScanJobModel(jobList_);
    jobList_->setModel(jobModel_);
    jobDelegate_ = new ScanJobDelegate(jobList_);
    jobList_->setItemDelegate(jobDelegate_);
    // The hover region is the viewport: the menu follows the row under the pointer.
    jobMenu_ = new QuickPromptMenu(quickPromptsFor(QStringLiteral("scan")), {}, prefillAgentInput, jobList_->viewport());
    // The prompt menu may have no button, and then no row button is announced to the delegate.
    if (jobMenu_->button())
        jobDelegate_->setRowButton(QStringLiteral("Agent 快捷操作"), jobMenu_->button()->width());
    connect(jobList_, &QAbstractItemView::entered, this, [this](const QModelIndex& index) {
        menuRow_ = index.row();
        placeMenu();
    });
    connect(jobList_, &ScanJobList::rowsMoved, this, &ScanResultsPanel::placeMenu);
    // The pressed row need not be the one last entered by the pointer, so the menu is given that
    // row's values and place before it opens.
    connect(jobDelegate_, &CardDelegate::rowButtonPressed, this, [this](int row) {
        menuRow_ = row;
        placeMenu();
        jobMenu_->open();
    });
    // Comes last: arrange() creates the section titles, places the list and ends in showRows(),
    // which reads the model.
    arrange();
}

// Keeps the jobs pointer for later showRows calls, so the list behind it must stay alive until the
// next setItems.
void ScanResultsPanel::setItems(const QList<MetricSnapshotView>& metrics, const QList<ScanJobView>* jobs) {
    // An old card showing an equal snapshot is kept, the others are made;
    // old cards left over are deleted.
    QList<MetricSnapshotCard*> cards;
    cards.reserve(metrics.size());
    for (const MetricSnapshotView& metric : metrics) {
        // A card already claimed is null and is skipped, so two equal snapshots get two cards.
        // With old cards A, B, B and new snapshots B, C, the first B is kept, C is built, and A
        // and the second B are deleted.
        const auto same =
            std::ranges::find_if(metricCards_, [&](MetricSnapshotCard* card) { return card && card->metric() == metric; });
        if (same != metricCards_.end()) {
            cards.push_back(*same);
            *same = nullptr;
        } else {
            cards.push_back(new MetricSnapshotCard(metric, this));
        }
    }
    qDeleteAll(metricCards_);
    metricCards_ = cards;
    // The rows point into the new list; the next showRows fills the model.
    jobs_ = jobs;
    // Emptying the remembered rows makes the next showRows refill the model even when the numbers
    // repeat: rows {0} of the old list and {0} of the new one are different jobs.
    jobRows_.clear();
    jobModel_->setRows(jobs_, {});
    jobDelegate_->clearCache();
    // The new cards still need a place in a layout. Until the next showRows the old metric rows
    // apply; they are only searched by number, so those past the last card have no effect.
    arrange();
}

void ScanResultsPanel::showRows(const QList<int>& metricRows, const QList<int>& jobRows) {
    // Remembered because arrange() replays the last rows after it has rebuilt the widgets.
    metricRows_ = metricRows;
    for (int row = 0; row < metricCards_.size(); ++row)
        // Always said outright: a layout shows a new card it was not told to hide.
        metricCards_[row]->setVisible(metricRows.contains(row));
    // An unchanged selection leaves the model alone, so a render for some other reason does not
    // reset the list.
    if (jobRows != jobRows_ || jobModel_->rowCount() != jobRows.size()) {
        jobRows_ = jobRows;
        jobModel_->setRows(jobs_, jobRows_);
        // After a reset another job can lie under a pointer that has not moved, and no entered
        // signal tells of it. The row is looked up from the cursor, with row 0 when the cursor is
        // on none.
        const QModelIndex under = jobList_->indexAt(jobList_->viewport()->mapFromGlobal(QCursor::pos()));
        menuRow_ = under.isValid() ? under.row() : 0;
        placeMenu();
    }
    metricsTitle_->setCount(int(metricRows.size()));
    jobsTitle_->setCount(int(jobRows.size()));
}

void ScanResultsPanel::placeMenu() {
    // The remembered row can lie past the end after filtering, and an empty list has no row 0. The
    // menu then loses its values, so it cannot carry those of a job that is gone.
    if (menuRow_ >= jobModel_->rowCount()) {
        jobMenu_->setValues({});
        return;
    }
    jobMenu_->setValues(scanJobPromptValues(jobModel_->jobAt(menuRow_)));
    // The menu is a child of the viewport, and visualRect uses viewport coordinates, so the
    // position needs no mapping.
    jobMenu_->move(ScanJobDelegate::menuPosition(jobList_->visualRect(jobModel_->index(menuRow_)), jobList_->font()));
}

void ScanResultsPanel::resizeEvent(QResizeEvent* event) {
    // Rebuilds only when the width crosses kTwoColumnWidth. Qt has already updated width() by the
    // time this event runs, so arrange() reads the new size.
    if ((event->size().width() >= kTwoColumnWidth) != twoColumns_)
        arrange();
    QWidget::resizeEvent(event);
}

QList<MetricSnapshotCard*> ScanResultsPanel::shownMetricCards() const {
    QList<MetricSnapshotCard*> shown;
    for (MetricSnapshotCard* card : metricCards_) {
        // isHidden tells whether the card itself was hidden. isVisible would also be false for
        // every card while the page is not on screen.
        if (!card->isHidden())
            shown.push_back(card);
    }
    return shown;
}

// Builds the columns or the single list for the current width and moves
// the cards and the job list into them.
void ScanResultsPanel::arrange() {
    twoColumns_ = width() >= kTwoColumnWidth;
    // Cards and job list are taken out first, because deleting the old arrangement deletes all its
    // children. The titles do go with it and are made again below.
    for (QWidget* card : metricCards_)
        card->setParent(this);
    jobList_->setParent(this);
    delete arrangement_;
    arrangement_ = new QWidget(this);
    layout()->addWidget(arrangement_);
    metricsTitle_ = new ScanSectionTitle(QStringLiteral("最近指标"), 0);
    jobsTitle_ = new ScanSectionTitle(QStringLiteral("扫描任务"), 0);
    // In one column the job list shares a scroll area with the cards and is fitted; in two columns
    // it stands in its own column outside the scroll area.
    jobList_->setFitted(!twoColumns_);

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
        // Holds the tiles at the top when they are shorter than the viewport.
        gridColumn->addStretch(1);
        for (MetricSnapshotCard* card : metricCards_)
            grid->addWidget(card);
        left->addWidget(scrollOver(metricHost, arrangement_), 1);
        row->addLayout(left, 1);

        auto* rightBox = new QWidget(arrangement_);
        // The job column stays at 420 and the metrics get the rest. At a panel width of 1040 that
        // is 1040 - 420 - 16 = 604, or 600 after the right margin, which makes two tiles of 294 if
        // no scroll bar takes room.
        rightBox->setFixedWidth(kJobColumnWidth);
        auto* right = new QVBoxLayout(rightBox);
        right->setContentsMargins(0, 0, 0, 0);
        right->setSpacing(10);
        right->addWidget(jobsTitle_);
        right->addWidget(jobList_, 1);
        row->addWidget(rightBox);
    } else {
        auto* outer = new QVBoxLayout(arrangement_);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* content = new QWidget;
        auto* list = new QVBoxLayout(content);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(kCardGap);
        // The job rows keep their own room from the scroll bar.
        auto* above = new QVBoxLayout;
        above->setContentsMargins(0, 0, CardDelegate::kRightMargin, 0);
        above->setSpacing(kCardGap);
        above->addWidget(metricsTitle_);
        for (MetricSnapshotCard* card : metricCards_)
            above->addWidget(card);
        above->addWidget(jobsTitle_);
        list->addLayout(above);
        list->addWidget(jobList_);
        list->addStretch(1);
        outer->addWidget(scrollOver(content, arrangement_));
    }
    // setParent hides a widget, so the list has to be shown again. The cards get their visibility
    // back from showRows below, which also fills the counts of the new titles.
    jobList_->show();
    showRows(metricRows_, jobRows_);
}

// ---- page ---------------------------------------------------------------------------

ScanPage::ScanPage(PageContextBus* bus, QWidget* parent)
    : QWidget(parent), publisher_(PublishingPage::scan(), bus), state_(new ScanPageState(this)) {
    ListPageScaffold::Setup setup;
    setup.title = QStringLiteral("扫描缓存");
    setup.margins = {28, 12, 28, 20};
    setup.stackedTitle = false;
    setup.monoSubtitle = true;
    setup.subtitleAlignment = Qt::AlignVCenter;
    setup.headerHeight = 56;
    setup.actionAlignment = Qt::AlignVCenter;
    setup.empty = {QStringLiteral("radar"), QStringLiteral("暂无扫描缓存"),
                   QStringLiteral("后续手动扫描、轻量扫描和 Agent 操作前后扫描都会写入这里。")};
    setup.emptyFiltered = {QStringLiteral("filter-off"), QStringLiteral("没有匹配的扫描记录"),
                           QStringLiteral("调整搜索词、服务器、扫描类型或状态后再查看。")};
    scaffold_ = new ListPageScaffold(setup, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold_);
    refresh_ = new PageButton(QStringLiteral("刷新"), PageButtonKind::Outlined, this, QStringLiteral("refresh"));
    scaffold_->setRefreshButton(refresh_);
    manualPanel_ = new ManualScanPanel(this);
    scaffold_->addBar(manualPanel_);
    filterBar_ = new ScanFilterBar(this);
    scaffold_->addBar(filterBar_);
    results_ = new ScanResultsPanel(this);
    scaffold_->setList(results_);
    notices_ = new NoticeArea(this);

    connect(scaffold_, &ListPageScaffold::refreshRequested, state_, &ScanPageState::reload);
    connect(manualPanel_, &ManualScanPanel::serverChosen, state_, &ScanPageState::setManualServerId);
    connect(manualPanel_, &ManualScanPanel::typeChosen, state_, &ScanPageState::setManualScanType);
    connect(manualPanel_, &ManualScanPanel::recordRequested, state_, &ScanPageState::recordManualScan);
    connect(filterBar_, &ScanFilterBar::searchChanged, state_, &ScanPageState::setSearch);
    connect(filterBar_, &ScanFilterBar::serverChosen, state_, &ScanPageState::setServerFilter);
    connect(filterBar_, &ScanFilterBar::typeChosen, state_, &ScanPageState::setTypeFilter);
    connect(filterBar_, &ScanFilterBar::statusChosen, state_, &ScanPageState::setStatusFilter);
    connect(filterBar_, &ScanFilterBar::clearRequested, this, &ScanPage::clearScanFilters);
    connect(scaffold_, &ListPageScaffold::clearFiltersRequested, this, &ScanPage::clearScanFilters);

    // The address of the state's own job list is passed on, so jobs() has to return a reference to
    // a list that stays in place between these signals.
    connect(state_, &ScanPageState::itemsChanged, this,
            [this] { results_->setItems(state_->metrics(), &state_->jobs()); });
    connect(state_, &ScanPageState::changed, this, &ScanPage::render);
    // The servers go in before the id, since refilling the box drops its selection and the id is
    // looked up among the new entries. The page's own signal follows once the panel is up to date.
    connect(state_, &ScanPageState::snapshotApplied, this, [this] {
        manualPanel_->setServers(state_->snapshot()->servers);
        manualPanel_->setManualServerId(state_->manualServerId());
        emit snapshotApplied();
    });
    // notices_ is the context object, so the connection ends with the widget that shows the
    // message.
    connect(state_, &ScanPageState::scanRecorded, notices_, [this](const QString& message) {
        // The search went with the scan's own filters.
        filterBar_->clearSearch();
        const bool failed = state_->lastResult() && state_->lastResult()->failed();
        notices_->showNotice(message, failed ? NoticeTone::Danger : NoticeTone::Card);
    });
    connect(state_, &ScanPageState::scanFinished, this, &ScanPage::scanFinished);

    publisher_.pushPageDefault();
    render();
    // Loading starts after the connections are made, so none of its signals are missed, and after
    // a first render has put the initial state on screen.
    state_->reload();
}

ScanPage::~ScanPage() { publisher_.clearPageContext(); }

void ScanPage::clearScanFilters() {
    // One pass for the whole clear, not one per field.
    const QSignalBlocker quiet(filterBar_);
    // The blocked bar cannot report its emptied search, so the state learns of the clear only from
    // clearFilters(). The signals of the state are not blocked and still bring the dropdowns up to
    // date.
    filterBar_->clearSearch();
    state_->clearFilters();
}

QString ScanPage::headerSource() const { return scaffold_->subtitleSource(); }

DarkInfoBanner* ScanPage::banner() const { return scaffold_->banner(); }

QWidget* ScanPage::shownBody() const { return scaffold_->shownBody(); }

LoadingPanel* ScanPage::loadingPanel() const { return scaffold_->loadingPanel(); }

QWidget* ScanPage::emptyPanel() const { return scaffold_->emptyPanel(); }

QWidget* ScanPage::emptyFilteredPanel() const { return scaffold_->emptyFilteredPanel(); }

void ScanPage::render() {
    const ScanFilters& filters = state_->filters();
    // One row for each dropdown. shown refers to the member holding the options last set, so
    // writing to it below updates the page's record for the next render.
    const struct {
        DarkFilterDropdown* dropdown;
        QStringList options;
        QStringList& shown;
        const QString& value;
    } dropdowns[] = {{filterBar_->serverDropdown(), state_->serverOptions(), serverOptions_, filters.server},
                     {filterBar_->typeDropdown(), state_->typeOptions(), typeOptions_, filters.type},
                     {filterBar_->statusDropdown(), state_->statusOptions(), statusOptions_, filters.status}};
    for (const auto& d : dropdowns) {
        // Rebuilding a box costs more than comparing the lists.
        if (d.options != d.shown) {
            d.shown = d.options;
            d.dropdown->setOptions(d.options);
        }
        // The value is compared after the options are in place, so it is set against the new list,
        // and an unchanged value is not written again.
        if (d.dropdown->value() != d.value)
            d.dropdown->setValue(d.value);
    }
    // Repeated on every render because the choice can change without a new snapshot.
    manualPanel_->setManualServerId(state_->manualServerId());
    manualPanel_->setManualScanType(state_->manualScanType());
    manualPanel_->setBusy(state_->loading(), state_->recording());
    results_->showRows(state_->shownMetricRows(), state_->shownJobRows());

    // Jobs and metrics are counted together: 3 of 10 jobs and 2 of 4 metrics give 5 shown out of
    // 14.
    const int shown = int(state_->shownJobRows().size() + state_->shownMetricRows().size());
    scaffold_->setSubtitle(state_->headerText());
    filterBar_->setCounts(shown, state_->totalJobs() + state_->totalMetrics(), filters.active());
    scaffold_->setMessage(state_->message());
    // Loading, the history count and the shown count go in separately, so a page with no history
    // can be told from one whose filters match nothing.
    scaffold_->showBody(state_->loading(), state_->historyCount(), shown);
}
