// The servers state on the fake core, without widgets: what a reload
// selects, and that a follow-up runs after the list is applied.
#include <QSignalSpy>

#include "features/servers/servers_state.h"
#include "testing/repository_test_support.h"
#include "testing/rpc_test_support.h"

namespace {

// The fake core's answers, keyed by method name. alpha must stay first: the tests expect an
// unknown or lost selection to land on s1. Without beta the list is s1, s3.
HalvoJson inventory(bool withBeta = true) {
    HalvoJson scenario = HalvoJson::parse(R"({
      "servers.list": {"result": [
        {"id": "s1", "name": "alpha", "host": "10.0.0.1"},
        {"id": "s2", "name": "beta", "host": "10.0.0.2"},
        {"id": "s3", "name": "gamma", "host": "10.0.0.3"}]},
      "scan.snapshots": {"result": []},
      "scan.jobs": {"result": []},
      "services.list": {"result": []}
    })");
    if (!withBeta)
        scenario["servers.list"]["result"].erase(1);
    return scenario;
}

class ServersStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, though TearDown still runs.
        ASSERT_FALSE(qEnvironmentVariable("HALVO_CORE_BIN").isEmpty()) << "HALVO_CORE_BIN is not set";
        ASSERT_TRUE(childrenCollected());
    }
    // Runs after the test body, so the local fake is already destroyed while state still lives.
    // Waiting pumps the event loop for up to 10 seconds until no child process is left.
    void TearDown() override { EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000)); }

    // Loads and waits for the follow-up; returns the selected id then.
    std::optional<QString> reload(bool showLoading) {
        bool done = false;
        std::optional<QString> selectedAtFollowUp;
        // The id is read inside the follow-up, not after the wait, so a follow-up that ran before
        // the new list was applied would return the old selection.
        state.load(showLoading, [&] {
            done = true;
            selectedAtFollowUp = state.selectedId();
        });
        // load() must set the flag before control returns to the event loop. A quiet call expects
        // false here, so it cannot be the first load: a new state already reports loading.
        EXPECT_EQ(state.loading(), showLoading);
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000)) << "no follow-up";
        EXPECT_FALSE(state.loading());
        return selectedAtFollowUp;
    }

    ServersState state;
};

}  // namespace

TEST_F(ServersStateTest, AQuietReloadKeepsTheSelectionWhileTheServerIsListed) {
    FakeCoreScenario fake(inventory());
    EXPECT_TRUE(state.loading()) << "loading until the first list is in";
    QSignalSpy applied(&state, &ServersState::listApplied);
    EXPECT_EQ(reload(true), QStringLiteral("s1"));
    EXPECT_EQ(applied.size(), 1);
    ASSERT_TRUE(state.result());
    EXPECT_EQ(state.result()->servers.size(), 3);

    // Only a quiet reload keeps s2, and only while beta is listed; the other two cases end on s1.
    const struct {
        const char* name;
        bool showLoading;
        bool betaListed;
        QString selected;
    } cases[] = {
        {"quiet, still listed", false, true, "s2"},
        {"quiet, gone", false, false, "s1"},
        {"with loading, still listed", true, true, "s1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answers are swapped before the reload that reads them. In the third case the list
        // held by state still lacks beta from the second, so select() is called there with an id
        // that is not listed yet.
        fake.setScenario(inventory(c.betaListed));
        state.select(QStringLiteral("s2"));
        EXPECT_EQ(reload(c.showLoading), c.selected);
        EXPECT_EQ(state.selected()->id, c.selected);
    }
}

TEST_F(ServersStateTest, TheSelectedServerFallsBackToTheFirstAndBusyClearsTheError) {
    FakeCoreScenario fake(inventory());
    EXPECT_FALSE(state.selected().has_value()) << "nothing loaded yet";
    reload(true);
    // selected() falls back to the first server for an unknown id, while serverWithId() returns
    // nothing for it.
    state.select(QStringLiteral("nowhere"));
    EXPECT_EQ(state.selected()->id, QStringLiteral("s1"));
    EXPECT_FALSE(state.serverWithId(QStringLiteral("nowhere")).has_value());
    EXPECT_EQ(state.serverWithId(QStringLiteral("s3"))->name, QStringLiteral("gamma"));

    state.showError(QStringLiteral("server is busy"));
    EXPECT_FALSE(state.loading());
    EXPECT_EQ(state.error(), QStringLiteral("server is busy"));
    state.startBusy();
    EXPECT_TRUE(state.loading());
    EXPECT_FALSE(state.error().has_value());
}

// The actions without a window: the dialog and the question are stand-ins.
TEST_F(ServersStateTest, AnAddSelectsTheSavedServerAndARefusedDeleteSendsNothing) {
    HalvoJson scenario = inventory();
    scenario["customers.list"] = {{"result", HalvoJson::array()}};
    scenario["projects.list"] = {{"result", HalvoJson::array()}};
    // The created record is s3, which the fixed list answer already holds and which differs from
    // the s1 selected by the load.
    scenario["servers.create"] = {{"result", {{"id", "s3"}, {"name", "gamma"}, {"host", "10.0.0.3"}}}};
    FakeCoreScenario fake(scenario);
    reload(true);
    QStringList notices;
    QObject::connect(&state, &ServersState::noticeRaised, [&](const QString& text) { notices << text; });

    int dialogs = 0;
    state.setServerDialogFactory([&](QWidget* parent, const std::optional<ServerView>& server,
                                     const QList<CustomerView>&, const QList<ProjectView>&) {
        ++dialogs;
        EXPECT_EQ(parent, nullptr);
        EXPECT_FALSE(server.has_value());
        return std::optional(ServerDialogResult{CreateServerDraft{.name = "gamma", .host = "10.0.0.3"}});
    });
    EXPECT_TRUE(state.canEditServers());
    state.showAddServerDialog(nullptr);
    // Saving finishes through the event loop, so the notice is awaited; by then the selection and
    // the loading flag must be settled too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }, 20000));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(notices, QStringList{QStringLiteral("已新增服务器 gamma")});
    EXPECT_EQ(state.selectedId(), QStringLiteral("s3"));
    EXPECT_FALSE(state.loading());

    // Counted after the add has finished, so that growth would point to the delete.
    const auto sent = fake.requests().size();
    int asked = 0;
    state.setDeleteConfirmation([&](QWidget*, const QString&, const QString& message, const QString&) {
        ++asked;
        EXPECT_TRUE(message.contains(QStringLiteral("gamma")));
        return false;
    });
    state.deleteServer(nullptr, *state.serverWithId(QStringLiteral("s3")));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(state.loading());
    EXPECT_EQ(fake.requests().size(), sent) << "nothing sent after a refusal";

    state.setServerDialogFactory({});
    EXPECT_FALSE(state.canEditServers());
}

// The scan cycle reloads quietly on its own schedule; ending in the middle of
// a delete must not make the list look settled before the delete is.
TEST_F(ServersStateTest, AQuietReloadDuringADeleteKeepsTheListLoading) {
    HalvoJson scenario = inventory();
    // The 1500 ms delay must outlast the quiet reload below; otherwise the delete would finish
    // first and its notice would already be in the list.
    scenario["servers.delete"] = {{"delay_ms", 1500}, {"result", {{"ok", true}, {"message", "服务器 gamma 已删除"}}}};
    FakeCoreScenario fake(scenario);
    reload(true);
    QStringList notices;
    QObject::connect(&state, &ServersState::noticeRaised, [&](const QString& text) { notices << text; });
    state.setDeleteConfirmation([](QWidget*, const QString&, const QString&, const QString&) { return true; });

    state.deleteServer(nullptr, *state.serverWithId(QStringLiteral("s3")));
    // Read before the event loop runs again: a confirmed delete turns loading on at once.
    ASSERT_TRUE(state.loading());
    bool quietDone = false;
    state.load(false, [&] { quietDone = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return quietDone; }, 20000));
    EXPECT_TRUE(notices.isEmpty()) << "the delete is still in flight";
    EXPECT_TRUE(state.loading()) << "a quiet reload does not end a delete's loading";

    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.loading(); }, 20000));
    // The notice is checked without another wait, so it has to be raised no later than loading
    // ends.
    EXPECT_EQ(notices, QStringList{QStringLiteral("服务器 gamma 已删除")});
    EXPECT_FALSE(state.error().has_value());
}
