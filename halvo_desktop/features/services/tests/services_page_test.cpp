// The services repository and page on the fake core's scripted replies and
// without a core: offline results, drafts, filters, the option checks, the
// confirmations, the cards' controls and the dialogs.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "features/agent/cards/quick_prompt_menu.h"

#include "app/dashboard_screen.h"
#include "app/navigation_rail.h"
#include "client/state/data_change_bus.h"
#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/audit/audit_widgets.h"
#include "features/services/service_cards.h"
#include "features/services/service_dialogs.h"
#include "features/services/services_page.h"
#include "features/services/tests/services_test_support.h"
#include "testing/layout_checks.h"
#include "testing/page_layout_cases.h"
#include "testing/page_test_support.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

// Readable texts in failure messages (found by argument lookup).
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Runs the event loop until the load ends. It gives false after 20 seconds, so callers must assert
// on it.
bool waitLoaded(ServicesPage& page) { return QTest::qWaitFor([&] { return !page.loading(); }, 20000); }

// Builds one entry of the services.list reply. The server id is derived from the name, web-01
// giving id-web-01, which matches the ids in the servers.list reply.
HalvoJson serviceJson(const char* id, const char* server, const char* name, const char* type, int port,
                      HalvoJson more = HalvoJson::object()) {
    HalvoJson out{{"id", id},     {"server_id", std::string("id-") + server},
                  {"server_name", server}, {"name", name}, {"type", type}, {"port", port}};
    // Merged last, so a key in more also replaces a basic field of the same name.
    for (auto it = more.begin(); it != more.end(); ++it)
        out[it.key()] = it.value();
    return out;
}

HalvoJson serverJson(const char* id, const char* name) {
    return {{"id", id}, {"name", name}, {"host", "10.0.0.8"}, {"port", 22}, {"username", "ops"}};
}

// Four services on three servers; web-01's nginx listens on 8080.
HalvoJson servicesScenario() {
    // Maps each method to its scripted reply, a result or an error, with an optional delay_ms
    // beside it. A load asks all three methods, so audit.list needs a reply too even though the
    // page shows none of it.
    HalvoJson scenario;
    // The commands and paths differ on purpose: they decide which controls each card enables, and
    // the table of expected buttons further down depends on them.
    scenario["services.list"] = {{"result", HalvoJson::array({
        serviceJson("s1", "web-01", "nginx", "nginx", 8080,
                    {{"status_command", "systemctl status nginx"}, {"stop_command", "systemctl stop nginx"},
                     {"log_path", "/var/log/nginx/error.log"}, {"deploy_path", "/etc/nginx"}}),
        serviceJson("s2", "web-01", "api", "docker", 0, {{"start_command", "docker start api"}}),
        serviceJson("s3", "db-02", "postgres", "systemd", 5432, {{"note", "primary"}}),
        serviceJson("s4", "app-03", "worker", "pm2", 0, {{"restart_command", "pm2 restart worker"}}),
    })}};
    scenario["servers.list"] = {{"result", HalvoJson::array({serverJson("id-app-03", "app-03"),
                                                             serverJson("id-db-02", "db-02"),
                                                             serverJson("id-web-01", "web-01")})}};
    scenario["audit.list"] = {{"result", HalvoJson::array()}};
    return scenario;
}

// Only status, output and risk vary. The command and action stay those of an nginx status check
// whatever was asked, which lets a test tell texts taken from the reply from those taken from the
// request.
HalvoJson operationResult(const char* status, const char* stdoutText, const char* stderrText, const char* risk) {
    return {{"result",
             {{"operation_id", "op-1"}, {"server_name", "web-01"}, {"service_name", "nginx"}, {"action", "status"},
              {"command", "systemctl status nginx"}, {"status", status}, {"risk", {{"level", risk}}},
              {"stdout", stdoutText}, {"stderr", stderrText}, {"message", "服务操作执行完成。"},
              {"audit_log", {{"id", "op-1"}}}}}};
}

// Has all four commands but by default neither log path nor port, so the logs and ports actions
// can be tried with and without the value they build their command from.
ManagedServiceView service(const QString& logPath = {}, std::int64_t port = 0) {
    ManagedServiceView s;
    s.id = QStringLiteral("svc-1");
    s.serverId = QStringLiteral("srv-1");
    s.serverName = QStringLiteral("web-01");
    s.name = QStringLiteral("nginx");
    s.type = QStringLiteral("nginx");
    s.port = port;
    s.logPath = logPath;
    s.statusCommand = QStringLiteral("systemctl status nginx");
    s.startCommand = QStringLiteral("systemctl start nginx");
    s.stopCommand = QStringLiteral("systemctl stop nginx");
    s.restartCommand = QStringLiteral("systemctl restart nginx");
    return s;
}

// Matches the raw request text, which works only while the JSON is written without blanks around
// the colon. An empty list means the method was never called, which is how tests prove that
// nothing was sent.
std::vector<std::string> methodLines(const FakeCoreScenario& fake, const std::string& method) {
    std::vector<std::string> out;
    for (const std::string& line : fake.requestLines()) {
        if (line.find("\"method\":\"" + method + "\"") != std::string::npos)
            out.push_back(line);
    }
    return out;
}

// The page on the fake core's scenario, shown and loading.
struct PageOnFakeCore {
    explicit PageOnFakeCore(const HalvoJson& scenario) : fake(scenario) {
        page.resize(1200, 800);
        page.show();
    }
    // Gives references, not copies, so a test can name both parts and still act on this host,
    // which has to outlive them.
    std::pair<FakeCoreScenario&, ServicesPage&> parts() { return {fake, page}; }

    // The order of these members matters. They are built from top to bottom, so the fake core and
    // its selection are in place before the page starts loading, and the page is destroyed first,
    // while the bus it points to still exists.
    FakeCoreScenario fake;
    UseCore core{"HALVO_FAKE_CORE"};
    PageContextBus bus;
    // The null pointer takes the place of the data change bus, so no change notice can start an
    // extra load in these tests.
    ServicesPage page{{}, {}, nullptr, &bus};
};

// The names come in the page's display order, after its filters.
QStringList shownNames(const ServicesPage& page) {
    QStringList names;
    for (const ManagedServiceView& service : page.shownServices())
        names.push_back(service.name);
    return names;
}

}  // namespace

// ---- repository ------------------------------------------------------------------------

TEST(ServiceRepository, FieldIntegersAndQuoting) {
    // Outer blanks, one sign and leading zeros are accepted, always in base ten: "045" is 45. Hex,
    // exponents, fractions and inner blanks give no value. A number too large is clamped to the
    // maximum rather than refused, so a range check after it still sees a value that is too big.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"045", 45}, {"  045 ", 45}, {"+7", 7}, {"-3", -3}, {"0", 0},
        {"0x10", std::nullopt}, {"1e3", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
        {"+", std::nullopt}, {"12 3", std::nullopt}, {"3.0", std::nullopt}, {"--3", std::nullopt},
        {"\xef\xbc\x94\xef\xbc\x95", std::nullopt},  // full-width digits
        {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseFieldInteger(QString::fromUtf8(text)), expected) << text;

    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'. An empty text becomes '' so that it still
    // counts as one argument.
    EXPECT_EQ(shellQuote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    EXPECT_EQ(shellQuote(QString()), QStringLiteral("''"));
}

TEST(ServiceRepository, WithoutACoreActionsGiveTheOfflineResultAndNothingStarts) {
    ScopedCoreResolver resolver(noCoreResolver());
    ServiceRepository repository;
    // The object the calls are made for. It is searched at the end for a client that should not
    // have been created.
    QObject caller;
    struct Case {
        QString action;
        bool confirm;
        ManagedServiceView service;
        int lines;
        QString status, risk, command, stderrText;
    };
    // An unconfirmed stop is blocked before the missing core matters; once confirmed it merely
    // fails. Stop is high risk, start and restart are medium and the rest low. Logs build a tail
    // command from the line count and the quoted path, and have none without a path; ports add the
    // grep only when the port is not 0.
    const Case cases[] = {
        {"stop", false, service(), 200, "blocked", "high", "systemctl stop nginx", "risk confirmation required"},
        {"stop", true, service(), 200, "failed", "high", "systemctl stop nginx", ""},
        {"restart", true, service(), 200, "failed", "medium", "systemctl restart nginx", ""},
        {"start", false, service(), 200, "failed", "medium", "systemctl start nginx", ""},
        {"status", false, service(), 200, "failed", "low", "systemctl status nginx", ""},
        {"logs", false, service("/var/log/app's.log"), 50, "failed", "low", "tail -n 50 '/var/log/app'\\''s.log'", ""},
        {"logs", false, service(), 50, "failed", "low", "", ""},
        {"ports", false, service({}, 8080), 200, "failed", "low", "ss -lntup | grep ':8080'", ""},
        {"ports", false, service({}, 0), 200, "failed", "low", "ss -lntup", ""},
        {"deploy", false, service(), 200, "failed", "low", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.action + (c.confirm ? " confirmed" : "")).toStdString());
        ServiceOperationDraft draft{c.service, c.action, QStringLiteral("r"), c.confirm, c.lines, 30};
        // The command is worked out from the draft alone, so it can be shown even when nothing can
        // run it.
        EXPECT_EQ(draft.command(), c.command);
        Awaited<ServiceOperationResultView> answer;
        repository.operateService(draft, &caller, answer.handler());
        const ServiceOperationResultView& result = answer.value();
        // Comparing the whole value also fixes the local operation id and the message. An
        // operation without a core is answered with a result, not with an error as for creating a
        // service below.
        EXPECT_EQ(result, (ServiceOperationResultView{"local-service-001", c.action, c.command, c.status, c.risk,
                                                      "本地服务暂未就绪，无法执行真实服务操作。", "", c.stderrText}));
    }

    Awaited<ManagedServiceView> created;
    repository.createService(CreateServiceDraft{}, &caller, created.handler());
    // Creating has no offline answer, so the call ends in an error. Its text and its exception
    // type are both part of what callers can rely on.
    ASSERT_FALSE(created.result().ok());
    EXPECT_EQ(created.result().errorText(), HalvoCoreRuntime::notReadyMessage());
    EXPECT_THROW(std::rethrow_exception(created.result().error()), ServiceRepositoryException);
    std::optional<ServiceSnapshot> snapshot;
    // A load does not fail in that way: it still hands over a snapshot, with the reason in its
    // message, so the page has one path for both outcomes.
    repository.loadSnapshot(&caller, [&](const ServiceSnapshot& s) { snapshot = s; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return snapshot.has_value(); }, 5000));
    EXPECT_EQ(snapshot->message, HalvoCoreRuntime::notReadyMessage());
    // A client among the caller's children would mean that a connection had been attempted.
    EXPECT_TRUE(caller.findChildren<HalvoRpcClient*>().isEmpty());
}

TEST(ServiceRepository, DraftsSendEveryKeyInOrder) {
    const ServiceOperationDraft draft{service(), QStringLiteral("logs"), QStringLiteral("从服务清单执行 logs"), true, 50, 60};
    // Comparing the dumped text checks key order and that empty values are sent rather than left
    // out. The service is named by its id alone, with server_id and service_name empty, and the
    // command text is not part of the request.
    EXPECT_EQ(draft.toRequest().toJson().dump(),
              R"({"server_id":"","service_id":"svc-1","service_name":"","action":"logs","lines":50,)"
              R"("actor_type":"user","actor_id":"","agent_name":"","task_id":"",)"
              R"("reason":"从服务清单执行 logs","timeout_seconds":60,"confirm_risk":true})");
    // The values are positional: server, name, type, port, deploy path, log path, the status,
    // start, stop and restart commands, then the note. Swapping two texts would still compile, and
    // this comparison would catch it.
    const CreateServiceDraft values{"srv-2", "api", "docker", 0, "/srv/api", "", "", "", "", "", "n"};
    EXPECT_EQ(values.toRequest().toJson().dump(),
              R"({"server_id":"srv-2","name":"api","type":"docker","port":0,"deploy_path":"/srv/api",)"
              R"("log_path":"","status_command":"","start_command":"","stop_command":"","restart_command":"",)"
              R"("note":"n"})");
    // The edited service keeps its id and moves to the server chosen.
    const UpdateServiceDraft update = UpdateServiceDraft::fromService(service(), values);
    // Only the beginning is compared: the id comes first, and the server is srv-2 from the values,
    // not the service's own srv-1.
    EXPECT_TRUE(update.toRequest().toJson().dump().starts_with(R"({"id":"svc-1","server_id":"srv-2","name":"api",)"));
}

TEST(ServiceRepository, LoadAsksInOrderAndAFailingAuditProbeEmptiesTheSnapshot) {
    FakeCoreScenario fake(servicesScenario());
    UseCore core("HALVO_FAKE_CORE");
    ServiceRepository repository;
    QObject caller;
    std::optional<ServiceSnapshot> snapshot;
    // The callback runs later from the event loop, so the test has to wait for the optional to be
    // filled.
    repository.loadSnapshot(&caller, [&](const ServiceSnapshot& s) { snapshot = s; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return snapshot.has_value(); }, 20000));
    EXPECT_FALSE(snapshot->message.has_value());
    ASSERT_EQ(snapshot->services.size(), 4);
    EXPECT_EQ(snapshot->services[0].name, QStringLiteral("nginx"));
    EXPECT_EQ(snapshot->services[0].port, 8080);
    EXPECT_EQ(snapshot->services[0].logPath, QStringLiteral("/var/log/nginx/error.log"));
    ASSERT_EQ(snapshot->servers.size(), 3);
    EXPECT_EQ(snapshot->servers[0].name, QStringLiteral("app-03"));
    // Whole lines are compared, so this fixes the order, the request ids 1 to 3 and the
    // parameters: services for all servers, servers without params, and an audit query with empty
    // filters and a limit of 100.
    EXPECT_EQ(fake.requestLines(),
              (std::vector<std::string>{
                  R"({"id":1,"method":"services.list","params":{"server_id":""}})",
                  R"({"id":2,"method":"servers.list"})",
                  R"({"id":3,"method":"audit.list","params":{"server_id":"","customer_id":"","project_id":"",)"
                  R"("actor_type":"","actor_id":"","agent_name":"","task_id":"","operation_type":"","status":"",)"
                  R"("risk_level":"","limit":100}})"}));

    HalvoJson failing = servicesScenario();
    // The first two replies still succeed. Only the third fails, and that alone must empty both
    // lists.
    failing["audit.list"] = {{"error", {{"code", "internal_error"}, {"message", "database is locked"}}}};
    fake.setScenario(failing);
    // Without the reset the wait below would end at once on the first load's snapshot.
    snapshot.reset();
    repository.loadSnapshot(&caller, [&](const ServiceSnapshot& s) { snapshot = s; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return snapshot.has_value(); }, 20000));
    EXPECT_TRUE(snapshot->services.isEmpty());
    EXPECT_TRUE(snapshot->servers.isEmpty());
    ASSERT_TRUE(snapshot->message.has_value());
    // The message is a fixed lead followed by the core's error in the user's words: "database is
    // locked" turns into a text about the local database being busy.
    EXPECT_EQ(snapshot->message, QStringLiteral("无法连接 halvo-core，当前不展示服务示例：本地数据库正忙，请稍后重试。"));
}

// ---- filters ---------------------------------------------------------------------------

TEST(ServicesFilters, SearchSpansNeighbouringFieldsAndOptionsKeepTheChoice) {
    // Name and type are both nginx here, which the doubled search text below makes use of.
    ManagedServiceView nginx = service();
    nginx.port = 8080;
    struct Case {
        const char* server;
        const char* type;
        const char* search;
        bool matches;
    };
    // The search looks for one run of text in the joined fields, ignoring case and outer blanks.
    // "NGINX NGINX" spans name and type, and "restart nginx" is found inside the restart command.
    // The server and type filters compare exactly, so "WEB-01" and "nginx " with a trailing blank
    // find nothing.
    const Case cases[] = {
        {"", "", "web-01 8080", true},   // server name and port are neighbours
        {"", "", "nginx 8080", false},   // type and server name stand between
        {"", "", "  NGINX NGINX  ", true},
        {"web-01", "nginx", "", true},
        {"WEB-01", "", "", false},       // the server filter is exact
        {"", "nginx ", "", false},
        {"", "", "restart nginx", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesServiceFilters(nginx, c.server, c.type, c.search), c.matches) << c.search << c.server;
    // Port 0 is left out of the searched text, so looking for it finds nothing.
    ManagedServiceView portless = nginx;
    portless.port = 0;
    EXPECT_FALSE(matchesServiceFilters(portless, {}, {}, QStringLiteral("web-01 0")));

    // Six inputs become three: names are trimmed first, then empty ones and duplicates dropped,
    // and the rest sorted. Trimming has to come first, or " web-01" and "web-01" would both stay.
    EXPECT_EQ(serviceOptions({" web-01", "db-02", "", "web-01", "App", "db-02 "}, {}),
              (QStringList{"App", "db-02", "web-01"}));
    // A choice that the list lacks is added in its sorted place, not at the end.
    EXPECT_EQ(serviceOptions({"web-01", "db-02"}, QStringLiteral("cache-09")),
              (QStringList{"cache-09", "db-02", "web-01"}));
    EXPECT_EQ(serviceOptions({}, {}), QStringList{});
}

TEST(ServicesPage, DashboardInputsFilterAndTheUserCanChangeThem) {
    FakeCoreScenario fake(servicesScenario());
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    DataChangeBus data;
    // A server without services, as the dashboard may pass.
    ServicesPage page(QStringLiteral("cache-09"), QString(), &data, &bus);
    page.resize(1200, 800);
    page.show();
    ASSERT_TRUE(waitLoaded(page));
    // Services exist but none passes the filter, so the page shows the panel for filtered results
    // instead of the one for an empty list.
    EXPECT_EQ(page.shownBody(), page.emptyFilteredPanel());
    EXPECT_EQ(page.countSource(), QStringLiteral("0 / 4 个服务"));
    DarkFilterDropdown* servers = page.filterBar()->serverDropdown();
    EXPECT_EQ(servers->value(), QStringLiteral("cache-09"));
    EXPECT_EQ(servers->currentText(), QStringLiteral("cache-09"));
    EXPECT_EQ(servers->count(), 5);  // the all entry, three servers and the chosen one

    page.setInputs(QStringLiteral("web-01"), QStringLiteral("nginx"));
    // The new inputs filter the snapshot already loaded, so the rows change at once and no waiting
    // is needed.
    EXPECT_EQ(shownNames(page), QStringList{"nginx"});
    EXPECT_EQ(page.filterBar()->searchField()->text(), QStringLiteral("nginx"));
    // The user narrows by type and widens the search; the same inputs again
    // change nothing.
    emit page.filterBar()->typeDropdown()->activated(page.filterBar()->typeDropdown()->findText("docker"));
    EXPECT_EQ(page.typeFilter(), QStringLiteral("docker"));
    page.filterBar()->searchField()->clear();
    // The emptied search lets api through, since web-01 and docker are still set.
    EXPECT_EQ(shownNames(page), QStringList{"api"});
    // Inputs are compared with those given last, not with what the fields hold now. The search is
    // empty at this point, and "nginx" still must not come back.
    page.setInputs(QStringLiteral("web-01"), QStringLiteral("nginx"));
    EXPECT_EQ(shownNames(page), QStringList{"api"});
    // New inputs replace server and search; the type stays.
    page.setInputs(QStringLiteral("db-02"), QString());
    EXPECT_EQ(page.serverFilter(), QStringLiteral("db-02"));
    EXPECT_EQ(page.typeFilter(), QStringLiteral("docker"));
    EXPECT_TRUE(shownNames(page).isEmpty());
    EXPECT_TRUE(page.filterBar()->clearFiltersButton()->isEnabled());
    // Resets the type as well, which new inputs leave alone, so all four services return.
    page.clearServiceFilters();
    EXPECT_EQ(shownNames(page), (QStringList{"nginx", "api", "postgres", "worker"}));
    EXPECT_EQ(page.countSource(), QStringLiteral("4 个服务"));
    EXPECT_FALSE(page.filterBar()->clearFiltersButton()->isEnabled());
    // One request in total shows that every filter change above worked on the snapshot in memory.
    EXPECT_EQ(methodLines(fake, "services.list").size(), 1u) << "filtering sent a request";
    // The page announces itself on the context bus, under a fixed key and a title for display.
    EXPECT_EQ(bus.current().pageKey, QStringLiteral("services"));
    EXPECT_EQ(bus.current().title, QStringLiteral("服务列表"));
}

TEST(ServicesPage, TheDashboardPassesAServerAndServiceAndTheRailClearsThem) {
    // Filters do not need a loaded list, so this test runs without a core.
    ScopedCoreResolver resolver(noCoreResolver());
    DashboardScreen dashboard{std::nullopt, nullptr};
    dashboard.resize(1400, 800);
    dashboard.show();
    // The dashboard is given both id and name of the server; the page filters by the name.
    dashboard.openServerService(QStringLiteral("id-web-01"), QStringLiteral("web-01"), QStringLiteral("nginx"));
    auto* page = qobject_cast<ServicesPage*>(dashboard.sectionPage());
    // The cast gives null when another section is open, so this also proves that the services page
    // was opened.
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->serverFilter(), QStringLiteral("web-01"));
    EXPECT_EQ(page->searchText(), QStringLiteral("nginx"));
    dashboard.rail()->button(AppSection::Services)->click();
    // Asked for again, so that the test does not depend on the rail's click keeping the same page
    // object.
    page = qobject_cast<ServicesPage*>(dashboard.sectionPage());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->serverFilter().isEmpty());
    EXPECT_TRUE(page->searchText().isEmpty());
}

TEST(ServicesPage, AFailingAuditProbeShowsItsMessageAndNoServices) {
    HalvoJson scenario = servicesScenario();
    scenario["audit.list"] = {{"error", {{"code", "internal_error"}, {"message", "disk I/O error"}}}};
    FakeCoreScenario fake(scenario);
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    ServicesPage page({}, {}, nullptr, &bus);
    // The page was never shown, and still it loads: loading starts when it is constructed.
    ASSERT_TRUE(waitLoaded(page));
    // No filter is set, so the plain empty panel is the right one although the core did send four
    // services.
    EXPECT_EQ(page.shownBody(), page.emptyPanel());
    EXPECT_EQ(page.countSource(), QStringLiteral("0 个服务"));
    // isVisible would be false for any child of a page that is not shown; isHidden asks only about
    // the banner itself.
    ASSERT_FALSE(page.banner()->isHidden());
    EXPECT_TRUE(page.banner()->messageLabel()->sourceText().startsWith(QStringLiteral("无法连接 halvo-core，当前不展示服务示例：")));
}

// ---- actions -------------------------------------------------------------------------

TEST(ServicesPage, OptionTextsAreCheckedBeforeAnythingIsSent) {
    HalvoJson scenario = servicesScenario();
    // Scripted as a success, so a request that slipped past the checks would go through and be
    // counted below.
    scenario["services.operation"] = operationResult("success", "", "", "low");
    PageOnFakeCore host(scenario);
    auto [fake, page] = host.parts();
    ASSERT_TRUE(waitLoaded(page));
    // Taken as a copy, so it stays valid when the page replaces its snapshot.
    const ManagedServiceView nginx = page.snapshot()->services.first();
    const QString timeoutError = QStringLiteral("服务操作超时秒数需要在 1 到 3600 之间。");
    const QString linesError = QStringLiteral("服务日志行数需要在 1 到 2000 之间。");
    struct Case {
        const char* timeout;
        const char* lines;
        const char* action;
        QString error;
    };
    // Both options are checked whatever the action, even where the line count plays no part. "-5"
    // is a number and out of range, while "0x10" is none: it counts as 30 and the error moves on
    // to the lines.
    const Case cases[] = {
        {"0", "200", "status", timeoutError},
        {"3601", "200", "logs", timeoutError},
        {"-5", "200", "ports", timeoutError},
        {"30", "2001", "status", linesError},  // lines are checked for every action
        {"30", "0", "deploy", linesError},
        {"0x10", "0", "stop", linesError},     // no number: 30, then the lines fail
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout + std::string(" / ") + c.lines);
        page.setOperationOptions(QString::fromUtf8(c.timeout), QString::fromUtf8(c.lines));
        page.operateService(nginx, QString::fromUtf8(c.action));
        EXPECT_EQ(page.error(), c.error);
        // The refusal is in place as soon as the call returns, without the page ever having been
        // busy.
        EXPECT_FALSE(page.operating());
        EXPECT_EQ(page.banner()->messageLabel()->sourceText(), c.error);
    }
    EXPECT_TRUE(methodLines(fake, "services.operation").empty());

    // Texts that are no numbers count as 30 and 200.
    page.setOperationOptions(QStringLiteral("abc"), QStringLiteral(" "));
    // Set up before the call because the result opens a modal dialog, which would otherwise stay
    // open and hold up the test.
    whenModal<ServiceInspectionDialog>([](ServiceInspectionDialog* d) { d->closeButton()->click(); });
    page.operateService(nginx, QStringLiteral("status"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.operating(); }, 20000));
    // Accepted options also clear the error left by the last refused case.
    EXPECT_FALSE(page.error().has_value());
    const auto sent = methodLines(fake, "services.operation");
    ASSERT_EQ(sent.size(), 1u);
    // The request carries the defaults as numbers. confirm_risk is false because a status check
    // asks for no confirmation.
    EXPECT_NE(sent[0].find(R"("lines":200,)"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find(R"("timeout_seconds":30,"confirm_risk":false)"), std::string::npos) << sent[0];
}

TEST(ServicesPage, RiskyActionsAskFirstAndCancellingSendsNothing) {
    HalvoJson scenario = servicesScenario();
    scenario["services.operation"] = operationResult("success", "stopped", "", "high");
    PageOnFakeCore host(scenario);
    auto [fake, page] = host.parts();
    ASSERT_TRUE(waitLoaded(page));
    ServiceCard* nginx = cardOf(page, "nginx");
    // Stops here when the card is missing, since everything below goes through this pointer.
    ASSERT_NE(nginx, nullptr);

    QString asked;
    // The handler must be in place before the entry is triggered: the trigger returns only after
    // the dialog has closed, and by then the asked text has been stored.
    whenModal<RiskConfirmationDialog>([&](RiskConfirmationDialog* d) {
        asked = d->titleLabel()->text() + '|' + d->messageLabel()->text() + '|' + d->confirmButton()->text();
        d->cancelButton()->click();
    });
    // Entry 1 is stop; start comes before it and restart after it.
    nginx->riskMenuButton()->entries()[1]->trigger();
    EXPECT_EQ(asked, QStringLiteral("确认高风险服务操作|即将停止 web-01 上的 nginx。|确认停止"));
    EXPECT_FALSE(page.operating());
    EXPECT_TRUE(methodLines(fake, "services.operation").empty());

    whenModal<RiskConfirmationDialog>([](RiskConfirmationDialog* d) { d->confirmButton()->click(); });
    nginx->riskMenuButton()->entries()[1]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.operating(); }, 20000));
    // A risky action reports its success in a notice made of name, action and status, not in the
    // inspection dialog.
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("nginx stop：success"));
    const auto sent = methodLines(fake, "services.operation");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("action":"stop")"), std::string::npos);
    EXPECT_NE(sent[0].find(R"("reason":"从服务清单执行 stop")"), std::string::npos);
    // The user's yes travels with the request, so the core can tell a confirmed stop from an
    // unconfirmed one.
    EXPECT_NE(sent[0].find(R"("confirm_risk":true)"), std::string::npos) << sent[0];

    // A refusal of the core is the page's error, with no notice.
    HalvoJson refusing = servicesScenario();
    refusing["services.operation"] = {{"error", {{"code", "internal_error"}, {"message", "service restart command is required"}}}};
    fake.setScenario(refusing);
    // The notice of the stop before may still be showing. It is hidden so that a visible one below
    // could only come from the refused restart.
    page.notices()->hide();
    whenModal<RiskConfirmationDialog>([](RiskConfirmationDialog* d) { d->confirmButton()->click(); });
    // Called directly because this nginx has no restart command and its menu entry is therefore
    // disabled. The confirmation is still asked.
    page.operateService(nginx->service(), QStringLiteral("restart"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.operating(); }, 20000));
    ASSERT_TRUE(page.error().has_value());
    EXPECT_TRUE(page.error()->contains(QStringLiteral("service restart command is required")));
    EXPECT_FALSE(page.notices()->isVisible());

    // A command that ran and failed: its reason (stderr's last line) in a
    // danger notice that stays until it is clicked.
    HalvoJson failing = servicesScenario();
    // Unlike the refusal above, this is a proper reply whose status is failed, so it ends in a
    // notice and not in the page's error. The stderr text has two lines and a final line break:
    // the last line with text is the one to show.
    failing["services.operation"] =
        operationResult("failed", "", "Job for nginx.service failed.\nnginx: bind() to 0.0.0.0:80 failed\n", "high");
    fake.setScenario(failing);
    whenModal<RiskConfirmationDialog>([](RiskConfirmationDialog* d) { d->confirmButton()->click(); });
    page.operateService(nginx->service(), QStringLiteral("restart"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.operating(); }, 20000));
    NoticeArea* notice = page.notices();
    EXPECT_EQ(notice->sourceText(), QStringLiteral("nginx restart 操作失败：nginx: bind() to 0.0.0.0:80 failed"));
    EXPECT_EQ(notice->tone(), NoticeTone::Danger);
    EXPECT_TRUE(notice->sticky());
    QTest::qWait(4300);  // past an ordinary notice's time
    EXPECT_TRUE(notice->isVisible());
    // Time alone does not remove this notice, so a click has to.
    QTest::mouseClick(notice, Qt::LeftButton);
    EXPECT_FALSE(notice->isVisible());
}

TEST(ServicesPage, TheInspectionDialogShowsOutputOrWhyThereIsNone) {
    HalvoJson scenario = servicesScenario();
    PageOnFakeCore host(scenario);
    auto [fake, page] = host.parts();
    ASSERT_TRUE(waitLoaded(page));
    const ManagedServiceView nginx = page.snapshot()->services.first();
    // heading, status and text are what the dialog should show; danger picks the colour expected
    // for the output.
    struct Case {
        HalvoJson reply;
        const char* action;
        QString heading, status, text;
        bool danger;
    };
    // On success an empty output is replaced by a placeholder. Otherwise stderr is shown and, when
    // that is empty too, the reply's message. Blocked and failed both use the danger colour.
    const Case cases[] = {
        {operationResult("success", "", "", "low"), "status", "nginx · 状态", "success", "(无输出)", false},
        {operationResult("success", "active", "", "low"), "logs", "nginx · 日志", "success", "active", false},
        {operationResult("blocked", "", "risk confirmation required", "high"), "ports", "nginx · 端口监听", "blocked",
         "risk confirmation required", true},
        {operationResult("failed", "", "", "low"), "deploy", "nginx · 部署目录", "failed", "服务操作执行完成。", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Changes a copy, so the lists stay the same for every case.
        HalvoJson s = scenario;
        s["services.operation"] = c.reply;
        fake.setScenario(s);
        QString heading, text, command, badge;
        QColor colour;
        // Everything is copied out while the dialog is open, because its labels cannot be counted
        // on after it has closed.
        whenModal<ServiceInspectionDialog>([&](ServiceInspectionDialog* d) {
            heading = d->headingLabel()->text();
            badge = d->statusBadge()->value();
            // The line may be absent; an empty text then fails the comparison instead of crashing
            // the test.
            command = d->commandLine() ? d->commandLine()->text() : QString();
            text = d->outputBox()->toPlainText();
            colour = d->outputColour();
            d->closeButton()->click();
        });
        page.operateService(nginx, QString::fromLatin1(c.action));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.operating(); }, 20000));
        EXPECT_EQ(heading, c.heading);
        EXPECT_EQ(badge, c.status);
        // Even for logs and ports this is the status command, because the dialog shows the command
        // the reply names. The heading, in contrast, follows the action asked for.
        EXPECT_EQ(command, QStringLiteral("systemctl status nginx"));
        EXPECT_EQ(text, c.text);
        // The expected colours are read from the page, so the check holds in either theme.
        EXPECT_EQ(colour, c.danger ? dangerOf(&page) : textSecondaryOf(&page));
    }
}

TEST(ServicesPage, WhileAnActionRunsEveryCardWaitsButTheHeaderDoesNot) {
    HalvoJson scenario = servicesScenario();
    scenario["services.operation"] = operationResult("success", "ok", "", "low");
    // Holds the action open for 1.5 seconds, long enough to look at every card and to start a
    // reload beside it.
    scenario["services.operation"]["delay_ms"] = 1500;
    PageOnFakeCore host(scenario);
    auto [fake, page] = host.parts();
    ASSERT_TRUE(waitLoaded(page));

    // Enabled by their commands: nginx has status, logs, deploy and stop;
    // api only start; worker only restart; postgres nothing but ports.
    struct Expected {
        // In actions, index 2 is the ports button. risky holds start, stop and restart, and menu
        // is true when at least one of them is.
        const char* name;
        std::array<bool, 4> actions;
        std::array<bool, 3> risky;
        bool menu;
        QString port;
    };
    // A port of 0 is shown as not configured. The ports button is enabled in every row, with or
    // without a port, since it needs no command of the service.
    const Expected expected[] = {
        {"nginx", {true, true, true, true}, {false, true, false}, true, "8080"},
        {"api", {false, false, true, false}, {true, false, false}, true, "未配置"},
        {"postgres", {false, false, true, false}, {false, false, false}, false, "5432"},
        {"worker", {false, false, true, false}, {false, false, true}, true, "未配置"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        ServiceCard* card = cardOf(page, e.name);
        ASSERT_NE(card, nullptr);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(card->actionButtons()[i]->isEnabled(), e.actions[i]) << i;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(card->riskMenuButton()->entries()[i]->isEnabled(), e.risky[i]) << i;
        EXPECT_EQ(card->riskMenuButton()->isEnabled(), e.menu);
        EXPECT_EQ(card->infoLines()[1]->valueView()->sourceText(), e.port);
        // Editing depends on no command, so it is open even for a service that has none.
        EXPECT_TRUE(card->editButton()->isEnabled());
    }
    EXPECT_EQ(cardOf(page, "nginx")->riskMenuButton()->entries()[1]->text(), QStringLiteral("停止服务"));

    // Set up now because the delayed reply opens its dialog during the wait at the end, not during
    // the click.
    whenModal<ServiceInspectionDialog>([](ServiceInspectionDialog* d) { d->closeButton()->click(); });
    // The only button enabled on this card.
    cardOf(page, "postgres")->actionButtons()[2]->click();
    // The page must be busy as soon as the click returns, or a second click could start another
    // action.
    ASSERT_TRUE(page.operating());
    // Every card is checked, not just the one clicked: one running action locks them all.
    for (const QString& name : shownNames(page)) {
        SCOPED_TRACE(name.toStdString());
        ServiceCard* card = cardOf(page, name);
        EXPECT_FALSE(card->editButton()->isEnabled());
        EXPECT_FALSE(card->deleteButton()->isEnabled());
        EXPECT_FALSE(card->riskMenuButton()->isEnabled());
        for (ServiceActionButton* button : card->actionButtons())
            EXPECT_FALSE(button->isEnabled());
        // The agent prompts only fill the input, so they stay usable.
        ASSERT_NE(card->quickPromptMenu(), nullptr);
        EXPECT_TRUE(card->quickPromptMenu()->isEnabled());
        EXPECT_EQ(card->quickPromptMenu()->prompts(), quickPromptsFor(QStringLiteral("services")));
        // The prompts carry this card's own server id and service name, so each card fills in its
        // own service.
        EXPECT_EQ(card->quickPromptMenu()->values(),
                  (QHash<QString, QString>{{"server_id", card->service().serverId},
                                           {"service_name", card->service().name}}));
    }
    EXPECT_TRUE(page.refreshButton()->isEnabled());
    EXPECT_TRUE(page.addButton()->isEnabled());
    // A reload may run beside the action; both end on their own.
    page.reload();
    // Waits for both, since the reload may end well before the delayed action does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.operating() && !page.loading(); }, 20000));
    // Looked up by name once more, so the check holds whether or not the reload built new cards.
    EXPECT_TRUE(cardOf(page, "nginx")->editButton()->isEnabled());
    EXPECT_TRUE(cardOf(page, "nginx")->actionButtons()[0]->isEnabled());
}

// ---- reloads ---------------------------------------------------------------------------

TEST(ServicesPage, ADataChangeDuringALoadLoadsOnceMoreAfterIt) {
    HalvoJson scenario = servicesScenario();
    // Keeps the first load open for 400 ms, so that both changes below fall inside it.
    scenario["services.list"]["delay_ms"] = 400;
    FakeCoreScenario fake(scenario);
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    DataChangeBus data;
    ServicesPage page({}, {}, &data, &bus);
    // Connecting after construction misses nothing: the load has begun, but its reply needs the
    // event loop.
    int applied = 0;
    QObject::connect(&page, &ServicesPage::snapshotApplied, [&] { ++applied; });
    ASSERT_TRUE(page.loading());
    // During a load a change is only remembered; a second request at once would overlap with the
    // one on its way.
    data.notifyListeners();
    QTest::qWait(50);
    data.notifyListeners();  // two changes in one load still give one more load
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied == 2 && !page.loading(); }, 20000));
    // Longer than the delayed reply takes, so a wrong third load would have shown itself by now.
    QTest::qWait(600);
    EXPECT_EQ(applied, 2);
    EXPECT_EQ(methodLines(fake, "services.list").size(), 2u);

    // With no load running, a change starts one right away. It also shows that the remembered
    // change was used up.
    data.notifyListeners();
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied == 3; }, 20000));
    EXPECT_EQ(methodLines(fake, "services.list").size(), 3u);
}

TEST(ServicesPage, DeletingAsksAndNamesTheServiceWhenTheCoreSaysNothing) {
    HalvoJson scenario = servicesScenario();
    // The empty message is the point of the case: the page then has to word the notice itself,
    // with the service's name.
    scenario["services.delete"] = {{"result", {{"id", "s1"}, {"status", "deleted"}, {"message", ""}}}};
    PageOnFakeCore host(scenario);
    auto [fake, page] = host.parts();
    ASSERT_TRUE(waitLoaded(page));
    const ManagedServiceView nginx = page.snapshot()->services.first();
    QString asked;
    whenModal<RiskConfirmationDialog>([&](RiskConfirmationDialog* d) {
        asked = d->titleLabel()->text() + '|' + d->messageLabel()->text();
        d->cancelButton()->click();
    });
    page.deleteService(nginx);
    EXPECT_EQ(asked, QStringLiteral("确认删除服务|即将删除 web-01 上的服务 nginx。"));
    // Cancelling leaves the core untouched.
    EXPECT_TRUE(methodLines(fake, "services.delete").empty());

    // Empty until a reload ends, which keeps "no reload yet" apart from a reload with no notice.
    // Connected after the first load, so that one is not recorded.
    std::optional<QString> noticeAtReload;
    QObject::connect(&page, &ServicesPage::snapshotApplied, [&] { noticeAtReload = page.notices()->sourceText(); });
    whenModal<RiskConfirmationDialog>([](RiskConfirmationDialog* d) { d->confirmButton()->click(); });
    page.deleteService(nginx);
    ASSERT_TRUE(QTest::qWaitFor([&] { return noticeAtReload.has_value() && !page.loading(); }, 20000));
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("已删除服务 nginx"));
    // Records what the notice area held at the moment the new list was applied. The deletion's
    // notice must come later.
    EXPECT_NE(noticeAtReload, QStringLiteral("已删除服务 nginx")) << "the notice follows the reload";
    // Only the id is sent. The request id is 1 again, so the deletion does not continue the
    // numbering of the load.
    EXPECT_EQ(methodLines(fake, "services.delete"), std::vector<std::string>{R"({"id":1,"method":"services.delete","params":{"id":"s1"}})"});
}

// ---- dialogs and cards -------------------------------------------------------------------

TEST(ServiceDialogs, AddAndEditKeepWhatTheListsLack) {
    // Built through the same JSON and DTO steps as a server from a reply.
    const QList<ServerView> servers{ServerView::fromDto(ServerDto::fromJson(serverJson("srv-1", "web-01"))),
                                    ServerView::fromDto(ServerDto::fromJson(serverJson("srv-2", "db-02")))};
    {
        // With no server there is nothing to attach a service to, so the dialog shows a hint in
        // place of the form. The fields do not exist then, and callers have to expect null.
        AddServiceDialog none({}, std::nullopt);
        EXPECT_EQ(none.noServersLine()->text(), QStringLiteral("请先创建服务器，再为服务器登记服务。"));
        EXPECT_EQ(none.nameField(), nullptr);
        EXPECT_FALSE(none.saveButton()->isEnabled());
        // Shown first, otherwise the check after cancelling would hold for a dialog that had never
        // been open.
        none.show();
        none.cancelButton()->click();
        EXPECT_FALSE(none.isVisible());
        EXPECT_FALSE(none.draft().has_value());
    }
    AddServiceDialog add(servers, std::nullopt);
    EXPECT_EQ(add.titleLabel()->text(), QStringLiteral("新增服务"));
    EXPECT_EQ(add.serverBox()->currentText(), QStringLiteral("web-01"));
    // The box shows a label but stores the type's key, and the key is what goes into the draft.
    EXPECT_EQ(add.typeBox()->currentData().toString(), QStringLiteral("systemd"));
    EXPECT_EQ(add.typeBox()->count(), 6);
    // Blanks count as no name. Both fields are wrong, and one save must report both errors rather
    // than stop at the first.
    add.nameEdit()->setText(QStringLiteral("   "));
    add.portEdit()->setText(QStringLiteral("abc"));
    add.saveButton()->click();
    EXPECT_FALSE(add.draft().has_value());
    EXPECT_EQ(add.nameField()->error()->text(), QStringLiteral("请输入服务名称"));
    EXPECT_EQ(add.portField()->error()->text(), QStringLiteral("端口范围 0-65535"));
    // Above the range, below it, hex and a blank inside: each is refused by the same dialog, which
    // stays usable after a refused save.
    for (const char* port : {"70000", "-1", "0x50", "8 0"}) {
        add.nameEdit()->setText(QStringLiteral("nginx"));
        add.portEdit()->setText(QString::fromLatin1(port));
        add.saveButton()->click();
        EXPECT_FALSE(add.draft().has_value()) << port;
        // The dialog is never shown, so visibility is asked relative to it.
        EXPECT_TRUE(add.portField()->error()->isVisibleTo(&add)) << port;
    }
    // An empty port is allowed and stored as 0, the same as an explicit 0; "045" is stored as
    // decimal 45. Each value gets a new dialog, because an accepted save leaves its draft behind.
    for (const auto& [port, stored] : {std::pair{"", 0}, std::pair{" 0 ", 0}, std::pair{"045", 45}}) {
        AddServiceDialog dialog(servers, std::nullopt);
        // Sent by hand because changing the index in code does not emit this signal, which stands
        // for a user's choice. Index 1 is the second server, srv-2.
        emit dialog.serverBox()->activated(1);
        emit dialog.typeBox()->activated(dialog.typeBox()->findData("docker_compose"));
        dialog.nameEdit()->setText(QStringLiteral(" api "));
        dialog.portEdit()->setText(QString::fromLatin1(port));
        dialog.logPathEdit()->setText(QStringLiteral(" /var/log/api.log "));
        // Line breaks around a note are trimmed like blanks.
        dialog.noteEdit()->setPlainText(QStringLiteral("\n n \n"));
        dialog.saveButton()->click();
        ASSERT_TRUE(dialog.draft().has_value()) << port;
        EXPECT_EQ(*dialog.draft(), (CreateServiceDraft{"srv-2", "api", "docker_compose", stored, "", "/var/log/api.log",
                                                       "", "", "", "", "n"}))
            << port;
    }

    // Stored by another writer: a type the app does not offer and a server
    // that is gone both stay.
    ManagedServiceView odd = service();
    // This id is not in the list, so the dialog has to take the server's name from the service
    // itself.
    odd.serverId = QStringLiteral("srv-gone");
    odd.serverName = QStringLiteral("old-07");
    odd.type = QStringLiteral("supervisor");
    odd.port = 0;
    AddServiceDialog edit(servers, odd);
    EXPECT_EQ(edit.titleLabel()->text(), QStringLiteral("编辑服务"));
    // The six known types plus the stored one; in the same way the server box holds two servers
    // plus the one that is gone.
    EXPECT_EQ(edit.typeBox()->count(), 7);
    EXPECT_EQ(edit.typeBox()->currentText(), QStringLiteral("supervisor"));
    EXPECT_EQ(edit.serverBox()->count(), 3);
    EXPECT_EQ(edit.serverBox()->currentText(), QStringLiteral("old-07"));
    // Port 0 is shown as an empty field, which a save turns back into 0, so editing does not
    // change it.
    EXPECT_EQ(edit.portEdit()->text(), QString());
    EXPECT_EQ(edit.stopCommandEdit()->text(), QStringLiteral("systemctl stop nginx"));
    // Saved untouched: the unknown server and type must come back as they were, not as the first
    // entry of each list.
    edit.saveButton()->click();
    ASSERT_TRUE(edit.draft().has_value());
    EXPECT_EQ(edit.draft()->serverId, QStringLiteral("srv-gone"));
    EXPECT_EQ(edit.draft()->type, QStringLiteral("supervisor"));
    // The draft itself has no id, so the update takes it from the service being edited.
    EXPECT_EQ(UpdateServiceDraft::fromService(odd, *edit.draft()).id, QStringLiteral("svc-1"));

    // Some keys have a label of their own, while systemd is shown as it is.
    EXPECT_EQ(serviceTypeLabel(QStringLiteral("script")), QStringLiteral("脚本"));
    EXPECT_EQ(serviceTypeLabel(QStringLiteral("docker_compose")), QStringLiteral("Docker Compose"));
    EXPECT_EQ(serviceTypeLabel(QStringLiteral("systemd")), QStringLiteral("systemd"));
}

TEST(ServiceDialogs, OptionsRefuseOutOfRangeValuesAndWriteBackPlainDecimals) {
    struct Case {
        const char* timeout;
        const char* lines;
        std::optional<ServiceOptionsResult> result;
        std::optional<QString> error;
    };
    const QString timeoutError = QStringLiteral("操作超时需要在 1 到 3600 秒之间。");
    const QString linesError = QStringLiteral("日志行数需要在 1 到 2000 之间。");
    // Stricter than the page's own check: there "abc" counts as 30, here a text that is no number
    // is refused, and so is an empty one. Accepted values lose sign, blanks and leading zeros, so
    // " 045" comes back as "45".
    const Case cases[] = {
        {" 045", "+0200", ServiceOptionsResult{"45", "200"}, std::nullopt},
        {"3600", "1", ServiceOptionsResult{"3600", "1"}, std::nullopt},
        {"0", "200", std::nullopt, timeoutError},
        {"3601", "200", std::nullopt, timeoutError},
        {"abc", "200", std::nullopt, timeoutError},
        {"0x10", "200", std::nullopt, timeoutError},
        {"30", "2001", std::nullopt, linesError},
        {"30", "", std::nullopt, linesError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout + std::string(" / ") + c.lines);
        ServiceOptionsDialog dialog(QStringLiteral("30"), QStringLiteral("200"));
        // The dialog opens with the texts it was given, before the case replaces them.
        EXPECT_EQ(dialog.timeoutEdit()->text(), QStringLiteral("30"));
        dialog.timeoutEdit()->setText(QString::fromUtf8(c.timeout));
        dialog.logLinesEdit()->setText(QString::fromUtf8(c.lines));
        dialog.saveButton()->click();
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_EQ(dialog.error(), c.error);
        // The error line takes part in the layout only when there is an error.
        EXPECT_EQ(dialog.errorLine()->isVisibleTo(&dialog), c.error.has_value());
    }
}

TEST(ServiceCards, TheServerLabelPicksItsLanguageAndControlsAreNamed) {
    // The system language handed in is Chinese, so the English texts below can only come from the
    // preference set next.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    appLanguagePreference().setValue(AppLanguagePreference::English);
    ManagedServiceView bare = service();
    // Without commands all three risky entries are off, and with them the whole menu.
    bare.statusCommand.clear();
    bare.startCommand.clear();
    bare.stopCommand.clear();
    bare.restartCommand.clear();
    ServiceCard card(bare);
    EXPECT_EQ(card.infoLines()[0]->labelView()->text(), QStringLiteral("Server"));
    // The placeholder for port 0 is translated like the labels.
    EXPECT_EQ(card.infoLines()[1]->valueView()->text(), QStringLiteral("Not configured"));
    EXPECT_FALSE(card.riskMenuButton()->isEnabled());
    EXPECT_TRUE(card.actionButtons()[2]->isEnabled()) << "ports need no command";
    EXPECT_EQ(card.actionButtons()[2]->accessibleName(), QStringLiteral("View listening ports"));
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    // Delivers the events queued by the language change, so the existing card has its new texts
    // before they are read.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(card.infoLines()[0]->labelView()->text(), QStringLiteral("服务器"));
    EXPECT_EQ(card.riskMenuButton()->accessibleName(), QStringLiteral("高危操作（启动 / 停止 / 重启）"));
    // Goes through every button on the card, so one added later without an accessible name fails
    // here, with its class in the message.
    for (QWidget* w : card.findChildren<QAbstractButton*>())
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
}

TEST(ServicesPage, BelowSevenHundredTheFilterControlsWrapUnderTheSearch) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    appThemeMode().setValue(AppThemeMode::Light);
    appLanguagePreference().setValue(AppLanguagePreference::English);
    FakeCoreScenario fake(servicesScenario());
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    ServicesPage page({}, {}, nullptr, &bus);
    page.resize(1000, 700);
    page.show();
    // Positions and sizes are compared below, so the window has to be really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_TRUE(waitLoaded(page));
    EXPECT_TRUE(page.filterBar()->singleRow());
    // Crosses the 700 limit while the page is open, which tests that the bar lays itself out anew
    // and not just how it starts.
    page.resize(640, 900);
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.filterBar()->singleRow(); }, 5000));
    // Both positions are mapped to the filter bar, because the two widgets need not share a
    // parent.
    EXPECT_GT(page.filterBar()->serverDropdown()->mapTo(page.filterBar(), QPoint(0, 0)).y(),
              page.filterBar()->searchField()->mapTo(page.filterBar(), QPoint(0, 0)).y());
    // As many columns as fit at most 420 wide: two, sharing the width.
    QList<QRect> cards;
    for (const QString& name : shownNames(page))
        cards.push_back(cardOf(page, name)->geometry());
    ASSERT_EQ(cards.size(), 4);
    // Cards one and two stand side by side with a gap of 12.
    EXPECT_EQ(cards[1].x() - cards[0].x() - cards[0].width(), 12);
    // The third card begins the second row under the first, which is what shows that there are two
    // columns.
    EXPECT_EQ(cards[0].x(), cards[2].x());
    // One card height plus the gap: 244 from one row to the next.
    EXPECT_EQ(cards[2].y() - cards[0].y(), 232 + 12);
    EXPECT_LE(cards[0].width(), 420);
    EXPECT_EQ(cards[0].height(), 232);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    // Also succeeds when the folder already exists.
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(page.grab().toImage().save(folder + QStringLiteral("/services-narrow-en-light.png")));
    // Theme and language are shared by the whole process, so they are set back for the tests that
    // follow.
    appThemeMode().setValue(AppThemeMode::Dark);
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
}

// ---- layout -----------------------------------------------------------------------------

namespace {

// Long server, service and path names, long commands and notes, and many
// servers and types to filter by.
HalvoJson busyServicesScenario() {
    // Adds six services to the usual four; the layout test counts on the sum of ten.
    HalvoJson scenario = servicesScenario();
    const char* longServer = "production-web-frontend-eu-west-01.northwind.internal";
    // The longest names go with the longest port, 65535, so several texts are at their widest on
    // one card.
    scenario["services.list"]["result"].push_back(serviceJson(
        "s5", longServer, "customer-portal-order-tracking-api-gateway", "docker", 65535,
        {{"status_command", "docker compose -f /srv/northwind/customer-portal/docker-compose.production.yml ps"},
         {"restart_command", "docker compose -f /srv/northwind/customer-portal/docker-compose.production.yml restart"},
         {"log_path", "/var/lib/docker/containers/3f2a9c1b7d/3f2a9c1b7d-json.log"},
         {"deploy_path", "/srv/northwind/customer-portal/releases/2026-12-17T06-58-12Z"},
         {"note", "Blue/green deployment behind the load balancer; drain connections before a restart."}}));
    // Chinese names have no blanks to break at, so they test wrapping in a different way from the
    // long English ones.
    scenario["services.list"]["result"].push_back(serviceJson(
        "s6", "蓝海零售订单服务主库服务器（华东二区）", "会员中心积分同步任务", "systemd", 0,
        {{"status_command", "systemctl status member-points-sync.service"}, {"note", "夜间批处理，勿在白天重启。"}}));
    const char* types[] = {"supervisor", "kubernetes", "custom", "nginx"};
    for (int i = 0; i < 4; ++i) {
        // Gives the ids s7 to s10 with the ports 9000 to 9003.
        const std::string n = std::to_string(i + 7);
        scenario["services.list"]["result"].push_back(
            serviceJson(("s" + n).c_str(), ("worker-node-" + n).c_str(), ("queue-consumer-" + n).c_str(), types[i],
                        9000 + i, {{"start_command", "supervisorctl start queue-consumer:*"}}));
    }
    // Only this server is added to the list. The other new ones still appear in the filter, whose
    // choices come from the services.
    scenario["servers.list"]["result"].push_back(serverJson("id-long", longServer));
    return scenario;
}

}  // namespace

// The page at its share of the dashboard on small and wide windows, in both
// looks, with a card raised over the longest service: nothing overlaps, every
// button can be pressed, a PNG per case; and its dialogs fit the smallest
// window.
TEST(ServicesPageLayout, HoldsBesideTheAgentPanelInBothLooks) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    FakeCoreScenario fake(busyServicesScenario());
    UseCore core("HALVO_FAKE_CORE");
    for (const PageLayoutCase& c : pageLayoutCases()) {
        SCOPED_TRACE(c.name().toStdString());
        // Applied before the page is built, so the page starts out in the case's look.
        c.apply();
        PageContextBus bus;
        ServicesPage page({}, {}, nullptr, &bus);
        showForLayoutCheck(page, c.page());
        ASSERT_TRUE(waitLoaded(page));
        // Laid out again because the cards exist only once the load has ended.
        showForLayoutCheck(page, c.page());
        ASSERT_EQ(page.shownServices().size(), 10);
        ASSERT_NE(cardOf(page, QStringLiteral("customer-portal-order-tracking-api-gateway")), nullptr);
        showForLayoutCheck(page, c.page());
        EXPECT_TRUE(pageHolds(page, c, QStringLiteral("services")));

        DarkFilterDropdown* servers = page.filterBar()->serverDropdown();
        const int longest = servers->findText(QStringLiteral("production-web-frontend-eu-west-01.northwind.internal"));
        // Index 0 is the entry for all servers and a missing text gives -1, so only a value above
        // 0 is the wanted server.
        ASSERT_GT(longest, 0);
        // Setting the index only changes what the box shows; the page filters on the signal, so
        // both lines are needed.
        servers->setCurrentIndex(longest);
        emit servers->activated(longest);
        showForLayoutCheck(page, c.page());
        // The long server has a single service, so its card stands alone and the grid must cope
        // with that.
        EXPECT_EQ(page.shownServices().size(), 1);
        EXPECT_TRUE(pageHolds(page, c, QStringLiteral("services-filtered")));

        // A dialog that fits the smallest window fits the larger ones, so the other cases stop
        // here.
        if (c.window != QSize(1024, 700))
            continue;
        // A reference into the page's snapshot, valid because the page lives until the end of this
        // round and does not reload.
        const ServiceSnapshot& snapshot = *page.snapshot();
        // The first service is only a starting value; the check for its card above makes sure that
        // the loop finds the long one.
        ManagedServiceView portal = snapshot.services.first();
        for (const ManagedServiceView& s : snapshot.services) {
            if (s.name == QStringLiteral("customer-portal-order-tracking-api-gateway"))
                portal = s;
        }
        AddServiceDialog edit(snapshot.servers, portal);
        EXPECT_TRUE(dialogFitsWindow(edit, c.window, pageLayoutShot(QStringLiteral("services-edit-dialog"), c)));
        ServiceOptionsDialog options(QStringLiteral("30"), QStringLiteral("200"));
        EXPECT_TRUE(dialogFitsWindow(options, c.window, pageLayoutShot(QStringLiteral("services-options-dialog"), c)));
        // The error appears once the dialog is up: it must grow, not squash its fields.
        ServiceOptionsDialog refused(QStringLiteral("0"), QStringLiteral("200"));
        // Queued rather than clicked now: it runs once the event loop turns with the dialog open.
        // The timeout "0" is then refused and the error line appears.
        QTimer::singleShot(0, refused.saveButton(), &QPushButton::click);
        EXPECT_TRUE(dialogFitsWindow(refused, c.window, pageLayoutShot(QStringLiteral("services-options-error"), c)));
        ServiceOperationResultView result;
        result.action = QStringLiteral("status");
        result.command = portal.statusCommand;
        result.status = QStringLiteral("failed");
        // One very long line with no output beside it, so the dialog shows it as the failure text
        // and has to wrap it.
        result.stderrText = QStringLiteral(
            "Error response from daemon: driver failed programming external connectivity on endpoint "
            "customer-portal-order-tracking-api-gateway (3f2a9c1b7d): Bind for 0.0.0.0:65535 failed: port is already "
            "allocated\n");
        ServiceInspectionDialog inspection(portal, QStringLiteral("status"), result);
        EXPECT_TRUE(dialogFitsWindow(inspection, c.window,
                                     pageLayoutShot(QStringLiteral("services-inspection-dialog"), c)));
    }
    // Undoes the look left by the last case.
    resetPageLook();
}
