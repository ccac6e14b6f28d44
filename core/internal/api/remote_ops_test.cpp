// ssh.exec, services.operation and sftp.operation end to end: requests
// through Service::Handle against the test sshd, with a real database and
// vault in temp folders, and a few through the real binary.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "api/audited_ops.h"
#include "api/dispatcher.h"
#include "api/server_admin.h"
#include "api/service.h"
#include "base/ids.h"
#include "base/text.h"
#include "core_driver.h"
#include "credential/secret_store.h"
#include "store/audit.h"
#include "store/db.h"
#include "store/inventory.h"
#include "store/settings.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using halvo::testing::IsolatedHome;
using halvo::testing::OpenMigratedStore;
using halvo::testing::ReadFile;
using halvo::testing::TempDir;
using halvo::testing::TestSshd;

// Counts the commands that reach the network.
class CountingExecutor final : public sshx::Executor {
public:
    explicit CountingExecutor(std::shared_ptr<sshx::Executor> real) : real_(std::move(real)) {}
    sshx::ExecOutcome Exec(const Context& ctx, const sshx::Target& target, const std::string& command,
                           int timeout_seconds) const override {
        {
            std::lock_guard<std::mutex> g(mu_);
            commands_.push_back(command);
        }
        return real_->Exec(ctx, target, command, timeout_seconds);
    }
    std::vector<std::string> commands() const {
        std::lock_guard<std::mutex> g(mu_);
        return commands_;
    }

private:
    std::shared_ptr<sshx::Executor> real_;
    mutable std::mutex mu_;
    mutable std::vector<std::string> commands_;
};

// Counts secret reads, so a test can tell that a blocked operation read none.
class CountingSecrets final : public credential::SecretStore {
public:
    explicit CountingSecrets(std::shared_ptr<credential::SecretStore> real) : real_(std::move(real)) {}
    Status DeleteSecret(const Context& ctx, std::string_view ref) override { return real_->DeleteSecret(ctx, ref); }
    Result<std::string> ReadSecret(const Context& ctx, std::string_view ref) override {
        ++reads;
        return real_->ReadSecret(ctx, ref);
    }
    Status SetSecret(const Context& ctx, std::string_view ref, std::string_view secret) override {
        return real_->SetSecret(ctx, ref, secret);
    }
    std::atomic<int> reads{0};

private:
    std::shared_ptr<credential::SecretStore> real_;
};

// Counts the SFTP operations that reach the network.
class CountingSftp final : public sftpx::Executor {
public:
    explicit CountingSftp(std::shared_ptr<sftpx::Executor> real) : real_(std::move(real)) {}
    halvo::Result<sftpx::Result> Exec(const Context& ctx, const sshx::Target& target, const sftpx::Operation& op,
                                      int timeout_seconds) const override {
        ++calls;
        return real_->Exec(ctx, target, op, timeout_seconds);
    }
    mutable std::atomic<int> calls{0};

private:
    std::shared_ptr<sftpx::Executor> real_;
};

// An SFTP executor that runs `during` inside each operation, then succeeds.
class DuringSftp final : public sftpx::Executor {
public:
    halvo::Result<sftpx::Result> Exec(const Context&, const sshx::Target&, const sftpx::Operation&,
                                      int) const override {
        if (during) during();
        return sftpx::Result{.entries = {}, .message = "remote directory created"};
    }
    std::function<void()> during;
};

// A runner standing in for the agent's pooled connection.
struct FakeRunner {
    sshx::ExecOutcome outcome;
    std::vector<std::string> commands;
    std::vector<sshx::Target> targets;
    std::vector<int> timeouts;
    std::function<void(const Context&)> during;  // runs inside the command

    SshRunFn Fn() {
        return [this](const Context& ctx, const sshx::Target& target, const std::string& command, int timeout) {
            commands.push_back(command);
            targets.push_back(target);
            timeouts.push_back(timeout);
            if (during) during(ctx);
            return outcome;
        };
    }
};

std::vector<std::string> Keys(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
}

class RemoteOps : public ::testing::Test {
protected:
    void SetUp() override {
        st_ = OpenMigratedStore(dir_.str("ops.db"));
        ASSERT_TRUE(st_);
        secrets_ = std::make_shared<CountingSecrets>(credential::DefaultStore());
        exec_ = std::make_shared<CountingExecutor>(
            std::make_shared<sshx::ClientExecutor>(sshx::ConnectOptions{dir_.str("known_hosts")}));
        sftp_ = std::make_shared<CountingSftp>(
            std::make_shared<sftpx::ClientExecutor>(sshx::ConnectOptions{dir_.str("known_hosts")}));
        svc_ = Service::NewServiceWithAdapters(st_, secrets_, exec_, sftp_);
        svc_->SetEventSink([this](const std::string& method, const Json& params) {
            std::lock_guard<std::mutex> g(events_mu_);
            events_.push_back(Json{{"method", method}, {"params", params}});
        });
    }
    std::vector<Json> TakeEvents() {
        std::lock_guard<std::mutex> g(events_mu_);
        return std::exchange(events_, {});
    }

    Json Call(const std::string& method, const Json& params) {
        return svc_->Handle(Context::Background(), Json(1), method, params);
    }
    Json Ok(const std::string& method, const Json& params) {
        auto r = Call(method, params);
        EXPECT_TRUE(r.contains("result")) << method << " " << EncodeJson(params) << " -> " << EncodeJson(r);
        return r.contains("result") ? Json::parse(EncodeJson(r["result"])) : Json();
    }
    Json Err(const std::string& method, const Json& params) {
        auto r = Call(method, params);
        EXPECT_TRUE(r.contains("error")) << method << " " << EncodeJson(params) << " -> " << EncodeJson(r);
        return r.contains("error") ? r["error"] : Json();
    }

    std::string SshdServer(const TestSshd& sshd, const std::string& name = "app-1") {
        auto s = Ok("servers.create", Json{{"name", name},
                                           {"host", sshd.host},
                                           {"port", sshd.port},
                                           {"username", sshd.user},
                                           {"auth_type", "ssh_key"},
                                           {"secret", ReadFile(sshd.key_ed25519)}});
        return s.value("id", "");
    }
    // A server nobody listens for: only the gate and the seam are exercised.
    std::string PasswordServer(const std::string& name = "pw-1") {
        auto s = Ok("servers.create", Json{{"name", name},
                                           {"host", "127.0.0.1"},
                                           {"port", 1},
                                           {"username", "ops"},
                                           {"auth_type", "password"},
                                           {"secret", "pw"}});
        return s.value("id", "");
    }
    std::string ServerWithoutAuth() {
        auto s = Ok("servers.create", Json{{"name", "bare"}, {"host", "127.0.0.1"}, {"username", "ops"}});
        return s.value("id", "");
    }
    void SetPolicy(const std::string& value) {
        Ok("settings.set", Json{{"key", "risk.high_command_policy"}, {"value", value}});
    }
    std::vector<Json> AuditLogs() {
        std::vector<Json> out;
        for (const auto& l : Ok("audit.list", Json{{"limit", 500}})) out.push_back(l);
        return out;
    }
    // The record as stored, for comparison with what a result carries.
    Json StoredLog(const std::string& id) {
        auto log = store::GetOperationLog(Context::Background(), *st_, id);
        EXPECT_TRUE(log) << id << ": " << (log ? "" : log.error().message());
        return log ? model::ToJson(*log) : Json();
    }
    // Registers the test sshd through the real binary; its id, or "" on failure.
    static std::string CreateThroughTheCore(const TestSshd& sshd, const std::map<std::string, std::string>& env) {
        const Json create{{"id", 1},
                          {"method", "servers.create"},
                          {"params", Json{{"name", "app-1"},
                                          {"host", sshd.host},
                                          {"port", sshd.port},
                                          {"username", sshd.user},
                                          {"auth_type", "ssh_key"},
                                          {"secret", ReadFile(sshd.key_ed25519)}}}};
        auto first = halvo::testing::RunCore(EncodeJson(create) + "\n", env);
        EXPECT_EQ(first.exit_code, 0) << first.err;
        auto reply = Json::parse(first.out, nullptr, false);
        return reply.is_object() && reply.contains("result") ? reply["result"].value("id", "") : "";
    }
    // Runs a command as the test user, outside the audited path.
    std::string Shell(const std::string& serverId, const std::string& command) {
        auto server = store::GetServer(Context::Background(), *st_, serverId);
        EXPECT_TRUE(server);
        auto target = SshTargetForServer(*svc_, Context::Background(), *server);
        EXPECT_TRUE(target);
        auto out = sshx::ClientExecutor(sshx::ConnectOptions{dir_.str("known_hosts")})
                       .Exec(Context::Background(), *target, command, 30);
        EXPECT_TRUE(out.ok()) << command << ": " << out.error.message();
        EXPECT_EQ(out.result.exit_code, 0) << command << ": " << out.result.stderr_text;
        return out.result.stdout_text;
    }

    IsolatedHome home_;  // first: the vault lives in it
    TempDir dir_;
    std::shared_ptr<store::Store> st_;
    std::shared_ptr<CountingSecrets> secrets_;
    std::shared_ptr<CountingExecutor> exec_;
    std::shared_ptr<CountingSftp> sftp_;
    std::shared_ptr<Service> svc_;
    std::mutex events_mu_;
    std::vector<Json> events_;
};

const Json kEmptyRules = Json::array();

// ---------------------------------------------------------------- ssh.exec

TEST_F(RemoteOps, SshExecOutcomesAgainstTheServer) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::string id = SshdServer(sshd);
    const std::string scratch = "/tmp/halvo-ops-" + NewUUID();

    struct Case {
        std::string name, command, policy;
        bool confirm = false;
        int timeout = 0;
        std::string status;
        std::optional<int> exit_code;
        std::string out, err, message;
        bool audited = false;
        std::string level;
        Json rules;
        bool confirmation = false;
        bool runs = true;
    };
    const std::string kConfirmMsg = "高风险命令已拦截；使用 confirm_risk 明确确认后才允许继续。";
    const std::vector<Case> cases = {
        {"exits 3", "  echo out; echo err >&2; exit 3\n", "confirm", false, 0, "failed", 3, "out\n", "err\n",
         "SSH 命令执行完成，退出码 3。", true, "low", kEmptyRules, false},
        {"changes something", "mkdir -p " + scratch, "confirm", false, 0, "success", 0, "", "", "SSH 命令执行完成。",
         true, "low", kEmptyRules, false},
        {"read-only", "ls -d " + scratch, "confirm", false, 0, "success", 0, scratch + "\n", "", "SSH 命令执行完成。",
         false, "low", kEmptyRules, false},
        {"read-only failing", "cat " + scratch + "/missing", "confirm", false, 0, "failed", 1, "",
         "cat: " + scratch + "/missing: No such file or directory\n", "SSH 命令执行完成，退出码 1。", false, "low",
         kEmptyRules, false},
        {"high risk without confirm_risk", "rm -rf " + scratch, "confirm", false, 0, "blocked", std::nullopt, "",
         "risk confirmation required", kConfirmMsg, true, "high", Json{"rm_recursive_force"}, true, false},
        {"policy block ignores confirm_risk", "rm -rf " + scratch, "block", true, 0, "blocked", std::nullopt, "",
         "risk confirmation required", "高风险命令已被当前策略阻断。", true, "high", Json{"rm_recursive_force"}, true,
         false},
        {"padded block is block", "rm -rf " + scratch, " block ", true, 0, "blocked", std::nullopt, "",
         "risk confirmation required", "高风险命令已被当前策略阻断。", true, "high", Json{"rm_recursive_force"}, true,
         false},
        {"Block is confirm", "rm -rf " + scratch, "Block", false, 0, "blocked", std::nullopt, "",
         "risk confirmation required", kConfirmMsg, true, "high", Json{"rm_recursive_force"}, true, false},
        {"high risk with confirm_risk", "rm -rf " + scratch + "/a", "confirm", true, 0, "success", 0, "", "",
         "SSH 命令执行完成。", true, "high", Json{"rm_recursive_force"}, true},
        {"audit_only runs without confirmation", "rm -rf " + scratch, "audit_only", false, 0, "success", 0, "", "",
         "SSH 命令执行完成。", true, "high", Json{"rm_recursive_force"}, false},
        // The deadline covers the dial and the handshake too: long enough
        // for them on a busy machine (or under Wine), short beside the sleep.
        {"time-out keeps the output so far", "echo partial; sleep 60", "confirm", false, 5, "failed", std::nullopt,
         "partial\n", "context deadline exceeded", "SSH 命令执行失败。", true, "low", kEmptyRules, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored as given: settings.set would refuse the odd spellings.
        ASSERT_TRUE(store::SetRawSetting(Context::Background(), *st_, "risk.high_command_policy", c.policy));
        const auto before = exec_->commands().size();
        const int readsBefore = secrets_->reads.load();
        auto r = Ok("ssh.exec", Json{{"server_id", " " + id + " "},
                                     {"command", c.command},
                                     {"actor_type", "agent"},
                                     {"agent_name", "HalvoAgent"},
                                     {"task_id", "sess_1"},
                                     {"reason", "why"},
                                     {"timeout_seconds", c.timeout},
                                     {"confirm_risk", c.confirm}});
        const std::string trimmed = TrimSpaceCopy(c.command);
        EXPECT_EQ(r["server_id"], id);
        EXPECT_EQ(r["server_name"], "app-1");
        EXPECT_EQ(r["command"], trimmed);
        EXPECT_EQ(r["status"], c.status);
        EXPECT_EQ(r.contains("exit_code"), c.exit_code.has_value());
        if (c.exit_code) { EXPECT_EQ(r["exit_code"], *c.exit_code); }
        EXPECT_EQ(r["stdout"], c.out);
        EXPECT_EQ(r["stderr"], c.err);
        EXPECT_EQ(r["message"], c.message);
        EXPECT_EQ(r["risk"], (Json{{"level", c.level}, {"matched_rules", c.rules}, {"confirmation_required", c.confirmation}}));
        // Only a command that runs reads the secret or reaches the server.
        EXPECT_EQ(exec_->commands().size() - before, c.runs ? 1u : 0u);
        EXPECT_EQ(secrets_->reads.load() > readsBefore, c.runs);

        if (!c.audited) {
            EXPECT_EQ(r["operation_id"], "");
            EXPECT_EQ(r["audit_log"], model::ToJson(model::OperationLog{}));
            continue;
        }
        const std::string opId = r["operation_id"];
        ASSERT_FALSE(opId.empty());
        const Json log = StoredLog(opId);
        EXPECT_EQ(r["audit_log"], log);
        EXPECT_EQ(log["actor_type"], "agent");
        EXPECT_EQ(log["agent_name"], "HalvoAgent");
        EXPECT_EQ(log["task_id"], "sess_1");
        EXPECT_EQ(log["reason"], "why");
        EXPECT_EQ(log["server_id"], id);
        EXPECT_EQ(log["operation_type"], "ssh.exec");
        EXPECT_EQ(log["command"], trimmed);
        EXPECT_EQ(log["status"], c.status == "blocked" ? "failed" : c.status);
        EXPECT_EQ(log["risk_level"], c.level);
        EXPECT_EQ(log.contains("exit_code"), c.exit_code.has_value());
        EXPECT_EQ(log["stdout_summary"], TrimSpaceCopy(c.out));
        EXPECT_EQ(log["stderr_summary"], TrimSpaceCopy(c.err));
        EXPECT_GE(log["duration_ms"].get<std::int64_t>(), 0);
        EXPECT_FALSE(log.value("finished_at", "").empty());
    }
    Shell(id, "rm -rf " + scratch);
}

TEST_F(RemoteOps, SshExecResultKeys) {
    const std::string id = PasswordServer();
    auto blocked = Ok("ssh.exec", Json{{"server_id", id}, {"command", "rm -rf /x"}});
    EXPECT_EQ(Keys(blocked), (std::vector<std::string>{"operation_id", "server_id", "server_name", "command", "status",
                                                       "risk", "stdout", "stderr", "message", "audit_log"}));
    FakeRunner runner;
    auto ran = ExecSSHWith(*svc_, Context::Background(), runner.Fn(), model::SSHExecInput{.server_id = id, .command = "touch x"});
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(Keys(model::ToJson(*ran)),
              (std::vector<std::string>{"operation_id", "server_id", "server_name", "command", "status", "risk",
                                        "exit_code", "stdout", "stderr", "message", "audit_log"}));
}

TEST_F(RemoteOps, SshExecRequestErrors) {
    const std::string id = PasswordServer();
    struct Case {
        std::string name;
        Json params;
        std::string code, message;
    } cases[] = {
        {"blank server id", Json{{"server_id", " \t"}, {"command", "uptime"}}, "internal_error",
         "server id is required"},
        {"blank command before the lookup", Json{{"server_id", "no-such-server"}, {"command", " \n "}},
         "internal_error", "ssh command is required"},
        {"unknown server", Json{{"server_id", "no-such-server"}, {"command", "uptime"}}, "not_found",
         "sql: no rows in result set"},
        {"no params", Json(), "bad_request", "invalid params: unexpected end of JSON input"},
        {"confirm_risk as text", Json{{"server_id", id}, {"command", "uptime"}, {"confirm_risk", "true"}},
         "bad_request", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.params.is_null() ? svc_->Handle(Context::Background(), Json(1), "ssh.exec", std::nullopt)
                                    : Call("ssh.exec", c.params);
        ASSERT_TRUE(r.contains("error")) << EncodeJson(r);
        EXPECT_EQ(r["error"]["code"], c.code);
        if (!c.message.empty()) { EXPECT_EQ(r["error"]["message"], c.message); }
    }
    EXPECT_TRUE(exec_->commands().empty());
    EXPECT_TRUE(AuditLogs().empty());
}

TEST_F(RemoteOps, SshExecWithoutUsableCredentials) {
    const std::string bare = ServerWithoutAuth();
    // A server whose secret has gone from the vault.
    const std::string lost = PasswordServer("lost");
    auto auth = store::GetServerAuth(Context::Background(), *st_, lost);
    ASSERT_TRUE(auth);
    ASSERT_TRUE(secrets_->DeleteSecret(Context::Background(), auth->secret_ref));

    for (const auto& [id, wantErr] : std::vector<std::pair<std::string, std::string>>{
             {bare, "server authentication is required"}, {lost, "secret not found"}}) {
        SCOPED_TRACE(wantErr);
        // Read-only: no audit record, even though it failed.
        auto ro = Ok("ssh.exec", Json{{"server_id", id}, {"command", "uptime"}});
        EXPECT_EQ(ro["status"], "failed");
        EXPECT_EQ(ro["message"], "准备 SSH 连接失败。");
        EXPECT_FALSE(ro.contains("exit_code"));
        EXPECT_EQ(ro["stdout"], "");
        EXPECT_NE(ro["stderr"].get<std::string>().find(wantErr), std::string::npos) << ro["stderr"];
        EXPECT_EQ(ro["operation_id"], "");

        auto rw = Ok("ssh.exec", Json{{"server_id", id}, {"command", "touch /tmp/x"}});
        EXPECT_EQ(rw["status"], "failed");
        EXPECT_EQ(rw["message"], "准备 SSH 连接失败。");
        EXPECT_FALSE(rw.contains("exit_code"));
        const Json log = StoredLog(rw["operation_id"]);
        EXPECT_EQ(log["status"], "failed");
        EXPECT_FALSE(log.contains("exit_code"));
        EXPECT_EQ(log["stderr_summary"], rw["stderr"]);
    }
    EXPECT_TRUE(exec_->commands().empty());
    EXPECT_EQ(AuditLogs().size(), 2u);
}

// The runner is a parameter: the agent's pooled connection goes in here.
TEST_F(RemoteOps, ExecSSHWithHandsTheRunnerTheTrimmedCommandAndTarget) {
    const std::string id = PasswordServer();
    FakeRunner runner;
    runner.outcome.result = {7, "o", ""};
    model::SSHExecInput in{.server_id = "\t" + id, .command = "  touch /tmp/a  ", .timeout_seconds = 45};
    auto r = ExecSSHWith(*svc_, Context::Background(), runner.Fn(), in);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(runner.commands, std::vector<std::string>{"touch /tmp/a"});
    EXPECT_EQ(runner.timeouts, std::vector<int>{45});
    EXPECT_EQ(runner.targets[0].host, "127.0.0.1");
    EXPECT_EQ(runner.targets[0].port, 1);
    EXPECT_EQ(runner.targets[0].username, "ops");
    EXPECT_EQ(runner.targets[0].credential_type, "password");
    EXPECT_EQ(runner.targets[0].secret, "pw");
    EXPECT_EQ(r->status, "failed");
    EXPECT_EQ(r->exit_code, 7);
    EXPECT_EQ(r->message, "SSH 命令执行完成，退出码 7。");
    EXPECT_TRUE(exec_->commands().empty());  // the service's executor was not used

    // A huge time-out reaches the runner capped, not wrapped round.
    in.timeout_seconds = std::int64_t{1} << 40;
    ASSERT_TRUE(ExecSSHWith(*svc_, Context::Background(), runner.Fn(), in));
    EXPECT_EQ(runner.timeouts.back(), INT_MAX);
}

// A command cancelled while it runs may have changed the server: its record
// is written although the caller's context has ended.
TEST_F(RemoteOps, CancelledCommandIsStillAudited) {
    const std::string id = PasswordServer();
    FakeRunner runner;
    runner.during = [](const Context& ctx) { ctx.Cancel(); };
    runner.outcome.result = {0, "half", ""};
    runner.outcome.error = Context::Canceled();
    const Context ctx = Context::Background().WithCancel();
    auto r = ExecSSHWith(*svc_, ctx, runner.Fn(), model::SSHExecInput{.server_id = id, .command = "touch /tmp/d"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, "failed");
    EXPECT_EQ(r->stderr_text, "context canceled");
    EXPECT_EQ(r->message, "SSH 命令执行失败。");
    ASSERT_FALSE(r->operation_id.empty());
    EXPECT_EQ(StoredLog(r->operation_id)["stdout_summary"], "half");
}

// The policy setting is read for high risks only; a failure to read it fails
// the request before anything runs.
TEST_F(RemoteOps, UnreadablePolicySettingFailsHighRisksOnly) {
    const std::string id = PasswordServer();
    ASSERT_TRUE(st_->Exec(Context::Background(), "ALTER TABLE app_settings RENAME TO app_settings_gone"));
    auto high = Err("ssh.exec", Json{{"server_id", id}, {"command", "rm -rf /tmp/x"}, {"confirm_risk", true}});
    EXPECT_EQ(high["code"], "internal_error");
    EXPECT_NE(high["message"].get<std::string>().find("app_settings"), std::string::npos) << high["message"];

    FakeRunner runner;
    auto low = ExecSSHWith(*svc_, Context::Background(), runner.Fn(),
                           model::SSHExecInput{.server_id = id, .command = "touch /tmp/x"});
    ASSERT_TRUE(low) << low.error().message();
    EXPECT_EQ(low->status, "success");

    auto stop = Err("services.operation", Json{{"service_id", "x"}, {"action", "stop"}});
    EXPECT_EQ(stop["code"], "not_found");  // the lookup comes before the policy
    EXPECT_EQ(runner.commands.size(), 1u);
}

// A failed audit write fails the request, whatever the outcome was.
TEST_F(RemoteOps, FailedAuditWriteFailsTheRequest) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::string id = SshdServer(sshd);
    auto svcId = Ok("services.create", Json{{"server_id", id}, {"name", "web"}, {"status_command", "true"}})["id"];
    const std::string scratch = "/tmp/halvo-ops-" + NewUUID();
    ASSERT_TRUE(st_->Exec(Context::Background(),
                          "CREATE TRIGGER no_audit BEFORE INSERT ON operation_logs "
                          "BEGIN SELECT RAISE(ABORT, 'audit disk full'); END"));

    auto ran = Err("ssh.exec", Json{{"server_id", id}, {"command", "mkdir " + scratch}});
    EXPECT_EQ(ran["code"], "internal_error");
    EXPECT_NE(ran["message"].get<std::string>().find("audit disk full"), std::string::npos) << ran["message"];
    // The command did run; only its result is lost.
    EXPECT_EQ(Ok("ssh.exec", Json{{"server_id", id}, {"command", "ls -d " + scratch}})["status"], "success");

    EXPECT_EQ(Err("ssh.exec", Json{{"server_id", id}, {"command", "rm -rf " + scratch}})["code"], "internal_error");
    EXPECT_EQ(Err("services.operation", Json{{"service_id", svcId}, {"action", "status"}})["code"], "internal_error");
    EXPECT_EQ(exec_->commands().size(), 3u);  // mkdir, ls and the status command
    ASSERT_TRUE(st_->Exec(Context::Background(), "DROP TRIGGER no_audit"));
    Shell(id, "rm -rf " + scratch);
}

// ------------------------------------------------------- services.operation

TEST(ShellQuoteTest, OneWordForTheShell) {
    EXPECT_EQ(ShellQuote("/var/log/app.log"), "'/var/log/app.log'");
    EXPECT_EQ(ShellQuote("o'clock"), R"('o'\''clock')");
    EXPECT_EQ(ShellQuote(""), "''");
    // What a shell makes of it is the text itself, whatever it holds.
#ifndef _WIN32  // checked with this machine's POSIX shell
    for (const std::string text : {"o'clock.log", "a b\tc", "$(touch /tmp/pwned)", "`id`; rm -rf /", "''\\'\"",
                                   "line\nbreak", "*"}) {
        auto r = halvo::testing::RunProcess({"/bin/sh", "-c", "printf %s " + ShellQuote(text)}, "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, text);
    }
#endif
}

TEST(ServiceCommandTest, CommandsOfTheActions) {
    model::ServiceAsset s;
    s.status_command = "  systemctl status web ";
    s.start_command = "systemctl start web";
    s.stop_command = "systemctl stop web";
    s.restart_command = "systemctl restart web";
    s.log_path = " /var/log/o'clock.log ";
    s.deploy_path = "/srv/web";
    struct Case {
        std::string action;
        std::int64_t lines;
        std::string want;
    } cases[] = {
        {"status", 0, "systemctl status web"},
        {"start", 0, "systemctl start web"},
        {"stop", 0, "systemctl stop web"},
        {"restart", 0, "systemctl restart web"},
        {"logs", 0, R"(tail -n 200 '/var/log/o'\''clock.log')"},
        {"logs", -5, R"(tail -n 200 '/var/log/o'\''clock.log')"},
        {"logs", 5000, R"(tail -n 200 '/var/log/o'\''clock.log')"},
        {"logs", 1, R"(tail -n 1 '/var/log/o'\''clock.log')"},
        {"logs", 2000, R"(tail -n 2000 '/var/log/o'\''clock.log')"},
        {"logs", 2001, R"(tail -n 200 '/var/log/o'\''clock.log')"},
        {"ports", 0, "ss -lntup"},
        {"deploy", 0, "ls -lah '/srv/web'"},
    };
    for (const auto& c : cases) {
        auto cmd = ServiceCommand(c.action, c.lines, s);
        ASSERT_TRUE(cmd) << c.action << ": " << cmd.error().message();
        EXPECT_EQ(*cmd, c.want) << c.action << " " << c.lines;
    }
    s.port = 443;
    EXPECT_EQ(*ServiceCommand("ports", 0, s), "ss -lntup | grep ':443'");

    model::ServiceAsset blank;
    blank.status_command = " \n";
    struct Fail {
        std::string action, want;
    } fails[] = {
        {"status", "service status command is required"},
        {"start", "service start command is required"},
        {"stop", "service stop command is required"},
        {"restart", "service restart command is required"},
        {"logs", "service log path is required"},
        {"deploy", "service deploy path is required"},
        {"reload", "unsupported service action \"reload\""},
    };
    for (const auto& f : fails) {
        auto cmd = ServiceCommand(f.action, 0, blank);
        ASSERT_FALSE(cmd) << f.action;
        EXPECT_EQ(cmd.error().message(), f.want);
    }
}

TEST(ServiceRiskTest, ActionMinimums) {
    struct Case {
        std::string action, command, level;
        std::vector<std::string> rules;
        bool confirmation;
    } cases[] = {
        {"status", "systemctl status web", "low", {}, false},
        {"logs", "tail -n 200 '/var/log/x'", "low", {}, false},
        {"start", "systemctl start web", "medium", {"service_start"}, false},
        {"restart", "systemctl restart web", "medium", {"systemctl_restart", "service_restart"}, false},
        {"stop", "echo bye", "high", {"service_stop"}, true},
        {"stop", "systemctl stop web", "high", {"systemctl_stop", "service_stop"}, true},
        // A start command the policy rates high keeps its level and rules.
        {"start", "rm -rf /srv/web/cache && ./run", "high", {"rm_recursive_force", "service_start"}, true},
        {"restart", "sudo systemctl restart web", "medium", {"sudo", "systemctl_restart", "service_restart"}, false},
    };
    for (const auto& c : cases) {
        auto r = AssessServiceAction(c.action, c.command);
        EXPECT_EQ(r.level, c.level) << c.action << " " << c.command;
        EXPECT_EQ(r.matched_rules, c.rules) << c.action << " " << c.command;
        EXPECT_EQ(r.confirmation_required, c.confirmation) << c.action << " " << c.command;
    }
}

TEST_F(RemoteOps, ServiceActionsAgainstTheServer) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::string id = SshdServer(sshd);
    const std::string dir = "/tmp/halvo-ops-" + NewUUID();
    const std::string log = dir + "/o'clock.log";
    Shell(id, "mkdir -p " + dir + " && printf 'l1\\nl2\\nl3\\n' > " + ShellQuote(log));
    const std::string web = Ok("services.create", Json{{"server_id", id},
                                                       {"name", "web"},
                                                       {"port", sshd.port},
                                                       {"log_path", log},
                                                       {"deploy_path", dir},
                                                       {"status_command", "echo up; exit 3"},
                                                       {"start_command", "echo started"},
                                                       {"stop_command", "echo stopped"},
                                                       {"restart_command", "echo restarted"}})["id"];
    const std::string db = Ok("services.create", Json{{"server_id", id}, {"name", "db"}})["id"];
    const std::string qlog = ShellQuote(log);

    struct Case {
        std::string service, action;
        std::int64_t lines;
        bool confirm;
        std::string command, status;
        std::optional<int> exit_code;
        std::string out, message, level;
        Json rules;
        bool confirmation;
    };
    const std::string kDone = "服务操作执行完成。";
    const std::vector<Case> cases = {
        {web, "status", 0, false, "echo up; exit 3", "failed", 3, "up\n", "服务操作执行完成，退出码 3。", "low",
         kEmptyRules, false},
        {web, "start", 0, false, "echo started", "success", 0, "started\n", kDone, "medium", Json{"service_start"},
         false},
        {web, "restart", 0, false, "echo restarted", "success", 0, "restarted\n", kDone, "medium",
         Json{"service_restart"}, false},
        {web, "stop", 0, false, "echo stopped", "blocked", std::nullopt, "",
         "高风险服务操作已拦截；使用 confirm_risk 明确确认后才允许继续。", "high", Json{"service_stop"}, true},
        {web, " stop ", 0, true, "echo stopped", "success", 0, "stopped\n", kDone, "high", Json{"service_stop"}, true},
        {web, "logs", 0, false, "tail -n 200 " + qlog, "success", 0, "l1\nl2\nl3\n", kDone, "low", kEmptyRules, false},
        {web, "logs", 2, false, "tail -n 2 " + qlog, "success", 0, "l2\nl3\n", kDone, "low", kEmptyRules, false},
        {web, "ports", 0, false, "ss -lntup | grep ':" + std::to_string(sshd.port) + "'", "success", 0, "", kDone,
         "low", kEmptyRules, false},
        {db, "ports", 0, false, "ss -lntup", "success", 0, "", kDone, "low", kEmptyRules, false},
        {web, "deploy", 0, false, "ls -lah " + ShellQuote(dir), "success", 0, "", kDone, "low", kEmptyRules, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + std::to_string(c.lines));
        const auto before = exec_->commands().size();
        auto r = Ok("services.operation", Json{{"service_id", c.service},
                                               {"action", c.action},
                                               {"lines", c.lines},
                                               {"reason", "check"},
                                               {"confirm_risk", c.confirm}});
        EXPECT_EQ(Keys(r).front(), "operation_id");
        EXPECT_EQ(r["server_id"], id);
        EXPECT_EQ(r["server_name"], "app-1");
        EXPECT_EQ(r["service_id"], c.service);
        EXPECT_EQ(r["service_name"], c.service == web ? "web" : "db");
        EXPECT_EQ(r["action"], TrimSpaceCopy(c.action));
        EXPECT_EQ(r["command"], c.command);
        EXPECT_EQ(r["status"], c.status);
        EXPECT_EQ(r.contains("exit_code"), c.exit_code.has_value());
        if (c.exit_code) { EXPECT_EQ(r["exit_code"], *c.exit_code); }
        if (!c.out.empty()) { EXPECT_EQ(r["stdout"], c.out); }
        EXPECT_EQ(r["message"], c.message);
        EXPECT_EQ(r["risk"], (Json{{"level", c.level}, {"matched_rules", c.rules}, {"confirmation_required", c.confirmation}}));
        EXPECT_EQ(exec_->commands().size() - before, c.status == "blocked" ? 0u : 1u);
        if (c.action == "deploy") { EXPECT_NE(r["stdout"].get<std::string>().find("o'clock.log"), std::string::npos); }

        // Every action, inspections included, leaves its record.
        const Json stored = StoredLog(r["operation_id"]);
        EXPECT_EQ(r["audit_log"], stored);
        EXPECT_EQ(stored["operation_type"], "service." + TrimSpaceCopy(c.action));
        EXPECT_EQ(stored["server_id"], id);
        EXPECT_EQ(stored["actor_type"], "user");
        EXPECT_EQ(stored["reason"], "check");
        EXPECT_EQ(stored["command"], c.command);
        EXPECT_EQ(stored["status"], c.status == "blocked" ? "failed" : c.status);
        EXPECT_EQ(stored["risk_level"], c.level);
        EXPECT_EQ(stored.contains("exit_code"), c.exit_code.has_value());
        EXPECT_EQ(stored["stderr_summary"], c.status == "blocked" ? "risk confirmation required" : "");
    }
    EXPECT_EQ(AuditLogs().size(), cases.size());
    Shell(id, "rm -rf " + dir);
}

TEST_F(RemoteOps, ServiceLookupAndRequestErrors) {
    const std::string id = PasswordServer();
    const std::string nginx = Ok("services.create", Json{{"server_id", id},
                                                         {"name", "Nginx"},
                                                         {"status_command", "systemctl status nginx"},
                                                         {"stop_command", "systemctl stop nginx"}})["id"];
    Ok("services.create", Json{{"server_id", id}, {"name", "api"}, {"stop_command", "systemctl stop api"}});

    struct Case {
        std::string name;
        Json params;
        std::string code, message;
    } cases[] = {
        {"action in capitals", Json{{"service_id", nginx}, {"action", "Stop"}}, "internal_error",
         "unsupported service action \"Stop\""},
        {"no action", Json{{"service_id", nginx}}, "internal_error", "unsupported service action \"\""},
        {"blank server id", Json{{"service_name", "Nginx"}, {"action", "status"}}, "internal_error",
         "server id is required"},
        {"blank service name", Json{{"server_id", id}, {"service_name", " "}, {"action", "status"}},
         "internal_error", "service name is required"},
        {"name differs in case", Json{{"server_id", id}, {"service_name", "nginx"}, {"action", "status"}},
         "internal_error", "service \"nginx\" not found on server \"" + id + "\""},
        {"unknown service id", Json{{"service_id", "nope"}, {"action", "status"}}, "not_found",
         "sql: no rows in result set"},
        {"blank stored command", Json{{"service_id", nginx}, {"action", "start"}}, "internal_error",
         "service start command is required"},
        {"blank log path", Json{{"service_id", nginx}, {"action", "logs"}}, "internal_error",
         "service log path is required"},
        {"blank deploy path", Json{{"service_id", nginx}, {"action", "deploy"}}, "internal_error",
         "service deploy path is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = Err("services.operation", c.params);
        EXPECT_EQ(e["code"], c.code);
        EXPECT_EQ(e["message"], c.message);
    }
    EXPECT_TRUE(AuditLogs().empty());

    // The id wins over a name of another service; the name finds its own.
    auto byId = Ok("services.operation",
                   Json{{"service_id", " " + nginx}, {"server_id", id}, {"service_name", "api"}, {"action", "stop"}});
    EXPECT_EQ(byId["service_name"], "Nginx");
    EXPECT_EQ(byId["status"], "blocked");
    auto byName = Ok("services.operation", Json{{"server_id", id}, {"service_name", " api "}, {"action", "stop"}});
    EXPECT_EQ(byName["service_name"], "api");
    EXPECT_EQ(byName["command"], "systemctl stop api");
    EXPECT_EQ(byName["status"], "blocked");
    EXPECT_FALSE(byName.contains("exit_code"));
    EXPECT_EQ(StoredLog(byName["operation_id"])["stderr_summary"], "risk confirmation required");
    EXPECT_TRUE(exec_->commands().empty());
    EXPECT_EQ(secrets_->reads.load(), 0);
}

TEST_F(RemoteOps, ServicePoliciesAndTheRunnerSeam) {
    const std::string id = PasswordServer();
    const std::string web = Ok("services.create", Json{{"server_id", id},
                                                       {"name", "web"},
                                                       {"stop_command", "systemctl stop web"},
                                                       {"start_command", "rm -rf /srv/web/cache && ./run"}})["id"];
    FakeRunner runner;
    runner.outcome.result = {0, "ok\n", ""};
    auto op = [&](const std::string& action, bool confirm) {
        auto r = ExecServiceWith(*svc_, Context::Background(), runner.Fn(),
                                 model::ServiceOperationInput{.service_id = web,
                                                              .action = action,
                                                              .actor_type = "agent",
                                                              .task_id = "sess_9",
                                                              .timeout_seconds = -4,
                                                              .confirm_risk = confirm});
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : model::ServiceOperationResult{};
    };

    SetPolicy("audit_only");
    auto stop = op("stop", false);
    EXPECT_EQ(stop.status, "success");
    EXPECT_FALSE(stop.risk.confirmation_required);
    EXPECT_EQ(runner.commands, std::vector<std::string>{"systemctl stop web"});
    EXPECT_EQ(runner.timeouts, std::vector<int>{0});
    EXPECT_EQ(runner.targets.at(0).secret, "pw");
    EXPECT_EQ(stop.audit_log.actor_type, "agent");
    EXPECT_EQ(stop.audit_log.task_id, "sess_9");
    EXPECT_EQ(stop.audit_log.risk_level, "high");

    SetPolicy("block");
    auto blocked = op("stop", true);
    EXPECT_EQ(blocked.status, "blocked");
    EXPECT_EQ(blocked.message, "高风险服务操作已被当前策略阻断。");
    auto start = op("start", true);
    EXPECT_EQ(start.status, "blocked");
    EXPECT_EQ(start.risk.matched_rules, (std::vector<std::string>{"rm_recursive_force", "service_start"}));

    SetPolicy("confirm");
    EXPECT_EQ(op("start", false).status, "blocked");
    EXPECT_EQ(op("start", true).status, "success");
    EXPECT_EQ(runner.commands.size(), 2u);

    runner.outcome.error = Error::New("dial tcp: connection refused");
    runner.outcome.result = {};
    auto failed = op("start", true);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.message, "服务操作执行失败。");
    EXPECT_EQ(failed.stderr_text, "dial tcp: connection refused");
    EXPECT_FALSE(failed.exit_code);  // it never ran
    EXPECT_FALSE(failed.audit_log.exit_code);
    EXPECT_EQ(failed.audit_log.status, "failed");
}

TEST_F(RemoteOps, ServiceWithoutUsableCredentials) {
    const std::string id = ServerWithoutAuth();
    const std::string web = Ok("services.create", Json{{"server_id", id}, {"name", "web"}, {"status_command", "true"}})["id"];
    auto r = Ok("services.operation", Json{{"service_id", web}, {"action", "status"}});
    EXPECT_EQ(r["status"], "failed");
    EXPECT_EQ(r["message"], "准备 SSH 连接失败。");
    EXPECT_EQ(r["stderr"], "server authentication is required");
    EXPECT_FALSE(r.contains("exit_code"));
    EXPECT_EQ(StoredLog(r["operation_id"])["status"], "failed");
    EXPECT_TRUE(exec_->commands().empty());
}

// ----------------------------------------------------------- sftp.operation

// The progress events of one transfer: 0 bytes first, growing counts, and
// a last one with done true at 100 percent.
void ExpectTransferEvents(const std::vector<Json>& events, const std::string& taskId, const std::string& operation,
                          const std::string& serverId, std::int64_t total) {
    ASSERT_GE(events.size(), 3u);
    std::int64_t last = -1;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Json& e = events[i];
        EXPECT_EQ(e["method"], "sftp.progress");
        const Json& p = e["params"];
        EXPECT_EQ(Keys(p), (std::vector<std::string>{"task_id", "server_id", "server_name", "operation", "remote_path",
                                                     "local_path", "bytes_transferred", "total_bytes", "percent",
                                                     "done"}));
        EXPECT_EQ(p["task_id"], taskId);
        EXPECT_EQ(p["server_id"], serverId);
        EXPECT_EQ(p["server_name"], "app-1");
        EXPECT_EQ(p["operation"], operation);
        EXPECT_EQ(p["total_bytes"], total);
        const std::int64_t bytes = p["bytes_transferred"];
        EXPECT_GE(bytes, last);
        last = bytes;
        EXPECT_EQ(p["done"], i + 1 == events.size());
    }
    EXPECT_EQ(events.front()["params"]["bytes_transferred"], 0);
    EXPECT_EQ(events.back()["params"]["bytes_transferred"], total);
    EXPECT_EQ(events.back()["params"]["percent"], 100);
}

TEST_F(RemoteOps, SftpOperationsAgainstTheServer) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::string id = SshdServer(sshd);
    const std::string remote = "/tmp/halvo-ops-" + NewUUID();
    std::string content;
    for (int i = 0; content.size() < 300000; ++i) content += std::to_string(i) + ",";
    content.resize(300000);
    const std::string src = dir_.str("src.bin"), copy = dir_.str("copy.bin");
    halvo::testing::WriteFile(src, content);

    struct Step {
        std::string name;
        Json params;
        std::string status, message, source, target, level;
        Json rules;
        bool confirmation = false;
        std::string events;  // the transfer's task id, "" for none
        bool runs = true;
    };
    auto op = [&](const std::string& operation, Json extra) {
        extra["server_id"] = id;
        extra["operation"] = operation;
        return extra;
    };
    const std::string kBlocked = "高风险文件操作已拦截；使用 confirm_risk 明确确认后才允许继续。";
    const std::vector<Step> steps = {
        {"mkdir with parents", op(" mkdir ", {{"remote_path", " " + remote + "/sub/deeper "}}), "success",
         "remote directory created", "", remote + "/sub/deeper", "low", kEmptyRules, false, ""},
        {"upload with progress", op("upload", {{"local_path", src}, {"remote_path", remote + "/sub/file.bin"}, {"task_id", " t-up "}}),
         "success", "uploaded 300000 bytes", src, remote + "/sub/file.bin", "low", kEmptyRules, false, "t-up"},
        {"upload without a task id", op("upload", {{"local_path", src}, {"remote_path", remote + "/sub/second.bin"}}),
         "success", "uploaded 300000 bytes", src, remote + "/sub/second.bin", "low", kEmptyRules, false, ""},
        {"rename", op("rename", {{"remote_path", remote + "/sub/second.bin"}, {"target_path", remote + "/sub/renamed.bin"}}),
         "success", "remote path renamed", remote + "/sub/second.bin", remote + "/sub/renamed.bin", "medium",
         Json{"sftp_rename"}, false, ""},
        {"download with progress", op("download", {{"remote_path", remote + "/sub/file.bin"}, {"local_path", copy}, {"task_id", "t-down"}}),
         "success", "downloaded 300000 bytes", remote + "/sub/file.bin", copy, "low", kEmptyRules, false, "t-down"},
        {"delete without confirm_risk", op("delete", {{"remote_path", remote + "/sub/renamed.bin"}}), "blocked",
         kBlocked, "", remote + "/sub/renamed.bin", "high", Json{"sftp_delete"}, true, "", false},
        {"list", op("ls", {{"remote_path", remote + "/sub/"}}), "success", "3 remote entries", "", remote + "/sub/",
         "low", kEmptyRules, false, ""},
        {"delete a file", op("delete", {{"remote_path", remote + "/sub/renamed.bin"}, {"confirm_risk", true}}),
         "success", "remote file deleted", "", remote + "/sub/renamed.bin", "high", Json{"sftp_delete"}, true, ""},
        {"delete a folder", op("delete", {{"remote_path", remote + "/sub/deeper"}, {"confirm_risk", true}}), "success",
         "remote directory deleted", "", remote + "/sub/deeper", "high", Json{"sftp_delete"}, true, ""},
        {"download of a missing file", op("download", {{"remote_path", remote + "/nope"}, {"local_path", dir_.str("nope")}, {"task_id", "t-x"}}),
         "failed", "SFTP 操作执行失败。", remote + "/nope", dir_.str("nope"), "low", kEmptyRules, false, ""},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        const int callsBefore = sftp_->calls.load();
        const int readsBefore = secrets_->reads.load();
        auto r = Ok("sftp.operation", st.params);
        const auto events = TakeEvents();  // all of them were pushed before the reply
        EXPECT_EQ(Keys(r), (std::vector<std::string>{"operation_id", "server_id", "server_name", "operation", "status",
                                                     "risk", "source_path", "target_path", "message", "entries",
                                                     "audit_log"}));
        EXPECT_EQ(r["server_id"], id);
        EXPECT_EQ(r["server_name"], "app-1");
        EXPECT_EQ(r["operation"], TrimSpaceCopy(st.params["operation"].get<std::string>()));
        EXPECT_EQ(r["status"], st.status);
        EXPECT_EQ(r["message"], st.message);
        EXPECT_EQ(r["source_path"], st.source);
        EXPECT_EQ(r["target_path"], st.target);
        EXPECT_EQ(r["risk"], (Json{{"level", st.level}, {"matched_rules", st.rules}, {"confirmation_required", st.confirmation}}));
        EXPECT_EQ(sftp_->calls.load() - callsBefore, st.runs ? 1 : 0);
        EXPECT_EQ(secrets_->reads.load() > readsBefore, st.runs);
        if (st.events.empty()) {
            EXPECT_TRUE(events.empty()) << events.size();
        } else if (st.status == "success") {
            ExpectTransferEvents(events, st.events, r["operation"], id, 300000);
        }
        if (st.name == "list") {
            std::map<std::string, Json> byName;
            for (const auto& e : r["entries"]) byName[e["name"]] = e;
            ASSERT_EQ(byName.size(), 3u) << r["entries"];
            EXPECT_EQ(byName["file.bin"]["path"], remote + "/sub/file.bin");
            EXPECT_EQ(byName["file.bin"]["size"], 300000);
            EXPECT_EQ(byName["file.bin"]["is_dir"], false);
            EXPECT_EQ(byName["deeper"]["is_dir"], true);
            EXPECT_EQ(byName["deeper"]["mode"].get<std::string>().substr(0, 1), "d");
            EXPECT_TRUE(byName.count("renamed.bin"));  // the blocked delete touched nothing
        } else {
            EXPECT_EQ(r["entries"], Json::array());
        }

        const Json log = StoredLog(r["operation_id"]);
        EXPECT_EQ(r["audit_log"], log);
        EXPECT_EQ(log["operation_type"], "sftp." + r["operation"].get<std::string>());
        EXPECT_EQ(log["server_id"], id);
        EXPECT_EQ(log["source_path"], st.source);
        EXPECT_EQ(log["target_path"], st.target);
        EXPECT_EQ(log["command"], "");
        EXPECT_EQ(log["stdout_summary"], "");
        EXPECT_FALSE(log.contains("exit_code"));
        EXPECT_EQ(log["status"], st.status == "blocked" ? "failed" : st.status);
        EXPECT_EQ(log["risk_level"], st.level);
        if (st.status == "success") {
            EXPECT_EQ(log["stderr_summary"], "");
        } else if (st.status == "blocked") {
            EXPECT_EQ(log["stderr_summary"], "risk confirmation required");
        } else {
            EXPECT_FALSE(log["stderr_summary"].get<std::string>().empty());
        }
    }
    EXPECT_EQ(ReadFile(copy), content);
    EXPECT_EQ(AuditLogs().size(), steps.size());
    Shell(id, "rm -rf " + remote);
}

TEST_F(RemoteOps, SftpRequestErrors) {
    const std::string id = PasswordServer();
    struct Case {
        std::string name;
        Json params;
        std::string code, message;
    } cases[] = {
        {"blank server id", Json{{"server_id", " "}, {"operation", "ls"}, {"remote_path", "/"}}, "internal_error",
         "server id is required"},
        {"blank operation", Json{{"server_id", id}, {"operation", " "}}, "internal_error", "sftp operation is required"},
        {"capitals, before the lookup", Json{{"server_id", "nope"}, {"operation", "LS"}, {"remote_path", "/"}},
         "internal_error", "unsupported sftp operation \"LS\""},
        {"unknown server", Json{{"server_id", "nope"}, {"operation", "ls"}, {"remote_path", "/"}}, "not_found",
         "sql: no rows in result set"},
        {"ls without a path", Json{{"server_id", id}, {"operation", "ls"}, {"remote_path", " "}}, "internal_error",
         "remote path is required"},
        {"mkdir without a path", Json{{"server_id", id}, {"operation", "mkdir"}}, "internal_error",
         "remote path is required"},
        {"delete without a path", Json{{"server_id", id}, {"operation", "delete"}}, "internal_error",
         "remote path is required"},
        {"rename without a target", Json{{"server_id", id}, {"operation", "rename"}, {"remote_path", "/a"}},
         "internal_error", "remote path and target path are required"},
        {"upload without a local path", Json{{"server_id", id}, {"operation", "upload"}, {"remote_path", "/a"}},
         "internal_error", "local path and remote path are required"},
        {"download without a local path", Json{{"server_id", id}, {"operation", "download"}, {"remote_path", "/a"}},
         "internal_error", "remote path and local path are required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = Err("sftp.operation", c.params);
        EXPECT_EQ(e["code"], c.code);
        EXPECT_EQ(e["message"], c.message);
    }
    EXPECT_TRUE(AuditLogs().empty());
    EXPECT_EQ(sftp_->calls.load(), 0);
}

// Nobody listens on the server's port: what runs fails at the connection.
TEST_F(RemoteOps, SftpPoliciesAndFailures) {
    const std::string id = PasswordServer();
    auto del = [&](bool confirm) {
        return Ok("sftp.operation", Json{{"server_id", id},
                                         {"operation", "delete"},
                                         {"remote_path", "/srv/x"},
                                         {"confirm_risk", confirm},
                                         {"timeout_seconds", 5}});
    };
    SetPolicy("block");
    auto blocked = del(true);
    EXPECT_EQ(blocked["status"], "blocked");
    EXPECT_EQ(blocked["message"], "高风险文件操作已被当前策略阻断。");
    EXPECT_EQ(sftp_->calls.load(), 0);
    EXPECT_EQ(secrets_->reads.load(), 0);

    SetPolicy("audit_only");
    auto ran = del(false);
    EXPECT_EQ(ran["status"], "failed");
    EXPECT_EQ(ran["message"], "SFTP 操作执行失败。");
    EXPECT_EQ(ran["risk"]["confirmation_required"], false);
    EXPECT_EQ(ran["entries"], Json::array());
    EXPECT_EQ(sftp_->calls.load(), 1);
    const Json log = StoredLog(ran["operation_id"]);
    EXPECT_EQ(log["status"], "failed");
    EXPECT_EQ(log["risk_level"], "high");
    EXPECT_FALSE(log["stderr_summary"].get<std::string>().empty());

    const std::string bare = ServerWithoutAuth();
    auto unprepared = Ok("sftp.operation", Json{{"server_id", bare}, {"operation", "ls"}, {"remote_path", "/"}});
    EXPECT_EQ(unprepared["status"], "failed");
    EXPECT_EQ(unprepared["message"], "准备 SFTP 连接失败。");
    EXPECT_EQ(StoredLog(unprepared["operation_id"])["stderr_summary"], "server authentication is required");
    EXPECT_EQ(sftp_->calls.load(), 1);
}

// ------------------------------------------------------- audit completeness

// A mixed batch, run at once: exactly the operations that must leave a
// record leave one, with the right status, risk and summaries.
TEST_F(RemoteOps, AuditCompleteness) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::string id = SshdServer(sshd);
    const std::string scratch = "/tmp/halvo-ops-" + NewUUID();
    Shell(id, "mkdir -p " + scratch + " && printf 'one\\ntwo\\n' > " + scratch + "/app.log");
    const std::string web = Ok("services.create", Json{{"server_id", id},
                                                       {"name", "web"},
                                                       {"log_path", scratch + "/app.log"},
                                                       {"status_command", "echo down; exit 3"},
                                                       {"stop_command", "echo stopped"}})["id"];
    struct Want {
        bool audited;
        std::string status, audit_status, level;
        std::optional<int> exit_code;
        std::string stdout_summary, stderr_summary;
    };
    struct Op {
        std::string name, method;
        Json params;
        Want want;
    };
    auto ssh = [&](const std::string& command, bool confirm = false, int timeout = 0) {
        return Json{{"server_id", id}, {"command", command}, {"confirm_risk", confirm}, {"timeout_seconds", timeout}};
    };
    auto service = [&](const std::string& action, std::int64_t lines = 0) {
        return Json{{"service_id", web}, {"action", action}, {"lines", lines}};
    };
    std::vector<Op> ops = {
        {"ssh success", "ssh.exec", ssh("touch " + scratch + "/made"),
         {true, "success", "success", "low", 0, "", ""}},
        {"ssh failure", "ssh.exec", ssh("echo bad >&2; exit 3"), {true, "failed", "failed", "low", 3, "", "bad"}},
        // Room for the login on a loaded machine: the deadline covers it too.
        {"ssh time-out", "ssh.exec", ssh("echo partial; sleep 20", false, 4),
         {true, "failed", "failed", "low", std::nullopt, "partial", "context deadline exceeded"}},
        {"ssh blocked", "ssh.exec", ssh("rm -rf " + scratch),
         {true, "blocked", "failed", "high", std::nullopt, "", "risk confirmation required"}},
        {"ssh high risk confirmed", "ssh.exec", ssh("rm -rf " + scratch + "/nothing", true),
         {true, "success", "success", "high", 0, "", ""}},
        {"ssh read-only", "ssh.exec", ssh("cat " + scratch + "/app.log"),
         {false, "success", "", "low", 0, "", ""}},
        {"ssh read-only failure", "ssh.exec", ssh("cat " + scratch + "/missing"),
         {false, "failed", "", "low", 1, "", ""}},
        // A rule above low takes the read-only verdict away: blocked and audited.
        {"ssh read-only name blocked", "ssh.exec", ssh("echo rm -rf /"),
         {true, "blocked", "failed", "high", std::nullopt, "", "risk confirmation required"}},
        {"service inspection failing", "services.operation", service("status"),
         {true, "failed", "failed", "low", 3, "down", ""}},
        {"service read-only inspection", "services.operation", service("logs", 1),
         {true, "success", "success", "low", 0, "two", ""}},
        {"service blocked", "services.operation", service("stop"),
         {true, "blocked", "failed", "high", std::nullopt, "", "risk confirmation required"}},
        {"sftp list", "sftp.operation", Json{{"server_id", id}, {"operation", "ls"}, {"remote_path", scratch}},
         {true, "success", "success", "low", std::nullopt, "", ""}},
        {"sftp blocked", "sftp.operation", Json{{"server_id", id}, {"operation", "delete"}, {"remote_path", scratch + "/app.log"}},
         {true, "blocked", "failed", "high", std::nullopt, "", "risk confirmation required"}},
        {"sftp failure", "sftp.operation",
         Json{{"server_id", id}, {"operation", "download"}, {"remote_path", scratch + "/missing"}, {"local_path", dir_.str("missing")}},
         {true, "failed", "failed", "low", std::nullopt, "", "*"}},
    };
    // Requests that fail leave nothing.
    const std::vector<std::pair<std::string, Json>> failing = {
        {"ssh.exec", Json{{"server_id", id}, {"command", " "}}},
        {"ssh.exec", Json{{"server_id", "nope"}, {"command", "touch x"}}},
        {"services.operation", Json{{"service_id", web}, {"action", "reload"}}},
        {"sftp.operation", Json{{"server_id", id}, {"operation", "rename"}, {"remote_path", scratch}}},
    };

    std::vector<Json> results(ops.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = Call(ops[i].method, ops[i].params); });
    }
    for (const auto& [method, params] : failing) Err(method, params);
    for (auto& t : threads) t.join();

    std::map<std::string, Json> logs;
    for (const auto& l : AuditLogs()) logs[l["id"]] = l;
    std::size_t audited = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const auto& op = ops[i];
        const auto& w = op.want;
        SCOPED_TRACE(op.name);
        ASSERT_TRUE(results[i].contains("result")) << EncodeJson(results[i]);
        const Json& r = results[i]["result"];
        EXPECT_EQ(r["status"], w.status);
        EXPECT_EQ(r["risk"]["level"], w.level);
        EXPECT_EQ(r.contains("exit_code"), w.exit_code.has_value());
        // The list runs beside the touch: app.log, and made when it came first.
        if (op.method == "sftp.operation") { EXPECT_EQ(r["entries"].empty(), op.name != "sftp list"); }
        const std::string opId = r["operation_id"];
        if (!w.audited) {
            EXPECT_EQ(opId, "");
            continue;
        }
        ++audited;
        ASSERT_EQ(logs.count(opId), 1u) << opId;
        const Json& log = logs[opId];
        EXPECT_EQ(log, r["audit_log"]);
        EXPECT_EQ(log["status"], w.audit_status);
        EXPECT_EQ(log["risk_level"], w.level);
        EXPECT_EQ(log.contains("exit_code"), w.exit_code.has_value());
        if (w.exit_code) { EXPECT_EQ(log["exit_code"], *w.exit_code); }
        EXPECT_EQ(log["stdout_summary"], w.stdout_summary);
        if (w.stderr_summary == "*") {
            EXPECT_FALSE(log["stderr_summary"].get<std::string>().empty());
        } else {
            EXPECT_EQ(log["stderr_summary"], w.stderr_summary);
        }
        EXPECT_EQ(log["server_id"], id);
    }
    EXPECT_EQ(logs.size(), audited);  // nothing else was recorded
    Shell(id, "rm -rf " + scratch);
}

// ------------------------------------------------------------- the binary

// A command that never ran (refused connection) has no exit code, neither in
// the reply nor in the record, so nothing shows "exit 0" beside "failed".
TEST_F(RemoteOps, CommandThatNeverRanHasNoExitCode) {
    const std::string id = PasswordServer();  // nobody listens on port 1
    const std::string web =
        Ok("services.create", Json{{"server_id", id}, {"name", "web"}, {"start_command", "true"}})["id"];
    const Json replies[] = {
        Ok("ssh.exec", Json{{"server_id", id}, {"command", "touch /tmp/halvo-never"}}),
        Ok("services.operation", Json{{"service_id", web}, {"action", "start"}, {"confirm_risk", true}}),
    };
    for (const auto& r : replies) {
        EXPECT_EQ(r["status"], "failed") << r.dump();
        EXPECT_FALSE(r.contains("exit_code")) << r.dump();
        EXPECT_FALSE(r["stderr"].get<std::string>().empty());
        const Json log = StoredLog(r["operation_id"]);
        EXPECT_EQ(log["status"], "failed");
        EXPECT_FALSE(log.contains("exit_code")) << log.dump();
    }
}

// The server is deleted while its operation runs: the operation has reached
// the server, so exactly one record remains, under the name and host the
// server had.
TEST_F(RemoteOps, ServerDeletedMidRunStillLeavesOneRecord) {
    struct Kind {
        std::string type;
        std::function<Result<model::OperationLog>(const std::string& serverId)> run;
    };
    auto sftp = std::make_shared<DuringSftp>();
    auto sftpSvc = Service::NewServiceWithAdapters(st_, secrets_, exec_, sftp);
    FakeRunner runner;
    runner.outcome.result.stdout_text = "done\n";
    std::string deleting;
    auto deleteServer = [&] { Ok("servers.delete", Json{{"id", deleting}}); };
    runner.during = [&](const Context&) { deleteServer(); };
    sftp->during = deleteServer;
    const Kind kinds[] = {
        {"ssh.exec",
         [&](const std::string& id) -> Result<model::OperationLog> {
             auto r = ExecSSHWith(*svc_, Context::Background(), runner.Fn(),
                                  model::SSHExecInput{.server_id = id, .command = "sleep 2; touch /tmp/z"});
             if (!r) return Fail(r.error());
             EXPECT_EQ(r->server_name, "doomed");
             EXPECT_EQ(r->status, "success");
             return r->audit_log;
         }},
        {"service.restart",
         [&](const std::string& id) -> Result<model::OperationLog> {
             const std::string web =
                 Ok("services.create", Json{{"server_id", id}, {"name", "web"}, {"restart_command", "true"}})["id"];
             auto r = ExecServiceWith(*svc_, Context::Background(), runner.Fn(),
                                      model::ServiceOperationInput{.service_id = web, .action = "restart",
                                                                   .confirm_risk = true});
             if (!r) return Fail(r.error());
             EXPECT_EQ(r->status, "success");
             return r->audit_log;
         }},
        {"sftp.mkdir",
         [&](const std::string& id) -> Result<model::OperationLog> {
             auto r = ExecSFTP(*sftpSvc, Context::Background(),
                               model::SFTPOperationInput{.server_id = id, .operation = "mkdir", .remote_path = "/tmp/d"});
             if (!r) return Fail(r.error());
             EXPECT_EQ(r->status, "success");
             return r->audit_log;
         }},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        const std::string customer = Ok("customers.create", Json{{"name", "Acme " + k.type}})["id"];
        deleting = Ok("servers.create", Json{{"name", "doomed"}, {"host", "10.9.8.7"}, {"username", "ops"},
                                             {"customer_id", customer}, {"auth_type", "password"},
                                             {"secret", "pw"}})["id"];
        auto log = k.run(deleting);
        ASSERT_TRUE(log) << log.error().message();
        EXPECT_EQ(Err("servers.show", Json{{"id", deleting}})["code"], "not_found");
        std::vector<Json> records;
        for (const auto& l : AuditLogs()) {
            if (l["operation_type"] == k.type) records.push_back(l);
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["id"], log->id);
        EXPECT_FALSE(records[0].contains("server_id"));
        EXPECT_EQ(records[0]["server_name"], "doomed (10.9.8.7)");
        EXPECT_EQ(records[0]["customer_id"], customer);  // the customer is still there
        EXPECT_EQ(records[0]["status"], "success");
    }
}

// Output past 8 MiB per stream is read and dropped; the kept text ends with
// the marker, and the core's memory stays bounded.
TEST_F(RemoteOps, LargeOutputIsCutThroughTheCoreProcess) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::map<std::string, std::string> env{{"HALVO_DB", dir_.str("core.db")}};
    const std::string id = CreateThroughTheCore(sshd, env);
    ASSERT_FALSE(id.empty());

    const std::string marker(sshx::kTruncatedMarker);
    const std::size_t kCap = 8 * 1024 * 1024;
    struct Case {
        std::string command;
        std::size_t out_bytes, err_bytes;  // what the server writes
    } cases[] = {
        {"head -c 20000000 /dev/zero | tr '\\0' x; echo e >&2; exit 4", 20000000, 2},
        {"head -c 9000000 /dev/zero | tr '\\0' y >&2", 0, 9000000},
        {"head -c 8388608 /dev/zero | tr '\\0' z", kCap, 0},  // exactly the cap: kept whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto run = halvo::testing::RunCore(
            EncodeJson(Json{{"id", 2}, {"method", "ssh.exec"}, {"params", Json{{"server_id", id}, {"command", c.command}}}}) +
                "\n",
            env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const Json r = Json::parse(run.out)["result"];
        for (auto [key, sent] : {std::pair{"stdout", c.out_bytes}, std::pair{"stderr", c.err_bytes}}) {
            const std::string text = r[key];
            if (sent <= kCap) {
                EXPECT_EQ(text.size(), sent) << key;
                continue;
            }
            ASSERT_EQ(text.size(), kCap + marker.size()) << key;
            EXPECT_TRUE(text.ends_with(marker)) << key;
            EXPECT_EQ(text.find_first_not_of(text[0]), kCap) << key;
        }
        if (c.out_bytes > kCap) {
            EXPECT_EQ(r["exit_code"], 4);  // the command ran to its end
#ifndef __SANITIZE_ADDRESS__
            // Sanitizer builds keep freed memory in quarantine: no peak to compare there.
            EXPECT_LT(run.max_rss_kib, 64 * 1024) << "peak resident memory in KiB";
#endif
        }
    }
}

// One core replaces a server's secret over and over while another runs
// commands on that server: every command finds a secret.
TEST_F(RemoteOps, CommandsNeverMissASecretAnotherCoreReplaces) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::map<std::string, std::string> env{{"HALVO_DB", dir_.str("core.db")}};
    const std::string id = CreateThroughTheCore(sshd, env);
    ASSERT_FALSE(id.empty());
    const std::string key = ReadFile(sshd.key_ed25519);
    halvo::testing::CoreDriver updater(halvo::testing::CoreBinary(), env);
    halvo::testing::CoreDriver runner(halvo::testing::CoreBinary(), env);

    std::atomic<bool> stop{false};
    std::atomic<int> updates{0};
    std::thread updating([&] {
        while (!stop) {
            const auto r = updater.Call("servers.update", {{"id", id},
                                                           {"name", "app-1"},
                                                           {"host", sshd.host},
                                                           {"port", sshd.port},
                                                           {"username", sshd.user},
                                                           {"auth_type", "ssh_key"},
                                                           {"secret", key}});
            if (!r.contains("result")) {
                ADD_FAILURE() << r.dump();
                return;
            }
            ++updates;
        }
    });
    for (int i = 0; i < 40; ++i) {
        const auto r = runner.Call("ssh.exec", {{"server_id", id}, {"command", "true"}}, std::chrono::seconds(30));
        ASSERT_TRUE(r.contains("result")) << i << ": " << r.dump();
        EXPECT_EQ(r["result"].value("status", ""), "success") << i << ": " << r.dump();
    }
    stop = true;
    updating.join();
    EXPECT_GT(updates.load(), 0);
}

TEST_F(RemoteOps, ThroughTheCoreProcess) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::map<std::string, std::string> env{{"HALVO_DB", dir_.str("core.db")}};
    const std::string id = CreateThroughTheCore(sshd, env);
    ASSERT_FALSE(id.empty());

    std::string input;
    input += EncodeJson(Json{{"id", 1}, {"method", "ssh.exec"},
                             {"params", Json{{"server_id", id}, {"command", "echo hi; exit 3"}}}}) + "\n";
    input += EncodeJson(Json{{"id", 2}, {"method", "ssh.exec"},
                             {"params", Json{{"server_id", id}, {"command", "rm -rf /tmp/halvo-ops-none"}}}}) + "\n";
    input += EncodeJson(Json{{"id", 3}, {"method", "ssh.exec"}, {"params", Json{{"server_id", id}, {"command", "uptime"}}}}) + "\n";
    auto run = halvo::testing::RunCore(input, env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::map<int, Json> replies;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        auto j = Json::parse(line);
        replies[j["id"].get<int>()] = j;
    }
    ASSERT_EQ(replies.size(), 3u) << run.out;
    EXPECT_EQ(replies[1]["result"]["status"], "failed");
    EXPECT_EQ(replies[1]["result"]["exit_code"], 3);
    EXPECT_EQ(replies[1]["result"]["stdout"], "hi\n");
    EXPECT_EQ(replies[2]["result"]["status"], "blocked");
    EXPECT_EQ(replies[3]["result"]["status"], "success");
    EXPECT_EQ(replies[3]["result"]["operation_id"], "");

    auto st = store::Store::Open(Context::Background(), dir_.str("core.db"));
    ASSERT_TRUE(st);
    auto logs = store::ListOperationLogs(Context::Background(), **st, {});
    ASSERT_TRUE(logs);
    std::set<std::string> ids;
    for (const auto& l : *logs) ids.insert(l.id);
    EXPECT_EQ(ids, (std::set<std::string>{replies[1]["result"]["operation_id"], replies[2]["result"]["operation_id"]}));

    // An upload's progress lines come before its reply.
    const std::string src = dir_.str("up.bin");
    halvo::testing::WriteFile(src, std::string(200000, 'x'));
    const std::string remote = "/tmp/halvo-ops-" + NewUUID() + ".bin";
    auto up = halvo::testing::RunCore(
        EncodeJson(Json{{"id", 7}, {"method", "sftp.operation"},
                        {"params", Json{{"server_id", id}, {"operation", "upload"}, {"local_path", src},
                                        {"remote_path", remote}, {"task_id", "t-1"}}}}) + "\n",
        env);
    ASSERT_EQ(up.exit_code, 0) << up.err;
    std::vector<Json> out;
    std::istringstream upLines(up.out);
    for (std::string line; std::getline(upLines, line);) out.push_back(Json::parse(line));
    ASSERT_GE(out.size(), 4u) << up.out;
    EXPECT_EQ(out.back()["id"], 7);
    EXPECT_EQ(out.back()["result"]["status"], "success") << up.out;
    std::vector<Json> events(out.begin(), out.end() - 1);
    for (const auto& e : events) EXPECT_FALSE(e.contains("id")) << EncodeJson(e);
    ExpectTransferEvents(events, "t-1", "upload", id, 200000);
    auto rm = halvo::testing::RunCore(
        EncodeJson(Json{{"id", 8}, {"method", "sftp.operation"},
                        {"params", Json{{"server_id", id}, {"operation", "delete"}, {"remote_path", remote},
                                        {"confirm_risk", true}}}}) + "\n",
        env);
    EXPECT_NE(rm.out.find("remote file deleted"), std::string::npos) << rm.out;
}

// Every destructive spelling sent through the real binary without
// confirm_risk is refused before it reaches the server: the files it aims at
// are still there afterwards.
TEST_F(RemoteOps, HighRiskFormsAreBlockedThroughTheCoreProcess) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::string shellId = SshdServer(sshd);
    const std::map<std::string, std::string> env{{"HALVO_DB", dir_.str("core.db")}};
    const std::string id = CreateThroughTheCore(sshd, env);
    ASSERT_FALSE(id.empty());
    const std::string d = "/tmp/halvo-gate-" + NewUUID();
    Shell(shellId, "mkdir -p " + d + "/sub && echo keep > " + d + "/f && echo keep > " + d + "/sub/g");
    const std::string check = "cat " + d + "/f " + d + "/sub/g; stat -c '%a %s' " + d + " " + d + "/f";
    const std::string before = Shell(shellId, check);

    const std::vector<std::string> forms = {
        "rm -rf @", "r''m -v -rf @", "rm -v -r -f @", "/bin/rm -v -R @", "rm @/f -f", "rmdir -p @/sub",
        "find @ -delete", "find @ -type f -exec rm {} +", "find @ -type f -exec unlink {} \\;",
        "find @ -execdir shred -u {} +", "shred -u @/f", "truncate -s 0 @/f", "dd if=/dev/zero of=@/f bs=1 count=1",
        "sh -c -- 'rm -v -r @'", "bash -c \"rm -v -r @\"", "dash -e -c 'rm -v -r @'",
        "script -qc 'rm -v -r @' /dev/null", "flock @/sub/g -c 'rm -v -r @'", "su -c 'rm -v -r @'",
        "sudo -s rm -v -r @", "ssh localhost rm -v -r @", "watch -n 1 rm -v -r @",
        "echo 'rm -v -r @' | sh", "bash <<< 'rm -v -r @'", "sh <<EOF\nrm -v -r @\nEOF", "printf 'rm -v -r @' | bash -s",
        "printf %s 'rm -v -r @' | base64 | base64 -d | sh", "X=rm; $X -v -r @", "/???/rm -v -r @",
        "timeout 5 rm -v -r @", "nohup rm -v -r @", "setsid rm -v -r @", "env -i rm -v -r @", "nice -n 5 rm -v -r @",
        "stdbuf -o0 rm -v -r @", "echo @ | xargs rm -v -r", "busybox rm -v -r @", "echo $(rm -v -r @)",
        "echo `rm -v -r @`", "cat <(rm -v -r @)", "true && { cd @; rm -v -r sub; }",
        "python3 -c 'import shutil; shutil.rmtree(\"@\")'", "python3 -c \"open('@/f','w')\"",
        "perl -e 'unlink \"@/f\"'", "chmod -R 000 @", "rsync -a --delete @/sub/ @/", "tar -cf /dev/null --remove-files @/f",
    };
    std::string input;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        std::string command = forms[i];
        for (std::size_t at = command.find('@'); at != std::string::npos; at = command.find('@', at + d.size())) {
            command.replace(at, 1, d);
        }
        input += EncodeJson(Json{{"id", i + 1},
                                 {"method", "ssh.exec"},
                                 {"params", Json{{"server_id", id}, {"command", command}, {"timeout_seconds", 5}}}}) +
                 "\n";
    }
    auto run = halvo::testing::RunCore(input, env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::map<std::size_t, Json> replies;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        auto j = Json::parse(line);
        if (j.contains("id")) replies[j["id"].get<std::size_t>()] = j;
    }
    ASSERT_EQ(replies.size(), forms.size()) << run.out;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i]);
        const Json& r = replies[i + 1]["result"];
        EXPECT_EQ(r["status"], "blocked") << r.dump();
        EXPECT_EQ(r["risk"]["level"], "high");
        EXPECT_EQ(r["risk"]["confirmation_required"], true);
        EXPECT_FALSE(r.contains("exit_code"));
        EXPECT_NE(r["operation_id"], "");  // audited
    }
    EXPECT_EQ(Shell(shellId, check), before);
    Shell(shellId, "rm -rf " + d);
}

}  // namespace
}  // namespace halvo::api
