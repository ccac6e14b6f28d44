// The SFTP repository on the fake core: the request it writes, the progress
// it hands on and when, failures, and the page's snapshot; without a core,
// the local results. Also the path and size rules of the page.
#include "features/sftp/sftp_repository.h"

#include <signal.h>

#include <QTest>

#include <gtest/gtest.h>

#include "client/runtime/core_resolver.h"
#include "features/sftp/sftp_paths.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"

namespace {

// A whole reply as the core would give it. Keys in extra replace those of the same name or are
// added, so {"risk": "high"} turns the risk object into a string and "entries" becomes a new key.
HalvoJson sftpResult(const char* operation, HalvoJson extra = HalvoJson::object()) {
    HalvoJson result = {{"operation_id", "op-1"}, {"server_name", "web-01"}, {"operation", operation},
                        {"status", "success"},    {"risk", {{"level", "low"}}}, {"source_path", ""},
                        {"target_path", "/srv"},  {"message", "done"},  {"audit_log", HalvoJson::object()}};
    for (auto& [key, value] : extra.items())
        result[key] = value;
    return result;
}

// The percent follows from the fixed total of 300, so 100 bytes give about 33.3 and 300 bytes give
// 100.
HalvoJson progress(const char* task, int bytes) {
    return {{"method", "sftp.progress"},
            {"params", {{"task_id", task}, {"bytes_transferred", bytes}, {"total_bytes", 300}, {"percent", bytes / 3.0}}}};
}

// A draft with just the fields the tests share. Task id, progress callback, time limit and
// confirmation keep their defaults, and a test that depends on one of them sets it itself.
SFTPOperationDraft draftOf(const QString& operation) {
    SFTPOperationDraft draft;
    draft.serverId = QStringLiteral("s1");
    draft.serverName = QStringLiteral("web-01");
    draft.operation = operation;
    draft.remotePath = QStringLiteral("/srv/a.txt");
    draft.localPath = QStringLiteral("/home/op/a.txt");
    draft.reason = QStringLiteral("why");
    return draft;
}

// A process that has ended and been reaped is gone.
bool processGone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0; }

// Runs one operation at a time against the fake core. The caller object is handed to the
// repository together with the callback and lives as long as the test.
class SFTPRepositoryFakeTest : public ::testing::Test {
protected:
    // Turns the callback into a return value by running the event loop until the answer is in, for
    // at most 15 s. Each test sets up its scenario before calling this.
    HalvoResult<SFTPOperationResultView> execute(const SFTPOperationDraft& draft) {
        std::optional<HalvoResult<SFTPOperationResultView>> out;
        SFTPRepository().execute(draft, &caller, [&](const HalvoResult<SFTPOperationResultView>& r) { out = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 15000));
        return out.value_or(HalvoResult<SFTPOperationResultView>::failure(
            std::make_exception_ptr(std::runtime_error("no outcome"))));
    }
    ScopedEnvironment env;
    QObject caller;
};

}  // namespace

// With no core to run, the answer is made locally from the draft. The test pins down which status,
// risk and paths each operation gets.
TEST(SFTPRepositoryWithoutCore, GivesTheLocalResultsAndStartsNothing) {
    // Has to be in place before the first execute, and stays so for all the cases.
    ScopedCoreResolver resolver(noCoreResolver());
    struct Case {
        const char* operation;
        bool confirm;
        const char* status;
        const char* risk;
        const char* source;
        const char* target;
    };
    // The paths follow the direction of the move: an upload goes from local to remote, a download
    // the other way, while ls and delete have just a target. An unconfirmed delete is "blocked"
    // and a confirmed one gets as far as "failed"; its risk is high either way.
    const Case cases[] = {
        {"ls", true, "failed", "low", "", "/srv/a.txt"},
        {"upload", false, "failed", "low", "/home/op/a.txt", "/srv/a.txt"},
        {"download", false, "failed", "low", "/srv/a.txt", "/home/op/a.txt"},
        {"delete", false, "blocked", "high", "", "/srv/a.txt"},
        {"delete", true, "failed", "high", "", "/srv/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + (c.confirm ? " confirmed" : ""));
        QObject caller;
        SFTPOperationDraft draft = draftOf(c.operation);
        draft.confirmRisk = c.confirm;
        std::optional<HalvoResult<SFTPOperationResultView>> out;
        SFTPRepository().execute(draft, &caller, [&](const HalvoResult<SFTPOperationResultView>& r) { out = r; });
        // Checked right after execute and before the event loop runs again, so a helper object
        // made under the caller would still be there to be seen.
        EXPECT_TRUE(caller.findChildren<QObject*>().isEmpty()) << "nothing was started";
        // The callback may come through the event loop, so the test waits; 2 s are enough with no
        // process to start.
        ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 2000));
        // A missing core is no failed call: the result is ok and the bad news is in its status and
        // message.
        ASSERT_TRUE(out->ok());
        const SFTPOperationResultView& v = out->value();
        EXPECT_EQ(v.operationId, "local-sftp-001");
        EXPECT_EQ(v.serverName, "web-01");
        EXPECT_EQ(v.operation, c.operation);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.riskLevel, c.risk);
        EXPECT_EQ(v.sourcePath, c.source);
        EXPECT_EQ(v.targetPath, c.target);
        EXPECT_EQ(v.message, "本地服务暂未就绪，无法执行真实 SFTP 操作。");
        EXPECT_TRUE(v.entries.isEmpty());
    }
}

TEST_F(SFTPRepositoryFakeTest, WritesTheTwelveKeysAndMapsTheReply) {
    // The first entry is complete. The second leaves out is_dir, mode and modified_at and has a
    // text where the size should be, to show how far the mapping puts up with gaps.
    FakeCoreScenario fake(HalvoJson{{"sftp.operation",
                            {{"result", sftpResult("ls", {{"entries",
                                                          {{{"name", "b"}, {"path", "/srv/b"}, {"is_dir", true},
                                                            {"size", 4096}, {"mode", "drwxr-xr-x"},
                                                            {"modified_at", "2026-01-02 03:04"}},
                                                           {{"name", "a"}, {"path", "/srv/a"}, {"size", "big"}}}}})}}}});
    SFTPOperationDraft draft = draftOf("ls");
    draft.taskId = QStringLiteral("t-9");
    draft.timeoutSeconds = 45;
    draft.confirmRisk = true;
    const auto result = execute(draft);
    ASSERT_TRUE(result.ok()) << result.errorText().toStdString();
    const SFTPOperationResultView& v = result.value();
    EXPECT_EQ(v.riskLevel, "low");
    ASSERT_EQ(v.entries.size(), 2);
    EXPECT_EQ(v.entries[0], (SFTPFileEntryView{"b", "/srv/b", true, 4096, "drwxr-xr-x", "2026-01-02 03:04"}));
    // Each gap gets a neutral value: false for is_dir, 0 for the size that was no number, and
    // empty texts for mode and time. One bad field does not lose the entry or fail the call.
    EXPECT_EQ(v.entries[1], (SFTPFileEntryView{"a", "/srv/a", false, 0, "", ""}));

    const auto lines = fake.requestLines();
    // One call writes one line, so lines[0] below is the whole conversation.
    ASSERT_EQ(lines.size(), 1u);
    const HalvoJson request = HalvoJson::parse(lines[0]);
    EXPECT_EQ(request["method"], "sftp.operation");
    // Comparing vectors checks the order of the keys as well as their names. The expected order is
    // not alphabetical, so the JSON type has to keep the order of insertion.
    std::vector<std::string> keys;
    for (auto& [key, value] : request["params"].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"server_id", "operation", "remote_path", "local_path", "target_path",
                                              "actor_type", "actor_id", "agent_name", "task_id", "reason",
                                              "timeout_seconds", "confirm_risk"}));
    // Fields the draft left unset are still written, as empty texts: target_path, actor_id and
    // agent_name. The actor type is "user" although the draft never names one.
    EXPECT_EQ(request["params"], (HalvoJson{{"server_id", "s1"}, {"operation", "ls"}, {"remote_path", "/srv/a.txt"},
                                            {"local_path", "/home/op/a.txt"}, {"target_path", ""},
                                            {"actor_type", "user"}, {"actor_id", ""}, {"agent_name", ""},
                                            {"task_id", "t-9"}, {"reason", "why"}, {"timeout_seconds", 45},
                                            {"confirm_risk", true}}));
}

// Two transfers' events on one pipe: the caller sees its own, in order, all
// before its answer.
TEST_F(SFTPRepositoryFakeTest, HandsOnOnlyItsTasksProgressBeforeTheAnswer) {
    // The events of t-1 and t-2 alternate, so a filter that looked at the first event alone, or at
    // none, would let a wrong one through.
    FakeCoreScenario fake(HalvoJson{{"sftp.operation",
                            {{"events", {progress("t-1", 0), progress("t-2", 0), progress("t-1", 100),
                                         progress("t-2", 300), progress("t-1", 300)}},
                             {"result", sftpResult("upload")}}}});
    // Progress and answer go into the same list, so one comparison proves the filter, the order of
    // events and that the answer comes last.
    std::vector<QString> seen;
    SFTPOperationDraft draft = draftOf("upload");
    // This id is what the events are matched against; the two events of t-2 must leave no trace in
    // the list.
    draft.taskId = QStringLiteral("t-1");
    draft.onProgress = [&](const SFTPProgressDto& e) {
        seen.push_back(QStringLiteral("%1:%2").arg(e.taskId).arg(e.bytesTransferred));
    };
    std::optional<HalvoResult<SFTPOperationResultView>> out;
    SFTPRepository().execute(draft, &caller, [&](const HalvoResult<SFTPOperationResultView>& r) {
        seen.push_back(QStringLiteral("answer"));
        out = r;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 15000));
    EXPECT_TRUE(out->ok());
    EXPECT_EQ(seen, (std::vector<QString>{"t-1:0", "t-1:100", "t-1:300", "answer"}));
}

TEST_F(SFTPRepositoryFakeTest, WithoutATaskIdOrACallbackNothingListens) {
    // One event has an empty task id and one has t-1, so each of the two drafts below meets an
    // event that equals its own id.
    FakeCoreScenario fake(HalvoJson{{"sftp.operation", {{"events", {progress("", 5), progress("t-1", 5)}},
                                               {"result", sftpResult("download")}}}});
    int calls = 0;
    // The draft's empty id would equal that of the first event in a plain comparison. The count
    // must stay 0 all the same: an empty id means no progress is wanted.
    SFTPOperationDraft noTask = draftOf("download");
    noTask.onProgress = [&](const SFTPProgressDto&) { ++calls; };
    EXPECT_TRUE(execute(noTask).ok());
    // The reverse case: the id matches the second event but there is no callback to call, and the
    // operation must still succeed.
    SFTPOperationDraft noCallback = draftOf("download");
    noCallback.taskId = QStringLiteral("t-1");
    EXPECT_TRUE(execute(noCallback).ok());
    EXPECT_EQ(calls, 0);
}

// Two ways to fail: a reply that arrives well formed but cannot be mapped, and an error sent by
// the core. Both must reach the caller as a failure and leave no process behind.
TEST_F(SFTPRepositoryFakeTest, AFailedReadFailsTheCallAndEndsTheCore) {
    struct Case {
        const char* name;
        HalvoJson step;
        QString expected;
    };
    // The first step passes as a reply and breaks only when risk is read as an object. The second
    // shows that code, trace id and message all end up in the error text.
    const Case cases[] = {
        {"risk is not an object", {{"result", sftpResult("ls", {{"risk", "high"}})}}, "Expected JSON object, got string"},
        {"error reply",
         {{"error", {{"code", "not_found"}, {"message", "server not found"}, {"trace_id", "rpc-1"}}}},
         "HalvoRpcException(not_found, trace_id: rpc-1): server not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scenario for each case, so the single request counted below belongs to this
        // case.
        FakeCoreScenario fake(HalvoJson{{"sftp.operation", c.step}});
        const auto result = execute(draftOf("ls"));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.errorText().contains(c.expected)) << result.errorText().toStdString();
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The first half of a request record is the process id of the core that read it. The
        // process may outlive the answer a little, hence the wait of up to 5 s.
        EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(requests[0].first); }, 5000));
    }
}

// The snapshot comes back even when lists fail; its message tells what went wrong. The two halves
// compare a failure of the service list alone with one where the audit list fails too.
TEST_F(SFTPRepositoryFakeTest, TheSnapshotSaysWhenTheCoreDoesNotAnswer) {
    const HalvoJson server = {{"id", "s1"}, {"name", "web-01"}, {"host", "10.0.0.5"}, {"username", "ops"}};
    // Everything answers except services.list, so the first half sees a single failure.
    HalvoJson scenario = {{"servers.list", {{"result", {server}}}},
                          {"scan.snapshots", {{"result", HalvoJson::array()}}},
                          {"scan.jobs", {{"result", HalvoJson::array()}}},
                          {"services.list", {{"error", {{"code", "internal_error"}, {"message", "db"}}}}},
                          {"audit.list", {{"result", HalvoJson::array()}}}};
    {
        FakeCoreScenario fake(scenario);
        std::optional<SFTPSnapshot> snapshot;
        SFTPRepository().loadSnapshot(&caller, [&](const SFTPSnapshot& s) { snapshot = s; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return snapshot.has_value(); }, 15000));
        // The failed list costs only its own part: the server still arrives, along with a message.
        ASSERT_EQ(snapshot->servers.size(), 1);
        ASSERT_TRUE(snapshot->message);
        EXPECT_TRUE(snapshot->message->startsWith("服务清单加载失败：")) << snapshot->message->toStdString();
        const auto lines = fake.requestLines();
        ASSERT_FALSE(lines.empty());
        // The last request written asks for at most 100 entries.
        EXPECT_EQ(HalvoJson::parse(lines.back())["params"]["limit"], 100);
    }
    // services.list still fails as well, so this also shows which message wins: the text below is
    // built from "locked", the audit error, and says nothing of the services.
    scenario["audit.list"] = {{"error", {{"code", "busy"}, {"message", "locked"}}}};
    FakeCoreScenario fake(scenario);
    std::optional<SFTPSnapshot> snapshot;
    SFTPRepository().loadSnapshot(&caller, [&](const SFTPSnapshot& s) { snapshot = s; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return snapshot.has_value(); }, 15000));
    ASSERT_EQ(snapshot->servers.size(), 1);
    // The servers that were read are kept even under the message that the core cannot be reached.
    EXPECT_EQ(snapshot->servers[0].name, "web-01");
    EXPECT_EQ(snapshot->message, "无法连接 halvo-core，当前不展示 SFTP 示例：locked");
}

// ---- path and size rules ----------------------------------------------------------

TEST(SFTPPaths, FormatBytes) {
    // Units go up in steps of 1024, with one decimal below 10 and none from 10 on: 1536 is "1.5
    // KB", 10240 is "10 KB". The unit is picked before rounding, so 1048575 is 1023.999 KB and
    // reads "1024 KB". GB is the largest unit, hence "3072 GB", and a negative count stays in
    // bytes.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},           {-5, "-5 B"},          {1023, "1023 B"},       {1024, "1.0 KB"},
        {1536, "1.5 KB"},     {10240, "10 KB"},      {1048575, "1024 KB"},   {1048576, "1.0 MB"},
        {5242880, "5.0 MB"},  {5LL << 30, "5.0 GB"}, {3LL << 40, "3072 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

TEST(SFTPPaths, BasenameAndJoinRemote) {
    // Both slashes separate parts, even mixed as in "a\\b/c", and trailing ones are dropped first.
    // A lone "/" has no last part and is returned as it is.
    const std::pair<const char*, const char*> names[] = {
        {"C:\\data\\", "data"}, {"/", "/"}, {"file", "file"}, {"/srv/log/a.txt", "a.txt"}, {"/srv/log/", "log"},
        {"a\\b/c", "c"},        {"", ""},
    };
    for (const auto& [path, name] : names)
        EXPECT_EQ(basename(QString(path)), QString(name)) << path;
    // One slash stands between folder and name whether or not the folder ends in one. An empty
    // folder counts as the root, while "." stays relative.
    const std::tuple<const char*, const char*, const char*> joins[] = {
        {".", "a", "./a"}, {"", "a", "/a"}, {"/", "a", "/a"}, {"/srv/", "a", "/srv/a"}, {"/srv", "a", "/srv/a"},
    };
    for (const auto& [folder, name, joined] : joins)
        EXPECT_EQ(joinRemote(folder, name), QString(joined)) << folder;
}

TEST(SFTPPaths, JoinLocalOnBothPlatforms) {
    using P = PathPlatform;
    // The platform is an argument, so both sets of rules run on whichever machine builds the
    // tests. Names are taken literally: "%20", "#" and "?" are neither encoded nor decoded as in a
    // URL, and on Posix a backslash is an ordinary character of the name.
    const std::tuple<P, const char*, const char*, const char*> cases[] = {
        {P::Windows, "C:\\data", "a.txt", "C:\\data\\a.txt"},
        {P::Windows, "C:\\", "a.txt", "C:\\a.txt"},
        {P::Windows, "C:\\data\\", "a.txt", "C:\\data\\a.txt"},
        {P::Windows, "D:\\x", "#1?%20.txt", "D:\\x\\#1?%20.txt"},
        {P::Posix, "/home/op", "a.txt", "/home/op/a.txt"},
        {P::Posix, "/", "a.txt", "/a.txt"},
        {P::Posix, "/home/op/", "a.txt", "/home/op/a.txt"},
        {P::Posix, "/tmp", "50% #off?.txt", "/tmp/50% #off?.txt"},
        {P::Posix, "/tmp", "back\\slash", "/tmp/back\\slash"},
    };
    for (const auto& [platform, folder, name, joined] : cases)
        EXPECT_EQ(joinLocal(folder, name, platform), joined) << folder << " + " << name;
}

TEST(SFTPPaths, RemoteParentAndDefaultFolder) {
    // The root and an empty path have no parent, which ends the way up. "." leads to "/", and a
    // trailing slash does not count as a level: "/home/op/" gives "/home", not "/home/op".
    const std::pair<const char*, std::optional<QString>> parents[] = {
        {"/", std::nullopt},   {"", std::nullopt},   {".", "/"},          {"/root", "/"},
        {"/home/op", "/home"}, {"/home/op/", "/home"}, {"/a/b/c", "/a/b"}, {"rel/dir", "rel"},
    };
    for (const auto& [path, parent] : parents)
        EXPECT_EQ(remoteParentPath(path), parent) << path;
    // The argument is a user name, trimmed first. A blank one gives ".", root has its own folder
    // and other names go under /home.
    EXPECT_EQ(defaultRemotePath(""), ".");
    EXPECT_EQ(defaultRemotePath("  "), ".");
    EXPECT_EQ(defaultRemotePath("root"), "/root");
    EXPECT_EQ(defaultRemotePath(" ops "), "/home/ops");
}
