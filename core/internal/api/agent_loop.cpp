/*
 * Runs an agent's turn: a user message starts a detached thread that asks the engine for a reply,
 * carries out its tool calls, feeds the results back and repeats until a reply has no calls, or an
 * error, a cancel or the round limit ends it. A step that is not auto-approved makes the thread
 * wait on the session's decision slot, which the confirm method fills from another thread.
 * History, `running` and `pending_step_id` are shared between these threads and guarded by the
 * mutex of svc.Sessions(). Progress goes out as events and into the transcript.
 */
#include "api/agent_loop.h"

#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/engine.h"
#include "api/agent.h"
#include "api/agent_prompt.h"
#include "api/agent_run.h"
#include "api/agent_session.h"
#include "api/agent_ssh.h"
#include "api/dispatcher.h"
#include "policy/command.h"
#include "store/settings.h"

namespace halvo::api {

namespace {

constexpr std::string_view kNotFoundMessage = "会话不存在";
constexpr std::string_view kUnsafeSessionMessage = "会话编号不合法";
constexpr std::string_view kBusyMessage = "会话正忙，请等待当前任务完成";
constexpr std::string_view kNoPendingStepMessage = "没有等待确认的该步骤";
// Used twice: as the error event of a cancelled run, and as the content of tool results that will
// never come.
constexpr std::string_view kCancelledMessage = "会话已中断";
// Goes to the model as the step's result, so it learns of the refusal and can carry on.
constexpr std::string_view kRejectedContent = "用户拒绝执行该步骤";

// Shared by all sessions and atomic because their runs are on different threads. It starts again
// at 0 with the process, so the first id is step_1 each time and ids are unique only within one
// process.
std::atomic<std::uint64_t> agentStepCounter{0};

// A raw setting; a missing key and a read error both read as missing.
std::optional<std::string> RawSetting(const Context& ctx, Service& svc, std::string_view key) {
    auto v = store::GetRawSetting(ctx, svc.Store(), key);
    if (!v) return std::nullopt;
    return std::move(*v);
}

agent::Message HistoryMessage(std::string role, std::string text, std::vector<agent::ToolCall> calls = {}) {
    agent::Message m;
    m.role = std::move(role);
    m.text = std::move(text);
    m.tool_calls = std::move(calls);
    return m;
}

// `reason` is a fixed code set here, while `message` may be text passed on from an engine or a
// provider.
agent::JsonMap ErrorEvent(std::string_view reason, std::string_view message) {
    return {{"type", "error"}, {"reason", reason}, {"message", message}};
}

// One run: everything runAgentLoop needs, kept alive by the run's thread.
class AgentRun {
public:
    AgentRun(Service& svc, std::shared_ptr<Service> keep, std::shared_ptr<AgentSession> session, Context ctx)
        : svc_(svc), keep_(std::move(keep)), session_(std::move(session)), ctx_(std::move(ctx)) {}

    // The run's last event (done or error) goes out after the clean-up, so a
    // client that sends its next message on it is never told "busy", and a
    // new run's pooled connections are never closed by this one.
    void Run() {
        agent::JsonMap last = Loop();
        CleanUp();
        Emit(std::move(last));
    }

private:
    // Filled when the call is proposed and used again for its result, so both events describe the
    // step with the same values.
    struct Step {
        agent::ToolCall call;
        AgentToolDescription desc;
        std::string step_id;
        std::string server_id;
        bool auto_approved = false;
    };

    void Emit(agent::JsonMap payload) { EmitAgent(svc_, session_->id, std::move(payload)); }

    // The outcome is dropped on purpose: a transcript that cannot be written does not stop the
    // run.
    void Write(model::AgentSessionEvent ev) { (void)WriteTranscript(*session_, std::move(ev)); }

    void AppendHistory(agent::Message m) {
        std::lock_guard<std::mutex> lock(svc_.Sessions().Mutex());
        session_->history.push_back(std::move(m));
    }

    // ConfirmAgentStep compares its step id with this value under the same lock; it is cleared
    // when no step waits.
    void SetPending(std::string stepId) {
        std::lock_guard<std::mutex> lock(svc_.Sessions().Mutex());
        session_->pending_step_id = std::move(stepId);
    }

    // Connections first: once `running` is clear, a new run of this session
    // may open its own.
    void CleanUp() {
        svc_.AgentSSH().CloseForSession(session_->id);
        // Taken only after the connections are closed, so other sessions are not held up by the
        // closing.
        std::lock_guard<std::mutex> lock(svc_.Sessions().Mutex());
        session_->running = false;
        session_->pending_step_id.clear();
    }

    // The engine, or the error event that ends the run.
    std::shared_ptr<agent::Engine> Engine(agent::JsonMap& failure) {
        // An engine injected for tests wins over the settings.
        if (auto e = svc_.AgentEngineForTest()) return e;
        // A missing, unreadable or empty setting all end in no_engine. It is read once per run, so
        // switching the active engine applies from the next message.
        const std::string id = RawSetting(ctx_, svc_, "agent.active_engine").value_or("");
        if (id.empty()) {
            failure = ErrorEvent("no_engine", "尚未配置或激活智能引擎");
            return nullptr;
        }
        auto built = BuildEngine(svc_, ctx_, id);
        if (!built) {
            failure = ErrorEvent("engine", built.error().message());
            return nullptr;
        }
        return std::shared_ptr<agent::Engine>(std::move(*built));
    }

    // The caller adds `type` and whatever else its event needs.
    agent::JsonMap StepKeys(const Step& s) const {
        return {{"step_id", s.step_id},
                {"tool", s.call.name},
                {"display", s.desc.display},
                {"command", s.desc.command},
                {"risk_level", s.desc.risk.level},
                {"mutating", s.desc.mutating},
                {"auto_approved", s.auto_approved},
                {"server_id", s.server_id}};
    }

    // Runs the rounds; returns the run's last event.
    agent::JsonMap Loop() {
        agent::JsonMap failure;
        const std::shared_ptr<agent::Engine> engine = Engine(failure);
        if (!engine) return failure;
        const std::string system = BuildAgentSystem(ctx_, svc_.Store());
        const std::vector<agent::ToolSpec> tools = AgentToolSpecs();
        const std::int64_t limit = ParseAgentMaxRounds(RawSetting(ctx_, svc_, "agent.max_rounds"));
        // Only the exact value "smart" turns auto-approval on; a missing or unknown value asks
        // before each step. Like the prompt, the tools and the limit, it is read once and stays as
        // it is for the whole run.
        const bool smart = RawSetting(ctx_, svc_, "agent.confirm_policy") == "smart";

        // Rounds count from 0, also in the events: with a limit of 3 the model is asked in rounds
        // 0, 1 and 2, and the run then ends with max_rounds.
        for (std::int64_t round = 0; round < limit; ++round) {
            agent::ChatRequest req;
            req.system = system;
            req.tools = tools;
            {
                // The history is copied, so the lock is not held during the chat, which can take
                // long.
                std::lock_guard<std::mutex> lock(svc_.Sessions().Mutex());
                req.messages = session_->history;
            }
            // `round` is captured by value, and empty chunks produce no event.
            req.on_delta = [this, round](const std::string& chunk) {
                if (chunk.empty()) return;
                Emit({{"type", "assistant_delta"}, {"round", round}, {"text", chunk}});
            };
            auto reply = engine->Chat(ctx_, req);
            if (!reply) {
                // Nothing is appended for a failed chat, so the history still ends with the user's
                // message or the last tool results.
                return ErrorEvent("chat", reply.error().message());
            }
            // Added even when the text is empty, because the results appended by RunCalls must
            // follow the message that holds their calls.
            AppendHistory(HistoryMessage("assistant", reply->text, reply->tool_calls));
            // A reply may consist of tool calls alone; it then gets no message line and no message
            // event.
            if (!reply->text.empty()) {
                Write({.type = "assistant_message", .role = "assistant", .text = reply->text});
                Emit({{"type", "assistant_message"}, {"round", round}, {"text", reply->text}});
            }
            if (reply->tool_calls.empty()) {
                return {{"type", "done"}, {"round", round}};
            }
            if (!RunCalls(reply->tool_calls, round, smart)) return ErrorEvent("cancelled", kCancelledMessage);
        }
        // The results of the last round are already in the history, so the next user message can
        // continue from them.
        return ErrorEvent("max_rounds", fmt::format("已达最大轮数 {}，请继续指示", limit));
    }

    // The calls of one reply, in order; false when the run was cancelled
    // while a step waited (the run then ends).
    bool RunCalls(const std::vector<agent::ToolCall>& calls, std::int64_t round, bool smart) {
        // One "tool" message gathers the results of all calls in the reply. They are added in call
        // order, so its size is also the index of the call being handled.
        agent::Message results = HistoryMessage("tool", "");
        for (const agent::ToolCall& call : calls) {
            Step s{.call = call, .desc = DescribeAgentTool(svc_, ctx_, call), .step_id = NextStepID(),
                   .server_id = ArgStr(call, "server_id")};
            s.auto_approved = smart && AutoApproveAgentStep(call.name, s.desc);
            // A call without arguments is written to the transcript as null, but goes into the
            // event below as an empty map.
            const Json arguments = call.arguments ? Json(*call.arguments) : Json();
            // Written before any decision, so a step that is later rejected or cancelled still
            // appears in the transcript.
            Write({.type = "tool_call", .tool = call.name, .arguments = arguments, .step_id = s.step_id,
                   .risk_level = s.desc.risk.level});
            agent::JsonMap proposed = StepKeys(s);
            proposed["type"] = "tool_proposed";
            proposed["round"] = round;
            proposed["arguments"] = call.arguments ? *call.arguments : agent::JsonMap();
            // Must go out before the wait, since awaiting_confirm carries only the step id and the
            // client needs these details to decide.
            Emit(std::move(proposed));

            bool approved = true;
            // This starting value holds only for an auto-approved step; otherwise the user's own
            // confirmation replaces it below.
            bool confirmRisk = s.desc.mutating;
            if (!s.auto_approved) {
                auto decision = WaitForDecision(s.step_id);
                if (!decision) {
                    // Providers refuse a history whose tool calls have no
                    // results, so the unanswered ones are answered here.
                    for (std::size_t i = results.tool_results.size(); i < calls.size(); ++i) {
                        // With three calls and a cancel while the second waits, one result exists,
                        // so i runs over 1 and 2 and all three calls end up answered.
                        results.tool_results.push_back({calls[i].id, std::string(kCancelledMessage), true});
                    }
                    AppendHistory(std::move(results));
                    return false;
                }
                approved = decision->approved;
                confirmRisk = decision->confirm_risk;
            }

            std::string status;
            agent::ToolResult result{call.id, "", false};
            if (approved) {
                // A tool that fails does not end the run: its error text becomes the result and
                // the next call follows. A rejected step goes on in the same way, with is_error
                // left false.
                AgentToolOutcome out = ExecuteAgentTool(svc_, ctx_, session_->id, confirmRisk, call);
                result.content = std::move(out.content);
                result.is_error = out.is_error;
                status = out.is_error ? "error" : "ok";
            } else {
                result.content = std::string(kRejectedContent);
                status = "rejected";
            }
            Write({.type = "tool_result", .step_id = s.step_id, .status = status, .content = result.content});
            agent::JsonMap done = StepKeys(s);
            done["type"] = "tool_result";
            done["status"] = status;
            done["content"] = result.content;
            // Moved only now, after its content has been copied into the transcript and the event.
            results.tool_results.push_back(std::move(result));
            Emit(std::move(done));
        }
        AppendHistory(std::move(results));
        return true;
    }

    // The decision for this step; nullopt when the run is cancelled first.
    std::optional<StepDecision> WaitForDecision(const std::string& stepId) {
        // Set before the event goes out: a client that answers at once would otherwise be refused,
        // because its step would not be pending yet.
        SetPending(stepId);
        Emit({{"type", "awaiting_confirm"}, {"step_id", stepId}});
        for (;;) {
            // Blocks this thread until a decision arrives or the run's context is cancelled.
            auto d = session_->decisions.Take(ctx_);
            if (!d) {
                SetPending("");
                return std::nullopt;
            }
            if (d->step_id != stepId) continue;  // stale: for a step already gone
            // From here on a late answer to this step is refused.
            SetPending("");
            return d;
        }
    }

    // Used for all access to the service; keep_ only holds it alive. Where keep_ is null, the
    // owner must let the service outlive the run.
    Service& svc_;
    std::shared_ptr<Service> keep_;  // null for a service not owned by a shared_ptr
    std::shared_ptr<AgentSession> session_;
    Context ctx_;
};

model::OperationResult Ack(std::string message) { return {"", "ok", std::move(message)}; }

}  // namespace

std::string NextStepID() { return fmt::format("step_{}", ++agentStepCounter); }

// Gives the default for a missing, malformed or out-of-range value; nothing is clamped. "+5" gives
// 5, while "-5", " 5", "5x" and "0" give the default.
std::int64_t ParseAgentMaxRounds(const std::optional<std::string>& raw) {
    if (!raw) return kDefaultAgentMaxRounds;
    std::string_view v = *raw;
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus.
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    if (v.empty()) return kDefaultAgentMaxRounds;
    std::int64_t n = 0;
    // from_chars stops at the first character it cannot use and still reports success: "12x" gives
    // 12. The comparison of `end` with the end of the text catches that; a number too large for 64
    // bits is caught by `ec`.
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || negative) return kDefaultAgentMaxRounds;
    if (n < 1 || n > kAgentMaxRoundsLimit) return kDefaultAgentMaxRounds;
    return n;
}

std::int64_t AgentMaxRounds(const Context& ctx, Service& svc) {
    return ParseAgentMaxRounds(RawSetting(ctx, svc, "agent.max_rounds"));
}

// The payload is taken by value so that the session id can be added to it. Without a sink the
// event is dropped.
void EmitAgent(const Service& svc, const std::string& sessionId, agent::JsonMap payload) {
    if (!svc.HasEventSink()) return;
    payload["session_id"] = sessionId;
    svc.Emit("agent.event", Json(payload));
}

bool AutoApproveAgentStep(std::string_view tool, const AgentToolDescription& desc) {
    // Decided on the description alone: it was read the way the operation
    // reads the call, so a name the model padded or misspelt is judged as
    // what it becomes, and a call the operation would refuse always asks.
    if (!desc.refused.empty()) return false;
    // "low" only says that no rule matched: rm, reboot or a piped install
    // script are low too. Only what cannot change the server runs unasked.
    if (tool == "run_command") return desc.risk.level == model::kRiskLow && policy::IsReadOnlyCommand(desc.command);
    // For the other tools the risk level plays no part, only whether they change something.
    return !desc.mutating;
}

// Returns as soon as the run has started; replies and errors of the run arrive as events. The
// caller's context is not used, since the run has to outlive the request.
Result<model::AgentMessageAck> SendAgentMessage(Service& svc, const Context&, const std::string& sessionId,
                                                const std::string& text) {
    if (!IsSafeSessionId(sessionId)) return Fail(Error::Coded("bad_request", std::string(kUnsafeSessionMessage)));
    std::shared_ptr<AgentSession> session = svc.Sessions().Find(sessionId);
    if (!session) return Fail(Error::Coded("not_found", std::string(kNotFoundMessage)));
    // Only a placeholder until the session's own run context replaces it under the lock.
    Context runCtx = Context::Background();
    {
        std::lock_guard<std::mutex> lock(svc.Sessions().Mutex());
        // Checked and set under one lock, so of two messages sent at once only one starts a run.
        // The refused text does not enter the history.
        if (session->running) return Fail(Error::Coded("busy", std::string(kBusyMessage)));
        session->history.push_back(HistoryMessage("user", text));
        // The decision slot is emptied along with this: an answer left over from an earlier run
        // would keep it full, and ConfirmAgentStep would refuse the first real answer.
        session->running = true;
        (void)session->decisions.TryTake();
        // Made before the thread starts, so a cancel that comes right after this lock is released
        // already applies to the new run.
        runCtx = session->NewRunContext();
    }
    (void)WriteTranscript(*session, {.type = "user_message", .role = "user", .text = text});
    // Sent before the thread exists, so it comes ahead of all events of the run.
    EmitAgent(svc, session->id, {{"type", "user_message"}, {"text", text}});

    // The thread's copy of this pointer keeps the run alive after the function returns.
    // weak_from_this gives a null pointer for a service without a shared owner, where
    // shared_from_this would throw.
    auto run = std::make_shared<AgentRun>(svc, svc.weak_from_this().lock(), session, runCtx);
    try {
        std::thread([run] { run->Run(); }).detach();
    } catch (const std::system_error& e) {
        // Without a thread no CleanUp will ever run, so the flag is cleared here; otherwise the
        // session would stay busy for good.
        std::lock_guard<std::mutex> lock(svc.Sessions().Mutex());
        session->running = false;
        return Fail(Error::Coded("busy", fmt::format("start agent run: {}", e.what())));
    }
    return model::AgentMessageAck{session->id, "running"};
}

// Hands the user's answer to the waiting run. An unknown session, one that is not running and a
// different step all get the same error.
Result<model::OperationResult> ConfirmAgentStep(Service& svc, const Context&, const std::string& sessionId,
                                                const std::string& stepId, bool approved, bool confirmRisk) {
    std::shared_ptr<AgentSession> session = svc.Sessions().Find(sessionId);
    const auto refused = [] { return Fail(Error::Coded("bad_request", std::string(kNoPendingStepMessage))); };
    if (!session) return refused();
    // Held until the answer is in the slot, so the step cannot stop being pending between the
    // check and the put. This works because TryPut does not wait.
    std::lock_guard<std::mutex> lock(svc.Sessions().Mutex());
    if (!session->running || session->pending_step_id != stepId) return refused();
    // A slot already full means this step was answered: a second answer
    // must neither wait (the run may never take it) nor replace the first.
    if (!session->decisions.TryPut({stepId, approved, confirmRisk})) return refused();
    return Ack("已提交确认");
}

Result<model::OperationResult> CancelAgentSession(Service& svc, const Context&, const std::string& sessionId) {
    std::shared_ptr<AgentSession> session = svc.Sessions().Find(sessionId);
    if (!session) return Fail(Error::Coded("not_found", std::string(kNotFoundMessage)));
    std::lock_guard<std::mutex> lock(svc.Sessions().Mutex());
    // Only signals the run. `running` stays set until the thread notices and cleans up, so a
    // message sent right after this can still be told "busy". A session without a run gets the
    // same reply.
    session->CancelRun();
    return Ack("已请求中断");
}

// None of the three handlers waits for a run to end, which is what lets a confirm or a cancel get
// through while a run is waiting.
void RegisterAgentLoopMethods(MethodTable& t) {
    t.Add<model::AgentMessageInput>("agent.message.send", Decoding::Always,
                                    [](Service& svc, const Context& ctx, const model::AgentMessageInput& in) {
                                        return Wire(SendAgentMessage(svc, ctx, in.session_id, in.text));
                                    });
    t.Add<model::AgentStepConfirmInput>(
        "agent.step.confirm", Decoding::Always, [](Service& svc, const Context& ctx, const model::AgentStepConfirmInput& in) {
            return Wire(ConfirmAgentStep(svc, ctx, in.session_id, in.step_id, in.approved, in.confirm_risk));
        });
    t.Add<model::AgentSessionIDInput>("agent.session.cancel", Decoding::Always,
                                      [](Service& svc, const Context& ctx, const model::AgentSessionIDInput& in) {
                                          return Wire(CancelAgentSession(svc, ctx, in.session_id));
                                      });
}

}  // namespace halvo::api
