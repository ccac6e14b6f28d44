/*
 * Keeps each agent session's events as numbered JSON lines in a file of its own, and answers the
 * start, list and history requests from those files and an in-memory table. A start only reserves
 * an id and a path; the file appears with the first WriteTranscript. Listing and history both go
 * through ForEachLine and ParseLine, so they agree on which lines are events. The table's lock
 * covers the map, while a session's write_mu covers numbering and appending, so a slow write does
 * not hold up lookups. DecisionMailbox is separate: it hands one decision at a time to a waiting
 * run.
 */
#include "api/agent_session.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "api/dispatcher.h"
#include "base/text.h"
#include "base/timeutil.h"
#include "credential/file_util.h"

namespace halvo::api {

namespace fs = std::filesystem;
using credential::FromFsPath;
using credential::PathError;
using credential::ToFsPath;

namespace {

// How often a wait looks at its context when nothing wakes it.
constexpr auto kWaitSlice = std::chrono::milliseconds(25);

// Hands every line of a file (without its line feed) to `line`; lines over
// kTranscriptLineLimit are dropped unseen, and the reading goes on after them.
template <class F>
Status ForEachLine(const std::string& path, F&& line) {
    std::string pending;    // the start of a line that continues in the next block
    bool skipping = false;  // inside a line already known to be too long
    // A block can end in the middle of a line. A line lying whole in one block is passed on
    // without a copy; a split one is put together in `pending`.
    Status status = credential::ReadFileBlocks(path, [&](std::string_view block) {
        while (!block.empty()) {
            const std::size_t nl = block.find('\n');
            // Without a line feed `nl` is npos, and substr then yields the whole rest of the
            // block.
            const std::string_view part = block.substr(0, nl);
            if (!skipping) {
                if (pending.empty() && nl != std::string_view::npos && part.size() <= kTranscriptLineLimit) {
                    line(part);
                } else {
                    pending.append(part);
                    // Checked after every append, so `pending` never outgrows the limit by more
                    // than one block. If the line feed is in this same block, `skipping` is
                    // cleared again just below.
                    if (pending.size() > kTranscriptLineLimit) {
                        pending.clear();
                        skipping = true;
                    } else if (nl != std::string_view::npos) {
                        line(std::string_view(pending));
                        pending.clear();
                    }
                }
            }
            if (nl == std::string_view::npos) break;
            skipping = false;
            block.remove_prefix(nl + 1);
        }
    });
    // A last line without a line feed still counts, but not after a read error, when it may be
    // only part of a line.
    if (status && !skipping && !pending.empty()) line(std::string_view(pending));
    return status;
}

// The event of one transcript line, or nullopt for a line that does not
// count (blank, not JSON, not an event).
std::optional<model::AgentSessionEvent> ParseLine(std::string_view raw) {
    const std::string_view text = TrimSpace(raw);
    if (text.empty()) return std::nullopt;
    // With exceptions off, malformed text comes back as a discarded value, so one damaged line
    // does not end the reading of the rest.
    const Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return model::ReadAgentSessionEvent(value);
}

// Events of a transcript counted the way ReadTranscript reads them, whatever
// stops the reading.
std::int64_t CountTranscriptEvents(const std::string& path) {
    std::int64_t count = 0;
    (void)ForEachLine(path, [&](std::string_view line) {
        if (ParseLine(line)) ++count;
    });
    return count;
}

// Looks at the name itself without following links, so a dangling link counts as taken. A status
// that cannot be determined counts as free; otherwise the id loop in StartAgentSession would spin
// forever on it.
bool PathTaken(const std::string& path) {
    std::error_code ec;
    const auto st = fs::symlink_status(ToFsPath(path), ec);
    return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// The file clock has its own epoch, hence the conversion. The empty string returned on failure
// sorts last in the newest-first list.
std::string ModTime(const fs::directory_entry& entry) {
    std::error_code ec;
    const auto t = entry.last_write_time(ec);
    if (ec) return "";
    return FormatTime(std::chrono::time_point_cast<SysTime::duration>(std::chrono::file_clock::to_sys(t)));
}

}  // namespace

// ---- DecisionMailbox ----

bool DecisionMailbox::Put(StepDecision d, const Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    // The slot is looked at before the context, so a put into an empty slot succeeds even when ctx
    // has already ended.
    while (slot_) {
        if (ctx.Done()) return false;
        cv_.wait_for(lock, kWaitSlice);
    }
    slot_ = std::move(d);
    // Putters and takers wait on the same condition variable; waking just one could pick the wrong
    // kind.
    cv_.notify_all();
    return true;
}

bool DecisionMailbox::TryPut(StepDecision d) {
    std::lock_guard<std::mutex> lock(mu_);
    if (slot_) return false;
    slot_ = std::move(d);
    cv_.notify_all();
    return true;
}

std::optional<StepDecision> DecisionMailbox::TryTake() {
    std::lock_guard<std::mutex> lock(mu_);
    std::optional<StepDecision> d = std::move(slot_);
    // Moving out of an optional leaves it engaged, so without the reset the slot would still look
    // full.
    slot_.reset();
    if (d) cv_.notify_all();
    return d;
}

std::optional<StepDecision> DecisionMailbox::Take(const Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    while (!slot_) {
        if (ctx.Done()) return std::nullopt;
        cv_.wait_for(lock, kWaitSlice);
    }
    std::optional<StepDecision> d = std::move(slot_);
    slot_.reset();
    cv_.notify_all();
    return d;
}

void DecisionMailbox::Wake() {
    // Waiters check their context under this lock, so the notification cannot fall between a
    // waiter's check and its sleep.
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
}

// ---- AgentSession ----

const Context& AgentSession::NewRunContext() {
    ctx = Context::Background().WithCancel();
    return *ctx;
}

void AgentSession::CancelRun() {
    if (!ctx) return;
    // Cancel comes first: a run woken earlier would find its context still live and sleep for
    // another slice.
    ctx->Cancel();
    decisions.Wake();
}

// ---- The sessions folder and transcripts ----

bool IsSafeSessionId(std::string_view id) {
    // all_of is true for an empty range, so the empty id needs its own test.
    if (id.empty()) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

Result<std::string> AgentSessionsDir() {
    // Kept in a named string because `v` is a view into it. A value of nothing but spaces counts
    // as unset.
    const std::string env = credential::GetEnv("HALVO_AGENT_DIR");
    if (auto v = TrimSpace(env); !v.empty()) return credential::CleanPath(v);
    auto config = UserConfigDir();
    if (!config) return Fail(config.error());
    return credential::JoinPath(credential::JoinPath(credential::JoinPath(*config, "halvo"), "agent"), "sessions");
}

Status WriteTranscript(AgentSession& session, model::AgentSessionEvent event) {
    std::lock_guard<std::mutex> lock(session.write_mu);
    // Numbering and appending share one lock, so the order of lines in the file is the order of
    // their numbers.
    event.seq = ++session.seq;
    if (event.at.empty()) event.at = NowString();
    // One huge tool result (a cat of a big log) must not make a line the
    // reader refuses; the run keeps the whole text in memory.
    if (event.type == "tool_result" && event.content.size() > kTranscriptContentLimit) {
        CutUtf8(event.content, kTranscriptContentLimit, kTranscriptCutMarker);
    }
    std::string line = EncodeJson(model::ToJson(event));
    line += '\n';

    return credential::AppendToFile(session.path, line);
}

TranscriptRead ReadTranscript(const std::string& path) {
    TranscriptRead out;
    Status s = ForEachLine(path, [&](std::string_view line) {
        if (auto ev = ParseLine(line)) out.events.push_back(std::move(*ev));
    });
    if (!s) out.err = s.error();
    return out;
}

// ---- The table and the three requests ----

// The Unix time in nanoseconds, moved past the last number handed out when
// the clock has not advanced.
std::string AgentSessions::NextId() {
    // With the clock stuck at 1000, successive calls give 1000, 1001 and 1002. A failed exchange
    // reloads `prev`, and the number is worked out afresh.
    const long long now = clock_();
    long long prev = lastNumber_.load();
    long long next;
    do {
        next = now > prev ? now : prev + 1;
    } while (!lastNumber_.compare_exchange_weak(prev, next));
    return fmt::format("sess_{}", next);
}

std::shared_ptr<AgentSession> AgentSessions::Find(std::string_view id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

Result<model::AgentSessionInfo> AgentSessions::StartAgentSession(const Context&, std::string_view title) {
    auto dir = AgentSessionsDir();
    if (!dir) return Fail(dir.error());
    HALVO_TRY(credential::MakeDirs(*dir));

    auto session = std::make_shared<AgentSession>();
    session->title = TrimSpaceCopy(title);
    // Two starts within one clock tick, or a transcript of an earlier
    // process with the same number, must not share a file.
    for (;;) {
        // The id and path may change on each round because no other thread can see the session
        // until emplace succeeds.
        session->id = NextId();
        session->path = credential::JoinPath(*dir, session->id + ".jsonl");
        if (PathTaken(session->path)) continue;
        std::lock_guard<std::mutex> lock(mu_);
        if (sessions_.emplace(session->id, session).second) break;
    }
    return model::AgentSessionInfo{
        .session_id = session->id, .title = session->title, .updated_at = NowString(), .message_count = 0};
}

Result<std::vector<model::AgentSessionInfo>> AgentSessions::ListAgentSessions(const Context&) {
    auto dir = AgentSessionsDir();
    if (!dir) return Fail(dir.error());

    std::vector<model::AgentSessionInfo> out;
    std::vector<std::string> paths;
    std::vector<std::string> times;
    std::error_code ec;
    fs::directory_iterator it(ToFsPath(*dir), ec);
    if (ec == std::errc::no_such_file_or_directory) return out;
    if (ec) return Fail(PathError("open", *dir, ec));
    constexpr std::string_view kExt = ".jsonl";
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return Fail(PathError("readdir", *dir, ec));
        std::error_code dec;
        if (it->is_directory(dec)) continue;
        const std::string name = FromFsPath(it->path().filename());
        if (name.size() < kExt.size() || !name.ends_with(kExt)) continue;
        out.push_back({.session_id = name.substr(0, name.size() - kExt.size())});
        paths.push_back(FromFsPath(it->path()));
        times.push_back(ModTime(*it));
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // the check inside it can run.
    if (ec) return Fail(PathError("readdir", *dir, ec));
    {
        // Titles live only in this process's table.
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& info : out) {
            if (auto s = sessions_.find(info.session_id); s != sessions_.end()) info.title = s->second->title;
        }
    }
    // Counting reads whole files, so it runs outside the lock. It must come before the sort, while
    // the three vectors still match by index.
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].message_count = CountTranscriptEvents(paths[i]);
        out[i].updated_at = std::move(times[i]);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
        return a.session_id > b.session_id;
    });
    return out;
}

Result<std::vector<model::AgentSessionEvent>> AgentSessions::AgentSessionHistory(const Context&,
                                                                                  std::string_view id) {
    // An unsafe id gets the same empty history as an unknown one, before any path is built from
    // it.
    if (!IsSafeSessionId(id)) return std::vector<model::AgentSessionEvent>{};
    std::string path;
    if (auto s = Find(id)) {
        path = s->path;
    } else {
        auto dir = AgentSessionsDir();
        if (!dir) return Fail(dir.error());
        path = credential::JoinPath(*dir, std::string(id) + ".jsonl");
    }
    TranscriptRead read = ReadTranscript(path);
    if (read.err.empty()) return std::move(read.events);
    // Also the normal case for a session that has started but written no event yet.
    if (Is(read.err, credential::ErrFileNotExist())) return std::vector<model::AgentSessionEvent>{};
    return Fail(read.err);
}

// Start decodes its parameters only when they are present, so a bare request gets an empty title.
// History always decodes, so a request without parameters is refused.
void RegisterAgentSessionMethods(MethodTable& t) {
    using model::AgentSessionIDInput;
    using model::StartAgentSessionInput;
    t.Add<StartAgentSessionInput>("agent.session.start", Decoding::WhenPresent,
                                  [](Service& svc, const Context& ctx, const StartAgentSessionInput& in) {
                                      return Wire(svc.Sessions().StartAgentSession(ctx, in.title));
                                  });
    t.AddNoParams("agent.session.list",
                  [](Service& svc, const Context& ctx) { return Wire(svc.Sessions().ListAgentSessions(ctx)); });
    t.Add<AgentSessionIDInput>("agent.session.history", Decoding::Always,
                               [](Service& svc, const Context& ctx, const AgentSessionIDInput& in) {
                                   return Wire(svc.Sessions().AgentSessionHistory(ctx, in.session_id));
                               });
}

}  // namespace halvo::api
