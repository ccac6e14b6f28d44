// The SSH page's state without widgets, and through it the tab-page state the
// SSH and SFTP pages share: requests before and after a load, what showing
// the section asks for, the banner, the status texts, the page context and
// the shell's write queue.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "features/ssh/ssh_page_state.h"

namespace {

// Fills four fields and leaves the rest of SSHServer at its defaults. The status texts below rely
// on one of those defaults: they expect port 22 although no test sets a port.
SSHServer server(const char* id, const char* name, const char* user = "root", const char* host = "10.0.0.1") {
    SSHServer s;
    s.id = QString::fromUtf8(id);
    s.name = QString::fromUtf8(name);
    s.username = QString::fromUtf8(user);
    s.host = QString::fromUtf8(host);
    return s;
}

SSHCommandSnapshot twoServers(std::optional<QString> message = std::nullopt) {
    return {{server("s1", "web-01"), server("s2", "db-01", "ops", "10.0.0.2")}, std::move(message)};
}

// Keeps the order of tabs(), so comparing the result checks the order of opening as well as which
// servers have a tab.
QStringList tabIds(const SSHPageState& state) {
    QStringList ids;
    for (const auto& tab : state.tabs())
        ids.push_back(tab->serverId);
    return ids;
}

}  // namespace

TEST(SSHPageState, ARequestOpensItsServerNowOrAfterTheNextLoad) {
    SSHPageState state(nullptr);
    QSignalSpy applied(&state, &SSHPageState::snapshotApplied);

    // Before any list the request waits, and the load opens it.
    EXPECT_EQ(state.setRequest(QStringLiteral("s2"), 1), std::nullopt);
    // The empty return above means there is nothing to open yet. The id is kept here until a
    // snapshot lists it, and the load then clears it.
    EXPECT_EQ(state.pendingServerId(), QStringLiteral("s2"));
    state.applySnapshot(twoServers());
    EXPECT_EQ(tabIds(state), QStringList{QStringLiteral("s2")});
    EXPECT_EQ(state.activeTab()->serverId, QStringLiteral("s2"));
    EXPECT_EQ(state.pendingServerId(), std::nullopt);
    // Asserted rather than expected, because at(0) on the next line needs an emission to read. The
    // signal's argument is the very tab the load made active, not a copy.
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(applied.at(0).at(0).value<std::shared_ptr<SSHTerminalTab>>(), state.activeTab());

    // Over a list: a listed server opens now, the same request again does
    // nothing until its counter moves, and an unlisted one waits.
    EXPECT_EQ(state.setRequest(QStringLiteral("s1"), 2), QStringLiteral("s1"));
    EXPECT_EQ(state.setRequest(QStringLiteral("s1"), 2), std::nullopt);
    EXPECT_EQ(state.setRequest(QStringLiteral("s1"), 3), QStringLiteral("s1"));
    EXPECT_EQ(state.setRequest(QStringLiteral("s9"), 4), std::nullopt);
    EXPECT_EQ(state.pendingServerId(), QStringLiteral("s9"));
    // A request for no server, even with a new counter, opens nothing and does not cancel the
    // waiting s9: the load below still opens it.
    EXPECT_EQ(state.setRequest(std::nullopt, 5), std::nullopt);

    // A reload that lists the waiting server opens it beside the others.
    SSHCommandSnapshot more = twoServers();
    more.servers.append(server("s9", "cache-01"));
    state.applySnapshot(more);
    // s1 is absent although setRequest returned it twice. Over a loaded list the return value
    // tells the caller which server to open, and this test makes no openTab call. The waiting s9,
    // by contrast, is opened by applySnapshot itself.
    EXPECT_EQ(tabIds(state), (QStringList{QStringLiteral("s2"), QStringLiteral("s9")}));
    EXPECT_EQ(state.activeTab()->serverId, QStringLiteral("s9"));
}

TEST(SSHPageState, ALoadWithoutWishesKeepsTheActiveTabOrOpensNone) {
    SSHPageState state(nullptr);
    state.applySnapshot(twoServers());
    EXPECT_TRUE(state.tabs().empty());
    EXPECT_EQ(state.activeTab(), nullptr);

    // Two tabs with the second active, so the reload can show that it keeps the active tab and
    // does not fall back to the first server in the list.
    state.openTab(QStringLiteral("s1"));
    state.openTab(QStringLiteral("s2"));
    state.applySnapshot(twoServers());
    EXPECT_EQ(state.tabs().size(), 2u);
    EXPECT_EQ(state.activeTab()->serverId, QStringLiteral("s2"));
    // Opening a server that has a tab makes it active without a second tab.
    EXPECT_EQ(state.openTab(QStringLiteral("s1")), state.tabFor(QStringLiteral("s1")));
    EXPECT_EQ(state.tabs().size(), 2u);
    EXPECT_EQ(state.activeTab()->serverId, QStringLiteral("s1"));
}

TEST(SSHPageState, ShowingLoadsOnceThenResumesTheActiveTab) {
    SSHPageState state(nullptr);
    QSignalSpy started(&state, &SSHPageState::loadStarted);
    QSignalSpy resumed(&state, &SSHPageState::tabResumed);
    state.setError(QStringLiteral("old"));

    // The first showing has no snapshot yet, so it starts a load before it returns and clears the
    // old error. The checks that follow run without the event loop.
    state.setSectionShown(true);
    EXPECT_TRUE(state.sectionShown());
    EXPECT_TRUE(state.isLoading());
    EXPECT_EQ(state.errorText(), std::nullopt);
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(state.subtitleText(), QStringLiteral("正在加载服务器列表..."));

    // Shown again while the load runs: no second load, nothing to resume.
    state.setSectionShown(false);
    state.setSectionShown(true);
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(resumed.size(), 0);
    // The core's answer ends the load.
    QSignalSpy applied(&state, &SSHPageState::snapshotApplied);
    // The spy was made after the load had begun, so this passes when the answer arrives through
    // the event loop that wait runs, not from inside setSectionShown.
    ASSERT_TRUE(applied.wait(20000));
    EXPECT_FALSE(state.isLoading());
    ASSERT_TRUE(state.snapshot());

    // The snapshot applied next replaces whatever the core listed, which makes the count in the
    // subtitle two. The waiting request gives the state an active tab, without which there would
    // be nothing to resume.
    state.setRequest(QStringLiteral("s1"), 1);
    state.applySnapshot(twoServers());
    EXPECT_EQ(state.subtitleText(), QStringLiteral("2 台服务器"));
    state.setSectionShown(true);  // already shown: nothing
    EXPECT_EQ(resumed.size(), 0);
    // Only a change from hidden to shown counts. With a snapshot at hand that change starts no
    // second load and emits tabResumed once, carrying the active tab.
    state.setSectionShown(false);
    state.setSectionShown(true);
    EXPECT_EQ(started.size(), 1);
    ASSERT_EQ(resumed.size(), 1);
    EXPECT_EQ(resumed.at(0).at(0).value<std::shared_ptr<SSHTerminalTab>>(), state.activeTab());
}

TEST(SSHPageState, TheBannerShowsTheMostPressingProblem) {
    // An absent optional and an empty text differ here. nullopt means no such problem and lets the
    // next source speak; a present but empty QString wins its place and then shows nothing. In the
    // last case the tab's empty text hides both "page" and "list".
    struct Case {
        const char* name;
        std::optional<QString> tabError;
        std::optional<QString> pageError;
        std::optional<QString> message;
        std::optional<QString> shown;
    };
    const QString tab = QStringLiteral("tab"), page = QStringLiteral("page"), list = QStringLiteral("list");
    const Case cases[] = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"tab first", tab, page, list, tab},
        {"then the page", std::nullopt, page, list, page},
        {"then the list", std::nullopt, std::nullopt, list, list},
        {"an empty text hides it", QString(), page, list, std::nullopt},
    };
    for (const Case& c : cases) {
        SSHPageState state(nullptr);
        // The request comes before the snapshot so that the load leaves an active tab; the
        // dereference two lines down needs one.
        state.setRequest(QStringLiteral("s1"), 1);
        state.applySnapshot(twoServers(c.message));
        state.activeTab()->error = c.tabError;
        state.setError(c.pageError);
        EXPECT_EQ(state.bannerText(), c.shown) << c.name;
    }
}

TEST(SSHPageState, TheStatusBarNamesTheServerAndTheConnection) {
    // The expected words are Chinese, so the language is set before any text is read.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    SSHPageState state(nullptr);
    EXPECT_EQ(state.statusName(), QStringLiteral("SSH 终端"));
    EXPECT_EQ(state.statusDetail(), QStringLiteral("请选择服务器 · 未选择"));

    state.setRequest(QStringLiteral("s2"), 1);
    state.applySnapshot(twoServers());
    // The tab is shared with the state, so changing its fields in the loop changes what the state
    // reports without another snapshot.
    const auto tab = state.activeTab();
    struct Case {
        bool connecting;
        std::optional<QString> session;
        std::optional<QString> error;
        SSHConnectionStatus status;
        const char* word;
    };
    // The rows fix the precedence. connecting wins over an error, a session wins over an error
    // too, and an error means failed when neither of them is set. With none of the three the tab
    // counts as disconnected.
    const Case cases[] = {
        {false, std::nullopt, std::nullopt, SSHConnectionStatus::disconnected, "已断开"},
        {true, std::nullopt, QStringLiteral("x"), SSHConnectionStatus::connecting, "连接中"},
        {false, QStringLiteral("sess"), QStringLiteral("x"), SSHConnectionStatus::connected, "已连接"},
        {false, std::nullopt, QStringLiteral("x"), SSHConnectionStatus::failed, "连接失败"},
    };
    for (const Case& c : cases) {
        tab->connecting = c.connecting;
        tab->sessionId = c.session;
        tab->error = c.error;
        EXPECT_EQ(state.activeStatus(), c.status) << c.word;
        EXPECT_EQ(state.statusName(), QStringLiteral("db-01"));
        EXPECT_EQ(state.statusDetail(), QStringLiteral("ops@10.0.0.2:22 · ") + QString::fromUtf8(c.word));
    }

    // A tab whose server left the list.
    state.applySnapshot({{server("s1", "web-01")}, std::nullopt});
    // No server record is left to take a name from, so the status falls back to the title used
    // without a selection, while serverDisplayName returns the id it was given.
    EXPECT_EQ(state.statusName(), QStringLiteral("SSH 终端"));
    EXPECT_EQ(state.serverDisplayName(QStringLiteral("s2")), QStringLiteral("s2"));
}

TEST(SSHPageState, ThePageContextFollowsTheActiveTab) {
    // Declared outside the block so that it outlives the state: the last check reads the bus after
    // the state's destructor has run.
    PageContextBus bus;
    {
        SSHPageState state(&bus);
        EXPECT_EQ(bus.current().pageKey, QStringLiteral("ssh"));
        EXPECT_EQ(bus.current().selectedId, std::nullopt);

        SSHCommandSnapshot unnamed = twoServers();
        // Without a name the title uses the id, which gives "SSH · s2 · tab 2". The named s1 gives
        // "web-01" in the same place after the removal.
        unnamed.servers[1].name.clear();
        state.applySnapshot(unnamed);
        state.openTab(QStringLiteral("s1"));
        state.openTab(QStringLiteral("s2"));
        state.pushPageContext();
        EXPECT_EQ(bus.current().title, QStringLiteral("SSH · s2 · tab 2"));
        EXPECT_EQ(bus.current().selectedId, QStringLiteral("s2"));
        ASSERT_TRUE(bus.current().route);
        EXPECT_EQ(bus.current().route->section, QStringLiteral("ssh"));
        EXPECT_EQ(bus.current().route->id, QStringLiteral("s2"));

        // Removing the active tab makes the remaining one active, so the next push describes s1.
        state.removeTab(state.activeTab());
        state.pushPageContext();
        EXPECT_EQ(bus.current().title, QStringLiteral("SSH · web-01 · tab 1"));
    }
    // The state clears what it published when it goes.
    EXPECT_EQ(bus.current(), PageContext{});
}

// Traced through: "l" and "s\r" join into entry 0 as "ls\r", and 100x30 replaces 80x24 in entry 1.
// "q" cannot join entry 0 because a resize lies between them, so it becomes entry 2, and 90x20
// becomes entry 3. Merging with the last entry alone keeps keystrokes and sizes in the order they
// happened.
TEST(SSHTerminalTab, QueuedKeystrokesJoinAndOnlyTheLatestSizeWaits) {
    SSHTerminalTab tab(QStringLiteral("s1"));
    tab.queueInput(QStringLiteral("l"));
    tab.queueInput(QStringLiteral("s\r"));
    tab.queueResize(80, 24);
    tab.queueResize(100, 30);
    tab.queueInput(QStringLiteral("q"));
    tab.queueResize(90, 20);

    ASSERT_EQ(tab.queue.size(), 4u);
    EXPECT_FALSE(tab.queue[0].resize);
    EXPECT_EQ(tab.queue[0].input, QStringLiteral("ls\r"));
    EXPECT_TRUE(tab.queue[1].resize);
    EXPECT_EQ(std::pair(tab.queue[1].cols, tab.queue[1].rows), std::pair(100, 30));
    EXPECT_EQ(tab.queue[2].input, QStringLiteral("q"));
    EXPECT_EQ(std::pair(tab.queue[3].cols, tab.queue[3].rows), std::pair(90, 20));
}
