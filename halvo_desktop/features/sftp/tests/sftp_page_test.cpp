// The SFTP page on the fake core (tabs, listings, deletes, local folders,
// the page or a tab going away mid-call) and on the real core against the
// test sshd (browse, delete, a blocked delete, the screenshot).
#include "features/sftp/sftp_page.h"

#include <cmath>
#include <filesystem>

#include <QDir>
#include <QFontDatabase>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/dashboard_screen.h"
#include "client/state/app_values.h"
#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "features/agent/agent_page.h"
#include "features/sftp/sftp_paths.h"
#include "testing/child_processes.h"
#include "testing/glyph_check.h"
#include "testing/layout_checks.h"
#include "testing/page_test_support.h"
#include "testsupport.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

// Drives a live SFTPPage through its buttons, rows and entry points, then checks the tab, the
// banner and what reached the core. PageHost supplies the page and its context bus to both
// fixtures: one scripts the answers of a fake core, the other prepares files on the test sshd
// through a bare client. Calls end asynchronously, so tests wait on tab flags such as
// remoteLoading before they read results. The answer to a modal dialog must be queued before the
// action that opens it. Language and theme are shared by the whole process and are set before the
// page is built.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Keeps the event loop running while it polls, which the core's answers need in order to arrive; a
// plain sleep would hold them back. It returns false after ms, so wrap it in ASSERT_TRUE when
// later lines depend on the condition.
template <typename Pred>
bool waitFor(Pred pred, int ms = 20000) {
    return QTest::qWaitFor(pred, ms);
}

// The user decides the tab's first remote folder: an empty one gives ".", root gives /root, and
// the default ops gives /home/ops.
HalvoJson serverJson(const char* id, const char* name, const char* user = "ops") {
    return {{"id", id}, {"name", name}, {"host", "10.0.0.5"}, {"port", 22}, {"username", user},
            {"auth_type", "password"}};
}

// Path and name are passed separately and nothing ties them together, so the caller must keep them
// consistent. The mode string follows dir.
HalvoJson entryJson(const char* name, const std::string& path, bool dir, int size = 0) {
    return {{"name", name}, {"path", path}, {"is_dir", dir}, {"size", size}, {"mode", dir ? "drwxr-xr-x" : "-rw-r--r--"},
            {"modified_at", "2026-12-01 10:00"}};
}

// The envelope of a call that was answered, even when status says failed or blocked. An error of
// the call itself has an "error" object in place of "result", as the /gone case below does.
HalvoJson sftpReply(const char* status, const char* message, HalvoJson entries = HalvoJson::array()) {
    return {{"result",
             {{"operation_id", "op"}, {"server_name", "web-01"}, {"status", status}, {"risk", {{"level", "low"}}},
              {"message", message}, {"entries", entries}, {"audit_log", HalvoJson::object()}}}};
}

// The core also receives servers.list and other calls, so the lines are filtered by method. Index
// n of the result is then the nth SFTP operation, in the order the fake core recorded them.
std::vector<HalvoJson> sftpRequests(const FakeCoreScenario& fake) {
    std::vector<HalvoJson> out;
    for (const std::string& line : fake.requestLines()) {
        HalvoJson request = HalvoJson::parse(line);
        if (request["method"] == "sftp.operation")
            out.push_back(request["params"]);
    }
    return out;
}

// Both overloads dereference the shared list, so they need a tab whose side holds a list, even an
// empty one.
QStringList names(const RemoteEntries& entries) {
    QStringList out;
    for (const SFTPFileEntryView& e : *entries)
        out << e.name;
    return out;
}

QStringList names(const LocalEntries& entries) {
    QStringList out;
    for (const LocalFileEntry& e : *entries)
        out << e.name;
    return out;
}

// Shows the page at a fixed size, so that rows have real rectangles to click and the pane widths
// are the same in each test.
struct PageHost {
    PageHost() {
        // Set before the page exists, because the tests compare its Chinese texts word for word.
        appLanguagePreference().setValue(AppLanguagePreference::Chinese);
        page = std::make_unique<SFTPPage>(&contextBus);
        page->resize(1100, 680);
        page->show();
    }
    // The number rises with each call, so asking twice for one server still makes two distinct
    // requests.
    void request(const QString& id) { page->setRequest(id, ++counter); }
    // Can return null after a timeout: the wait is an EXPECT, since a fatal assertion cannot be
    // used in a function that returns a value. Callers that go on to use the tab may want to
    // assert it first.
    SFTPPage::TabPtr openTab(const QString& id) {
        request(id);
        page->setSectionShown(true);
        // Its first listing has ended.
        EXPECT_TRUE(waitFor([&] {
            // Looked up anew on each poll, because the tab does not exist until the server list
            // has loaded.
            const SFTPPage::TabPtr tab = page->tabFor(id);
            // remoteLoading alone is not enough, as it is also false before the first listing
            // begins. autoConnectStarted rules that moment out, and connected or error shows that
            // the listing brought a result.
            return tab && tab->autoConnectStarted && !tab->remoteLoading && (tab->connected || tab->error);
        }));
        return page->tabFor(id);
    }
    // Declared before the page and so destroyed after it; the page still has a bus to clear its
    // context on when it goes away.
    PageContextBus contextBus;
    std::unique_ptr<SFTPPage> page;
    int counter = 0;
};

// A click in the middle of a rectangle of a list's viewport.
void clickAt(SFTPEntryList* list, const QRect& rect) {
    // The rectangles come from visualRect, whose coordinates belong to the viewport and not to the
    // list widget. The row must be scrolled into view for the click to hit it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// Gives -1 for a missing name. Tests use that both as a guard before a click and as the sign that
// a deleted row has gone.
int rowOf(SFTPEntryList* list, const QString& name) {
    for (int row = 0; row < list->entryModel()->rowCount(); ++row)
        if (list->entryModel()->nameAt(row) == name)
            return row;
    return -1;
}

class SFTPPageFakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before a test builds its page, so the cores the page starts are the fake one, and
        // liveChildren can count them by this same path.
        env.set("HALVO_CORE_BIN", fake);
        // A tab's local side starts in HOME, so this makes the default folder known and keeps the
        // tests out of the developer's own files.
        env.set("HOME", home.path());
    }
    void TearDown() override {
        // Runs after the test's own PageHost is destroyed, so the page's cores must be gone by
        // now. One left running would also upset the child counts of the next test.
        EXPECT_TRUE(waitFor([&] { return liveChildren(fake) == 0; }));
    }

    // The three users cover the three default folders: none, root and an ordinary account. "by"
    // names the request field that selects a case, here the operation, so a test that needs
    // deletes adds a "delete" case. The empty lists answer the other calls a load may make.
    HalvoJson baseScenario(HalvoJson listing = sftpReply("success", "ok")) {
        return {{"servers.list",
                 {{"result", {serverJson("s1", "web-01", ""), serverJson("s2", "db-01", "root"),
                              serverJson("s3", "app-01", "deploy")}}}},
                {"scan.snapshots", {{"result", HalvoJson::array()}}},
                {"scan.jobs", {{"result", HalvoJson::array()}}},
                {"services.list", {{"result", HalvoJson::array()}}},
                {"audit.list", {{"result", HalvoJson::array()}}},
                {"sftp.operation", {{"by", "operation"}, {"cases", {{"ls", listing}}}}}};
    }

    QString fake = qEnvironmentVariable("HALVO_FAKE_CORE");
    QTemporaryDir home;
    ScopedEnvironment env;
    ScopedCoreResolver resolver{environmentCoreResolver()};
};

}  // namespace

TEST_F(SFTPPageFakeTest, TabsOpenAtTheirDefaultFoldersOncePerServer) {
    FakeCoreScenario fakeCore(baseScenario());
    PageHost host;
    struct Case {
        const char* id;
        const char* remote;
    };
    // Opening a tab selects it too, so each turn checks the active tab as well as its folders.
    for (const Case c : {Case{"s1", "."}, Case{"s2", "/root"}, Case{"s3", "/home/deploy"}}) {
        SCOPED_TRACE(c.id);
        const SFTPPage::TabPtr tab = host.openTab(c.id);
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->remotePath, c.remote);
        EXPECT_EQ(tab->localPath, home.path());
        EXPECT_TRUE(tab->connected);
        EXPECT_EQ(host.page->activeTab(), tab);
        // A tab opened by a load publishes nothing; later requests do.
        if (QString(c.id) != "s1")
            EXPECT_EQ(host.contextBus.current().title,
                      QStringLiteral("SFTP · %1 · %2").arg(host.page->serverById(c.id)->name, c.remote));
    }
    EXPECT_EQ(host.page->subtitleText(), "3 台服务器");
    // A second request for a server only selects its tab; each tab listed once by itself.
    host.request("s1");
    EXPECT_EQ(host.page->tabs().size(), 3u);
    EXPECT_EQ(host.page->activeTab()->serverId, "s1");
    // Leaves time for a wrongly repeated listing to reach the fake core. Four requests were made
    // for three servers, and three listings are expected.
    QTest::qWait(50);
    const auto requests = sftpRequests(fakeCore);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["remote_path"], ".");
    EXPECT_EQ(requests[0]["reason"], "浏览 .");
    // The flag is sent as true even for plain browsing, not just for deletes.
    EXPECT_EQ(requests[0]["confirm_risk"], true);
    EXPECT_EQ(requests[1]["remote_path"], "/root");
}

TEST_F(SFTPPageFakeTest, RequestsWaitForALoadThatListsTheirServer) {
    HalvoJson scenario = baseScenario();
    FakeCoreScenario fakeCore(scenario);
    PageHost host;
    // No server in the base scenario has this id, so the first load ends without a tab for it.
    host.request("s9");
    host.page->setSectionShown(true);
    // Both parts are needed: before the first load starts isLoading can be false as well, and only
    // the snapshot shows that a load has finished.
    ASSERT_TRUE(waitFor([&] { return host.page->snapshot().has_value() && !host.page->isLoading(); }));
    EXPECT_TRUE(host.page->tabs().empty());
    EXPECT_FALSE(host.page->workspaceShown());
    // The request no longer counts as pending after a load that lacked the server, yet the next
    // load below still opens it.
    EXPECT_FALSE(host.page->pendingServerId());

    // The next load lists s9: the dashboard's request opens it then.
    scenario["servers.list"]["result"].push_back(serverJson("s9", "new-01"));
    // The fake core answers from the new scenario from here on; the page learns of s9 only when it
    // loads again.
    fakeCore.setScenario(scenario);
    host.page->refreshButton()->click();
    ASSERT_TRUE(waitFor([&] { return !host.page->isLoading() && host.page->tabs().size() == 1; }));
    EXPECT_EQ(host.page->activeTab()->serverId, "s9");
    EXPECT_EQ(host.page->activeTab()->remotePath, "/home/ops");

    // A reload selects the last requested server even after the user chose another tab.
    host.openTab("s2");
    host.request("s3");
    ASSERT_TRUE(waitFor([&] { return host.page->tabs().size() == 3; }));
    // Choosing a tab is not a request. The last request is still s3, and that is the one the
    // reload goes back to.
    host.page->selectTab("s2");
    host.page->reload();
    ASSERT_TRUE(waitFor([&] { return !host.page->isLoading(); }));
    EXPECT_EQ(host.page->activeTab()->serverId, "s3");
}

TEST_F(SFTPPageFakeTest, ClosingNeverTakesTheLastTab) {
    FakeCoreScenario fakeCore(baseScenario());
    PageHost host;
    for (const char* id : {"s1", "s2", "s3"})
        host.openTab(id);
    host.page->selectTab("s2");
    // With s1, s2 and s3 open, closing the active s2 activates s1. Closing s1 then leaves s3,
    // which has no neighbour left to hand over to.
    host.page->tabButton("s2")->closeButton()->click();
    EXPECT_EQ(host.page->activeTab()->serverId, "s1");
    host.page->tabButton("s1")->closeButton()->click();
    EXPECT_EQ(host.page->activeTab()->serverId, "s3");
    ASSERT_EQ(host.page->tabs().size(), 1u);
    EXPECT_FALSE(host.page->tabButton("s3")->closeButton()->isEnabled());
    // Goes past the disabled button and straight to the page, so the page itself has to refuse to
    // close its last tab.
    host.page->closeTab(host.page->activeTab());
    EXPECT_EQ(host.page->tabs().size(), 1u);
    EXPECT_EQ(host.contextBus.current().selectedId, "s3");
}

TEST_F(SFTPPageFakeTest, ListingOutcomesMoveTheTabOrKeepIt) {
    HalvoJson scenario = baseScenario();
    // Chosen by path and not by operation, so each folder has its own outcome: a list, a refusal
    // with a status, an error of the call, and a blocked status.
    scenario["sftp.operation"] = {
        {"by", "remote_path"},
        {"cases",
         {{"/home/deploy", sftpReply("success", "ok", {entryJson("logs", "/home/deploy/logs", true),
                                                       entryJson("a.txt", "/home/deploy/a.txt", false, 1536)})},
          {"/home/deploy/logs", sftpReply("failed", "SFTP 操作执行失败。")},
          {"/gone", {{"error", {{"code", "internal_error"}, {"message", "broken"}, {"trace_id", "rpc-2"}}}}},
          {"/home", sftpReply("blocked", "blocked here")}}}};
    FakeCoreScenario fakeCore(scenario);
    PageHost host;
    const SFTPPage::TabPtr tab = host.openTab("s3");
    EXPECT_EQ(names(tab->remoteEntries), (QStringList{"logs", "a.txt"}));
    EXPECT_TRUE(host.page->statusText().contains("已连接"));
    EXPECT_TRUE(host.page->statusText().contains("deploy@10.0.0.5:22 · /home/deploy"));
    EXPECT_TRUE(host.page->reconnectButton()->isHidden());
    EXPECT_TRUE(host.page->bannerText().isEmpty());
    SFTPEntryList* remote = host.page->remotePane()->list();
    ASSERT_EQ(remote->entryModel()->rowCount(), 2);
    // 1536 bytes divided by 1024 is 1.5, so the size shows one decimal place.
    EXPECT_EQ(remote->entryModel()->index(1).data(SFTPEntryModel::SizeTextRole).toString(), "1.5 KB");

    // A failed listing moves the tab there with nothing listed.
    clickAt(remote, remote->visualRect(remote->entryModel()->index(0)));
    ASSERT_TRUE(waitFor([&] { return tab->remotePath == "/home/deploy/logs" && !tab->remoteLoading; }));
    EXPECT_FALSE(tab->connected);
    EXPECT_TRUE(tab->remoteEntries->isEmpty());
    EXPECT_EQ(host.page->bannerText(), "SFTP 操作执行失败。");
    EXPECT_TRUE(host.page->statusText().contains("已断开"));
    EXPECT_FALSE(host.page->reconnectButton()->isHidden());
    // The empty pane tells a lost connection from an empty folder: here it says that app-01's
    // files appear once connected. The text for a folder that is really empty is checked in the
    // delete test on the real core.
    EXPECT_EQ(host.page->remotePane()->emptyList()->text()->sourceText(), "连接后显示 app-01 的文件");

    // A failed call keeps the folder and the entries.
    host.page->listRemote(tab, QStringLiteral("/home/deploy"));
    ASSERT_TRUE(waitFor([&] { return tab->connected && !tab->remoteLoading; }));
    host.page->listRemote(tab, QStringLiteral("/gone"));
    // Relies on listRemote setting remoteLoading before it returns; otherwise this wait would pass
    // at once, before the answer.
    ASSERT_TRUE(waitFor([&] { return !tab->remoteLoading; }));
    EXPECT_EQ(tab->remotePath, "/home/deploy");
    EXPECT_EQ(names(tab->remoteEntries), (QStringList{"logs", "a.txt"}));
    EXPECT_FALSE(tab->connected);
    EXPECT_EQ(host.page->bannerText(), "broken");

    // Up from /home/deploy asks for /home; a blocked listing moves there too.
    host.page->remotePane()->upButton()->click();
    // The path itself is the sign that the answer was applied: a blocked status moves the tab as a
    // failed one does, unlike an error of the call.
    ASSERT_TRUE(waitFor([&] { return tab->remotePath == "/home" && !tab->remoteLoading; }));
    EXPECT_EQ(host.page->bannerText(), "blocked here");
}

TEST_F(SFTPPageFakeTest, DeleteAsksFirstAndSendsTheConfirmation) {
    // The file is 3 bytes long and the only entry, so row 0 is the one both deletes act on.
    HalvoJson scenario = baseScenario(sftpReply("success", "ok", {entryJson("a.txt", "/home/deploy/a.txt", false, 3)}));
    scenario["sftp.operation"]["cases"]["delete"] = sftpReply("success", "deleted");
    FakeCoreScenario fakeCore(scenario);
    PageHost host;
    const SFTPPage::TabPtr tab = host.openTab("s3");
    ASSERT_EQ(tab->remoteEntries->size(), 1);
    SFTPEntryList* remote = host.page->remotePane()->list();
    const QRect row = remote->visualRect(remote->entryModel()->index(0));

    QString shownText;
    // Queued before the click, because the dialog holds the click until it is answered. The texts
    // are copied inside the callback, while the dialog still exists.
    whenModal<RiskConfirmationDialog>([&](RiskConfirmationDialog* d) {
        shownText = d->titleLabel()->text() + "|" + d->messageLabel()->text() + "|" + d->confirmButton()->text();
        d->cancelButton()->click();
    });
    clickAt(remote, SFTPRowDelegate::deleteRect(row));
    EXPECT_EQ(shownText, "确认高风险 SFTP 操作|即将删除 app-01 上的 /home/deploy/a.txt。|确认删除");
    EXPECT_FALSE(tab->mutating);
    // The one request is the listing made when the tab opened.
    EXPECT_EQ(sftpRequests(fakeCore).size(), 1u) << "a cancelled delete sends nothing";

    whenModal<RiskConfirmationDialog>([](RiskConfirmationDialog* d) { d->confirmButton()->click(); });
    // Calls the page directly this time; the row's delete button was covered by the cancelled
    // attempt.
    host.page->deleteRemote(tab, tab->remoteEntries->at(0));
    // Three requests are expected: the first listing, the delete and the listing after it. The
    // count is part of the wait because both flags may be false for a moment between the delete's
    // end and the relisting.
    ASSERT_TRUE(waitFor([&] { return sftpRequests(fakeCore).size() == 3 && !tab->remoteLoading && !tab->mutating; }));
    const auto requests = sftpRequests(fakeCore);
    EXPECT_EQ(requests[1]["operation"], "delete");
    EXPECT_EQ(requests[1]["remote_path"], "/home/deploy/a.txt");
    EXPECT_EQ(requests[1]["reason"], "删除 /home/deploy/a.txt");
    EXPECT_EQ(requests[1]["confirm_risk"], true);
    EXPECT_EQ(requests[2]["operation"], "ls") << "a deleted entry relists the folder";
    EXPECT_EQ(requests[2]["remote_path"], "/home/deploy");
}

// A tab whose server left the list after a reload reaches no server.
TEST_F(SFTPPageFakeTest, ATabWhoseServerLeftTheListSendsNothing) {
    HalvoJson scenario = baseScenario(sftpReply("success", "ok", {entryJson("a.txt", "/home/deploy/a.txt", false)}));
    FakeCoreScenario fakeCore(scenario);
    PageHost host;
    // Opened while s3 is still listed, so the tab holds an entry that the delete below can be
    // given.
    const SFTPPage::TabPtr tab = host.openTab("s3");
    scenario["servers.list"]["result"] = {serverJson("s1", "web-01")};
    fakeCore.setScenario(scenario);
    host.page->reload();
    ASSERT_TRUE(waitFor([&] { return !host.page->isLoading(); }));
    EXPECT_EQ(host.page->activeTab(), tab) << "a reload keeps its tabs";
    EXPECT_FALSE(host.page->workspaceShown());
    // Taken after the reload, so the comparison at the end covers only the two calls that must not
    // be sent.
    const size_t before = sftpRequests(fakeCore).size();
    host.page->listRemote(tab);
    // No dialog answer is queued here: the delete has to stop at the missing server, before it
    // asks for confirmation.
    host.page->deleteRemote(tab, tab->remoteEntries->at(0));
    EXPECT_EQ(tab->error, "请选择服务器。");
    EXPECT_EQ(host.page->errorText(), "请选择服务器。");
    EXPECT_EQ(host.page->bannerText(), "请选择服务器。");
    EXPECT_FALSE(tab->remoteLoading);
    EXPECT_FALSE(tab->mutating);
    // Gives a wrongly sent request time to be recorded before the count is compared.
    QTest::qWait(50);
    EXPECT_EQ(sftpRequests(fakeCore).size(), before);
}

TEST_F(SFTPPageFakeTest, LocalFoldersListEverythingFoldersFirst) {
    namespace fs = std::filesystem;
    QTemporaryDir dir;
    // Built with std::filesystem because the test needs symbolic links to a folder, to a file and
    // to nothing.
    const fs::path root = dir.path().toStdString();
    for (const char* d : {"Zdir", "adir", "中文目录"})
        fs::create_directory(root / d);
    // Each file gets 5 bytes, which is where the ":5" in the expected list comes from.
    for (const char* f : {"b.txt", "A.txt", ".hidden", "_under", "中.txt"}) {
        QFile file(QString::fromStdString((root / f).string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("12345");
    }
    // Links are judged by what they lead to: link-dir sorts among the folders and link-file has
    // its target's 5 bytes. The broken link is still listed, as a file of size 0.
    fs::create_directory_symlink(root / "adir", root / "link-dir");
    fs::create_symlink(root / "b.txt", root / "link-file");
    fs::create_symlink(root / "missing", root / "broken");

    // The result holds either the entries or an error text, so the alternative is checked before
    // std::get, which throws on the wrong one.
    auto listed = listLocalDirectory(dir.path());
    ASSERT_TRUE(std::holds_alternative<QList<LocalFileEntry>>(listed));
    const auto& entries = std::get<QList<LocalFileEntry>>(listed);
    QStringList order;
    for (const LocalFileEntry& e : entries)
        order << e.name + (e.isDir ? "/" : ":" + QString::number(e.size));
    // Within each group the order ignores case: adir, link-dir, Zdir, where a plain byte order
    // would put Zdir first. "_under" comes before "A.txt" because letters compare as lower case:
    // "_" is 0x5F, "a" is 0x61, but "A" is 0x41. Chinese names follow the Latin ones.
    EXPECT_EQ(order, (QStringList{"adir/", "link-dir/", "Zdir/", "中文目录/", ".hidden:5", "_under:5", "A.txt:5", "b.txt:5",
                                  "broken:0", "link-file:5", "中.txt:5"}));
    EXPECT_EQ(entries[0].path, dir.path() + "/adir");

    auto missing = listLocalDirectory(dir.path() + "/nope");
    ASSERT_TRUE(std::holds_alternative<QString>(missing));
    EXPECT_TRUE(std::get<QString>(missing).contains(dir.path() + "/nope"));

    // The root is its own parent, so going up ends there. A trailing slash is not a level of its
    // own: /home/op/ gives /home, not /home/op.
    const std::pair<const char*, const char*> parents[] = {{"/", "/"}, {"/home", "/"}, {"/home/op", "/home"},
                                                           {"/home/op/", "/home"}};
    for (const auto& [path, parent] : parents)
        EXPECT_EQ(localParentPath(path), QString(parent)) << path;
}

TEST_F(SFTPPageFakeTest, TheLocalPaneBrowsesAndChoosesFolders) {
    FakeCoreScenario fakeCore(baseScenario());
    // Made before the page opens, so the tab's first local listing already contains "inner".
    QDir(home.path()).mkpath("inner/deeper");
    PageHost host;
    const SFTPPage::TabPtr tab = host.openTab("s1");
    SFTPEntryList* local = host.page->localPane()->list();
    const int inner = rowOf(local, "inner");
    ASSERT_GE(inner, 0);
    // The row's action button opens a folder in the local pane. The false asks for the local row's
    // geometry, which has no delete button.
    clickAt(local, SFTPRowDelegate::actionRect(local->visualRect(local->entryModel()->index(inner)), false));
    // Checked without a wait: local folders are listed within the call, unlike remote ones.
    EXPECT_EQ(tab->localPath, home.path() + "/inner");
    EXPECT_EQ(names(tab->localEntries), QStringList{"deeper"});
    host.page->localPane()->upButton()->click();
    EXPECT_EQ(tab->localPath, home.path());

    // A folder that cannot be listed empties the pane; the banner stays for page errors.
    host.page->openLocalDirectory(tab, home.path() + "/missing");
    EXPECT_TRUE(tab->localEntries->isEmpty());
    ASSERT_TRUE(tab->error);
    // The error belongs to the tab alone. The page's own error stays unset, and without it the
    // banner shows nothing.
    EXPECT_FALSE(host.page->errorText());
    EXPECT_TRUE(host.page->bannerText().isEmpty());
    EXPECT_EQ(host.page->localPane()->body(), SFTPPane::Body::Empty);
    EXPECT_EQ(host.page->localPane()->emptyList()->text()->sourceText(), "本地目录为空或没有访问权限");

    QString asked;
    // Stands in for the system's folder dialog, which would otherwise block the test. It also
    // records the folder the page asks to start from.
    host.page->setFolderChooser([&](QWidget*, const QString& start) {
        asked = start;
        return home.path() + "/inner/deeper";
    });
    host.page->localPane()->emptyList()->actionButton()->click();
    // The chooser starts at the tab's current folder, even though that one could not be listed.
    EXPECT_EQ(asked, home.path() + "/missing");
    EXPECT_EQ(tab->localPath, home.path() + "/inner/deeper");
    // A folder that lists well clears the error left by the missing one.
    EXPECT_FALSE(tab->error);

    // An empty path is how a chooser reports that the user cancelled.
    host.page->setFolderChooser([](QWidget*, const QString&) -> QString { return {}; });
    host.page->localPane()->chooseButton()->click();
    EXPECT_EQ(tab->localPath, home.path() + "/inner/deeper") << "cancelling changes nothing";

    // An exception from the chooser must not leave the click handler. Unlike a folder that cannot
    // be listed, it is shown in the banner as well as on the tab.
    host.page->setFolderChooser([](QWidget*, const QString&) -> QString { throw std::runtime_error("no portal"); });
    host.page->localPane()->chooseButton()->click();
    EXPECT_EQ(tab->error, "无法打开本机目录授权窗口：no portal");
    EXPECT_EQ(host.page->bannerText(), "无法打开本机目录授权窗口：no portal");
}

// The page's calls outlive a closed tab, and the page's end ends its cores.
TEST_F(SFTPPageFakeTest, TabsAndThePageGoingAwayMidListing) {
    HalvoJson scenario = baseScenario();
    FakeCoreScenario fakeCore(scenario);
    PageHost host;
    host.openTab("s1");
    const SFTPPage::TabPtr second = host.openTab("s2");
    // Without "by" the same answer serves each operation. The 400 ms delay leaves room to close
    // the tab or the page while the call is still running.
    scenario["sftp.operation"] = {{"delay_ms", 400}, {"result", sftpReply("success", "ok")["result"]}};
    fakeCore.setScenario(scenario);
    host.page->listRemote(second, QStringLiteral("/srv"));
    // The tab is closed only once the core process is alive; closing earlier would not test a call
    // in progress.
    ASSERT_TRUE(waitFor([&] { return liveChildren(fake) == 1; }));
    host.page->closeTab(second);
    EXPECT_TRUE(second->closed);
    // The test's own shared pointer keeps the closed tab readable. Its answer is still applied,
    // which is why remotePath becomes /srv below.
    ASSERT_TRUE(waitFor([&] { return !second->remoteLoading; }));
    EXPECT_EQ(second->remotePath, "/srv");
    EXPECT_EQ(host.page->tabs().size(), 1u);
    EXPECT_TRUE(waitFor([&] { return liveChildren(fake) == 0; }));

    host.page->listRemote(host.page->activeTab(), QStringLiteral("/srv"));
    ASSERT_TRUE(waitFor([&] { return liveChildren(fake) == 1; }));
    // Destroys the page while its core is still running. The shorter limit of 5 seconds then
    // checks that the process ends with it.
    host.page.reset();
    EXPECT_TRUE(waitFor([&] { return liveChildren(fake) == 0; }, 5000));
    // The page takes back what it published, so the bus is left with an empty context.
    EXPECT_EQ(host.contextBus.current(), PageContext{});
    // Longer than the 400 ms delay, so the event loop is still running when a late answer would
    // arrive and anything it touched in the destroyed page would show up in this test.
    QTest::qWait(450);
}

TEST_F(SFTPPageFakeTest, AHiddenPageListsOnlyOnceShown) {
    FakeCoreScenario fakeCore(baseScenario());
    PageHost host;
    host.openTab("s1");
    host.page->setSectionShown(false);
    // A request to a hidden page still opens and selects the tab; only the listing is put off
    // until the page is shown.
    host.request("s2");
    const SFTPPage::TabPtr tab = host.page->activeTab();
    EXPECT_EQ(tab->serverId, "s2");
    QTest::qWait(50);
    EXPECT_FALSE(tab->autoConnectStarted);
    // The one request belongs to s1, which was listed while the page was visible.
    EXPECT_EQ(sftpRequests(fakeCore).size(), 1u);
    host.page->setSectionShown(true);
    ASSERT_TRUE(waitFor([&] { return tab->connected; }));
    // One more, not two: showing the page again lists the new tab and leaves s1, already listed,
    // alone.
    EXPECT_EQ(sftpRequests(fakeCore).size(), 2u);
    EXPECT_EQ(host.contextBus.current().selectedId, "s2");
}

// ---- real core and test sshd -----------------------------------------------------------

namespace {

class SFTPPageCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so a missing core or sshd is reported once
        // here and not as a series of timeouts.
        ASSERT_FALSE(core.isEmpty()) << "HALVO_REAL_CORE is not set";
        sshd = halvo::testing::FindTestSshd();
        ASSERT_TRUE(sshd) << "no test sshd (run through scripts/test.sh)";
        // Must come before addServer, since the runtime resolves the core's path from this
        // variable.
        env.set("HALVO_CORE_BIN", core);
        userHome = QStringLiteral("/home/") + QString::fromStdString(sshd->user);
        // Its own folder: other runs share the test user's home.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id separates runs that share the home folder, and the test's name separates
        // the tests within one run.
        folder = userHome + QStringLiteral("/sftp-page-%1-%2").arg(::getpid()).arg(info->name());
        // sftp() sends this id with its operations, so the server has to exist before the folder
        // can be made.
        serverId = addServer(QStringLiteral("web-01"));
        ASSERT_FALSE(serverId.isEmpty());
        const auto made = sftp("mkdir", folder);
        ASSERT_TRUE(made.ok()) << made.errorText().toStdString();
    }
    void TearDown() override {
        // Deletes through the local file system, not over SFTP. This and the exists() checks below
        // work because the test sshd serves files of this same machine.
        std::filesystem::remove_all(folder.toStdString());
        EXPECT_TRUE(waitFor([&] { return liveChildren(core) == 0; }));
    }

    // Stores the server through the core itself, so a page opened later finds it in its own server
    // list.
    QString addServer(const QString& name) {
        auto client = HalvoCoreRuntime::resolve().createClient();
        CreateServerRequest request;
        request.name = name;
        request.host = QString::fromStdString(sshd->host);
        request.port = sshd->port;
        request.username = QString::fromStdString(sshd->user);
        request.authType = QStringLiteral("password");
        request.secret = QString::fromStdString(sshd->password);
        Awaited<ServerDto> created;
        client->createServer(request, &receiver, created.handler());
        return created.value().id;
    }

    // One operation through a bare client, to set the scene.
    HalvoResult<SFTPOperationResultDto> sftp(const char* operation, const QString& remote, const QString& local = {}) {
        auto client = HalvoCoreRuntime::resolve().createClient();
        SFTPOperationRequest request;
        request.serverId = serverId;
        request.operation = QString::fromLatin1(operation);
        request.remotePath = remote;
        request.localPath = local;
        request.actorType = QStringLiteral("user");
        request.timeoutSeconds = 30;
        // There is no dialog in front of this client, so the confirmation is given at once.
        request.confirmRisk = true;
        Awaited<SFTPOperationResultDto> done;
        client->executeSFTP(request, &receiver, done.handler());
        return done.result();
    }

    QString upload(const QString& name, const QByteArray& bytes) {
        const QString local = home.filePath(QStringLiteral("upload-") + name);
        QFile file(local);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed before the call, because the core is another process and reads the file from
        // disk; bytes still in the buffer would be missing from the upload.
        file.close();
        const QString remote = folder + QLatin1Char('/') + name;
        const auto r = sftp("upload", remote, local);
        EXPECT_TRUE(r.ok() && r.value().status == "success") << r.errorText().toStdString();
        return remote;
    }

    // Read through a client of its own, so the test sees the log as the core returns it and not as
    // a page shows it.
    QList<OperationLogDto> auditLogs() {
        auto client = HalvoCoreRuntime::resolve().createClient();
        Awaited<QList<OperationLogDto>> logs;
        client->listOperationLogs(&receiver, logs.handler());
        return logs.value();
    }

    QString core = qEnvironmentVariable("HALVO_REAL_CORE");
    TemporaryCoreEnvironment home;
    ScopedEnvironment env;
    ScopedCoreResolver resolver{environmentCoreResolver()};
    std::optional<halvo::testing::TestSshd> sshd;
    QString userHome;
    QString folder;
    QString serverId;
    QObject receiver;
};

}  // namespace

TEST_F(SFTPPageCoreTest, BrowsesIntoAFolderAndBackUp) {
    ASSERT_TRUE(sftp("mkdir", folder + "/sub").ok());
    upload(QStringLiteral("a.txt"), "hello");
    PageHost host;
    const SFTPPage::TabPtr tab = host.openTab(serverId);
    ASSERT_TRUE(tab);
    // The tab opens in the user's home, one level above the test's folder, so the folder must be
    // found there first.
    EXPECT_EQ(tab->remotePath, userHome);
    ASSERT_TRUE(tab->connected) << host.page->bannerText().toStdString();
    SFTPEntryList* remote = host.page->remotePane()->list();
    // Searched by name because other runs may have folders in the same home, which makes the row
    // number unpredictable.
    const int row = rowOf(remote, basename(folder));
    ASSERT_GE(row, 0);
    clickAt(remote, remote->visualRect(remote->entryModel()->index(row)));
    ASSERT_TRUE(waitFor([&] { return tab->remotePath == folder && !tab->remoteLoading; }));
    ASSERT_TRUE(tab->connected) << host.page->bannerText().toStdString();
    QStringList listed = names(tab->remoteEntries);
    // Sorted here, so the test does not depend on the order in which the server returns names.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"a.txt", "sub"}));
    for (const SFTPFileEntryView& e : *tab->remoteEntries)
        EXPECT_EQ(e.path, folder + "/" + e.name);
    host.page->remotePane()->upButton()->click();
    ASSERT_TRUE(waitFor([&] { return tab->remotePath == userHome && !tab->remoteLoading; }));
    EXPECT_TRUE(tab->connected);
    // Selecting the tab publishes the folder it shows now.
    host.page->tabButton(serverId)->selected();
    EXPECT_EQ(host.contextBus.current().title, "SFTP · web-01 · " + userHome);
}

TEST_F(SFTPPageCoreTest, AConfirmedDeleteRemovesTheFileAndIsAudited) {
    const QString remoteFile = upload(QStringLiteral("gone.txt"), "bye");
    PageHost host;
    const SFTPPage::TabPtr tab = host.openTab(serverId);
    // Goes straight to the test's folder instead of clicking through the home folder, which the
    // browsing test covers.
    host.page->listRemote(tab, folder);
    ASSERT_TRUE(waitFor([&] { return tab->remotePath == folder && !tab->remoteLoading && tab->connected; }));
    ASSERT_EQ(names(tab->remoteEntries), QStringList{"gone.txt"});
    whenModal<RiskConfirmationDialog>([](RiskConfirmationDialog* d) { d->confirmButton()->click(); });
    host.page->deleteRemote(tab, tab->remoteEntries->at(0));
    // Waits for the empty list as well, since both flags may be false for a moment between the
    // delete and the relisting.
    ASSERT_TRUE(waitFor([&] { return !tab->mutating && !tab->remoteLoading && tab->remoteEntries->isEmpty(); }))
        << host.page->bannerText().toStdString();
    // Looks at the disk, so a page that merely dropped the row would not pass.
    EXPECT_FALSE(std::filesystem::exists(remoteFile.toStdString()));
    EXPECT_EQ(host.page->remotePane()->emptyList()->text()->sourceText(), "远端目录为空");
    // Other operations, such as the upload, may be in the log too, so one entry has to match on
    // type, status, risk level and path together.
    bool audited = false;
    for (const OperationLogDto& log : auditLogs())
        audited = audited || (log.operationType == "sftp.delete" && log.status == "success" &&
                              log.riskLevel == "high" && log.targetPath == remoteFile);
    EXPECT_TRUE(audited);
}

TEST_F(SFTPPageCoreTest, ABlockingPolicyKeepsTheFile) {
    const QString remoteFile = upload(QStringLiteral("kept.txt"), "stay");
    {
        auto client = HalvoCoreRuntime::resolve().createClient();
        Awaited<AppSettingDto> set;
        // Deletes are rated high risk, so this policy applies to them. It is stored before the
        // page opens, and the enclosing scope ends this client before the page starts its own
        // calls.
        client->setSetting({QStringLiteral("risk.high_command_policy"), QStringLiteral("block")}, &receiver,
                           set.handler());
        ASSERT_TRUE(set.result().ok());
    }
    PageHost host;
    const SFTPPage::TabPtr tab = host.openTab(serverId);
    host.page->listRemote(tab, folder);
    ASSERT_TRUE(waitFor([&] { return tab->remotePath == folder && !tab->remoteLoading && tab->connected; }));
    // The user agrees in the dialog; the core's policy must stop the delete all the same.
    whenModal<RiskConfirmationDialog>([](RiskConfirmationDialog* d) { d->confirmButton()->click(); });
    host.page->deleteRemote(tab, tab->remoteEntries->at(0));
    // mutating is the only flag to wait for: a blocked delete does not list the folder again, and
    // the entries checked below are those from before.
    ASSERT_TRUE(waitFor([&] { return !tab->mutating; }));
    EXPECT_TRUE(std::filesystem::exists(remoteFile.toStdString()));
    EXPECT_EQ(host.page->bannerText(), "高风险文件操作已被当前策略阻断。");
    EXPECT_EQ(names(tab->remoteEntries), QStringList{"kept.txt"});
}

// For a person to look at: both panes listed, Chinese names, dark.
TEST_F(SFTPPageCoreTest, Screenshot) {
    // Without such a font the Chinese names would be drawn as empty boxes and the picture would be
    // of no use.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no Simplified Chinese font: install fonts-wqy-microhei";
    AppAppearance appearance(SystemThemeReadings{HalvoCoreSearchHost::Platform::Posix, std::nullopt, 20},
                             [] { return QStringList{QStringLiteral("zh-CN")}; });
    appThemeMode().setValue(AppThemeMode::Dark);
    ASSERT_TRUE(sftp("mkdir", folder + "/日志").ok());
    ASSERT_TRUE(sftp("mkdir", folder + "/releases").ok());
    // Three sizes far apart, 2300 bytes, 5 MiB and 880 bytes, so the picture shows the size column
    // over its range.
    upload(QStringLiteral("部署说明.md"), QByteArray(2300, 'x'));
    upload(QStringLiteral("app.tar.gz"), QByteArray(5 * 1024 * 1024, 'z'));
    upload(QStringLiteral("nginx.conf"), QByteArray(880, 'n'));
    QDir local(home.filePath(QStringLiteral("config")));
    local.mkpath(QStringLiteral("备份"));
    local.mkpath(QStringLiteral("scripts"));
    for (const auto& [name, size] : {std::pair{"报表-2026.xlsx", 48000}, std::pair{"notes.txt", 120}}) {
        QFile file(local.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'a'));
    }
    PageHost host;
    const SFTPPage::TabPtr tab = host.openTab(serverId);
    host.page->openLocalDirectory(tab, local.path());
    host.page->listRemote(tab, folder);
    ASSERT_TRUE(waitFor([&] { return tab->remotePath == folder && !tab->remoteLoading && tab->connected; }));
    // Lets the panes repaint with the new rows before the picture is taken.
    QTest::qWait(50);
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(shots));
    EXPECT_TRUE(host.page->grab().toImage().save(shots + QStringLiteral("/sftp-page.png")));
    EXPECT_EQ(host.page->localPane()->body(), SFTPPane::Body::Rows);
    EXPECT_EQ(host.page->remotePane()->body(), SFTPPane::Body::Rows);
    // A saved picture alone proves nothing about its text, so each character used on the page is
    // checked against the page's font.
    EXPECT_TRUE(everyGlyphPresent(QStringLiteral("SFTP 文件 目标机器 本机 部署说明 日志 报表 备份 下载到本机 上传到远端 打开目录 已连接"),
                                  host.page->font()));
}

// The app's own road: a server's SFTP action on the dashboard opens its tab;
// browse in, delete, and a picture of the whole window. Run under xvfb-run
// with QT_QPA_PLATFORM=xcb for a look at the real platform.
TEST_F(SFTPPageCoreTest, FromAServerActionOnTheDashboard) {
    const QString remoteFile = upload(QStringLiteral("old.log"), "x");
    upload(QStringLiteral("keep.conf"), "y");
    ASSERT_TRUE(sftp("mkdir", folder + "/归档").ok());
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    DashboardScreen dashboard(std::nullopt, nullptr);
    dashboard.resize(1440, 900);
    dashboard.show();
    // Waits for the dashboard to select a server, which shows that its server list is in before
    // the action names one.
    ASSERT_TRUE(waitFor([&] { return dashboard.selected().has_value(); }));
    dashboard.openServerAction(AppSection::Sftp, serverId, QStringLiteral("web-01"));
    EXPECT_EQ(dashboard.section(), AppSection::Sftp);
    SFTPPage* page = dashboard.sftpPage();
    // The page opens the tab by itself after the action, so activeTab() is tested for null on each
    // poll.
    ASSERT_TRUE(waitFor([&] { return page->activeTab() && page->activeTab()->connected && !page->activeTab()->remoteLoading; }))
        << page->bannerText().toStdString();
    const SFTPPage::TabPtr tab = page->activeTab();
    SFTPEntryList* remote = page->remotePane()->list();
    const int row = rowOf(remote, basename(folder));
    ASSERT_GE(row, 0);
    // The user's home may hold more rows than fit, and a click outside the visible part of the
    // list would miss the row.
    remote->scrollTo(remote->entryModel()->index(row));
    clickAt(remote, remote->visualRect(remote->entryModel()->index(row)));
    ASSERT_TRUE(waitFor([&] { return tab->remotePath == folder && !tab->remoteLoading && tab->connected; }));
    const int old = rowOf(remote, QStringLiteral("old.log"));
    ASSERT_GE(old, 0);
    whenModal<RiskConfirmationDialog>([](RiskConfirmationDialog* d) { d->confirmButton()->click(); });
    clickAt(remote, SFTPRowDelegate::deleteRect(remote->visualRect(remote->entryModel()->index(old))));
    // rowOf giving -1 shows that the relisting has reached the list's model, and not only the tab.
    ASSERT_TRUE(waitFor([&] { return !tab->mutating && !tab->remoteLoading && rowOf(remote, QStringLiteral("old.log")) < 0; }));
    EXPECT_FALSE(std::filesystem::exists(remoteFile.toStdString()));
    QTest::qWait(100);
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(shots));
    EXPECT_TRUE(dashboard.grab().toImage().save(shots + QStringLiteral("/sftp-dashboard.png")));
}

// The name keeps 40% of a row at every width a pane takes; the other parts
// give way without overlapping, and the action button stays pressable.
TEST(SFTPRowLayout, TheNameKeepsItsShare) {
    // The action's words differ in width between languages, so the compact threshold is checked in
    // a fixed one. The last line sets Chinese again, because the preference outlives this test.
    appLanguagePreference().setValue(AppLanguagePreference::English);
    for (const bool remote : {false, true}) {
        for (const int width : {210, 240, 300, 380, 460, 620, 900}) {
            const QRect row(0, 0, width, SFTPRowDelegate::kRowHeight);
            const SFTPRowDelegate::RowLayout parts = SFTPRowDelegate::layoutRow(row, remote);
            const std::string at = (remote ? "remote " : "local ") + std::to_string(width);
            // Rounded up, so a row may not fall short by part of a pixel: with a 40% share a row
            // 240 wide needs at least 96 for the name.
            EXPECT_GE(parts.name.width(), std::ceil(width * SFTPRowDelegate::kNameShare)) << at;
            EXPECT_GE(parts.action.width(), 24) << at;
            EXPECT_TRUE(row.contains(parts.action)) << at;
            // The delete button exists only in remote rows and is not part of RowLayout, so it
            // joins the overlap check separately.
            QList<QRect> taken{parts.name, parts.size, parts.mode, parts.action};
            if (remote)
                taken << SFTPRowDelegate::deleteRect(row);
            for (int i = 0; i < taken.size(); ++i)
                for (int j = i + 1; j < taken.size(); ++j)
                    EXPECT_FALSE(taken[i].intersects(taken[j])) << at << " parts " << i << " and " << j;
        }
    }
    // Wide rows show everything with the action's words.
    const auto wide = SFTPRowDelegate::layoutRow(QRect(0, 0, 900, 40), true);
    EXPECT_FALSE(wide.compactAction);
    EXPECT_FALSE(wide.size.isEmpty());
    EXPECT_FALSE(wide.mode.isEmpty());
    // Narrow ones drop the mode before the size, and the size before the words.
    const auto narrow = SFTPRowDelegate::layoutRow(QRect(0, 0, 240, 40), true);
    EXPECT_TRUE(narrow.mode.isEmpty());
    EXPECT_TRUE(narrow.compactAction);
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
}

// At the smallest window with the agent panel open, both panes list names
// (full names in the tooltip); pictures at both window sizes.
TEST_F(SFTPPageCoreTest, BothPanesShowNamesAtTheSmallestWindow) {
    // Both this name and the local folder's are long on purpose: a narrow pane cannot be sure to
    // show them whole, which is where the tooltip matters.
    const QString longName = QStringLiteral("nginx-access-2026-12-18-rotated.log");
    upload(longName, "x");
    QDir local(home.filePath(QStringLiteral("config")));
    local.mkpath(QStringLiteral("deploy-scripts-for-the-staging-cluster"));
    AppAppearance appearance(SystemThemeReadings{HalvoCoreSearchHost::Platform::Posix, std::nullopt, 20},
                             [] { return QStringList{QStringLiteral("zh-CN")}; });
    appThemeMode().setValue(AppThemeMode::Light);
    appLanguagePreference().setValue(AppLanguagePreference::English);
    DashboardScreen dashboard(std::nullopt, nullptr);
    dashboard.resize(1024, 700);
    dashboard.show();
    ASSERT_TRUE(waitFor([&] { return dashboard.selected().has_value(); }));
    dashboard.openServerAction(AppSection::Sftp, serverId, QStringLiteral("web-01"));
    SFTPPage* page = dashboard.sftpPage();
    ASSERT_TRUE(waitFor([&] { return page->activeTab() && page->activeTab()->connected && !page->activeTab()->remoteLoading; }));
    const SFTPPage::TabPtr tab = page->activeTab();
    // Each of the two folders holds a single entry, so row 0 is the long name in either pane.
    page->openLocalDirectory(tab, local.path());
    page->listRemote(tab, folder);
    ASSERT_TRUE(waitFor([&] { return tab->remotePath == folder && !tab->remoteLoading && tab->connected; }));
    // The agent panel takes width from the page; without it the smallest window would not be the
    // tight case meant here.
    ASSERT_TRUE(dashboard.agentPage()->isVisible());
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(shots));
    for (const QSize size : {QSize(1024, 700), QSize(1920, 1080)}) {
        dashboard.resize(size);
        // Resizing lays the widgets out through events, so the row rectangles are read only after
        // the event loop has run.
        QTest::qWait(50);
        for (SFTPPane* pane : {page->localPane(), page->remotePane()}) {
            SFTPEntryList* list = pane->list();
            ASSERT_EQ(pane->body(), SFTPPane::Body::Rows);
            ASSERT_GT(list->entryModel()->rowCount(), 0);
            const QModelIndex first = list->entryModel()->index(0);
            const QRect row = list->visualRect(first);
            // Uses the row's real rectangle, so the share is measured at the width the pane
            // actually has in this window.
            const auto parts = SFTPRowDelegate::layoutRow(row, list->entryModel()->isRemote());
            EXPECT_GE(parts.name.width(), std::ceil(row.width() * SFTPRowDelegate::kNameShare)) << size.width();
            // Room for a dozen characters at least.
            EXPECT_GE(parts.name.width(), 12 * QFontMetrics(monospaceFont(13)).horizontalAdvance(QLatin1Char('m')))
                << size.width();
            // The tooltip carries the whole name, even where the row has to shorten it.
            EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), list->entryModel()->nameAt(0));
        }
        EXPECT_TRUE(layoutHolds(*page)) << size.width();
        // The width goes into the file name, so the second size does not overwrite the first
        // picture: 1024 and 1920 each keep their own.
        EXPECT_TRUE(dashboard.grab().toImage().save(
            shots + QStringLiteral("/sftp-dashboard-%1.png").arg(size.width())));
    }
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
}
