// The agent's run loop as a user sees it, against floors of the same run:
// (1) token to screen: each streamed delta carries its send time, read back
//     from the assistant_delta line on the core's stdout, beside the OpenAI
//     engine's own Chat callback;
// (2) loop overhead under "smart": time between two requests reaching the
//     fake (one list_customers call per round), beside a bare Chat of the
//     same reply with the same history;
// (3) under "always": agent.step.confirm to its tool_result, beside a
//     customers.list round trip on the same core.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "core_driver.h"
#include "fake_chat.h"
#include "store/db.h"
#include "store/settings.h"

using namespace std::chrono;
using halvo::testing::CoreDriver;
using halvo::testing::FakeChatServer;
using halvo::testing::FakeToolCall;
using halvo::testing::Script;
using J = nlohmann::ordered_json;

namespace {

constexpr std::string_view kTag = "ts:";
constexpr auto kWait = seconds(30);

// Nanoseconds on the steady clock. The fake runs in this process, so its stamps and the times
// taken here can be subtracted directly.
std::int64_t Ns(steady_clock::time_point t) { return duration_cast<nanoseconds>(t.time_since_epoch()).count(); }

// Latency in microseconds of every stamp in `text`, read at `at`.
void Collect(std::string_view text, steady_clock::time_point at, std::vector<double>& out) {
    // Searches on after each hit, so a text that merges several deltas yields one latency per
    // stamp. A stamp of 1000000 read at 1250000 gives 250 microseconds; a tag with no number after
    // it is skipped.
    for (auto p = text.find(kTag); p != std::string_view::npos; p = text.find(kTag, p + 1)) {
        std::int64_t sent = 0;
        const char* s = text.data() + p + kTag.size();
        if (std::from_chars(s, s + 20, sent).ec == std::errc()) out.push_back((Ns(at) - sent) / 1000.0);
    }
}

// Each delta is the tag, the marker for the send time and a space that keeps the number apart from
// what follows. Stamping is switched on for the parts so the marker becomes a time when the part
// is sent.
Script Stamped(int deltas) {
    std::vector<std::string> texts(deltas, std::string(kTag) + std::string(halvo::testing::kSendTimeMarker) + " ");
    Script s = halvo::testing::OpenAIStream(texts);
    for (auto& p : s.parts) {
        p.stamp = true;
        // Spaces the parts out so that deltas do not simply queue behind each other; 500 of them
        // take about a second.
        p.delay = milliseconds(2);
    }
    return s;
}

// A reply with no text and a single tool call. The index makes the call ids differ from round to
// round.
Script OneCall(int i) { return halvo::testing::OpenAIStream({}, {FakeToolCall{"c" + std::to_string(i), "list_customers", "{}"}}); }

// Nearest rank over a sorted copy: of 500 values p99 is index 494 (0.99 * 499 + 0.5 cut down). An
// empty list gives 0, so a run without samples still prints; the callers check the counts where it
// matters.
double Pct(std::vector<double> xs, double q) {
    if (xs.empty()) return 0;
    std::sort(xs.begin(), xs.end());
    return xs[std::min(xs.size() - 1, static_cast<size_t>(q * (xs.size() - 1) + 0.5))];
}

// Uses the same protocol, model and key as the engine the core is given below, so the floor and
// the core differ only in what the core adds.
std::unique_ptr<halvo::agent::Engine> Engine(const FakeChatServer& fake) {
    halvo::agent::Config cfg;
    cfg.type = "api_key";
    cfg.protocol = "openai";
    cfg.base_url = fake.url() + "/v1";
    cfg.api_key = "k";
    cfg.model = "m";
    return std::move(*halvo::agent::Build(nullptr, nullptr, cfg));
}

// For the set-up calls, where a failure makes the rest of the run meaningless: it prints the whole
// reply and ends the program. The timed calls use Request instead.
J Ok(CoreDriver& core, const std::string& method, const J& params) {
    J r = core.Call(method, params, kWait);
    if (!r.contains("result")) {
        std::fprintf(stderr, "%s failed: %s\n", method.c_str(), r.dump().c_str());
        std::exit(1);
    }
    return r["result"];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_agent_loop <halvo-core> <work dir> [deltas] [rounds]\n");
        return 2;
    }
    const std::string dir = argv[2];
    const int deltas = argc > 3 ? std::atoi(argv[3]) : 500;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 50;

    FakeChatServer fake;
    // Guards arrivals, which the fake's request callback fills while this thread reads it.
    std::mutex mu;
    std::vector<steady_clock::time_point> arrivals;
    // Records every request, those of the bare Chats too, so the loop measurement has to remember
    // where its own begin.
    fake.OnRequest([&](const halvo::testing::RecordedRequest&) {
        std::lock_guard<std::mutex> lock(mu);
        arrivals.push_back(steady_clock::now());
    });
    {
        // A limit the settings methods do not take: written before the core starts.
        auto st = halvo::store::Store::Open(halvo::Context::Background(), dir + "/bench.db");
        // The limit is rounds + 1 because that is the number of model requests in both loop runs.
        // With 50 rounds the smart run makes 51 calls and stops at the limit, and the confirmed
        // run makes 50 calls plus one closing answer.
        if (!st || !(*st)->Migrate(halvo::Context::Background()) ||
            !halvo::store::SetRawSetting(halvo::Context::Background(), **st, "agent.max_rounds",
                                         std::to_string(rounds + 1))) {
            std::fprintf(stderr, "cannot prepare the database\n");
            return 1;
        }
        (void)(*st)->Close();
    }
    // Database, agent folder, vault and home all point into the work folder, so the core does not
    // touch the user's own.
    CoreDriver core(argv[1], {{"HALVO_DB", dir + "/bench.db"}, {"HALVO_AGENT_DIR", dir + "/agent"},
                              {"HALVO_VAULT_DIR", dir + "/vault"}, {"HOME", dir}, {"XDG_CONFIG_HOME", dir}});
    Ok(core, "agent.engine.set", J{{"id", "f"}, {"type", "api_key"}, {"protocol", "openai"},
                                   {"base_url", fake.url() + "/v1"}, {"model", "m"}, {"api_key", "k"}});
    Ok(core, "agent.engine.activate", J{{"id", "f"}});
    bool ok = true;

    // (1) Token to screen, with the engine-only figure first.
    auto engine = Engine(fake);
    {
        // A short Chat whose stamps are not collected, so first-use costs such as connecting stay
        // out of the figures.
        halvo::agent::ChatRequest warm;
        warm.messages.push_back({"user", "hi", {}, {}});
        fake.Push(Stamped(20));
        (void)engine->Chat(halvo::Context::Background(), warm);
    }
    std::vector<double> engineOnly;
    {
        fake.Push(Stamped(deltas));
        halvo::agent::ChatRequest req;
        req.messages.push_back({"user", "hi", {}, {}});
        // The time is read as the callback is entered, before the stamp is parsed.
        req.on_delta = [&](const std::string& d) { Collect(d, steady_clock::now(), engineOnly); };
        (void)engine->Chat(halvo::Context::Background(), req);
    }
    std::vector<double> screen;
    {
        const std::string s = Ok(core, "agent.session.start", J{{"title", "bench"}})["session_id"];
        fake.Push(Stamped(deltas));
        // Taken before the message is sent: the wait and the scan below start here, so output of
        // earlier calls is not counted and nothing of this run is lost.
        const std::size_t mark = core.Lines().size();
        Ok(core, "agent.message.send", J{{"session_id", s}, {"text", "go"}});
        if (!core.WaitAgentEvent("done", kWait, mark, s)) {
            std::fprintf(stderr, "token run did not end\n");
            return 1;
        }
        const auto lines = core.Lines();
        for (std::size_t i = mark; i < lines.size(); ++i) {
            const J& v = lines[i].value;
            // The object check comes first, because value() throws on any other kind of JSON.
            if (v.is_object() && v.value("method", "") == "agent.event" && v["params"].value("type", "") == "assistant_delta") {
                // Uses the time recorded with the line, so the wait for the end of the run and
                // this later scan add nothing to the latency.
                Collect(v["params"].value("text", ""), lines[i].at, screen);
            }
        }
    }
    const double e50 = Pct(engineOnly, 0.5), e99 = Pct(engineOnly, 0.99);
    const double s50 = Pct(screen, 0.5), s99 = Pct(screen, 0.99);
    // Every stamp must arrive exactly once, so a lost or doubled delta fails the check as well.
    // The 500 microseconds apply to the difference of the medians, the 2000 to the core's own p99.
    const bool pass1 = screen.size() == static_cast<size_t>(deltas) && s50 - e50 <= 500 && s99 < 2000;
    ok = ok && pass1;
    std::printf("token to screen:   engine Chat p50 %7.1f us p99 %7.1f us (%zu) | core stdout p50 %7.1f us p99 %7.1f us "
                "(%zu) | core adds %.1f us at p50  %s\n",
                e50, e99, engineOnly.size(), s50, s99, screen.size(), s50 - e50, pass1 ? "ok" : "OVER TARGET");

    // (2) Loop overhead under "smart", against bare Chats with the same history.
    std::vector<double> floor, loop;
    {
        halvo::agent::ChatRequest req;
        req.system = "x";
        req.on_delta = [](const std::string&) {};  // streamed, as the loop asks
        req.messages.push_back({"user", "go", {}, {}});
        // Runs rounds + 1 times, and the history grows by two messages each time: 1 message in the
        // first Chat, 3 in the second, 101 in the last of 50 rounds. That matches the history the
        // loop sends in the same round.
        for (int i = 0; i <= rounds; ++i) {
            fake.Push(OneCall(i));
            const auto t0 = steady_clock::now();
            auto r = engine->Chat(halvo::Context::Background(), req);
            // The clock stops before the reply is checked and the history extended, so only the
            // Chat is timed.
            floor.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
            if (!r) {
                std::fprintf(stderr, "bare Chat: %s\n", r.error().message().c_str());
                return 1;
            }
            req.messages.push_back({"assistant", "", r->tool_calls, {}});
            // The result carries the id of the call it answers, and an empty list stands in for
            // the customers.
            req.messages.push_back({"tool", "", {}, {{r->tool_calls.at(0).id, "[]", false}}});
        }
        // Nothing in this run sends a confirmation, so the call has to pass under this policy
        // without one.
        Ok(core, "settings.set", J{{"key", "agent.confirm_policy"}, {"value", "smart"}});
        const std::string s = Ok(core, "agent.session.start", J{{"title", "rounds"}})["session_id"];
        std::size_t first;
        {
            // Held only for this read: the callback needs the same lock when the loop's requests
            // arrive.
            std::lock_guard<std::mutex> lock(mu);
            first = arrivals.size();
        }
        // Every reply asks for another call, so the run never finishes on its own; it stops at the
        // round limit.
        for (int i = 0; i <= rounds; ++i) fake.Push(OneCall(i));
        const std::size_t mark = core.Lines().size();
        Ok(core, "agent.message.send", J{{"session_id", s}, {"text", "go"}});
        // The round limit ends the run with an error event, so error is the expected end here.
        if (!core.WaitAgentEvent("error", kWait, mark, s)) {
            std::fprintf(stderr, "round run did not end\n");
            return 1;
        }
        std::lock_guard<std::mutex> lock(mu);
        // Starts at the second request of this run, since a gap needs two: 51 requests give 50
        // gaps.
        for (std::size_t i = first + 1; i < arrivals.size(); ++i) {
            loop.push_back(duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
        }
    }
    // Rounds 2..n: the gap before request i+1 holds round i's Chat and tools.
    std::vector<double> over;
    // Sets each gap against the bare Chat with the same history length: a gap of 900 over a Chat
    // of 600 leaves 300 for the loop and its tool. The last Chat has no gap after it and is left
    // out.
    for (std::size_t i = 0; i < loop.size() && i + 1 < floor.size(); ++i) over.push_back(loop[i] - floor[i]);
    // Both ends are clamped to the size, so a short list gives a shorter or empty slice. That also
    // covers the subtractions below when they wrap round on an empty list.
    const auto slice = [](const std::vector<double>& v, std::size_t a, std::size_t b) {
        return std::vector<double>(v.begin() + std::min(a, v.size()), v.begin() + std::min(b, v.size()));
    };
    // Holds a fifth of the gaps, 10 of 50, and at least one.
    const std::size_t tenth = std::max<std::size_t>(1, over.size() / 5);
    const double early = Pct(slice(over, 0, tenth), 0.5), late = Pct(slice(over, over.size() - tenth, over.size()), 0.5);
    // The late slice stops one short of the end to match the gaps: of 51 Chats it takes 40 to 49.
    const double fEarly = Pct(slice(floor, 0, tenth), 0.5), fLate = Pct(slice(floor, floor.size() - tenth - 1, floor.size() - 1), 0.5);
    // Later rounds may cost more, but within a bound: early at 300 gives 1100, so 2000 applies,
    // while early at 1000 allows 2500. The second term takes over once early is above 750.
    const bool pass2 = Pct(over, 0.5) <= 2000 && late <= std::max(2000.0, 2 * early + 500);
    ok = ok && pass2;
    std::printf("round, smart:      bare Chat median %7.1f us | between requests median %7.1f us (%zu gaps) | over floor "
                "%.1f us (first fifth %.1f, last fifth %.1f; floor %.1f -> %.1f)  %s\n",
                Pct(floor, 0.5), Pct(loop, 0.5), loop.size(), Pct(over, 0.5), early, late, fEarly, fLate,
                pass2 ? "ok" : "OVER TARGET");

    // (3) Confirmation to result under "always", against customers.list.
    std::vector<double> rpc, confirm;
    {
        for (int i = 0; i < rounds; ++i) {
            const std::size_t mark = core.Lines().size();
            const auto t0 = steady_clock::now();
            const auto id = core.Request("customers.list", nullptr);
            // Matches the reply by its request id, as other lines may come in between; a line
            // without an id counts as -1.
            auto at = core.WaitLine([&](const CoreDriver::Line& l) { return l.value.is_object() && l.value.value("id", -1) == id; },
                                    kWait, mark);
            if (!at) {
                std::fprintf(stderr, "customers.list: no reply\n");
                return 1;
            }
            // Ends at the time recorded with the line, so the waking of this thread is not
            // counted.
            rpc.push_back(duration<double, std::micro>(core.LineAt(*at).at - t0).count());
        }
        Ok(core, "settings.set", J{{"key", "agent.confirm_policy"}, {"value", "always"}});
        const std::string s = Ok(core, "agent.session.start", J{{"title", "steps"}})["session_id"];
        for (int i = 0; i < rounds; ++i) fake.Push(OneCall(i));
        // A plain answer after the last call lets the run end with done.
        fake.Push(halvo::testing::OpenAIStream({"done"}));
        // Moves forward with each step, so a wait cannot match an event of an earlier round.
        std::size_t from = core.Lines().size();
        Ok(core, "agent.message.send", J{{"session_id", s}, {"text", "go"}});
        for (int i = 0; i < rounds; ++i) {
            auto w = core.WaitAgentEvent("awaiting_confirm", kWait, from, s);
            if (!w) {
                std::fprintf(stderr, "step %d: no awaiting_confirm\n", i);
                return 1;
            }
            // The confirmation has to name the step that is waiting, and only this event gives its
            // id.
            const std::string step = core.LineAt(*w).value["params"]["step_id"];
            const auto t0 = steady_clock::now();
            // Sent without waiting for its own reply, because the measurement runs to the
            // tool_result event.
            core.Request("agent.step.confirm", J{{"session_id", s}, {"step_id", step}, {"approved", true}});
            auto r = core.WaitAgentEvent("tool_result", kWait, *w, s);
            if (!r) {
                std::fprintf(stderr, "step %d: no tool_result\n", i);
                return 1;
            }
            confirm.push_back(duration<double, std::micro>(core.LineAt(*r).at - t0).count());
            from = *r;
        }
        if (!core.WaitAgentEvent("done", kWait, from, s)) {
            std::fprintf(stderr, "step run did not end\n");
            return 1;
        }
    }
    const double r50 = Pct(rpc, 0.5), c50 = Pct(confirm, 0.5);
    const double cEarly = Pct(slice(confirm, 0, tenth), 0.5), cLate = Pct(slice(confirm, confirm.size() - tenth, confirm.size()), 0.5);
    // Only the difference of the medians decides; the early and late figures are printed for the
    // reader.
    const bool pass3 = c50 - r50 <= 2000;
    ok = ok && pass3;
    std::printf("step, always:      customers.list median %7.1f us | confirm to tool_result median %7.1f us (%zu) | over "
                "floor %.1f us (first fifth %.1f, last fifth %.1f)  %s\n",
                r50, c50, confirm.size(), c50 - r50, cEarly, cLate, pass3 ? "ok" : "OVER TARGET");
    std::printf("targets: core adds <= 500 us at p50 and p99 < 2000 us; loop and step <= 2000 us over their floors, "
                "not growing faster than linearly%s\n",
                ok ? "" : "  (missed)");
    (void)core.CloseAndWait(seconds(10));
    // The exit code stays 0 when a target is missed, so a script has to read the printed verdicts.
    return 0;
}
