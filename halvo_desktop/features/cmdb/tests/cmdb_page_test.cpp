// The customers and projects page on the real core, on the fake core's
// scripted lists and without a core; its dialogs and search.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "features/agent/cards/quick_prompt_menu.h"
#include "features/cmdb/cmdb_dialogs.h"
#include "features/cmdb/cmdb_page.h"
#include "testing/layout_checks.h"
#include "testing/page_layout_cases.h"
#include "testing/page_test_support.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

// Drives the page and its dialogs through typed text and button clicks and reads the outcome back
// from the widgets. The fake core answers from a scripted scenario and records the requests it
// gets, a resolver without a core covers the failure path, and the real core runs in a temporary
// environment. Loads and saves finish through the event loop, so the tests wait for the page to
// stop loading before they read its sections. A click that opens a modal dialog returns only after
// the dialog has closed, so the handler that answers it is registered before the click.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// Runs the event loop until the page stops loading, or returns false after 20 seconds. It returns
// at once when nothing is loading, so it only proves something after an action that has already
// started a load.
bool waitLoaded(CmdbPage& page) {
    return QTest::qWaitFor([&] { return !page.loading(); }, 20000);
}

// Takes only the sections the search leaves visible, in page order, so a comparison checks both
// the filter and the order.
QStringList sectionNames(const CmdbPage& page) {
    QStringList names;
    for (const CustomerSection* section : page.shownSections())
        names.push_back(section->customer().name);
    return names;
}

// The section must not be null; it usually comes straight from sectionOf.
QStringList chipNames(const CustomerSection* section) {
    QStringList names;
    for (const ProjectChip* chip : section->shownChips())
        names.push_back(chip->project().name);
    return names;
}

// Finds a section by its exact customer name among those shown. A customer hidden by the search
// gives nullptr, so callers that use the result directly must name a visible one.
CustomerSection* sectionOf(const CmdbPage& page, const QString& name) {
    for (CustomerSection* section : page.shownSections()) {
        if (section->customer().name == name)
            return section;
    }
    return nullptr;
}

// Fills the dialog and presses save. A contact that is not passed is set to empty text, while the
// note stays as the dialog had it.
void fillCustomer(AddCustomerDialog* dialog, const QString& name, const QString& contact = {}) {
    dialog->nameEdit()->setText(name);
    dialog->contactEdit()->setText(contact);
    dialog->saveButton()->click();
}

// Contact and note are present even when empty, so the scripted answer has the same keys for each
// customer.
HalvoJson customerJson(const char* id, const char* name, const char* contact = "", const char* note = "") {
    return {{"id", id}, {"name", name}, {"contact", contact}, {"note", note}};
}

// The customer's name is carried in the project itself, so a project can name a customer that the
// customer list does not have.
HalvoJson projectJson(const char* id, const char* customerId, const char* customerName, const char* name,
                      const char* description = "") {
    return {{"id", id},
            {"customer_id", customerId},
            {"customer_name", customerName},
            {"name", name},
            {"description", description}};
}

// Five customers and nine projects (one of them for a customer not listed).
HalvoJson searchScenario() {
    // The search words are spread over different fields: Bob is a contact, billing and nightly
    // backup are notes. Delta gets no project, for the section with an empty body.
    HalvoJson customers = HalvoJson::array({
        customerJson("c1", "Acme", "alice@acme.io", "retail"),
        customerJson("c2", "Blue Sea", "Bob", ""),
        customerJson("c3", "Cedar", "carol", "billing"),
        customerJson("c4", "Delta", "", ""),
        customerJson("c5", "Echo", "erin", "nightly backup"),
    });
    // Acme, Blue Sea, Cedar and Echo have two projects each. With p9, whose customer c9 is not in
    // the list, that makes nine, so p9 counts in the total although no section can show it.
    HalvoJson projects = HalvoJson::array({
        projectJson("p1", "c1", "Acme", "Shop", "web shop"),
        projectJson("p2", "c1", "Acme", "Warehouse", ""),
        projectJson("p3", "c2", "Blue Sea", "Billing API", "invoices"),
        projectJson("p4", "c2", "Blue Sea", "Portal", ""),
        projectJson("p5", "c3", "Cedar", "Data", "backup jobs"),
        projectJson("p6", "c3", "Cedar", "Mail", ""),
        projectJson("p7", "c5", "Echo", "Backup", ""),
        projectJson("p8", "c5", "Echo", "Edge", "cdn"),
        projectJson("p9", "c9", "Gone", "Orphan", "backup"),
    });
    HalvoJson scenario;
    scenario["customers.list"] = {{"result", customers}};
    scenario["projects.list"] = {{"result", projects}};
    return scenario;
}

}  // namespace

// ---- repository and dialogs --------------------------------------------------------

TEST(CmdbRepository, ProjectsForComparesIdsExactlyAndDraftsSendEveryKey) {
    // The second project's customer id is "c1" with a trailing space. It must not be found for c1,
    // which shows that ids are not trimmed before they are compared.
    CmdbSnapshot snapshot;
    snapshot.projects = {ProjectView{"p1", "c1", "A", "one", ""}, ProjectView{"p2", "c1 ", "A", "two", ""},
                         ProjectView{"p3", "c1", "A", "three", ""}};
    QStringList names;
    for (const ProjectView& p : snapshot.projectsFor(QStringLiteral("c1")))
        names.push_back(p.name);
    EXPECT_EQ(names, (QStringList{"one", "three"}));

    // Empty fields are sent as empty strings and not left out. Comparing the dumped text also pins
    // the order of the keys.
    EXPECT_EQ(CreateCustomerDraft({"", "", ""}).toRequest().toJson().dump(), R"({"name":"","contact":"","note":""})");
    // Only the id is taken from the project. The customer changes from c1 to c2, and the draft's
    // empty description replaces the old "d".
    const UpdateProjectDraft moved = UpdateProjectDraft::fromProject(ProjectView{"p1", "c1", "A", "one", "d"},
                                                                     CreateProjectDraft{"c2", "uno", ""});
    EXPECT_EQ(moved.toRequest().toJson().dump(),
              R"({"id":"p1","customer_id":"c2","name":"uno","description":""})");
    // The same rule for customers: the id stays, and empty text in the draft clears the old
    // contact and note.
    EXPECT_EQ(UpdateCustomerDraft::fromCustomer(CustomerView{"c1", "A", "x", "y"}, CreateCustomerDraft{"B", "", ""})
                  .toRequest()
                  .toJson()
                  .dump(),
              R"({"id":"c1","name":"B","contact":"","note":""})");
}

TEST(CmdbRepository, WithoutACoreNothingStartsAndMutationsFailWithTheNotReadyMessage) {
    // Must be in place before the first repository call, since each operation looks for its core
    // anew.
    ScopedCoreResolver resolver(noCoreResolver());
    CmdbRepository repository;
    QObject caller;
    std::optional<CmdbSnapshot> snapshot;
    repository.loadSnapshot(&caller, [&](const CmdbSnapshot& s) { snapshot = s; });
    // The answer comes from the event loop even when no core can be started, so an optional that
    // is still empty means not answered yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return snapshot.has_value(); }, 5000));
    EXPECT_TRUE(snapshot->customers.isEmpty());
    EXPECT_EQ(snapshot->message, HalvoCoreRuntime::notReadyMessage());

    std::optional<HalvoResult<CustomerView>> created;
    repository.createCustomer(CreateCustomerDraft{"A", "", ""}, &caller,
                              [&](const HalvoResult<CustomerView>& r) { created = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return created.has_value(); }, 5000));
    // The error is read right after this, so a success has to end the test here.
    ASSERT_FALSE(created->ok());
    EXPECT_EQ(created->errorText(), HalvoCoreRuntime::notReadyMessage());
    // The error is kept as an exception pointer; rethrowing it is how its type can be checked.
    EXPECT_THROW(std::rethrow_exception(created->error()), CmdbRepositoryException);
}

TEST(CmdbDialogs, CustomerNameIsRequiredAndTrimmed) {
    {
        AddCustomerDialog dialog(std::nullopt);
        EXPECT_EQ(dialog.titleLabel()->text(), QStringLiteral("新增客户"));
        dialog.nameEdit()->setText(QStringLiteral("   "));
        dialog.saveButton()->click();
        // A refused save leaves no draft and keeps the dialog usable; the same dialog is corrected
        // and saved below.
        EXPECT_FALSE(dialog.draft().has_value());
        EXPECT_EQ(dialog.nameField()->error()->text(), QStringLiteral("请输入客户名称"));
        dialog.nameEdit()->setText(QStringLiteral("  Acme  "));
        dialog.contactEdit()->setText(QStringLiteral(" ops@acme.io "));
        // Line breaks around the note are trimmed like blanks, so this becomes "retail".
        dialog.noteEdit()->setPlainText(QStringLiteral("\n retail \n"));
        dialog.saveButton()->click();
        EXPECT_EQ(dialog.draft(), (CreateCustomerDraft{"Acme", "ops@acme.io", "retail"}));
    }
    // Passing a customer switches the dialog to editing, with another title and the fields filled
    // from the record.
    AddCustomerDialog edit(CustomerView{"c1", "Acme", "ops", "note"});
    EXPECT_EQ(edit.titleLabel()->text(), QStringLiteral("编辑客户"));
    EXPECT_EQ(edit.nameEdit()->text(), QStringLiteral("Acme"));
    EXPECT_EQ(edit.noteEdit()->toPlainText(), QStringLiteral("note"));
}

TEST(CmdbDialogs, ProjectDialogPreselectsByItsRules) {
    const QList<CustomerView> customers{{"c1", "Acme", "", ""}, {"c2", "Blue", "", ""}, {"c3", "Cedar", "", ""}};
    struct Case {
        const char* name;
        std::optional<ProjectView> project;
        std::optional<QString> preset;
        QString selected;
        QString shown;
    };
    // The project's own customer comes before the preset, and a preset counts only if it is in the
    // list. Otherwise the first customer is chosen: c9 is not listed, so c1 is selected.
    const Case cases[] = {
        {"adding: the first customer", std::nullopt, std::nullopt, "c1", "Acme"},
        {"a listed preset", std::nullopt, QStringLiteral("c3"), "c3", "Cedar"},
        {"a preset not listed", std::nullopt, QStringLiteral("c9"), "c1", "Acme"},
        {"editing: its own customer", ProjectView{"p1", "c2", "Blue", "Web", "d"}, QStringLiteral("c3"), "c2", "Blue"},
        // The mended case: a customer missing from the list keeps an entry.
        {"editing: its customer is missing", ProjectView{"p1", "c7", "Gone Ltd", "Web", ""}, std::nullopt, "c7",
         "Gone Ltd"},
    };
    for (const Case& c : cases) {
        AddProjectDialog dialog(customers, c.project, c.preset);
        EXPECT_EQ(dialog.selectedCustomerId(), c.selected) << c.name;
        EXPECT_EQ(dialog.customerBox()->currentText(), c.shown) << c.name;
        // The id stored with the entry has to agree with the text and the selected id, or the box
        // would show one customer and save another.
        EXPECT_EQ(dialog.customerBox()->currentData().toString(), c.selected) << c.name;
    }

    AddProjectDialog missing(customers, ProjectView{"p1", "c7", "Gone Ltd", "Web", ""}, std::nullopt);
    // Three listed customers plus the extra entry for c7.
    EXPECT_EQ(missing.customerBox()->count(), 4);
    // Saving without touching the box must keep c7; editing a project may not move it to another
    // customer unnoticed.
    missing.saveButton()->click();
    ASSERT_TRUE(missing.draft().has_value());
    EXPECT_EQ(missing.draft()->customerId, QStringLiteral("c7"));

    AddProjectDialog moved(customers, ProjectView{"p1", "c7", "Gone Ltd", "Web", ""}, std::nullopt);
    // activated is the signal of a choice made by the user, which setting the index from code does
    // not send. Index 1 has to be Blue (c2), so the extra entry may not push the listed customers
    // down.
    emit moved.customerBox()->activated(1);
    moved.nameEdit()->setText(QStringLiteral(" Web 2 "));
    moved.saveButton()->click();
    EXPECT_EQ(moved.draft(), (CreateProjectDraft{"c2", "Web 2", ""}));

    AddProjectDialog blank(customers, std::nullopt, std::nullopt);
    blank.saveButton()->click();
    EXPECT_FALSE(blank.draft().has_value());
    EXPECT_EQ(blank.nameField()->error()->text(), QStringLiteral("请输入项目名称"));

    // Without customers the dialog builds no box at all, so the pointer is null. A line of text
    // takes its place and saving is disabled.
    AddProjectDialog none({}, std::nullopt, std::nullopt);
    EXPECT_EQ(none.customerBox(), nullptr);
    EXPECT_EQ(none.noCustomersLine()->text(), QStringLiteral("请先创建客户，再为客户创建项目。"));
    EXPECT_FALSE(none.saveButton()->isEnabled());
}

// ---- search ---------------------------------------------------------------------------

TEST(CmdbPage, SearchNarrowsCustomersAndProjectsWithoutARequest) {
    FakeCoreScenario fake(searchScenario());
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    CmdbPage page(&bus);
    page.resize(1100, 800);
    page.show();
    ASSERT_TRUE(waitLoaded(page));
    EXPECT_EQ(page.summarySource(), QStringLiteral("5 个客户 · 9 个项目"));
    // Customers and projects are counted together here: 5 + 9 = 14.
    EXPECT_EQ(page.searchBar()->countSummary()->sourceText(), QStringLiteral("14 项"));
    EXPECT_EQ(sectionNames(page).size(), 5);
    EXPECT_EQ(sectionOf(page, "Delta")->countText(), QStringLiteral("0 个项目"));
    EXPECT_TRUE(sectionOf(page, "Delta")->noProjectsLine()->isVisibleTo(&page));
    // Taken after the load, so the comparison at the end counts only requests that came later.
    const size_t requests = fake.requestLines().size();
    // Keeps the widget pointers themselves, so the end of the test can tell the same sections from
    // equal new ones.
    const QList<CustomerSection*> built = page.shownSections();
    // Sections and chips carry the quick-prompt menu of their record.
    CustomerSection* blue = sectionOf(page, "Blue Sea");
    EXPECT_EQ(blue->quickPromptMenu()->prompts(), quickPromptsFor(QStringLiteral("cmdb")));
    // The menu's values must name the record it hangs on, since they tell which customer or
    // project a prompt is about.
    EXPECT_EQ(blue->quickPromptMenu()->values(),
              (QHash<QString, QString>{{"entity_type", "customer"}, {"entity_id", blue->customer().id}}));
    const ProjectChip* chip = blue->shownChips().first();
    EXPECT_EQ(chip->quickPromptMenu()->values(),
              (QHash<QString, QString>{{"entity_type", "project"}, {"entity_id", chip->project().id}}));
    // A switch of language keeps the name a chip shows.
    const AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    // The chip was built in the other language, so this reaches a widget that already exists.
    // Processing events lets queued updates run before its texts are read.
    appLanguagePreference().setValue(AppLanguagePreference::English);
    QCoreApplication::processEvents();
    QStringList shownNames;
    for (const ElidedText* text : chip->findChildren<ElidedText*>())
        shownNames << text->text();
    // The preference outlives this page, so it goes back to Chinese before the test continues.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shownNames.contains(chip->project().name)) << shownNames.join(u',').toStdString();

    struct Case {
        const char* query;
        QStringList customers;
        QList<QStringList> projects;
        bool active;
    };
    const Case cases[] = {
        // The contact matches in another case: the customer with all its projects.
        {"BOB", {"Blue Sea"}, {{"Billing API", "Portal"}}, true},
        // Cedar only through a project: just that one; Echo's note matches,
        // so all of its projects; the orphan is never shown.
        {"backup", {"Cedar", "Echo"}, {{"Data"}, {"Backup", "Edge"}}, true},
        // Across two fields: the end of the name and the start of the contact.
        {"cedar car", {"Cedar"}, {{"Data", "Mail"}}, true},
        {"   ", {"Acme", "Blue Sea", "Cedar", "Delta", "Echo"}, {}, false},
        {"nothing-like-this", {}, {}, true},
    };
    for (const Case& c : cases) {
        page.searchBar()->field()->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(sectionNames(page), c.customers) << c.query;
        // Runs over the expected project lists only, so the case of blanks, which has none, checks
        // just the customers.
        for (int i = 0; i < c.projects.size(); ++i)
            EXPECT_EQ(chipNames(sectionOf(page, c.customers[i])), c.projects[i]) << c.query;
        EXPECT_EQ(page.filter().active(), c.active) << c.query;
        EXPECT_EQ(page.searchBar()->clearFiltersButton()->isEnabled(), c.active) << c.query;
        // Depends on the raw text and not on the filter: three blanks filter nothing, but they can
        // still be cleared.
        EXPECT_TRUE(page.searchBar()->clearTextButton()->isVisibleTo(&page)) << c.query;
    }
    // The last case left a search without matches, which has a panel of its own, different from
    // the one for empty lists.
    EXPECT_EQ(page.shownBody(), page.emptyFilteredPanel());

    page.searchBar()->field()->setText(QStringLiteral("backup"));
    // Cedar shows one project, Data, and Echo shows both because its note matches: 1 + 2 = 3. The
    // orphan p9 contains the word too, but is not counted as shown.
    EXPECT_EQ(page.summarySource(), QStringLiteral("2 / 5 个客户 · 3 / 9 个项目"));
    page.searchBar()->field()->setText(QStringLiteral("b"));
    // Blue Sea and Cedar (billing) match themselves, Acme and Echo through projects.
    EXPECT_EQ(page.summarySource(), QStringLiteral("4 / 5 个客户 · 7 / 9 个项目"));
    // Four customers and seven projects shown make 11, out of 5 + 9 = 14.
    EXPECT_EQ(page.searchBar()->countSummary()->sourceText(), QStringLiteral("11 / 14"));

    page.clearFilters();
    EXPECT_EQ(page.summarySource(), QStringLiteral("5 个客户 · 9 个项目"));
    EXPECT_FALSE(page.searchBar()->clearTextButton()->isVisibleTo(&page));
    EXPECT_EQ(page.shownSections(), built) << "sections are shown again, not rebuilt";
    EXPECT_EQ(fake.requestLines().size(), requests) << "the search sent a request";
}

TEST(CmdbPage, SummaryAndCountForTwoOfFiveCustomers) {
    // Acme matches itself (two projects), Blue Sea through one project.
    HalvoJson scenario = searchScenario();
    // Index 3 is p4, Portal, a project of Blue Sea. The change is made before the fake core gets
    // the scenario, and the capitals need a match that ignores case.
    scenario["projects.list"]["result"][3]["description"] = "ACME mirror";
    FakeCoreScenario fake(scenario);
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    CmdbPage page(&bus, nullptr);
    // Typed while the first load is still running, so the search must also be applied to lists
    // that arrive after it.
    page.searchBar()->field()->setText(QStringLiteral(" acme "));
    ASSERT_TRUE(waitLoaded(page));
    // Both projects of Acme and only Portal of Blue Sea: 2 + 1 = 3.
    EXPECT_EQ(page.summarySource(), QStringLiteral("2 / 5 个客户 · 3 / 9 个项目"));
    EXPECT_EQ(page.searchBar()->countSummary()->sourceText(), QStringLiteral("5 / 14"));
    page.reload();
    ASSERT_TRUE(waitLoaded(page));
    EXPECT_EQ(page.summarySource(), QStringLiteral("2 / 5 个客户 · 3 / 9 个项目")) << "a reload keeps the search";
}

TEST(CmdbPage, ProjectsFailingAfterCustomersLeavesNoCustomers) {
    HalvoJson scenario = searchScenario();
    // Only the second request fails. The customers have been answered by then, so the page has a
    // partial answer to drop.
    scenario["projects.list"] = {{"error", {{"code", "internal_error"}, {"message", "disk I/O error"}}}};
    FakeCoreScenario fake(scenario);
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    CmdbPage page(&bus);
    ASSERT_TRUE(waitLoaded(page));
    ASSERT_TRUE(page.snapshot().has_value());
    EXPECT_TRUE(page.snapshot()->customers.isEmpty());
    EXPECT_TRUE(page.snapshot()->projects.isEmpty());
    ASSERT_TRUE(page.banner()->isVisibleTo(&page));
    const QString text = page.banner()->messageLabel()->sourceText();
    // The text after the colon is the app's own wording for the failure; the core's raw message,
    // disk I/O error, does not appear.
    EXPECT_EQ(text, QStringLiteral("无法连接 halvo-core，当前不展示客户/项目示例：无法读写本地数据库，请检查数据目录与磁盘。"));
    EXPECT_EQ(page.shownBody(), page.emptyPanel());
    const auto lines = fake.requestLines();
    // Exactly two requests, numbered 1 and 2: the customers come first, the projects are asked for
    // with an empty customer id, and nothing is sent again after the error.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"id":1,"method":"customers.list"})");
    EXPECT_EQ(lines[1], R"({"id":2,"method":"projects.list","params":{"customer_id":""}})");
}

TEST(CmdbPage, CancellingADeletionSendsNothing) {
    FakeCoreScenario fake(searchScenario());
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    CmdbPage page(&bus);
    page.show();
    ASSERT_TRUE(waitLoaded(page));
    const size_t requests = fake.requestLines().size();
    QString asked;
    // The handler stores the question and then cancels. It has finished when the click below
    // returns, so asked can be checked without waiting.
    whenModal<RiskConfirmationDialog>([&](RiskConfirmationDialog* d) {
        asked = d->titleLabel()->text() + QLatin1Char('|') + d->messageLabel()->text();
        d->cancelButton()->click();
    });
    sectionOf(page, "Acme")->deleteButton()->click();
    EXPECT_EQ(asked, QStringLiteral("确认删除客户|即将删除客户 Acme。关联项目会按本地数据策略处理，服务器和审计记录会保留但解除客户关联。"));
    // Each dialog gets its own handler, registered just before the click that opens it.
    whenModal<RiskConfirmationDialog>([&](RiskConfirmationDialog* d) {
        asked = d->titleLabel()->text() + QLatin1Char('|') + d->messageLabel()->text();
        d->cancelButton()->click();
    });
    sectionOf(page, "Acme")->shownChips().first()->deleteButton()->click();
    EXPECT_EQ(asked, QStringLiteral("确认删除项目|即将删除项目 Shop。服务器和审计记录会保留但解除项目关联。"));
    whenModal<AddCustomerDialog>([](AddCustomerDialog* d) { d->cancelButton()->click(); });
    page.addCustomerButton()->click();
    // No loading state means that no mutation was started either, besides the unchanged number of
    // requests.
    EXPECT_FALSE(page.loading());
    EXPECT_EQ(fake.requestLines().size(), requests);
}

// ---- no core ----------------------------------------------------------------------------

TEST(CmdbPage, WithoutACoreTheBannerShowsNotReadyAndASaveFailsIntoIt) {
    ScopedCoreResolver resolver(noCoreResolver());
    PageContextBus bus;
    // Held by pointer so the page can be destroyed in the middle of the test while the bus lives
    // on.
    auto page = std::make_unique<CmdbPage>(&bus);
    page->show();
    // The event loop has not been given a chance to answer yet, so the loading state can still be
    // seen here.
    EXPECT_EQ(page->summarySource(), QStringLiteral("正在加载客户与项目..."));
    EXPECT_EQ(page->shownBody(), page->loadingPanel());
    EXPECT_FALSE(page->addCustomerButton()->isEnabled());
    ASSERT_TRUE(waitLoaded(*page));
    EXPECT_EQ(page->banner()->messageLabel()->sourceText(), HalvoCoreRuntime::notReadyMessage());
    EXPECT_EQ(page->shownBody(), page->emptyPanel());
    // A failed load still counts as finished: the summary changes from the loading text to zeros,
    // and the reason stands in the banner.
    EXPECT_EQ(page->summarySource(), QStringLiteral("0 个客户 · 0 个项目"));
    // Lets queued events run, so the page's context is on the bus before it is read.
    QTest::qWait(0);
    EXPECT_EQ(bus.current().pageKey, QStringLiteral("cmdb"));
    EXPECT_EQ(bus.current().title, QStringLiteral("资产 CMDB"));
    EXPECT_FALSE(bus.current().selectedId.has_value());

    whenModal<AddCustomerDialog>([](AddCustomerDialog* d) { fillCustomer(d, QStringLiteral("Acme")); });
    page->addCustomerButton()->click();
    ASSERT_TRUE(waitLoaded(*page));
    // The dialog accepts the name, but the save behind it fails. The reason goes to the page's
    // error and the banner, and no success notice may appear.
    EXPECT_EQ(page->error(), HalvoCoreRuntime::notReadyMessage());
    EXPECT_EQ(page->banner()->messageLabel()->sourceText(), HalvoCoreRuntime::notReadyMessage());
    EXPECT_TRUE(page->notices()->sourceText().isEmpty());

    // Destroying the page must also take its context off the bus, or other parts would go on
    // seeing a page that no longer exists. The event loop has to run once more before that is
    // checked.
    page.reset();
    QTest::qWait(0);
    EXPECT_FALSE(bus.current().pageKey.has_value());
}

// ---- real core ------------------------------------------------------------------------

TEST(RealCoreTest, CmdbPageAddsEditsAndDeletesThroughTheCore) {
    // Created before the core is chosen, so the core starts on empty data; the first checks expect
    // an empty page without a banner.
    TemporaryCoreEnvironment home;
    UseCore core("HALVO_REAL_CORE");
    PageContextBus bus;
    CmdbPage page(&bus);
    page.resize(1100, 800);
    page.show();
    ASSERT_TRUE(waitLoaded(page));
    EXPECT_EQ(page.shownBody(), page.emptyPanel());
    EXPECT_FALSE(page.banner()->isVisibleTo(&page));

    // A notice of a creation comes after the reload.
    std::optional<QString> noticeAtReload;
    // Records the notice as it stands when a snapshot is applied, which makes the order of message
    // and reload visible afterwards.
    auto watch = QObject::connect(&page, &CmdbPage::snapshotApplied,
                                  [&] { noticeAtReload = page.notices()->sourceText(); });
    // The blanks around Acme are there to be trimmed on the way to the core; the section names
    // below show the result.
    for (const char* name : {"  Acme  ", "Blue Sea"}) {
        whenModal<AddCustomerDialog>([name](AddCustomerDialog* d) { fillCustomer(d, QString::fromUtf8(name), "ops"); });
        page.addCustomerButton()->click();
        ASSERT_TRUE(waitLoaded(page));
    }
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("已新增客户"));
    EXPECT_EQ(sectionNames(page), (QStringList{"Acme", "Blue Sea"}));
    EXPECT_FALSE(page.error().has_value());

    // No preset is passed by this button, so the first customer, Acme, must already be chosen.
    whenModal<AddProjectDialog>([](AddProjectDialog* d) {
        EXPECT_EQ(d->customerBox()->currentText(), QStringLiteral("Acme"));
        d->nameEdit()->setText(QStringLiteral("Shop"));
        d->saveButton()->click();
    });
    page.addProjectButton()->click();
    ASSERT_TRUE(waitLoaded(page));
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("已新增项目"));
    ASSERT_EQ(chipNames(sectionOf(page, "Acme")), QStringList{"Shop"});

    // Edited into the other customer.
    whenModal<AddProjectDialog>([](AddProjectDialog* d) {
        EXPECT_EQ(d->titleLabel()->text(), QStringLiteral("编辑项目"));
        // The entry is looked up by name, as its position depends on the list from the core.
        // Sending activated makes the dialog treat it as a user's choice.
        emit d->customerBox()->activated(d->customerBox()->findText(QStringLiteral("Blue Sea")));
        d->nameEdit()->setText(QStringLiteral("Shop 2"));
        d->saveButton()->click();
    });
    sectionOf(page, "Acme")->shownChips().first()->editButton()->click();
    ASSERT_TRUE(waitLoaded(page));
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("已更新项目 Shop 2"));
    // The project must leave the old customer and appear under the new one.
    EXPECT_TRUE(chipNames(sectionOf(page, "Acme")).isEmpty());
    ASSERT_EQ(chipNames(sectionOf(page, "Blue Sea")), QStringList{"Shop 2"});
    // The customer's name inside the project has to follow the move as well, not only its place on
    // the page.
    EXPECT_EQ(sectionOf(page, "Blue Sea")->shownChips().first()->project().customerName, QStringLiteral("Blue Sea"));

    // Deleting: the core's message shows before the reload, and the
    // customer's projects go with it.
    noticeAtReload.reset();
    // The confirm button is what starts the deletion; the click below only opens the question.
    whenModal<RiskConfirmationDialog>([](RiskConfirmationDialog* d) { d->confirmButton()->click(); });
    sectionOf(page, "Blue Sea")->deleteButton()->click();
    ASSERT_TRUE(waitLoaded(page));
    // The value was cleared before the click, so this text can only come from the reload that
    // follows the deletion.
    EXPECT_EQ(noticeAtReload, QStringLiteral("客户 Blue Sea 已删除"));
    EXPECT_EQ(sectionNames(page), QStringList{"Acme"});
    ASSERT_TRUE(page.snapshot().has_value());
    // Shop 2 was the only project and belonged to the deleted customer, so none may be left.
    EXPECT_TRUE(page.snapshot()->projects.isEmpty());
    // The rest of the test no longer needs the record of notices.
    QObject::disconnect(watch);

    // A core error shows bare in the banner; the lists stay.
    whenModal<AddCustomerDialog>([](AddCustomerDialog* d) { fillCustomer(d, QStringLiteral("Acme 2")); });
    page.addCustomerButton()->click();
    ASSERT_TRUE(waitLoaded(page));
    // A copy, because the reload after the first deletion replaces the snapshot while the record
    // is needed once more.
    const CustomerView acme = page.snapshot()->customers.first();
    whenModal<RiskConfirmationDialog>([](RiskConfirmationDialog* d) { d->confirmButton()->click(); });
    // Called directly, since the second attempt has no section and so no button left to press.
    page.deleteCustomer(acme);
    ASSERT_TRUE(waitLoaded(page));
    whenModal<RiskConfirmationDialog>([](RiskConfirmationDialog* d) { d->confirmButton()->click(); });
    page.deleteCustomer(acme);  // already gone: not_found
    ASSERT_TRUE(waitLoaded(page));
    ASSERT_TRUE(page.error().has_value());
    EXPECT_TRUE(page.banner()->isVisibleTo(&page));
    EXPECT_EQ(sectionNames(page), QStringList{"Acme 2"});
}

// ---- layout ---------------------------------------------------------------------------

namespace {

// Long names, contacts and notes, and customers with many projects.
HalvoJson busyScenario() {
    // Long names and contacts in Latin and Chinese text force wrapping, c3 has nothing but a name,
    // and c4 has no projects.
    HalvoJson customers = HalvoJson::array({
        customerJson("c1", "Northwind Logistics International Holdings GmbH & Co. KG",
                     "Dana Whitfield-Montgomery · operations-escalations@northwind-logistics.example",
                     "Night change window 22:00–02:00 CET; every production change needs a ticket in the customer's "
                     "ServiceNow and a named on-call engineer."),
        customerJson("c2", "蓝海零售集团华东区数字化运营中心", "王敏 · ops@bluesea.cn · 138 0000 0000",
                     "华东区零售客户，夜间变更窗口 22:00–02:00，变更前须在客户工单系统中登记并通知值班经理。"),
        customerJson("c3", "Acme", "", ""),
        customerJson("c4", "Customer without projects but with a long name to wrap", "alice@example.com", "retail"),
    });
    // The name of p4 has no blank to break at, which makes it the hardest one to fit into a narrow
    // chip.
    HalvoJson projects = HalvoJson::array({
        projectJson("p1", "c1", "Northwind", "Customer self-service portal and order tracking",
                    "Front end, order service and the payment gateway integration, deployed active/standby across "
                    "two data centres with nightly database replication checks."),
        projectJson("p2", "c1", "Northwind", "Warehouse management (WMS)", ""),
        projectJson("p3", "c1", "Northwind", "Data pipeline", "Kafka + Spark jobs"),
        projectJson("p4", "c1", "Northwind", "InternalToolsAndDashboardsWithoutSpacesInTheName", "Grafana"),
        projectJson("p5", "c2", "蓝海零售", "电商主站", "主站前端与订单服务，双机热备。"),
        projectJson("p6", "c2", "蓝海零售", "会员中心与积分商城",
                    "仓库管理系统，包含拣货、盘点和出入库接口，以及与 ERP 的夜间对账同步任务。"),
        projectJson("p7", "c2", "蓝海零售", "仓储系统 WMS", ""),
        projectJson("p8", "c3", "Acme", "Shop", "web shop"),
    });
    HalvoJson scenario;
    scenario["customers.list"] = {{"result", customers}};
    scenario["projects.list"] = {{"result", projects}};
    return scenario;
}

}  // namespace

// The page at its share of the dashboard on small and wide windows, in both
// looks: nothing overlaps, every button can be pressed, a PNG per case; and
// its dialogs fit the smallest window.
TEST(CmdbPageLayout, HoldsBesideTheAgentPanelInBothLooks) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    FakeCoreScenario fake(busyScenario());
    UseCore core("HALVO_FAKE_CORE");
    for (const PageLayoutCase& c : pageLayoutCases()) {
        SCOPED_TRACE(c.name().toStdString());
        // The look is applied before the page is built, so the page starts in it.
        c.apply();
        PageContextBus bus;
        CmdbPage page(&bus);
        showForLayoutCheck(page, c.page());
        ASSERT_TRUE(waitLoaded(page));
        // Laid out a second time because the first call came before the sections existed; the
        // checks need the page with its content in place.
        showForLayoutCheck(page, c.page());
        EXPECT_EQ(page.shownSections().size(), 4);
        EXPECT_TRUE(pageHolds(page, c, QStringLiteral("cmdb")));

        // The dialogs are checked at the smallest window only, as one that fits there also fits
        // the wider ones.
        if (c.window != QSize(1024, 700))
            continue;
        // A reference into the page's own snapshot; it stays valid because the page is not
        // reloaded before this round ends.
        const CmdbSnapshot& snapshot = *page.snapshot();
        AddCustomerDialog customer(snapshot.customers.first());
        EXPECT_TRUE(dialogFitsWindow(customer, c.window, pageLayoutShot(QStringLiteral("cmdb-customer-dialog"), c)));
        AddProjectDialog project(snapshot.customers, snapshot.projects.first(), std::nullopt);
        EXPECT_TRUE(dialogFitsWindow(project, c.window, pageLayoutShot(QStringLiteral("cmdb-project-dialog"), c)));
        // The errors shown under the fields too.
        AddCustomerDialog blankCustomer(std::nullopt);
        // The refused save adds the error line under the name, which needs more height than the
        // untouched dialog.
        blankCustomer.saveButton()->click();
        EXPECT_TRUE(dialogFitsWindow(blankCustomer, c.window,
                                     pageLayoutShot(QStringLiteral("cmdb-customer-dialog-error"), c)));
        // The variant without customers has a line of text instead of the box, so its layout is
        // checked separately.
        AddProjectDialog none({}, std::nullopt, std::nullopt);
        EXPECT_TRUE(dialogFitsWindow(none, c.window, pageLayoutShot(QStringLiteral("cmdb-project-dialog-none"), c)));
    }
    // Undoes the look set by the last case, which would otherwise carry over to tests that run
    // later.
    resetPageLook();
}
