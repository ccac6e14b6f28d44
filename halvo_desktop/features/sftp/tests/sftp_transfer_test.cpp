// SFTP transfers: the task's figures, time limits, texts and the name rule
// of downloads; on the fake core clearing, folders, refused names and the
// call limit; on the real core a 5 MiB round trip, a file gone meanwhile
// and an empty file; a picture of the transfer area.
#include "features/sftp/sftp_transfers.h"

#include <filesystem>
#include <set>

#include <QCryptographicHash>
#include <QDir>
#include <QFontDatabase>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/dashboard_screen.h"
#include "client/state/app_values.h"
#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "features/sftp/sftp_page.h"
#include "features/sftp/sftp_paths.h"
#include "testing/child_processes.h"
#include "testing/glyph_check.h"
#include "testing/page_test_support.h"
#include "testsupport.h"
#include "ui/app_appearance.h"
#include "ui/widgets/page_buttons.h"

// GoogleTest finds this through the namespace of its argument, and QString lives in the global
// one. Inside the unnamed namespace below it would not be found, and failed comparisons would not
// print as readable text.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Runs the event loop while it polls, so callbacks and process output are handled meanwhile. It
// returns false when the time is up; callers assert on that where later steps depend on the
// condition.
template <typename Pred>
bool waitFor(Pred pred, int ms = 30000) {
    return QTest::qWaitFor(pred, ms);
}

// A task as it is before any progress has come in. Each one gets an id of its own.
TransferPtr taskOf(const char* operation, std::int64_t size, SFTPTransferStatus status = SFTPTransferStatus::running) {
    auto t = std::make_shared<SFTPTransferTask>();
    t->id = newTransferId();
    t->operation = operation;
    t->name = QStringLiteral("a.bin");
    t->size = size;
    t->status = status;
    return t;
}

}  // namespace

TEST(SFTPTransferRules, TimeLimitsAndTheClientsWait) {
    // The figures fit one second for each 2 MiB begun plus 120 s, held between 1800 and 86400.
    // 3523215360 bytes are 1680 such blocks, so 1680 + 120 is just the lower bound, and one byte
    // more gives 1801. 10 GiB are 5120 blocks, so 5240. Zero and negative sizes get the lower
    // bound.
    const std::pair<std::int64_t, int> cases[] = {
        {0, 1800},          {-1, 1800}, {1, 1800}, {3523215360LL, 1800}, {3523215361LL, 1801},
        {10LL << 30, 5240}, {86279LL * 2097152, 86399}, {86279LL * 2097152 + 1, 86400}, {1LL << 50, 86400},
    };
    for (const auto& [size, seconds] : cases) {
        EXPECT_EQ(transferTimeoutSeconds(size), seconds) << size;
        // The client waits 30 s longer than the limit given to the core, for example 1830 s for
        // 1800, so that the core can report its own timeout before the client gives up.
        EXPECT_EQ(HalvoRpcClient::operationTimeout(transferTimeoutSeconds(size)), std::chrono::seconds(seconds + 30))
            << size;
    }
}

TEST(SFTPTransferRules, ProgressAndCompletion) {
    auto t = taskOf("download", 500);
    t->updateProgress(100, 1000, 10);
    // Two rules in one call: a total of 0 means unknown and does not replace the 1000, and a
    // percent of 130 is cut to 100.
    t->updateProgress(300, 0, 130);
    EXPECT_EQ(t->bytesTransferred, 300);
    EXPECT_EQ(t->totalBytes, 1000) << "a total of 0 keeps the last one";
    EXPECT_EQ(t->percent, 100);
    // The lower end of the same range: -4 becomes 0, and the value for the progress bar follows.
    t->updateProgress(300, 0, -4);
    EXPECT_EQ(t->percent, 0);
    EXPECT_EQ(t->progressValue(), 0);

    struct Case {
        const char* name;
        std::int64_t size, bytes, total;
        SFTPTransferStatus result;
        std::int64_t bytesAfter;
        double percentAfter;
    };
    // On success the percent is 100 in each case. The byte count is filled in only where no bytes
    // were reported: from the total if there is one, else from the size. So 0 of 800 becomes 800,
    // but a reported 200 stays 200. A failure changes nothing, so the row shows how far it got.
    const Case cases[] = {
        {"success fills from the total", 500, 0, 800, SFTPTransferStatus::success, 800, 100},
        {"else from the size", 500, 0, 0, SFTPTransferStatus::success, 500, 100},
        {"moved bytes stay", 500, 200, 800, SFTPTransferStatus::success, 200, 100},
        {"an empty file stays empty", 0, 0, 0, SFTPTransferStatus::success, 0, 100},
        {"failure keeps the figures", 500, 100, 800, SFTPTransferStatus::failed, 100, 12.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = taskOf("upload", c.size);
        // The 12.5 is given in each case to tell a percent that was set by completion from one
        // that was left alone.
        task->updateProgress(c.bytes, c.total, 12.5);
        task->complete(c.result, QStringLiteral("message"));
        EXPECT_EQ(task->status, c.result);
        EXPECT_EQ(task->bytesTransferred, c.bytesAfter);
        EXPECT_EQ(task->percent, c.percentAfter);
    }
    EXPECT_NE(newTransferId(), newTransferId());
    EXPECT_TRUE(newTransferId().startsWith("sftp-transfer-"));
}

TEST(SFTPTransferRules, ByteTextAndSummary) {
    auto t = taskOf("upload", 5 * 1024 * 1024);
    // Before the first event the listed size serves as the total.
    EXPECT_EQ(transferByteText(*t), "0 B / 5.0 MB");
    t->updateProgress(1024 * 1024, 6 * 1024 * 1024, 16);
    // The total from the event wins over the size of 5 MB, since the file may have changed after
    // it was listed.
    EXPECT_EQ(transferByteText(*t), "1.0 MB / 6.0 MB");
    // With neither a size nor a total there is nothing to compare with, so a single figure is
    // shown.
    auto empty = taskOf("download", 0);
    EXPECT_EQ(transferByteText(*empty), "0 B");

    // One task in each state: success and failure both count as finished, so three tasks give 1
    // active and 2 finished.
    const std::vector<TransferPtr> tasks{taskOf("upload", 1), taskOf("upload", 1, SFTPTransferStatus::success),
                                         taskOf("download", 1, SFTPTransferStatus::failed)};
    EXPECT_EQ(transferSummary(tasks, true), "3 个任务 · 1 进行中 · 2 已结束");
    EXPECT_EQ(transferSummary(tasks, false), "3 tasks · 1 active · 2 finished");
    EXPECT_EQ(transferSummary({}, true), "0 个任务 · 0 进行中 · 0 已结束");
    // English needs the singular for exactly one task.
    EXPECT_EQ(transferSummary({tasks.front()}, false), "1 task · 1 active · 0 finished");
}

// Names from a server's listing, on both platforms.
TEST(SFTPTransferRules, DownloadNamesThatLeaveTheFolderAreRefused) {
    using P = PathPlatform;
    struct Case {
        const char* name;
        bool posix;
        bool windows;
    };
    // Refused on both platforms: an empty name, "." and "..", either kind of slash, and control
    // characters. Windows also refuses a colon, a trailing dot or space, and device names with or
    // without an extension. "COM10" and "CONSOLE" only begin like device names and pass. ".. "
    // with a space is an ordinary name on Posix.
    const Case cases[] = {
        {"report.txt", true, true},   {".bashrc", true, true},     {"a b.txt", true, true},
        {"中文.md", true, true},       {"#1?%.txt", true, true},    {"", false, false},
        {".", false, false},          {"..", false, false},        {"../../.bashrc", false, false},
        {"/etc/x", false, false},     {"..\\x", false, false},     {"a\\b", false, false},
        {"C:\\x", false, false},      {"a:b", true, false},        {"CON", true, false},
        {"con.txt", true, false},     {"NUL", true, false},        {"COM1", true, false},
        {"lpt9.log", true, false},    {"COM10", true, true},       {"CONSOLE", true, true},
        {"trail.", true, false},      {".. ", true, false},        {"a\tb", false, false},
        {"bell\a", false, false},     {"del\x7f", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSafeDownloadName(QString::fromUtf8(c.name), P::Posix), c.posix) << "posix: " << c.name;
        EXPECT_EQ(isSafeDownloadName(QString::fromUtf8(c.name), P::Windows), c.windows) << "windows: " << c.name;
    }
    // A null character would end the C strings of the table early, so this name is put together by
    // hand.
    EXPECT_FALSE(isSafeDownloadName(QString(QChar(0)) + "x", P::Posix));
    // Control characters do not end at 0x7f: those from 0x80 on are refused too, here U+0085.
    EXPECT_FALSE(isSafeDownloadName(QString("a") + QChar(0x85), P::Posix)) << "a C1 control";

    // The check and the join in one step: the path is returned only when the name passes, with one
    // separator whether or not the folder ends in one.
    EXPECT_EQ(safeDownloadPath("/home/op", "a.txt", P::Posix), QString("/home/op/a.txt"));
    EXPECT_EQ(safeDownloadPath("/home/op/", "a.txt", P::Posix), QString("/home/op/a.txt"));
    EXPECT_EQ(safeDownloadPath("/", "a.txt", P::Posix), QString("/a.txt"));
    EXPECT_EQ(safeDownloadPath("C:\\data", "a.txt", P::Windows), QString("C:\\data\\a.txt"));
    EXPECT_EQ(safeDownloadPath("C:\\", "a.txt", P::Windows), QString("C:\\a.txt"));
    // No path at all is returned for a refused name, so a caller has nothing it could use by
    // mistake.
    EXPECT_EQ(safeDownloadPath("/home/op", "../x", P::Posix), std::nullopt);
    EXPECT_EQ(safeDownloadPath("", "a.txt", P::Posix), std::nullopt) << "no folder to stay in";
}

// ---- fake core ---------------------------------------------------------------------

namespace {

// The user name decides the remote folder the page starts in: "ops" gives /home/ops, which the
// upload test expects in its remote path.
HalvoJson serverJson() {
    return {{"id", "s1"}, {"name", "web-01"}, {"host", "10.0.0.5"}, {"port", 22}, {"username", "ops"}};
}

// A complete scenario step, already wrapped in "result", so it can be put directly under one of
// the cases of sftp.operation.
HalvoJson reply(const char* status, const char* message, HalvoJson entries = HalvoJson::array()) {
    return {{"result",
             {{"operation_id", "op"}, {"server_name", "web-01"}, {"status", status}, {"risk", {{"level", "low"}}},
              {"message", message}, {"entries", entries}, {"audit_log", HalvoJson::object()}}}};
}

// The size is fixed at 10; it is the total that a download row shows as "10 B".
HalvoJson fileJson(const char* name, const std::string& path, bool dir = false) {
    return {{"name", name}, {"path", path}, {"is_dir", dir}, {"size", 10}, {"mode", "-rw-r--r--"}};
}

// A shown page with one connected tab, the starting point of the fake core tests. A scenario has
// to be active before this is built, because the constructor already loads and connects.
struct PageHost {
    PageHost() {
        // Set before the page exists, as the tests compare the Chinese texts.
        appLanguagePreference().setValue(AppLanguagePreference::Chinese);
        page = std::make_unique<SFTPPage>(&bus);
        page->resize(1100, 720);
        page->show();
        page->setRequest(QStringLiteral("s1"), 1);
        page->setSectionShown(true);
        // Waits until the first connection attempt is over, whether it worked or not. The started
        // flag matters: before the attempt, "not loading" would also be true. Tests that need a
        // connection check it themselves.
        EXPECT_TRUE(waitFor([&] {
            const SFTPPage::TabPtr t = page->activeTab();
            return t && t->autoConnectStarted && !t->remoteLoading && (t->connected || t->error);
        }));
        tab = page->activeTab();
    }
    // Declared before the page, which holds a pointer to it: members are destroyed in reverse
    // order, so the page goes first.
    PageContextBus bus;
    std::unique_ptr<SFTPPage> page;
    SFTPPage::TabPtr tab;
};

// The parameters of the SFTP calls in the order they were written. The requests for servers,
// scans, services and audit are left out.
std::vector<HalvoJson> sftpRequests(const FakeCoreScenario& fake) {
    std::vector<HalvoJson> out;
    for (const std::string& line : fake.requestLines()) {
        HalvoJson request = HalvoJson::parse(line);
        if (request["method"] == "sftp.operation")
            out.push_back(request["params"]);
    }
    return out;
}

// Gives each test a temporary home folder and the fake core, and checks afterwards that no core is
// left running.
class SFTPTransferFakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HALVO_CORE_BIN", fake);
        // The page's local side starts in the home folder, so the file and folder made below are
        // what it lists. This has to happen before a page is built.
        env.set("HOME", home.path());
        QFile file(home.filePath("up.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("0123456789");
        QDir(home.path()).mkpath("folder");
    }
    // The page is a local of the test body and is gone by now, so a core still alive here has
    // outlived its owner.
    void TearDown() override { EXPECT_TRUE(waitFor([&] { return liveChildren(fake) == 0; })); }

    // The step given for uploads is used for downloads as well. Tests keep the returned JSON,
    // change one part of it and hand it to setScenario to alter the replies midway.
    HalvoJson scenario(HalvoJson upload = reply("success", "ok")) {
        // Two tests pick entries by position: index 2 is the folder "logs" and index 3 the plain
        // file "ok.txt". New entries belong at the end.
        const HalvoJson listing = {fileJson("../../.bashrc", "/srv/../../.bashrc"), fileJson("", "/srv/C:x"),
                                   fileJson("logs", "/srv/logs", true), fileJson("ok.txt", "/srv/ok.txt")};
        return {{"servers.list", {{"result", {serverJson()}}}},
                {"scan.snapshots", {{"result", HalvoJson::array()}}},
                {"scan.jobs", {{"result", HalvoJson::array()}}},
                {"services.list", {{"result", HalvoJson::array()}}},
                {"audit.list", {{"result", HalvoJson::array()}}},
                {"sftp.operation",
                 {{"by", "operation"},
                  {"cases", {{"ls", reply("success", "ok", listing)}, {"upload", upload}, {"download", upload}}}}}};
    }

    QString fake = qEnvironmentVariable("HALVO_FAKE_CORE");
    QTemporaryDir home;
    ScopedEnvironment env;
    ScopedCoreResolver resolver{environmentCoreResolver()};
};

QStringList names(const LocalEntries& entries) {
    QStringList out;
    for (const LocalFileEntry& e : *entries)
        out << e.name;
    return out;
}

// Returns a copy, which stays good when the listing is replaced. A missing name is recorded as a
// failure and gives a blank entry, so the test goes on instead of crashing.
LocalFileEntry localEntry(const SFTPPage::TabPtr& tab, const QString& name) {
    for (const LocalFileEntry& e : *tab->localEntries)
        if (e.name == name)
            return e;
    ADD_FAILURE() << "no local entry " << name.toStdString();
    return {};
}

}  // namespace

TEST_F(SFTPTransferFakeTest, FoldersOpenAndUnsafeNamesStartNothing) {
    FakeCoreScenario fakeCore(scenario());
    PageHost host;
    ASSERT_TRUE(host.tab->connected);
    // Uploading a folder opens it on the local side. That happens within the call, so the path can
    // be checked without waiting.
    host.page->uploadLocal(host.tab, localEntry(host.tab, "folder"));
    EXPECT_EQ(host.tab->localPath, home.path() + "/folder");
    // The remote counterpart needs a listing from the core, hence the wait. Neither action may
    // leave a task behind.
    host.page->downloadRemote(host.tab, host.tab->remoteEntries->at(2));
    ASSERT_TRUE(waitFor([&] { return host.tab->remotePath == "/srv/logs" && !host.tab->remoteLoading; }));
    EXPECT_TRUE(host.page->transfers().empty());

    // The entry is built by hand, as a server could send it. The refusal shows in the banner and
    // in the tab's own error.
    host.page->downloadRemote(host.tab, {"../../.bashrc", "/srv/../../.bashrc", false, 10, "", ""});
    EXPECT_EQ(host.page->bannerText(), "远端文件名不安全，已拒绝下载：../../.bashrc");
    EXPECT_EQ(host.tab->error, "远端文件名不安全，已拒绝下载：../../.bashrc");
    // An empty name falls back to the path's last part, checked the same way.
    host.page->downloadRemote(host.tab, {"", "/srv/..", false, 10, "", ""});
    // The last part of "/srv/.." is "..", which the same name check refuses.
    EXPECT_EQ(host.page->errorText(), "远端文件名不安全，已拒绝下载：..");
    EXPECT_TRUE(host.page->transfers().empty());
    // Gives a wrongly started transfer time to write its request; without the pause the loop below
    // could pass too early.
    QTest::qWait(50);
    for (const HalvoJson& request : sftpRequests(fakeCore))
        EXPECT_EQ(request["operation"], "ls");
    EXPECT_TRUE(std::filesystem::exists(home.filePath("folder").toStdString()));
}

TEST_F(SFTPTransferFakeTest, ClearingKeepsRunningTasksInOrder) {
    HalvoJson s = scenario();
    FakeCoreScenario fakeCore(s);
    PageHost host;
    SFTPTransferArea* area = host.page->transferArea();
    EXPECT_TRUE(area->showsEmptyText());
    EXPECT_FALSE(area->clearButton()->isEnabled());
    // Three finish, then two hang.
    for (int i = 0; i < 3; ++i)
        host.page->uploadLocal(host.tab, localEntry(host.tab, "up.txt"));
    // Tasks enter the list as soon as uploadLocal is called, so all three are already there and
    // the condition is not met by an empty list.
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(host.page->transfers().begin(), host.page->transfers().end(),
                           [](const TransferPtr& t) { return t->status == SFTPTransferStatus::success; });
    }));
    // Only now may the replies change: an upload still waiting for its answer could otherwise be
    // caught by the step that never replies.
    s["sftp.operation"]["cases"]["upload"] = {{"never", true}};
    fakeCore.setScenario(s);
    host.page->uploadLocal(host.tab, localEntry(host.tab, "up.txt"));
    host.page->uploadLocal(host.tab, localEntry(host.tab, "up.txt"));
    // The newest task comes first, so the two hanging uploads are at the front. Copies of the
    // pointers are kept for the comparison after clearing.
    const std::vector<TransferPtr> running(host.page->transfers().begin(), host.page->transfers().begin() + 2);
    EXPECT_EQ(area->summaryText(), "5 个任务 · 2 进行中 · 3 已结束");
    EXPECT_TRUE(area->clearButton()->isEnabled());
    // The rows follow the same order: row 0 is the last upload started, row 4 the first one, long
    // finished.
    ASSERT_EQ(area->rows().size(), 5u);
    EXPECT_EQ(area->rows()[0]->statusText(), "传输中");
    EXPECT_EQ(area->rows()[4]->statusText(), "已完成");
    EXPECT_EQ(area->rows()[4]->percentText(), "100%");
    area->clearButton()->click();
    // Compares pointers, so the very same task objects have to remain, in the same order.
    EXPECT_EQ(host.page->transfers(), running);
    EXPECT_EQ(area->summaryText(), "2 个任务 · 2 进行中 · 0 已结束");
    EXPECT_FALSE(area->clearButton()->isEnabled());
    HalvoJson upload;
    std::set<std::string> taskIds;
    // Counts what the fake core has recorded, which lags behind the page: a task shows as running
    // before its core has read the request.
    const auto uploads = [&] {
        const auto all = sftpRequests(fakeCore);
        return std::count_if(all.begin(), all.end(), [](const HalvoJson& r) { return r["operation"] == "upload"; });
    };
    // All five uploads, including the three cleared from the list: clearing changes the display,
    // not the record of requests.
    ASSERT_TRUE(waitFor([&] { return uploads() == 5; }));
    // Leaves the last upload in "upload" for the field checks and collects all the ids in a set,
    // where a repeated id would make the count fall below 5.
    for (const HalvoJson& request : sftpRequests(fakeCore))
        if (request["operation"] == "upload") {
            upload = request;
            taskIds.insert(request["task_id"].get<std::string>());
        }
    EXPECT_EQ(upload["operation"], "upload");
    EXPECT_EQ(upload["local_path"], (home.path() + "/up.txt").toStdString());
    // The remote folder of the tab, /home/ops for the user "ops", joined with the local file's
    // name.
    EXPECT_EQ(upload["remote_path"], "/home/ops/up.txt");
    EXPECT_EQ(upload["reason"], ("上传 " + home.path() + "/up.txt").toStdString());
    EXPECT_EQ(taskIds.size(), 5u) << "each task its own id";
    EXPECT_TRUE(taskIds.count(running[0]->id.toStdString()) && taskIds.count(running[1]->id.toStdString()));
    // Ten bytes are far below the size where the limit starts to grow, so the lower bound is sent.
    EXPECT_EQ(upload["timeout_seconds"], 1800);
    // Two calls would still wait for a reply that never comes. Destroying the page ends them and
    // their cores, which TearDown then checks.
    host.page.reset();
}

// Events, then no reply: the client's limit ends the call and its core.
TEST_F(SFTPTransferFakeTest, TheCallLimitEndsASilentTransfer) {
    HalvoJson s = scenario();
    FakeCoreScenario fakeCore(s);
    PageHost host;
    // The page makes up the task id when the upload starts, so the scenario cannot name it and has
    // "*" in its place.
    s["sftp.operation"]["cases"]["upload"] = {
        {"events",
         {{{"method", "sftp.progress"}, {"params", {{"task_id", "*"}, {"bytes_transferred", 5}, {"total_bytes", 10}, {"percent", 50}}}}}},
        {"never", true}};
    fakeCore.setScenario(s);
    // Shortens the limit to 1 s. With the client's 30 s on top the call ends after about 31 s,
    // which is why the wait below allows 45 s instead of the usual 30.
    host.page->setTransferTimeout([](std::int64_t) { return 1; });
    host.page->uploadLocal(host.tab, localEntry(host.tab, "up.txt"));
    const TransferPtr task = host.page->transfers().front();
    // Shows that a core really was running, so that the count of 0 at the end means it was ended.
    ASSERT_TRUE(waitFor([&] { return liveChildren(fake) == 1; }));
    ASSERT_TRUE(waitFor([&] { return task->status != SFTPTransferStatus::running; }, 45000));
    EXPECT_EQ(task->status, SFTPTransferStatus::failed);
    EXPECT_EQ(host.page->bannerText(), "本地服务无响应");
    EXPECT_EQ(host.page->transferArea()->rows()[0]->statusText(), "失败");
    EXPECT_TRUE(waitFor([&] { return liveChildren(fake) == 0; }, 5000));
}

// A transfer of a tab whose server left the list ends at once.
TEST_F(SFTPTransferFakeTest, NoServerMeansAFailedTaskAtOnce) {
    HalvoJson s = scenario();
    FakeCoreScenario fakeCore(s);
    PageHost host;
    // The tab held by the host stays usable, but after the reload its server is no longer in the
    // list.
    s["servers.list"]["result"] = HalvoJson::array();
    fakeCore.setScenario(s);
    host.page->reload();
    ASSERT_TRUE(waitFor([&] { return !host.page->isLoading(); }));
    // Taken after the reload, so the requests from connecting are already in it and only the
    // upload could raise it.
    const size_t before = sftpRequests(fakeCore).size();
    host.page->uploadLocal(host.tab, localEntry(host.tab, "up.txt"));
    ASSERT_EQ(host.page->transfers().size(), 1u);
    // Read without waiting: the task has to fail within uploadLocal itself, not after a call to
    // the core.
    EXPECT_EQ(host.page->transfers()[0]->status, SFTPTransferStatus::failed);
    EXPECT_EQ(host.page->errorText(), "请选择服务器。");
    EXPECT_EQ(sftpRequests(fakeCore).size(), before);
}

// For a person to look at: a running, a finished and a failed row.
TEST_F(SFTPTransferFakeTest, AreaScreenshot) {
    // Without a Chinese font the picture would be full of empty boxes, so the test stops here and
    // names the package to install.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no Simplified Chinese font: install fonts-wqy-microhei";
    AppAppearance appearance(SystemThemeReadings{HalvoCoreSearchHost::Platform::Posix, std::nullopt, 20},
                             [] { return QStringList{QStringLiteral("zh-CN")}; });
    appThemeMode().setValue(AppThemeMode::Dark);
    // Uploads and downloads both fail at first. Later only the upload step is replaced, once for a
    // success and once for no reply, which gives the three states one after the other.
    HalvoJson s = scenario(reply("failed", "SFTP 操作执行失败。"));
    FakeCoreScenario fakeCore(s);
    PageHost host;
    // Each transfer has to reach its final state before the scenario changes for the next one.
    host.page->downloadRemote(host.tab, host.tab->remoteEntries->at(3));
    ASSERT_TRUE(waitFor([&] { return host.page->transfers()[0]->status == SFTPTransferStatus::failed; }));
    s["sftp.operation"]["cases"]["upload"] = reply("success", "ok");
    fakeCore.setScenario(s);
    host.page->uploadLocal(host.tab, localEntry(host.tab, "up.txt"));
    ASSERT_TRUE(waitFor([&] { return host.page->transfers()[0]->status == SFTPTransferStatus::success; }));
    s["sftp.operation"]["cases"]["upload"] = {{"never", true}};
    fakeCore.setScenario(s);
    host.page->uploadLocal(host.tab, localEntry(host.tab, "up.txt"));
    const TransferPtr running = host.page->transfers()[0];
    // The third upload gets no events, so its figures are set by hand: 4 of 10 bytes, 40 percent.
    // Nothing tells the page of this, hence the explicit refresh.
    running->updateProgress(4, 10, 40);
    host.page->transferArea()->refreshFigures();
    // The text of the failed download no longer shows once later transfers have started.
    EXPECT_EQ(host.page->bannerText(), "");
    QTest::qWait(50);
    ASSERT_NE(host.page->tabButton("s1"), nullptr);
    EXPECT_TRUE(host.page->tabButton("s1")->isVisible());
    // Newest first: the running upload, the finished one, then the failed download.
    const auto& rows = host.page->transferArea()->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->statusText(), "传输中");
    EXPECT_EQ(rows[0]->percentText(), "40%");
    EXPECT_EQ(rows[1]->statusText(), "已完成");
    EXPECT_EQ(rows[2]->statusText(), "失败");
    // A failure keeps the figures as they were, so the row shows 0 B of the 10 B from the listing,
    // followed by source and target.
    EXPECT_EQ(rows[2]->detailText(), "web-01 · 0 B / 10 B · /srv/ok.txt -> " + home.path() + "/ok.txt");
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(shots));
    EXPECT_TRUE(host.page->grab().toImage().save(shots + QStringLiteral("/sftp-transfers.png")));
    // The words shown in the area are checked glyph by glyph in the page's font, since a missing
    // one would show only in the picture.
    EXPECT_TRUE(everyGlyphPresent(QStringLiteral("传输状态 清理已完成 上传 下载 传输中 已完成 失败 个任务 进行中 已结束"),
                                  host.page->font()));
    // The running upload would never end by itself; destroying the page ends it before TearDown
    // counts the cores.
    host.page.reset();
}

// ---- real core and test sshd ---------------------------------------------------------

namespace {

// Reads the file through the device, so large files need not be held in memory as a whole. A file
// that cannot be opened gives an empty array, which no real digest equals.
QByteArray sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Works with the real core against an SSH server on the same machine. The remote folder is
// therefore also an ordinary local path, which the tests use to compare, delete and clean up files
// behind the page's back.
class SFTPTransferCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(core.isEmpty()) << "HALVO_REAL_CORE is not set";
        sshd = halvo::testing::FindTestSshd();
        ASSERT_TRUE(sshd) << "no test sshd (run through scripts/test.sh)";
        env.set("HALVO_CORE_BIN", core);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name keep the folder apart from those of other runs and other tests
        // on the same server.
        folder = QStringLiteral("/home/%1/sftp-transfer-%2-%3")
                     .arg(QString::fromStdString(sshd->user))
                     .arg(::getpid())
                     .arg(info->name());
        ASSERT_TRUE(QDir(home.filePath("src")).mkpath(".") && QDir(home.filePath("dst")).mkpath("."));
        // The server is saved through a client of its own before a page exists, so the page finds
        // it by the id kept here.
        auto client = HalvoCoreRuntime::resolve().createClient();
        CreateServerRequest request;
        request.name = QStringLiteral("web-01");
        request.host = QString::fromStdString(sshd->host);
        request.port = sshd->port;
        request.username = QString::fromStdString(sshd->user);
        request.authType = QStringLiteral("password");
        request.secret = QString::fromStdString(sshd->password);
        Awaited<ServerDto> created;
        client->createServer(request, &receiver, created.handler());
        serverId = created.value().id;
        ASSERT_FALSE(serverId.isEmpty());
    }
    // The page may still exist here, as it is a member of the fixture. The cores have to end
    // because their work is done, not because the page was destroyed.
    void TearDown() override {
        std::filesystem::remove_all(folder.toStdString());
        EXPECT_TRUE(waitFor([&] { return liveChildren(core) == 0; }));
    }

    // The page at the test's remote folder (made by an upload-free mkdir)
    // and the local "src" folder.
    void open(PageContextBus& bus, std::unique_ptr<SFTPPage>& page) {
        appLanguagePreference().setValue(AppLanguagePreference::Chinese);
        page = std::make_unique<SFTPPage>(&bus);
        page->resize(1100, 720);
        page->show();
        page->setRequest(serverId, 1);
        page->setSectionShown(true);
        ASSERT_TRUE(waitFor([&] { return page->activeTab() && page->activeTab()->connected; }));
        tab = page->activeTab();
        {
            // The folder is made through a separate client, as the page's tab is only connected to
            // its start folder so far. It has to exist before listRemote is asked for it.
            auto client = HalvoCoreRuntime::resolve().createClient();
            SFTPOperationRequest mk;
            mk.serverId = serverId;
            mk.operation = QStringLiteral("mkdir");
            mk.remotePath = folder;
            mk.actorType = QStringLiteral("user");
            mk.timeoutSeconds = 30;
            Awaited<SFTPOperationResultDto> made;
            client->executeSFTP(mk, &receiver, made.handler());
            ASSERT_EQ(made.value().status, "success");
        }
        // The local side changes at once, while the remote listing has to be waited for. Checking
        // the path as well as the loading flag makes sure it is the new folder that was listed.
        page->openLocalDirectory(tab, home.filePath("src"));
        page->listRemote(tab, folder);
        ASSERT_TRUE(waitFor([&] { return tab->remotePath == folder && !tab->remoteLoading && tab->connected; }));
    }

    // Closing before the refresh makes sure the listed size is the full one. Without the refresh
    // localEntry would not find the file.
    void writeLocal(const QString& name, const QByteArray& bytes) {
        QFile file(home.filePath("src/" + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        page->refreshLocal(tab);
    }

    // Points into the current listing and is good only until the next one, so callers use it at
    // once. Null means not listed, which lets it serve as a waiting condition. A listing must have
    // been loaded before.
    const SFTPFileEntryView* remoteEntry(const QString& name) const {
        for (const SFTPFileEntryView& e : *tab->remoteEntries)
            if (e.name == name)
                return &e;
        return nullptr;
    }

    QString core = qEnvironmentVariable("HALVO_REAL_CORE");
    TemporaryCoreEnvironment home;
    ScopedEnvironment env;
    ScopedCoreResolver resolver{environmentCoreResolver()};
    std::optional<halvo::testing::TestSshd> sshd;
    QString folder;
    QString serverId;
    QObject receiver;
    // The bus comes before the page that points to it, so it is destroyed after it.
    PageContextBus bus;
    std::unique_ptr<SFTPPage> page;
    SFTPPage::TabPtr tab;
};

}  // namespace

TEST_F(SFTPTransferCoreTest, FiveMegabytesUpAndDownBitForBit) {
    open(bus, page);
    QByteArray bytes(5 * 1024 * 1024, Qt::Uninitialized);
    // Varied bytes, so that lost, repeated or swapped blocks change the digest. Only the low 8
    // bits of the shifted product are kept: i = 0 gives 0 and i = 1 gives 0xBB. The index has 64
    // bits, so the product does not overflow.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    writeLocal("big.bin", bytes);
    // Connected before the upload starts, so the event at 0 bytes is not missed.
    std::vector<std::int64_t> seen;
    QObject::connect(page.get(), &SFTPPage::transferProgressed, &receiver,
                     [&](const TransferPtr& t) { seen.push_back(t->bytesTransferred); });

    page->uploadLocal(tab, localEntry(tab, "big.bin"));
    const TransferPtr up = page->transfers().front();
    ASSERT_TRUE(waitFor([&] { return up->status != SFTPTransferStatus::running; })) << page->bannerText().toStdString();
    ASSERT_EQ(up->status, SFTPTransferStatus::success) << page->bannerText().toStdString();
    // Checked before the download, whose events go into the same list. Three values mean at least
    // one between the start and the end, so progress is reported along the way.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), bytes.size());
    ASSERT_TRUE(waitFor([&] { return !tab->remoteLoading && remoteEntry("big.bin"); })) << "an upload relists";

    // The download goes to the tab's local folder. Without this change it would land on the source
    // file and the comparison would prove nothing.
    page->openLocalDirectory(tab, home.filePath("dst"));
    page->downloadRemote(tab, *remoteEntry("big.bin"));
    const TransferPtr down = page->transfers().front();
    ASSERT_TRUE(waitFor([&] { return down->status != SFTPTransferStatus::running; }));
    ASSERT_EQ(down->status, SFTPTransferStatus::success) << page->bannerText().toStdString();
    // The first check covers the whole round trip and the second the file as stored on the server,
    // so a failure tells which direction went wrong.
    EXPECT_EQ(sha256(home.filePath("dst/big.bin")), sha256(home.filePath("src/big.bin")));
    EXPECT_EQ(sha256(QString(folder + "/big.bin")), sha256(home.filePath("src/big.bin")));
    EXPECT_EQ(names(tab->localEntries), QStringList{"big.bin"}) << "a download relists the local folder";
    page->transferArea()->refreshFigures();
    // One upload and one download; both rows have to end with the full figures.
    for (SFTPTransferRow* row : page->transferArea()->rows()) {
        EXPECT_EQ(row->statusText(), "已完成");
        EXPECT_EQ(row->percentText(), "100%");
        EXPECT_TRUE(row->detailText().contains(" · 5.0 MB / 5.0 MB · ")) << row->detailText().toStdString();
    }
    EXPECT_EQ(page->transferArea()->summaryText(), "2 个任务 · 0 进行中 · 2 已结束");
}

TEST_F(SFTPTransferCoreTest, AFileGoneMeanwhileAndAnEmptyFile) {
    open(bus, page);
    writeLocal("empty.txt", {});
    writeLocal("gone.txt", "soon gone");
    page->uploadLocal(tab, localEntry(tab, "empty.txt"));
    const TransferPtr empty = page->transfers().front();
    // Holds whether or not the upload has finished, since there is no total in either case.
    EXPECT_EQ(transferByteText(*empty), "0 B");
    ASSERT_TRUE(waitFor([&] { return empty->status != SFTPTransferStatus::running; }));
    EXPECT_EQ(empty->status, SFTPTransferStatus::success);
    page->transferArea()->refreshFigures();
    // No bytes were moved, yet completion sets the percent to 100 instead of working it out from 0
    // of 0.
    EXPECT_EQ(page->transferArea()->rows()[0]->percentText(), "100%");
    EXPECT_TRUE(page->transferArea()->rows()[0]->detailText().contains(" · 0 B · "));

    page->uploadLocal(tab, localEntry(tab, "gone.txt"));
    ASSERT_TRUE(waitFor([&] { return page->transfers().front()->status == SFTPTransferStatus::success; }));
    // Waits for the listing that follows the upload, as the download below needs an entry for the
    // file.
    ASSERT_TRUE(waitFor([&] { return !tab->remoteLoading && remoteEntry("gone.txt"); }));
    // Removed directly on disk, so the page's listing still shows it and the download is started
    // for a file that no longer exists.
    std::filesystem::remove((folder + "/gone.txt").toStdString());
    page->openLocalDirectory(tab, home.filePath("dst"));
    page->downloadRemote(tab, *remoteEntry("gone.txt"));
    const TransferPtr down = page->transfers().front();
    ASSERT_TRUE(waitFor([&] { return down->status != SFTPTransferStatus::running; }));
    EXPECT_EQ(down->status, SFTPTransferStatus::failed);
    EXPECT_EQ(page->bannerText(), "SFTP 操作执行失败。");
    page->transferArea()->refreshFigures();
    EXPECT_EQ(page->transferArea()->rows()[0]->statusText(), "失败");
}

// Two transfers at once, each on a core of its own, on the dashboard; the
// picture is taken while both move. Run under xvfb-run with
// QT_QPA_PLATFORM=xcb for a look at the real platform.
TEST_F(SFTPTransferCoreTest, AnUploadAndADownloadAtOnceOnTheDashboard) {
    // Large enough that an upload and a download are both under way for a while; 5 MiB could be
    // through before the second one starts.
    QByteArray bytes(48 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2246822519u) >> 11);
    // The page is used first to make the remote folder and to put a file there for the dashboard
    // to download.
    open(bus, page);
    writeLocal("first.bin", bytes);
    page->uploadLocal(tab, localEntry(tab, "first.bin"));
    ASSERT_TRUE(waitFor([&] { return page->transfers().front()->status == SFTPTransferStatus::success; }));
    ASSERT_TRUE(waitFor([&] { return !tab->remoteLoading && remoteEntry("first.bin"); }));
    // Gone before the dashboard starts, so cores of this page cannot be counted among those of the
    // two transfers below.
    page.reset();

    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    DashboardScreen dashboard(std::nullopt, nullptr);
    dashboard.resize(1440, 900);
    dashboard.show();
    // The server has to be selected before its SFTP page can be opened from the dashboard.
    ASSERT_TRUE(waitFor([&] { return dashboard.selected().has_value(); }));
    dashboard.openServerAction(AppSection::Sftp, serverId, QStringLiteral("web-01"));
    SFTPPage* p = dashboard.sftpPage();
    ASSERT_TRUE(waitFor([&] { return p->activeTab() && p->activeTab()->connected; }));
    const SFTPPage::TabPtr t = p->activeTab();
    p->listRemote(t, folder);
    ASSERT_TRUE(waitFor([&] { return t->remotePath == folder && !t->remoteLoading; }));
    p->openLocalDirectory(t, home.filePath("dst"));
    // Searched by hand, because remoteEntry reads the tab of the page that was just destroyed.
    // Copied, so a later listing does not matter.
    SFTPFileEntryView remote;
    for (const SFTPFileEntryView& e : *t->remoteEntries)
        if (e.name == "first.bin")
            remote = e;
    p->downloadRemote(t, remote);
    // The folder changes while the download runs. Its target was fixed when it started, so the
    // file still has to arrive in "dst", as the digest at the end shows.
    p->openLocalDirectory(t, home.filePath("src"));
    {
        // Written in a block of its own: leaving it closes the file, so the refresh below sees it
        // at its full size.
        QFile second(home.filePath("src/second.bin"));
        ASSERT_TRUE(second.open(QIODevice::WriteOnly));
        second.write(bytes);
    }
    p->refreshLocal(t);
    LocalFileEntry up;
    for (const LocalFileEntry& e : *t->localEntries)
        if (e.name == "second.bin")
            up = e;
    p->uploadLocal(t, up);
    ASSERT_EQ(p->transfers().size(), 2u);
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(shots));
    // The signal comes many times, but the picture is taken just once, at the first moment both
    // tasks have moved bytes.
    bool shot = false;
    QObject::connect(p, &SFTPPage::transferProgressed, &receiver, [&](const TransferPtr&) {
        const auto& tasks = p->transfers();
        const bool bothMove = std::all_of(tasks.begin(), tasks.end(), [](const TransferPtr& x) {
            return x->status == SFTPTransferStatus::running && x->bytesTransferred > 0;
        });
        if (!shot && bothMove) {
            shot = true;
            // Brings the rows up to date first, so that the picture shows the figures of this very
            // moment.
            p->transferArea()->refreshFigures();
            dashboard.grab().toImage().save(shots + QStringLiteral("/sftp-transfers-dashboard.png"));
        }
    });
    // Looked for while both still run: the count falls again as soon as one of them is through.
    EXPECT_TRUE(waitFor([&] { return liveChildren(core) >= 2; }, 10000)) << "each transfer on a core of its own";
    // Two large files share the machine here, so the limit is 120 s instead of the usual 30.
    ASSERT_TRUE(waitFor([&] {
        return std::none_of(p->transfers().begin(), p->transfers().end(),
                            [](const TransferPtr& x) { return x->status == SFTPTransferStatus::running; });
    }, 120000));
    for (const TransferPtr& x : p->transfers())
        EXPECT_EQ(x->status, SFTPTransferStatus::success) << x->name.toStdString();
    // The downloaded copy on the local side and the uploaded one on the server, each against its
    // own source, so data mixed up between the two transfers would show.
    EXPECT_EQ(sha256(home.filePath("dst/first.bin")), sha256(home.filePath("src/first.bin")));
    EXPECT_EQ(sha256(folder + "/second.bin"), sha256(home.filePath("src/second.bin")));
    EXPECT_EQ(p->transferArea()->summaryText(), "2 个任务 · 0 进行中 · 2 已结束");
}
