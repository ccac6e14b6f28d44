/*
 * Shows the services as a wrapping list of cards with search, filters and actions.
 * ServicesPageState holds the data and the choices; its changed signal runs render, which brings
 * the widgets in line with it. User input goes the other way, through signals to the state or to
 * the repository. The cards in the list are pictures drawn by the delegate from one hidden card,
 * and a single live card is laid over the row in use to take the clicks. The model points into the
 * state's list, so rows and pictures have to be renewed with each new snapshot.
 */
#include "features/services/services_page.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QCursor>
#include <QFrame>
#include <QHash>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/services/service_cards.h"
#include "features/services/service_dialogs.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/list_page_scaffold.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

constexpr int kSingleRowWidth = 700;
constexpr int kEmptyBoxWidth = 430;

// The last non-empty line: where a failing command says why.
QString lastLine(const QString& text) { return text.trimmed().section(QLatin1Char('\n'), -1).trimmed(); }

// These actions change the running service. They need the user's confirmation first, and only they
// are sent with confirmRisk set.
bool isRiskyAction(const QString& action) {
    return action == u"start" || action == u"stop" || action == u"restart";
}

// These actions have output to read, so their result opens a dialog. The others end in a notice.
bool isInspection(const QString& action) {
    return action == u"status" || action == u"logs" || action == u"ports" || action == u"deploy";
}

// Meant for the risky actions alone: whatever is neither start nor stop is labelled as restart.
QString riskyLabel(const QString& action) {
    if (action == u"start")
        return QStringLiteral("启动");
    if (action == u"stop")
        return QStringLiteral("停止");
    return QStringLiteral("重启");
}

}  // namespace

QString serviceRecordDescription(const ManagedServiceView& service) {
    // Looked up on each call, so the word follows a change of language.
    const QString unset = AppStrings::translate(QStringLiteral("未配置"));
    // Gives one line per field in a fixed order: type, server, port, deploy path, log path. A
    // missing port or path gets the placeholder instead of being left out, so the later lines keep
    // their places.
    return QStringList{AppStrings::translate(serviceTypeLabel(service.type)), service.serverName,
                       service.port == 0 ? unset : QString::number(service.port),
                       service.deployPath.isEmpty() ? unset : service.deployPath,
                       service.logPath.isEmpty() ? unset : service.logPath}
        .join(QLatin1Char('\n'));
}

// ---- list ---------------------------------------------------------------------------------

void ServiceListModel::setRows(const QList<ManagedServiceView>* services, QList<int> rows) {
    // The model keeps the pointer, not a copy of the services, so the list has to outlive its use
    // here and the rows must be set again when it is replaced. The reset makes attached views drop
    // their old indexes.
    beginResetModel();
    services_ = services;
    rows_ = std::move(rows);
    endResetModel();
}

// Searches the shown rows, so a service hidden by a filter gives -1 just as an unknown id does.
int ServiceListModel::rowOf(const QString& id) const {
    for (int row = 0; row < rows_.size(); ++row) {
        if (serviceAt(row).id == id)
            return row;
    }
    return -1;
}

// The list is flat: Qt asks for the children of an item with a valid parent, and there are none.
int ServiceListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

// Painted texts reach assistive tools through the item's name and description.
QVariant ServiceListModel::data(const QModelIndex& index, int role) const {
    // Guards against an index kept from before a reset that left fewer rows.
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const ManagedServiceView& service = serviceAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return service.name;
    case Qt::AccessibleDescriptionRole:
        return serviceRecordDescription(service);
    default:
        return {};
    }
}

namespace {

// A card that draws the others and is never on screen.
class StampCard : public ServiceCard {
public:
    using ServiceCard::ServiceCard;

    // Shown once for its styles, then without a window: assistive tools list
    // every window, and this one is never on screen. Its children stay
    // shown, so its layouts keep placing them.
    void prepare() {
        // Both attributes have to be set before show(), or the card would appear for a moment and
        // count as a window that keeps the application open.
        setAttribute(Qt::WA_DontShowOnScreen);
        setAttribute(Qt::WA_QuitOnClose, false);
        show();
        hide();
        destroy();
    }
};

}  // namespace

// The pictures are keyed by address, not by id. After a reload an address may hold another
// service, so the pictures must be cleared then. The busy flag applies to the whole set, since it
// changes how the cards look.
struct ServiceCardDelegate::Cache {
    std::unique_ptr<StampCard> stamp;
    bool busy = false;
    // By the service's place in the list it was drawn from.
    QHash<const ManagedServiceView*, QPixmap> pictures;
};

ServiceCardDelegate::ServiceCardDelegate(QObject* parent)
    : QStyledItemDelegate(parent), cache_(std::make_unique<Cache>()) {}

// Defined here because Cache is a complete type only from this point in the file, and deleting it
// needs that.
ServiceCardDelegate::~ServiceCardDelegate() = default;

// Drops the pictures but keeps the stamp card, which is costly to set up and gets its contents
// anew for each drawing.
void ServiceCardDelegate::clearCache() { cache_->pictures.clear(); }

void ServiceCardDelegate::setBusy(bool busy) {
    // render calls this on every state change. Without the early return each of them would throw
    // away the pictures and redraw the visible cards.
    if (busy == cache_->busy)
        return;
    cache_->busy = busy;
    clearCache();
}

QSize ServiceCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The grid set by fitGrid decides the cell. The fallback, the widest tile with its gap, serves
    // until a grid is set or when the option carries no list view.
    const auto* view = qobject_cast<const QListView*>(option.widget);
    return view && view->gridSize().isValid() ? view->gridSize()
                                              : QSize(ServiceCardList::kTileMaxWidth + ServiceCardList::kTileGap,
                                                      ServiceCardList::kTileHeight + ServiceCardList::kTileGap);
}

void ServiceCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast is unchecked, so the delegate may paint only for a view whose model is a
    // ServiceListModel.
    const ManagedServiceView& service = static_cast<const ServiceListModel*>(index.model())->serviceAt(index.row());
    const QRect card = ServiceCardList::cardRect(option.rect);
    const qreal ratio = option.widget ? option.widget->devicePixelRatioF() : 1.0;
    // A screenful is a few dozen cards; past that the pictures are redrawn
    // rather than kept, so a long list holds no image per service.
    constexpr qsizetype kKeptPictures = 64;
    // With 64 pictures kept, a 65th service empties the cache and starts it again with one. A
    // service already in it does not, so repainting visible cards at the limit keeps their
    // pictures.
    if (cache_->pictures.size() >= kKeptPictures && !cache_->pictures.contains(&service))
        cache_->pictures.clear();
    // A new service gets a null pixmap here, which the next test takes as a need to draw. The
    // reference stays good because nothing else is put in the hash before it is used.
    QPixmap& picture = cache_->pictures[&service];
    // Redraws when the column width changes or the window moves to a screen with another scale.
    // The rounding matters: a width of 301 at 1.25 is stored as 376 pixels, which is 300.8 again,
    // and toSize makes that 301. Without it such a card would be redrawn at each paint.
    if (picture.isNull() || picture.deviceIndependentSize().toSize() != card.size() ||
        picture.devicePixelRatio() != ratio) {
        ServiceCard& shown = stamp(service, card.size());
        picture = QPixmap(card.size() * ratio);
        picture.setDevicePixelRatio(ratio);
        // A new pixmap has undefined contents. Starting from transparent lets the list's
        // background show where the card does not paint.
        picture.fill(Qt::transparent);
        // DrawChildren is given without DrawWindowBackground, so the hidden card's window
        // background is left out of the picture.
        shown.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    painter->drawPixmap(card.topLeft(), picture);
}

// There is one card for all services, so the returned reference shows this service only until the
// next call. Draw it or read its buttons before calling again.
ServiceCard& ServiceCardDelegate::stamp(const ManagedServiceView& service, QSize size) const {
    if (!cache_->stamp) {
        cache_->stamp = std::make_unique<StampCard>(service);
        cache_->stamp->prepare();
    }
    ServiceCard& stamp = *cache_->stamp;
    stamp.setService(service);
    stamp.setBusy(cache_->busy);
    stamp.resize(size);
    // The card is hidden, so its layout is run by hand. Otherwise the children could still sit
    // where the former size or text put them.
    stamp.layout()->activate();
    return stamp;
}

// Tells where the buttons of a painted card are, though the list has no such widgets. The stamp
// card is filled and laid out as for painting, so the positions match the picture.
QList<PaintedButton> ServiceCardDelegate::paintedButtons(const QModelIndex& index, const QRect& row) const {
    const auto* model = qobject_cast<const ServiceListModel*>(index.model());
    // An index without a model, one from another model or one past the end gives an empty list.
    if (!model || index.row() >= model->rowCount())
        return {};
    const QRect card = ServiceCardList::cardRect(row);
    ServiceCard& shown = stamp(model->serviceAt(index.row()), card.size());
    QList<PaintedButton> buttons;
    // Each position is taken relative to the card and moved by the card's corner: a button at (8,
    // 100) in a card at (10, 20) is reported at (18, 120).
    for (QAbstractButton* button : shown.buttons())
        buttons.push_back({button->accessibleName(),
                           QRect(card.topLeft() + button->mapTo(&shown, QPoint()), button->size()),
                           button->isEnabled()});
    return buttons;
}

// The stamp card's signals are connected to nothing, so pressing its button would have no effect.
// The signal lets the page press the same button on the live card.
void ServiceCardDelegate::pressPaintedButton(const QModelIndex& index, int button) {
    emit buttonPressed(index.row(), button);
}

ServiceCardList::ServiceCardList(QWidget* parent) : QListView(parent) {
    markPaintedButtonView(this);
    setFrameShape(QFrame::NoFrame);
    // The selection lives in the page state, by service id, so the view's own is switched off.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    // The entered signal, which moves the live card, is sent without a pressed button only when
    // mouse tracking is on.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    // Colours are fixed in the pictures once drawn, so a new theme has to discard them. The
    // delegate is looked up when the theme changes because it is set after this constructor; the
    // cast gives null for Qt's default one.
    followTheme(this, QStringLiteral("cards"), [this] {
        if (auto* cards = qobject_cast<ServiceCardDelegate*>(itemDelegate()))
            cards->clearCache();
        viewport()->update();
    });
    // The same holds for the texts drawn into the pictures.
    followLanguage(this, QStringLiteral("cards"), [this] {
        if (auto* cards = qobject_cast<ServiceCardDelegate*>(itemDelegate()))
            cards->clearCache();
        viewport()->update();
    });
}

// Takes the gap off the right and bottom: if the gap were 10, a cell of 310 by 200 would hold a
// card of 300 by 190 at the same corner. Painting, the button positions and the live card all use
// this, which keeps them aligned.
QRect ServiceCardList::cardRect(const QRect& cell) { return cell.adjusted(0, 0, -kTileGap, -kTileGap); }

QRect ServiceCardList::cardRectOf(const QModelIndex& index) {
    // Qt puts off the layout after a model reset or a new grid size. Without this step visualRect
    // could still answer from the old layout.
    executeDelayedItemsLayout();
    return cardRect(visualRect(index));
}

// Each cell holds a card and the gap right of and below it; the last
// column's gap stays empty. The list wraps a row that reaches its edge, so
// the cells leave it a pixel.
void ServiceCardList::fitGrid() {
    // The scroll bar's room is kept either way, so showing it moves no card.
    const int width = std::max(1, contentsRect().width() - verticalScrollBar()->sizeHint().width());
    // Rounding up keeps a card from exceeding its maximum width. If that were 400 and the gap 10,
    // a width of 1000 would give 1010 / 410, about 2.46, so 3 columns. The cells would then be 999
    // / 3 = 333 wide and the cards 323.
    const int columns = std::max(1, int(std::ceil(double(width + kTileGap) / (kTileMaxWidth + kTileGap))));
    const QSize grid(std::max(1, (width - 1) / columns), kTileHeight + kTileGap);
    // Setting the grid asks for a new layout, which leads back here through updateGeometries. The
    // comparison ends that round.
    if (gridSize() != grid)
        setGridSize(grid);
}

void ServiceCardList::resizeEvent(QResizeEvent* event) {
    // The grid is fitted first, so the base class wraps the rows with the new cell width.
    fitGrid();
    QListView::resizeEvent(event);
}

void ServiceCardList::updateGeometries() {
    fitGrid();
    QListView::updateGeometries();
    // Sent after the base class has finished, so a listener that asks for a card's place gets the
    // new one.
    emit rowsMoved();
}

void ServiceCardList::scrollContentsBy(int dx, int dy) {
    // The base class scrolls first; the live card is then placed from the new offset.
    QListView::scrollContentsBy(dx, dy);
    emit rowsMoved();
}

// ---- filter bar -----------------------------------------------------------------------------

namespace {

SearchFilterBar::Setup servicesBarSetup() {
    SearchFilterBar::Setup setup;
    setup.name = QStringLiteral("services-filter-bar");
    setup.hint = QStringLiteral("搜索服务、服务器、端口、路径、命令或备注");
    setup.fieldName = QStringLiteral("services-search-field");
    setup.clearSearch = QStringLiteral("清空服务搜索");
    setup.clearFilters = QStringLiteral("清空服务筛选");
    setup.unit = QStringLiteral("个");
    setup.rowWidth = kSingleRowWidth;
    return setup;
}

}  // namespace

ServiceFilterBar::ServiceFilterBar(QWidget* parent) : SearchFilterBar(servicesBarSetup(), parent) {
    // Both dropdowns start without options. render fills them from the state through setChoices.
    server_ = new DarkFilterDropdown(QStringLiteral("全部服务器"), {}, {}, false, std::nullopt);
    server_->setFixedWidth(150);
    type_ = new DarkFilterDropdown(QStringLiteral("全部类型"), {}, {}, false, std::nullopt);
    type_->setFixedWidth(130);
    addControl(server_);
    addControl(type_);
    // A choice is only passed on. The state takes it and render writes the resulting value back,
    // so the bar holds no filter of its own.
    connect(server_, &DarkFilterDropdown::valueChosen, this, &ServiceFilterBar::serverChosen);
    connect(type_, &DarkFilterDropdown::valueChosen, this, &ServiceFilterBar::typeChosen);
}

void ServiceFilterBar::setChoices(const QString& server, const QStringList& servers, const QString& type,
                                  const QStringList& types) {
    // The options go in before the value, so the value is set against the list it belongs to.
    server_->setOptions(servers);
    server_->setValue(server);
    type_->setOptions(types);
    type_->setValue(type);
}

// ---- page -------------------------------------------------------------------------------------

ServicesPage::ServicesPage(const QString& serverFilter, const QString& searchText, DataChangeBus* dataBus,
                           PageContextBus* bus, QWidget* parent)
    : QWidget(parent),
      publisher_(PublishingPage::services(), bus),
      dataBus_(dataBus),
      state_(new ServicesPageState(serverFilter, searchText, this)) {
    ListPageScaffold::Setup setup;
    setup.title = QStringLiteral("服务清单");
    setup.headerSpacing = 10;
    setup.actionAlignment = Qt::AlignVCenter;
    setup.dividerColour = &borderOf;
    setup.bannerAboveBars = true;
    setup.empty = {QStringLiteral("gears"), QStringLiteral("暂无服务清单"),
                   QStringLiteral("先为服务器登记 systemd、Docker、PM2 或自定义脚本服务。")};
    // Used when services exist but the search or filters leave none; the texts above are for
    // having no services at all.
    setup.emptyFiltered = {QStringLiteral("filter-off"), QStringLiteral("没有匹配的服务"),
                           QStringLiteral("调整搜索词、服务器或服务类型后再查看。")};
    setup.emptyBoxWidth = kEmptyBoxWidth;
    scaffold_ = new ListPageScaffold(setup, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold_);
    add_ = new PageButton(QStringLiteral("新增服务"), PageButtonKind::Filled, this);
    options_ = new IconButton(QStringLiteral("tune"), QStringLiteral("操作设置（超时、日志行数）"), this, true);
    refresh_ = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新服务"), this, true);
    scaffold_->addAction(add_);
    scaffold_->addAction(options_);
    scaffold_->setRefreshButton(refresh_);
    filterBar_ = new ServiceFilterBar(this);
    // Set before searchChanged is connected. The state already has this text from its constructor,
    // so it need not hear of it.
    filterBar_->searchField()->setText(searchText);
    scaffold_->addBar(filterBar_);

    list_ = new ServiceCardList(this);
    model_ = new ServiceListModel(list_);
    list_->setModel(model_);
    delegate_ = new ServiceCardDelegate(list_);
    list_->setItemDelegate(delegate_);
    // The hover region is the viewport: the live card follows the row under
    // the pointer and covers its picture.
    card_ = new ServiceCard(ManagedServiceView{}, list_->viewport());
    // Stays hidden until placeCard finds a row for it.
    card_->hide();
    scaffold_->setList(list_);
    notices_ = new NoticeArea(this);

    // The card may show another service while a dialog it opened runs: each
    // action works on a copy.
    connect(card_, &ServiceCard::editRequested, this, [this] {
        const ManagedServiceView service = card_->service();
        showEditServiceDialog(service);
    });
    connect(card_, &ServiceCard::deleteRequested, this, [this] {
        const ManagedServiceView service = card_->service();
        deleteService(service);
    });
    connect(card_, &ServiceCard::operateRequested, this, [this](const QString& action) {
        const ManagedServiceView service = card_->service();
        operateService(service, action);
    });
    // Moving into a card is enough to select it and bring the live card over it.
    connect(list_, &QAbstractItemView::entered, this, [this](const QModelIndex& index) { hoverRow(index.row()); });
    // A tool that presses a card's button brings the live card there first:
    // dialogs and menus act on the live card's service.
    connect(delegate_, &ServiceCardDelegate::buttonPressed, this, [this](int row, int button) {
        // The order counts: the row is scrolled into view, the live card takes over its service,
        // and only then is the button pressed.
        list_->scrollTo(model_->index(row));
        hoverRow(row);
        card_->pressButton(button);
    });
    // Scrolling, resizing and a new layout all move the rows, and the live card has to follow
    // them.
    connect(list_, &ServiceCardList::rowsMoved, this, &ServicesPage::placeCard);
    connect(add_, &QPushButton::clicked, this, &ServicesPage::showAddServiceDialog);
    connect(options_, &QToolButton::clicked, this, &ServicesPage::showServiceOptionsDialog);
    connect(scaffold_, &ListPageScaffold::refreshRequested, this, &ServicesPage::reload);
    connect(filterBar_, &ServiceFilterBar::searchChanged, state_, &ServicesPageState::setSearch);
    connect(filterBar_, &ServiceFilterBar::serverChosen, state_, &ServicesPageState::setServerFilter);
    connect(filterBar_, &ServiceFilterBar::typeChosen, state_, &ServicesPageState::setTypeFilter);
    connect(filterBar_, &ServiceFilterBar::clearRequested, this, &ServicesPage::clearServiceFilters);
    connect(scaffold_, &ListPageScaffold::clearFiltersRequested, this, &ServicesPage::clearServiceFilters);
    // The signals are connected before the first reload, so its changes reach render.
    connect(state_, &ServicesPageState::changed, this, &ServicesPage::render);
    connect(state_, &ServicesPageState::snapshotApplied, this, &ServicesPage::snapshotApplied);
    if (dataBus_)
        connect(dataBus_, &DataChangeBus::changed, state_, &ServicesPageState::dataChanged);

    publisher_.pushPageDefault();
    // Gives the widgets a defined state before loading starts.
    render();
    state_->reload();
}

ServicesPage::~ServicesPage() { publisher_.clearPageContext(); }

void ServicesPage::setInputs(const QString& serverFilter, const QString& searchText) {
    state_->setInputs(serverFilter, searchText);
}

QString ServicesPage::countSource() const { return scaffold_->subtitleSource(); }

DarkInfoBanner* ServicesPage::banner() const { return scaffold_->banner(); }

QWidget* ServicesPage::shownBody() const { return scaffold_->shownBody(); }

QWidget* ServicesPage::loadingPanel() const { return scaffold_->loadingPanel(); }

QWidget* ServicesPage::emptyPanel() const { return scaffold_->emptyPanel(); }

QWidget* ServicesPage::emptyFilteredPanel() const { return scaffold_->emptyFilteredPanel(); }

QList<ManagedServiceView> ServicesPage::shownServices() const {
    QList<ManagedServiceView> shown;
    // The model may still hold rows while the loading or an empty panel covers the list. Those are
    // not on view, so the result is empty then.
    if (scaffold_->shownBody() != list_)
        return shown;
    for (int row = 0; row < model_->rowCount(); ++row)
        shown.push_back(model_->serviceAt(row));
    return shown;
}

void ServicesPage::hoverRow(int row) {
    // Stored before select, so that a render started by the selection already places the card on
    // the new row. A row out of range selects nothing and makes placeCard hide the card.
    hoverRow_ = row;
    if (row >= 0 && row < model_->rowCount())
        state_->select(model_->serviceAt(row).id);
    placeCard();
}

void ServicesPage::placeCard() {
    // Covers an empty list, where render picks row 0 although there is none.
    if (hoverRow_ < 0 || hoverRow_ >= model_->rowCount()) {
        card_->hide();
        return;
    }
    const ManagedServiceView& service = model_->serviceAt(hoverRow_);
    // This runs at each scroll step, so the card is filled again only when its service differs in
    // some field.
    if (!(card_->service() == service))
        card_->setService(service);
    card_->setGeometry(list_->cardRectOf(model_->index(hoverRow_)));
    card_->show();
    card_->raise();
}

void ServicesPage::reload() { state_->reload(); }

// Common course of create, update and delete: mark the start, run the action, then either show its
// error or reload. The action must call Done, since nothing else here ends the mutation. The page
// is captured bare, so the action has to pass it as caller, which keeps answers from arriving
// after it is gone.
void ServicesPage::runMutation(std::function<void(Done)> action, std::function<QString()> notice) {
    state_->beginMutation();
    action([this, notice = std::move(notice)](std::exception_ptr failure) {
        // A null exception pointer means success.
        if (failure) {
            state_->failMutation(halvoUserMessage(failure));
            return;
        }
        // The notice waits for the reload, so it appears with the changed list. Its text is made
        // only then, when the action's callback has filled in the strings it shares.
        state_->reload([this, notice] { notices_->showNotice(notice()); });
    });
}

void ServicesPage::operateService(const ManagedServiceView& service, const QString& action) {
    // Checked before asking for confirmation, so the user does not confirm an action that cannot
    // be sent. Without usable limits nothing is sent.
    const std::optional<ServiceOperationLimits> limits = state_->checkedLimits();
    if (!limits)
        return;
    state_->select(service.id);
    bool confirmRisk = false;
    if (isRiskyAction(action)) {
        const QString label = riskyLabel(action);
        // The dialog runs its own event loop, in which the page can be deleted. The guarded
        // pointer turns null then, and no member may be touched after that.
        QPointer<ServicesPage> self(this);
        // Stopping gets the danger dialog, starting and restarting the milder one.
        const bool confirmed = (action == u"stop" ? showDangerConfirmationDialog : showRiskConfirmationDialog)(
            this, QStringLiteral("确认") + label,
            QStringLiteral("即将") + label + QLatin1Char(' ') + service.serverName + QStringLiteral(" 上的 ") +
                service.name + QStringLiteral("。"),
            QStringLiteral("确认高风险服务操作"));
        if (!self || !confirmed)
            return;
        confirmRisk = true;
    }
    // Set after the dialog, so cancelling leaves nothing to undo. The callback below clears it.
    state_->setOperating(true);

    ServiceOperationDraft draft;
    draft.service = service;
    draft.action = action;
    draft.reason = QStringLiteral("从服务清单执行 ") + action;
    draft.confirmRisk = confirmRisk;
    draft.lines = limits->lines;
    draft.timeoutSeconds = limits->timeoutSeconds;
    // The callback may use the page freely because the page is the caller: no answer comes once it
    // is gone. The service and action are copied, as both are references here.
    state_->repository().operateService(
        draft, this, [this, service, action](const HalvoResult<ServiceOperationResultView>& result) {
            if (result.ok()) {
                const ServiceOperationResultView& view = result.value();
                // Checked before the status, so an inspection that failed opens the dialog too,
                // where its output can be read.
                if (isInspection(action)) {
                    QPointer<ServicesPage> self(this);
                    showServiceInspectionDialog(this, service, action, view);
                    if (!self)
                        return;
                } else if (view.status == u"failed") {
                    // The reason is stderr's last line; it stays until the user closes it.
                    const QString reason = lastLine(view.stderrText.isEmpty() ? view.message : view.stderrText);
                    // If stderr ends in "Unit not found." and a line break, the notice for a
                    // restart of nginx ends in exactly that sentence. With an empty stderr the
                    // message stands in, as in the offline result, and without either the colon is
                    // dropped.
                    notices_->showStickyNotice(service.name + QLatin1Char(' ') + action +
                                                   (reason.isEmpty() ? QStringLiteral(" 操作失败")
                                                                     : QStringLiteral(" 操作失败：") + reason),
                                               NoticeTone::Danger);
                } else {
                    // Takes the remaining statuses, "blocked" among them, and shows them as they
                    // came.
                    notices_->showNotice(service.name + QLatin1Char(' ') + action + QStringLiteral("：") +
                                         view.status);
                }
            } else {
                // Reached when the core refused the request or was lost, so there is no result to
                // show.
                state_->setError(result.userMessage());
            }
            // Runs after success and failure alike, or the cards would stay busy. It comes after
            // the inspection dialog, so they remain busy while that is open.
            state_->setOperating(false);
            emit operationFinished();
        });
}

void ServicesPage::showAddServiceDialog() {
    QPointer<ServicesPage> self(this);
    // Before the first load there is no snapshot, and the dialog gets an empty server list. The
    // list is copied because a reload may replace the snapshot while the dialog is open.
    const QList<ServerView> servers = snapshot() ? snapshot()->servers : QList<ServerView>{};
    // The leading :: picks the free function; without it the member of the same name would be
    // found.
    const std::optional<CreateServiceDraft> draft = ::showAddServiceDialog(this, servers, std::nullopt);
    if (!self || !draft)
        return;
    // The draft is copied into the action, as the local one ends with this method.
    runMutation(
        [this, draft = *draft](Done done) {
            state_->repository().createService(draft, this,
                                      [done](const HalvoResult<ManagedServiceView>& result) { done(result.error()); });
        },
        [] { return QStringLiteral("已新增服务"); });
}

void ServicesPage::showEditServiceDialog(const ManagedServiceView& service) {
    QPointer<ServicesPage> self(this);
    const QList<ServerView> servers = snapshot() ? snapshot()->servers : QList<ServerView>{};
    // Passing the service makes this the edit form of the same dialog.
    const std::optional<CreateServiceDraft> draft = ::showAddServiceDialog(this, servers, service);
    if (!self || !draft)
        return;
    // Carries the name from the reply to the notice, which are two separate callbacks. It is the
    // name the core returned, not the one typed.
    auto stored = std::make_shared<QString>();
    runMutation(
        [this, stored, request = UpdateServiceDraft::fromService(service, *draft)](Done done) {
            state_->repository().updateService(request, this, [stored, done](const HalvoResult<ManagedServiceView>& result) {
                if (result.ok())
                    *stored = result.value().name;
                // Called in both cases. The name is stored first, because Done starts the reload
                // that leads to the notice.
                done(result.error());
            });
        },
        [stored] { return QStringLiteral("已更新服务 ") + *stored; });
}

void ServicesPage::deleteService(const ManagedServiceView& service) {
    QPointer<ServicesPage> self(this);
    const bool confirmed = showDangerConfirmationDialog(
        this, QStringLiteral("确认删除"),
        QStringLiteral("即将删除 ") + service.serverName + QStringLiteral(" 上的服务 ") + service.name +
            QStringLiteral("。"),
        QStringLiteral("确认删除服务"));
    if (!self || !confirmed)
        return;
    // Shared between the reply and the notice, and still empty if the core sent no text.
    auto message = std::make_shared<QString>();
    runMutation(
        [this, message, id = service.id](Done done) {
            state_->repository().deleteService(id, this, [message, done](const HalvoResult<ServiceDeleteResultView>& result) {
                if (result.ok())
                    *message = result.value().message;
                done(result.error());
            });
        },
        [message, name = service.name] {
            // The core's own message goes first; the fallback uses a name copied beforehand, since
            // the service is no longer in the reloaded list.
            return message->isEmpty() ? QStringLiteral("已删除服务 ") + name : *message;
        });
}

void ServicesPage::showServiceOptionsDialog() {
    QPointer<ServicesPage> self(this);
    const std::optional<ServiceOptionsResult> result =
        ::showServiceOptionsDialog(this, state_->timeoutText(), state_->logLinesText());
    if (!self || !result)
        return;
    // The values are passed on as typed text. operateService asks for the checked limits when an
    // action is started.
    setOperationOptions(result->timeoutSeconds, result->logLines);
}

void ServicesPage::setOperationOptions(const QString& timeoutSeconds, const QString& logLines) {
    state_->setOperationOptions(timeoutSeconds, logLines);
}

void ServicesPage::clearServiceFilters() {
    // The search text belongs to the field and the other filters to the state, so both are
    // cleared.
    filterBar_->clearSearch();
    state_->clearFilters();
}

void ServicesPage::render() {
    // The field follows the state: the host's inputs set the search too.
    if (filterBar_->searchField()->text() != state_->searchText()) {
        // Without the blocker, setText would report the text as a new search and send it back to
        // the state. The clear button misses that signal too, so it is set by hand.
        const QSignalBlocker block(filterBar_->searchField());
        filterBar_->searchField()->setText(state_->searchText());
        filterBar_->clearTextButton()->setVisible(!state_->searchText().isEmpty());
    }
    // The rows alone do not suffice: after a reload the same positions can stand for changed
    // services, which the snapshot count reveals. When neither differs, the model is left alone
    // and the view keeps its layout.
    if (shownRows_ != state_->rows() || shownSnapshot_ != state_->snapshotCount()) {
        // A new snapshot may reuse the addresses the pictures are keyed by. A changed filter keeps
        // the services in place, so the pictures stay good.
        if (shownSnapshot_ != state_->snapshotCount())
            delegate_->clearCache();
        shownRows_ = state_->rows();
        shownSnapshot_ = state_->snapshotCount();
        // The model has to be renewed before the row lookups below, which would otherwise search
        // the old rows.
        model_->setRows(&state_->services(), shownRows_);
        // The selected service keeps the live card across reloads and filters.
        const int selected = model_->rowOf(state_->selectedId());
        // Reads the pointer's real position, because rows that move under a resting pointer send
        // no entered signal.
        const QModelIndex under = list_->indexAt(list_->viewport()->mapFromGlobal(QCursor::pos()));
        // The selected service goes first, then the row under the pointer, then the first row.
        hoverRow_ = selected >= 0 ? selected : under.isValid() ? under.row() : 0;
    }
    // The pictures and the live card are told separately, so the card in use looks the same as
    // those around it.
    delegate_->setBusy(state_->operating());
    card_->setBusy(state_->operating());
    placeCard();
    // The pictures may have been cleared or the busy state changed without the view knowing, so a
    // repaint is asked for.
    list_->viewport()->update();

    const bool loading = state_->loading();
    scaffold_->setSubtitle(state_->countText());
    add_->setEnabled(!loading);
    options_->setEnabled(!loading);
    filterBar_->setChoices(state_->serverFilter(), state_->serverOptions(), state_->typeFilter(),
                           state_->typeOptions());
    filterBar_->setCounts(state_->shownCount(), state_->totalCount(), state_->filtered());
    scaffold_->setMessage(state_->bannerText());
    // The counts tell the two empty cases apart: a total of 0 means no services, a total of 5 with
    // 0 shown means the filters match none.
    scaffold_->showBody(loading, state_->totalCount(), state_->shownCount());
}
