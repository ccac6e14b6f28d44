/*
 * Supplies what an LLM operations agent is given before it starts work, namely the tool
 * definitions and a system prompt built from fixed rules, the current server inventory and
 * remembered facts. The tool list is constant data assembled from small JSON schema helpers, while
 * the prompt is rebuilt from the store on each call. Memories are read along two paths: one
 * renders them as prompt text and tolerates failed reads, the other returns them as records for an
 * API method and passes errors on. Both resolve a memory's server id through a map of display
 * names built from the server list.
 */
#include "api/agent_prompt.h"

#include <fmt/format.h>

#include "api/dispatcher.h"
#include "store/inventory.h"
#include "store/memories.h"

namespace halvo::api {

using agent::JsonMap;

namespace {

// Base of the parameter helpers below, which return this object unchanged or add further schema
// keys to it. The description is text for the model, so it is where defaults, optionality and
// usage hints are stated.
JsonMap Property(const char* type, const char* description) {
    return JsonMap{{"type", type}, {"description", description}};
}
JsonMap Text(const char* description) { return Property("string", description); }
JsonMap Number(const char* description) { return Property("number", description); }
JsonMap Boolean(const char* description) { return Property("boolean", description); }
JsonMap TextList(const char* description) {
    JsonMap p = Property("array", description);
    // An array property also describes its elements; here each one is a string, as the tags
    // argument needs.
    p["items"] = JsonMap{{"type", "string"}};
    return p;
}
// A string property limited to fixed values. For the sftp operation it yields type string plus an
// enum array running from ls to rename, in the order given.
JsonMap Choice(const char* description, std::initializer_list<const char*> values) {
    JsonMap p = Text(description);
    p["enum"] = JsonMap::array();
    for (const char* v : values) p["enum"].push_back(v);
    return p;
}

// Empty lists are written [] and empty property sets {}: providers refuse
// null there.
agent::ToolSpec Tool(const char* name, const char* description,
                     std::initializer_list<std::pair<const char*, JsonMap>> properties,
                     std::initializer_list<const char*> required) {
    // Starting from an explicit object and array gives list_servers, which passes two empty lists,
    // the properties {} and required [].
    JsonMap props = JsonMap::object();
    // Values are copied because initializer_list elements are const. A key given twice would keep
    // only its last definition.
    for (const auto& [key, value] : properties) props[key] = value;
    JsonMap req = JsonMap::array();
    // Nothing checks these names against the properties, so a renamed property must be renamed in
    // its tool's required list as well.
    for (const char* r : required) req.push_back(r);
    return agent::ToolSpec{
        .name = name,
        .description = description,
        .schema = JsonMap{{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(req)}}};
}

// The role line and the eight rules; no line feed at the end.
constexpr std::string_view kAgentSystemPrompt =
    "你是「Halvo」运维助手。你通过调用工具来帮助用户管理 Linux 服务器：查询状态、操作服务、执行命令、传输文件。\n"
    "规则：\n"
    "- 每次只规划下一步，调用最合适的工具；不要臆造服务器或数据。\n"
    "- 所有改动类操作都会先由用户逐步确认后才真正执行；被拒绝时请改用更安全的方案或向用户说明。\n"
    "- 需要目标服务器时，使用下方清单中的 server_id；信息不足时先用只读工具查询。\n"
    "- 编辑（update_*）类工具是整条记录覆盖：先用对应的 list 工具读出该记录的当前完整字段，只改需要改的、其余原样回填，避免清空未提供的字段。\n"
    "- 「记忆」一节列出你之前为这些服务器记下的稳定事实/做法：执行前必须先按这些记忆走，不要重复同样的失败重试。\n"
    "- 当某个失败的根因是稳定的环境约束（如某服务器 Docker 必须 sudo、某机房用代理才能 pull 镜像、某服务的 status 命令固定为 X），第一次成功修复后立刻调用 remember 把它记下；下次会话直接照做。但只记可复用的事实，不要记一次性的当前请求。\n"
    "- 回复使用 Markdown 格式让信息分层清晰：列表用 - 或 1.，关键字段用 **粗体**，命令/路径/字段名用反引号包成行内代码，多行 shell 命令用 bash 围栏代码块（前后各三个反引号，第一行写 bash），这样用户可直接一键贴到 SSH 终端。容器、服务、指标对比这类表格化数据优先用 Markdown 表格。不要为了 Markdown 而堆装饰，简单回答一两句话就行。\n"
    "- 完成任务或无需更多操作时，直接用自然语言回复，不要再调用工具。";

// A server as the prompt and the memory list name it.
std::string DisplayName(const model::Server& s) { return s.name.empty() ? s.host : s.name; }

}  // namespace

// Builds a new vector on each call, in the order written here. Tool and argument names are what
// the model sends back, and the system prompt mentions remember, server_id and the update_ prefix
// literally, so renaming any of them means changing that text too. Limits such as the 600 second
// maximum of run_command appear only in the description and not as schema bounds. The update tools
// require just the identifying and core fields; the descriptions and the prompt tell the model to
// send back the remaining ones.
std::vector<agent::ToolSpec> AgentToolSpecs() {
    return {
        Tool("list_servers", "列出所有服务器资产（id、名称、host、环境、状态）",
             {},
             {}),
        Tool("get_server_status", "查询某台服务器的实时状态（CPU/内存/磁盘/告警）",
             {{"server_id", Text("目标服务器 ID")}},
             {"server_id"}),
        Tool("list_services", "列出某台服务器上登记的服务",
             {{"server_id", Text("目标服务器 ID")}},
             {"server_id"}),
        Tool("scan_server", "对某台服务器做一次轻量扫描并记录指标",
             {{"server_id", Text("目标服务器 ID")}},
             {"server_id"}),
        Tool("run_service_operation", "对某服务执行 start/stop/restart/status/logs",
             {{"server_id", Text("目标服务器 ID")},
              {"service_name", Text("服务名，如 nginx")},
              {"action", Choice("操作", {"start", "stop", "restart", "status", "logs"})},
              {"reason", Text("执行原因（可选）")},
              {"lines", Number("日志行数（仅 logs 时用，可选）")}},
             {"server_id", "service_name", "action"}),
        Tool("run_command", "在服务器上执行一条非交互 shell 命令。默认 30 秒超时，全盘 du/find/tar/grep 等慢命令请用 timeout_seconds 显式拉大（最多 600 秒）",
             {{"server_id", Text("目标服务器 ID")},
              {"command", Text("要执行的 shell 命令")},
              {"reason", Text("执行原因（可选）")},
              {"timeout_seconds", Number("命令最长执行秒数，默认 30，最大 600；扫盘/全表查询请按预估时间调高")}},
             {"server_id", "command"}),
        Tool("sftp_operation", "SFTP 文件操作 ls/upload/download/mkdir/delete/rename",
             {{"server_id", Text("目标服务器 ID")},
              {"operation", Choice("操作", {"ls", "upload", "download", "mkdir", "delete", "rename"})},
              {"remote_path", Text("远程路径")},
              {"local_path", Text("本地路径（upload/download）")},
              {"target_path", Text("目标路径（rename）")},
              {"reason", Text("执行原因（可选）")}},
             {"server_id", "operation"}),
        Tool("list_customers", "列出所有客户（id、名称、联系方式、备注）",
             {},
             {}),
        Tool("create_customer", "新增客户",
             {{"name", Text("客户名称")},
              {"contact", Text("联系方式（可选）")},
              {"note", Text("备注（可选）")}},
             {"name"}),
        Tool("update_customer", "编辑客户（整条覆盖，需回填所有字段）",
             {{"id", Text("客户 ID")},
              {"name", Text("客户名称")},
              {"contact", Text("联系方式")},
              {"note", Text("备注")}},
             {"id", "name"}),
        Tool("list_projects", "列出项目（可按 customer_id 过滤）",
             {{"customer_id", Text("按客户过滤（可选，留空列出全部）")}},
             {}),
        Tool("create_project", "新增项目",
             {{"customer_id", Text("所属客户 ID")},
              {"name", Text("项目名称")},
              {"description", Text("项目描述（可选）")}},
             {"customer_id", "name"}),
        Tool("update_project", "编辑项目（整条覆盖，需回填所有字段）",
             {{"id", Text("项目 ID")},
              {"customer_id", Text("所属客户 ID")},
              {"name", Text("项目名称")},
              {"description", Text("项目描述")}},
             {"id", "customer_id", "name"}),
        Tool("create_server", "新增服务器资产",
             {{"name", Text("服务器名称")},
              {"host", Text("IP 或主机名")},
              {"username", Text("SSH 用户名")},
              {"environment", Text("环境标签，如 prod/dev")},
              {"port", Number("SSH 端口（可选，默认 22）")},
              {"customer_id", Text("所属客户 ID（可选）")},
              {"project_id", Text("所属项目 ID（可选）")},
              {"tags", TextList("标签（可选）")},
              {"note", Text("备注（可选）")},
              {"monitor_enabled", Boolean("是否启用监控（可选）")}},
             {"name", "host", "username", "environment"}),
        Tool("update_server", "编辑服务器（整条覆盖，需回填所有字段）",
             {{"id", Text("服务器 ID")},
              {"name", Text("服务器名称")},
              {"host", Text("IP 或主机名")},
              {"username", Text("SSH 用户名")},
              {"environment", Text("环境标签")},
              {"port", Number("SSH 端口")},
              {"customer_id", Text("所属客户 ID")},
              {"project_id", Text("所属项目 ID")},
              {"tags", TextList("标签")},
              {"note", Text("备注")},
              {"monitor_enabled", Boolean("是否启用监控")}},
             {"id", "name", "host", "username", "environment"}),
        Tool("create_service", "在某服务器上新增服务（登记）",
             {{"server_id", Text("所属服务器 ID")},
              {"name", Text("服务名称，如 nginx")},
              {"type", Text("服务类型（可选，默认 systemd）")},
              {"port", Number("服务端口（可选）")},
              {"deploy_path", Text("部署路径（可选）")},
              {"log_path", Text("日志路径（可选）")},
              {"status_command", Text("状态命令（可选）")},
              {"start_command", Text("启动命令（可选）")},
              {"stop_command", Text("停止命令（可选）")},
              {"restart_command", Text("重启命令（可选）")},
              {"note", Text("备注（可选）")}},
             {"server_id", "name"}),
        Tool("update_service", "编辑服务（整条覆盖，需回填所有字段）",
             {{"id", Text("服务 ID")},
              {"server_id", Text("所属服务器 ID")},
              {"name", Text("服务名称")},
              {"type", Text("服务类型")},
              {"port", Number("服务端口")},
              {"deploy_path", Text("部署路径")},
              {"log_path", Text("日志路径")},
              {"status_command", Text("状态命令")},
              {"start_command", Text("启动命令")},
              {"stop_command", Text("停止命令")},
              {"restart_command", Text("重启命令")},
              {"note", Text("备注")}},
             {"id", "server_id", "name"}),
        Tool("remember", "记录一条持久化记忆，下次会话也能看到。用于把稳定的环境约束或用户偏好（如某服务器 Docker 必须 sudo）固化下来，避免重复同样的失败重试。同 server_id+key 会覆盖。",
             {{"server_id", Text("作用的服务器 ID（可选，留空则为全局记忆）")},
              {"key", Text("短标识，如 docker-needs-sudo；同范围下重复 key 会覆盖")},
              {"content", Text("记忆内容：写明事实和应当采取的做法，让下次直接照做")}},
             {"key", "content"}),
        Tool("forget", "删除一条之前记下的记忆（按 server_id+key 定位）",
             {{"server_id", Text("作用的服务器 ID（可选，留空指全局记忆）")},
              {"key", Text("要删除的记忆 key")}},
             {"key"})};
}

// Always returns a usable prompt: store errors are not reported to the caller but show up as
// placeholder text or a missing memory section.
std::string BuildAgentSystem(const Context& ctx, store::Store& st) {
    std::string out(kAgentSystemPrompt);
    // The fixed prompt has no final line feed, so the first one here ends its last rule and the
    // second leaves a blank line before the heading.
    out += "\n\n# 服务器清单\n";
    auto servers = store::ListServers(ctx, st);
    // A failed read and an empty inventory share one placeholder, whose wording covers both cases.
    if (!servers || servers->empty()) {
        out += "（暂无服务器，或无法读取清单）\n";
        // Global memories still matter without an inventory. Passing no name map makes server
        // memories use the fallback heading together with their id.
        AppendAgentMemories(ctx, st, out, nullptr);
        return out;
    }
    std::map<std::string, std::string> names;
    for (const auto& s : *servers) {
        out += fmt::format("- id={} 名称={} host={} 环境={}\n", s.id, s.name, s.host, s.environment);
        // The memory section uses the display name, so a server with an empty name and host web1
        // is headed web1 there, while the inventory line above shows the name field as stored.
        names[s.id] = DisplayName(s);
    }
    AppendAgentMemories(ctx, st, out, &names);
    return out;
}

// Appends to the existing text of out without clearing it. Global memories come first, then those
// bound to servers, so the list is walked twice. A null names pointer is allowed and means no
// server name can be resolved.
void AppendAgentMemories(const Context& ctx, store::Store& st, std::string& out,
                         const std::map<std::string, std::string>* names) {
    auto memories = store::ListAgentMemories(ctx, st);
    // Returning before the heading is written keeps an empty section out of the prompt; a failed
    // read ends the same way.
    if (!memories || memories->empty()) return;
    // The two-space indent nests each memory under its group's bullet in the Markdown.
    const auto line = [&out](const model::AgentMemory& m) { out += fmt::format("  - [{}] {}\n", m.key, m.content); };

    out += "\n# 记忆\n";
    // The global bullet is written at the first global memory found, so it does not appear when
    // there are none.
    bool globalHeading = false;
    for (const auto& m : *memories) {
        if (!m.server_id.empty()) continue;
        if (!globalHeading) out += "- 全局：\n";
        globalHeading = true;
        line(m);
    }
    const std::string* group = nullptr;  // server id of the group being written
    for (const auto& m : *memories) {
        if (m.server_id.empty()) continue;
        // A new heading starts whenever the server id differs from the previous server memory's.
        // Ids A, A, B give two headings, but A, B, A would give three, so a single heading per
        // server relies on the store returning its memories next to each other. Global entries in
        // between are skipped and do not break a group.
        if (!group || *group != m.server_id) {
            // Used when the id is not in the map or there is no map; the id is printed either way,
            // so the group stays identifiable.
            std::string name = "已下架服务器";
            if (names) {
                if (auto it = names->find(m.server_id); it != names->end()) name = it->second;
            }
            out += fmt::format("- {} (id={})：\n", name, m.server_id);
            // Points into the memories list, which must therefore not be changed during this loop.
            group = &m.server_id;
        }
        line(m);
    }
}

// Unlike the prompt builder, this returns the error of either read, so a failed server list fails
// the whole call even when the memories were read.
Result<std::vector<model::AgentMemoryView>> ListAgentMemoriesWithServer(const Context& ctx, store::Store& st) {
    auto memories = store::ListAgentMemories(ctx, st);
    if (!memories) return Fail(memories.error());
    auto servers = store::ListServers(ctx, st);
    if (!servers) return Fail(servers.error());
    std::map<std::string, std::string> names;
    for (const auto& s : *servers) names[s.id] = DisplayName(s);

    std::vector<model::AgentMemoryView> out;
    out.reserve(memories->size());
    // The reference is non-const so that each record can be moved into its view. From then on m is
    // moved-from, which is why the code below reads view.memory instead.
    for (auto& m : *memories) {
        model::AgentMemoryView view{.memory = std::move(m)};
        // A global memory, or one whose server is not in the list, leaves server_name at its
        // default.
        if (!view.memory.server_id.empty()) {
            if (auto it = names.find(view.memory.server_id); it != names.end()) view.server_name = it->second;
        }
        out.push_back(std::move(view));
    }
    return out;
}

// The handler captures nothing and takes the store from the Service passed to each call, so
// registration holds no reference to a store.
void RegisterAgentMemoryMethods(MethodTable& t) {
    t.AddNoParams("agent.memories.list",
                  [](Service& svc, const Context& ctx) { return Wire(ListAgentMemoriesWithServer(ctx, svc.Store())); });
}

}  // namespace halvo::api
