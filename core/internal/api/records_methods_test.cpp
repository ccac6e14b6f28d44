/*
 * Checks the settings, audit, alert, scan and memory methods as a client sees them: key order,
 * error codes, filters and exact text. Requests go through the fixture's service on a new
 * database, and records that these tests cannot make by a method call are put in through the store
 * underneath. Several checks compare two routes to the same record, one writing text straight from
 * the rows and one encoding a value, because both must give the same bytes. The final test uses
 * the real binary to cover storing and listing across processes.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "api/dispatcher.h"
#include "api/service.h"
#include "store/audit.h"
#include "store/memories.h"
#include "store/scans.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using halvo::testing::IsolatedHome;
using halvo::testing::OpenMigratedStore;
using halvo::testing::TempDir;

class RecordMethods : public ::testing::Test {
protected:
    // The store is not kept as a member; tests that need it directly take it from svc_->Store().
    void SetUp() override {
        auto st = OpenMigratedStore(dir_.str("d.db"));
        ASSERT_TRUE(st);
        svc_ = Service::NewService(st);
    }
    // Returns the whole reply, so error tests can look at code and message. Leaving params out
    // sends none, which differs from an explicit null.
    Json Call(const std::string& method, RawParams params = std::nullopt) {
        return svc_->Handle(Context::Background(), Json(1), method, params);
    }
    // The result of a call that must succeed, as the client reads it (a
    // list may travel as text already in wire form).
    Json Ok(const std::string& method, RawParams params = std::nullopt) {
        Json r = Call(method, std::move(params));
        // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that
        // returns a value. On failure the caller gets a null Json.
        EXPECT_TRUE(r.contains("result")) << method << ": " << EncodeJson(r);
        return r.contains("result") ? Json::parse(EncodeJson(r["result"])) : Json();
    }
    // Adds one customer, project, server and service that refer to each other, parents first
    // because of the foreign keys. It is not part of SetUp, so tests that need empty tables or no
    // server can leave it out.
    void Inventory() {
        auto s = svc_->Store().With([](store::Conn& c) {
            return c.ExecScript(Context::Background(), R"(
INSERT INTO customers (id, name, created_at, updated_at) VALUES ('c1', 'Acme', 't', 't');
INSERT INTO projects (id, customer_id, name, created_at, updated_at) VALUES ('p1', 'c1', 'Web', 't', 't');
INSERT INTO servers (id, name, host, username, customer_id, project_id, environment, created_at, updated_at)
  VALUES ('s1', 'web-1', '10.0.0.1', 'root', 'c1', 'p1', 'prod', 't', 't');
INSERT INTO services (id, server_id, name, type, created_at, updated_at) VALUES ('v1', 's1', 'nginx', 'web', 't', 't');)");
        });
        ASSERT_TRUE(s) << s.error().message();
    }
    // Declared before the service so that it is destroyed after it, once the fixture no longer
    // holds the database in that directory.
    TempDir dir_;
    std::shared_ptr<Service> svc_;
};

// Gives the keys in the order they are written, so comparing against Names checks the order and
// not only the set.
std::vector<std::string> Keys(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
}
using Names = std::vector<std::string>;

TEST_F(RecordMethods, WireFormsKeepTheirKeyOrder) {
    Inventory();
    // Every optional field is sent so that no key is left out for lack of a value. The request
    // names only the server; its customer and project, ids and names, are looked up from there. An
    // exit code of 0 and an empty stderr_summary still count as values and keep their keys.
    Json log = Ok("audit.record", Json::parse(R"({
        "actor_type": "agent", "actor_id": "a1", "agent_name": "HalvoAgent", "task_id": "sess_1",
        "server_id": "s1", "operation_type": "ssh.exec", "command": "df -h", "source_path": "/a",
        "target_path": "/b", "exit_code": 0, "stdout_summary": "ok", "stderr_summary": "",
        "status": "failed", "risk_level": "high", "reason": "check disk",
        "started_at": "2025-03-01T08:05:09Z", "finished_at": "2025-03-01T08:05:10Z"})"));
    EXPECT_EQ(Keys(log), (Names{"id", "actor_type", "actor_id", "agent_name", "task_id", "server_id", "server_name",
                                "customer_id", "customer_name", "project_id", "project_name", "operation_type",
                                "command", "source_path", "target_path", "exit_code", "stdout_summary",
                                "stderr_summary", "status", "risk_level", "reason", "started_at", "finished_at",
                                "duration_ms"}));
    // Worked out from the two times sent: 08:05:09 to 08:05:10 is one second, or 1000 ms.
    EXPECT_EQ(log["duration_ms"], 1000);
    EXPECT_EQ(log["customer_name"], "Acme");

    Json alert = Ok("alerts.create", Json::parse(R"({"server_id":"s1","service_id":"v1","type":"t","message":"m"})"));
    // Acknowledged before the keys are compared, so that acknowledged_at and acknowledged_by have
    // values. Severity and status were not sent and are filled in on creation.
    alert = Ok("alerts.ack", Json{{"id", alert["id"]}, {"acknowledged_by", "ops"}});
    EXPECT_EQ(Keys(alert), (Names{"id", "server_id", "server_name", "service_id", "service_name", "type", "severity",
                                  "status", "message", "first_seen_at", "last_seen_at", "acknowledged_at",
                                  "acknowledged_by"}));

    // A single recorded scan yields both the job and the snapshot that are read back below.
    auto scan = store::RecordScan(Context::Background(), svc_->Store(),
                                  {.server_id = "s1", .started_at = "2025-03-01T08:00:00Z",
                                   .finished_at = "2025-03-01T08:00:02Z", .cpu_usage = 12.5, .memory_total = 4,
                                   .memory_used = 3, .disk_total = 2, .disk_used = 1, .load_average = "0.1 0.2 0.3",
                                   .uptime = "up"});
    ASSERT_TRUE(scan);
    Json jobs = Ok("scan.jobs");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(Keys(jobs[0]), (Names{"id", "server_id", "server_name", "scan_type", "status", "started_at",
                                    "finished_at", "duration_ms", "error_message"}));
    Json snaps = Ok("scan.snapshots", Json::parse(R"({"server_id":"s1"})"));
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(Keys(snaps[0]), (Names{"id", "server_id", "server_name", "cpu_usage", "memory_total", "memory_used",
                                     "disk_total", "disk_used", "load_average", "uptime", "collected_at"}));
    // The scan's own JSON wraps its parts, with the job first. A prefix is enough here because ids
    // and other content vary.
    EXPECT_EQ(EncodeJson(model::ToJson(*scan)).rfind("{\"job\":{", 0), 0u);

    Json settings = Ok("settings.list", Json(5));  // params are not read
    // Nothing has been saved yet, so all nine are defaults, which the empty updated_at of the
    // first one shows.
    ASSERT_EQ(settings.size(), 9u);
    EXPECT_EQ(EncodeJson(settings[0]), R"({"key":"scan.enabled","value":"true","updated_at":""})");

    auto mem = store::UpsertAgentMemory(Context::Background(), svc_->Store(), "s1", "k", "c");
    ASSERT_TRUE(mem);
    EXPECT_EQ(Keys(model::ToJson(*mem)), (Names{"id", "server_id", "key", "content", "created_at", "updated_at"}));
}

TEST_F(RecordMethods, ErrorsReachClientsWithTheirCodes) {
    // The rows separate three kinds of failure. Absent params are bad_request, an id that matches
    // nothing is not_found, and a value the store refuses is internal_error. A blank alert id
    // falls under the last kind: it counts as not given, not as an unknown alert.
    struct Case {
        std::string method;
        RawParams params;
        std::string code, message;
    } cases[] = {
        {"settings.set", Json::parse(R"({"key":"scan.max_concurrency","value":"0"})"), "internal_error",
         "scan.max_concurrency must be between 1 and 20"},
        {"settings.set", Json::parse(R"({"key":"agent.engines","value":"[]"})"), "internal_error",
         "setting key \"agent.engines\" is not user configurable"},
        {"settings.set", std::nullopt, "bad_request", "invalid params: unexpected end of JSON input"},
        {"audit.record", Json::parse(R"({"command":"ls"})"), "internal_error", "operation type is required"},
        {"audit.record", Json::parse(R"({"operation_type":"x","server_id":"gone"})"), "not_found",
         "sql: no rows in result set"},
        {"alerts.create", Json::parse(R"({"type":"t"})"), "internal_error", "alert message is required"},
        {"alerts.ack", Json::parse(R"({"id":"nope"})"), "not_found", "sql: no rows in result set"},
        {"alerts.resolve", Json::parse(R"({"id":" "})"), "internal_error", "alert id is required"},
        {"agent.memories.delete", Json::parse(R"({"server_id":"s1"})"), "internal_error", "memory key is required"},
        {"agent.memories.delete", std::nullopt, "bad_request", "invalid params: unexpected end of JSON input"},
    };
    for (const auto& c : cases) {
        Json r = Call(c.method, c.params);
        ASSERT_TRUE(r.contains("error")) << c.method << " " << EncodeJson(r);
        EXPECT_EQ(r["error"]["code"], c.code) << c.method;
        EXPECT_EQ(r["error"]["message"], c.message) << c.method;
    }
    // Numbers and texts are not interchangeable in params.
    for (const char* bad : {R"({"limit":"5"})", R"({"limit":1.5})", R"({"status":3})"}) {
        // Each of the three bad filters goes to each of the three methods, nine calls in all.
        // WhenPresent allows params to be absent, but params that are there must decode.
        for (const char* method : {"audit.list", "alerts.list", "scan.jobs"}) {
            Json r = Call(method, Json::parse(bad));
            ASSERT_TRUE(r.contains("error")) << method << bad;
            EXPECT_EQ(r["error"]["code"], "bad_request") << method << bad;
        }
    }
}

TEST_F(RecordMethods, ListsWithoutParamsAndFiltersThroughRequests) {
    // Absent params and an explicit null must both mean no filter.
    for (const char* m : {"audit.list", "alerts.list", "scan.jobs", "scan.snapshots"}) {
        EXPECT_EQ(EncodeJson(Ok(m)), "[]") << m;
        EXPECT_EQ(EncodeJson(Ok(m, Json(nullptr))), "[]") << m;
    }
    // Of the three records, two are failed and two are high risk, but only the first is both. One
    // row for the combined filter therefore shows that the conditions are joined with and, and
    // that a limit of 0 does not cut the list to nothing.
    Ok("audit.record", Json::parse(R"({"operation_type":"ssh.exec","status":"failed","risk_level":"high"})"));
    Ok("audit.record", Json::parse(R"({"operation_type":"ssh.exec","status":"failed"})"));
    Ok("audit.record", Json::parse(R"({"operation_type":"ssh.exec","risk_level":"high"})"));
    EXPECT_EQ(Ok("audit.list").size(), 3u);
    Json both = Ok("audit.list", Json::parse(R"({"status":"failed","risk_level":"high","limit":0})"));
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0]["status"], "failed");
    EXPECT_EQ(both[0]["risk_level"], "high");
    EXPECT_EQ(Ok("audit.list", Json::parse(R"({"limit":2})")).size(), 2u);

    Json a = Ok("alerts.create", Json::parse(R"({"type":"t","message":"m"})"));
    Ok("alerts.resolve", Json{{"id", a["id"]}});
    // Resolving moves the alert from one status to the other without deleting it, so both filters
    // are checked.
    EXPECT_EQ(Ok("alerts.list", Json::parse(R"({"status":"open"})")).size(), 0u);
    EXPECT_EQ(Ok("alerts.list", Json::parse(R"({"status":"resolved"})")).size(), 1u);

    // The key is trimmed before the lookup, and the reply names it in trimmed form. Nothing is
    // stored yet, so the status is "missing" rather than an error.
    Json missing = Ok("agent.memories.delete", Json::parse(R"({"key":" k "})"));
    EXPECT_EQ(EncodeJson(missing), R"({"operation_id":"k","status":"missing","message":""})");
    // Stored with an empty server id, which is what a request without server_id refers to.
    ASSERT_TRUE(store::UpsertAgentMemory(Context::Background(), svc_->Store(), "", "k", "c"));
    EXPECT_EQ(Ok("agent.memories.delete", Json::parse(R"({"key":"k"})"))["status"], "deleted");

    Json set = Ok("settings.set", Json::parse(R"({"key":" ui.language ","value":" en "})"));
    EXPECT_EQ(set["key"], "ui.language");
    EXPECT_EQ(set["value"], "en");
    // Index 8 is the last of the nine settings. Saving replaces the default in its place, so the
    // positions do not shift.
    EXPECT_EQ(Ok("settings.list")[8]["value"], "en");
}

// audit.list writes its records straight as text; each must read exactly
// as the same record written through its value (audit.record, the detail).
TEST_F(RecordMethods, AuditListTextMatchesEachRecordsValue) {
    Inventory();
    // The start times fall from l1 to l3, so the newest-first list has the order used below. The
    // first row has linked names, quotes, a backslash and control characters. The second leaves
    // most columns NULL, and its summary holds broken UTF-8: C3 with no valid second byte, then E2
    // 82 cut short at the end. The third has a negative exit code, an empty finish time and a
    // duration of 0.
    auto s = svc_->Store().With([](store::Conn& c) {
        return c.ExecScript(Context::Background(), R"(
INSERT INTO operation_logs (id, actor_type, server_id, customer_id, project_id, operation_type, command, exit_code,
  stdout_summary, status, risk_level, started_at, finished_at, duration_ms)
  VALUES ('l1', 'user', 's1', 'c1', 'p1', 'ssh.exec', 'echo "<a&b>" \ é', 0, 'x' || char(1, 9, 10, 8232), 'success',
          'low', '2025-03-01T08:00:03Z', '2025-03-01T08:00:04Z', 1000);
INSERT INTO operation_logs (id, actor_type, operation_type, stdout_summary, status, risk_level, started_at,
  server_label)
  VALUES ('l2', 'agent', 'sftp.upload', CAST(X'41C3FF42E282' AS TEXT), 'running', 'high', '2025-03-01T08:00:02Z',
          'gone (10.0.0.9)');
INSERT INTO operation_logs (id, actor_type, actor_id, agent_name, task_id, operation_type, exit_code, status,
  risk_level, started_at, finished_at, duration_ms)
  VALUES ('l3', 'agent', 'a', 'HalvoAgent', 't', 'x', -1, 'failed', 'medium', '2025-03-01T08:00:01Z', '', 0);)");
    });
    ASSERT_TRUE(s) << s.error().message();

    // Builds the expected list one record at a time through the detail route. The size is above 1
    // once a record follows the bracket, so only later records get a comma in front.
    std::string want = "[";
    for (const char* id : {"l1", "l2", "l3"}) {
        auto rec = store::GetOperationLog(Context::Background(), svc_->Store(), id);
        ASSERT_TRUE(rec) << id;
        want += (want.size() > 1 ? "," : "") + EncodeJson(model::ToJson(*rec));
    }
    want += "]";
    EXPECT_EQ(EncodeJson(Call("audit.list")["result"]), want);
    // Two equal texts could both lack a value, so the cases that matter are also looked for by
    // themselves. With no server linked, the stored label serves as server_name.
    EXPECT_NE(want.find(R"x("server_name":"gone (10.0.0.9)")x"), std::string::npos);
    EXPECT_NE(want.find(R"("exit_code":-1)"), std::string::npos);
}

// The real binary: a summary cut inside a character is stored, and later
// lists of it are still valid JSON lines.
TEST(RecordProcess, SummaryCutMidCharacterStillLists) {
    IsolatedHome home;
    const std::map<std::string, std::string> env = {{"HALVO_DB", home.dir().str("core.db")}};
    // 1999 bytes of ASCII, then a character whose second byte would be byte 2001.
    const std::string summary = std::string(1999, 'a') + "\xC3\xA9 tail";
    // The request itself is valid UTF-8; the split character arises only when the summary is
    // shortened for storing.
    const Json record = Json{{"id", 1},
                             {"method", "audit.record"},
                             {"params", {{"operation_type", "ssh.exec"}, {"stdout_summary", summary}}}};
    auto first = halvo::testing::RunCore(EncodeJson(record) + "\n", env);
    ASSERT_EQ(first.exit_code, 0) << first.err;

    // A new process has to read the record back from the database file. Both lists, with and
    // without a limit, go through the direct text route.
    auto second = halvo::testing::RunCore(
        R"({"id":2,"method":"audit.list"})" "\n" R"({"id":3,"method":"audit.list","params":{"limit":1}})" "\n", env);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    // The first run answers with the record itself, the second with two arrays holding it. Joining
    // the outputs lets one loop check all three replies.
    std::istringstream lines(first.out + second.out);
    std::string line;
    int lists = 0;
    while (std::getline(lines, line)) {
        Json reply = Json::parse(line);  // throws on invalid UTF-8
        ASSERT_TRUE(reply.contains("result")) << line.substr(0, 200);
        const Json& rec = reply["result"].is_array() ? reply["result"][0] : reply["result"];
        if (reply["result"].is_array()) {
            ++lists;
            ASSERT_EQ(reply["result"].size(), 1u);
        }
        // Keeping 2000 bytes leaves 1999 letters and the lone C3. That byte reads back as U+FFFD,
        // which is EF BF BD in UTF-8, and the text after it is gone.
        EXPECT_EQ(rec["stdout_summary"], std::string(1999, 'a') + "\xEF\xBF\xBD");
    }
    // Without this count the test would also pass if the second run had printed no lists.
    EXPECT_EQ(lists, 2);
}

}  // namespace
}  // namespace halvo::api
