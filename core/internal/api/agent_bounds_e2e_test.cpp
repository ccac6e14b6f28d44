// Outside input the core takes is bounded: a model's huge error page and a
// command-line tool that prints without end, through the built core, with
// its peak memory read from /proc.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "base/text.h"
#include "core_driver.h"
#include "fake_chat.h"
#include "fake_cli.h"
#include "proc_stats.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using namespace std::chrono_literals;
using halvo::testing::CoreDriver;
using halvo::testing::FakeChatServer;
using halvo::testing::FakeCli;
using halvo::testing::IsolatedHome;
using halvo::testing::TempDir;
using J = nlohmann::ordered_json;

constexpr auto kWait = 60s;
constexpr long long kMiB = 1024 * 1024;

// The peak resident size of a process so far, in bytes.
long long PeakRss(pid_t pid) {
    const long kib = halvo::testing::PeakResidentKiB(pid);
    EXPECT_GT(kib, 0) << "no VmHWM for " << pid;
    return static_cast<long long>(kib) * 1024;
}

// The text of the first transcript line of this type.
std::string TranscriptText(const std::string& dir, const std::string& session, const std::string& type) {
    std::ifstream in(dir + "/" + session + ".jsonl");
    for (std::string line; std::getline(in, line);) {
        const J e = J::parse(line, nullptr, false);
        if (e.is_object() && e.value("type", "") == type) return e.value("text", "");
    }
    return "<no " + type + " line>";
}

TEST(AgentBounds, HugeOutsideInputKeepsTheCoreSmall) {
    IsolatedHome home;
    TempDir dir;
    FakeCli cli;
    const std::string marker(kCutMarker);
    const std::string keptError = std::string(64 * 1024, 'x') + marker;
    const std::string keptOutput = std::string(8 * kMiB, 'x') + marker;
    const std::string huge(64 * 1024, 'x');  // repeated 2048 times: 128 MiB

    struct Case {
        std::string name;
        J engine;                                 // agent.engine.set params, base_url filled in for the fake
        std::function<void(FakeChatServer&)> answer;  // for the HTTP engines
        std::string cliMode;                      // for the command-line engine
        std::string eventType;                    // the event that carries the kept text
        std::string text;                         // the kept text
        long long maxGrowth;                      // of the core's peak RSS while it runs
    };
    const J openai = {{"type", "api_key"}, {"protocol", "openai"}, {"model", "m"}, {"api_key", "k"}};
    const J anthropic = {{"type", "api_key"}, {"protocol", "anthropic"}, {"model", "m"}, {"api_key", "k"}};
    const J claude = {{"type", "cli"}, {"cli_path", cli.Path("claude")}};
    const std::vector<Case> cases = {
        {"openai 128 MiB error page", openai,
         [&](FakeChatServer& f) { f.Push(testing::Repeated(500, huge, 2048)); }, "", "error",
         "openai http 500: " + keptError, 64 * kMiB},
        {"anthropic 128 MiB chunked error page", anthropic,
         [&](FakeChatServer& f) { f.Push(testing::Repeated(529, huge, 2048).With(testing::Framing::kChunked)); }, "",
         "error", "anthropic http 529: " + keptError, 64 * kMiB},
        {"tool prints 128 MiB", claude, nullptr, "flood", "assistant_message", keptOutput, 128 * kMiB},
        {"tool fails after 128 MiB on stderr", claude, nullptr, "floodfail", "error",
         "cli run: exit status 3: " + keptOutput, 128 * kMiB},
    };

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        FakeChatServer chat;
        const std::string agentDir = dir.str("agent" + std::to_string(i));
        CoreDriver core(halvo::testing::CoreBinary(),
                        {{"HALVO_DB", dir.str("core.db")}, {"HALVO_AGENT_DIR", agentDir}});
        J engine = c.engine;
        engine["id"] = "e";
        if (engine["type"] == "api_key") engine["base_url"] = engine["protocol"] == "openai" ? chat.url() + "/v1" : chat.url();
        ASSERT_TRUE(core.Call("agent.engine.set", engine, kWait).contains("result"));
        ASSERT_TRUE(core.Call("agent.engine.activate", J{{"id", "e"}}, kWait).contains("result"));
        const J started = core.Call("agent.session.start", J{{"title", "bounds"}}, kWait);
        const std::string session = started["result"].value("session_id", "");
        ASSERT_FALSE(session.empty()) << started.dump();
        if (c.answer) c.answer(chat);
        cli.SetMode(c.cliMode.empty() ? "ok" : c.cliMode);

        const long long before = PeakRss(core.Pid());
        ASSERT_TRUE(core.Call("agent.message.send", J{{"session_id", session}, {"text", "hi"}}, kWait).contains("result"));
        const auto end = core.WaitLine(
            [&](const CoreDriver::Line& l) {
                if (l.value.value("method", "") != "agent.event") return false;
                const std::string t = l.value["params"].value("type", "");
                return t == "done" || t == "error";
            },
            kWait);
        ASSERT_TRUE(end) << core.Stderr();
        const long long growth = PeakRss(core.Pid()) - before;

        const auto at = core.WaitAgentEvent(c.eventType, 1s, 0, session);
        ASSERT_TRUE(at);
        const J event = core.LineAt(*at).value["params"];
        const std::string text = event.value(c.eventType == "error" ? "message" : "text", "");
        EXPECT_TRUE(text == c.text) << text.size() << " bytes, ends " << text.substr(text.size() - std::min<std::size_t>(text.size(), 40));
        if (c.eventType == "assistant_message") {
            EXPECT_TRUE(TranscriptText(agentDir, session, "assistant_message") == c.text);
        }
        // Generous: the kept 8 MiB of a tool's output is copied a few times
        // on its way into the history, the transcript and the event (about
        // 56 MiB at the peak); the 128 MiB it was cut from is never held.
        long long bound = c.maxGrowth;
#if defined(__SANITIZE_ADDRESS__)
        bound *= 3;  // freed memory is held in quarantine, not reused
#endif
        EXPECT_LT(growth, bound) << "peak RSS grew by " << growth / kMiB << " MiB";
        EXPECT_EQ(core.CloseAndWait(kWait), 0);
    }
}

}  // namespace
}  // namespace halvo::api
