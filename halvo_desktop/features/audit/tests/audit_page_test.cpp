// The audit page: its label rules in both languages, the search and the six
// dropdowns over loaded records, and records written through the real core.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/agent/cards/quick_prompt_menu.h"
#include "features/audit/audit_page.h"
#include "features/audit/audit_widgets.h"
#include "testing/layout_checks.h"
#include "testing/page_layout_cases.h"
#include "testing/page_test_support.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// Runs the event loop until the page has its answer, which arrives through that loop. After 20
// seconds it gives up and returns false, and the tests stop there by asserting on the result.
bool waitLoaded(AuditPage& page) {
    return QTest::qWaitFor([&] { return !page.loading(); }, 20000);
}

// Keeps the shown order, so comparing the list checks the order of the records as well as the
// filtering.
QStringList shownIds(const AuditPage& page) {
    QStringList ids;
    for (const OperationLogView& log : page.shownLogs())
        ids.push_back(log.id);
    return ids;
}

HalvoJson logJson(const char* id, const char* actorType, const char* operation, const char* status,
                  const char* risk, HalvoJson more = HalvoJson::object()) {
    HalvoJson log{{"id", id},
                  {"actor_type", actorType},
                  {"operation_type", operation},
                  {"status", status},
                  {"risk_level", risk},
                  {"started_at", "2026-12-01T08:00:00Z"}};
    // Laid over the base fields key by key, so the extra object can add a field or replace one of
    // the six above.
    for (auto it = more.begin(); it != more.end(); ++it)
        log[it.key()] = it.value();
    return log;
}

// The records differ where the rules do. l1 has a server name, an exit code and a duration; l2 has
// a server id without a name, and two paths in place of a command; l3 has neither server nor
// customer; l4 has spaces around its server name and a risk in upper case.
HalvoJson fourLogs() {
    return HalvoJson::array({
        logJson("l1", "user", "ssh.exec", "success", "low",
                {{"actor_id", "ops"}, {"server_name", "web-01"}, {"customer_name", "Acme"}, {"project_name", "Shop"},
                 {"command", "SYSTEMCTL status nginx"}, {"exit_code", 0}, {"duration_ms", 120}}),
        logJson("l2", "agent", "sftp.upload", "failed", "medium",
                {{"agent_name", "HalvoAgent"}, {"server_id", "s-2"}, {"source_path", "/tmp/a.tar"},
                 {"target_path", "/srv/a.tar"}, {"stderr_summary", "permission denied"}, {"customer_name", "Blue"}}),
        logJson("l3", "system", "service.stop", "blocked", "high", {{"reason", "policy said no"}}),
        logJson("l4", "user", "scan_server", "running", "HIGH", {{"server_name", " web-02 "}}),
    });
}

// Maps a method name to the result the fake core gives for it, so the page's one list request gets
// these records.
HalvoJson scenarioOf(const HalvoJson& logs) {
    HalvoJson scenario;
    scenario["audit.list"] = {{"result", logs}};
    return scenario;
}

// Takes the JSON through the DTO and fromDto, so the rule tests work on views made the same way as
// those loadSnapshot puts in a snapshot.
OperationLogView viewOf(const HalvoJson& json) { return OperationLogView::fromDto(OperationLogDto::fromJson(json)); }

}  // namespace

// One log is filled in from the weakest field to the strongest, and each new value has to take
// over from the one before. For the actor that is the type, then the id, then the agent name; for
// the target it is "本地", then the server id, then the server name.
TEST(AuditRules, LogViewLabels) {
    OperationLogView log;
    log.actorType = QStringLiteral("user");
    EXPECT_EQ(log.actorLabel(), QStringLiteral("user"));
    EXPECT_EQ(log.targetLabel(), QStringLiteral("本地"));
    log.actorId = QStringLiteral("ops");
    EXPECT_EQ(log.actorLabel(), QStringLiteral("user · ops"));
    log.agentName = QStringLiteral("HalvoAgent");
    EXPECT_EQ(log.actorLabel(), QStringLiteral("user · HalvoAgent"));
    log.serverId = QStringLiteral("s-1");
    EXPECT_EQ(log.targetLabel(), QStringLiteral("s-1"));
    log.serverName = QStringLiteral("web");
    EXPECT_EQ(log.targetLabel(), QStringLiteral("web"));

    struct Path {
        const char* source;
        const char* target;
        const char* text;
    };
    // The same log serves all four rounds, so both paths are set every time, blanks included, or a
    // path from the round before would stay.
    for (const Path& p : {Path{"", "", ""}, Path{"/a", "", "/a"}, Path{"", "/b", "/b"}, Path{"/a", "/b", "/a -> /b"}}) {
        log.sourcePath = QString::fromUtf8(p.source);
        log.targetPath = QString::fromUtf8(p.target);
        EXPECT_EQ(pathOperationText(log), QString::fromUtf8(p.text));
    }

    AuditSnapshot snapshot;
    for (const HalvoJson& json : fourLogs())
        snapshot.logs.push_back(viewOf(json));
    // l2 is the one counted: l3 did not succeed either, but its status is "blocked", and the count
    // compares with "failed" exactly.
    EXPECT_EQ(snapshot.failedCount(), 1);
    EXPECT_EQ(snapshot.highRiskCount(), 1) << "HIGH is not high";
}

TEST(AuditRules, LabelsInBothLanguages) {
    // The language list given here is English, yet the first round expects Chinese, so the result
    // has to follow the preference set in the loop.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    struct Case {
        QString (*label)(const QString&);
        const char* value;
        const char* chinese;
        const char* english;
    };
    const Case cases[] = {
        {&auditStatusLabel, "success", "成功", "Succeeded"},  {&auditStatusLabel, "failed", "失败", "Failed"},
        {&auditStatusLabel, "running", "执行中", "Running"},   {&auditStatusLabel, "pending", "等待中", "Pending"},
        {&auditStatusLabel, "blocked", "blocked", "blocked"},  {&auditRiskLabel, "low", "低", "Low"},
        {&auditRiskLabel, "medium", "中", "Medium"},            {&auditRiskLabel, "high", "高", "High"},
        {&auditRiskLabel, "HIGH", "HIGH", "HIGH"},              {&auditOperationLabel, "ssh.exec", "ssh.exec", "Run SSH command"},
        {&auditOperationLabel, "sftp.delete", "sftp.delete", "Delete remote file"},
        {&auditOperationLabel, "scan_server", "scan_server", "Run scan"},
        {&auditOperationLabel, "scan.manual", "scan.manual", "Run scan"},
        {&auditOperationLabel, "custom.op", "custom.op", "custom.op"},
    };
    OperationLogView user;
    user.actorType = QStringLiteral("user");
    user.actorId = QStringLiteral("ops");
    OperationLogView agent;
    agent.actorType = QStringLiteral("agent");
    agent.agentName = QStringLiteral("HalvoAgent");
    // Set although the agent name is set too, to show that the label leaves the id out when there
    // is a name.
    agent.actorId = QStringLiteral("ignored");
    OperationLogView system;
    system.actorType = QStringLiteral("system");
    OperationLogView other;
    // A type without a translation and without a name or id: the label is the raw type alone, in
    // both languages.
    other.actorType = QStringLiteral("cron");
    for (bool english : {false, true}) {
        // Has to come before the calls below, because the label functions read the language when
        // they are called.
        appLanguagePreference().setValue(english ? AppLanguagePreference::English : AppLanguagePreference::Chinese);
        for (const Case& c : cases)
            EXPECT_EQ(c.label(QString::fromUtf8(c.value)), QString::fromUtf8(english ? c.english : c.chinese))
                << c.value << " english=" << english;
        EXPECT_EQ(auditActorLabel(user), english ? QStringLiteral("You · ops") : QStringLiteral("自己 · ops"));
        EXPECT_EQ(auditActorLabel(agent), QStringLiteral("Agent · HalvoAgent"));
        EXPECT_EQ(auditActorLabel(system), english ? QStringLiteral("System") : QStringLiteral("系统"));
        EXPECT_EQ(auditActorLabel(other), QStringLiteral("cron"));

        // A badge relabels itself in place.
        AuditStatusBadge badge(QStringLiteral("failed"));
        EXPECT_EQ(badge.text(), english ? QStringLiteral("Failed") : QStringLiteral("失败"));
    }
    // The badges in the loop are built after the switch, so they would pass with a label fixed at
    // construction. This one lives through the changes, so its text has to be updated by
    // followLanguage.
    AuditStatusBadge badge(QStringLiteral("success"));
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    EXPECT_EQ(badge.text(), QStringLiteral("成功"));
    appLanguagePreference().setValue(AppLanguagePreference::English);
    EXPECT_EQ(badge.text(), QStringLiteral("Succeeded"));
    // The page tests further down compare Chinese texts, so Chinese is left as the preference.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);

    // Colours: accent for anything unlisted.
    EXPECT_EQ(auditStatusColor(QStringLiteral("failed")), dangerOf());
    EXPECT_EQ(auditStatusColor(QStringLiteral("running")), warnOf());
    EXPECT_EQ(auditStatusColor(QStringLiteral("blocked")), accentOf());
    EXPECT_EQ(auditRiskColor(QStringLiteral("high")), dangerOf());
    EXPECT_EQ(auditRiskColor(QStringLiteral("medium")), warnOf());
    // The risk is compared exactly here as well, so "HIGH" gets the accent colour and not the
    // danger one.
    EXPECT_EQ(auditRiskColor(QStringLiteral("HIGH")), accentOf());
}

TEST(AuditRules, SearchCoversTheTwentyThreeFieldsInAnyCase) {
    // Most values have an ending of their own, from actor-a to why-m, so a failed hit names the
    // field that the search has stopped covering.
    const HalvoJson full = logJson(
        "id-xyz", "user", "ssh.exec", "success", "low",
        {{"actor_id", "actor-a"}, {"agent_name", "agent-b"}, {"task_id", "task-c"}, {"server_id", "srv-d"},
         {"server_name", "name-e"}, {"customer_name", "cust-f"}, {"project_name", "proj-g"}, {"command", "cmd-h"},
         {"source_path", "/src-i"}, {"target_path", "/dst-j"}, {"exit_code", 137}, {"stdout_summary", "out-k"},
         {"stderr_summary", "err-l"}, {"reason", "why-m"}, {"finished_at", "2026-12-01T08:00:09Z"}});
    const OperationLogView log = viewOf(full);
    // Some hits check more than one field's text. "user · agent-b" stands in no single field and
    // matches the joined actor label; "137" matches a number as text; "08:00:09" is part of the
    // finish time; "  cmd-h  " is found because the search text is trimmed.
    const char* hits[] = {"ID-XYZ", "user", "ACTOR-A", "agent-b", "user · agent-b", "task-c", "srv-d",  "NAME-E",
                          "cust-f", "proj-g", "ssh.exec", "CMD-H", "/src-i", "/dst-j", "137", "out-k",
                          "err-l", "success", "low", "why-m", "2026-12-01t08:00:00z", "08:00:09", "  cmd-h  "};
    for (const char* hit : hits) {
        AuditFilters filters;
        filters.search = QString::fromUtf8(hit);
        EXPECT_TRUE(matchesAuditFilters(log, filters)) << hit;
    }
    OperationLogView local = viewOf(logJson("l", "user", "ssh.exec", "success", "low", {{"duration_ms", 4242}}));
    // The search covers raw codes, not the translations the page shows: "自己" does not find "user",
    // nor "成功" find "success". The duration is left out as well, so 4242 finds nothing though the
    // record has it.
    for (const char* miss : {"自己", "成功", "4242", "Run SSH command"}) {
        AuditFilters filters;
        filters.search = QString::fromUtf8(miss);
        EXPECT_FALSE(matchesAuditFilters(local, filters)) << miss;
    }
    AuditFilters target;
    target.search = QStringLiteral("本地");
    EXPECT_TRUE(matchesAuditFilters(local, target)) << "the target label is searched";

    QList<OperationLogView> logs;
    for (const HalvoJson& json : fourLogs())
        logs.push_back(viewOf(json));
    // Upper case sorts before lower case, so "HIGH" comes first, and it stays a choice apart from
    // "high".
    EXPECT_EQ(auditOptions(logs, AuditFilterField::Risk, {}), (QStringList{"HIGH", "high", "low", "medium"}));
    EXPECT_EQ(auditOptions(logs, AuditFilterField::Customer, {}), (QStringList{"Acme", "Blue"}));
    // A chosen value that no record has is added and sorted in with the rest, so the dropdown can
    // go on showing it.
    EXPECT_EQ(auditOptions(logs, AuditFilterField::Customer, QStringLiteral("Zed")),
              (QStringList{"Acme", "Blue", "Zed"}));
    // A chosen value that the records do have is not listed twice.
    EXPECT_EQ(auditOptions(logs, AuditFilterField::Actor, QStringLiteral("user")), (QStringList{"agent", "system", "user"}));
}

TEST(AuditPage, DropdownsAndSearchNarrowWhileTheHeaderCountsStay) {
    // The fake core has to be in place before the page is built, because the page loads its
    // records without being asked to.
    FakeCoreScenario fake(scenarioOf(fourLogs()));
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    AuditPage page(&bus);
    page.resize(1000, 900);
    page.show();
    // Read before the event loop has run, so the answer cannot have arrived and the loading text
    // must still be there.
    EXPECT_EQ(page.headerSource(), QStringLiteral("正在加载操作日志..."));
    ASSERT_TRUE(waitLoaded(page));
    EXPECT_EQ(page.headerSource(), QStringLiteral("4 条记录 · 失败 1 · 高风险 1"));
    EXPECT_EQ(shownIds(page), (QStringList{"l1", "l2", "l3", "l4"}));
    EXPECT_EQ(page.filterBar()->field()->objectName(), QStringLiteral("audit-search-field"));
    // Taken once the load is over; the count is compared again after all the filtering, to prove
    // that it is done on the page and not by the core.
    const size_t requests = fake.requestLines().size();
    // The whole line is compared, so a new parameter, another order or a changed limit fails here.
    // All filter fields go out empty: the page asks for the newest 100 records and narrows them
    // itself.
    EXPECT_EQ(fake.requestLines().front(),
              R"({"id":1,"method":"audit.list","params":{"server_id":"","customer_id":"","project_id":"","actor_type":"","actor_id":"","agent_name":"","task_id":"","operation_type":"","status":"","risk_level":"","limit":100}})");

    struct Case {
        AuditFilterField field;
        const char* value;
        QStringList shown;
    };
    const Case cases[] = {
        {AuditFilterField::Actor, "user", {"l1", "l4"}},
        {AuditFilterField::Customer, "Blue", {"l2"}},
        {AuditFilterField::Project, "Shop", {"l1"}},
        {AuditFilterField::Operation, "service.stop", {"l3"}},
        {AuditFilterField::Status, "blocked", {"l3"}},
        {AuditFilterField::Risk, "HIGH", {"l4"}},
    };
    for (const Case& c : cases) {
        DarkFilterDropdown* dropdown = page.filterBar()->dropdown(c.field);
        const int index = dropdown->findData(QString::fromUtf8(c.value));
        // Entry 0 stands for no filter and findData gives -1 for a value that is not there, so a
        // real choice has to be above 0.
        ASSERT_GT(index, 0) << c.value;
        dropdown->setCurrentIndex(index);
        // A Qt combo box emits activated when the user chooses an entry, not when setCurrentIndex
        // is called, so the test emits it to stand for the choice.
        emit dropdown->activated(index);
        EXPECT_EQ(shownIds(page), c.shown) << c.value;
        EXPECT_EQ(page.headerSource(), QStringLiteral("%1 / 4 条记录 · 失败 1 · 高风险 1").arg(c.shown.size()));
        EXPECT_TRUE(page.filterBar()->clearFiltersButton()->isEnabled());
        // Choosing entry 0 takes this filter off again. Without it the cases would add up, and
        // "Blue" after "user" would show nothing.
        emit dropdown->activated(0);
    }
    EXPECT_EQ(page.headerSource(), QStringLiteral("4 条记录 · 失败 1 · 高风险 1"));
    EXPECT_FALSE(page.filterBar()->clearFiltersButton()->isEnabled());

    // The command in l1 begins with "SYSTEMCTL", so this finds it only if case is ignored.
    page.filterBar()->field()->setText(QStringLiteral("systemctl"));
    EXPECT_EQ(shownIds(page), QStringList{"l1"});
    // l3 alone has neither a server name nor a server id, so its target label is the one that
    // reads "本地"; l2 shows its id instead.
    page.filterBar()->field()->setText(QStringLiteral("本地"));
    EXPECT_EQ(shownIds(page), QStringList{"l3"});
    // The cards show this word for a user, but the records hold "user", so the search finds
    // nothing.
    page.filterBar()->field()->setText(QStringLiteral("自己"));
    EXPECT_TRUE(shownIds(page).isEmpty());
    // There are records and the filter hides them, which calls for another panel than an empty log
    // does.
    EXPECT_EQ(page.shownBody(), page.emptyFilteredPanel());
    EXPECT_EQ(page.headerSource(), QStringLiteral("0 / 4 条记录 · 失败 1 · 高风险 1"));
    page.clearFilters();
    // Clearing has to empty the field as well as the state, or the page would show all records
    // beside a search text that no longer applies.
    EXPECT_EQ(page.filterBar()->field()->text(), QString());
    EXPECT_EQ(shownIds(page), (QStringList{"l1", "l2", "l3", "l4"}));
    EXPECT_EQ(fake.requestLines().size(), requests) << "filtering sent a request";

    // Card contents: target, exit, duration, binding, the paths.
    const QList<OperationLogView> shown = page.shownLogs();
    const OperationLogView& first = shown.at(0);
    // The quick-prompt menu at the first row's end carries that record's ids.
    QuickPromptMenu* menu = page.quickPromptMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->prompts(), quickPromptsFor(QStringLiteral("audit")));
    // The keys are not the record's field names: trace_id takes the task id, and operator takes
    // the actor id.
    EXPECT_EQ(menu->values(), (QHash<QString, QString>{{"trace_id", first.taskId},
                                                        {"operator", first.actorId},
                                                        {"server_id", first.serverId},
                                                        {"command", first.command}}));
    AuditLogList* list = page.listView();
    // The card's place comes from the delegate's own function and the row's rectangle, so the
    // check holds for other widths. The one fixed number is the gap of 16 between the menu and the
    // card's right edge.
    const QRect firstCard = AuditRowDelegate::cardRect(list->visualRect(list->model()->index(0, 0)));
    EXPECT_EQ(menu->geometry().right(), firstCard.right() - 16);
    // The order is actor, target, start time, duration, exit code. An exit code of 0 is shown like
    // any other and not taken for a missing one.
    EXPECT_EQ(auditMetaTexts(first), (QStringList{"自己 · ops", "web-01", "2026-12-01T08:00:00Z", "120 ms", "exit 0"}));
    // l2 has no command, so its two paths stand in for it.
    EXPECT_EQ(auditCommandText(shown.at(1)), QStringLiteral("/tmp/a.tar -> /srv/a.tar"));
    EXPECT_EQ(auditMetaTexts(shown.at(2)).at(1), QStringLiteral("本地"));
    EXPECT_EQ(auditStatusLabel(shown.at(2).status), QStringLiteral("blocked"));
    EXPECT_EQ(auditBindingText(shown.at(0)), QStringLiteral("Acme / Shop"));
    // A customer without a project gets a filler text for the project, while a record with
    // neither, such as l3, gives no binding text at all.
    EXPECT_EQ(auditBindingText(shown.at(1)), QStringLiteral("Blue / 未绑定项目"));
    EXPECT_TRUE(auditBindingText(shown.at(2)).isEmpty());
    // Painted texts reach assistive tools through the row's description.
    EXPECT_TRUE(list->model()
                    ->index(1, 0)
                    .data(Qt::AccessibleDescriptionRole)
                    .toString()
                    .contains(QStringLiteral("permission denied")));
    // Hovering another row moves the menu there with that row's ids.
    emit list->entered(list->model()->index(1, 0));
    // l1 has a command and l2 has none, so the value has to change to an empty one; a menu that
    // kept the first row's values would fail.
    EXPECT_EQ(menu->values().value("command"), shown.at(1).command);
    EXPECT_EQ(menu->geometry().top(),
              AuditRowDelegate::menuPosition(list->visualRect(list->model()->index(1, 0)), list->font()).y());
}

// Assistive tools reach the quick-prompt menu on every card, not only on the
// hovered one, and pressing it opens the menu for that record.
TEST(AuditPage, EveryCardOffersItsPromptMenuToAssistiveTools) {
    FakeCoreScenario fake(scenarioOf(fourLogs()));
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    AuditPage page(&bus);
    page.resize(1000, 900);
    page.show();
    ASSERT_TRUE(waitLoaded(page));
    AuditLogList* list = page.listView();
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(view, nullptr);
    // Each of the four records has to be a child of the view for assistive tools to step through
    // them.
    ASSERT_EQ(view->childCount(), 4);
    // The third card is neither the first, where the menu sits after loading, nor hovered, so the
    // button found here does not depend on where the menu is at the moment.
    QAccessibleInterface* row = view->child(2);
    EXPECT_EQ(row->text(QAccessible::Description), list->model()->index(2, 0).data(Qt::AccessibleDescriptionRole));
    ASSERT_EQ(row->childCount(), 1);
    QAccessibleInterface* button = row->child(0);
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Agent 快捷操作"));
    const QPoint at = AuditRowDelegate::menuPosition(list->visualRect(list->model()->index(2, 0)), list->font());
    // An accessible rectangle is in screen coordinates and menuPosition works in those of the
    // viewport, so the point is mapped before they are compared.
    EXPECT_EQ(button->rect().topLeft(), list->viewport()->mapToGlobal(at));

    QuickPromptMenu* menu = page.quickPromptMenu();
    // Checked first, so that the open menu found after the press is known to come from the press.
    EXPECT_EQ(menu->openMenu(), nullptr);
    // The press has to do what a hover and a click do together: move the one shared menu to this
    // row, give it the row's values and open it.
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(menu->values().value("trace_id"), page.shownLogs().at(2).taskId);
    EXPECT_EQ(menu->pos(), at);
    ASSERT_NE(menu->openMenu(), nullptr);
    // Closed by hand so that no popup is left open while the page is destroyed.
    menu->openMenu()->close();
}

TEST(AuditPage, AChosenCustomerStaysOfferedAfterAReloadThatLacksIt) {
    FakeCoreScenario fake(scenarioOf(fourLogs()));
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    AuditPage page(&bus);
    ASSERT_TRUE(waitLoaded(page));
    DarkFilterDropdown* customers = page.filterBar()->dropdown(AuditFilterField::Customer);
    const int blue = customers->findData(QStringLiteral("Blue"));
    customers->setCurrentIndex(blue);
    emit customers->activated(blue);
    HalvoJson logs = fourLogs();
    // Index 1 is l2, which is the one Blue record and also the failed one. That is why the header
    // below reads 失败 0 and a total of 3, with none shown.
    logs.erase(1);
    fake.setScenario(scenarioOf(logs));
    page.reload();
    // This wait relies on loading() being true again once reload() returns; otherwise it would end
    // at once and the checks would see the old records.
    ASSERT_TRUE(waitLoaded(page));
    EXPECT_GT(customers->findData(QStringLiteral("Blue")), 0);
    // The choice has to survive the refill of the dropdown, not just be listed in it, or the bar
    // would show no filter while the page still applied one.
    EXPECT_EQ(customers->value(), QStringLiteral("Blue"));
    EXPECT_EQ(page.shownBody(), page.emptyFilteredPanel());
    EXPECT_EQ(page.headerSource(), QStringLiteral("0 / 3 条记录 · 失败 0 · 高风险 1"));
}

TEST(AuditPage, InitialQueryReplacesOnlyTheSearchText) {
    FakeCoreScenario fake(scenarioOf(fourLogs()));
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    // The query is given before any record is there. It matches the server name of l1 alone, so
    // one of four is shown once the load ends.
    AuditPage page(&bus, nullptr, QStringLiteral("web-01"));
    ASSERT_TRUE(waitLoaded(page));
    // The filtered form as soon as the records arrive.
    EXPECT_EQ(page.headerSource(), QStringLiteral("1 / 4 条记录 · 失败 1 · 高风险 1"));
    DarkFilterDropdown* status = page.filterBar()->dropdown(AuditFilterField::Status);
    const int index = status->findData(QStringLiteral("running"));
    // The current index is not set here, so the filter has to take its value from the index the
    // signal carries.
    emit status->activated(index);
    // The status chosen above must stay in force: l4 is the record that is running and has web-02
    // as its server. The spaces around that name do no harm, as the search looks for the text
    // anywhere in it.
    page.setInitialQuery(QStringLiteral("web-02"));
    EXPECT_EQ(page.filterBar()->field()->text(), QStringLiteral("web-02"));
    EXPECT_EQ(page.filters().values[int(AuditFilterField::Status)], QStringLiteral("running"));
    EXPECT_EQ(shownIds(page), QStringList{"l4"});
    // Lets queued events run before the bus is read.
    QTest::qWait(0);
    EXPECT_EQ(bus.current().pageKey, QStringLiteral("audit"));
    EXPECT_EQ(bus.current().title, QStringLiteral("审计"));
}

TEST(AuditPage, WithoutACoreTheBannerAndTheEmptyPanel) {
    // In place before the page is built, so the page's first load finds no core and ends with a
    // message and no records.
    ScopedCoreResolver resolver(noCoreResolver());
    PageContextBus bus;
    AuditPage page(&bus);
    ASSERT_TRUE(waitLoaded(page));
    EXPECT_EQ(page.banner()->messageLabel()->sourceText(), HalvoCoreRuntime::notReadyMessage());
    // Nothing was loaded and no filter is set, so this is the panel for an empty log and not the
    // one for a filter without hits.
    EXPECT_EQ(page.shownBody(), page.emptyPanel());
    // The counts are shown as zeros beside the banner; a failed load does not leave the header at
    // the loading text.
    EXPECT_EQ(page.headerSource(), QStringLiteral("0 条记录 · 失败 0 · 高风险 0"));
}

TEST(RealCoreTest, AuditPageShowsRecordsWrittenThroughTheCore) {
    // The counts and the order below are exact, so the core has to start with an empty log.
    TemporaryCoreEnvironment home;
    UseCore core("HALVO_REAL_CORE");
    {
        // The client that writes has a scope of its own and is closed before the page is built, so
        // the page reads what the core has stored.
        std::unique_ptr<HalvoRpcClient> client = resolveCore().createClient();
        QObject receiver;
        Awaited<CustomerDto> customer;
        // The customer has to exist first, because the first record below refers to it by the id
        // the core gives out.
        client->createCustomer(CreateCustomerRequest{"Acme", "", ""}, &receiver, customer.handler());
        const QString customerId = customer.value().id;
        // The start times go up by a minute in the order of writing, so newest first is this list
        // reversed. Just the first record has a customer, and none has a server.
        const HalvoJson records[] = {
            {{"actor_type", "user"}, {"actor_id", "ops"}, {"operation_type", "ssh.exec"}, {"command", "uptime"},
             {"status", "success"}, {"risk_level", "low"}, {"customer_id", customerId.toStdString()},
             {"started_at", "2026-12-01T08:00:00Z"}},
            {{"actor_type", "agent"}, {"agent_name", "HalvoAgent"}, {"operation_type", "service.restart"},
             {"status", "failed"}, {"risk_level", "medium"}, {"started_at", "2026-12-01T08:01:00Z"}},
            {{"actor_type", "system"}, {"operation_type", "sftp.delete"}, {"status", "blocked"},
             {"risk_level", "high"}, {"target_path", "/etc/passwd"}, {"started_at", "2026-12-01T08:02:00Z"}},
            {{"actor_type", "user"}, {"operation_type", "ssh.exec"}, {"command", "REBOOT"}, {"status", "running"},
             {"risk_level", "HIGH"}, {"started_at", "2026-12-01T08:03:00Z"}},
        };
        for (const HalvoJson& record : records) {
            const HalvoRpcOutcome outcome = callAndWait(*client, receiver, "audit.record", record);
            // A record that cannot be written stops the test here with the core's error, rather
            // than showing up later as a wrong count.
            ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
        }
        client->close();
    }
    PageContextBus bus;
    AuditPage page(&bus);
    ASSERT_TRUE(waitLoaded(page));
    // The page itself is never shown in this test, so isVisible() would be false in any case;
    // isVisibleTo asks whether the banner would show if the page did.
    EXPECT_FALSE(page.banner()->isVisibleTo(&page));
    // Newest first.
    QStringList commands;
    for (const OperationLogView& log : page.shownLogs())
        commands.push_back(auditCommandText(log));
    // The delete has no command, so its target path is shown, and the service restart has neither
    // command nor path and gives an empty text.
    EXPECT_EQ(commands, (QStringList{"REBOOT", "/etc/passwd", "", "uptime"}));
    EXPECT_EQ(page.headerSource(), QStringLiteral("4 条记录 · 失败 1 · 高风险 1"));
    // The record was written with the customer's id alone, so the name has to come back from the
    // core's own lookup.
    EXPECT_EQ(page.shownLogs().at(3).customerName, QStringLiteral("Acme"));
    EXPECT_EQ(auditMetaTexts(page.shownLogs().at(3)).at(1), QStringLiteral("本地"));

    // The stored command is "REBOOT", so this checks the search in any case on records that went
    // through the real core.
    page.filterBar()->field()->setText(QStringLiteral("reboot"));
    EXPECT_EQ(page.shownLogs().size(), 1);
    EXPECT_EQ(page.headerSource(), QStringLiteral("1 / 4 条记录 · 失败 1 · 高风险 1"));
    // Emptied before the customer is chosen, since the two would otherwise apply together and
    // leave nothing: the REBOOT record has no customer.
    page.filterBar()->field()->clear();
    DarkFilterDropdown* customers = page.filterBar()->dropdown(AuditFilterField::Customer);
    const int acme = customers->findData(QStringLiteral("Acme"));
    ASSERT_GT(acme, 0);
    emit customers->activated(acme);
    EXPECT_EQ(page.shownLogs().size(), 1);
}

namespace {

// A busy log: long names, long commands and texts, many values per filter.
HalvoJson busyLogs() {
    HalvoJson logs = HalvoJson::array({
        logJson("b1", "user", "ssh.exec", "success", "low",
                {{"actor_id", "operations.lead@northwind-logistics.example"},
                 {"server_name", "production-web-frontend-eu-west-01.northwind.internal"},
                 {"customer_name", "Northwind Logistics International Holdings"},
                 {"project_name", "Customer self-service portal and order tracking"},
                 {"command", "sudo journalctl -u nginx.service --since '2026-12-17 06:00' --no-pager | grep -i "
                             "'upstream timed out' | tail -n 200"},
                 {"exit_code", 0}, {"duration_ms", 842},
                 {"stdout_summary", "2026/12/17 06:58:12 [error] 1234#1234: *5678 upstream timed out (110: Connection "
                                    "timed out) while reading response header from upstream"}}),
        logJson("b2", "agent", "service.restart", "failed", "medium",
                {{"agent_name", "HalvoAgent"}, {"server_name", "db-primary-02"}, {"customer_name", "蓝海零售集团华东区"},
                 {"project_name", "会员中心与积分商城"}, {"command", "systemctl restart postgresql@15-main"},
                 {"exit_code", 1}, {"duration_ms", 3120},
                 {"reason", "Restart the database so that the new connection pool configuration takes effect"},
                 {"stderr_summary", "Job for postgresql@15-main.service failed because the control process exited "
                                    "with error code. See \"systemctl status postgresql@15-main.service\"."}}),
        logJson("b3", "user", "sftp.upload", "running", "low",
                {{"actor_id", "ops"}, {"server_id", "srv-7f3a-long-identifier-0001"},
                 {"source_path", "C:/Users/operations/Documents/deployments/release-candidates/app-2.4.1-rc3.tar.gz"},
                 {"target_path", "/srv/releases/northwind/customer-portal/app-2.4.1-rc3.tar.gz"}}),
        logJson("b4", "system", "sftp.delete", "blocked", "high",
                {{"server_name", "web-01"}, {"target_path", "/etc/nginx/sites-enabled/customer-portal.conf"},
                 {"reason", "A high-risk file operation was blocked; it goes ahead only when confirmed explicitly."}}),
        logJson("b5", "user", "scan.manual", "pending", "low", {{"customer_name", "Acme"}, {"project_name", "Shop"}}),
    });
    // More values for every dropdown.
    const char* operations[] = {"service.stop", "service.start", "ssh.exec", "sftp.download", "scan_server"};
    // Cancelled and timeout, like critical below, have no label of their own, so the layout is
    // also tried with raw codes in the pills.
    const char* statuses[] = {"success", "failed", "cancelled", "timeout", "success"};
    const char* risks[] = {"low", "medium", "high", "critical", "low"};
    // The bound has to stay equal to the length of the three arrays. These five and the five above
    // make the 10 records the layout test counts.
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        // The string behind c_str() is a temporary that lives to the end of this statement, so it
        // outlasts the call. All five records have an agent name, which wins over the actor id, so
        // the users' rows carry it too.
        logs.push_back(logJson(("m" + n).c_str(), i % 2 ? "agent" : "user", operations[i], statuses[i], risks[i],
                               {{"actor_id", "engineer-" + n},
                                {"agent_name", "Automation agent " + n},
                                {"server_name", "app-server-" + n},
                                {"customer_name", "Customer with a rather long name number " + n},
                                {"project_name", "Project " + n + " of the migration to the new data centre"},
                                {"command", "df -h /var/lib/docker/overlay2 && du -sh /var/log/* | sort -h"}}));
    }
    return logs;
}

}  // namespace

// The page at its share of the dashboard on small and wide windows, in both
// looks, with a long customer chosen: nothing overlaps, every button can be
// pressed, and a PNG per case to look at.
TEST(AuditPageLayout, HoldsBesideTheAgentPanelInBothLooks) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    FakeCoreScenario fake(scenarioOf(busyLogs()));
    UseCore core("HALVO_FAKE_CORE");
    for (const PageLayoutCase& c : pageLayoutCases()) {
        // Puts the case's name into each failure below, as the same checks run for every size and
        // look.
        SCOPED_TRACE(c.name().toStdString());
        // Comes before the page is built, so the page is made and laid out in the look that is to
        // be checked.
        c.apply();
        PageContextBus bus;
        AuditPage page(&bus);
        showForLayoutCheck(page, c.page());
        ASSERT_TRUE(waitLoaded(page));
        DarkFilterDropdown* customers = page.filterBar()->dropdown(AuditFilterField::Customer);
        const int chosen = customers->findData(QStringLiteral("Northwind Logistics International Holdings"));
        // Stops if the long name is missing, since the filter bar would then be checked without
        // the wide value this case is about.
        ASSERT_GT(chosen, 0);
        customers->setCurrentIndex(chosen);
        emit customers->activated(chosen);
        // The chosen record contains this letter, in "sudo" for one, so the search field is filled
        // too and the record stays: a full filter bar above a single card.
        page.filterBar()->field()->setText(QStringLiteral("o"));
        // Called again because the filters have changed what the page holds since it was first
        // shown; the same goes for the call after clearing.
        showForLayoutCheck(page, c.page());
        EXPECT_EQ(page.shownLogs().size(), 1);
        EXPECT_TRUE(pageHolds(page, c, QStringLiteral("audit")));

        // All records, no filter.
        page.clearFilters();
        showForLayoutCheck(page, c.page());
        EXPECT_EQ(page.shownLogs().size(), 10);
        EXPECT_TRUE(pageHolds(page, c, QStringLiteral("audit-all")));
    }
    // The cases change the look one after another, so it is reset once they are done.
    resetPageLook();
}
