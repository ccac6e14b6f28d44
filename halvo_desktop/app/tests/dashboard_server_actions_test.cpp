// The dashboard's server list and its actions on the fake core (scripted
// replies, a log of every request with the process that got it) and on the
// real core, and the servers page it feeds.
#include <set>

#include <QDir>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/dashboard_screen.h"
#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "features/servers/server_detail_drawer.h"
#include "features/servers/server_page.h"
#include "features/servers/server_repository.h"
#include "testing/glyph_check.h"
#include "testing/repository_test_support.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

HalvoJson inventory() {
    return HalvoJson::parse(R"({
      "servers.list": {"result": [
        {"id": "s1", "name": "alpha", "host": "10.0.0.1", "environment": "prod", "monitor_enabled": true},
        {"id": "s2", "name": "beta", "host": "10.0.0.2", "monitor_enabled": true},
        {"id": "s3", "name": "gamma", "host": "10.0.0.3", "monitor_enabled": false}]},
      "scan.snapshots": {"result": []},
      "scan.jobs": {"result": []},
      "services.list": {"result": []},
      "settings.list": {"result": [{"key": "scan.enabled", "value": "false"}]},
      "customers.list": {"result": [{"id": "c1", "name": "Acme"}]},
      "projects.list": {"result": []},
      "scan.record": {"result": {"job": {"id": "j1", "server_id": "s2", "server_name": "beta",
                                         "scan_type": "manual", "status": "failed"}}},
      "servers.create": {"result": {"id": "s2", "name": "beta", "host": "10.0.0.2"}},
      "servers.update": {"result": {"id": "s3", "name": "gamma", "host": "10.0.0.3"}},
      "servers.delete": {"result": {"operation_id": "o1", "status": "ok"}}
    })");
}

// Nested braces become JSON objects because each element is a pair that starts with a string. The
// value replaces a method's whole entry in a scenario, so no result is left standing beside the
// error.
HalvoJson errorReply(const char* message) {
    return {{"error", {{"code", "internal"}, {"message", message}, {"trace_id", "t1"}}}};
}

// The requests of the server actions: the scheduled scans' held core (the
// one that read the settings) and the agent panel's engine list are left out.
std::vector<std::string> actionLines(const FakeCoreScenario& fake) {
    // Both passes read this one copy of the log, so a request that arrives meanwhile can't be
    // judged by a set of processes gathered before it.
    const auto requests = fake.requests();
    std::set<qint64> scheduled;
    // The settings.list line gives the process away, and it may come after other lines of the same
    // process. So the processes are gathered first and their lines dropped in a second pass.
    for (const auto& [pid, line] : requests) {
        if (HalvoJson::parse(line).at("method") == "settings.list")
            scheduled.insert(pid);
    }
    std::vector<std::string> lines;
    for (const auto& [pid, line] : requests) {
        if (!scheduled.contains(pid) && HalvoJson::parse(line).at("method") != "agent.engine.list")
            lines.push_back(line);
    }
    return lines;
}

// Keeps the order of the log, so entry n here belongs to line n of actionLines. Tests take the
// log's size before an action and read on from that index.
std::vector<std::string> methodsOf(const FakeCoreScenario& fake) {
    std::vector<std::string> methods;
    for (const std::string& line : actionLines(fake))
        methods.push_back(HalvoJson::parse(line).at("method").get<std::string>());
    return methods;
}

// A load's four lists go out together, so they arrive in any order.
const std::multiset<std::string> kLoadMethods = {"servers.list", "scan.snapshots", "scan.jobs", "services.list"};

std::multiset<std::string> lastMethods(const std::vector<std::string>& methods, std::size_t count) {
    // The count is cut to the size, so asking for 99 of 4 entries gives those 4 instead of
    // stepping in front of begin. The multiset forgets the order but keeps duplicates: a list
    // requested twice does not equal kLoadMethods.
    return {methods.end() - std::ptrdiff_t(std::min(count, methods.size())), methods.end()};
}

// A dashboard on the fake core whose start-up load has landed.
class DashboardActionsTest : public ::testing::Test {
protected:
    // Fixture members are built before SetUp runs, so the resolver is already installed here; the
    // variable must be set before open() makes a dashboard. The language is fixed because the
    // tests compare Chinese texts.
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("HALVO_FAKE_CORE").isEmpty()) << "HALVO_FAKE_CORE is not set";
        env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_FAKE_CORE"));
        appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    }
    // The wait has to follow the reset, since the held core lives as long as the dashboard. A core
    // left running would upset the exact process counts that waitIdle and later tests compare.
    void TearDown() override {
        dashboard.reset();
        // The scheduled scans' held core is killed on dispose and reaped
        // when its exit arrives.
        EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000)) << "a core outlived its dashboard";
    }

    // Can be called again within a test, which then gets a new fake core, log and dashboard;
    // references from the earlier call are dead after that. It returns with the start-up load
    // finished, so request counts taken next begin at the four lists.
    DashboardScreen& open(const HalvoJson& scenario = inventory()) {
        // The old scenario first: it puts back the environment it found.
        dashboard.reset();
        // Assigning over the old scenario would build the new one before destroying the old, and
        // the old one's restore would then undo the new one's environment.
        fake.reset();
        fake = std::make_unique<FakeCoreScenario>(scenario);
        dashboard = std::make_unique<DashboardScreen>(std::nullopt, nullptr);
        // Stands in for the confirmation box. It reads confirm at the moment of asking, so a test
        // can change the answer between two deletes without opening a new dashboard.
        dashboard->setDeleteConfirmation([this](QWidget*, const QString& label, const QString& message,
                                                const QString& title) {
            // Recorded as title|label|message, which is not the order of the parameters.
            confirmations << title + "|" + label + "|" + message;
            return confirm;
        });
        dashboard->resize(1400, 900);
        dashboard->show();
        // EXPECT is used because an ASSERT returns without a value and so doesn't compile in a
        // function that returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dashboard.get()));
        waitIdle();
        return *dashboard;
    }
    // Every operation answered: nothing loading, no core left but the one the
    // scheduled scans hold (their plan, scans off, keeps it).
    void waitIdle() {
        // The two flags cover the visible load and the manual scan. A quiet reload sets neither,
        // so the process count has to show that it has ended too. The count is compared exactly:
        // zero would mean the scheduled scans' core has not started or is gone.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !dashboard->loadingServers() && !dashboard->refreshingServerId() &&
                       childProcessCount() == kHeld;
            },
            20000));
        // Delivers what the last answer posted, such as a page context on its way to the bus, so
        // that a test can check it straight away.
        QCoreApplication::sendPostedEvents();
    }
    // Looked up at each call because the dashboard replaces its section page; null while another
    // kind of page, or none, is shown.
    ServerPage* page() const { return qobject_cast<ServerPage*>(dashboard->sectionPage()); }
    // Returns a copy, which stays valid when a reload replaces the list. The result must exist
    // already. An unknown id fails the test without stopping it, and the caller goes on with an
    // empty server.
    ServerView server(const QString& id) const {
        for (const ServerView& s : dashboard->serversResult()->servers)
            if (s.id == id)
                return s;
        ADD_FAILURE() << "no server " << id.toStdString();
        return {};
    }

    // The number of core processes while nothing is going on. Tests add to it: kHeld + 2 means two
    // actions are running.
    static constexpr int kHeld = 1;
    // Members are destroyed from the bottom up, so the dashboard goes before the scenario and the
    // resolver, and the environment is put back last.
    ScopedEnvironment env;
    ScopedCoreResolver resolver{environmentCoreResolver()};
    std::unique_ptr<FakeCoreScenario> fake;
    std::unique_ptr<DashboardScreen> dashboard;
    QStringList confirmations;
    bool confirm = true;
};

}  // namespace

TEST_F(DashboardActionsTest, StartUpLoadFillsThePageAndSelectsTheFirstServer) {
    DashboardScreen& d = open();
    // Asking for 99 takes the whole log, so this also proves that start-up sent nothing beyond the
    // four lists.
    EXPECT_EQ(lastMethods(methodsOf(*fake), 99), kLoadMethods);
    ASSERT_TRUE(d.serversResult());
    EXPECT_EQ(d.selected()->id, QStringLiteral("s1"));
    EXPECT_FALSE(d.loadingServers());

    ServerPage* p = page();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->workspace()->shownPanel(), p->workspace()->tileView());
    EXPECT_FALSE(p->messageBanner()->isVisible());
    // Three servers are listed and two of them, alpha and beta, have monitoring enabled.
    EXPECT_EQ(p->countText()->text(), QStringLiteral("3 台 · 在线 2"));
    ASSERT_EQ(p->filteredServers().size(), 3);
    EXPECT_EQ(p->filteredServers()[2]->name, QStringLiteral("gamma"));
    EXPECT_EQ(p->workspace()->tileView()->liveTileCount(), 3);
    EXPECT_EQ(p->inputs().selectedServerId, QStringLiteral("s1"));
    EXPECT_TRUE(p->addButton()->isVisible()) << "the server dialog is there";

    // The selected server is the page's context.
    QCoreApplication::sendPostedEvents();
    const PageContext context = d.pageContextBus()->current();
    EXPECT_EQ(context.pageKey, QStringLiteral("servers"));
    // The title is name, host and environment joined by dots.
    EXPECT_EQ(context.title, QStringLiteral("alpha · 10.0.0.1 · prod"));
    EXPECT_EQ(context.selectedId, QStringLiteral("s1"));
    ASSERT_TRUE(context.route.has_value());
    EXPECT_EQ(context.route->section, QStringLiteral("servers"));
    EXPECT_EQ(context.route->id, QStringLiteral("s1"));

    // Opening a card selects its server; the context follows ("dev" for an
    // empty environment).
    QWidget* card = p->workspace()->tileView()->tileAt(1);
    // Tiles are counted from zero, so tile 1 is beta.
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 150));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(d.selected()->id, QStringLiteral("s2"));
    EXPECT_EQ(p->inputs().selectedServerId, QStringLiteral("s2"));
    ASSERT_NE(p->drawer(), nullptr);
    EXPECT_EQ(d.pageContextBus()->current().title, QStringLiteral("beta · 10.0.0.2 · dev"));

    // A reload selects the first server again; "刷新" reloads.
    const auto before = actionLines(*fake).size();
    p->reloadButton()->click();
    // Checked before the event loop runs again: the click itself must raise the flag and show the
    // loading panel, not the first answer.
    EXPECT_TRUE(d.loadingServers());
    EXPECT_EQ(p->workspace()->shownPanel(), p->workspace()->loadingPanel());
    waitIdle();
    // One load is four requests, so +4 means exactly one reload.
    EXPECT_EQ(actionLines(*fake).size(), before + 4);
    // Beta was selected before the click. A reload with the loading indicator goes back to the
    // first server, unlike the quiet one in the next test.
    EXPECT_EQ(d.selected()->id, QStringLiteral("s1"));
    EXPECT_NE(p->drawer(), nullptr) << "the drawer stays on its server";

    // Without a server dialog, no add.
    d.setServerDialogFactory({});
    EXPECT_FALSE(p->addButton()->isVisible());
}

// Covers the reload without a loading indicator. It keeps the selection by server id as long as
// that id is still listed, and otherwise falls back to the first server and closes the drawer.
TEST_F(DashboardActionsTest, AQuietReloadKeepsTheSelectedServerAndItsDrawer) {
    DashboardScreen& d = open();
    ServerPage* p = page();
    ASSERT_NE(p, nullptr);
    QWidget* card = p->workspace()->tileView()->tileAt(1);
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 150));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(d.selected()->id, QStringLiteral("s2"));
    ASSERT_NE(p->drawer(), nullptr);

    // A scan cycle's reload, the server still listed: nothing moves.
    const auto before = actionLines(*fake).size();
    // The reload brings the same three servers and shows no indicator, so the sign of its landing
    // is a result that no longer compares equal to this one.
    const auto listed = d.serversResult();
    // The count must not be zero, because a cycle that scanned nothing starts no reload.
    d.onScanCycle(ScheduledScanSummary{3});
    EXPECT_FALSE(d.loadingServers()) << "no loading indicator";
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.serversResult() != listed; }, 20000));
    waitIdle();
    EXPECT_EQ(actionLines(*fake).size(), before + 4);
    EXPECT_EQ(d.selected()->id, QStringLiteral("s2"));
    EXPECT_EQ(p->inputs().selectedServerId, QStringLiteral("s2"));
    ASSERT_NE(p->drawer(), nullptr);
    EXPECT_EQ(p->drawer()->server().id, QStringLiteral("s2"));
    EXPECT_EQ(d.pageContextBus()->current().selectedId, QStringLiteral("s2"));

    // Deleted elsewhere meanwhile: the first server, and no drawer.
    HalvoJson without = inventory();
    // Index 1 is beta, the selected server, which leaves s1 and s3.
    without["servers.list"]["result"].erase(1);
    // Replaces the replies under a running dashboard. The cores started for the next reload read
    // the new scenario.
    fake->setScenario(without);
    const auto lists = actionLines(*fake).size();
    d.onScanCycle(ScheduledScanSummary{3});
    // The size going from three to two shows that the reload has landed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.serversResult()->servers.size() == 2; }, 20000));
    waitIdle();
    EXPECT_GE(actionLines(*fake).size(), lists + 4);
    EXPECT_EQ(d.selected()->id, QStringLiteral("s1"));
    EXPECT_EQ(p->inputs().selectedServerId, QStringLiteral("s1"));
    EXPECT_EQ(p->drawer(), nullptr);
}

TEST_F(DashboardActionsTest, LoadFailuresShowInTheBanner) {
    const QString prefix = QStringLiteral("无法连接 halvo-core，当前不展示示例数据：");
    // The reply takes the place of the servers.list entry. It is either an error envelope or an
    // exit instruction that makes the fake core end with that code and stderr text.
    struct Case {
        const char* name;
        HalvoJson reply;
        QString message;
    };
    // A locked database gives the same sentence whether it arrives as an error reply or on stderr.
    // Stderr text that isn't recognised gives the general sentence about the service having
    // exited.
    const Case cases[] = {
        // In the app's words: no client text, trace id, exit code or SQLite text.
        {"error reply", errorReply("database is locked"), prefix + "本地数据库正忙，请稍后重试。"},
        {"core exits with stderr", HalvoJson{{"exit", {{"code", 2}, {"stderr", "cannot open database"}}}},
         prefix + "本地服务已退出"},
        {"core exits on a locked store",
         HalvoJson{{"exit", {{"code", 3}, {"stderr", "open store: database is locked\n"}}}},
         prefix + "本地数据库正忙，请稍后重试。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalvoJson scenario = inventory();
        scenario["servers.list"] = c.reply;
        // Opens a new dashboard for each case, so a banner can't be left over from the case
        // before.
        DashboardScreen& d = open(scenario);
        // A failed load still leaves a result, with an empty list in it, which is why it can be
        // dereferenced here.
        EXPECT_TRUE(d.serversResult()->servers.isEmpty());
        EXPECT_FALSE(d.selected().has_value());
        ASSERT_TRUE(page()->messageBanner()->isVisible());
        EXPECT_EQ(page()->messageBanner()->messageLabel()->text(), c.message);
        EXPECT_EQ(page()->workspace()->shownPanel(), page()->workspace()->emptyServersPanel());
    }

    // Warnings of a partial load show, with the servers listed.
    HalvoJson scenario = inventory();
    // Failing one of the three other lists costs a warning and not the servers. The text "jobs
    // down" has no wording of its own in the app, so it appears as it came, after the prefix.
    scenario["scan.jobs"] = errorReply("jobs down");
    DashboardScreen& d = open(scenario);
    EXPECT_EQ(page()->filteredServers().size(), 3);
    EXPECT_EQ(page()->messageBanner()->messageLabel()->text(),
              QStringLiteral("扫描任务加载失败：jobs down"));
    EXPECT_EQ(d.serversResult()->servers.size(), 3);
}

// Needs no fake core and so stays outside the fixture. The dashboard must reach its not-ready
// state without starting a process, and a manual scan must still come to an end.
TEST(DashboardWithoutCore, ShowsTheNotReadyMessageAndStartsNothing) {
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    // Children of earlier tests have to be collected first, or the counts of zero below would
    // include them.
    ASSERT_TRUE(childrenCollected());
    // Declared before the dashboard, so that it is in force for the start-up load and is removed
    // after the dashboard is gone.
    ScopedCoreResolver resolver(noCoreResolver());
    DashboardScreen d(std::nullopt, nullptr);
    d.resize(1200, 800);
    d.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.loadingServers(); }, 5000));
    EXPECT_EQ(childProcessCount(), 0);
    auto* page = qobject_cast<ServerPage*>(d.sectionPage());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->messageBanner()->isVisible());
    EXPECT_EQ(page->messageBanner()->messageLabel()->text(), HalvoCoreRuntime::notReadyMessage());
    EXPECT_EQ(page->findChildren<DarkInfoBanner*>().size(), 1) << "one banner, not two";

    // Without a core the scan is the local blocked job, reported as such.
    ServerView server;
    // Filled in by hand, since without a core no list was loaded to take a server from.
    server.id = QStringLiteral("s1");
    server.name = QStringLiteral("alpha");
    d.refreshServerStatus(server);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.refreshingServerId(); }, 5000));
    EXPECT_EQ(d.notices()->sourceText(), QStringLiteral("alpha 刷新完成：blocked"));
    EXPECT_EQ(childProcessCount(), 0);
}

TEST_F(DashboardActionsTest, OneManualScanAtATimeThenReloadSelectAndNotice) {
    HalvoJson scenario = inventory();
    // Holds the first scan for 300 ms, so the two calls that follow it meet a scan still in
    // progress.
    scenario["scan.record"]["delay_ms"] = 300;
    DashboardScreen& d = open(scenario);
    const auto before = actionLines(*fake).size();

    d.refreshServerStatus(server("s2"));
    EXPECT_EQ(d.refreshingServerId(), QStringLiteral("s2"));
    // One call for another server and one for the same server: the guard is for the whole
    // dashboard, not per server.
    d.refreshServerStatus(server("s3"));
    d.refreshServerStatus(server("s2"));
    waitIdle();

    const auto methods = methodsOf(*fake);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "scan.record"), 1) << "the second and third were ignored";
    // Five is one scan.record and the four lists of the reload.
    EXPECT_EQ(methods.size(), before + 5) << "one scan, then one reload";
    // The log had "before" lines, so this index is the first request after start-up.
    const std::string scan = actionLines(*fake)[before];
    // Searches the raw line, so the two fields must be neighbours in this order.
    EXPECT_NE(scan.find(R"("server_id":"s2","scan_type":"manual")"), std::string::npos) << scan;
    // The reload alone would have selected s1; the scanned server is put back afterwards.
    EXPECT_EQ(d.selected()->id, QStringLiteral("s2")) << "selected again after the reload";
    // Name and status match the job in the scripted reply. A job that failed is still a finished
    // scan, reported as a notice and not as an error.
    EXPECT_EQ(d.notices()->sourceText(), QStringLiteral("beta 刷新完成：failed"));
    EXPECT_FALSE(d.serversError().has_value());

    // A scan the core refuses shows its error and frees the next scan.
    fake->setScenario([] {
        HalvoJson s = inventory();
        s["scan.record"] = errorReply("sql: no rows in result set");
        return s;
    }());
    d.refreshServerStatus(server("s3"));
    waitIdle();
    // The database's text is replaced by a sentence of the app's own, and the banner shows the
    // same string.
    EXPECT_EQ(d.serversError(), QStringLiteral("记录不存在，可能已被删除。"));
    EXPECT_EQ(page()->messageBanner()->messageLabel()->text(), *d.serversError());
    // If the failure left this id set, later scans would be ignored as the second and third were
    // above.
    EXPECT_FALSE(d.refreshingServerId().has_value());
}

// Four deletes on one dashboard: cancelled, confirmed with no message in the reply, confirmed with
// one, and refused. The fake core's list still holds beta after a delete, so success is judged by
// the requests and the notice.
TEST_F(DashboardActionsTest, DeleteAsksFirstAndReportsTheCoresMessageOrItsOwn) {
    DashboardScreen& d = open();
    confirm = false;
    d.deleteServer(server("s2"));
    waitIdle();
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_EQ(confirmations[0], QStringLiteral("确认删除服务器|确认删除|即将删除服务器 beta。该服务器专属的认证密钥也会从本地加密保险库删除，"
                                               "关联服务和指标会按本地数据策略处理。"));
    auto methods = methodsOf(*fake);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "servers.delete"), 0) << "a cancelled delete sends nothing";

    confirm = true;
    d.deleteServer(server("s2"));
    // The hook answers inside the call, so loading has already begun when deleteServer returns.
    EXPECT_TRUE(d.loadingServers());
    waitIdle();
    methods = methodsOf(*fake);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "servers.delete"), 1);
    EXPECT_EQ(lastMethods(methods, 4), kLoadMethods) << "a reload follows";
    // The scripted reply has no message field, so the dashboard words the notice itself.
    EXPECT_EQ(d.notices()->sourceText(), QStringLiteral("已删除服务器 beta"));

    HalvoJson scenario = inventory();
    // With a message in the result, that text is shown instead.
    scenario["servers.delete"] = HalvoJson{{"result", {{"message", "服务器 beta 已删除"}}}};
    fake->setScenario(scenario);
    d.deleteServer(server("s2"));
    waitIdle();
    EXPECT_EQ(d.notices()->sourceText(), QStringLiteral("服务器 beta 已删除"));

    // A failed delete keeps the list and shows the error.
    scenario["servers.delete"] = errorReply("server is busy");
    fake->setScenario(scenario);
    const auto listed = d.serversResult();
    d.deleteServer(server("s2"));
    waitIdle();
    // An unchanged result means the refused delete started no reload.
    EXPECT_EQ(d.serversResult(), listed);
    EXPECT_EQ(d.serversError(), QStringLiteral("server is busy"));
    // The flag was raised when the delete began, so the failure path has to lower it as well;
    // otherwise the page would stay on its loading panel.
    EXPECT_FALSE(d.loadingServers());
    EXPECT_EQ(page()->filteredServers().size(), 3);
}

TEST_F(DashboardActionsTest, AddAndEditGoThroughTheDialogAndSelectTheSavedServer) {
    DashboardScreen& d = open();
    // What the dialog was opened with: no server for an add, the server's id for an edit, and the
    // number of customers on offer.
    struct Shown {
        std::optional<QString> server;
        int customers = 0;
    };
    std::vector<Shown> shown;
    // Empty means the dialog was cancelled. The factory reads it by reference, so setting it
    // changes the outcome of the next opening.
    std::optional<ServerDialogResult> answer;
    d.setServerDialogFactory([&](QWidget*, const std::optional<ServerView>& server,
                                 const QList<CustomerView>& customers, const QList<ProjectView>&) {
        shown.push_back({server ? std::optional(server->id) : std::nullopt, int(customers.size())});
        return answer;
    });

    // Cancelled: only the options load reached a core.
    auto before = actionLines(*fake).size();
    d.showAddServerDialog();
    // The dialog opens after its options have been loaded, so its opening has to be waited for
    // before waitIdle means anything.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 1; }, 10000));
    waitIdle();
    EXPECT_EQ(shown[0].server, std::nullopt);
    EXPECT_EQ(shown[0].customers, 1);
    auto methods = methodsOf(*fake);
    // Compared as a vector, so the order counts: customers first, then projects. Nothing may
    // follow them after a cancel.
    EXPECT_EQ(std::vector<std::string>(methods.begin() + before, methods.end()),
              (std::vector<std::string>{"customers.list", "projects.list"}));

    // Added: the new server (here the second) is selected after the reload.
    answer = ServerDialogResult{};
    answer->draft.name = QStringLiteral("beta");
    answer->draft.secret = QStringLiteral("pw");
    before = actionLines(*fake).size();
    d.showAddServerDialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 10000));
    waitIdle();
    methods = methodsOf(*fake);
    // Seven is two option lists, one create and four lists of the reload. It is an ASSERT because
    // the slice below needs at least three new entries.
    ASSERT_EQ(methods.size(), before + 7);
    EXPECT_EQ(std::vector<std::string>(methods.begin() + before, methods.begin() + before + 3),
              (std::vector<std::string>{"customers.list", "projects.list", "servers.create"}));
    EXPECT_EQ(lastMethods(methods, 4), kLoadMethods);
    // The id comes from the reply to servers.create, not from the draft, which has none set here.
    EXPECT_EQ(d.selected()->id, QStringLiteral("s2"));
    EXPECT_EQ(d.notices()->sourceText(), QStringLiteral("已新增服务器 beta"));

    // Edited: the update names the edited server.
    d.showEditServerDialog(server("s3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 3; }, 10000));
    waitIdle();
    EXPECT_EQ(shown[2].server, QStringLiteral("s3"));
    const auto lines = actionLines(*fake);
    const auto update = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.find("servers.update") != std::string::npos; });
    // Stops the test before the iterator is dereferenced if no update was sent.
    ASSERT_NE(update, lines.end());
    EXPECT_EQ(HalvoJson::parse(*update)["params"]["id"], "s3");
    EXPECT_EQ(d.selected()->id, QStringLiteral("s3"));
    // The answer's draft still says beta, so the name in this notice does not come from the draft.
    EXPECT_EQ(d.notices()->sourceText(), QStringLiteral("已更新服务器 gamma"));
}

TEST_F(DashboardActionsTest, RoutesAskForLoadedServersOnlyAndFindNewOnes) {
    DashboardScreen& d = open();
    // Only a loaded server's id is a server for the file-transfer page; any
    // other id (a remote, relative or local path, an unknown id) switches the
    // section only.
    const struct {
        const char* id;
        bool requests;
    } sftp[] = {{"s2", true}, {"/var/log", false}, {"logs", false}, {"C:\\x", false}, {"nowhere", false}};
    for (const auto& c : sftp) {
        SCOPED_TRACE(c.id);
        // Goes back to the servers section first, so the switch to file transfer is a real change
        // in each round.
        d.showSection(AppSection::Servers);
        const int before = d.sftpRequest();
        // Kept to show that a refused id leaves the previous server in place. The s2 round takes
        // the counter from 0 to 1; the four after it leave it at 1 with s2 still set.
        const auto server = d.sftpServerId();
        d.showSectionWith(QStringLiteral("sftp"), QString::fromUtf8(c.id));
        EXPECT_EQ(d.section(), AppSection::Sftp);
        EXPECT_EQ(d.sftpRequest(), before + (c.requests ? 1 : 0));
        EXPECT_EQ(d.sftpServerId(), c.requests ? std::optional(QString::fromUtf8(c.id)) : server);
    }

    // A loaded server is selected at once, with no reload (the file-transfer
    // page's own loads done first).
    waitIdle();
    // Counts the servers.list requests in the log at the time of the call. A dashboard load sends
    // one, so a difference of one is one reload.
    auto listLoads = [&] {
        const auto methods = methodsOf(*fake);
        return std::count(methods.begin(), methods.end(), "servers.list");
    };
    const auto lists = listLoads();
    d.showSectionWith(QStringLiteral("servers"), QStringLiteral("s3"));
    EXPECT_EQ(d.selected()->id, QStringLiteral("s3"));
    // Runs the event loop for a moment, so that a reload started by mistake gets the chance to
    // show up in the log.
    QTest::qWait(50);
    EXPECT_EQ(listLoads(), lists);

    // A server made since the last load: a quiet reload finds it.
    HalvoJson withNew = inventory();
    withNew["servers.list"]["result"].push_back({{"id", "s9"}, {"name", "delta"}, {"host", "10.0.0.9"}});
    fake->setScenario(withNew);
    d.showSectionWith(QStringLiteral("servers"), QStringLiteral("s9"));
    EXPECT_FALSE(d.loadingServers()) << "no loading indicator";
    // The fourth server is the sign that the quiet reload landed; the selection of s9 waits for
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.serversResult()->servers.size() == 4; }, 20000));
    waitIdle();
    EXPECT_EQ(d.selected()->id, QStringLiteral("s9"));
    EXPECT_EQ(page()->inputs().selectedServerId, QStringLiteral("s9"));

    // Still missing after the reload: the first server.
    const auto loads = listLoads();
    d.showSectionWith(QStringLiteral("servers"), QStringLiteral("gone"));
    // The list keeps its four servers this time, so the request is watched instead of the size.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listLoads() == loads + 1; }, 20000));
    waitIdle();
    // The selection was s9, so this shows a fall back to the first server and not a selection left
    // alone.
    EXPECT_EQ(d.selected()->id, QStringLiteral("s1"));
}

TEST_F(DashboardActionsTest, AnOlderLoadLandingLateDoesNotReplaceANewerOne) {
    HalvoJson slow = inventory();
    slow["servers.list"]["delay_ms"] = 600;
    DashboardScreen& d = open();
    // The quiet reload after a scan cycle, slow, still listing beta...
    fake->setScenario(slow);
    // Counts finished loads. The overtaken load must call back too, or the wait for two would run
    // out.
    int ended = 0;
    d.loadServers(false, [&] { ++ended; });
    // One process beyond the held one shows that the slow load is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return childProcessCount() == kHeld + 1; }, 5000));
    // ...then a reload after beta was deleted, fast.
    HalvoJson without = inventory();
    without["servers.list"]["result"].erase(1);
    // The slow one's cores have read their scenario once their requests are in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return actionLines(*fake).size() >= 8; }, 5000));
    fake->setScenario(without);
    d.loadServers(true, [&] { ++ended; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 2; }, 10000));
    waitIdle();
    // Three here would mean that the slow answer, which still lists beta, had overwritten the
    // newer one. The size is asserted because the next line reads index 1.
    ASSERT_EQ(d.serversResult()->servers.size(), 2) << "the newer load's list stands";
    EXPECT_EQ(d.serversResult()->servers[1].id, QStringLiteral("s3"));
    EXPECT_EQ(page()->filteredServers().size(), 2);
}

TEST_F(DashboardActionsTest, AFollowUpWaitsForTheNewestList) {
    DashboardScreen& d = open();
    const size_t before = actionLines(*fake).size();
    // A refresh's reload, answered first...
    HalvoJson first = inventory();
    first["servers.list"]["delay_ms"] = 200;
    fake->setScenario(first);
    // Empty until the follow-up has run, which keeps "not yet run" apart from a list of size zero.
    std::optional<qsizetype> listedAtFollowUp;
    d.loadServers(true, [&] { listedAtFollowUp = d.serversResult()->servers.size(); });
    // The first load's requests are in, so it keeps its 200 ms delay and three servers when the
    // scenario changes below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return actionLines(*fake).size() >= before + 4; }, 5000));
    // ...while a newer reload, started after it, still runs and lists less.
    HalvoJson newer = inventory();
    // 900 ms against 200 ms makes the first load answer while the newer one is still waiting.
    newer["servers.list"]["delay_ms"] = 900;
    newer["servers.list"]["result"].erase(1);
    fake->setScenario(newer);
    d.loadServers(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listedAtFollowUp.has_value(); }, 10000));
    // Three would mean that the follow-up ran as soon as its own load was answered.
    EXPECT_EQ(*listedAtFollowUp, 2) << "the follow-up ran on the newest list";
    EXPECT_FALSE(d.loadingServers());
}

TEST_F(DashboardActionsTest, ADashboardClosedMidActionChangesNothing) {
    HalvoJson scenario = inventory();
    // Both answers are held back for five seconds, so neither action has finished when the
    // dashboard is destroyed.
    scenario["servers.delete"]["delay_ms"] = 5000;
    scenario["scan.record"]["delay_ms"] = 5000;
    open(scenario);
    dashboard->deleteServer(server("s2"));
    dashboard->refreshServerStatus(server("s1"));
    // Three processes: the held core, the delete and the scan, which may run side by side.
    ASSERT_TRUE(QTest::qWaitFor([&] { return childProcessCount() == kHeld + 2; }, 5000));
    dashboard.reset();
    // Killed with the dashboard; the event loop collects their exits.
    EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000)) << "the cores end with the dashboard";
    // Gives anything still queued for the destroyed dashboard its chance to run inside this test,
    // where a crash would be noticed.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TEST(DashboardRealCore, AServerMadeThroughTheRepositoryIsListedAndItsScanFails) {
    ASSERT_FALSE(qEnvironmentVariable("HALVO_CORE_BIN").isEmpty());
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    // Declared before the dashboard, so the core's temporary surroundings outlast the cores that
    // work in them.
    TemporaryCoreEnvironment home;
    ScopedCoreResolver resolver(environmentCoreResolver());
    QObject caller;
    CreateServerDraft draft;
    draft.name = QStringLiteral("closed-port");
    draft.host = QStringLiteral("127.0.0.1");
    // The scan is meant to fail quickly, so this relies on nothing listening on port 1 of the
    // local machine.
    draft.port = 1;
    draft.username = QStringLiteral("ops");
    draft.monitorEnabled = true;
    Answer<HalvoResult<ServerView>> created;
    ServerRepository().createServer(draft, &caller, created.handler());
    // The server has to be stored before the dashboard is built, because the start-up load is
    // expected to list it.
    ASSERT_TRUE(created.get().ok()) << created.get().errorText().toStdString();

    DashboardScreen d(std::nullopt, nullptr);
    d.show();
    // The scheduled scans run here too: their quiet reload may be the newest
    // load and land after the start-up one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.loadingServers() && d.serversResult(); }, 15000));
    ASSERT_EQ(d.serversResult()->servers.size(), 1);
    EXPECT_EQ(d.selected()->name, QStringLiteral("closed-port"));
    d.refreshServerStatus(*d.selected());
    // Allows more time than the fake-core tests, since a real connection attempt is made here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.refreshingServerId(); }, 30000));
    EXPECT_EQ(d.notices()->sourceText(), QStringLiteral("closed-port 刷新完成：failed"));
    // The failed scan also has to reach the list: the selected server is read again after the
    // reload.
    EXPECT_EQ(d.selected()->status, ServerStatus::offline);
}

TEST_F(DashboardActionsTest, ScreenshotOfTheFedPage) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    appThemeMode().setValue(AppThemeMode::Dark);
    DashboardScreen& d = open();
    // Puts a notice on the page, so that its text is in the picture and its glyphs can be checked.
    d.refreshServerStatus(server("s2"));
    waitIdle();
    QCoreApplication::sendPostedEvents();
    ServerPage* p = page();
    for (QWidget* w : std::initializer_list<QWidget*>{p->countText(), p->reloadButton()}) {
        // Read as a Qt property because the two widgets have only QWidget in common here.
        const QString text = w->property("text").toString();
        EXPECT_TRUE(everyGlyphPresent(text, w->font())) << text.toStdString();
    }
    EXPECT_TRUE(everyGlyphPresent(d.notices()->text(), d.notices()->font()));
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    // Saving an image does not create missing folders, so the folder is made first.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QImage shot = d.grab().toImage();
    // Samples the middle of the window three pixels above its bottom edge, where the page's ground
    // is expected to show.
    EXPECT_EQ(shot.pixelColor(d.width() / 2, d.height() - 3), AppPalette::of(&d).bg) << "the dark ground";
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/servers-dashboard-zh-dark.png")));
    // The theme setting is shared by the whole test program, so it is put back for the tests that
    // follow.
    appThemeMode().setValue(AppThemeMode::System);
}
