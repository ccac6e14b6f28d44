// Agent sessions: the live records of this process, the table that holds
// them, and their transcripts (one JSON object per line, appended only).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ids.h"
#include "base/text.h"
#include "model/agent_sessions.h"

namespace halvo::api {

class MethodTable;

// What a confirmation carries to the run that waits for it.
struct StepDecision {
    std::string step_id;
    bool approved = false;
    bool confirm_risk = false;
};

// A queue with room for one decision, handed from a request to the run.
// Waits end when a decision arrives or the given context ends; the context
// has no wake-up of its own, so waits look at it in short slices and Wake
// lets them look at once.
class DecisionMailbox {
public:
    // Puts d once the slot is empty; while it is full, waits until the run
    // has taken what is there. False when ctx ended first (nothing put).
    bool Put(StepDecision d, const Context& ctx);
    // Puts d only when the slot is empty; never waits.
    bool TryPut(StepDecision d);
    // The waiting decision, if any, without waiting.
    std::optional<StepDecision> TryTake();
    // The next decision; nullopt when ctx ended first.
    std::optional<StepDecision> Take(const Context& ctx);
    // Makes every waiter look at its context now.
    void Wake();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<StepDecision> slot_;
};

// One live session. `id`, `title` and `path` never change after the start.
struct AgentSession {
    std::string id;
    std::string title;
    std::string path;  // the transcript file

    // Guarded by the table's lock (AgentSessions::Mutex).
    std::vector<agent::Message> history;
    bool running = false;
    std::string pending_step_id;
    std::optional<Context> ctx;  // the current run's; absent before the first run

    DecisionMailbox decisions;  // has its own lock

    // Guarded by write_mu: the transcript numbering and the appends.
    std::mutex write_mu;
    std::int64_t seq = 0;

    // Under the table's lock: a fresh cancellable context for a new run.
    const Context& NewRunContext();
    // Under the table's lock: cancels the current run, if any, and wakes a
    // run that waits for a decision.
    void CancelRun();
};

// The table of live sessions. A session stays from its start until the
// process ends.
class AgentSessions {
public:
    // `clock` gives the Unix time in nanoseconds that session ids start from.
    explicit AgentSessions(std::function<long long()> clock = UnixNanos) : clock_(std::move(clock)) {}

    // agentMu: guards the table and the mutable state of every session.
    std::mutex& Mutex() { return mu_; }
    // The live session with this id (takes the lock); null when none.
    std::shared_ptr<AgentSession> Find(std::string_view id);

    Result<model::AgentSessionInfo> StartAgentSession(const Context& ctx, std::string_view title);
    // Every transcript in the sessions folder, newest first.
    Result<std::vector<model::AgentSessionInfo>> ListAgentSessions(const Context& ctx);
    Result<std::vector<model::AgentSessionEvent>> AgentSessionHistory(const Context& ctx, std::string_view id);

private:
    std::string NextId();

    std::function<long long()> clock_;
    std::atomic<long long> lastNumber_{0};
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<AgentSession>, std::less<>> sessions_;
};

// An id names a transcript file in the sessions folder, so only ids made of
// [A-Za-z0-9_-] are looked up; anything else (a slash, a dot, a NUL) could
// name another file.
bool IsSafeSessionId(std::string_view id);

// HALVO_AGENT_DIR (trimmed) when set, else halvo/agent/sessions in the
// user configuration folder.
Result<std::string> AgentSessionsDir();

// Numbers the event, stamps its time when it has none, and appends it as one
// line. The number is used up even when the write fails. A tool result's
// content is cut in the file (not in the caller's event) to 1 MiB.
Status WriteTranscript(AgentSession& session, model::AgentSessionEvent event);

// The events of a transcript in file order. Unparsable lines and lines over
// 4 MiB are skipped; `err` is set when the file cannot be opened or read,
// with the events read before the failure kept.
struct TranscriptRead {
    std::vector<model::AgentSessionEvent> events;
    Error err;
};
TranscriptRead ReadTranscript(const std::string& path);

// The longest tool result content a transcript line keeps, and what follows
// a cut one.
inline constexpr std::size_t kTranscriptContentLimit = 1 << 20;
inline constexpr std::string_view kTranscriptCutMarker = kCutMarker;
// Lines longer than this are skipped when a transcript is read.
inline constexpr std::size_t kTranscriptLineLimit = 4 << 20;

void RegisterAgentSessionMethods(MethodTable& t);

}  // namespace halvo::api
