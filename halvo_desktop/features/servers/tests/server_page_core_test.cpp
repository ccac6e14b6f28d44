// The servers page through the dashboard, against the real core and the test
// sshd: counts and chips of a seeded inventory, a live refresh, a delete.
#include <QDir>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/dashboard_screen.h"
#include "client/rpc/halvo_rpc_client.h"
#include "client/runtime/halvo_core_runtime.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "features/servers/server_detail_drawer.h"
#include "features/servers/server_page.h"
#include "features/servers/server_widgets.h"
#include "testing/repository_test_support.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"
#include "testsupport.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/shared_panels.h"

namespace {

// qWaitFor runs the event loop while it polls, so replies from the core and timers are delivered
// during the wait. It returns false on timeout, which is why callers wrap it in an assertion.
bool waitFor(const std::function<bool()>& done, int ms = 30000) { return QTest::qWaitFor(done, ms); }

class ServerPageCoreTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so without the core binary or the
    // sshd the test fails instead of being skipped. The language is pinned because the expected
    // texts below are Chinese.
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("HALVO_CORE_BIN").isEmpty()) << "HALVO_CORE_BIN is not set";
        sshd = halvo::testing::FindTestSshd();
        ASSERT_TRUE(sshd) << "no test sshd (run through scripts/test.sh)";
        appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    }
    // Runs before the fixture's members are destroyed, so the home and the resolver still exist
    // while the dashboard goes away and the child processes wind down. A process still alive after
    // 10 s fails the test.
    void TearDown() override {
        dashboard.reset();
        EXPECT_TRUE(waitFor([] { return childProcessCount() == 0; }, 10000));
    }

    // Adds a server through a short-lived client of its own, before the dashboard exists, so the
    // page's first load already finds it.
    void seed(const QString& name, int port, bool monitored) {
        auto client = HalvoCoreRuntime::resolve().createClient();
        CreateServerRequest request;
        request.name = name;
        request.host = QString::fromStdString(sshd->host);
        request.port = port;
        request.username = QString::fromStdString(sshd->user);
        request.authType = QStringLiteral("password");
        request.secret = QString::fromStdString(sshd->password);
        request.monitorEnabled = monitored;
        // Empty means no reply yet. A failed reply also fills it, so the wait ends on either
        // outcome and ok() then tells them apart.
        std::optional<HalvoResult<ServerDto>> result;
        client->createServer(request, &receiver, [&](const HalvoResult<ServerDto>& r) { result = r; });
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
        client->close();
        ASSERT_TRUE(result->ok()) << result->errorText().toStdString();
    }

    // Null when the section shown is not the servers page.
    ServerPage* page() const { return qobject_cast<ServerPage*>(dashboard->sectionPage()); }
    // Covers both kinds of work the test starts: loading the list, and refreshing a single server.
    bool idle() const { return !dashboard->loadingServers() && !dashboard->refreshingServerId(); }

    TemporaryCoreEnvironment home;
    ScopedCoreResolver resolver{environmentCoreResolver()};
    std::optional<halvo::testing::TestSshd> sshd;
    QObject receiver;
    std::unique_ptr<DashboardScreen> dashboard;
};

}  // namespace

TEST_F(ServerPageCoreTest, CountsRefreshAndDeleteThroughTheDashboard) {
    // The app's palette as it starts, so the screenshot below shows what users see.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    appThemeMode().setValue(AppThemeMode::Dark);
    // The three servers share one host and port. They differ in name and in the monitoring flag,
    // and the flag alone decides the counts expected below.
    seed(QStringLiteral("web-01"), sshd->port, true);
    seed(QStringLiteral("web-02"), sshd->port, true);
    seed(QStringLiteral("spare"), sshd->port, false);

    dashboard = std::make_unique<DashboardScreen>(std::nullopt, nullptr);
    QStringList confirmations;
    // Stands in for the confirmation dialog: it answers yes at once and keeps the message, so the
    // test can check the wording and that it was asked once.
    dashboard->setDeleteConfirmation([&](QWidget*, const QString&, const QString& message, const QString&) {
        confirmations << message;
        return true;
    });
    dashboard->resize(1500, 950);
    dashboard->show();
    // idle() by itself also holds when no load has begun, so the wait asks for a result as well.
    ASSERT_TRUE(waitFor([&] { return idle() && dashboard->serversResult(); }));
    ServerPage* p = page();
    ASSERT_NE(p, nullptr);
    // Monitored but never scanned is "注意"; unmonitored is offline.
    EXPECT_EQ(p->countText()->text(), QStringLiteral("3 台 · 在线 2"));
    QList<int> counts;
    for (DarkStatusFilterChip* chip : p->statusChips())
        counts << chip->count();
    // The total comes first: 3 = 0 + 2 + 0 + 1, with the two monitored servers third and the
    // unmonitored spare last.
    EXPECT_EQ(counts, (QList<int>{3, 0, 2, 0, 1}));
    ASSERT_EQ(p->filteredServers().size(), 3);

    // "刷新" on web-01's card records a live scan.
    const int web01 = [&] {
        for (int i = 0; i < p->filteredServers().size(); ++i)
            if (p->filteredServers()[i]->name == u"web-01")
                return i;
        return -1;
    }();
    ASSERT_GE(web01, 0);
    // The tile index is the index in filteredServers(). The cast relies on the page still being in
    // its card view.
    auto* card = static_cast<ServerCard*>(p->workspace()->tileView()->tileAt(web01));
    ASSERT_NE(card, nullptr);
    card->actionButtons()[0]->click();
    // Checked without running the event loop in between, so the click itself must mark the server
    // as refreshing.
    EXPECT_TRUE(dashboard->refreshingServerId().has_value());
    ASSERT_TRUE(waitFor([&] { return idle(); }, 60000));
    EXPECT_EQ(dashboard->notices()->sourceText(), QStringLiteral("web-01 刷新完成：success"));
    // The page and its ServerView pointers are looked up again after the refresh instead of
    // reusing the earlier ones.
    p = page();
    const ServerView* scanned = nullptr;
    for (const ServerView* s : p->filteredServers())
        if (s->name == u"web-01")
            scanned = s;
    ASSERT_NE(scanned, nullptr);
    EXPECT_EQ(scanned->connectionResult, QStringLiteral("连接成功"));
    EXPECT_NE(scanned->lastScanLabel, QStringLiteral("未扫描"));
    EXPECT_EQ(p->inputs().selectedServerId, scanned->id) << "the refreshed server is selected again";

    // Delete from the drawer, confirmed: gone, with the core's message.
    p->selectServerForDetail(scanned->id);
    ASSERT_NE(p->drawer(), nullptr);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(dashboard->grab().save(folder + QStringLiteral("/servers-page-real-core.png")));
    const QString spareId = [&] {
        for (const ServerView* s : p->filteredServers())
            if (s->name == u"spare")
                return s->id;
        return QString();
    }();
    p->selectServerForDetail(spareId);
    ASSERT_NE(p->drawer(), nullptr);
    // The button is found by its visible label, so this step depends on the Chinese set in SetUp.
    QPushButton* remove = nullptr;
    for (QPushButton* b : p->drawer()->findChildren<QPushButton*>())
        if (b->text() == u"删除")
            remove = b;
    ASSERT_NE(remove, nullptr);
    remove->click();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_FALSE(dashboard->serversError()) << dashboard->serversError().value_or(QString()).toStdString();
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_TRUE(confirmations[0].startsWith(QStringLiteral("即将删除服务器 spare。")));
    EXPECT_EQ(dashboard->notices()->sourceText(), QStringLiteral("服务器 spare 已删除"));
    p = page();
    EXPECT_EQ(p->filteredServers().size(), 2);
    EXPECT_EQ(p->drawer(), nullptr) << "the deleted server's drawer is gone";
    // The online figure stays at 2 because the spare was counted as offline: 3 - 1 before the
    // delete, 2 - 0 after it.
    EXPECT_EQ(p->countText()->text(), QStringLiteral("2 台 · 在线 2"));
}
