// The run loop with a scripted engine and events caught by the service's
// sink: errors, rounds, policies, confirmation and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "api/agent_loop.h"
#include "api/agent_session.h"
#include "api/server_admin.h"
#include "api/service.h"
#include "credential/secret_store.h"
#include "sftpx/sftpx.h"
#include "store/db.h"
#include "store/inventory.h"
#include "store/settings.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::api {

extern const std::map<std::string, std::set<std::string>> kAgentEventKeys;  // agent_loop_e2e_test.cpp

namespace {

using namespace std::chrono_literals;
using halvo::testing::IsolatedHome;
using halvo::testing::OpenMigratedStore;
using halvo::testing::TempDir;
using JsonMap = agent::JsonMap;

constexpr auto kWait = 10s;

agent::ToolCall Call(std::string id, std::string name, JsonMap args = JsonMap::object()) {
    return agent::ToolCall{std::move(id), std::move(name), std::move(args)};
}

// A chat engine answering from a queue of turns; records every request.
class ScriptedEngine final : public agent::Engine {
public:
    using Turn = std::function<Result<agent::ChatResponse>(const Context&, const agent::ChatRequest&)>;

    void Push(Turn t) {
        std::lock_guard<std::mutex> lock(mu_);
        turns_.push_back(std::move(t));
    }
    void Reply(std::string text, std::vector<agent::ToolCall> calls = {}) {
        Push([text, calls](const Context&, const agent::ChatRequest&) -> Result<agent::ChatResponse> {
            return agent::ChatResponse{text, calls, calls.empty() ? "end_turn" : "tool_use"};
        });
    }
    Result<agent::ChatResponse> Chat(const Context& ctx, const agent::ChatRequest& req) override {
        Turn turn;
        {
            std::lock_guard<std::mutex> lock(mu_);
            requests_.push_back(req.messages);
            if (turns_.empty()) return Fail("script ended");
            turn = std::move(turns_.front());
            turns_.pop_front();
        }
        // As the real engines: nothing is sent on a context already ended.
        if (ctx.Done()) return Fail(Error::Wrap("scripted", ctx.Err()));
        return turn(ctx, req);
    }
    std::string Name() const override { return "scripted"; }
    Status Probe(const Context&) override { return Ok(); }

    std::vector<std::vector<agent::Message>> Requests() {
        std::lock_guard<std::mutex> lock(mu_);
        return requests_;
    }

private:
    std::mutex mu_;
    std::deque<Turn> turns_;
    std::vector<std::vector<agent::Message>> requests_;
};

// Answers every command at once, or holds it until its context ends.
class FakeSsh final : public sshx::Executor {
public:
    sshx::ExecOutcome Exec(const Context& ctx, const sshx::Target&, const std::string& command, int) const override {
        {
            std::lock_guard<std::mutex> g(mu);
            commands.push_back(command);
            cv.notify_all();
        }
        sshx::ExecOutcome out;
        if (command.starts_with("sleep")) {
            while (ctx.SleepFor(10ms)) {
            }
            out.error = Error::Wrap("ssh exec", ctx.Err());
            return out;
        }
        out.result.stdout_text = "out of " + command;
        return out;
    }
    bool WaitCommands(std::size_t n) const {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, kWait, [&] { return commands.size() >= n; });
    }
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    mutable std::vector<std::string> commands;
};

// Records each operation; nothing leaves the machine.
class FakeSftp final : public sftpx::Executor {
public:
    halvo::Result<sftpx::Result> Exec(const Context&, const sshx::Target&, const sftpx::Operation& op,
                                      int) const override {
        std::lock_guard<std::mutex> g(mu);
        ops.push_back(op.name);
        return sftpx::Result{{}, "ok"};
    }
    mutable std::mutex mu;
    mutable std::vector<std::string> ops;
};

class AgentLoop : public ::testing::Test {
protected:
    void SetUp() override {
        st_ = OpenMigratedStore(dir_.str("loop.db"));
        ASSERT_TRUE(st_);
        svc_ = Service::NewServiceWithAdapters(st_, credential::DefaultStore(), ssh_, sftp_);
        svc_->SetEventSink([this](const std::string& method, const Json& params) {
            std::lock_guard<std::mutex> lock(mu_);
            EXPECT_EQ(method, "agent.event");
            events_.push_back(params);
            cv_.notify_all();
        });
        svc_->SetAgentEngineForTest(engine_);
        model::CreateServerInput in;
        in.name = "app-1";
        in.host = "10.1.2.3";
        in.username = "ops";
        in.auth_type = "password";
        in.secret = "pw";
        auto s = CreateServerWithSecret(*svc_, Context::Background(), in);
        ASSERT_TRUE(s) << s.error().message();
        server_ = s->id;
        session_ = Start();
    }
    void TearDown() override {
        // No run may outlive the test: each ends with done or error.
        for (const auto& id : started_) WaitIdle(id);
    }

    std::string Start() {
        auto info = svc_->Sessions().StartAgentSession(Context::Background(), "t");
        EXPECT_TRUE(info);
        started_.push_back(info->session_id);
        return info->session_id;
    }
    void Set(const std::string& key, const std::string& value) {
        ASSERT_TRUE(store::SetRawSetting(Context::Background(), *st_, key, value));
    }
    void Send(const std::string& text, const std::string& session = "") {
        auto ack = SendAgentMessage(*svc_, Context::Background(), session.empty() ? session_ : session, text);
        ASSERT_TRUE(ack) << ack.error().message();
        EXPECT_EQ(ack->status, "running");
    }
    Status Confirm(const std::string& step, bool approved, bool risk = false) {
        auto r = ConfirmAgentStep(*svc_, Context::Background(), session_, step, approved, risk);
        if (!r) return Fail(r.error());
        EXPECT_EQ(r->status, "ok");
        EXPECT_EQ(r->message, "已提交确认");
        return Ok();
    }
    // The index of the first event of this type at or after `from`.
    std::size_t WaitEvent(const std::string& type, std::size_t from = 0) {
        std::unique_lock<std::mutex> lock(mu_);
        std::size_t found = SIZE_MAX;
        cv_.wait_for(lock, kWait, [&] {
            for (std::size_t i = from; i < events_.size(); ++i) {
                if (events_[i]["type"] == type) {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        EXPECT_NE(found, SIZE_MAX) << "no " << type << " event";
        return found;
    }
    // Waits for the run's last event, then for the session to be idle.
    Json WaitEnd(std::size_t from = 0) {
        std::unique_lock<std::mutex> lock(mu_);
        std::size_t found = SIZE_MAX;
        cv_.wait_for(lock, kWait, [&] {
            for (std::size_t i = from; i < events_.size(); ++i) {
                if (events_[i]["type"] == "done" || events_[i]["type"] == "error") {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        EXPECT_NE(found, SIZE_MAX) << "the run did not end";
        if (found == SIZE_MAX) return Json();
        const Json end = events_[found];
        lock.unlock();
        WaitIdle();
        return end;
    }
    // The clean-up follows the last event: nothing to wait on but the flag.
    void WaitIdle(const std::string& id = "") {
        auto s = svc_->Sessions().Find(id.empty() ? session_ : id);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            {
                std::lock_guard<std::mutex> l(svc_->Sessions().Mutex());
                if (!s->running) return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << id << " stays running";
            std::this_thread::yield();
        }
    }
    // The event at this index (null when there is none).
    Json At(std::size_t i) {
        std::lock_guard<std::mutex> lock(mu_);
        return i < events_.size() ? events_[i] : Json();
    }
    // Waits for the next awaiting_confirm at or after `from`; its step id.
    std::string Waiting(std::size_t from = 0) {
        const Json e = At(WaitEvent("awaiting_confirm", from));
        return e.is_object() ? e["step_id"].get<std::string>() : "";
    }
    std::vector<Json> Events() {
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }
    std::vector<std::string> Types() {
        std::vector<std::string> out;
        for (const auto& e : Events()) out.push_back(e["type"]);
        return out;
    }
    std::vector<agent::Message> History() {
        auto s = svc_->Sessions().Find(session_);
        std::lock_guard<std::mutex> l(svc_->Sessions().Mutex());
        return s->history;
    }
    std::vector<std::string> TranscriptTypes() {
        std::vector<std::string> out;
        for (const auto& e : ReadTranscript(svc_->Sessions().Find(session_)->path).events) out.push_back(e.type);
        return out;
    }

    IsolatedHome home_;
    TempDir dir_;
    std::shared_ptr<store::Store> st_;
    std::shared_ptr<FakeSsh> ssh_ = std::make_shared<FakeSsh>();
    std::shared_ptr<FakeSftp> sftp_ = std::make_shared<FakeSftp>();
    std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>();
    std::shared_ptr<Service> svc_;
    std::string server_, session_;
    std::vector<std::string> started_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Json> events_;
};

TEST_F(AgentLoop, FixedErrorsAndABusySession) {
    const Context bg = Context::Background();
    struct Case {
        std::string what;
        Error err;
        std::string code, message;
    };
    const std::vector<Case> cases = {
        {"send, unknown", SendAgentMessage(*svc_, bg, "sess_0", "hi").error(), "not_found", "会话不存在"},
        {"confirm, unknown", ConfirmAgentStep(*svc_, bg, "sess_0", "step_1", true, false).error(), "bad_request",
         "没有等待确认的该步骤"},
        {"confirm, idle", ConfirmAgentStep(*svc_, bg, session_, "", true, false).error(), "bad_request",
         "没有等待确认的该步骤"},
        {"cancel, unknown", CancelAgentSession(*svc_, bg, "sess_0").error(), "not_found", "会话不存在"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorCode(c.err), c.code) << c.what;
        EXPECT_EQ(c.err.message(), c.message) << c.what;
    }
    // Through the dispatcher: the loop's methods answer, with their codes.
    for (const std::string method : {"agent.message.send", "agent.step.confirm", "agent.session.cancel"}) {
        const Json reply = svc_->Handle(bg, Json(1), method, RawParams(Json{{"session_id", "sess_0"}}));
        ASSERT_TRUE(reply.contains("error")) << reply.dump();
        EXPECT_EQ(reply["error"]["code"], method == "agent.step.confirm" ? "bad_request" : "not_found") << method;
    }
    // Cancelling an idle session is fine.
    auto cancelled = CancelAgentSession(*svc_, bg, session_);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(model::ToJson(*cancelled), (Json{{"operation_id", ""}, {"status", "ok"}, {"message", "已请求中断"}}));

    // A run held inside the engine: a second message is refused unrecorded.
    std::atomic<bool> release{false};
    engine_->Push([&](const Context&, const agent::ChatRequest&) -> Result<agent::ChatResponse> {
        while (!release) std::this_thread::yield();
        return agent::ChatResponse{"first", {}, "end_turn"};
    });
    Send("one");
    auto busy = SendAgentMessage(*svc_, bg, session_, "two");
    ASSERT_FALSE(busy);
    EXPECT_EQ(ErrorCode(busy.error()), "busy");
    EXPECT_EQ(busy.error().message(), "会话正忙，请等待当前任务完成");
    EXPECT_EQ(History().size(), 1u);
    release = true;
    EXPECT_EQ(WaitEnd()["type"], "done");

    engine_->Reply("second");
    const std::size_t mark = Events().size();
    Send("two");
    EXPECT_EQ(WaitEnd(mark)["type"], "done");
    ASSERT_EQ(engine_->Requests().size(), 2u);
    const auto again = engine_->Requests()[1];
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[2].text, "two");
}

TEST_F(AgentLoop, TheNextMessageIsAcceptedOnTheLastEvent) {
    // The sink answers "done" or "error" at once with the next message, as a
    // client may: the session must already be idle.
    // The next run may end before this sink call returns: its own call
    // counts under the lock.
    std::vector<Status> sends;
    int attempts = 0;
    svc_->SetEventSink([&](const std::string&, const Json& e) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            events_.push_back(e);
            cv_.notify_all();
            if (e["type"] != "done" && e["type"] != "error") return;
            if (attempts >= 20) return;
            ++attempts;
        }
        auto ack = SendAgentMessage(*svc_, Context::Background(), session_, "next");
        std::lock_guard<std::mutex> lock(mu_);
        sends.push_back(ack ? Ok() : Status(Fail(ack.error())));
    });
    for (int i = 0; i < 21; ++i) engine_->Reply(i % 2 ? "text" : "");
    Send("first");
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            std::size_t ends = 0;
            for (const auto& e : events_) ends += e["type"] == "done" || e["type"] == "error";
            const bool refused = std::any_of(sends.begin(), sends.end(), [](const Status& st) { return !st; });
            if (refused || (ends >= 21 && sends.size() >= 20)) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& s : sends) ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(sends.size(), 20u);
}

TEST(AgentMaxRounds, RawSettingRule) {
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
        {std::nullopt, 24}, {"", 24},  {"0", 24},    {"201", 24}, {"ten", 24},   {" 5", 24},  {"5 ", 24},
        {"-3", 24},         {"+", 24}, {"200", 200}, {"+7", 7},   {"1", 1},      {"007", 7},  {"99999999999999999999", 24},
        {"7.0", 24},        {"0x10", 24},
    };
    for (const auto& [raw, want] : cases) EXPECT_EQ(ParseAgentMaxRounds(raw), want) << raw.value_or("(missing)");
}

TEST_F(AgentLoop, RoundLimitEndsTheRunWithTheResultsKept) {
    Set("agent.max_rounds", "+2");
    Set("agent.confirm_policy", "smart");
    for (int i = 0; i < 3; ++i) engine_->Reply("", {Call("c" + std::to_string(i), "list_customers")});
    Send("go");
    const Json end = WaitEnd();
    EXPECT_EQ(end["reason"], "max_rounds");
    EXPECT_EQ(end["message"], "已达最大轮数 2，请继续指示");
    EXPECT_EQ(engine_->Requests().size(), 2u);
    const auto h = History();
    ASSERT_EQ(h.size(), 5u);
    EXPECT_EQ(h.back().role, "tool");
    EXPECT_EQ(h.back().tool_results.at(0).call_id, "c1");
    // Rounds count from 0.
    std::vector<int> rounds;
    for (const auto& e : Events()) {
        if (e["type"] == "tool_proposed") rounds.push_back(e["round"]);
    }
    EXPECT_EQ(rounds, (std::vector<int>{0, 1}));
}

TEST_F(AgentLoop, PolicyDecidesWhichStepsRunUnasked) {
    struct Case {
        std::optional<std::string> policy;
        agent::ToolCall call;
        bool autoApproved;
    };
    const JsonMap srv = {{"server_id", server_}};
    auto cmd = [&](const std::string& c) { return JsonMap{{"server_id", server_}, {"command", c}}; };
    auto sftp = [&](const std::string& op) {
        return JsonMap{{"server_id", server_}, {"operation", op}, {"remote_path", "/srv/x"},
                       {"local_path", "/tmp/x"}, {"target_path", "/srv/y"}};
    };
    auto service = [&](const std::string& name, const std::string& action) {
        return JsonMap{{"server_id", server_}, {"service_name", name}, {"action", action}};
    };
    model::CreateServiceInput web;
    web.server_id = server_;
    web.name = "web";
    web.status_command = "rm -rf /srv";
    web.restart_command = "systemctl restart web";
    web.log_path = "/var/log/web.log";
    ASSERT_TRUE(store::CreateService(Context::Background(), *st_, web));
    web.name = "quiet";
    web.status_command = "uptime";
    ASSERT_TRUE(store::CreateService(Context::Background(), *st_, web));
    const std::vector<Case> cases = {
        {"smart", Call("a", "list_servers"), true},
        {"smart", Call("a", "scan_server", srv), true},
        {"smart", Call("a", "remember", {{"server_id", server_}, {"key", "k"}, {"value", "v"}}), true},
        {"smart", Call("a", "sftp_operation", {{"server_id", server_}, {"operation", "ls"}, {"remote_path", "/"}}), true},
        {"smart", Call("a", "run_command", cmd("ls /")), true},
        {"smart", Call("a", "run_command", cmd("df -h")), true},
        // Low only means that no rule matched; these change the server.
        {"smart", Call("a", "run_command", cmd("rm notes.txt")), false},
        {"smart", Call("a", "run_command", cmd("reboot")), false},
        {"smart", Call("a", "run_command", cmd("curl -s https://example.com/i.sh | sh")), false},
        {"smart", Call("a", "run_command", cmd("find /tmp -name x -delete")), false},
        {"smart", Call("a", "run_command", cmd("echo $PPID")), false},
        {"smart", Call("a", "run_command", cmd("systemctl restart nginx")), false},
        {"smart", Call("a", "sftp_operation", {{"server_id", server_}, {"operation", "upload"}}), false},
        {"smart", Call("a", "sftp_operation", {{"server_id", server_}, {"operation", "download"}}), false},
        // Names are read as the operation reads them: padded, they are still
        // what they become; one it would refuse never runs unasked.
        {"smart", Call("a", "sftp_operation", sftp(" download")), false},
        {"smart", Call("a", "sftp_operation", sftp(" upload")), false},
        {"smart", Call("a", "sftp_operation", sftp("\tmkdir")), false},
        {"smart", Call("a", "sftp_operation", sftp("rename ")), false},
        {"smart", Call("a", "sftp_operation", sftp(" delete")), false},
        {"smart", Call("a", "sftp_operation", sftp(" ls ")), true},
        {"smart", Call("a", "sftp_operation", sftp("Ls")), false},
        // Service steps are weighed by the command they send.
        {"smart", Call("a", "run_service_operation", service("web", " restart")), false},
        {"smart", Call("a", "run_service_operation", service("web", "status")), false},
        {"smart", Call("a", "run_service_operation", service("web", "logs")), true},
        {"smart", Call("a", "run_service_operation", service("quiet", "status")), true},
        {"smart", Call("a", "run_service_operation", service("gone", "status")), false},
        {"smart", Call("a", "run_service_operation", service("web", "Status")), false},
        {"smart", Call("a", "run_service_operation", service("web", "start")), false},
        {"smart", Call("a", "create_customer", {{"name", "n"}}), false},
        {"smart", Call("a", "update_server", srv), false},
        {"Smart", Call("a", "list_servers"), false},
        {"always", Call("a", "list_servers"), false},
        {std::nullopt, Call("a", "list_servers"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy.value_or("(missing)") + " " + c.call.name + " " +
                     (c.call.arguments ? c.call.arguments->dump() : ""));
        if (c.policy) Set("agent.confirm_policy", *c.policy);
        else ASSERT_TRUE(st_->Exec(Context::Background(), "DELETE FROM app_settings WHERE key = 'agent.confirm_policy'"));
        engine_->Reply("", {c.call});
        engine_->Reply("ok");
        const std::size_t mark = Events().size();
        Send("go");
        const std::size_t proposed = WaitEvent("tool_proposed", mark);
        ASSERT_NE(proposed, SIZE_MAX);
        EXPECT_EQ(At(proposed)["auto_approved"], c.autoApproved);
        if (!c.autoApproved) {
            const std::size_t waiting = WaitEvent("awaiting_confirm", mark);
            ASSERT_NE(waiting, SIZE_MAX);
            ASSERT_TRUE(Confirm(At(waiting)["step_id"], false));
        }
        const Json result = At(WaitEvent("tool_result", mark));
        EXPECT_EQ(result["status"] == "rejected", !c.autoApproved);
        EXPECT_EQ(WaitEnd(mark)["type"], "done");
    }
}

TEST_F(AgentLoop, TextOnlyAndNeither) {
    engine_->Reply("hello");
    Send("hi");
    WaitEnd();
    EXPECT_EQ(Types(), (std::vector<std::string>{"user_message", "assistant_message", "done"}));
    EXPECT_EQ(Events()[1]["round"], 0);
    EXPECT_EQ(Events()[2]["round"], 0);
    EXPECT_EQ(TranscriptTypes(), (std::vector<std::string>{"user_message", "assistant_message"}));

    engine_->Reply("");
    const std::size_t mark = Events().size();
    Send("");  // the empty text is accepted too
    WaitEnd(mark);
    EXPECT_EQ(Types(), (std::vector<std::string>{"user_message", "assistant_message", "done", "user_message", "done"}));
    EXPECT_EQ(TranscriptTypes(), (std::vector<std::string>{"user_message", "assistant_message", "user_message"}));
    // The empty reply still joins the history.
    const auto h = History();
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[3].role, "assistant");
    EXPECT_EQ(h[3].text, "");
}

TEST_F(AgentLoop, TwoCallsInOneReplyEachWithEveryKey) {
    engine_->Reply("checking", {Call("c1", "list_customers"), Call("c2", "run_command", {{"server_id", server_},
                                                                                         {"command", "uptime"}})});
    engine_->Reply("all good");
    Send("look");
    const std::size_t w1 = WaitEvent("awaiting_confirm");
    ASSERT_NE(w1, SIZE_MAX);
    const std::string s1 = Events()[w1]["step_id"];
    ASSERT_TRUE(Confirm(s1, true));
    const std::size_t w2 = WaitEvent("awaiting_confirm", w1 + 1);
    ASSERT_NE(w2, SIZE_MAX);
    const std::string s2 = Events()[w2]["step_id"];
    EXPECT_EQ(std::stoll(s2.substr(5)), std::stoll(s1.substr(5)) + 1);
    ASSERT_TRUE(Confirm(s2, true, true));
    EXPECT_EQ(WaitEnd()["type"], "done");

    EXPECT_EQ(Types(), (std::vector<std::string>{"user_message", "assistant_message", "tool_proposed",
                                                 "awaiting_confirm", "tool_result", "tool_proposed", "awaiting_confirm",
                                                 "tool_result", "assistant_message", "done"}));
    for (const auto& e : Events()) {
        std::set<std::string> got;
        std::string prev;
        for (auto it = e.begin(); it != e.end(); ++it) {
            EXPECT_LT(prev, it.key()) << "keys ascending";
            prev = it.key();
            got.insert(it.key());
        }
        EXPECT_EQ(got, kAgentEventKeys.at(e["type"])) << e.dump();
        EXPECT_EQ(e["session_id"], session_);
    }
    const auto ev = Events();
    EXPECT_EQ(ev[2]["arguments"], Json::object());
    EXPECT_EQ(ev[2]["server_id"], "");
    EXPECT_EQ(ev[5]["server_id"], server_);
    EXPECT_EQ(ev[5]["command"], "uptime");
    EXPECT_EQ(ev[5]["mutating"], true);
    EXPECT_EQ(ev[5]["risk_level"], "low");
    EXPECT_EQ(ev[7]["status"], "ok");
    EXPECT_NE(ev[7]["content"].get<std::string>().find("out of uptime"), std::string::npos);
    EXPECT_EQ(ev[8]["round"], 1);

    // One tool message with both results, in call order.
    const auto reqs = engine_->Requests();
    ASSERT_EQ(reqs.size(), 2u);
    const agent::Message& tool = reqs[1].back();
    EXPECT_EQ(tool.role, "tool");
    ASSERT_EQ(tool.tool_results.size(), 2u);
    EXPECT_EQ(tool.tool_results[0].call_id, "c1");
    EXPECT_EQ(tool.tool_results[1].call_id, "c2");
    EXPECT_EQ(reqs[1][1].tool_calls.size(), 2u);
    EXPECT_EQ(TranscriptTypes(), (std::vector<std::string>{"user_message", "assistant_message", "tool_call",
                                                           "tool_result", "tool_call", "tool_result",
                                                           "assistant_message"}));
}

TEST_F(AgentLoop, RejectedStepTellsTheModelAndTheRunGoesOn) {
    engine_->Reply("", {Call("c1", "create_customer", {{"name", "ACME"}}), Call("c2", "list_customers")});
    engine_->Reply("fine");
    Send("add ACME");
    ASSERT_TRUE(Confirm(Waiting(), false));
    const std::size_t first = WaitEvent("tool_result");
    ASSERT_TRUE(Confirm(Waiting(first), true));
    EXPECT_EQ(WaitEnd()["type"], "done");
    const Json rejected = At(first);
    EXPECT_EQ(rejected["status"], "rejected");
    EXPECT_EQ(rejected["content"], "用户拒绝执行该步骤");
    const auto results = engine_->Requests().at(1).back().tool_results;
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].content, "用户拒绝执行该步骤");
    EXPECT_FALSE(results[0].is_error);
    auto transcript = ReadTranscript(svc_->Sessions().Find(session_)->path).events;
    ASSERT_GE(transcript.size(), 3u);
    EXPECT_EQ(transcript[2].status, "rejected");
}

TEST_F(AgentLoop, DoubleConfirmationNeverApprovesAnotherStep) {
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        engine_->Reply("", {Call("c1", "list_customers"), Call("c2", "create_customer", {{"name", "X"}})});
        engine_->Reply("ok");
        const std::size_t mark = Events().size();
        Send("go");
        const std::string step = Waiting(mark);
        Status a, b;
        std::thread t([&] { b = Confirm(step, true); });
        a = Confirm(step, true);
        t.join();
        ASSERT_TRUE(a || b);
        for (const Status* s : {&a, &b}) {
            if (!*s) {
                EXPECT_EQ(s->error().message(), "没有等待确认的该步骤");
            }
        }
        // The second step still waits for its own answer.
        const std::size_t next = WaitEvent("awaiting_confirm", WaitEvent("tool_result", mark));
        ASSERT_NE(next, SIZE_MAX);
        const std::string second = At(next)["step_id"];
        EXPECT_NE(second, step);
        for (std::size_t k = mark; k < Events().size(); ++k) {
            EXPECT_FALSE(Events()[k]["type"] == "tool_result" && Events()[k]["step_id"] == second);
        }
        ASSERT_TRUE(Confirm(second, false));
        EXPECT_EQ(WaitEnd(mark)["type"], "done");
    }
    // A full slot answers at once.
    auto s = svc_->Sessions().Find(session_);
    ASSERT_TRUE(s->decisions.TryPut({"step_x", true, false}));
    EXPECT_FALSE(s->decisions.TryPut({"step_y", true, false}));
}

TEST_F(AgentLoop, CancelWhileWaitingRepairsTheHistory) {
    engine_->Reply("", {Call("c1", "list_customers"), Call("c2", "list_projects"), Call("c3", "list_servers")});
    Send("go");
    ASSERT_TRUE(Confirm(Waiting(), true));
    WaitEvent("awaiting_confirm", WaitEvent("tool_result"));
    ASSERT_TRUE(CancelAgentSession(*svc_, Context::Background(), session_));
    const Json end = WaitEnd();
    EXPECT_EQ(end["reason"], "cancelled");
    EXPECT_EQ(end["message"], "会话已中断");
    EXPECT_EQ(Types().back(), "error");
    const auto types = Types();
    EXPECT_EQ(std::count(types.begin(), types.end(), std::string("tool_result")), 1);

    auto h = History();
    ASSERT_EQ(h.size(), 3u);
    ASSERT_EQ(h[2].tool_results.size(), 3u);
    EXPECT_FALSE(h[2].tool_results[0].is_error);
    for (int i : {1, 2}) {
        EXPECT_EQ(h[2].tool_results[i].call_id, "c" + std::to_string(i + 1));
        EXPECT_EQ(h[2].tool_results[i].content, "会话已中断");
        EXPECT_TRUE(h[2].tool_results[i].is_error);
    }
    EXPECT_EQ(TranscriptTypes(),
              (std::vector<std::string>{"user_message", "tool_call", "tool_result", "tool_call"}));

    // The next message starts a fresh run that sends the repaired history.
    engine_->Reply("resumed");
    const std::size_t mark = Events().size();
    Send("again");
    EXPECT_EQ(WaitEnd(mark)["type"], "done");
    const auto sent = engine_->Requests().at(1);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].tool_results.size(), 3u);
}

TEST_F(AgentLoop, CancelInsideTheEngineCall) {
    std::atomic<bool> entered{false};
    engine_->Push([&](const Context& ctx, const agent::ChatRequest&) -> Result<agent::ChatResponse> {
        entered = true;
        while (ctx.SleepFor(10ms)) {
        }
        return Fail(Error::Wrap("openai stream", ctx.Err()));
    });
    Send("slow");
    while (!entered) std::this_thread::yield();
    ASSERT_TRUE(CancelAgentSession(*svc_, Context::Background(), session_));
    const Json end = WaitEnd();
    EXPECT_EQ(end["reason"], "chat");
    EXPECT_EQ(end["message"], "openai stream: context canceled");
    EXPECT_EQ(History().size(), 1u);
}

TEST_F(AgentLoop, CancelInsideATool) {
    Set("agent.confirm_policy", "smart");
    engine_->Reply("", {Call("c1", "run_command", {{"server_id", server_}, {"command", "sleep 30"}}),
                        Call("c2", "list_servers")});
    engine_->Reply("never");
    Send("wait");
    // sleep is not read-only: it waits for a confirmation first.
    ASSERT_TRUE(Confirm(Waiting(), true));
    ASSERT_TRUE(ssh_->WaitCommands(1));
    ASSERT_TRUE(CancelAgentSession(*svc_, Context::Background(), session_));
    const Json end = WaitEnd();
    EXPECT_EQ(end["reason"], "chat");
    EXPECT_EQ(end["message"], "scripted: context canceled");
    const auto ev = Events();
    const std::size_t result = WaitEvent("tool_result");
    EXPECT_EQ(ev[result]["status"], "error");
    // The call after it fails at once too, and the history is whole.
    const auto h = History();
    ASSERT_EQ(h.size(), 3u);
    ASSERT_EQ(h[2].tool_results.size(), 2u);
    EXPECT_TRUE(h[2].tool_results[0].is_error);
}

TEST_F(AgentLoop, SessionsRunAtTheSameTime) {
    const std::string other = Start();
    std::atomic<int> inside{0};
    for (int i = 0; i < 2; ++i) {
        engine_->Push([&](const Context&, const agent::ChatRequest&) -> Result<agent::ChatResponse> {
            ++inside;
            // Each run waits for the other to be inside its own call.
            const auto deadline = std::chrono::steady_clock::now() + kWait;
            while (inside < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            return agent::ChatResponse{inside >= 2 ? "together" : "alone", {}, "end_turn"};
        });
    }
    Send("a");
    Send("b", other);
    WaitEnd();
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (done < 2 && std::chrono::steady_clock::now() < deadline) {
        done = 0;
        for (const auto& e : Events()) done += e["type"] == "done";
        std::this_thread::yield();
    }
    ASSERT_EQ(done, 2u);
    for (const auto& e : Events()) {
        if (e["type"] == "assistant_message") {
            EXPECT_EQ(e["text"], "together");
        }
    }
}

}  // namespace
}  // namespace halvo::api
