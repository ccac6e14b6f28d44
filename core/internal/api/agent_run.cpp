/*
 * Turns a tool call from the chat model into either a card describing the step or the executed
 * result. Both paths read the arguments through the same lenient readers, where a missing or
 * mistyped value becomes empty text, 0 or false instead of an error. Describing plans the step
 * through the same inputs that execution uses and works out its command, risk level and whether it
 * changes something. Executing looks the name up in a table of handlers, which call the store or a
 * remote operation and wrap the answer as JSON text plus an error flag. The two dispatch by tool
 * name separately, so a new tool needs an entry in each.
 */
#include "api/agent_run.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "api/agent_ssh.h"
#include "api/audited_ops.h"
#include "api/health.h"
#include "api/scan.h"
#include "base/text.h"
#include "policy/command.h"
#include "store/db.h"
#include "store/inventory.h"
#include "store/memories.h"

namespace halvo::api {

namespace {

// The single place where arguments are looked up. Null means there is no argument object, no such
// key or an explicit JSON null, so callers cannot tell these apart. The pointer leads into the
// call and is valid only while the call is alive and unchanged.
const agent::JsonMap* Arg(const agent::ToolCall& call, std::string_view key) {
    if (!call.arguments || !call.arguments->is_object()) return nullptr;
    auto it = call.arguments->find(key);
    if (it == call.arguments->end() || it->is_null()) return nullptr;
    return &*it;
}

// Gives any JSON value a text form, so a model that sends 8080 where text is expected still gets
// through as "8080". Strings come back without quotes; arrays and objects become compact JSON,
// with invalid UTF-8 replaced because dump would otherwise throw.
std::string ValueStr(const agent::JsonMap& v) {
    switch (v.type()) {
        case agent::JsonMap::value_t::string:
            return v.get<std::string>();
        case agent::JsonMap::value_t::boolean:
            return v.get<bool>() ? "true" : "false";
        case agent::JsonMap::value_t::number_integer:
        case agent::JsonMap::value_t::number_unsigned:
        case agent::JsonMap::value_t::number_float:
            // The model's numbers are all floating point, whatever their form.
            return FormatToolNumber(v.get<double>());
        case agent::JsonMap::value_t::null:
            return "";
        default:
            return v.dump(-1, ' ', false, agent::JsonMap::error_handler_t::replace);
    }
}

}  // namespace

// Picks between two notations by the decimal exponent. 8080 is first written as 8.08e+03; exponent
// 3 is within -4 to 5, so the result is "8080". 1234567 has exponent 6 and stays "1.234567e+06",
// and 0.00001 stays "1e-05".
std::string FormatToolNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buf[64];
    // Shortest round-trip digits; the exponent (at least two digits) is
    // kept below 1e-4 and from 1e6 on, as %v writes floats.
    auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, sci.ptr - buf);
    int exp = 0;
    const auto e = text.find('e');
    const char* expBegin = text.data() + e + 1;
    // from_chars accepts a minus sign but not a plus, so without this step "+06" would fail to
    // parse and leave exp at 0.
    if (*expBegin == '+') ++expBegin;
    std::from_chars(expBegin, text.data() + text.size(), exp);
    if (exp < -4 || exp >= 6) return std::string(text);
    // Overwrites buf, which text still points into, so text must not be read after this.
    auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, fixed.ptr - buf);
}

// Absent and empty arguments both give an empty string; code that must tell them apart cannot use
// this reader.
std::string ArgStr(const agent::ToolCall& call, std::string_view key) {
    const auto* v = Arg(call, key);
    return v ? ValueStr(*v) : std::string();
}

// Accepts only an array: a lone string "web" gives an empty list, not a list of one. Null items
// are dropped and the others converted, so ["a", null, 3] becomes "a" and "3".
std::vector<std::string> ArgStrSlice(const agent::ToolCall& call, std::string_view key) {
    std::vector<std::string> out;
    const auto* v = Arg(call, key);
    if (!v || !v->is_array()) return out;
    for (const auto& item : *v) {
        if (!item.is_null()) out.push_back(ValueStr(item));
    }
    return out;
}

// Takes JSON numbers only, so the string "22" gives 0. Fractions are cut toward zero, 22.9 to 22
// and -1.5 to -1, and values outside the 64-bit range stop at its ends.
std::int64_t ArgInt(const agent::ToolCall& call, std::string_view key) {
    using Limits = std::numeric_limits<std::int64_t>;
    const auto* v = Arg(call, key);
    if (!v) return 0;
    switch (v->type()) {
        case agent::JsonMap::value_t::number_integer:
            return v->get<std::int64_t>();
        // The JSON parser stores non-negative integers as unsigned, so an ordinary port such as 22
        // arrives here and not in the signed case.
        case agent::JsonMap::value_t::number_unsigned: {
            const auto u = v->get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(Limits::max()) ? Limits::max() : static_cast<std::int64_t>(u);
        }
        case agent::JsonMap::value_t::number_float: {
            const double d = std::trunc(v->get<double>());
            // Clamped while still a double: casting an out-of-range double
            // is undefined.
            if (std::isnan(d)) return 0;
            // The bounds differ on purpose. 2^63 is one more than the largest int64 and must be
            // caught by >=, while -2^63 is itself a valid int64, so only values below it are
            // clamped.
            if (d >= 0x1p63) return Limits::max();
            if (d < -0x1p63) return Limits::min();
            return static_cast<std::int64_t>(d);
        }
        default:
            return 0;
    }
}

// True only for a JSON true; the string "true" and the number 1 both read as false.
bool ArgBool(const agent::ToolCall& call, std::string_view key) {
    const auto* v = Arg(call, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Callers encode after the operation has run, so an encoding exception becomes readable content
// instead of escaping and hiding that the work was done.
std::string JsonContent(const Json& value) {
    try {
        return EncodeJson(value);
    } catch (const std::exception& e) {
        return fmt::format("（结果序列化失败：{}）", e.what());
    }
}

// ---- describeAgentTool ----

namespace {

// The inputs the remote tools hand to their operations; the step
// description reads the same ones.
model::ServiceOperationInput ServiceInputFromCall(const agent::ToolCall& call) {
    // Fills only what the model supplies. Who is acting and whether the risk was confirmed are
    // added by SetAgentIdentity before a run; planning works without them.
    model::ServiceOperationInput in;
    in.server_id = ArgStr(call, "server_id");
    in.service_name = ArgStr(call, "service_name");
    in.action = ArgStr(call, "action");
    in.lines = ArgInt(call, "lines");
    return in;
}

// Reads all paths whatever the operation; PlanSFTPOperation settles which become the source and
// the target.
model::SFTPOperationInput SFTPInputFromCall(const agent::ToolCall& call) {
    model::SFTPOperationInput in;
    in.server_id = ArgStr(call, "server_id");
    in.operation = ArgStr(call, "operation");
    in.remote_path = ArgStr(call, "remote_path");
    in.local_path = ArgStr(call, "local_path");
    in.target_path = ArgStr(call, "target_path");
    return in;
}

// A template because creating and updating use separate input types with the same fields. The id
// exists only for updates, so that caller sets it. Left-out arguments are written as empty text or
// 0.
template <class In>
void ReadServiceFields(In& in, const agent::ToolCall& call) {
    in.server_id = ArgStr(call, "server_id");
    in.name = ArgStr(call, "name");
    in.type = ArgStr(call, "type");
    in.port = ArgInt(call, "port");
    in.deploy_path = ArgStr(call, "deploy_path");
    in.log_path = ArgStr(call, "log_path");
    in.status_command = ArgStr(call, "status_command");
    in.start_command = ArgStr(call, "start_command");
    in.stop_command = ArgStr(call, "stop_command");
    in.restart_command = ArgStr(call, "restart_command");
    in.note = ArgStr(call, "note");
}

// Sets only the level of the risk record; its other fields keep their defaults. Steps with a full
// assessment fill the risk themselves.
AgentToolDescription Described(std::string display, std::string_view level, bool mutating,
                               std::string command = {}) {
    AgentToolDescription d;
    d.display = std::move(display);
    d.command = std::move(command);
    d.mutating = mutating;
    d.risk.level = std::string(level);
    return d;
}

// A step its operation would refuse: it changes nothing, and the card says
// why instead of what.
AgentToolDescription Refused(std::string_view title, std::string reason) {
    AgentToolDescription d = Described(fmt::format("{}（无法执行：{}）", title, reason), model::kRiskLow, false);
    // The display text above has already taken its copy, so the reason may be moved only from here
    // on.
    d.refused = std::move(reason);
    return d;
}

// Downloads write a local file the model names, so they weigh like uploads.
// The paths are part of the command so that the user sees what moves where.
AgentToolDescription DescribeSFTP(Service& svc, const Context& ctx, const agent::ToolCall& call) {
    const model::SFTPOperationInput in = SFTPInputFromCall(call);
    auto plan = PlanSFTPOperation(svc, ctx, in);
    if (!plan) {
        const Error& e = plan.error();
        // A view into the local input, since a failed plan has no operation name to offer. An
        // empty name leaves just "SFTP" as the title.
        const std::string_view name = TrimSpace(in.operation);
        return Refused(name.empty() ? std::string("SFTP") : fmt::format("SFTP {}", name),
                       Is(e, store::ErrNoRows()) ? std::string("服务器不存在") : e.message());
    }
    const std::string& op = plan->operation;
    const SFTPPathPair& paths = plan->paths;
    std::string command = paths.source.empty()
                              ? fmt::format("sftp {} {}", op, Quote(paths.target))
                              : fmt::format("sftp {} {} -> {}", op, Quote(paths.source), Quote(paths.target));
    // Operations not named below stay low and therefore also count as not mutating, because that
    // flag is derived from the level. A new operation that writes something must be added here, or
    // its card will present it as a plain read.
    std::string_view level = model::kRiskLow;
    if (op == "delete" || op == "rename") level = model::kRiskHigh;
    if (op == "mkdir" || op == "upload" || op == "download") level = model::kRiskMedium;
    return Described("SFTP " + op, level, level != model::kRiskLow, std::move(command));
}

// Described by the command services.operation will send for it, assessed as
// the operation assesses it: the action's name alone says nothing of what
// the stored command does.
AgentToolDescription DescribeServiceOperation(Service& svc, const Context& ctx, const agent::ToolCall& call) {
    const model::ServiceOperationInput in = ServiceInputFromCall(call);
    const std::string title = fmt::format("服务 {}：{}", TrimSpace(in.service_name), TrimSpace(in.action));
    auto plan = PlanServiceOperation(svc, ctx, in);
    if (!plan) {
        const Error& e = plan.error();
        // Two different errors can mean that the service does not exist; both get the same short
        // message, and others show their own text.
        const bool missing = Is(e, ErrServiceNotFound()) || Is(e, store::ErrNoRows());
        return Refused(title, missing ? std::string("服务不存在") : e.message());
    }
    // The plan carries only the server's id. This lookup supplies the name for the card and
    // refuses the step when the server cannot be read.
    auto server = store::GetServer(ctx, svc.Store(), plan->service.server_id);
    if (!server) {
        return Refused(title, Is(server.error(), store::ErrNoRows()) ? std::string("服务器不存在")
                                                                     : server.error().message());
    }
    AgentToolDescription d;
    d.display = fmt::format("服务 {}：{}（服务器 {}）", plan->service.name, plan->action, server->name);
    d.command = std::move(plan->command);
    d.risk = std::move(plan->risk);
    const bool changes = plan->action == "start" || plan->action == "stop" || plan->action == "restart";
    // Uses d.command because the plan's own string has just been moved from. A status or logs
    // action still counts as mutating when its stored command is rated above low risk or is not
    // recognised as read-only.
    d.mutating = changes || d.risk.level != model::kRiskLow || !policy::IsReadOnlyCommand(d.command);
    return d;
}

// The stored commands are what later service steps run: the card shows them
// as they will be stored.
AgentToolDescription DescribeServiceEdit(Service& svc, const Context& ctx, const agent::ToolCall& call,
                                         std::string_view verb) {
    // The create type serves for both verbs, as the card does not show the id that an update adds.
    model::CreateServiceInput in;
    ReadServiceFields(in, call);
    std::string display = fmt::format("{}服务 {}", verb, TrimSpace(in.name));
    const std::string serverId = TrimSpaceCopy(in.server_id);
    if (!serverId.empty()) {
        auto server = store::GetServer(ctx, svc.Store(), serverId);
        // A failed lookup does not refuse the step; the card falls back to the raw id.
        display += fmt::format("（服务器 {}）", server ? server->name : serverId);
    }
    // These are views into the input above, which must stay alive and unchanged until the loop is
    // done.
    const std::pair<std::string_view, std::string_view> fields[] = {{"status_command", in.status_command},
                                                                     {"start_command", in.start_command},
                                                                     {"stop_command", in.stop_command},
                                                                     {"restart_command", in.restart_command}};
    std::string command;
    for (const auto& [key, value] : fields) {
        if (!command.empty()) command += '\n';
        const std::string_view stored = TrimSpace(value);
        // Empty commands keep their line, for example "stop_command:", so the card has one line
        // per field and the user can see which commands will be blank.
        command += stored.empty() ? fmt::format("{}:", key) : fmt::format("{}: {}", key, stored);
    }
    return Described(std::move(display), model::kRiskMedium, true, std::move(command));
}

// Memory changes touch no server or inventory record, and are described as low risk and not
// mutating.
AgentToolDescription DescribeMemory(const agent::ToolCall& call, std::string_view verb) {
    const std::string key = ArgStr(call, "key");
    return Described(key.empty() ? std::string(verb) : fmt::format("{}「{}」", verb, key), model::kRiskLow, false);
}

}  // namespace

// The chain must cover each tool in the execution table that changes something. A name that
// matches nothing here falls through to the last line and is described as low risk and not
// mutating.
AgentToolDescription DescribeAgentTool(Service& svc, const Context& ctx, const agent::ToolCall& call) {
    const std::string& name = call.name;
    auto edit = [&](std::string_view verb, std::string_view what) {
        return Described(fmt::format("{}{} {}", verb, what, ArgStr(call, "name")), model::kRiskMedium, true);
    };
    auto editServer = [&](std::string_view verb) {
        return Described(fmt::format("{}服务器 {} ({})", verb, ArgStr(call, "name"), ArgStr(call, "host")),
                         model::kRiskMedium, true);
    };
    if (name == "list_servers") return Described("查询服务器列表", model::kRiskLow, false);
    if (name == "get_server_status") return Described("查询服务器状态", model::kRiskLow, false);
    if (name == "list_services") return Described("查询服务列表", model::kRiskLow, false);
    if (name == "scan_server") return Described("扫描服务器", model::kRiskLow, false);
    if (name == "run_service_operation") return DescribeServiceOperation(svc, ctx, call);
    if (name == "run_command") {
        // ssh.exec runs and assesses the trimmed command.
        AgentToolDescription d;
        d.display = "执行命令";
        d.command = TrimSpaceCopy(ArgStr(call, "command"));
        // Set for any command, even a plain listing; how dangerous it is shows only in the
        // assessed risk.
        d.mutating = true;
        d.risk = policy::AssessCommand(d.command);
        return d;
    }
    if (name == "sftp_operation") return DescribeSFTP(svc, ctx, call);
    if (name == "create_customer") return edit("新增", "客户");
    if (name == "update_customer") return edit("编辑", "客户");
    if (name == "create_project") return edit("新增", "项目");
    if (name == "update_project") return edit("编辑", "项目");
    if (name == "create_server") return editServer("新增");
    if (name == "update_server") return editServer("编辑");
    if (name == "create_service") return DescribeServiceEdit(svc, ctx, call, "新增");
    if (name == "update_service") return DescribeServiceEdit(svc, ctx, call, "编辑");
    if (name == "remember") return DescribeMemory(call, "记下记忆");
    if (name == "forget") return DescribeMemory(call, "忘掉记忆");
    // list_customers, list_projects and names outside the catalogue.
    return Described(name, model::kRiskLow, false);
}

// ---- executeAgentTool ----

namespace {

// Bundles what a handler needs, mostly as references, so it must not outlive the ExecuteAgentTool
// call that builds it. It is filled by position, so the field order and that initialiser have to
// change together.
struct ToolEnv {
    Service& svc;
    const Context& ctx;
    const std::string& sessionId;
    bool confirmRisk;
    const agent::ToolCall& call;
    std::string reason;

    std::string Str(std::string_view key) const { return ArgStr(call, key); }
    store::Store& Store() const { return svc.Store(); }
};

// The error text itself becomes the content, so the model can read why the step failed and choose
// another.
AgentToolOutcome Failed(const Error& err) { return {err.message(), true}; }

template <class T>
AgentToolOutcome RecordOutcome(const Result<T>& r) {
    if (!r) return Failed(r.error());
    return {JsonContent(model::ToJson(*r)), false};
}

template <class T>
AgentToolOutcome ListOutcome(const Result<std::vector<T>>& r) {
    if (!r) return Failed(r.error());
    // Starts as an array so that an empty result is encoded as [] and not as null.
    Json list = Json::array();
    for (const auto& item : *r) list.push_back(model::ToJson(item));
    return {JsonContent(list), false};
}

// A remote operation that ran but did not succeed reaches the model as an
// error, with its whole record.
template <class T>
AgentToolOutcome RemoteOutcome(const Result<T>& r) {
    if (!r) return Failed(r.error());
    return {JsonContent(model::ToJson(*r)), r->status != "success"};
}

// Overwrites the identity fields, so that the operation is attributed to the agent, with the
// session id as its task. confirm_risk comes from the caller of ExecuteAgentTool and never from
// the arguments, so the model cannot confirm a risky step by itself.
template <class In>
void SetAgentIdentity(In& in, const ToolEnv& env) {
    in.actor_type = std::string(kAgentActorType);
    in.actor_id.clear();
    in.agent_name = std::string(kAgentName);
    in.task_id = env.sessionId;
    in.reason = env.reason;
    in.confirm_risk = env.confirmRisk;
}

// Shared by creating and updating; the id of an update is set by its handler. A missing
// monitor_enabled reads as false and a missing port as 0.
template <class In>
void ReadServerFields(In& in, const ToolEnv& env) {
    in.name = env.Str("name");
    in.host = env.Str("host");
    in.port = ArgInt(env.call, "port");
    in.username = env.Str("username");
    in.customer_id = env.Str("customer_id");
    in.project_id = env.Str("project_id");
    in.environment = env.Str("environment");
    in.tags = ArgStrSlice(env.call, "tags");
    in.note = env.Str("note");
    in.monitor_enabled = ArgBool(env.call, "monitor_enabled");
}

// Whole seconds, 0 (the layer's default) below 1, at most 600.
std::int64_t CommandTimeout(std::int64_t seconds) {
    // 45 stays 45 and 900 becomes 600. A value of 0.5 was already cut to 0 by ArgInt, so it also
    // ends up as the default.
    if (seconds < 1) return 0;
    return seconds > 600 ? 600 : seconds;
}

using ToolFn = std::function<AgentToolOutcome(const ToolEnv&)>;

// Built once, on first use, and only read afterwards. The keys are views of string literals, which
// live as long as the program, and the handlers capture nothing: everything about a call reaches
// them through ToolEnv.
const std::unordered_map<std::string_view, ToolFn>& Tools() {
    static const std::unordered_map<std::string_view, ToolFn> tools = {
        {"list_servers", [](const ToolEnv& e) { return ListOutcome(store::ListServers(e.ctx, e.Store())); }},
        {"get_server_status",
         [](const ToolEnv& e) { return RecordOutcome(ServerStatus(e.svc, e.ctx, e.Str("server_id"))); }},
        {"list_services",
         [](const ToolEnv& e) { return ListOutcome(store::ListServices(e.ctx, e.Store(), e.Str("server_id"))); }},
        {"scan_server",
         [](const ToolEnv& e) -> AgentToolOutcome {
             // Only the server id: a live scan runs.
             model::RecordScanInput in;
             in.server_id = e.Str("server_id");
             auto r = RecordScan(e.svc, e.ctx, in);
             if (!r) return Failed(r.error());
             // Puts the job's id next to the whole scan record, so the model finds it without
             // searching inside data.
             Json content = Json::object();
             content["data"] = model::ToJson(*r);
             content["id"] = r->job.id;
             return {JsonContent(content), false};
         }},
        {"run_service_operation",
         [](const ToolEnv& e) {
             // The same reader the card's description uses, so what was planned for the user and
             // what runs here start from equal inputs.
             model::ServiceOperationInput in = ServiceInputFromCall(e.call);
             SetAgentIdentity(in, e);
             return RemoteOutcome(AgentExecService(e.svc, e.ctx, e.sessionId, in));
         }},
        {"run_command",
         [](const ToolEnv& e) {
             model::SSHExecInput in;
             in.server_id = e.Str("server_id");
             in.command = e.Str("command");
             in.timeout_seconds = CommandTimeout(ArgInt(e.call, "timeout_seconds"));
             SetAgentIdentity(in, e);
             return RemoteOutcome(AgentExecSSH(e.svc, e.ctx, e.sessionId, in));
         }},
        {"sftp_operation",
         [](const ToolEnv& e) {
             model::SFTPOperationInput in = SFTPInputFromCall(e.call);
             SetAgentIdentity(in, e);
             // ExecSFTP takes no session argument, unlike the service and command runs; the
             // session id reaches it only as the task id in the input.
             return RemoteOutcome(ExecSFTP(e.svc, e.ctx, in));
         }},
        {"list_customers", [](const ToolEnv& e) { return ListOutcome(store::ListCustomers(e.ctx, e.Store())); }},
        {"create_customer",
         [](const ToolEnv& e) {
             // The arguments are all strings passed by position, so a swapped pair would compile
             // and store values in the wrong fields.
             return RecordOutcome(
                 store::CreateCustomer(e.ctx, e.Store(), e.Str("name"), e.Str("contact"), e.Str("note")));
         }},
        {"update_customer",
         [](const ToolEnv& e) {
             return RecordOutcome(store::UpdateCustomer(e.ctx, e.Store(), e.Str("id"), e.Str("name"),
                                                        e.Str("contact"), e.Str("note")));
         }},
        {"list_projects",
         [](const ToolEnv& e) { return ListOutcome(store::ListProjects(e.ctx, e.Store(), e.Str("customer_id"))); }},
        {"create_project",
         [](const ToolEnv& e) {
             // Here the customer's id comes before the name, unlike in the customer handlers,
             // where the name leads.
             return RecordOutcome(
                 store::CreateProject(e.ctx, e.Store(), e.Str("customer_id"), e.Str("name"), e.Str("description")));
         }},
        {"update_project",
         [](const ToolEnv& e) {
             return RecordOutcome(store::UpdateProject(e.ctx, e.Store(), e.Str("id"), e.Str("customer_id"),
                                                       e.Str("name"), e.Str("description")));
         }},
        // Servers go straight to the store: the agent never sets or clears
        // a server's authentication.
        {"create_server",
         [](const ToolEnv& e) {
             model::CreateServerInput in;
             ReadServerFields(in, e);
             return RecordOutcome(store::CreateServer(e.ctx, e.Store(), in));
         }},
        {"update_server",
         [](const ToolEnv& e) {
             model::UpdateServerInput in;
             in.id = e.Str("id");
             ReadServerFields(in, e);
             return RecordOutcome(store::UpdateServer(e.ctx, e.Store(), in));
         }},
        {"create_service",
         [](const ToolEnv& e) {
             model::CreateServiceInput in;
             ReadServiceFields(in, e.call);
             return RecordOutcome(store::CreateService(e.ctx, e.Store(), in));
         }},
        {"update_service",
         [](const ToolEnv& e) {
             model::UpdateServiceInput in;
             // ReadServiceFields fills only the fields shared with creation, so without this line
             // the update would name no service.
             in.id = e.Str("id");
             ReadServiceFields(in, e.call);
             return RecordOutcome(store::UpdateService(e.ctx, e.Store(), in));
         }},
        {"remember",
         [](const ToolEnv& e) {
             return RecordOutcome(
                 store::UpsertAgentMemory(e.ctx, e.Store(), e.Str("server_id"), e.Str("key"), e.Str("content")));
         }},
        {"forget",
         [](const ToolEnv& e) {
             // Server id and key together pick the memory, as in remember. Leaving the server id
             // out addresses the global memory with that key.
             return RecordOutcome(store::DeleteAgentMemory(e.ctx, e.Store(), e.Str("server_id"), e.Str("key")));
         }},
    };
    return tools;
}

}  // namespace

// Runs one call to its end and reports failures as outcomes the model can read. It does not ask
// for confirmation: the caller settles that beforehand and passes the answer in confirmRisk.
AgentToolOutcome ExecuteAgentTool(Service& svc, const Context& ctx, const std::string& sessionId, bool confirmRisk,
                                  const agent::ToolCall& call) {
    const auto& tools = Tools();
    auto it = tools.find(call.name);
    // A name the model made up is answered with an error text, quoted so that odd characters stay
    // visible, and nothing is run.
    if (it == tools.end()) return {"未知工具 " + Quote(call.name), true};
    const ToolEnv env{svc, ctx, sessionId, confirmRisk, call, ArgStr(call, "reason")};
    return it->second(env);
}

}  // namespace halvo::api
