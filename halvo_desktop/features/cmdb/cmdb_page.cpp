#include "features/cmdb/cmdb_page.h"

#include "features/agent/cards/quick_prompt_menu.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/cmdb/cmdb_dialogs.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/clamped_text.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

const QString kProjectUnit = QStringLiteral(" 个项目");

bool containsQuery(const QStringList& fields, const QString& query) {
    return fields.join(QLatin1Char(' ')).toLower().contains(query);
}

}  // namespace

// ---- search -------------------------------------------------------------------

CmdbFilter::CmdbFilter(const QString& text) : query(text.trimmed().toLower()) {}

bool CmdbFilter::matchesCustomer(const CustomerView& c) const {
    return !active() || containsQuery({c.id, c.name, c.contact, c.note}, query);
}

bool CmdbFilter::matchesProject(const ProjectView& p) const {
    return !active() || containsQuery({p.id, p.customerId, p.customerName, p.name, p.description}, query);
}

QList<CustomerView> CmdbFilter::filteredCustomers(const std::optional<CmdbSnapshot>& snapshot) const {
    if (!snapshot)
        return {};
    if (!active())
        return snapshot->customers;
    QList<CustomerView> shown;
    for (const CustomerView& customer : snapshot->customers) {
        const QList<ProjectView> projects = snapshot->projectsFor(customer.id);
        if (matchesCustomer(customer) ||
            std::ranges::any_of(projects, [this](const ProjectView& p) { return matchesProject(p); }))
            shown.push_back(customer);
    }
    return shown;
}

QList<ProjectView> CmdbFilter::projectsForCustomer(const std::optional<CmdbSnapshot>& snapshot,
                                                   const CustomerView& customer) const {
    if (!snapshot)
        return {};
    QList<ProjectView> projects = snapshot->projectsFor(customer.id);
    if (!active() || matchesCustomer(customer))
        return projects;
    QList<ProjectView> shown;
    for (const ProjectView& project : projects) {
        if (matchesProject(project))
            shown.push_back(project);
    }
    return shown;
}

int CmdbFilter::filteredProjectCount(const std::optional<CmdbSnapshot>& snapshot) const {
    int count = 0;
    for (const CustomerView& customer : filteredCustomers(snapshot))
        count += int(projectsForCustomer(snapshot, customer).size());
    return count;
}

// ---- search bar ------------------------------------------------------------------

CmdbSearchBar::CmdbSearchBar(QWidget* parent) : QWidget(parent) {
    const SearchField search = makeSearchField(QStringLiteral("搜索客户、项目、联系人或说明"),
                                               QStringLiteral("清空客户项目搜索"), QStringLiteral("cmdb-search-field"), this);
    field_ = search.edit;
    clearText_ = search.clearButton;
    FormField* field = search.field;
    count_ = new DarkCountSummary(0, 0, false, QStringLiteral("项"), this);
    clearFilters_ = new IconButton(QStringLiteral("clear-all"), QStringLiteral("清空客户项目筛选"), this, true);
    clearFilters_->setEnabled(false);

    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    layout_->addWidget(field, 1);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(count_);
    controls->addWidget(clearFilters_);
    controls->addStretch(0);
    layout_->addLayout(controls);

    connect(field_, &QLineEdit::textChanged, this, &CmdbSearchBar::textChanged);
    connect(clearFilters_, &QToolButton::clicked, this, &CmdbSearchBar::clearRequested);
}

void CmdbSearchBar::setCounts(int shown, int total, bool filtered) {
    count_->setCounts(shown, total, filtered);
    clearFilters_->setEnabled(filtered);
}

void CmdbSearchBar::resizeEvent(QResizeEvent* event) {
    const bool single = event->size().width() >= 620;
    if (single != singleRow_) {
        singleRow_ = single;
        layout_->setDirection(single ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }
    QWidget::resizeEvent(event);
}

// ---- chips and sections -------------------------------------------------------------

ProjectChip::ProjectChip(const ProjectView& project, QWidget* parent)
    : CardFrame(CardTone::Muted, parent), project_(project) {
    setFixedWidth(260);
    setAccessibleName(project.name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 6, 10);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    auto* name = new ElidedText({}, this);
    name->setText(project.name);
    setTextStyle(name, TextTone::Primary, true);
    row->addWidget(name, 1);
    edit_ = new IconButton(QStringLiteral("edit"), QStringLiteral("编辑项目"), this);
    delete_ = new IconButton(QStringLiteral("delete"), QStringLiteral("删除项目"), this);
    row->addWidget(edit_);
    row->addWidget(delete_);
    menu_ = new QuickPromptMenu(quickPromptsFor(QStringLiteral("cmdb")),
                                {{QStringLiteral("entity_type"), QStringLiteral("project")},
                                 {QStringLiteral("entity_id"), project.id}},
                                prefillAgentInput, this);
    row->addWidget(menu_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    if (!project.description.isEmpty()) {
        auto* description = new ClampedText(project.description, 2, this);
        setTextStyle(description, TextTone::Tertiary);
        column->addWidget(description);
    }
    column->addStretch(1);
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
    auto* name = new QLabel(customer.name, this);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextStyle(name, TextTone::Primary, true);
    names->addWidget(name);
    if (!customer.contact.isEmpty()) {
        auto* contact = new QLabel(customer.contact, this);
        setTextStyle(contact, TextTone::Tertiary);
        names->addWidget(contact);
    }
    header->addLayout(names, 1);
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
        auto* note = new QLabel(customer.note, this);
        note->setWordWrap(true);
        setTextStyle(note, TextTone::Secondary);
        column->addWidget(note);
    }
    noProjects_ = new AppText(QStringLiteral("暂无项目"), this);
    setTextStyle(noProjects_, TextTone::Muted);
    column->addWidget(noProjects_);
    chipArea_ = new QWidget(this);
    auto* flow = new FlowLayout(chipArea_, 10, 10);
    for (const ProjectView& project : projects) {
        auto* chip = new ProjectChip(project, chipArea_);
        flow->addWidget(chip);
        chips_.push_back(chip);
        connect(chip, &ProjectChip::editRequested, this, [this, chip] { emit editProjectRequested(chip->project()); });
        connect(chip, &ProjectChip::deleteRequested, this,
                [this, chip] { emit deleteProjectRequested(chip->project()); });
    }
    column->addWidget(chipArea_);
    connect(edit_, &QToolButton::clicked, this, &CustomerSection::editRequested);
    connect(delete_, &QToolButton::clicked, this, &CustomerSection::deleteRequested);
    showProjects(projects);
}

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
        if (!chip->isHidden())
            shown.push_back(chip);
    }
    return shown;
}

QString CustomerSection::countText() const { return count_->sourceText(); }

// ---- page ------------------------------------------------------------------------------

CmdbPage::CmdbPage(PageContextBus* bus, QWidget* parent)
    : QWidget(parent), publisher_(PublishingPage::cmdb(), bus) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* title = new AppText(QStringLiteral("客户与项目"), this);
    setTitleStyle(title);
    header->addWidget(title);
    summary_ = new AppText({}, this);
    setTextStyle(summary_, TextTone::Tertiary);
    header->addWidget(summary_, 1, Qt::AlignBottom);
    addProject_ = new PageButton(QStringLiteral("新增项目"), PageButtonKind::Outlined, this);
    addCustomer_ = new PageButton(QStringLiteral("新增客户"), PageButtonKind::Filled, this);
    refresh_ = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新客户项目"), this, true);
    header->addWidget(addProject_);
    header->addWidget(addCustomer_);
    header->addWidget(refresh_);
    layout->addLayout(header);

    searchBar_ = new CmdbSearchBar(this);
    layout->addWidget(searchBar_);
    banner_ = new DarkInfoBanner({}, this);
    banner_->setVisible(false);
    layout->addWidget(banner_);

    body_ = new QStackedWidget(this);
    loadingPanel_ = new LoadingPanel(body_);
    empty_ = emptyStatePanel(QStringLiteral("account-tree"), QStringLiteral("暂无客户与项目"),
                             QStringLiteral("创建客户后再创建项目，服务器资产即可绑定到对应层级。"), nullptr, body_);
    auto* clear = new PageButton(QStringLiteral("清空筛选"), PageButtonKind::Outlined, nullptr, QStringLiteral("clear-all"));
    emptyFiltered_ = emptyStatePanel(QStringLiteral("filter-off"), QStringLiteral("没有匹配的客户或项目"),
                                     QStringLiteral("调整客户、项目、联系人或说明关键词后再查看。"), clear, body_);
    auto* scroll = new QScrollArea(body_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget;
    auto* listLayout = new QVBoxLayout(list_);
    listLayout->setContentsMargins(0, 0, 4, 0);
    listLayout->setSpacing(14);
    listLayout->addStretch(1);
    scroll->setWidget(list_);
    listArea_ = scroll;
    for (QWidget* panel : {static_cast<QWidget*>(loadingPanel_), empty_, emptyFiltered_, listArea_})
        body_->addWidget(panel);
    layout->addWidget(body_, 1);
    notices_ = new NoticeArea(this);

    connect(addProject_, &QPushButton::clicked, this, &CmdbPage::showAddProjectDialog);
    connect(addCustomer_, &QPushButton::clicked, this, &CmdbPage::showAddCustomerDialog);
    connect(refresh_, &QToolButton::clicked, this, &CmdbPage::reload);
    connect(searchBar_, &CmdbSearchBar::textChanged, this, [this] { applyFilter(); });
    connect(searchBar_, &CmdbSearchBar::clearRequested, this, &CmdbPage::clearFilters);
    connect(clear, &QPushButton::clicked, this, &CmdbPage::clearFilters);

    publisher_.pushPageDefault();
    refreshChrome();
    loadSnapshot();
}

CmdbPage::~CmdbPage() { publisher_.clearPageContext(); }

CmdbFilter CmdbPage::filter() const { return CmdbFilter(searchBar_->field()->text()); }

QString CmdbPage::summarySource() const { return summary_->sourceText(); }

QWidget* CmdbPage::shownBody() const { return body_->currentWidget(); }

QWidget* CmdbPage::loadingPanel() const { return loadingPanel_; }

QList<CustomerSection*> CmdbPage::shownSections() const {
    QList<CustomerSection*> shown;
    if (body_->currentWidget() != listArea_)
        return shown;
    for (CustomerSection* section : sections_) {
        if (!section->isHidden())
            shown.push_back(section);
    }
    return shown;
}

void CmdbPage::reload() { loadSnapshot(); }

void CmdbPage::loadSnapshot(std::function<void()> then) {
    loading_ = true;
    error_.reset();
    refreshChrome();
    repository_.loadSnapshot(this, [this, then = std::move(then)](const CmdbSnapshot& snapshot) {
        snapshot_ = snapshot;
        loading_ = false;
        buildSections();
        emit snapshotApplied();
        if (then)
            then();
    });
}

void CmdbPage::runMutation(Action action, const QString& notice) {
    loading_ = true;
    error_.reset();
    refreshChrome();
    // The page is the caller of every repository call: once it is gone no
    // answer comes back, and nothing here runs.
    action([this, notice](std::exception_ptr failure) {
        if (failure) {
            loading_ = false;
            error_ = halvoErrorText(failure);
            refreshChrome();
            return;
        }
        loadSnapshot([this, notice] {
            if (!notice.isEmpty())
                notices_->showNotice(notice);
        });
    });
}

void CmdbPage::runCreate(Action action, const QString& kind) {
    runMutation(std::move(action), QStringLiteral("已新增") + kind);
}

void CmdbPage::showAddCustomerDialog() {
    QPointer<CmdbPage> self(this);
    const std::optional<CreateCustomerDraft> draft = ::showAddCustomerDialog(this, std::nullopt);
    if (!self || !draft)
        return;
    runCreate(
        [this, draft = *draft](Done done) {
            repository_.createCustomer(draft, this,
                                       [done](const HalvoResult<CustomerView>& result) { done(result.error()); });
        },
        QStringLiteral("客户"));
}

void CmdbPage::showEditCustomerDialog(const CustomerView& customer) {
    QPointer<CmdbPage> self(this);
    const std::optional<CreateCustomerDraft> draft = ::showAddCustomerDialog(this, customer);
    if (!self || !draft)
        return;
    runMutation(
        [this, request = UpdateCustomerDraft::fromCustomer(customer, *draft)](Done done) {
            repository_.updateCustomer(request, this,
                                       [done](const HalvoResult<CustomerView>& result) { done(result.error()); });
        },
        QStringLiteral("已更新客户 ") + draft->name);
}

void CmdbPage::showAddProjectDialog() {
    QPointer<CmdbPage> self(this);
    const QList<CustomerView> customers = snapshot_ ? snapshot_->customers : QList<CustomerView>{};
    const std::optional<CreateProjectDraft> draft = ::showAddProjectDialog(this, customers, std::nullopt);
    if (!self || !draft)
        return;
    runCreate(
        [this, draft = *draft](Done done) {
            repository_.createProject(draft, this,
                                      [done](const HalvoResult<ProjectView>& result) { done(result.error()); });
        },
        QStringLiteral("项目"));
}

void CmdbPage::showEditProjectDialog(const ProjectView& project) {
    QPointer<CmdbPage> self(this);
    const QList<CustomerView> customers = snapshot_ ? snapshot_->customers : QList<CustomerView>{};
    const std::optional<CreateProjectDraft> draft = ::showAddProjectDialog(this, customers, project);
    if (!self || !draft)
        return;
    runMutation(
        [this, request = UpdateProjectDraft::fromProject(project, *draft)](Done done) {
            repository_.updateProject(request, this,
                                      [done](const HalvoResult<ProjectView>& result) { done(result.error()); });
        },
        QStringLiteral("已更新项目 ") + draft->name);
}

void CmdbPage::deleteCustomer(const CustomerView& customer) {
    QPointer<CmdbPage> self(this);
    const bool confirmed = showDangerConfirmationDialog(
        this, QStringLiteral("确认删除"),
        QStringLiteral("即将删除客户 ") + customer.name +
            QStringLiteral("。关联项目会按本地数据策略处理，服务器和审计记录会保留但解除客户关联。"),
        QStringLiteral("确认删除客户"));
    if (!self || !confirmed)
        return;
    runMutation(
        [this, customer](Done done) {
            repository_.deleteCustomer(customer.id, this,
                                       [this, done, customer](const HalvoResult<CmdbOperationResultView>& result) {
                                           if (result.ok()) {
                                               const QString message = result.value().message;
                                               notices_->showNotice(message.isEmpty()
                                                                        ? QStringLiteral("已删除客户 ") + customer.name
                                                                        : message);
                                           }
                                           done(result.error());
                                       });
        },
        {});
}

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
            repository_.deleteProject(project.id, this,
                                      [this, done, project](const HalvoResult<CmdbOperationResultView>& result) {
                                          if (result.ok()) {
                                              const QString message = result.value().message;
                                              notices_->showNotice(message.isEmpty()
                                                                       ? QStringLiteral("已删除项目 ") + project.name
                                                                       : message);
                                          }
                                          done(result.error());
                                      });
        },
        {});
}

void CmdbPage::clearFilters() { searchBar_->field()->clear(); }

void CmdbPage::buildSections() {
    qDeleteAll(sections_);
    sections_.clear();
    auto* listLayout = static_cast<QVBoxLayout*>(list_->layout());
    if (snapshot_) {
        for (const CustomerView& customer : snapshot_->customers) {
            auto* section = new CustomerSection(customer, snapshot_->projectsFor(customer.id), list_);
            listLayout->insertWidget(listLayout->count() - 1, section);
            sections_.push_back(section);
            connect(section, &CustomerSection::editRequested, this,
                    [this, section] { showEditCustomerDialog(section->customer()); });
            connect(section, &CustomerSection::deleteRequested, this,
                    [this, section] { deleteCustomer(section->customer()); });
            connect(section, &CustomerSection::editProjectRequested, this,
                    [this](const ProjectView& project) { showEditProjectDialog(project); });
            connect(section, &CustomerSection::deleteProjectRequested, this,
                    [this](const ProjectView& project) { deleteProject(project); });
        }
    }
    applyFilter();
}

// Shows and hides the built sections and chips; nothing is rebuilt.
void CmdbPage::applyFilter() {
    const CmdbFilter search = filter();
    if (snapshot_) {
        for (CustomerSection* section : sections_) {
            const CustomerView& customer = section->customer();
            const QList<ProjectView> projects = search.projectsForCustomer(snapshot_, customer);
            const bool shown = !search.active() || search.matchesCustomer(customer) || !projects.isEmpty();
            section->setVisible(shown);
            if (shown)
                section->showProjects(projects);
        }
    }
    refreshChrome();
}

void CmdbPage::refreshChrome() {
    const CmdbFilter search = filter();
    const int customerTotal = snapshot_ ? int(snapshot_->customers.size()) : 0;
    const int projectTotal = snapshot_ ? int(snapshot_->projects.size()) : 0;
    const int shownCustomers = int(search.filteredCustomers(snapshot_).size());
    const int shownProjects = search.filteredProjectCount(snapshot_);
    if (loading_) {
        summary_->setSourceText(QStringLiteral("正在加载客户与项目..."));
    } else if (search.active()) {
        summary_->setSourceText(QStringLiteral("%1 / %2 个客户 · %3 / %4 个项目")
                                    .arg(shownCustomers)
                                    .arg(customerTotal)
                                    .arg(shownProjects)
                                    .arg(projectTotal));
    } else {
        summary_->setSourceText(QStringLiteral("%1 个客户 · %2 个项目").arg(customerTotal).arg(projectTotal));
    }
    for (QWidget* button : {static_cast<QWidget*>(addProject_), static_cast<QWidget*>(addCustomer_),
                            static_cast<QWidget*>(refresh_)})
        button->setEnabled(!loading_);
    searchBar_->setCounts(shownCustomers + shownProjects, customerTotal + projectTotal, search.active());

    const std::optional<QString> bannerText = snapshot_ && snapshot_->message ? snapshot_->message : error_;
    banner_->setVisible(bannerText.has_value());
    if (bannerText)
        banner_->setMessage(*bannerText);

    if (loading_)
        body_->setCurrentWidget(loadingPanel_);
    else if (!snapshot_ || snapshot_->customers.isEmpty())
        body_->setCurrentWidget(empty_);
    else if (shownCustomers == 0)
        body_->setCurrentWidget(emptyFiltered_);
    else
        body_->setCurrentWidget(listArea_);
}
