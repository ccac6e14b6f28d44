/*
 * Pins down the exact text the chat model receives: the tool catalogue's schemas and the system
 * prompt built from the inventory and memories. The catalogue tests work on plain return values,
 * while the prompt tests run against a service over a freshly migrated store in a temporary
 * directory. Those seed rows with raw SQL, then read them back twice, once through the prompt and
 * once through the agent.memories.list method, so both views of the same rows are compared.
 * Expected strings are literal, so a change of wording, key order or spacing shows up as a
 * failure.
 */
#include <gtest/gtest.h>

#include "api/agent_prompt.h"
#include "api/service.h"
#include "base/json.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using agent::JsonMap;
using halvo::testing::OpenMigratedStore;
using halvo::testing::TempDir;

const Context kCtx = Context::Background();

// The result points into specs, so the vector must outlive it. An unknown name records a failure
// without stopping the test and yields a static empty spec, which keeps the returned reference
// valid.
const agent::ToolSpec& Find(const std::vector<agent::ToolSpec>& specs, const std::string& name) {
    for (const auto& s : specs) {
        if (s.name == name) return s;
    }
    static const agent::ToolSpec none{};
    ADD_FAILURE() << "no tool " << name;
    return none;
}

TEST(AgentToolSpecs, CatalogueShape) {
    const auto specs = AgentToolSpecs();
    // Stops the test on a wrong size, because front() and back() below are undefined on an empty
    // vector.
    ASSERT_EQ(specs.size(), 19u);
    EXPECT_EQ(specs.front().name, "list_servers");
    EXPECT_EQ(specs.back().name, "forget");

    // Empty argument sets are written {} and [] (never null), keys ascending.
    EXPECT_EQ(Find(specs, "list_servers").schema.dump(), R"({"properties":{},"required":[],"type":"object"})");
    EXPECT_EQ(Find(specs, "list_customers").schema.dump(), R"({"properties":{},"required":[],"type":"object"})");
    EXPECT_EQ(Find(specs, "list_projects").schema["required"].dump(), "[]");
    for (const auto& s : specs) {
        EXPECT_EQ(s.schema.size(), 3u) << s.name;
        EXPECT_TRUE(s.schema["properties"].is_object()) << s.name;
        EXPECT_TRUE(s.schema["required"].is_array()) << s.name;
        // A required name that is not declared as a property would ask the model for an argument
        // the schema never describes.
        for (const auto& r : s.schema["required"]) EXPECT_TRUE(s.schema["properties"].contains(r)) << s.name << " " << r;
    }

    struct Typed {
        const char* tool;
        const char* property;
        const char* type;
    };
    for (const auto& [tool, property, type] : std::vector<Typed>{{"create_server", "port", "number"},
                                                                 {"update_service", "port", "number"},
                                                                 {"run_service_operation", "lines", "number"},
                                                                 {"run_command", "timeout_seconds", "number"},
                                                                 {"update_server", "monitor_enabled", "boolean"},
                                                                 {"create_server", "tags", "array"}}) {
        EXPECT_EQ(Find(specs, tool).schema["properties"][property]["type"], type) << tool << "." << property;
    }
    EXPECT_EQ(Find(specs, "create_server").schema["properties"]["tags"].dump(),
              R"({"description":"标签（可选）","items":{"type":"string"},"type":"array"})");
    EXPECT_EQ(Find(specs, "run_service_operation").schema["properties"]["action"]["enum"].dump(),
              R"(["start","stop","restart","status","logs"])");
    EXPECT_EQ(Find(specs, "update_server").schema["required"].dump(),
              R"(["id","name","host","username","environment"])");

    // Whole schemas are compared, so these tools must agree in description text and required list
    // as well as in types. The literal below then fixes the shape for all three at once.
    const JsonMap& status = Find(specs, "get_server_status").schema;
    EXPECT_EQ(Find(specs, "list_services").schema, status);
    EXPECT_EQ(Find(specs, "scan_server").schema, status);
    EXPECT_EQ(status.dump(),
              R"({"properties":{"server_id":{"description":"目标服务器 ID","type":"string"}},"required":["server_id"],)"
              R"("type":"object"})");

    // Texts as the model reads them, checked against the catalogue's source.
    EXPECT_EQ(Find(specs, "run_command").description,
              "在服务器上执行一条非交互 shell 命令。默认 30 秒超时，全盘 du/find/tar/grep 等慢命令请用 timeout_seconds "
              "显式拉大（最多 600 秒）");
    EXPECT_EQ(Find(specs, "remember").schema["properties"]["server_id"]["description"],
              "作用的服务器 ID（可选，留空则为全局记忆）");
    EXPECT_EQ(Find(specs, "forget").schema["properties"]["server_id"]["description"],
              "作用的服务器 ID（可选，留空指全局记忆）");
}

// Changes one copy at three depths, a nested object, a nested array and a plain string, then asks
// for a new catalogue. Comparing it with a copy taken before the changes shows that no call shares
// state with an earlier one.
TEST(AgentToolSpecs, EveryCallGivesIndependentCopies) {
    auto first = AgentToolSpecs();
    const auto pristine = AgentToolSpecs();
    first[0].schema["properties"]["x"] = JsonMap{{"type", "string"}};
    first[1].schema["required"].push_back("y");
    first[2].description.clear();
    const auto next = AgentToolSpecs();
    for (std::size_t i = 0; i < next.size(); ++i) {
        EXPECT_EQ(next[i].schema, pristine[i].schema) << next[i].name;
        EXPECT_EQ(next[i].description, pristine[i].description) << next[i].name;
    }
}

class AgentPrompt : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can use svc_ without
    // checking it.
    void SetUp() override {
        auto st = OpenMigratedStore(dir_.str("d.db"));
        ASSERT_TRUE(st);
        svc_ = Service::NewService(st);
    }
    // ASSERT_TRUE only leaves this helper, not the calling test: after a failed script the test
    // goes on with whatever rows were stored.
    void Exec(const std::string& sql) {
        auto s = svc_->Store().With([&](store::Conn& c) { return c.ExecScript(kCtx, sql); });
        ASSERT_TRUE(s) << s.error().message();
    }
    // Goes through the service's method dispatch instead of calling the list function directly, so
    // the method's registration and its JSON form are covered too.
    Json MemoriesList() {
        Json r = svc_->Handle(kCtx, Json(1), "agent.memories.list", std::nullopt);
        EXPECT_TRUE(r.contains("result")) << EncodeJson(r);
        return r["result"];
    }
    std::string Prompt() { return BuildAgentSystem(kCtx, svc_->Store()); }
    // The text after the fixed instructions.
    std::string Tail() {
        // substr throws when the start lies past the end; a prompt shorter than the fixed part
        // therefore reads as empty and fails the comparison instead.
        const std::string p = Prompt();
        return p.size() < kFixed ? "" : p.substr(kFixed);
    }
    // Length in bytes, not characters: a Chinese character takes three bytes in UTF-8. Any edit of
    // the fixed instructions moves this boundary, and the first prompt test checks that it falls
    // right after the last rule.
    static constexpr std::size_t kFixed = 1730;
    TempDir dir_;
    std::shared_ptr<Service> svc_;
};

TEST_F(AgentPrompt, EmptyInventoryAndNoMemories) {
    const std::string p = Prompt();
    ASSERT_GT(p.size(), kFixed);
    EXPECT_TRUE(p.starts_with("你是「Halvo」运维助手。你通过调用工具来帮助用户管理 Linux 服务器：查询状态、操作服务、执行命令、"
                              "传输文件。\n规则：\n- 每次只规划下一步"));
    EXPECT_TRUE(p.substr(0, kFixed).ends_with("\n- 完成任务或无需更多操作时，直接用自然语言回复，不要再调用工具。"));
    EXPECT_EQ(std::count(p.begin(), p.begin() + kFixed, '\n'), 9);
    EXPECT_EQ(Tail(), "\n\n# 服务器清单\n（暂无服务器，或无法读取清单）\n");
    EXPECT_EQ(MemoriesList(), Json::array());
}

TEST_F(AgentPrompt, ServersAndMemoriesGroupedByServer) {
    // The rows are inserted out of order so that sorting shows. s1 has an empty name to exercise
    // the fallback to its host, and m2 holds a line break and braces that must come through
    // unchanged. Foreign keys are switched off just for m5, whose server does not exist.
    Exec(R"(
INSERT INTO servers (id, name, host, username, environment, created_at, updated_at) VALUES
  ('s2', 'web-1', '10.0.0.1', 'root', 'prod', 't', 't'),
  ('s1', '', '10.0.0.2', 'root', 'dev', 't', 't');
INSERT INTO agent_memories (id, server_id, memory_key, content, created_at, updated_at) VALUES
  ('m1', NULL, 'lang', '用中文回答', 't1', 't2'),
  ('m2', NULL, 'b-key', 'line one
line two {}', 't', 't'),
  ('m3', 's2', 'docker', 'Docker 必须 sudo', 't', 't'),
  ('m4', 's1', 'proxy', 'pull 需要代理', 't', 't');
PRAGMA foreign_keys = OFF;
INSERT INTO agent_memories (id, server_id, memory_key, content, created_at, updated_at) VALUES
  ('m5', 'gone', 'old', '旧机器', 't', 't');
PRAGMA foreign_keys = ON;)");
    // Global memories come first, then groups by server id (gone, s1, s2), with keys ascending
    // inside each. The inventory line leaves the empty name of s1 empty, while its memory heading
    // uses 10.0.0.2.
    EXPECT_EQ(Tail(),
              "\n\n# 服务器清单\n"
              "- id=s1 名称= host=10.0.0.2 环境=dev\n"
              "- id=s2 名称=web-1 host=10.0.0.1 环境=prod\n"
              "\n# 记忆\n"
              "- 全局：\n"
              "  - [b-key] line one\nline two {}\n"
              "  - [lang] 用中文回答\n"
              "- 已下架服务器 (id=gone)：\n"
              "  - [old] 旧机器\n"
              "- 10.0.0.2 (id=s1)：\n"
              "  - [proxy] pull 需要代理\n"
              "- web-1 (id=s2)：\n"
              "  - [docker] Docker 必须 sudo\n");

    const Json list = MemoriesList();
    ASSERT_EQ(list.size(), 5u) << EncodeJson(list);
    // The list has the prompt's order, so index 1 is m1, after b-key. A global memory has neither
    // server_id nor server_name, and the orphan m5 at index 2 keeps its server_id but has no
    // server_name.
    EXPECT_EQ(EncodeJson(list[1]),
              R"({"id":"m1","key":"lang","content":"用中文回答","created_at":"t1","updated_at":"t2"})");
    EXPECT_EQ(EncodeJson(list[2]), R"({"id":"m5","server_id":"gone","key":"old","content":"旧机器",)"
                                   R"("created_at":"t","updated_at":"t"})");
    EXPECT_EQ(list[3]["server_name"], "10.0.0.2");
    EXPECT_EQ(list[4]["server_name"], "web-1");
}

// An empty inventory must not hide memories: both rows still appear, under a single heading for
// their shared server id.
TEST_F(AgentPrompt, MemoriesOfServersThatAreGoneWithAnEmptyInventory) {
    Exec(R"(
PRAGMA foreign_keys = OFF;
INSERT INTO agent_memories (id, server_id, memory_key, content, created_at, updated_at) VALUES
  ('m1', 'gone', 'a', 'x', 't', 't'), ('m2', 'gone', 'b', 'y', 't', 't');
PRAGMA foreign_keys = ON;)");
    EXPECT_EQ(Tail(),
              "\n\n# 服务器清单\n（暂无服务器，或无法读取清单）\n"
              "\n# 记忆\n"
              "- 已下架服务器 (id=gone)：\n"
              "  - [a] x\n"
              "  - [b] y\n");
}

}  // namespace
}  // namespace halvo::api
