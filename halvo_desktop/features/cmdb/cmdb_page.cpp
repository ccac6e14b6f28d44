/*
 * Shows the customers with their projects as a searchable list and runs the creates, edits and
 * deletes. CmdbPageState holds the snapshot, the filter and the loading state, and its changed
 * signal ends in render(), which rebuilds the sections only for a new snapshot. Clicks travel from
 * a chip to its section and on to the page, which opens a dialog and passes the repository call to
 * runMutation(). A successful call is followed by a reload, so the list is never patched by hand.
 */
#include "features/cmdb/cmdb_page.h"

#include "features/agent/cards/quick_prompt_menu.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/cmdb/cmdb_dialogs.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/clamped_text.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/list_page_scaffold.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

// The leading space belongs to the text, since the number is put directly in front: 3 gives "3
// 个项目".
const QString kProjectUnit = QStringLiteral(" 个项目");

}  // namespace

// ---- search bar ------------------------------------------------------------------

namespace {

// A function, because the base class needs the finished setup in the initialiser list, before any
// constructor body can run.
SearchFilterBar::Setup cmdbBarSetup() {
    SearchFilterBar::Setup setup;
    setup.name = QStringLiteral("cmdb-search-bar");
    setup.hint = QStringLiteral("搜索客户、项目、联系人或说明");
    setup.fieldName = QStringLiteral("cmdb-search-field");
    setup.clearSearch = QStringLiteral("清空客户项目搜索");
    setup.clearFilters = QStringLiteral("清空客户项目筛选");
    setup.unit = QStringLiteral("项");
    setup.rowWidth = 620;
    setup.controlsOnOneLine = true;
    return setup;
}

}  // namespace

CmdbSearchBar::CmdbSearchBar(QWidget* parent) : SearchFilterBar(cmdbBarSetup(), parent) {}

// ---- chips and sections -------------------------------------------------------------

ProjectChip::ProjectChip(const ProjectView& project, QWidget* parent)
    : CardFrame(CardTone::Muted, parent), project_(project) {
    // A fixed width lets the flow layout of the section line up the chips in even columns.
    setFixedWidth(260);
    setAccessibleName(project.name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 6, 10);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    // The name takes all the stretch and is cut when too long, so the buttons keep their size; the
    // tooltip holds the full name.
    auto* name = new ElidedText(project.name, this);
    name->setToolTip(project.name);
    setTextStyle(name, TextTone::Primary, true);
    row->addWidget(name, 1);
    edit_ = new IconButton(QStringLiteral("edit"), QStringLiteral("编辑项目"), this);
    delete_ = new IconButton(QStringLiteral("delete"), QStringLiteral("删除项目"), this);
    row->addWidget(edit_);
    row->addWidget(delete_);
    // The entity type and id tie the menu's prompts to this one project.
    menu_ = new QuickPromptMenu(quickPromptsFor(QStringLiteral("cmdb")),
                                {{QStringLiteral("entity_type"), QStringLiteral("project")},
                                 {QStringLiteral("entity_id"), project.id}},
                                prefillAgentInput, this);
    row->addWidget(menu_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    // An empty description gets no widget, so it leaves no gap. A longer one is cut after two
    // lines, with the full text in the tooltip.
    if (!project.description.isEmpty()) {
        auto* description = new ClampedText(project.description, 2, this);
        description->setToolTip(project.description);
        setTextStyle(description, TextTone::Tertiary);
        column->addWidget(description);
    }
    column->addStretch(1);
    // The chip's signals carry no data; the section adds the project when it passes them on.
    connect(edit_, &QToolButton::clicked, this, &ProjectChip::editRequested);
    connect(delete_, &QToolButton::clicked, this, &ProjectChip::deleteRequested);
}

CustomerSection::CustomerSection(const CustomerView& customer, const QList<ProjectView>& projects, QWidget* parent)
    : CardFrame(CardTone::Card, parent), customer_(customer) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(accentMark(this), 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    // Long names and contacts wrap, then end in an ellipsis with the whole
    // text in the tooltip, so the buttons beside them keep their room.
    auto* name = new ClampedText(customer.name, 2, this);
    name->setToolTip(customer.name);
    setTextStyle(name, TextTone::Primary, true);
    names->addWidget(name);
    if (!customer.contact.isEmpty()) {
        auto* contact = new ClampedText(customer.contact, 2, this);
        contact->setToolTip(customer.contact);
        setTextStyle(contact, TextTone::Tertiary);
        names->addWidget(contact);
    }
    header->addLayout(names, 1);
    // Starts empty and gets its text from showProjects(), which runs at the end of the constructor
    // and again whenever the search changes what is shown.
    count_ = new AppText({}, this);
    setTextStyle(count_, TextTone::Tertiary);
    header->addWidget(count_);
    edit_ = new IconButton(QStringLiteral("edit"), QStringLiteral("编辑客户"), this);
    delete_ = new IconButton(QStringLiteral("delete"), QStringLiteral("删除客户"), this);
    header->addWidget(edit_);
    header->addWidget(delete_);
    menu_ = new QuickPromptMenu(quickPromptsFor(QStringLiteral("cmdb")),
                                {{QStringLiteral("entity_type"), QStringLiteral("customer")},
                                 {QStringLiteral("entity_id"), customer.id}},
                                prefillAgentInput, this);
    header->addWidget(menu_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    if (!customer.note.isEmpty()) {
        // Unlike the name and the contact, the note is not cut: it wraps and is shown in full.
        auto* note = new QLabel(customer.note, this);
        note->setWordWrap(true);
        setTextStyle(note, TextTone::Secondary);
        column->addWidget(note);
    }
    // This line and the chip area are both always created; showProjects() shows exactly one of
    // them.
    noProjects_ = new AppText(QStringLiteral("暂无项目"), this);
    setTextStyle(noProjects_, TextTone::Muted);
    column->addWidget(noProjects_);
    chipArea_ = new QWidget(this);
    auto* flow = new FlowLayout(chipArea_, 10, 10);
    // Every project gets its chip now, even if the current search hides it, because later searches
    // only toggle chips and never create them.
    for (const ProjectView& project : projects) {
        auto* chip = new ProjectChip(project, chipArea_);
        flow->addWidget(chip);
        chips_.push_back(chip);
        // Adds the project to the chip's bare signal, so the page can tell which one was meant.
        connect(chip, &ProjectChip::editRequested, this, [this, chip] { emit editProjectRequested(chip->project()); });
        connect(chip, &ProjectChip::deleteRequested, this,
                [this, chip] { emit deleteProjectRequested(chip->project()); });
    }
    column->addWidget(chipArea_);
    connect(edit_, &QToolButton::clicked, this, &CustomerSection::editRequested);
    connect(delete_, &QToolButton::clicked, this, &CustomerSection::deleteRequested);
    // Has to stay last: it writes to the count, the empty line, the chip area and the chips, all
    // of which must exist by then.
    showProjects(projects);
}

// Matches by id, so the list may hold fresh copies of the projects. With chips p1, p2 and p3 and
// only p2 in the list, p2 stays visible and the count reads "1 个项目". An empty list hides the whole
// chip area and brings up the empty line. A project that has no chip would be counted but not
// shown, so the list must come from the snapshot the section was built from.
void CustomerSection::showProjects(const QList<ProjectView>& shown) {
    QSet<QString> ids;
    for (const ProjectView& project : shown)
        ids.insert(project.id);
    for (ProjectChip* chip : chips_)
        chip->setVisible(ids.contains(chip->project().id));
    count_->setSourceText(QString::number(shown.size()) + kProjectUnit);
    noProjects_->setVisible(shown.isEmpty());
    chipArea_->setVisible(!shown.isEmpty());
}

QList<ProjectChip*> CustomerSection::shownChips() const {
    QList<ProjectChip*> shown;
    for (ProjectChip* chip : chips_) {
        // isHidden() looks at the chip's own flag. isVisible() would also be false for every chip
        // while a parent or the window is not on screen.
        if (!chip->isHidden())
            shown.push_back(chip);
    }
    return shown;
}

QString CustomerSection::countText() const { return count_->sourceText(); }

// ---- page ------------------------------------------------------------------------------

CmdbPage::CmdbPage(PageContextBus* bus, QWidget* parent)
    : QWidget(parent), publisher_(PublishingPage::cmdb(), bus), state_(new CmdbPageState(this)) {
    ListPageScaffold::Setup setup;
    setup.title = QStringLiteral("客户与项目");
    setup.stackedTitle = false;
    setup.subtitleAlignment = Qt::AlignBottom;
    setup.headerSpacing = 12;
    setup.empty = {QStringLiteral("account-tree"), QStringLiteral("暂无客户与项目"),
                   QStringLiteral("创建客户后再创建项目，服务器资产即可绑定到对应层级。")};
    setup.emptyFiltered = {QStringLiteral("filter-off"), QStringLiteral("没有匹配的客户或项目"),
                           QStringLiteral("调整客户、项目、联系人或说明关键词后再查看。")};
    scaffold_ = new ListPageScaffold(setup, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold_);
    addProject_ = new PageButton(QStringLiteral("新增项目"), PageButtonKind::Outlined, this);
    addCustomer_ = new PageButton(QStringLiteral("新增客户"), PageButtonKind::Filled, this);
    refresh_ = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新客户项目"), this, true);
    scaffold_->addAction(addProject_);
    scaffold_->addAction(addCustomer_);
    scaffold_->setRefreshButton(refresh_);
    searchBar_ = new CmdbSearchBar(this);
    scaffold_->addBar(searchBar_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent because setWidget() below hands it to the scroll area.
    list_ = new QWidget;
    auto* listLayout = new QVBoxLayout(list_);
    listLayout->setContentsMargins(0, 0, 4, 0);
    listLayout->setSpacing(14);
    // Keeps the sections at the top when they do not fill the area. buildSections() relies on this
    // being the last item and inserts in front of it.
    listLayout->addStretch(1);
    scroll->setWidget(list_);
    listArea_ = scroll;
    scaffold_->setList(listArea_);
    notices_ = new NoticeArea(this);

    connect(addProject_, &QPushButton::clicked, this, &CmdbPage::showAddProjectDialog);
    connect(addCustomer_, &QPushButton::clicked, this, &CmdbPage::showAddCustomerDialog);
    connect(scaffold_, &ListPageScaffold::refreshRequested, this, &CmdbPage::reload);
    // The search text goes to the state and not straight to the list, so each visible change still
    // arrives through changed and render().
    connect(searchBar_, &CmdbSearchBar::searchChanged, state_, &CmdbPageState::setSearch);
    // The bar and the panel for an empty search result both offer to clear, and both end in the
    // same method.
    connect(searchBar_, &CmdbSearchBar::clearRequested, this, &CmdbPage::clearFilters);
    connect(scaffold_, &ListPageScaffold::clearFiltersRequested, this, &CmdbPage::clearFilters);
    connect(state_, &CmdbPageState::changed, this, &CmdbPage::render);
    connect(state_, &CmdbPageState::snapshotApplied, this, &CmdbPage::snapshotApplied);

    publisher_.pushPageDefault();
    // Draws the page once from the initial state. The load starts only after this and after all
    // the connections, so none of its signals can be missed.
    render();
    state_->reload();
}

// Takes back the page context that the constructor pushed.
CmdbPage::~CmdbPage() { publisher_.clearPageContext(); }


QString CmdbPage::summarySource() const { return scaffold_->subtitleSource(); }

DarkInfoBanner* CmdbPage::banner() const { return scaffold_->banner(); }

QWidget* CmdbPage::emptyPanel() const { return scaffold_->emptyPanel(); }

QWidget* CmdbPage::emptyFilteredPanel() const { return scaffold_->emptyFilteredPanel(); }

QWidget* CmdbPage::shownBody() const { return scaffold_->shownBody(); }

QWidget* CmdbPage::loadingPanel() const { return scaffold_->loadingPanel(); }

// Sections keep their own visibility while a loading or empty panel covers the list, so the body
// is checked first: if it is not the list, nothing counts as shown.
QList<CustomerSection*> CmdbPage::shownSections() const {
    QList<CustomerSection*> shown;
    if (scaffold_->shownBody() != listArea_)
        return shown;
    for (CustomerSection* section : sections_) {
        if (!section->isHidden())
            shown.push_back(section);
    }
    return shown;
}

void CmdbPage::reload() { state_->reload(); }

// The common path of every change. The action must call its callback: an empty exception_ptr means
// success and leads to a reload, anything else becomes a user message in the state, with no reload
// and no notice. An action that never calls back would leave the state in the mutation begun here.
void CmdbPage::runMutation(Action action, const QString& notice) {
    state_->beginMutation();
    // The page is the caller of every repository call: once it is gone no
    // answer comes back, and nothing here runs.
    action([this, notice](std::exception_ptr failure) {
        if (failure) {
            state_->failMutation(halvoUserMessage(failure));
            return;
        }
        // The notice is handed to reload() as its callback and not shown at once, so it does not
        // run ahead of the reload. Deletions pass an empty text because they show their own.
        state_->reload([this, notice] {
            if (!notice.isEmpty())
                notices_->showNotice(notice);
        });
    });
}

// For example "客户" gives the notice "已新增客户".
void CmdbPage::runCreate(Action action, const QString& kind) {
    runMutation(std::move(action), QStringLiteral("已新增") + kind);
}

void CmdbPage::showAddCustomerDialog() {
    // The dialog runs its own event loop, and the page can be destroyed while it is open. The
    // pointer turns null in that case, so it is tested before any member is touched; the other
    // dialog methods follow the same pattern.
    QPointer<CmdbPage> self(this);
    // The "::" is needed: inside the class the plain name finds the member function of the same
    // name.
    const std::optional<CreateCustomerDraft> draft = ::showAddCustomerDialog(this, std::nullopt);
    if (!self || !draft)
        return;
    runCreate(
        [this, draft = *draft](Done done) {
            // Passes the error on in either case, because runMutation() reads an empty one as
            // success.
            state_->repository().createCustomer(draft, this,
                                       [done](const HalvoResult<CustomerView>& result) { done(result.error()); });
        },
        QStringLiteral("客户"));
}

// As for a new customer, but fromCustomer() joins the original with the draft, since the draft has
// no id. The notice uses the name from the draft, so a rename shows the new one.
void CmdbPage::showEditCustomerDialog(const CustomerView& customer) {
    QPointer<CmdbPage> self(this);
    const std::optional<CreateCustomerDraft> draft = ::showAddCustomerDialog(this, customer);
    if (!self || !draft)
        return;
    runMutation(
        [this, request = UpdateCustomerDraft::fromCustomer(customer, *draft)](Done done) {
            state_->repository().updateCustomer(request, this,
                                       [done](const HalvoResult<CustomerView>& result) { done(result.error()); });
        },
        QStringLiteral("已更新客户 ") + draft->name);
}

void CmdbPage::showAddProjectDialog() {
    QPointer<CmdbPage> self(this);
    // Before the first snapshot the list is empty, and the dialog then shows its hint to create a
    // customer first. No preset is passed, so a new project starts on the first customer.
    const QList<CustomerView> customers = snapshot() ? snapshot()->customers : QList<CustomerView>{};
    const std::optional<CreateProjectDraft> draft = ::showAddProjectDialog(this, customers, std::nullopt);
    if (!self || !draft)
        return;
    runCreate(
        [this, draft = *draft](Done done) {
            state_->repository().createProject(draft, this,
                                      [done](const HalvoResult<ProjectView>& result) { done(result.error()); });
        },
        QStringLiteral("项目"));
}

void CmdbPage::showEditProjectDialog(const ProjectView& project) {
    QPointer<CmdbPage> self(this);
    const QList<CustomerView> customers = snapshot() ? snapshot()->customers : QList<CustomerView>{};
    // Passing the project makes the dialog start on that project's customer, even one the snapshot
    // does not list.
    const std::optional<CreateProjectDraft> draft = ::showAddProjectDialog(this, customers, project);
    if (!self || !draft)
        return;
    runMutation(
        [this, request = UpdateProjectDraft::fromProject(project, *draft)](Done done) {
            state_->repository().updateProject(request, this,
                                      [done](const HalvoResult<ProjectView>& result) { done(result.error()); });
        },
        QStringLiteral("已更新项目 ") + draft->name);
}

// Needs a confirmation first. The notice cannot be fixed in advance, because the repository may
// answer with a message of its own, so it is shown in the result handler.
void CmdbPage::deleteCustomer(const CustomerView& customer) {
    QPointer<CmdbPage> self(this);
    const bool confirmed = showDangerConfirmationDialog(
        this, QStringLiteral("确认删除"),
        QStringLiteral("即将删除客户 ") + customer.name +
            QStringLiteral("。关联项目会按本地数据策略处理，服务器和审计记录会保留但解除客户关联。"),
        QStringLiteral("确认删除客户"));
    if (!self || !confirmed)
        return;
    // The lambda keeps its own copy of the customer, because the answer arrives after this method
    // has returned and the fallback notice still needs the name.
    runMutation(
        [this, customer](Done done) {
            state_->repository().deleteCustomer(customer.id, this,
                                       [this, done, customer](const HalvoResult<CmdbOperationResultView>& result) {
                                           // Only success is announced here. A failure goes
                                           // through done() alone, and runMutation() reports it.
                                           if (result.ok()) {
                                               const QString message = result.value().message;
                                               // An empty message falls back to a text made here,
                                               // such as "已删除客户 " followed by the name.
                                               notices_->showNotice(message.isEmpty()
                                                                        ? QStringLiteral("已删除客户 ") + customer.name
                                                                        : message);
                                           }
                                           done(result.error());
                                       });
        },
        {});
}

// Works like deleteCustomer(), with the warning worded for a project: servers and audit records
// stay and only lose their link to it.
void CmdbPage::deleteProject(const ProjectView& project) {
    QPointer<CmdbPage> self(this);
    const bool confirmed = showDangerConfirmationDialog(
        this, QStringLiteral("确认删除"),
        QStringLiteral("即将删除项目 ") + project.name + QStringLiteral("。服务器和审计记录会保留但解除项目关联。"),
        QStringLiteral("确认删除项目"));
    if (!self || !confirmed)
        return;
    runMutation(
        [this, project](Done done) {
            state_->repository().deleteProject(project.id, this,
                                      [this, done, project](const HalvoResult<CmdbOperationResultView>& result) {
                                          if (result.ok()) {
                                              const QString message = result.value().message;
                                              // Shown before done() starts the reload, and for the
                                              // same reason the notice passed to runMutation() is
                                              // empty.
                                              notices_->showNotice(message.isEmpty()
                                                                       ? QStringLiteral("已删除项目 ") + project.name
                                                                       : message);
                                          }
                                          done(result.error());
                                      });
        },
        {});
}

// Clears the text field and not the state, so the visible text and the filter cannot drift apart.
void CmdbPage::clearFilters() { searchBar_->field()->clear(); }

// Throws away all sections and builds one for each customer of the snapshot. Pointers to sections
// or chips taken earlier are invalid afterwards.
void CmdbPage::buildSections() {
    // A deleted widget leaves its layout by itself, so only the trailing stretch remains. The list
    // has to be cleared as well, since qDeleteAll() keeps the dangling pointers in it.
    qDeleteAll(sections_);
    sections_.clear();
    // The cast holds because the constructor gave list_ a QVBoxLayout; replacing that layout means
    // changing this line too.
    auto* listLayout = static_cast<QVBoxLayout*>(list_->layout());
    if (const std::optional<CmdbSnapshot>& snapshot = state_->snapshot()) {
        for (const CustomerView& customer : snapshot->customers) {
            auto* section = new CustomerSection(customer, snapshot->projectsFor(customer.id), list_);
            // The last index belongs to the stretch: with the stretch alone count() is 1 and the
            // section goes to 0, with two sections it is 3 and the next goes to 2. This keeps the
            // snapshot's order.
            listLayout->insertWidget(listLayout->count() - 1, section);
            sections_.push_back(section);
            // The section is the sender, so the connection ends with it and the captured pointer
            // is not used after a rebuild.
            connect(section, &CustomerSection::editRequested, this,
                    [this, section] { showEditCustomerDialog(section->customer()); });
            connect(section, &CustomerSection::deleteRequested, this,
                    [this, section] { deleteCustomer(section->customer()); });
            // Here the project comes with the signal, so the section itself is not needed.
            connect(section, &CustomerSection::editProjectRequested, this,
                    [this](const ProjectView& project) { showEditProjectDialog(project); });
            connect(section, &CustomerSection::deleteProjectRequested, this,
                    [this](const ProjectView& project) { deleteProject(project); });
        }
    }
}

// Sections are built once per snapshot; the search only shows and hides them.
void CmdbPage::render() {
    // A counter shows whether the snapshot is new without comparing its contents. After a rebuild
    // the loop below still has to run, because new sections know nothing of the search.
    if (builtSnapshot_ != state_->snapshotCount()) {
        builtSnapshot_ = state_->snapshotCount();
        buildSections();
    }
    const CmdbFilter search = state_->filter();
    for (CustomerSection* section : sections_) {
        const CustomerView& customer = section->customer();
        const QList<ProjectView> projects = state_->shownProjects(customer);
        // A section is shown when there is no search, when the customer itself matches, or when a
        // project does. So a search that hits a single project keeps its customer on screen as the
        // heading, and a customer without projects disappears only during a search.
        const bool shown = !search.active() || search.matchesCustomer(customer) || !projects.isEmpty();
        section->setVisible(shown);
        // A hidden section keeps its old chips and count; they are brought up to date when it is
        // shown again.
        if (shown)
            section->showProjects(projects);
    }

    const bool loading = state_->loading();
    scaffold_->setSubtitle(state_->summaryText());
    // Both buttons are off while loading, so no new item can be started from the header on top of
    // a running load.
    addProject_->setEnabled(!loading);
    addCustomer_->setEnabled(!loading);
    // Customers and projects are added up: 2 of 5 customers and 3 of 10 projects count as 5 of 15.
    searchBar_->setCounts(state_->shownCustomerCount() + state_->shownProjectCount(),
                          state_->customerTotal() + state_->projectTotal(), search.active());
    scaffold_->setMessage(state_->bannerText());
    // Last, once the sections are up to date. The body is chosen from the loading flag and the
    // customer counts alone; project counts play no part in it.
    scaffold_->showBody(loading, state_->customerTotal(), state_->shownCustomerCount());
}
