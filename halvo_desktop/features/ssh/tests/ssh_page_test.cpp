// The SSH page on the fake core (events before replies, failures, a tab
// closed while its open runs) and on the real core against the test sshd.
#include "features/ssh/ssh_page.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFontDatabase>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "client/runtime/core_resolver.h"
#include "client/state/app_values.h"
#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "terminal/terminal_view.h"
#include "testing/child_processes.h"
#include "testing/glyph_check.h"
#include "testing/rpc_test_support.h"
#include "testsupport.h"
#include "ui/app_appearance.h"

namespace {

// Resolves every core to `binary`, as HALVO_CORE_BIN would.
CoreResolver resolverFor(const QString& binary) {
    return [binary] {
        HalvoCoreSearchHost host = HalvoCoreSearchHost::current();
        // The original lookup is copied before host.variable is replaced. Other names are passed
        // on to it; calling host.variable from inside the new function would need the host to
        // outlive this call and would lead back to itself.
        auto base = host.variable;
        host.variable = [binary, base](const QString& name) -> std::optional<QString> {
            if (name == QStringLiteral("HALVO_CORE_BIN"))
                return binary;
            return base(name);
        };
        return HalvoCoreRuntime::resolve(host);
    };
}

// Reads the scrollback and the visible rows as one text, so a line that has scrolled off is still
// found. Lines are joined without a final newline: a search for "again-2\n" therefore needs a
// further line below the match, such as the next prompt.
QString screenText(const SSHPage::TabPtr& tab) {
    QStringList lines;
    const int total = tab->terminal->scrollbackCount() + tab->terminal->rows();
    for (int i = 0; i < total; ++i)
        lines << tab->terminal->lineText(i);
    return lines.join(QLatin1Char('\n'));
}

// Polls the condition and runs the event loop for 5 ms between tries, which is what lets replies,
// queued calls and paints arrive. The condition is tested before the clock, so one that already
// holds costs no wait. A timeout returns false and fails nothing by itself; callers assert the
// result.
template <typename Pred>
bool waitFor(Pred pred, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Counts the paint events sent to the target. The filter returns false so that each event still
// reaches the widget and is painted as usual.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* target) { target->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint;
        return false;
    }
    int count = 0;
};

// The buses are declared before the page, so they are built first and destroyed after it; the page
// holds pointers to both and withdraws from them as it goes. The language is set before the page
// is built because the tests compare Chinese texts.
struct PageHost {
    PageHost() {
        appLanguagePreference().setValue(AppLanguagePreference::Chinese);
        page = std::make_unique<SSHPage>(&agentBus, &contextBus);
        page->resize(960, 640);
        page->show();
    }
    // The counter moves with each call, so asking for the same id twice is a new request and not a
    // repeat that the state ignores.
    void request(const QString& id) { page->setRequest(id, ++counter); }
    SshAgentBus agentBus;
    PageContextBus contextBus;
    std::unique_ptr<SSHPage> page;
    int counter = 0;
};

HalvoJson serverJson(const char* id, const char* name) {
    return {{"id", id}, {"name", name}, {"host", "10.0.0.5"}, {"port", 22}, {"username", "ops"},
            {"auth_type", "password"}};
}

// One notification as the core sends it while a shell runs. The session id decides which tab it
// belongs to; with the defaults it carries plain output, without an error and without closing the
// shell.
HalvoJson outputEvent(const char* session, const char* output, bool closed = false, const char* error = "") {
    return {{"method", "ssh.shell.output"},
            {"params", {{"session_id", session}, {"output", output}, {"closed", closed}, {"error", error}}}};
}

class SSHPageFakeTest : public ::testing::Test {
protected:
    // Every core the test's pages started has ended, and its client is gone.
    void TearDown() override {
        // The test's own PageHost is destroyed before TearDown runs, so a child still alive after
        // the wait was left behind by the page.
        EXPECT_TRUE(waitFor([&] { return liveChildren(fake) == 0; }));
        // Runs the event loop a little longer, so that work queued by a core's end is handled
        // before the next test begins.
        QTest::qWait(20);
    }

    // Declared before the resolver because members are initialised in order and the resolver's
    // initialiser reads this path.
    QString fake = qEnvironmentVariable("HALVO_FAKE_CORE");
    ScopedCoreResolver resolver{resolverFor(fake)};

    // Canned replies by method name, shared by the tests of this fixture. Each test adds its own
    // ssh.shell.open, the reply they differ in.
    HalvoJson baseScenario() {
        return {{"servers.list", {{"result", {serverJson("s1", "web-01"), serverJson("s2", "db-01")}}}},
                {"audit.list", {{"result", HalvoJson::array()}}},
                {"ssh.shell.close", {{"result", {{"operation_id", "op"}, {"status", "ok"}}}}}};
    }
};

}  // namespace

// A login that ends at once: its output, error and closing all come before
// the open's reply and are applied after it, in order.
TEST_F(SSHPageFakeTest, EventsBeforeTheReplyAreAppliedAfterIt) {
    HalvoJson scenario = baseScenario();
    // The fake core sends the four events ahead of the result. The page learns that its session is
    // "sess-1" from the result alone, so it has to hold the events until then, drop the one for
    // "other" and apply the remaining three in order.
    scenario["ssh.shell.open"] = {
        {"events", {outputEvent("other", "not ours\r\n"), outputEvent("sess-1", "early line\r\n"),
                    outputEvent("sess-1", "", false, "boom"), outputEvent("sess-1", "", true)}},
        {"result", {{"session_id", "sess-1"}, {"output", ""}}}};
    FakeCoreScenario fakeCore(scenario);
    PageHost host;
    host.request("s1");
    host.page->setSectionShown(true);
    // connecting is false before an open starts as well as after it ends. Asking for generation >
    // 0 too keeps the wait from ending before the open has begun.
    ASSERT_TRUE(waitFor([&] { return host.page->tabs().size() == 1 && !host.page->tabs()[0]->connecting &&
                                     host.page->tabs()[0]->generation > 0; }));
    const SSHPage::TabPtr tab = host.page->tabs()[0];
    ASSERT_TRUE(waitFor([&] { return screenText(tab).contains("[disconnected]"); }));
    const QString text = screenText(tab);
    EXPECT_FALSE(text.contains("not ours"));
    EXPECT_LT(text.indexOf("early line"), text.indexOf("boom"));
    EXPECT_LT(text.indexOf("boom"), text.indexOf("[disconnected]"));
    EXPECT_FALSE(tab->sessionId);
    // An error that arrives as shell output is printed on the screen and does not become the tab's
    // error. That is why the status below reads disconnected and not failed, although "boom" was
    // received.
    EXPECT_FALSE(tab->error);
    EXPECT_TRUE(host.page->statusLine().contains("已断开")) << host.page->statusLine().toStdString();
    EXPECT_FALSE(host.page->reconnectButton()->isHidden());
    // The output fed the bus; keystrokes of the ended shell send nothing.
    EXPECT_TRUE(host.agentBus.capturedOutput().contains("early line"));
    // The view still accepts keys after the shell has ended. The request log then shows that none
    // of them went out as a write.
    QTest::keyClicks(tab->view, "ls\r");
    for (const std::string& line : fakeCore.requestLines())
        EXPECT_EQ(line.find("ssh.shell.write"), std::string::npos);
}

TEST_F(SSHPageFakeTest, FailedOpensShowTheirErrorAndDoNotRetry) {
    struct Case {
        const char* name;
        HalvoJson open;
        QString expected;
    };
    // Two ways for an open to fail. From an error reply the user sees the message alone, without
    // the code or the trace id. When the process exits there is no reply at all, and a fixed text
    // takes its place.
    const Case cases[] = {
        {"error reply",
         {{"error", {{"code", "ssh_failed"}, {"message", "dial refused"}, {"trace_id", "rpc-7"}}}},
         "dial refused"},
        // The exit code and the core's last words are for the log.
        {"core exits", {{"exit", {{"code", 3}, {"stderr", "core broke"}}}}, "本地服务已退出"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalvoJson scenario = baseScenario();
        scenario["ssh.shell.open"] = c.open;
        // Each case gets its own scenario and page, so the request log counted below holds this
        // case's opens alone. The page is destroyed before the scenario it talks to.
        FakeCoreScenario fakeCore(scenario);
        PageHost host;
        host.request("s1");
        host.page->setSectionShown(true);
        ASSERT_TRUE(waitFor([&] { return !host.page->tabs().empty() && host.page->tabs()[0]->error; }));
        const SSHPage::TabPtr tab = host.page->tabs()[0];
        EXPECT_EQ(*tab->error, c.expected);
        EXPECT_EQ(host.page->bannerText(), *tab->error);
        EXPECT_TRUE(host.page->statusLine().contains("连接失败"));
        EXPECT_TRUE(host.page->statusLine().contains(*tab->error));
        EXPECT_FALSE(host.page->reconnectButton()->isHidden());
        // The connecting line was printed before the open failed and stays on the screen; the
        // failure itself is told by the banner and the status line.
        EXPECT_TRUE(screenText(tab).contains("Connecting to ops@10.0.0.5:22..."));
        // No retry: one open only, and its core is gone.
        QTest::qWait(50);
        // The wait above gives a retry the time to show up in the log before the opens are
        // counted.
        int opens = 0;
        for (const std::string& line : fakeCore.requestLines())
            opens += line.find("ssh.shell.open") != std::string::npos;
        EXPECT_EQ(opens, 1);
        // The page is still alive here, so it is the failed open that ended the core, not the
        // page's destruction.
        EXPECT_TRUE(waitFor([&] { return liveChildren(fake) == 0; }));
    }
}

// Closing a tab whose open is still running: the late reply's shell and
// core are ended and the other tab stays as it was.
TEST_F(SSHPageFakeTest, TabClosedWhileItsOpenRunsEndsTheLateShell) {
    HalvoJson scenario = baseScenario();
    // The 400 ms leave time to start both opens and close the first tab before any reply arrives.
    // Both tabs will be given the same session id, "late".
    scenario["ssh.shell.open"] = {{"delay_ms", 400}, {"result", {{"session_id", "late"}, {"output", ""}}}};
    FakeCoreScenario fakeCore(scenario);
    PageHost host;
    host.request("s1");
    host.page->setSectionShown(true);
    ASSERT_TRUE(waitFor([&] { return host.page->tabs().size() == 1 && host.page->tabs()[0]->connecting; }));
    host.request("s2");
    ASSERT_TRUE(waitFor([&] { return host.page->tabs().size() == 2 && host.page->tabs()[1]->connecting; }));
    // Holds the tab beyond its removal from the page, so that its closed flag can be read
    // afterwards.
    const SSHPage::TabPtr first = host.page->tabs()[0];
    // A close button exists while there are two tabs. Once one tab is left it has none, as the
    // check on s2 further down shows.
    ASSERT_NE(host.page->tabButton("s1")->closeButton(), nullptr);
    host.page->tabButton("s1")->closeButton()->click();
    ASSERT_EQ(host.page->tabs().size(), 1u);
    EXPECT_TRUE(first->closed);

    // After the removal index 0 is the tab of s2, so this waits for the open that is still wanted.
    ASSERT_TRUE(waitFor([&] { return host.page->tabs()[0]->sessionId.has_value(); }));
    // Since both sessions are called "late", the number of closes tells them apart: exactly one
    // means that the closed tab's shell was ended and the other was left running.
    ASSERT_TRUE(waitFor([&] {
        int closes = 0;
        for (const std::string& line : fakeCore.requestLines())
            closes += line.find("ssh.shell.close") != std::string::npos;
        return closes == 1;
    }));
    // Each tab runs a core of its own. The closed tab's core has to go while that of s2 stays,
    // which leaves one child.
    EXPECT_TRUE(waitFor([&] { return liveChildren(fake) == 1; }));
    EXPECT_EQ(host.page->activeTab()->serverId, "s2");
    EXPECT_EQ(host.page->tabButton("s2")->closeButton(), nullptr);
    host.page.reset();
    EXPECT_TRUE(waitFor([&] { return liveChildren(fake) == 0; }));
}

// ---- real core and test sshd ---------------------------------------------------------

namespace {

class SSHPageCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so the tests can use the
        // core's path and dereference sshd without checking them again.
        ASSERT_FALSE(core.isEmpty()) << "HALVO_CORE_BIN is not set";
        sshd = halvo::testing::FindTestSshd();
        ASSERT_TRUE(sshd) << "no test sshd (run through scripts/test.sh)";
    }
    void TearDown() override {
        EXPECT_TRUE(waitFor([&] { return liveChildren(core) == 0; }));
        QTest::qWait(20);
    }

    // Adds the server through a short-lived client of its own, before the page exists. The client
    // is closed again so that its core is not left among the children the tests count. Returns an
    // empty id when the call fails or gives no answer in time.
    QString addServer(const QString& name, int port) {
        auto client = HalvoCoreRuntime::resolve().createClient();
        CreateServerRequest request;
        request.name = name;
        request.host = QString::fromStdString(sshd->host);
        request.port = port;
        request.username = QString::fromStdString(sshd->user);
        request.authType = QStringLiteral("password");
        request.secret = QString::fromStdString(sshd->password);
        std::optional<HalvoResult<ServerDto>> result;
        client->createServer(request, &receiver, [&](const HalvoResult<ServerDto>& r) { result = r; });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        client->close();
        return result && result->ok() ? result->value().id : QString();
    }

    QString core = qEnvironmentVariable("HALVO_CORE_BIN");
    TemporaryCoreEnvironment home;
    ScopedCoreResolver resolver{resolverFor(core)};
    std::optional<halvo::testing::TestSshd> sshd;
    QObject receiver;
};

// Matches a line ending in $ or #, with or without one space after it, so it does not matter
// whether the screen text keeps a prompt's trailing blank. MultilineOption lets the final $ match
// at the end of each line and not just at the end of the text.
const QRegularExpression kPrompt(QStringLiteral("[$#] ?$"), QRegularExpression::MultilineOption);

// Connected, and the shell's prompt is on the screen.
bool waitConnected(const SSHPage::TabPtr& tab) {
    // A session id alone says that the shell was opened, not that it has printed anything. Waiting
    // for the prompt as well makes sure the shell is reading before a test types.
    return waitFor([&] { return tab->sessionId.has_value() && screenText(tab).contains(kPrompt); });
}

}  // namespace

TEST_F(SSHPageCoreTest, TypesRunsResizesExitsAndReconnects) {
    const QString id = addServer("web-01", sshd->port);
    ASSERT_FALSE(id.isEmpty());
    PageHost host;
    host.request(id);
    host.page->setSectionShown(true);
    ASSERT_TRUE(waitFor([&] { return host.page->tabs().size() == 1; }));
    const SSHPage::TabPtr tab = host.page->tabs()[0];
    ASSERT_TRUE(waitConnected(tab)) << screenText(tab).toStdString() << host.page->bannerText().toStdString();
    EXPECT_EQ(host.page->findChildren<SSHTerminalView*>().size(), 1);
    EXPECT_TRUE(host.page->statusLine().contains("已连接"));
    EXPECT_TRUE(host.page->reconnectButton()->isHidden());
    // A request for the same server only activates its tab.
    host.request(id);
    // Checked without a wait: the server is already in the loaded list, so the request is settled
    // before the call returns.
    EXPECT_EQ(host.page->tabs().size(), 1u);

    // The echo repaints the view, not only the model.
    PaintCounter paints(tab->view->viewport());
    // The echoed command shows the expression and the shell's answer shows its value, "hi-42". The
    // two cannot be confused, and the same trick is used for the other echo commands here.
    QTest::keyClicks(tab->view, "echo hi-$((6*7))");
    ASSERT_TRUE(waitFor([&] { return screenText(tab).contains("echo hi-$((6*7))"); }));
    // The screen text is read from the terminal model, which can be right while the view shows an
    // older frame. Hence the separate wait for a paint and for no frame to be pending.
    EXPECT_TRUE(waitFor([&] { return paints.count > 0 && !tab->view->framePending(); }, 2000));
    QTest::keyClick(tab->view, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return screenText(tab).contains(QRegularExpression("^hi-42", QRegularExpression::MultilineOption)); }))
        << screenText(tab).toStdString();

    host.page->resize(700, 500);
    ASSERT_TRUE(waitFor([&] { return tab->terminal->cols() < 100; }));
    // stty prints rows before columns, so the expected text has them in that order. The numbers
    // are read back from the terminal because they depend on the font.
    const QString size = QStringLiteral("%1 %2").arg(tab->terminal->rows()).arg(tab->terminal->cols());
    QTest::keyClicks(tab->view, "stty size\r");
    ASSERT_TRUE(waitFor([&] { return screenText(tab).contains(QRegularExpression("^" + size + "$", QRegularExpression::MultilineOption)); }))
        << size.toStdString() << "\n" << screenText(tab).toStdString();

    // Typed fast, in order: the digest of what the shell read matches.
    for (int round = 0; round < 3; ++round) {
        // Steps of 7 through 26 letters visit each letter before any repeats: round 0 starts a, h,
        // o, v, c. Neighbouring letters differ, so a lost or swapped key changes the digest.
        QString typed;
        for (int i = 0; i < 400; ++i)
            typed += QChar('a' + (i * 7 + round) % 26);
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(typed.toLatin1(), QCryptographicHash::Md5).toHex());
        // read takes one line, and printf %s passes it on without a newline, so md5sum sees
        // exactly the 400 letters hashed above. The letters are typed straight away, without
        // waiting for another prompt.
        QTest::keyClicks(tab->view, "read -r L; printf %s \"$L\" | md5sum\r");
        QTest::keyClicks(tab->view, typed, Qt::NoModifier, 1);
        QTest::keyClick(tab->view, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return screenText(tab).contains(digest); })) << round;
        // The digest has to leave both the screen and the scrollback before the next round types
        // its command.
        QTest::keyClicks(tab->view, "clear\r");
        ASSERT_TRUE(waitFor([&] { return !screenText(tab).contains(digest); }));
    }

    // The shell ends from the far side here. The page learns of it from the closing event, clears
    // the session id and offers to reconnect.
    QTest::keyClicks(tab->view, "exit\r");
    ASSERT_TRUE(waitFor([&] { return !tab->sessionId; }));
    EXPECT_TRUE(screenText(tab).contains("[disconnected]"));
    EXPECT_TRUE(host.page->statusLine().contains("已断开"));
    ASSERT_FALSE(host.page->reconnectButton()->isHidden());
    // Reconnecting reuses the tab and its terminal, so the pointer held by the test stays good and
    // the new shell writes below the old text.
    host.page->reconnectButton()->click();
    ASSERT_TRUE(waitConnected(tab));
    QTest::keyClicks(tab->view, "echo again-$((1+1))\r");
    EXPECT_TRUE(waitFor([&] { return screenText(tab).contains("again-2\n"); }));
}

TEST_F(SSHPageCoreTest, HiddenTabsKeepTheirShellsAndTabsOwnTheirCores) {
    const QString ids[] = {addServer("a-01", sshd->port), addServer("b-01", sshd->port),
                           addServer("c-01", sshd->port)};
    PageHost host;
    host.page->setSectionShown(true);
    // Waiting for each session before the next request keeps the tabs in the order a, b, c and
    // leaves c active.
    for (const QString& id : ids) {
        host.request(id);
        ASSERT_TRUE(waitFor([&] { return host.page->tabFor(id) && host.page->tabFor(id)->sessionId; }));
    }
    // Three children for three tabs: one core each, and those used to add the servers and to load
    // the list are gone by now.
    EXPECT_TRUE(waitFor([&] { return liveChildren(core) == 3; }));
    EXPECT_EQ(host.page->findChildren<SSHTerminalView*>().size(), 3);
    EXPECT_EQ(host.agentBus.activeTabLabel(), QString("c-01"));

    // Output of a hidden page still reaches the tab and the capture.
    const SSHPage::TabPtr last = host.page->tabFor(ids[2]);
    ASSERT_TRUE(waitConnected(last));
    // The sleep holds the output back until the page has been hidden on the next line, so
    // "later-5" is printed while no one is looking at the tab.
    QTest::keyClicks(last->view, "sleep 0.3; echo later-$((2+3))\r");
    host.page->setSectionShown(false);
    // Hiding withdraws the paste target at once, though the shell and the capture of its output go
    // on.
    EXPECT_FALSE(host.agentBus.activeTabPaste());
    ASSERT_TRUE(waitFor([&] { return screenText(last).contains("later-5\n"); }));
    EXPECT_TRUE(host.agentBus.capturedOutput().contains("later-5"));
    EXPECT_EQ(host.agentBus.captureSource(), QString("c-01"));
    // Addressed by server id, so it reaches a tab that is not active. The text is on that tab's
    // screen at once, without waiting for the shell to answer.
    EXPECT_TRUE(host.agentBus.writeToServerSsh(ids[0], "[echo]"));
    EXPECT_TRUE(screenText(host.page->tabFor(ids[0])).contains("[echo]"));
    host.page->setSectionShown(true);

    // Closing two tabs ends their cores; the last has no close icon.
    host.page->tabButton(ids[2])->closeButton()->click();
    // The closed tab was the active one, so its neighbour b takes over. Closing the inactive a
    // afterwards leaves the active tab as it is.
    EXPECT_EQ(host.page->activeTab()->serverId, ids[1]);
    host.page->tabButton(ids[0])->closeButton()->click();
    EXPECT_EQ(host.page->activeTab()->serverId, ids[1]);
    EXPECT_TRUE(waitFor([&] { return liveChildren(core) == 1; }));
    EXPECT_EQ(host.page->tabButton(ids[1])->closeButton(), nullptr);
    EXPECT_FALSE(host.agentBus.hasServerSsh(ids[0]));
    EXPECT_TRUE(host.agentBus.hasServerSsh(ids[1]));

    // The buses outlive the page, which makes it visible that the page takes back its shells, its
    // paste target and its page context when it is destroyed.
    host.page.reset();
    EXPECT_FALSE(host.agentBus.hasServerSsh(ids[1]));
    EXPECT_FALSE(host.agentBus.activeTabPaste());
    EXPECT_EQ(host.contextBus.current(), PageContext{});
    EXPECT_TRUE(waitFor([&] { return liveChildren(core) == 0; }));
}

TEST_F(SSHPageCoreTest, ForcedCommandPrintsItsLineAndDisconnects) {
    const QString id = addServer("forced", sshd->forced_port);
    PageHost host;
    host.request(id);
    host.page->setSectionShown(true);
    // The forced command may be over before the test looks, so waiting for a session id could miss
    // it. The wait asks instead for an open that has started and is no longer running.
    ASSERT_TRUE(waitFor([&] { return !host.page->tabs().empty() && host.page->tabs()[0]->generation > 0 &&
                                     !host.page->tabs()[0]->connecting; }));
    const SSHPage::TabPtr tab = host.page->tabs()[0];
    ASSERT_TRUE(waitFor([&] { return screenText(tab).contains("[disconnected]"); })) << screenText(tab).toStdString();
    EXPECT_TRUE(screenText(tab).contains("forced command ran"));
    EXPECT_FALSE(tab->sessionId);
    // A shell that ran and ended counts as disconnected, not as a failed connection, even though
    // it lasted just one command.
    EXPECT_TRUE(host.page->statusLine().contains("已断开")) << host.page->statusLine().toStdString();
}

// For a person to look at: two tabs, coloured `ls` and Chinese text, dark
// and light. The user's locale reaches the shell (the test server accepts
// LANG), so `ls` lists a Chinese name as characters; Chinese is typed.
TEST_F(SSHPageCoreTest, Screenshot) {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no Simplified Chinese font: install fonts-wqy-microhei";
    AppAppearance appearance(SystemThemeReadings{HalvoCoreSearchHost::Platform::Posix, std::nullopt, 20},
                             [] { return QStringList{QStringLiteral("zh-CN")}; });
    appThemeMode().setValue(AppThemeMode::Dark);
    // The cores of the tabs inherit it.
    const QByteArray lang = qgetenv("LANG");
    const QByteArray lcAll = qgetenv("LC_ALL");
    // LC_ALL overrides LANG, so it is removed for LANG to take effect. Both have to be in place
    // before the first core starts, since a child copies the environment at its start.
    qputenv("LANG", "C.UTF-8");
    qunsetenv("LC_ALL");
    // Declared before the page, so it runs after the page is destroyed. qgetenv returns a null
    // array for an unset variable, which tells "was not set" from "was empty" and lets each be put
    // back as it was.
    const auto restore = qScopeGuard([&] {
        lang.isNull() ? qunsetenv("LANG") : qputenv("LANG", lang);
        if (!lcAll.isNull())
            qputenv("LC_ALL", lcAll);
    });
    const QString first = addServer("web-01", sshd->port);
    const QString second = addServer("生产数据库", sshd->port);
    PageHost host;
    host.page->resize(1100, 640);
    host.page->setSectionShown(true);
    host.request(first);
    ASSERT_TRUE(waitFor([&] { return host.page->tabs().size() == 1; }));
    ASSERT_TRUE(waitConnected(host.page->tabs()[0]));
    host.request(second);
    ASSERT_TRUE(waitFor([&] { return host.page->tabs().size() == 2; }));
    const SSHPage::TabPtr tab = host.page->tabs()[1];
    ASSERT_TRUE(waitConnected(tab));
    // The pasted line builds a small folder, clears the screen of the command itself, lists the
    // folder in colour and prints samples: 4 is underline, 30 black, 90 bright black and 4;31
    // underlined red. The paste carries no line end, so the Return that follows starts it.
    tab->view->paste(QStringLiteral("mkdir -p demo/日志 demo/bin; touch demo/说明.txt demo/run.sh; chmod +x demo/run.sh; "
                                    "clear; ls --color=always -l demo; printf '\\e[4munderlined\\e[0m \\e[30mblack\\e[0m "
                                    "\\e[90mbright black\\e[0m \\e[4;31m下划线\\e[0m\\n'"));
    QTest::keyClick(tab->view, Qt::Key_Return);
    // QTest::keyClicks drops what Latin-1 lacks: one key event per character.
    for (const QChar c : QStringLiteral("echo 你好，终端 done-$((3*3))")) {
        // For ASCII letters Qt's key codes equal the upper-case character codes, hence toUpper.
        // Other characters get key 0 and are carried by the event's text alone. Each character
        // used here fits in one QChar, so none is split between two events.
        QKeyEvent press(QEvent::KeyPress, c.unicode() < 0x80 ? c.toUpper().unicode() : 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(tab->view, &press);
    }
    QTest::keyClick(tab->view, Qt::Key_Return);
    // Waits for the result and for a prompt somewhere below it, so the picture is taken once the
    // shell is idle. DotMatchesEverything lets ".*" cross the line breaks in between.
    ASSERT_TRUE(waitFor([&] { return screenText(tab).contains(QRegularExpression("done-9\n.*[$] ?$", QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption)); }))
        << screenText(tab).toStdString();
    // The name stands at the end of a listing line as real characters. In a locale without UTF-8
    // ls would print it in another form.
    EXPECT_TRUE(screenText(tab).contains(QRegularExpression(QStringLiteral(" 说明\\.txt$"), QRegularExpression::MultilineOption)))
        << screenText(tab).toStdString();
    EXPECT_TRUE(screenText(tab).contains(QRegularExpression(QStringLiteral("^你好，终端 done-9$"), QRegularExpression::MultilineOption)))
        << screenText(tab).toStdString();
    // grab shows what the view paints, so a frame still pending would leave the last output out of
    // the picture.
    ASSERT_TRUE(waitFor([&] { return !tab->view->framePending(); }));

    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QImage shot = host.page->grab().toImage();
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/ssh-page.png")));
    appThemeMode().setValue(AppThemeMode::Light);
    // The theme change reaches the widgets through the event loop, so it gets a moment before the
    // second picture.
    QTest::qWait(20);
    EXPECT_TRUE(host.page->grab().toImage().save(folder + QStringLiteral("/ssh-page-light.png")));
    appThemeMode().setValue(AppThemeMode::Dark);
    EXPECT_TRUE(everyGlyphPresent(QStringLiteral("你好，终端 生产数据库 已连接"), tab->view->font()));
    EXPECT_TRUE(host.page->statusLine().contains("已连接"));
    EXPECT_NE(host.page->tabButton(first)->closeButton(), nullptr);
}
