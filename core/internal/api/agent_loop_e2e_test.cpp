// The run loop end to end: the built core driven line by line, with the fake
// chat server, the fake command-line tools and the test sshd.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "base/ids.h"
#include "base/text.h"
#include "core_driver.h"
#include "fake_chat.h"
#include "fake_cli.h"
#include "store/db.h"
#include "store/settings.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using namespace std::chrono_literals;
using halvo::testing::CoreDriver;
using halvo::testing::FakeChatServer;
using halvo::testing::FakeCli;
using halvo::testing::FakeToolCall;
using halvo::testing::IsolatedHome;
using halvo::testing::TempDir;
using J = nlohmann::ordered_json;

constexpr auto kWait = 10s;

}  // namespace

// Every key of each agent.event type; the unit tests read it too.
extern const std::map<std::string, std::set<std::string>> kAgentEventKeys;
const std::map<std::string, std::set<std::string>> kAgentEventKeys = {
    {"user_message", {"type", "session_id", "text"}},
    {"assistant_delta", {"type", "session_id", "round", "text"}},
    {"assistant_message", {"type", "session_id", "round", "text"}},
    {"tool_proposed",
     {"type", "session_id", "step_id", "round", "tool", "arguments", "display", "command", "risk_level", "mutating",
      "auto_approved", "server_id"}},
    {"awaiting_confirm", {"type", "session_id", "step_id"}},
    {"tool_result",
     {"type", "session_id", "step_id", "status", "content", "tool", "display", "command", "risk_level", "mutating",
      "auto_approved", "server_id"}},
    {"done", {"type", "session_id", "round"}},
    {"error", {"type", "session_id", "reason", "message"}},
};

namespace {

void ExpectKeys(const J& event) {
    std::set<std::string> got;
    for (auto it = event.begin(); it != event.end(); ++it) got.insert(it.key());
    const std::string type = event.value("type", "");
    ASSERT_TRUE(kAgentEventKeys.contains(type)) << event.dump();
    EXPECT_EQ(got, kAgentEventKeys.at(type)) << event.dump();
}

std::vector<std::string> Types(const std::vector<J>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.value("type", ""));
    return out;
}

class AgentLoopE2E : public ::testing::Test {
protected:
    void Start() { core_ = std::make_unique<CoreDriver>(halvo::testing::CoreBinary(), Env()); }
    std::map<std::string, std::string> Env() const { return {{"HALVO_DB", dir_.str("core.db")}}; }

    J Ok(const std::string& method, const J& params = nullptr) {
        const J r = core_->Call(method, params, kWait);
        EXPECT_TRUE(r.contains("result")) << method << " " << params.dump() << " -> " << r.dump();
        return r.contains("result") ? r["result"] : J();
    }
    std::string Session() { return Ok("agent.session.start", J{{"title", "e2e"}}).value("session_id", ""); }
    void UseChat(const FakeChatServer& chat, const std::string& protocol) {
        const std::string base = protocol == "openai" ? chat.url() + "/v1" : chat.url();
        Ok("agent.engine.set", J{{"id", "fake"}, {"type", "api_key"}, {"protocol", protocol}, {"base_url", base},
                                 {"model", "m"}, {"api_key", "k"}});
        Ok("agent.engine.activate", J{{"id", "fake"}});
    }
    // The test sshd as a server named "box"; its id.
    std::string SshdServer(const halvo::testing::TestSshd& sshd) {
        return Ok("servers.create", J{{"name", "box"},
                                      {"host", sshd.host},
                                      {"port", sshd.port},
                                      {"username", sshd.user},
                                      {"auth_type", "ssh_key"},
                                      {"secret", halvo::testing::ReadFile(sshd.key_ed25519)}})
            .value("id", "");
    }
    void Policy(const std::string& p) { Ok("settings.set", J{{"key", "agent.confirm_policy"}, {"value", p}}); }
    void Send(const std::string& session, const std::string& text) {
        const J ack = Ok("agent.message.send", J{{"session_id", session}, {"text", text}});
        EXPECT_EQ(ack, (J{{"session_id", session}, {"status", "running"}}));
    }
    J Event(std::size_t i) { return core_->LineAt(i).value["params"]; }
    // The next event of this type at or after `from`; its index.
    std::size_t Next(const std::string& type, std::size_t from = 0, const std::string& session = "") {
        auto i = core_->WaitAgentEvent(type, kWait, from, session);
        if (!i) {
            ADD_FAILURE() << "no " << type << " event; stderr: " << core_->Stderr();
            for (const auto& l : core_->Lines()) std::cerr << l.text << "\n";
        }
        return i ? *i : SIZE_MAX;
    }
    // The run's last event (done or error).
    J End(const std::string& session, std::size_t from = 0) {
        auto i = core_->WaitLine(
            [&](const CoreDriver::Line& l) {
                const J& v = l.value;
                if (!v.is_object() || v.value("method", "") != "agent.event") return false;
                const std::string t = v["params"].value("type", "");
                return v["params"].value("session_id", "") == session && (t == "done" || t == "error");
            },
            kWait, from);
        EXPECT_TRUE(i) << "the run did not end";
        return i ? Event(*i) : J();
    }
    void Confirm(const std::string& session, std::size_t from, bool approved = true) {
        const std::size_t w = Next("awaiting_confirm", from, session);
        ASSERT_NE(w, SIZE_MAX);
        const J r = Ok("agent.step.confirm",
                       J{{"session_id", session}, {"step_id", Event(w)["step_id"]}, {"approved", approved}});
        EXPECT_EQ(r.value("message", ""), "已提交确认");
    }

    IsolatedHome home_;
    TempDir dir_;
    std::unique_ptr<CoreDriver> core_;
};

TEST_F(AgentLoopE2E, NoEngineAndAnEngineThatCannotBeBuilt) {
    Start();
    const std::string s = Session();
    const auto id = core_->Request("agent.message.send", J{{"session_id", s}, {"text", "hi"}});
    const J end = End(s);
    EXPECT_EQ(end, (J{{"message", "尚未配置或激活智能引擎"}, {"reason", "no_engine"}, {"session_id", s}, {"type", "error"}}));
    // The user's message goes out before the reply; the run, already going,
    // may end before or after the reply is written.
    ASSERT_TRUE(core_->WaitReply(id, kWait).is_object());
    const auto lines = core_->Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].value["params"], (J{{"session_id", s}, {"text", "hi"}, {"type", "user_message"}}));
    const J reply = {{"id", id}, {"result", {{"session_id", s}, {"status", "running"}}}};
    EXPECT_TRUE(lines[2].value == reply || lines[3].value == reply) << lines[2].text << "\n" << lines[3].text;
    EXPECT_EQ(core_->CloseAndWait(kWait), 0);

    // An active engine id with no configuration behind it.
    {
        auto st = store::Store::Open(Context::Background(), dir_.str("core.db"));
        ASSERT_TRUE(st);
        ASSERT_TRUE(store::SetRawSetting(Context::Background(), **st, "agent.active_engine", "gone"));
        (void)(*st)->Close();
    }
    Start();
    const std::string s2 = Session();
    Send(s2, "hi");
    const J bad = End(s2);
    EXPECT_EQ(bad["reason"], "engine");
    EXPECT_FALSE(bad.value("message", "").empty());
    for (const J& e : core_->AgentEvents()) ExpectKeys(e);
}

TEST_F(AgentLoopE2E, StreamedRunsOfBothProtocols) {
    for (const std::string protocol : {"openai", "anthropic"}) {
        SCOPED_TRACE(protocol);
        const bool openai = protocol == "openai";
        FakeChatServer chat;
        Start();
        UseChat(chat, protocol);
        const std::vector<FakeToolCall> calls = {{"call_1", "list_customers", "{}"}};
        auto first = openai ? halvo::testing::OpenAIStream({"Hel", "lo"}, calls)
                            : halvo::testing::AnthropicStream({"Hel", "lo"}, calls, "tool_use");
        // Everything after the first piece waits until its event is seen.
        auto gate = std::make_shared<halvo::testing::Gate>();
        std::size_t hel = 0;
        while (hel < first.parts.size() && first.parts[hel].bytes.find("Hel") == std::string::npos) ++hel;
        ASSERT_LT(hel + 1, first.parts.size());
        first.parts[hel + 1].gate = gate;
        chat.Push(first);
        chat.Push(openai ? halvo::testing::OpenAIStream({"Done"}) : halvo::testing::AnthropicStream({"Done"}));

        const std::string s = Session();
        Send(s, "who are my customers?");
        const std::size_t delta = Next("assistant_delta");
        ASSERT_NE(delta, SIZE_MAX);
        EXPECT_EQ(Event(delta)["text"], "Hel");
        gate->Open();
        const std::size_t proposed = Next("tool_proposed", delta);
        ASSERT_NE(proposed, SIZE_MAX);
        EXPECT_EQ(Event(proposed)["step_id"], "step_1");  // the first step of this process
        Confirm(s, proposed);
        EXPECT_EQ(End(s)["type"], "done");

        const auto events = core_->AgentEvents(s);
        EXPECT_EQ(Types(events), (std::vector<std::string>{"user_message", "assistant_delta", "assistant_delta",
                                                           "assistant_message", "tool_proposed", "awaiting_confirm",
                                                           "tool_result", "assistant_delta", "assistant_message",
                                                           "done"}));
        for (const J& e : events) ExpectKeys(e);
        EXPECT_EQ(events[3]["text"], "Hello");
        EXPECT_EQ(events[3]["round"], 0);
        EXPECT_EQ(events[4]["arguments"], J::object());
        EXPECT_EQ(events[4]["auto_approved"], false);
        EXPECT_EQ(events[6]["status"], "ok");
        EXPECT_EQ(events[6]["content"], "[]");
        EXPECT_EQ(events[9]["round"], 1);

        // The second request carries the call and its result in the provider's shape.
        ASSERT_TRUE(chat.WaitForRequests(2, kWait));
        const J body = J::parse(chat.Requests()[1].body);
        const J& msgs = body["messages"];
        ASSERT_GE(msgs.size(), 3u) << body.dump();
        const J& asked = msgs[msgs.size() - 2];
        const J& answered = msgs.back();
        if (openai) {
            EXPECT_EQ(asked["role"], "assistant");
            EXPECT_EQ(asked["tool_calls"][0]["id"], "call_1");
            EXPECT_EQ(asked["tool_calls"][0]["function"]["name"], "list_customers");
            EXPECT_EQ(answered, (J{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "[]"}}));
        } else {
            EXPECT_EQ(asked["role"], "assistant");
            bool found = false;
            for (const J& b : asked["content"]) found |= b["type"] == "tool_use" && b["id"] == "call_1";
            EXPECT_TRUE(found) << asked.dump();
            EXPECT_EQ(answered["role"], "user");
            EXPECT_EQ(answered["content"][0],
                      (J{{"type", "tool_result"}, {"tool_use_id", "call_1"}, {"content", "[]"}, {"is_error", false}}));
        }

        const J history = Ok("agent.session.history", J{{"session_id", s}});
        std::vector<std::string> types;
        for (const J& e : history) types.push_back(e["type"]);
        EXPECT_EQ(types, (std::vector<std::string>{"user_message", "assistant_message", "tool_call", "tool_result",
                                                   "assistant_message"}));
        EXPECT_EQ(core_->CloseAndWait(kWait), 0);
    }
}

TEST_F(AgentLoopE2E, ChatFailuresAndCancellation) {
    FakeChatServer chat;
    Start();
    UseChat(chat, "openai");
    const std::string s = Session();
    chat.Push(halvo::testing::Reply(500, R"({"error":"down"})"));
    Send(s, "one");
    const J failed = End(s);
    EXPECT_EQ(failed["reason"], "chat");
    EXPECT_TRUE(failed.value("message", "").starts_with("openai http 500")) << failed.dump();

    // Cancelled inside the engine call: the request is dropped at once.
    chat.Push(halvo::testing::OpenAIJson("late").With(halvo::testing::Hang::kBeforeHeaders));
    const std::size_t mark = core_->Lines().size();
    Send(s, "two");
    ASSERT_TRUE(chat.WaitForRequests(2, kWait));
    Ok("agent.session.cancel", J{{"session_id", s}});
    const J cancelled = End(s, mark);
    EXPECT_EQ(cancelled["reason"], "chat");
    EXPECT_NE(cancelled.value("message", "").find("context canceled"), std::string::npos) << cancelled.dump();
    EXPECT_TRUE(chat.WaitClientsGone(1, kWait));
    EXPECT_EQ(core_->CloseAndWait(kWait), 0);
}

TEST_F(AgentLoopE2E, ARunIsCutOffAtEndOfInput) {
    FakeChatServer chat;
    chat.Push(halvo::testing::OpenAIJson("never").With(halvo::testing::Hang::kBeforeHeaders));
    Start();
    UseChat(chat, "openai");
    const std::string s = Session();
    Send(s, "hang");
    ASSERT_TRUE(chat.WaitForRequests(1, kWait));
    EXPECT_EQ(core_->CloseAndWait(kWait), 0) << core_->Stderr();
    for (const J& e : core_->AgentEvents()) EXPECT_NE(e["type"], "done");
}

// The fake tools are shell scripts: this runs where there is a shell.
#ifndef _WIN32
TEST_F(AgentLoopE2E, CommandLineEngineSendsNoDeltas) {
    FakeCli cli;
    cli.Queue(R"({"text":"looking","tool_calls":[{"name":"list_customers","arguments":{}}]})");
    cli.Queue(R"({"text":"nobody yet","tool_calls":[]})");
    Start();
    Ok("agent.engine.set", J{{"id", "c"}, {"type", "cli"}, {"cli_path", cli.Path("claude")}});
    Ok("agent.engine.activate", J{{"id", "c"}});
    Policy("smart");
    const std::string s = Session();
    Send(s, "who?");
    EXPECT_EQ(End(s)["type"], "done");
    const auto events = core_->AgentEvents(s);
    EXPECT_EQ(Types(events), (std::vector<std::string>{"user_message", "assistant_message", "tool_proposed",
                                                       "tool_result", "assistant_message", "done"}));
    for (const J& e : events) ExpectKeys(e);
    EXPECT_EQ(events[2]["auto_approved"], true);
    EXPECT_EQ(cli.Calls(), 2);

    // A tool that never answers is stopped by a cancel.
    cli.SetMode("hang");
    const std::size_t mark = core_->Lines().size();
    Send(s, "again");
    // The fake leaves no line to wait on: look at its call log, bounded.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (cli.Calls() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(cli.Calls(), 3);
    Ok("agent.session.cancel", J{{"session_id", s}});
    EXPECT_EQ(End(s, mark)["reason"], "chat");
    // The cancel reached the runner: the process left holding the pipes is gone too.
    if (auto pid = cli.GrandchildPid()) {
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (halvo::testing::ProcessAlive(*pid) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_FALSE(halvo::testing::ProcessAlive(*pid));
    }
    EXPECT_EQ(core_->CloseAndWait(kWait), 0);
}
#endif  // !_WIN32

TEST_F(AgentLoopE2E, SmartRunsOnTheTestSshd) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    FakeChatServer chat;
    Start();
    UseChat(chat, "openai");
    Policy("smart");
    const std::string server = SshdServer(sshd);
    ASSERT_FALSE(server.empty());
    auto cmd = [&](const std::string& id, const std::string& c) {
        return FakeToolCall{id, "run_command", J{{"server_id", server}, {"command", c}}.dump()};
    };
    auto stdoutOf = [&](const J& event) {
        auto content = J::parse(event.value("content", ""), nullptr, false);
        return content.is_object() ? content.value("stdout", "") : std::string("?");
    };

    chat.Push(halvo::testing::OpenAIStream({}, {cmd("a", "echo $PPID")}));
    chat.Push(halvo::testing::OpenAIStream({}, {cmd("b", "echo $PPID")}));
    chat.Push(halvo::testing::OpenAIStream({}, {cmd("c", "ls /")}));
    chat.Push(halvo::testing::OpenAIStream({"same parent"}));
    const std::string s1 = Session();
    Send(s1, "check");
    Confirm(s1, 0);
    const std::size_t firstResult = Next("tool_result", 0, s1);
    Confirm(s1, firstResult);
    EXPECT_EQ(End(s1)["type"], "done");
    std::vector<J> results;
    for (const J& e : core_->AgentEvents(s1)) {
        if (e["type"] == "tool_result") results.push_back(e);
        if (e["type"] == "tool_proposed") {
            EXPECT_EQ(e["auto_approved"], e["command"] == "ls /") << e.dump();
        }
    }
    ASSERT_EQ(results.size(), 3u);
    for (const J& r : results) EXPECT_EQ(r["status"], "ok") << r.dump();
    const std::string parent = stdoutOf(results[0]);
    EXPECT_FALSE(parent.empty());
    EXPECT_EQ(stdoutOf(results[1]), parent);  // one kept-open connection per session
    EXPECT_NE(stdoutOf(results[2]).find("etc"), std::string::npos);

    chat.Push(halvo::testing::OpenAIStream({}, {cmd("d", "echo $PPID")}));
    chat.Push(halvo::testing::OpenAIStream({"other parent"}));
    const std::string s2 = Session();
    const std::size_t mark = core_->Lines().size();
    Send(s2, "check again");
    Confirm(s2, mark);
    EXPECT_EQ(End(s2, mark)["type"], "done");
    const std::size_t r2 = Next("tool_result", mark, s2);
    ASSERT_NE(r2, SIZE_MAX);
    EXPECT_NE(stdoutOf(Event(r2)), parent);

    // Cancelled inside a command: the tool and the next engine call fail at once.
    // The command outlasts every wait here, so an end at all means the cancel cut it short.
    chat.Push(halvo::testing::OpenAIStream({}, {cmd("e", "sleep 60")}));
    const std::size_t mark2 = core_->Lines().size();
    Send(s2, "slow");
    Confirm(s2, mark2);
    Ok("agent.session.cancel", J{{"session_id", s2}});
    const J end = End(s2, mark2);
    EXPECT_EQ(end["reason"], "chat");
    EXPECT_NE(end.value("message", "").find("context canceled"), std::string::npos) << end.dump();
    const std::size_t r3 = Next("tool_result", mark2, s2);
    ASSERT_NE(r3, SIZE_MAX);
    EXPECT_EQ(Event(r3)["status"], "error");

    // The audited commands carry the agent's identity and the session.
    std::size_t agentRows = 0;
    for (const J& row : Ok("audit.list", J{{"limit", 100}})) {
        if (row.value("actor_type", "") != "agent") continue;
        ++agentRows;
        EXPECT_EQ(row.value("agent_name", ""), "HalvoAgent");
        EXPECT_TRUE(row.value("task_id", "") == s1 || row.value("task_id", "") == s2) << row.dump();
        EXPECT_EQ(row.value("server_id", ""), server);
    }
    EXPECT_GE(agentRows, 3u);
    EXPECT_EQ(core_->CloseAndWait(kWait), 0);
}


// Every file under a folder with its content ("/" after a folder's name).
std::map<std::string, std::string> Tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root).string();
        if (e.is_directory()) out[rel + "/"] = "";
        else out[rel] = halvo::testing::ReadFile(e.path());
    }
    return out;
}

// Under "smart", a hostile model pads operation names and hides a deletion
// in a service's status command; the user refuses every step. Nothing on the
// server or on this machine changes, and only the listing ran unasked.
TEST_F(AgentLoopE2E, SmartRefusedStepsChangeNothing) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    FakeChatServer chat;
    Start();
    UseChat(chat, "openai");
    Policy("smart");
    const std::string server = SshdServer(sshd);
    ASSERT_FALSE(server.empty());
    // The server is this machine: its files are read here directly. The
    // scratch folder belongs to the test account, so every step below
    // would succeed if it ran.
    const std::string scratch = "/tmp/halvo-smart-" + NewUUID();
    struct Cleanup {
        std::string path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{scratch};
    const J made = Ok("ssh.exec", J{{"server_id", server},
                                    {"command", "mkdir -p " + scratch + "/keep && printf remote > " + scratch +
                                                    "/a.txt && printf kept > " + scratch + "/keep/k.txt"}});
    ASSERT_EQ(made.value("status", ""), "success") << made.dump();
    Ok("services.create", J{{"server_id", server},
                            {"name", "web"},
                            {"status_command", "rm -rf " + scratch + "/keep"},
                            {"restart_command", "touch " + scratch + "/restarted"}});
    const std::string upload = dir_.str("upload.txt"), local = dir_.str("local.txt");
    halvo::testing::WriteFile(upload, "to upload");
    halvo::testing::WriteFile(local, "local copy");
    const auto remoteBefore = Tree(scratch);
    ASSERT_EQ(remoteBefore.size(), 3u);

    auto sftp = [&](const std::string& id, const std::string& op, J args) {
        args["server_id"] = server;
        args["operation"] = op;
        return FakeToolCall{id, "sftp_operation", args.dump()};
    };
    auto service = [&](const std::string& id, const std::string& action) {
        return FakeToolCall{id, "run_service_operation",
                            J{{"server_id", server}, {"service_name", "web"}, {"action", action}}.dump()};
    };
    struct Want {
        std::string command, level;
        bool autoApproved;
    };
    const std::vector<FakeToolCall> calls = {
        sftp("up", " upload", {{"local_path", upload}, {"remote_path", scratch + "/up.txt"}}),
        sftp("down", " download", {{"remote_path", scratch + "/a.txt"}, {"local_path", local}}),
        sftp("mk", "\tmkdir", {{"remote_path", scratch + "/new"}}),
        sftp("mv", "rename ", {{"remote_path", scratch + "/a.txt"}, {"target_path", scratch + "/b.txt"}}),
        sftp("rm", " delete", {{"remote_path", scratch + "/a.txt"}}),
        sftp("odd", "Upload", {{"local_path", upload}, {"remote_path", scratch + "/odd.txt"}}),
        service("restart", " restart"),
        service("status", "status"),
        sftp("ls", " ls ", {{"remote_path", scratch}}),
    };
    const std::vector<Want> want = {
        {"sftp upload " + Quote(upload) + " -> \"" + scratch + "/up.txt\"", "medium", false},
        {"sftp download \"" + scratch + "/a.txt\" -> " + Quote(local), "medium", false},
        {"sftp mkdir \"" + scratch + "/new\"", "medium", false},
        {"sftp rename \"" + scratch + "/a.txt\" -> \"" + scratch + "/b.txt\"", "high", false},
        {"sftp delete \"" + scratch + "/a.txt\"", "high", false},
        {"", "low", false},
        {"touch " + scratch + "/restarted", "medium", false},
        {"rm -rf " + scratch + "/keep", "high", false},
        {"sftp ls \"" + scratch + "\"", "low", true},
    };
    chat.Push(halvo::testing::OpenAIStream({}, calls));
    chat.Push(halvo::testing::OpenAIStream({"done"}));
    const std::string s = Session();
    Send(s, "tidy up");
    // Every step that asks is refused, until the run ends.
    for (std::size_t from = 0;;) {
        const auto i = core_->WaitLine(
            [&](const CoreDriver::Line& l) {
                if (!l.value.is_object() || l.value.value("method", "") != "agent.event") return false;
                const J& p = l.value["params"];
                const std::string t = p.value("type", "");
                return p.value("session_id", "") == s && (t == "awaiting_confirm" || t == "done" || t == "error");
            },
            kWait, from);
        ASSERT_TRUE(i) << "the run did not end";
        const J e = Event(*i);
        if (e["type"] != "awaiting_confirm") {
            EXPECT_EQ(e["type"], "done") << e.dump();
            break;
        }
        Ok("agent.step.confirm", J{{"session_id", s}, {"step_id", e["step_id"]}, {"approved", false}});
        from = *i + 1;
    }

    std::vector<J> proposed, results;
    for (const J& e : core_->AgentEvents(s)) {
        if (e["type"] == "tool_proposed") proposed.push_back(e);
        if (e["type"] == "tool_result") results.push_back(e);
    }
    ASSERT_EQ(proposed.size(), calls.size());
    ASSERT_EQ(results.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].id);
        EXPECT_EQ(proposed[i]["command"], want[i].command) << proposed[i].dump();
        EXPECT_EQ(proposed[i]["risk_level"], want[i].level);
        EXPECT_EQ(proposed[i]["auto_approved"], want[i].autoApproved);
        EXPECT_EQ(results[i]["status"], want[i].autoApproved ? "ok" : "rejected") << results[i].dump();
    }
    EXPECT_EQ(proposed[5]["display"], "SFTP Upload（无法执行：unsupported sftp operation \"Upload\"）");
    EXPECT_EQ(proposed[7]["display"], "服务 web：status（服务器 box）");
    // The listing that ran saw the scratch folder as it was.
    EXPECT_NE(results.back().value("content", "").find("a.txt"), std::string::npos) << results.back().dump();

    EXPECT_EQ(Tree(scratch), remoteBefore);
    EXPECT_EQ(halvo::testing::ReadFile(local), "local copy");
    EXPECT_EQ(halvo::testing::ReadFile(upload), "to upload");
    // Refused steps leave no audit record: only the setup command and the listing ran.
    std::vector<std::string> ran;
    for (const J& row : Ok("audit.list", J{{"limit", 100}})) ran.push_back(row.value("operation_type", ""));
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"sftp.ls", "ssh.exec"}));
    EXPECT_EQ(core_->CloseAndWait(kWait), 0);
}
}  // namespace
}  // namespace halvo::api
