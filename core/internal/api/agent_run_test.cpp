// The agent's tool calls: the argument readers, the step descriptions and
// every tool carried out on a temp database, with fake executors for the
// remote tools.
#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "api/agent_run.h"
#include "api/agent_prompt.h"
#include "api/agent_ssh.h"
#include "api/audited_ops.h"
#include "api/health.h"
#include "api/scan.h"
#include "api/server_admin.h"
#include "base/text.h"
#include "credential/secret_store.h"
#include "policy/command.h"
#include "store/audit.h"
#include "store/db.h"
#include "store/inventory.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using halvo::testing::IsolatedHome;
using halvo::testing::OpenMigratedStore;
using halvo::testing::TempDir;
using JsonMap = agent::JsonMap;

// The id is fixed because no assertion here reads it. Arguments default to an empty object, not
// null; the ReadersTable cases for absent or non-object arguments therefore build the ToolCall by
// hand.
agent::ToolCall Call(std::string name, JsonMap args = JsonMap::object()) {
    return agent::ToolCall{"call-1", std::move(name), std::move(args)};
}

// Keys come out in the order the Json value iterates them. Json keeps insertion order, so
// comparing the result with a fixed list pins the order of the fields as well as their names.
std::vector<std::string> Keys(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
}

// ---------------------------------------------------------------- readers

TEST(AgentToolArgs, ReadersTable) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // One value goes through all three readers, so a row shows how each treats a foreign type. The
    // text "60" is kept by ArgStr but is 0 for ArgInt, which takes no number out of a text, and
    // the text "true" is not true for ArgBool.
    struct Case {
        const char* json;  // the value of "v"; nullptr: missing
        std::string str;
        std::int64_t whole;
        bool boolean;
    } cases[] = {
        {"22", "22", 22, false},
        {"1.5", "1.5", 1, false},
        {"1e6", "1e+06", 1000000, false},
        {"1000000", "1e+06", 1000000, false},
        {"1234567", "1.234567e+06", 1234567, false},
        {"100000", "100000", 100000, false},
        {"123456.5", "123456.5", 123456, false},
        {"0.0001", "0.0001", 0, false},
        {"0.00001", "1e-05", 0, false},
        {"true", "true", 0, true},
        {"false", "false", 0, false},
        {"null", "", 0, false},
        {nullptr, "", 0, false},
        {"1e300", "1e+300", kMax, false},
        {"-1e300", "-1e+300", kMin, false},
        {"18446744073709551615", "1.8446744073709552e+19", kMax, false},
        {"9223372036854775807", "9.223372036854776e+18", kMax, false},
        {"\"60\"", "60", 0, false},
        {"\"true\"", "true", 0, false},
        {"45.9", "45.9", 45, false},
        {"-3", "-3", -3, false},
        {"-3.7", "-3.7", -3, false},
        {"-0.5", "-0.5", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "missing");
        JsonMap args = JsonMap::object();
        // A nullptr row leaves the key out altogether, which keeps "missing" a separate case from
        // the JSON null of the row before it, though both must read the same.
        if (c.json) args["v"] = JsonMap::parse(c.json);
        const auto call = Call("t", args);
        EXPECT_EQ(ArgStr(call, "v"), c.str);
        // Out-of-range numbers must stop at the ends of the 64-bit range, since converting such a
        // double to an integer directly is undefined in C++. 1e300 gives kMax, -1e300 gives kMin,
        // and 18446744073709551615, which fits only an unsigned integer, also gives kMax.
        EXPECT_EQ(ArgInt(call, "v"), c.whole);
        EXPECT_EQ(ArgBool(call, "v"), c.boolean);
    }
    // Lists and objects give some readable text; calls without arguments read empty.
    EXPECT_FALSE(ArgStr(Call("t", JsonMap{{"v", JsonMap::array({1, "a"})}}), "v").empty());
    // A call may carry no arguments at all, or something other than an object. Both must read as
    // if the key were missing, so the readers have to check for an object before looking up a key.
    EXPECT_EQ(ArgStr(agent::ToolCall{"c", "t", std::nullopt}, "v"), "");
    EXPECT_EQ(ArgInt(agent::ToolCall{"c", "t", JsonMap::array({1})}, "v"), 0);

    // Only null elements are dropped: ["a",null,3] gives two texts, while the empty text in
    // [1.5,true,""] is kept and the result has three. A lone "a" is not widened to a list of one.
    struct SliceCase {
        const char* json;
        std::vector<std::string> want;
    } slices[] = {
        {R"(["a",null,3])", {"a", "3"}},
        {R"([1.5,true,""])", {"1.5", "true", ""}},
        {"[]", {}},
        {"\"a\"", {}},
        {"null", {}},
        {R"({"a":1})", {}},
    };
    for (const auto& c : slices) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(ArgStrSlice(Call("t", JsonMap{{"tags", JsonMap::parse(c.json)}}), "tags"), c.want);
    }
    EXPECT_TRUE(ArgStrSlice(Call("t"), "tags").empty());
}

TEST(AgentToolArgs, JsonContentIsCompactOrSaysWhyNot) {
    // The expected text fixes two things: no spaces between tokens, and "b" staying ahead of "a",
    // so fields are written in the order they were added rather than sorted.
    EXPECT_EQ(JsonContent(Json{{"b", 1}, {"a", Json::array()}}), R"({"b":1,"a":[]})");
    // The writer refuses nothing it is given: invalid UTF-8 is replaced.
    EXPECT_EQ(JsonContent(Json("a\xff")), "\"a\\ufffd\"");
}

// ---------------------------------------------------------------- executeAgentTool

// Answers each command as the test says and records what reached it.
class FakeSsh final : public sshx::Executor {
public:
    sshx::ExecOutcome Exec(const Context&, const sshx::Target& target, const std::string& command,
                           int timeout) const override {
        // The lock keeps the three lists in step should calls overlap: entry i of each describes
        // the same command. Recording comes before the answer is chosen, so scan commands appear
        // in the lists too.
        std::lock_guard<std::mutex> g(mu);
        commands.push_back(command);
        timeouts.push_back(timeout);
        hosts.push_back(target.host);
        // The scan gets this fixed answer whatever outcome holds, because its output has to look
        // like the script's for the scan job to end as "success" in ScanAndStatus.
        if (command == LightweightScanScript()) {
            sshx::ExecOutcome out;
            out.result.stdout_text = "cpu 12.50\nmem 8000 2000\ndisk 1000 500\nload 0.10 0.20 0.30\nuptime up 3 days\n";
            return out;
        }
        return outcome;
    }
    // Exec is const in the interface, so whatever it records must be mutable. Tests read the lists
    // without taking the lock, which relies on Run having returned first.
    mutable std::mutex mu;
    mutable std::vector<std::string> commands, hosts;
    mutable std::vector<int> timeouts;
    // The answer to commands other than the scan script. As built it stands for a command that
    // succeeded; a test that sets it must set it again for the next case, as the value stays.
    sshx::ExecOutcome outcome;
};

class FakeSftp final : public sftpx::Executor {
public:
    halvo::Result<sftpx::Result> Exec(const Context&, const sshx::Target&, const sftpx::Operation& op,
                                      int) const override {
        std::lock_guard<std::mutex> g(mu);
        // Recorded before the error is looked at, so a failing operation still counts as one that
        // reached the executor. SftpOperations relies on this to tell "failed" from "blocked",
        // which adds nothing here.
        ops.push_back(op);
        if (!error.empty()) return Fail(error);
        // Success has an empty entry list, which the tool's result must show as [] rather than
        // null.
        return sftpx::Result{{}, "ok"};
    }
    mutable std::mutex mu;
    mutable std::vector<sftpx::Operation> ops;
    // Empty means operations succeed; anything else is the message each later call fails with,
    // until a test clears it.
    std::string error;
};

// Each test runs against its own migrated database holding one server, "app-1". Calls go through
// the real service and store, and only the two executors are fakes, so a test can check both the
// outcome and what would have reached the server.
class AgentTools : public ::testing::Test {
protected:
    void SetUp() override {
        st_ = OpenMigratedStore(dir_.str("tools.db"));
        // A fatal failure here also keeps GoogleTest from running the test body, so tests can use
        // svc_ and server_ without checking them.
        ASSERT_TRUE(st_);
        // The service shares the two fakes with the fixture, which is how a test can set the next
        // answer and read the recorded commands while the service uses the same objects.
        svc_ = Service::NewServiceWithAdapters(st_, credential::DefaultStore(), ssh_, sftp_);
        model::CreateServerInput in;
        in.name = "app-1";
        in.host = "10.1.2.3";
        in.username = "ops";
        // The password and its secret matter beyond creating the record:
        // ServersGoStraightToTheStore checks that an update through the agent leaves both the type
        // and the secret reference in place.
        in.auth_type = "password";
        in.secret = "pw";
        auto s = CreateServerWithSecret(*svc_, Context::Background(), in);
        ASSERT_TRUE(s) << s.error().message();
        server_ = s->id;
    }
    // Confirmation is off unless a test asks for it, so a risky step is blocked by default. This
    // goes straight to ExecuteAgentTool; DescribeAgentTool is not called on the way.
    AgentToolOutcome Run(const std::string& name, JsonMap args = JsonMap::object(), bool confirm = false) {
        return ExecuteAgentTool(*svc_, Context::Background(), kSession, confirm, Call(name, std::move(args)));
    }
    // A successful call's content as JSON.
    Json Ok(const std::string& name, JsonMap args = JsonMap::object()) {
        auto out = Run(name, std::move(args));
        // These are EXPECT and not ASSERT because GoogleTest's fatal assertions can only be used
        // in functions returning void. Content that does not parse is reported and comes back as a
        // null Json.
        EXPECT_FALSE(out.is_error) << name << ": " << out.content;
        auto j = ParseJson(out.content);
        EXPECT_TRUE(j) << out.content;
        return j ? *j : Json();
    }

    // Passed as the session id on each call, and expected back as the task id in audit records and
    // in the SFTP operation given to the executor.
    static constexpr const char* kSession = "sess-42";
    // Member order matters: home_ and dir_ are built before SetUp asks for the credential store
    // and opens the database. As members are destroyed in reverse, the fixture lets go of the
    // service and then the store before the directory holding the database file goes.
    IsolatedHome home_;
    TempDir dir_;
    std::shared_ptr<store::Store> st_;
    std::shared_ptr<FakeSsh> ssh_ = std::make_shared<FakeSsh>();
    std::shared_ptr<FakeSftp> sftp_ = std::make_shared<FakeSftp>();
    std::shared_ptr<Service> svc_;
    std::string server_;
};

// ---------------------------------------------------------------- describeAgentTool

// The operations' own readers of a name: trimmed, exact, else refused.
TEST(AgentToolDescribe, NameNormalizers) {
    // The same raw name is given to both readers, so each row also shows that one set of names is
    // refused by the other: "ls" is no service action and "restart" no SFTP operation. Case is not
    // folded and inner blanks are not removed, hence "Upload" and "down load" are refused.
    struct Case {
        std::string raw;
        std::string sftp, service;  // empty: refused
    } cases[] = {
        {"ls", "ls", ""},
        {" download", "download", ""},
        {"\tmkdir", "mkdir", ""},
        {"rename ", "rename", ""},
        {"\n upload\r\n", "upload", ""},
        {"delete\u3000", "delete", ""},  // ideographic space: trimmed like any other
        {"Upload", "", ""},
        {"DELETE", "", ""},
        {"down load", "", ""},
        {"", "", ""},
        {" restart", "", "restart"},
        {"stop\t", "", "stop"},
        {"status", "", "status"},
        {"Stop", "", ""},
        {"reload", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Quote(c.raw));
        auto op = NormalizeSFTPOperation(c.raw);
        EXPECT_EQ(op ? *op : "", c.sftp);
        auto action = NormalizeServiceAction(c.raw);
        EXPECT_EQ(action ? *action : "", c.service);
    }
    EXPECT_EQ(NormalizeSFTPOperation(" ").error().message(), "sftp operation is required");
    // The message quotes the name after trimming, so " Upload " is reported as "Upload". A name
    // that is blank once trimmed gets its own "is required" message, not one with empty quotes.
    EXPECT_EQ(NormalizeSFTPOperation(" Upload ").error().message(), "unsupported sftp operation \"Upload\"");
    EXPECT_EQ(NormalizeServiceAction(" Stop ").error().message(), "unsupported service action \"Stop\"");
}

// Checks the whole card for each kind of step. The services are created through the real tool
// first, because describing a service step looks its command up in the store; describing a step
// here runs nothing.
TEST_F(AgentTools, DescribeEveryTool) {
    // A service whose status command is not what its name says.
    ASSERT_FALSE(Run("create_service", JsonMap{{"server_id", server_},
                                               {"name", "nginx"},
                                               {"status_command", "rm -rf /srv"},
                                               {"start_command", "systemctl start nginx"},
                                               {"stop_command", "systemctl stop nginx"},
                                               {"restart_command", " systemctl restart nginx "},
                                               {"log_path", "/var/log/nginx.log"}})
                     .is_error);
    // This service exists but has no commands, which separates "service not found" from "found,
    // but nothing to run for this action". The card must refuse both, each with its own reason.
    ASSERT_FALSE(Run("create_service", JsonMap{{"server_id", server_}, {"name", "bare"}}).is_error);
    auto op = [&](std::string name, std::string action) {
        return JsonMap{{"server_id", server_}, {"service_name", std::move(name)}, {"action", std::move(action)}};
    };
    // All five arguments are always sent, the unused ones as empty texts. An upload without a
    // local path therefore tests an empty value, which must be refused like a missing one.
    auto sftp = [&](std::string operation, std::string remote, std::string local = "", std::string target = "") {
        return JsonMap{{"server_id", server_}, {"operation", std::move(operation)}, {"remote_path", std::move(remote)},
                       {"local_path", std::move(local)}, {"target_path", std::move(target)}};
    };
    // In each refused row the command is empty, the level is "low" and mutating is false. Code
    // that decides whether to run a step unasked must therefore look at refused first; the risk
    // and the mutating flag alone would make such a step look harmless.
    struct Case {
        std::string name;
        JsonMap args;
        std::string display, command, level;
        bool mutating;
        std::string refused;
    } cases[] = {
        {"list_servers", {}, "查询服务器列表", "", "low", false, ""},
        {"get_server_status", {{"server_id", "s"}}, "查询服务器状态", "", "low", false, ""},
        {"list_services", {}, "查询服务列表", "", "low", false, ""},
        {"scan_server", {}, "扫描服务器", "", "low", false, ""},
        // Service steps: the stored command, wherever the name had blanks.
        {"run_service_operation", op("nginx", " restart"), "服务 nginx：restart（服务器 app-1）",
         "systemctl restart nginx", "medium", true, ""},
        {"run_service_operation", op(" nginx ", "\tstop"), "服务 nginx：stop（服务器 app-1）", "systemctl stop nginx",
         "high", true, ""},
        {"run_service_operation", op("nginx", "start "), "服务 nginx：start（服务器 app-1）", "systemctl start nginx",
         "medium", true, ""},
        {"run_service_operation", op("nginx", "status"), "服务 nginx：status（服务器 app-1）", "rm -rf /srv", "high",
         true, ""},
        {"run_service_operation", op("nginx", "Stop"),
         "服务 nginx：Stop（无法执行：unsupported service action \"Stop\"）", "", "low", false,
         "unsupported service action \"Stop\""},
        {"run_service_operation", op("gone", "restart"), "服务 gone：restart（无法执行：服务不存在）", "", "low", false,
         "服务不存在"},
        {"run_service_operation", {{"server_id", "nope"}, {"service_name", "nginx"}, {"action", "status"}},
         "服务 nginx：status（无法执行：服务不存在）", "", "low", false, "服务不存在"},
        {"run_service_operation", {{"service_name", "nginx"}, {"action", "status"}},
         "服务 nginx：status（无法执行：server id is required）", "", "low", false, "server id is required"},
        {"run_service_operation", op("bare", "restart"),
         "服务 bare：restart（无法执行：service restart command is required）", "", "low", false,
         "service restart command is required"},
        // SFTP steps: the operation the name becomes, with trimmed paths.
        {"sftp_operation", sftp(" upload", "/srv/k ", "/home/me/my key\n"), "SFTP upload",
         R"(sftp upload "/home/me/my key" -> "/srv/k")", "medium", true, ""},
        {"sftp_operation", sftp(" download", "/etc/passwd", "/tmp/out put"), "SFTP download",
         R"(sftp download "/etc/passwd" -> "/tmp/out put")", "medium", true, ""},
        {"sftp_operation", sftp("rename ", "/a b", "", "/c\"d"), "SFTP rename", R"(sftp rename "/a b" -> "/c\"d")",
         "high", true, ""},
        {"sftp_operation", sftp("delete", "/srv/old"), "SFTP delete", R"(sftp delete "/srv/old")", "high", true, ""},
        {"sftp_operation", sftp("\tmkdir", "/srv/new"), "SFTP mkdir", R"(sftp mkdir "/srv/new")", "medium", true, ""},
        {"sftp_operation", sftp(" ls ", "/srv"), "SFTP ls", R"(sftp ls "/srv")", "low", false, ""},
        {"sftp_operation", sftp("Upload", "/x", "/y"), "SFTP Upload（无法执行：unsupported sftp operation \"Upload\"）",
         "", "low", false, "unsupported sftp operation \"Upload\""},
        {"sftp_operation", sftp(" upload", "/x"), "SFTP upload（无法执行：local path and remote path are required）", "",
         "low", false, "local path and remote path are required"},
        {"sftp_operation", sftp("", "/x"), "SFTP（无法执行：sftp operation is required）", "", "low", false,
         "sftp operation is required"},
        {"sftp_operation", {{"server_id", "nope"}, {"operation", "ls"}, {"remote_path", "/"}},
         "SFTP ls（无法执行：服务器不存在）", "", "low", false, "服务器不存在"},
        {"list_customers", {}, "list_customers", "", "low", false, ""},
        {"create_customer", {{"name", "Acme"}}, "新增客户 Acme", "", "medium", true, ""},
        {"update_customer", {{"name", "Acme"}}, "编辑客户 Acme", "", "medium", true, ""},
        {"list_projects", {}, "list_projects", "", "low", false, ""},
        {"create_project", {{"name", "Shop"}}, "新增项目 Shop", "", "medium", true, ""},
        {"update_project", {{"name", "Shop"}}, "编辑项目 Shop", "", "medium", true, ""},
        {"create_server", {{"name", "web"}, {"host", "10.0.0.1"}}, "新增服务器 web (10.0.0.1)", "", "medium", true, ""},
        {"update_server", {{"name", "web"}, {"host", "10.0.0.1"}}, "编辑服务器 web (10.0.0.1)", "", "medium", true, ""},
        // Service records: the commands they store, as the store keeps them.
        {"create_service",
         {{"server_id", server_}, {"name", " api "}, {"status_command", " curl -fsS localhost:8080/health "},
          {"restart_command", "systemctl restart api"}},
         "新增服务 api（服务器 app-1）",
         "status_command: curl -fsS localhost:8080/health\nstart_command:\nstop_command:\n"
         "restart_command: systemctl restart api",
         "medium", true, ""},
        {"update_service", {{"id", "x"}, {"server_id", "nope"}, {"name", "api"}, {"stop_command", "kill -9 -1"}},
         "编辑服务 api（服务器 nope）", "status_command:\nstart_command:\nstop_command: kill -9 -1\nrestart_command:",
         "medium", true, ""},
        {"remember", {{"key", "docker-needs-sudo"}}, "记下记忆「docker-needs-sudo」", "", "low", false, ""},
        {"remember", {}, "记下记忆", "", "low", false, ""},
        {"forget", {{"key", "k"}}, "忘掉记忆「k」", "", "low", false, ""},
        {"forget", {}, "忘掉记忆", "", "low", false, ""},
        {"drop_database", {{"name", "x"}}, "drop_database", "", "low", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        // Rows written with {} hold a null JsonMap, which is swapped for an empty object so that
        // the call looks like one whose model sent no fields.
        const auto d =
            DescribeAgentTool(*svc_, Context::Background(), Call(c.name, c.args.is_null() ? JsonMap::object() : c.args));
        EXPECT_EQ(d.display, c.display);
        EXPECT_EQ(d.command, c.command);
        EXPECT_EQ(d.risk.level, c.level);
        EXPECT_EQ(d.mutating, c.mutating);
        EXPECT_EQ(d.refused, c.refused);
        // Service steps carry the operation's record; the fixed kinds carry no rules.
        if (c.name != "run_service_operation" || !c.refused.empty()) {
            // Comparing the whole record rather than the level alone makes a stray rule or flag
            // fail the test. An SFTP delete is "high", for example, yet its record holds just that
            // level.
            EXPECT_EQ(d.risk, (model::CommandRisk{c.level, {}, false}));
        }
    }
}

// A service step is weighed as services.operation weighs it, so the
// operation's gate and the card agree.
TEST_F(AgentTools, ServiceStepCarriesTheOperationsRisk) {
    ASSERT_FALSE(Run("create_service", JsonMap{{"server_id", server_},
                                               {"name", "web"},
                                               {"status_command", "rm -rf /srv"},
                                               {"restart_command", "systemctl restart web"},
                                               {"log_path", "/var/log/web.log"}})
                     .is_error);
    for (const std::string action : {"status", "restart", "logs"}) {
        SCOPED_TRACE(action);
        // The card gets the action with a leading blank while the plan below gets the exact name,
        // so equal results show that the name is trimmed before the service's command is looked up
        // and weighed.
        const JsonMap args{{"server_id", server_}, {"service_name", "web"}, {"action", " " + action}, {"lines", 20}};
        const auto d = DescribeAgentTool(*svc_, Context::Background(), Call("run_service_operation", args));
        model::ServiceOperationInput in;
        in.server_id = server_;
        in.service_name = "web";
        in.action = action;
        in.lines = 20;
        auto plan = PlanServiceOperation(*svc_, Context::Background(), in);
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(d.command, plan->command);
        EXPECT_EQ(d.risk, plan->risk);
        // And what runs is that command.
        ASSERT_FALSE(Run("run_service_operation", args, true).content.empty());
        // The step above ran with confirmation given, since the status command is rm -rf /srv,
        // which is rated high whatever the action is called. Each round sends one command, so the
        // last one recorded belongs to this action.
        EXPECT_EQ(ssh_->commands.back(), d.command);
    }
    // Index 0 is the status command, 1 the restart and 2 the logs, in the order of the loop;
    // creating the service sent nothing. For logs there is no stored command: it is built from the
    // log path, quoted for the shell, and the 20 lines asked for.
    EXPECT_EQ(ssh_->commands[1], "systemctl restart web");
    EXPECT_EQ(ssh_->commands[2], "tail -n 20 '/var/log/web.log'");
}

TEST_F(AgentTools, RunCommandCarriesThePolicysRecord) {
    for (const std::string command : {"rm -rf /srv/app", "uptime", "systemctl restart nginx"}) {
        SCOPED_TRACE(command);
        const auto d =
            DescribeAgentTool(*svc_, Context::Background(), Call("run_command", JsonMap{{"command", " " + command + "\n"}}));
        EXPECT_EQ(d.display, "执行命令");
        EXPECT_EQ(d.command, command);  // trimmed, as ssh.exec runs it
        // Holds even for "uptime": the tool counts as mutating whatever the command is, and only
        // the risk record tells commands apart.
        EXPECT_TRUE(d.mutating);
        EXPECT_EQ(d.risk, policy::AssessCommand(command));
    }
    // The loop compares the card with the policy and would still pass if both changed together.
    // These fixed values pin the result for one command that must ask first.
    const auto high = DescribeAgentTool(*svc_, Context::Background(),
                                        Call("run_command", JsonMap{{"command", "rm -rf /srv/app"}}));
    EXPECT_EQ(high.risk.level, "high");
    EXPECT_TRUE(high.risk.confirmation_required);
}

TEST_F(AgentTools, RunCommandOutcomesAndIdentity) {
    // Here status is what the result record says, isError what the model is told, and runs whether
    // the command reached the executor. A failed command and a blocked one are both errors, but
    // only the first has run.
    struct Case {
        std::string name, command;
        bool confirm;
        sshx::ExecOutcome outcome;
        std::string status;
        bool isError, runs;
    } cases[] = {
        {"success", "touch /tmp/a", false, {}, "success", false, true},
        {"non-zero exit", "touch /tmp/b", false, {{2, "", "nope"}, {}}, "failed", true, true},
        {"run failure", "touch /tmp/c", false, {{}, Error::New("broken pipe")}, "failed", true, true},
        {"blocked without confirmation", "rm -rf /srv/app", false, {}, "blocked", true, false},
        {"confirmed", "rm -rf /srv/app", true, {}, "success", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, because the fake keeps its answer: the broken pipe of one case
        // would otherwise still be there when the confirmed command runs.
        ssh_->outcome = c.outcome;
        const auto before = ssh_->commands.size();
        auto out = Run("run_command", JsonMap{{"server_id", server_}, {"command", c.command}, {"reason", "why"}},
                       c.confirm);
        EXPECT_EQ(out.is_error, c.isError) << out.content;
        auto r = ParseJson(out.content);
        ASSERT_TRUE(r) << out.content;
        EXPECT_EQ((*r)["status"], c.status);
        EXPECT_EQ((*r)["command"], c.command);
        EXPECT_EQ(ssh_->commands.size() - before, c.runs ? 1u : 0u);
        // A blocked call also has an operation id and a log entry, so what the agent tried is on
        // record even though nothing ran.
        const std::string opId = (*r)["operation_id"];
        auto log = store::GetOperationLog(Context::Background(), *st_, opId);
        ASSERT_TRUE(log) << opId;
        EXPECT_EQ(log->actor_type, "agent");
        // The actor id stays empty for the agent; the agent name together with the session in
        // task_id says who acted.
        EXPECT_EQ(log->actor_id, "");
        EXPECT_EQ(log->agent_name, "HalvoAgent");
        EXPECT_EQ(log->task_id, kSession);
        EXPECT_EQ(log->reason, "why");
    }
    // An unknown server is an error of the operation, not a result.
    auto missing = Run("run_command", JsonMap{{"server_id", "nope"}, {"command", "uptime"}});
    EXPECT_TRUE(missing.is_error);
    // The content here is the bare error text, not JSON. Code reading a run_command outcome has to
    // allow for both forms, since a failed or blocked command also sets the error flag but carries
    // a full record.
    EXPECT_EQ(missing.content, "sql: no rows in result set");
}

TEST_F(AgentTools, RunCommandTimeoutIsBounded) {
    // The expected value is what the executor receives. The argument is first cut to a whole
    // number and then held between 0 and 600: 45.9 gives 45, 0.5 gives 0, -3 gives 0 and 601 gives
    // 600. 1e300 is clamped to the 64-bit maximum and then to 600, while the text "60" reads as 0,
    // the same as no timeout at all.
    struct Case {
        const char* json;  // nullptr: absent
        int want;
    } cases[] = {{"0.5", 0}, {"0", 0}, {"-3", 0}, {nullptr, 0}, {"601", 600}, {"10000", 600},
                 {"45.9", 45}, {"\"60\"", 0}, {"1e300", 600}, {"1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "absent");
        JsonMap args{{"server_id", server_}, {"command", "uptime"}};
        if (c.json) args["timeout_seconds"] = JsonMap::parse(c.json);
        ASSERT_FALSE(Run("run_command", args).is_error);
        EXPECT_EQ(ssh_->timeouts.back(), c.want);
    }
}

TEST_F(AgentTools, ServiceOperations) {
    auto svc = Ok("create_service", JsonMap{{"server_id", server_},
                                            {"name", "web"},
                                            {"status_command", "systemctl status web"},
                                            {"stop_command", "systemctl stop web"},
                                            {"log_path", "/var/log/web.log"}});
    EXPECT_EQ(svc["name"], "web");

    auto status = Run("run_service_operation",
                      JsonMap{{"server_id", server_}, {"service_name", "web"}, {"action", "status"}});
    EXPECT_FALSE(status.is_error) << status.content;
    EXPECT_EQ(ssh_->commands.back(), "systemctl status web");

    ASSERT_FALSE(Run("run_service_operation",
                     JsonMap{{"server_id", server_}, {"service_name", "web"}, {"action", "logs"}, {"lines", 50.7}})
                     .is_error);
    // The 50.7 lines asked for were truncated to 50, not rounded to 51, before the command was
    // built.
    EXPECT_EQ(ssh_->commands.back(), "tail -n 50 '/var/log/web.log'");
    EXPECT_EQ(ssh_->timeouts.back(), 0);

    // Stop needs confirmation: blocked, flagged, the whole record kept.
    const auto ran = ssh_->commands.size();
    auto stop = Run("run_service_operation",
                    JsonMap{{"server_id", server_}, {"service_name", "web"}, {"action", "stop"}, {"reason", "r"}});
    EXPECT_TRUE(stop.is_error);
    auto r = ParseJson(stop.content);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["status"], "blocked");
    EXPECT_EQ((*r)["audit_log"]["task_id"], kSession);
    EXPECT_EQ((*r)["audit_log"]["actor_type"], "agent");
    // The stop command was held back before the executor: the count taken before the call has not
    // moved.
    EXPECT_EQ(ssh_->commands.size(), ran);

    auto unknown = Run("run_service_operation",
                       JsonMap{{"server_id", server_}, {"service_name", "nginx"}, {"action", "status"}});
    EXPECT_TRUE(unknown.is_error);
    // A call that is carried out names the service and the server id in its error, whereas the
    // card for the same mistake shows only the short "服务不存在".
    EXPECT_EQ(unknown.content, "service \"nginx\" not found on server " + Quote(server_));
}

TEST_F(AgentTools, SftpOperations) {
    auto ls = Run("sftp_operation", JsonMap{{"server_id", server_}, {"operation", "ls"}, {"remote_path", "/srv"}});
    EXPECT_FALSE(ls.is_error) << ls.content;
    ASSERT_EQ(sftp_->ops.size(), 1u);
    // The session id travels down to the executor with the operation itself, not only into the
    // audit record.
    EXPECT_EQ(sftp_->ops[0].task_id, kSession);
    EXPECT_EQ(ParseJson(ls.content)->at("entries"), Json::array());

    sftp_->error = "permission denied";
    auto failed = Run("sftp_operation", JsonMap{{"server_id", server_}, {"operation", "mkdir"}, {"remote_path", "/x"}});
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(ParseJson(failed.content)->at("status"), "failed");

    auto blocked =
        Run("sftp_operation", JsonMap{{"server_id", server_}, {"operation", "delete"}, {"remote_path", "/srv/x"}});
    EXPECT_TRUE(blocked.is_error);
    EXPECT_EQ(ParseJson(blocked.content)->at("status"), "blocked");
    // Two operations reached the executor: the ls and the mkdir that failed there. The delete was
    // blocked before that point, so it must not have been added.
    EXPECT_EQ(sftp_->ops.size(), 2u);

    // A padded name runs as the operation it becomes.
    sftp_->error.clear();
    ASSERT_FALSE(
        Run("sftp_operation", JsonMap{{"server_id", server_}, {"operation", "\tmkdir "}, {"remote_path", " /srv/n "}})
            .is_error);
    EXPECT_EQ(sftp_->ops.back().name, "mkdir");
    EXPECT_EQ(sftp_->ops.back().remote_path, "/srv/n");

    auto bad = Run("sftp_operation", JsonMap{{"server_id", server_}, {"operation", "chmod"}});
    EXPECT_TRUE(bad.is_error);
    // A name that is refused gives plain text, unlike the failed and blocked calls above, whose
    // content is a JSON record with a status.
    EXPECT_EQ(bad.content, "unsupported sftp operation \"chmod\"");
}

TEST_F(AgentTools, ScanAndStatus) {
    auto scan = Ok("scan_server", JsonMap{{"server_id", server_}});
    EXPECT_EQ(Keys(scan), (std::vector<std::string>{"data", "id"}));
    // The id at the top repeats the job's id from inside data, so the two must be filled from the
    // same job.
    EXPECT_EQ(scan["id"], scan["data"]["job"]["id"]);
    EXPECT_EQ(scan["data"]["job"]["status"], "success");
    EXPECT_EQ(ssh_->commands.back(), LightweightScanScript());

    auto status = Ok("get_server_status", JsonMap{{"server_id", server_}});
    EXPECT_EQ(status, model::ToJson(*ServerStatus(*svc_, Context::Background(), server_)));
    EXPECT_TRUE(Run("get_server_status", JsonMap{{"server_id", "nope"}}).is_error);
    // Without a server_id the reader gives an empty text, and the operation turns that into an
    // error rather than scanning some default server.
    EXPECT_TRUE(Run("scan_server").is_error);
}

TEST_F(AgentTools, InventoryRecords) {
    // An empty list must be written as [] and not as null, so the text itself is compared.
    EXPECT_EQ(Run("list_customers").content, "[]");
    EXPECT_EQ(Run("list_projects").content, "[]");
    EXPECT_EQ(Run("list_services").content, "[]");

    auto noName = Run("create_customer", JsonMap{{"contact", "x"}});
    EXPECT_TRUE(noName.is_error);
    EXPECT_FALSE(noName.content.empty());

    auto cust = Ok("create_customer", JsonMap{{"name", "Acme"}, {"contact", "c@acme"}, {"note", "vip"}});
    // Left-out fields are passed empty.
    auto updated = Ok("update_customer", JsonMap{{"id", cust["id"]}, {"name", "Acme 2"}});
    EXPECT_EQ(updated["name"], "Acme 2");
    // The update sent only the id and the name, and "c@acme" and "vip" are gone. An update
    // replaces these fields, so whoever edits a record through the agent has to send the values
    // that should stay.
    EXPECT_EQ(updated["contact"], "");
    EXPECT_EQ(updated["note"], "");
    EXPECT_EQ(Ok("list_customers").size(), 1u);

    auto proj = Ok("create_project", JsonMap{{"customer_id", cust["id"]}, {"name", "Shop"}, {"description", "d"}});
    auto proj2 = Ok("update_project", JsonMap{{"id", proj["id"]}, {"customer_id", cust["id"]}, {"name", "Shop 2"}});
    EXPECT_EQ(proj2["description"], "");
    EXPECT_EQ(Ok("list_projects", JsonMap{{"customer_id", cust["id"]}}).size(), 1u);
    // Filtering by a customer that does not exist is no error; it simply matches nothing.
    EXPECT_EQ(Ok("list_projects", JsonMap{{"customer_id", "other"}}), Json::array());

    auto svcRec = Ok("create_service", JsonMap{{"server_id", server_}, {"name", "web"}, {"port", 8080}});
    EXPECT_EQ(svcRec["port"], 8080);
    auto svc2 = Ok("update_service", JsonMap{{"id", svcRec["id"]}, {"server_id", server_}, {"name", "web2"}});
    EXPECT_EQ(svc2["name"], "web2");
    // The port went from 8080 to nothing because the update left it out. The check accepts either
    // form of that in the JSON, a missing field or a zero.
    EXPECT_FALSE(svc2.contains("port") && svc2["port"] != 0);
    EXPECT_EQ(Ok("list_services", JsonMap{{"server_id", server_}}).size(), 1u);
    EXPECT_EQ(Ok("list_services", JsonMap{{"server_id", "other"}}), Json::array());
}

TEST_F(AgentTools, ServersGoStraightToTheStore) {
    auto created = Ok("create_server", JsonMap{{"name", "db"},
                                               {"host", "10.0.0.9"},
                                               {"port", "22"},
                                               {"username", "root"},
                                               {"tags", JsonMap::parse(R"(["a",null,3])")},
                                               {"monitor_enabled", "true"}});
    EXPECT_EQ(created["port"], 22);  // the text "22" reads as 0, which the store makes 22
    EXPECT_EQ(created["tags"], (Json{"a", "3"}));
    // The argument was the text "true", and only the JSON literal counts, so monitoring stays off.
    EXPECT_EQ(created["monitor_enabled"], false);
    auto auth = store::GetServerAuth(Context::Background(), *st_, created["id"].get<std::string>());
    ASSERT_TRUE(auth);
    // The call named no authentication, and the stored type is empty rather than some default
    // method.
    EXPECT_EQ(auth->type, "");

    // An update leaves authentication as it was; left-out fields go empty.
    auto before = store::GetServerAuth(Context::Background(), *st_, server_);
    ASSERT_TRUE(before);
    auto updated = Ok("update_server", JsonMap{{"id", server_},
                                               {"name", "app-renamed"},
                                               {"host", "10.1.2.4"},
                                               {"username", "deploy"},
                                               {"port", 2222.9},
                                               {"monitor_enabled", true}});
    EXPECT_EQ(updated["name"], "app-renamed");
    EXPECT_EQ(updated["port"], 2222);
    EXPECT_EQ(updated["note"], "");
    EXPECT_EQ(updated["auth_type"], "password");
    EXPECT_EQ(updated["has_auth_secret"], true);
    EXPECT_EQ(updated["tags"], Json::array());
    EXPECT_EQ(updated["monitor_enabled"], true);
    auto after = store::GetServerAuth(Context::Background(), *st_, server_);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->type, before->type);
    // The reference is compared as well as the type, so storing the secret again under a new
    // reference would also fail here.
    EXPECT_EQ(after->secret_ref, before->secret_ref);
    EXPECT_EQ(Ok("list_servers").size(), 2u);

    auto missing = Run("update_server", JsonMap{{"id", "nope"}, {"name", "x"}, {"host", "h"}});
    EXPECT_TRUE(missing.is_error);
}

TEST_F(AgentTools, Memories) {
    auto global = Ok("remember", JsonMap{{"key", "docker-needs-sudo"}, {"content", "yes"}});
    EXPECT_EQ(global["key"], "docker-needs-sudo");
    // Without a server the memory applies globally. Reading with a default accepts both a missing
    // server_id and an empty one.
    EXPECT_EQ(global.value("server_id", ""), "");
    auto scoped = Ok("remember", JsonMap{{"server_id", server_}, {"key", "k"}, {"content", "v"}});
    EXPECT_EQ(scoped["server_id"], server_);

    auto gone = Ok("forget", JsonMap{{"server_id", server_}, {"key", "k"}});
    EXPECT_EQ(gone["status"], "deleted");
    auto missing = Run("forget", JsonMap{{"server_id", server_}, {"key", "k"}});
    // Forgetting is repeatable: the second call finds nothing and says so with the status
    // "missing", but the model is not told that it failed.
    EXPECT_FALSE(missing.is_error);
    EXPECT_EQ(ParseJson(missing.content)->at("status"), "missing");
}

// Every tool the model is offered is one that runs.
TEST_F(AgentTools, EveryCatalogueToolIsKnown) {
    const auto specs = AgentToolSpecs();
    // The fixed count makes the test fail when a tool is added to or dropped from the catalogue,
    // so the change has to be made here on purpose.
    EXPECT_EQ(specs.size(), 19u);
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        // The tools are called without arguments and may well fail for that reason; only the
        // unknown-tool text counts against them. Searching from position 0 backwards matches the
        // text as a prefix, so the same words further inside a message would not matter.
        EXPECT_EQ(Run(spec.name).content.rfind("未知工具", 0), std::string::npos);
    }
}

TEST_F(AgentTools, UnknownToolsReachNothing) {
    auto out = Run("drop_database", JsonMap{{"name", "prod"}});
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.content, "未知工具 \"drop_database\"");
    auto odd = Run("a\"b\\c\n");
    // The name comes from the model, so it is quoted with its quote, backslash and line break
    // escaped, which keeps the message on one line.
    EXPECT_EQ(odd.content, "未知工具 \"a\\\"b\\\\c\\n\"");
    // Names are exact.
    EXPECT_TRUE(Run("List_Servers").is_error);
    // Nothing at all was sent over SSH, which also shows that the fixture's own setup sends no
    // command.
    EXPECT_TRUE(ssh_->commands.empty());
}

}  // namespace
}  // namespace halvo::api
