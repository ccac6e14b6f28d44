// The typed methods against the fake core, started the way the app starts a
// core (HALVO_CORE_BIN): the exact request lines, how replies are read, the
// time-outs, and that secrets stay out of logs and error texts.
#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

#include <QLoggingCategory>

#include "client/runtime/halvo_core_runtime.h"
#include "testing/rpc_test_support.h"

namespace {

// Runs each typed RPC call through a real client whose core process is scripted by a JSON
// scenario, then compares the raw lines sent and the values or errors handed back. A test builds
// the scenario first, then a client, starts calls and spins the Qt event loop until their handlers
// have run. Calls that differ only by method share one table of rows, which holds both how to
// start the call and the parameters expected on the wire, and a small shared record per call keeps
// how it ended. Ids count up from 1 in the order calls are started, so tests match requests and
// time-outs to calls by position. The environment registered here belongs to googletest, which
// sets it up before the first test.
const auto* const kCommaLocale = ::testing::AddGlobalTestEnvironment(new CommaLocaleEnvironment);

// How one call ended, shared by the handler that fills it in and the test that waits on it. The
// typed value itself is not kept, so one plain type serves calls with different result types.
struct Ended {
    // Turns true only when the handler runs, whether the call succeeded or failed. It is what
    // waitEnded polls.
    bool done = false;
    bool ok = false;
    // Copied from the result in both outcomes. It is empty after a success, which the error cases
    // below rely on.
    QString error;
    std::function<void()> check;  // runs on the typed value when set
};

// A handler for any typed method that records how the call ended.
auto track(const std::shared_ptr<Ended>& ended) {
    // The record is captured as a shared pointer by value, so it stays alive for a handler that
    // runs late. The generic parameter lets the same lambda take a result of whatever type the
    // method returns.
    return [ended](const auto& result) {
        // A non-fatal check: a second ending is reported as a failure, and the later result still
        // overwrites the first one.
        EXPECT_FALSE(ended->done) << "a call ended twice";
        ended->done = true;
        ended->ok = result.ok();
        ended->error = result.errorText();
    };
}

using Start = std::function<void(HalvoRpcClient&, QObject*, const std::shared_ptr<Ended>&)>;

// Ties a method name to the code that calls it and to the parameters that call must produce. The
// start code and the params text have to be changed together, since the texts are compared
// character by character.
struct Row {
    const char* method;
    // Gets the client, the receiver that bounds the handler's life, and the record to fill. It
    // only starts the call and does not wait.
    Start start;
    const char* params;  // the params as sent; nullptr: no params key
};

// Builds the expected line as text instead of comparing parsed JSON, so key order, spacing and the
// absence of a params key are all part of the check. The fourth row gives
// {"id":4,"method":"servers.delete","params":{"id":"s1"}}, while the first, without params, gives
// {"id":1,"method":"servers.list"}.
std::string requestLine(std::int64_t id, const Row& row) {
    std::string line = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + row.method + "\"";
    if (row.params)
        line += std::string(",\"params\":") + row.params;
    // Closes the outer object. The line is compared without a trailing newline.
    return line + "}";
}

// One row per typed method, in the order of the protocol table.
std::vector<Row> everyTypedMethod() {
    // These two requests are filled by position, so a field added or moved in the struct shifts
    // the values after it. The lambdas below capture them by copy, because the rows are used after
    // this function has returned.
    SFTPOperationRequest sftp{"s1", "download", "/r", "/l", "", "user", "", "", "t1", "", 600, false};
    ServiceOperationRequest service{"s1", "v1", "nginx", "restart", 100, "user", "", "", "", "", 3600, true};
    return {
        {"servers.list", [](auto& c, auto* r, const auto& e) { c.listServers(r, track(e)); }, nullptr},
        {"servers.create",
         [](auto& c, auto* r, const auto& e) {
             // The one-element tag list shows up as ["t"] in the request. The update row below
             // covers the empty list, which is sent as [] and not left out.
             c.createServer({"web", "h", 22, "u", "password", "pw", "", "", "", {"t"}, "", false}, r, track(e));
         },
         R"({"name":"web","host":"h","port":22,"username":"u","auth_type":"password","secret":"pw","customer_id":"","project_id":"","environment":"","tags":["t"],"note":"","monitor_enabled":false})"},
        {"servers.update",
         [](auto& c, auto* r, const auto& e) {
             // An empty secret is still sent as "", next to clear_auth set to true, so the two
             // fields reach the core separately. The create request has no clear_auth key.
             c.updateServer({"s1", "web", "h", 22, "u", "key", "", true, "c", "p", "e", {}, "n", true}, r, track(e));
         },
         R"({"id":"s1","name":"web","host":"h","port":22,"username":"u","auth_type":"key","secret":"","clear_auth":true,"customer_id":"c","project_id":"p","environment":"e","tags":[],"note":"n","monitor_enabled":true})"},
        {"servers.delete", [](auto& c, auto* r, const auto& e) { c.deleteServer({"s1"}, r, track(e)); },
         R"({"id":"s1"})"},
        {"services.list", [](auto& c, auto* r, const auto& e) { c.listServices(r, track(e)); }, R"({"server_id":""})"},
        {"services.create",
         [](auto& c, auto* r, const auto& e) {
             // Empty texts are sent as empty strings. The request keeps all its keys even when
             // only the server, name, type and port are filled in.
             c.createService({"s1", "nginx", "systemd", 80, "", "", "", "", "", "", ""}, r, track(e));
         },
         R"({"server_id":"s1","name":"nginx","type":"systemd","port":80,"deploy_path":"","log_path":"","status_command":"","start_command":"","stop_command":"","restart_command":"","note":""})"},
        {"services.update",
         [](auto& c, auto* r, const auto& e) {
             // Port 0 is sent as the number 0, not as null and not left out.
             c.updateService({"v1", "s1", "nginx", "systemd", 0, "", "", "", "", "", "", ""}, r, track(e));
         },
         R"({"id":"v1","server_id":"s1","name":"nginx","type":"systemd","port":0,"deploy_path":"","log_path":"","status_command":"","start_command":"","stop_command":"","restart_command":"","note":""})"},
        {"services.delete", [](auto& c, auto* r, const auto& e) { c.deleteService({"v1"}, r, track(e)); },
         R"({"id":"v1"})"},
        {"services.operation", [service](auto& c, auto* r, const auto& e) { c.operateService(service, r, track(e)); },
         R"({"server_id":"s1","service_id":"v1","service_name":"nginx","action":"restart","lines":100,"actor_type":"user","actor_id":"","agent_name":"","task_id":"","reason":"","timeout_seconds":3600,"confirm_risk":true})"},
        {"customers.list", [](auto& c, auto* r, const auto& e) { c.listCustomers(r, track(e)); }, nullptr},
        {"customers.create", [](auto& c, auto* r, const auto& e) { c.createCustomer({"n", "t", "o"}, r, track(e)); },
         R"({"name":"n","contact":"t","note":"o"})"},
        {"customers.update",
         [](auto& c, auto* r, const auto& e) { c.updateCustomer({"c1", "n", "t", "o"}, r, track(e)); },
         R"({"id":"c1","name":"n","contact":"t","note":"o"})"},
        {"customers.delete", [](auto& c, auto* r, const auto& e) { c.deleteCustomer({"c1"}, r, track(e)); },
         R"({"id":"c1"})"},
        {"projects.list", [](auto& c, auto* r, const auto& e) { c.listProjects(r, track(e)); },
         R"({"customer_id":""})"},
        {"projects.create", [](auto& c, auto* r, const auto& e) { c.createProject({"c1", "n", "d"}, r, track(e)); },
         R"({"customer_id":"c1","name":"n","description":"d"})"},
        {"projects.update",
         [](auto& c, auto* r, const auto& e) { c.updateProject({"p1", "c1", "n", "d"}, r, track(e)); },
         R"({"id":"p1","customer_id":"c1","name":"n","description":"d"})"},
        {"projects.delete", [](auto& c, auto* r, const auto& e) { c.deleteProject({"p1"}, r, track(e)); },
         R"({"id":"p1"})"},
        {"settings.list", [](auto& c, auto* r, const auto& e) { c.listSettings(r, track(e)); }, nullptr},
        {"settings.set",
         [](auto& c, auto* r, const auto& e) { c.setSetting({"scan.enabled", "false"}, r, track(e)); },
         R"({"key":"scan.enabled","value":"false"})"},
        {"scan.jobs", [](auto& c, auto* r, const auto& e) { c.listScanJobs(r, track(e)); },
         R"({"server_id":"","scan_type":"","status":"","limit":100})"},
        {"scan.snapshots",
         [](auto& c, auto* r, const auto& e) { c.listMetricSnapshots({"s1", 500}, r, track(e)); },
         R"({"server_id":"s1","limit":500})"},
        {"scan.record",
         [](auto& c, auto* r, const auto& e) {
             // Only two fields are set, so the row pins what unset ones look like on the wire:
             // numbers such as duration_ms and cpu_usage go out as null, texts such as status and
             // uptime as "".
             RecordScanRequest request;
             request.serverId = "s1";
             request.scanType = "manual";
             c.recordScan(request, r, track(e));
         },
         R"({"server_id":"s1","scan_type":"manual","status":"","started_at":"","finished_at":"","duration_ms":null,"error_message":"","cpu_usage":null,"memory_total":null,"memory_used":null,"disk_total":null,"disk_used":null,"load_average":"","uptime":"","collected_at":""})"},
        {"audit.list", [](auto& c, auto* r, const auto& e) { c.listOperationLogs(r, track(e)); },
         R"({"server_id":"","customer_id":"","project_id":"","actor_type":"","actor_id":"","agent_name":"","task_id":"","operation_type":"","status":"","risk_level":"","limit":100})"},
        {"ssh.shell.open", [](auto& c, auto* r, const auto& e) { c.openSSHShell({"s1", 120, 32, 20}, r, track(e)); },
         R"({"server_id":"s1","cols":120,"rows":32,"timeout_seconds":20})"},
        {"ssh.shell.write",
         [](auto& c, auto* r, const auto& e) { c.writeSSHShell({"rpc-1", "ls\n"}, r, track(e)); },
         R"({"session_id":"rpc-1","input":"ls\n"})"},
        {"ssh.shell.resize",
         [](auto& c, auto* r, const auto& e) { c.resizeSSHShell({"rpc-1", 80, 24}, r, track(e)); },
         R"({"session_id":"rpc-1","cols":80,"rows":24})"},
        {"ssh.shell.close", [](auto& c, auto* r, const auto& e) { c.closeSSHShell({"rpc-1"}, r, track(e)); },
         R"({"session_id":"rpc-1"})"},
        {"sftp.operation", [sftp](auto& c, auto* r, const auto& e) { c.executeSFTP(sftp, r, track(e)); },
         R"({"server_id":"s1","operation":"download","remote_path":"/r","local_path":"/l","target_path":"","actor_type":"user","actor_id":"","agent_name":"","task_id":"t1","reason":"","timeout_seconds":600,"confirm_risk":false})"},
        {"auth.tokens.read", [](auto& c, auto* r, const auto& e) { c.readAuthTokens(r, track(e)); }, nullptr},
        {"auth.tokens.write", [](auto& c, auto* r, const auto& e) { c.writeAuthTokens("at", "rt", r, track(e)); },
         R"({"access_token":"at","refresh_token":"rt"})"},
        {"auth.tokens.clear", [](auto& c, auto* r, const auto& e) { c.clearAuthTokens(r, track(e)); }, nullptr},
        {"agent.engine.list", [](auto& c, auto* r, const auto& e) { c.listAgentEngines(r, track(e)); }, nullptr},
        {"agent.engine.set",
         [](auto& c, auto* r, const auto& e) {
             // An empty id is sent as "" and the key stays in the request. The reply scripted for
             // this method carries an id of its own, eng_1.
             c.setAgentEngine({"", "GPT", "api", "openai", "https://x", "m", "", "sk"}, r, track(e));
         },
         R"({"id":"","label":"GPT","type":"api","protocol":"openai","base_url":"https://x","model":"m","cli_path":"","api_key":"sk"})"},
        {"agent.engine.activate", [](auto& c, auto* r, const auto& e) { c.activateAgentEngine("eng_1", r, track(e)); },
         R"({"id":"eng_1"})"},
        {"agent.engine.remove", [](auto& c, auto* r, const auto& e) { c.removeAgentEngine("eng_1", r, track(e)); },
         R"({"id":"eng_1"})"},
        {"agent.engine.test", [](auto& c, auto* r, const auto& e) { c.testAgentEngine("eng_1", r, track(e)); },
         R"({"id":"eng_1"})"},
        {"agent.engine.scan_local", [](auto& c, auto* r, const auto& e) { c.scanLocalEngines(r, track(e)); },
         nullptr},
        {"agent.session.start", [](auto& c, auto* r, const auto& e) { c.startAgentSession(r, track(e)); },
         R"({"title":""})"},
        {"agent.message.send",
         [](auto& c, auto* r, const auto& e) { c.sendAgentMessage("sess_1", "看看负载", r, track(e)); },
         R"({"session_id":"sess_1","text":"看看负载"})"},
        {"agent.step.confirm",
         [](auto& c, auto* r, const auto& e) { c.confirmAgentStep("sess_1", "step_2", true, false, r, track(e)); },
         R"({"session_id":"sess_1","step_id":"step_2","approved":true,"confirm_risk":false})"},
        {"agent.memories.list", [](auto& c, auto* r, const auto& e) { c.listAgentMemories(r, track(e)); }, nullptr},
        {"agent.memories.delete",
         [](auto& c, auto* r, const auto& e) { c.deleteAgentMemory("key", "s1", r, track(e)); },
         R"({"server_id":"s1","key":"key"})"},
    };
}

// Replies every typed method can read.
HalvoJson readableReplies() {
    const HalvoJson risk = {{"level", "medium"}};
    // Several replies are deliberately sparse: servers hold only an id, some lists are null, and
    // auth.tokens.clear has no result at all. Methods whose reply is not read get odd values, such
    // as 5 for agent.memories.delete. The nested objects risk and audit_log in services.operation
    // have to stay, because a missing audit record makes that reply unreadable.
    return HalvoJson::parse(R"({
        "servers.list": {"result": [{"id": "s1"}]},
        "servers.create": {"result": {"id": "s1"}},
        "servers.update": {"result": {"id": "s1"}},
        "servers.delete": {"result": {"status": "deleted"}},
        "services.list": {"result": [{"id": "v1"}]},
        "services.create": {"result": {"id": "v1"}},
        "services.update": {"result": {"id": "v1"}},
        "services.delete": {"result": {"status": "deleted"}},
        "services.operation": {"result": {"status": "success", "risk": {"level": "medium"}, "audit_log": {}}},
        "customers.list": {"result": []},
        "customers.create": {"result": {"id": "c1"}},
        "customers.update": {"result": {"id": "c1"}},
        "customers.delete": {"result": {"status": "deleted"}},
        "projects.list": {"result": []},
        "projects.create": {"result": {"id": "p1"}},
        "projects.update": {"result": {"id": "p1"}},
        "projects.delete": {"result": {"status": "deleted"}},
        "settings.list": {"result": [{"key": "scan.enabled", "value": "true"}]},
        "settings.set": {"result": {"key": "scan.enabled", "value": "false"}},
        "scan.jobs": {"result": []},
        "scan.snapshots": {"result": []},
        "scan.record": {"result": {"job": {"id": "j1"}, "snapshot": null}},
        "audit.list": {"result": []},
        "ssh.shell.open": {"result": {"session_id": "rpc-1"}},
        "ssh.shell.write": {"result": {"status": "ok"}},
        "ssh.shell.resize": {"result": {"status": "ok"}},
        "ssh.shell.close": {"result": {"status": "closed"}},
        "sftp.operation": {"result": {"status": "success", "risk": {}, "entries": null, "audit_log": {}}},
        "auth.tokens.read": {"result": {"exists": true, "access_token": "at", "refresh_token": "rt"}},
        "auth.tokens.write": {"result": null},
        "auth.tokens.clear": {},
        "agent.engine.list": {"result": {"engines": [], "active_id": ""}},
        "agent.engine.set": {"result": {"id": "eng_1", "has_key": true}},
        "agent.engine.activate": {"result": {"engines": null, "active_id": "eng_1"}},
        "agent.engine.remove": {"result": {"active_id": ""}},
        "agent.engine.test": {"result": {"ok": true, "message": "ok"}},
        "agent.engine.scan_local": {"result": {"discovered": []}},
        "agent.session.start": {"result": {"session_id": "sess_1"}},
        "agent.message.send": {"result": {"session_id": "sess_1", "status": "accepted"}},
        "agent.step.confirm": {"result": "anything"},
        "agent.memories.list": {"result": [{"key": "k"}]},
        "agent.memories.delete": {"result": 5}
    })");
}

// Each call makes a separate client. Tests that need a fresh start, such as one after a changed
// scenario, call it again instead of reusing the client they have.
std::unique_ptr<HalvoRpcClient> coreClient() { return HalvoCoreRuntime::resolve().createClient(); }

// Processes events while it polls, which is what lets replies arrive and handlers run. It returns
// false if a call is still open after 15 seconds, and true at once for an empty list, so callers
// have to make sure they really started something.
bool waitEnded(const std::vector<std::shared_ptr<Ended>>& calls) {
    return QTest::qWaitFor(
        [&] { return std::all_of(calls.begin(), calls.end(), [](const auto& e) { return e->done; }); }, 15000);
}

// Shared ground for the tests that need a core to start.
class TypedMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so a missing setting shows
        // up as this message and not as a row of failed calls.
        ASSERT_FALSE(qEnvironmentVariable("HALVO_CORE_BIN").isEmpty()) << "HALVO_CORE_BIN is not set";
    }
    // Handlers are tied to this object's life. As a fixture member it outlives the clients, which
    // are locals of the test bodies, so no handler is lost by accident.
    QObject receiver;
};

}  // namespace

// Starts all the calls before waiting for any, so they are open together on one client. This also
// shows that replies find their way back to the right call by id.
TEST_F(TypedMethodsTest, EveryTypedMethodSendsItsRequestLine) {
    FakeCoreScenario fake(readableReplies());
    auto client = coreClient();
    const std::vector<Row> rows = everyTypedMethod();
    // Guards against a row lost from the table. The number has to be raised together with a new
    // row.
    ASSERT_EQ(rows.size(), 42u);
    std::vector<std::shared_ptr<Ended>> calls;
    for (const Row& row : rows) {
        calls.push_back(std::make_shared<Ended>());
        row.start(*client, &receiver, calls.back());
    }
    // Wait before closing: close ends calls that are still open, which would turn a good reply
    // into an error.
    ASSERT_TRUE(waitEnded(calls));
    client->close();

    const auto requests = fake.requests();
    // Fatal, because the loop below indexes the requests by row number.
    ASSERT_EQ(requests.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].method);
        EXPECT_TRUE(calls[i]->ok) << calls[i]->error.toStdString();
        // Index 0 carries id 1, so the row at index 3 is expected with id 4. The comparison holds
        // only while requests are logged in the order they were started.
        EXPECT_EQ(requests[i].second, requestLine(static_cast<std::int64_t>(i + 1), rows[i]));
        // The first half of each logged pair tells which core received the line. Comparing it with
        // the first request's shows that no call started a second core.
        EXPECT_EQ(requests[i].first, requests[0].first) << "one core for the client";
    }
}

// Looks at what readers do with missing and null fields as well as with those present. All five
// calls are started before the first value is looked at.
TEST_F(TypedMethodsTest, RepliesAreReadIntoRecords) {
    FakeCoreScenario fake(readableReplies());
    auto client = coreClient();
    Awaited<QList<ServerDto>> servers;
    Awaited<ScanResultDto> scan;
    Awaited<std::optional<AuthTokenVaultDto>> tokens;
    Awaited<AgentEngineListDto> activated;
    Awaited<SFTPOperationResultDto> sftp;
    client->listServers(&receiver, servers.handler());
    client->recordScan({}, &receiver, scan.handler());
    client->readAuthTokens(&receiver, tokens.handler());
    client->activateAgentEngine("eng_1", &receiver, activated.handler());
    client->executeSFTP({}, &receiver, sftp.handler());

    // Fatal, since front() on an empty list is undefined. The same goes for the token check
    // further down, which comes before the optional is dereferenced.
    ASSERT_EQ(servers.value().size(), 1);
    EXPECT_EQ(servers.value().front().id, QStringLiteral("s1"));
    // The reply is just {"id":"s1"}, so 22 is the default the reader fills in for a missing port.
    EXPECT_EQ(servers.value().front().port, 22);
    EXPECT_EQ(scan.value().job.id, QStringLiteral("j1"));
    // A null snapshot is accepted and leaves the value unset. A missing job is an error instead,
    // as the failure cases below show.
    EXPECT_FALSE(scan.value().snapshot);
    ASSERT_TRUE(tokens.value());
    EXPECT_EQ(tokens.value()->accessToken, QStringLiteral("at"));
    // The reply has "engines": null, which is read as an empty list and not as a failure.
    EXPECT_EQ(activated.value(), (AgentEngineListDto{{}, "eng_1"}));
    // The scripted risk is an empty object, so "low" is the default level. The null entries on the
    // next line become an empty list in the same way.
    EXPECT_EQ(sftp.value().risk.level, QStringLiteral("low"));
    EXPECT_TRUE(sftp.value().entries.isEmpty());
}

// Lists are read leniently: a result of the wrong kind counts as no items and the call still
// succeeds. Single records are strict, which the next test covers.
TEST_F(TypedMethodsTest, ListRepliesThatAreNotArraysReadAsEmpty) {
    const std::vector<Row> rows = everyTypedMethod();
    // Wrong shapes for a list. The text "[]" is a JSON string that only looks like an array, so it
    // must not be parsed a second time.
    const std::vector<HalvoJson> notLists = {HalvoJson::object(), nullptr, "[]", 5, true};
    HalvoJson scenario = HalvoJson::object();
    // The pointers refer into rows, which is const and lives to the end of the test, so they stay
    // valid.
    std::vector<const Row*> lists;
    for (const Row& row : rows) {
        const std::string method = row.method;
        // agent.engine.list is left out despite its name, because its reply is an object with
        // engines and active_id. The two scan methods return plain lists although their names do
        // not end in .list.
        if ((method.ends_with(".list") && method != "agent.engine.list") || method == "scan.jobs" ||
            method == "scan.snapshots") {
            // The index is the number of lists found so far, taken before this one is added. The
            // first, servers.list, gets the empty object, the third, customers.list, gets "[]",
            // and the sixth, scan.jobs, starts over with 5 % 5 = 0.
            scenario[method] = {{"result", notLists[lists.size() % notLists.size()]}};
            lists.push_back(&row);
        }
    }
    // Set after the loop, which would otherwise write its own reply over this one.
    scenario["settings.list"] = HalvoJson::object();  // a reply without a result
    // Keeps the name filter honest: if it matched fewer methods, the test would pass while
    // checking less.
    ASSERT_EQ(lists.size(), 9u);

    FakeCoreScenario fake(scenario);
    auto client = coreClient();
    std::vector<std::shared_ptr<Ended>> calls;
    for (const Row* row : lists) {
        calls.push_back(std::make_shared<Ended>());
        row->start(*client, &receiver, calls.back());
    }
    ASSERT_TRUE(waitEnded(calls));
    for (std::size_t i = 0; i < lists.size(); ++i)
        EXPECT_TRUE(calls[i]->ok) << lists[i]->method << ": " << calls[i]->error.toStdString();

    // Not merely ok: empty.
    Awaited<QList<ServerDto>> servers;
    client->listServers(&receiver, servers.handler());
    EXPECT_TRUE(servers.value().isEmpty());
}

// A record must be a JSON object, and the error names the kind found instead. A missing key is
// reported as null, both for the result itself and for a required part inside it such as the job
// or the audit record. One bad element fails a whole list, so [{"id":"a"},5] does not return the
// first server.
TEST_F(TypedMethodsTest, RecordRepliesThatCannotBeReadFail) {
    struct Case {
        const char* name;
        // The whole scenario as JSON text, keyed by method. It has to name the method that start
        // calls.
        const char* scenario;
        Start start;
        const char* error;  // nullptr: the call succeeds
    };
    // These generic lambdas are stored as Start, which fixes their parameter types. Empty requests
    // are enough here, since only the reply decides the outcome.
    const auto setSetting = [](auto& c, auto* r, const auto& e) { c.setSetting({"k", "v"}, r, track(e)); };
    const auto listServers = [](auto& c, auto* r, const auto& e) { c.listServers(r, track(e)); };
    const auto recordScan = [](auto& c, auto* r, const auto& e) { c.recordScan({}, r, track(e)); };
    const auto clearTokens = [](auto& c, auto* r, const auto& e) { c.clearAuthTokens(r, track(e)); };
    const auto sendMessage = [](auto& c, auto* r, const auto& e) { c.sendAgentMessage("s", "t", r, track(e)); };
    const auto operate = [](auto& c, auto* r, const auto& e) { c.operateService({}, r, track(e)); };
    const std::vector<Case> cases = {
        {"null record", R"({"settings.set":{"result":null}})", setSetting,
         "Format error: Expected JSON object, got null"},
        {"no result key", R"({"settings.set":{}})", setSetting, "Format error: Expected JSON object, got null"},
        {"array record", R"({"settings.set":{"result":[]}})", setSetting,
         "Format error: Expected JSON object, got array"},
        {"list element not an object", R"({"servers.list":{"result":[{"id":"a"},5]}})", listServers,
         "Format error: Expected JSON object, got number"},
        {"scan result without a job", R"({"scan.record":{"result":{"snapshot":null}}})", recordScan,
         "Format error: Expected JSON object, got null"},
        {"service result without audit record", R"({"services.operation":{"result":{"risk":{}}}})", operate,
         "Format error: Expected JSON object, got null"},
        {"nothing read", R"({"auth.tokens.clear":{"result":"x"}})", clearTokens, nullptr},
        {"any object acknowledges", R"({"agent.message.send":{"result":{}}})", sendMessage, nullptr},
        {"acknowledgement not an object", R"({"agent.message.send":{"result":"ok"}})", sendMessage,
         "Format error: Expected JSON object, got string"},
        {"error reply", R"({"settings.set":{"error":{"code":"internal_error","message":"bad value"}}})", setSetting,
         "HalvoRpcException(internal_error): bad value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own scenario and client, so a failed reply cannot affect the case
        // after it.
        FakeCoreScenario fake(HalvoJson::parse(c.scenario));
        auto client = coreClient();
        auto ended = std::make_shared<Ended>();
        c.start(*client, &receiver, ended);
        ASSERT_TRUE(waitEnded({ended}));
        EXPECT_EQ(ended->ok, c.error == nullptr);
        // Compares the full text, including the prefix. Unreadable replies say "Format error",
        // while an error sent by the core shows its code, as in HalvoRpcException(internal_error).
        EXPECT_EQ(ended->error.toStdString(), c.error ? c.error : "");
    }
}

// The exists flag alone decides, and only the JSON value true counts. With false the tokens are
// ignored even though they are in the reply, and a missing flag or the text "true" also reads as
// no stored tokens.
TEST_F(TypedMethodsTest, StoredTokensOnlyWhenTheyExist) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"exists":true,"access_token":"a","refresh_token":"r"})", true},
        {R"({"exists":false,"access_token":"a","refresh_token":"r"})", false},
        {R"({"access_token":"a"})", false},
        {R"({"exists":"true","access_token":"a"})", false},
    };
    for (const auto& [reply, present] : cases) {
        FakeCoreScenario fake(HalvoJson{{"auth.tokens.read", HalvoJson{{"result", HalvoJson::parse(reply)}}}});
        auto client = coreClient();
        Awaited<std::optional<AuthTokenVaultDto>> tokens;
        client->readAuthTokens(&receiver, tokens.handler());
        EXPECT_EQ(tokens.value().has_value(), present) << reply;
    }
}

// Checked on the waiting calls, without waiting for any of them.
TEST_F(TypedMethodsTest, OperationsWaitTheirOwnTimeOutPlusThirtySeconds) {
    // None of these methods gets a reply, so the calls stay open and their time-outs can still be
    // read.
    FakeCoreScenario fake(HalvoJson::parse(R"({"services.operation":{"never":true},"ssh.shell.open":{"never":true},
        "sftp.operation":{"never":true},"agent.engine.test":{"never":true},"servers.list":{"never":true}})"));
    auto client = coreClient();
    using std::chrono::seconds;
    using Start = std::function<void()>;
    // Results do not matter here. The handlers are only needed because the calls take one.
    const auto ignore = [](const auto&) {};
    // The parameter hides the seconds type inside this lambda, where it is a plain count passed
    // into the request.
    const auto service = [](int seconds) {
        return ServiceOperationRequest{"s1", "v1", "nginx", "restart", 100, "user", "", "", "", "", seconds, true};
    };
    const auto sftp = [](int seconds) {
        return SFTPOperationRequest{"s1", "download", "/r", "/l", "", "user", "", "", "", "", seconds, false};
    };
    // A positive time-out gets 30 seconds on top, so 3600 gives 3630 and 20 gives 50. Zero is not
    // taken literally: it gives 60, not 30. For 3,000,000 seconds the sum is 3,000,030,000 ms,
    // above INT_MAX at 2,147,483,647, so the wait is capped there and does not overflow.
    const std::vector<std::pair<Start, std::chrono::milliseconds>> cases = {
        {[&] { client->operateService(service(3600), &receiver, ignore); }, seconds(3630)},
        {[&] { client->operateService(service(0), &receiver, ignore); }, seconds(60)},
        {[&] { client->openSSHShell({"s1", 80, 24, 20}, &receiver, ignore); }, seconds(50)},
        {[&] { client->openSSHShell({"s1", 80, 24, 0}, &receiver, ignore); }, seconds(60)},
        {[&] { client->executeSFTP(sftp(600), &receiver, ignore); }, seconds(630)},
        {[&] { client->executeSFTP(sftp(0), &receiver, ignore); }, seconds(60)},
        // Longer than a timer can count: the longest wait it can.
        {[&] { client->executeSFTP(sftp(3'000'000), &receiver, ignore); },
         std::chrono::milliseconds(INT_MAX)},
        {[&] { client->testAgentEngine("eng_1", &receiver, ignore); }, seconds(60)},
        {[&] { client->listServers(&receiver, ignore); }, seconds(30)},
    };
    std::int64_t id = 0;
    for (const auto& [start, timeout] : cases) {
        start();
        // Follows the client's own numbering, which starts at 1 and grows by one per call. A call
        // started on this client outside the loop would shift the ids and make the lookup read the
        // wrong entry.
        ++id;
        EXPECT_EQ(client->pendingTimeout(id), timeout) << "call " << id;
    }
    // Ends the calls that are still waiting, so that afterwards id 1 has no time-out to report.
    client->close();
    EXPECT_EQ(client->pendingTimeout(1), std::nullopt) << "ended calls have none";
}

// Shows that the scripted features other tests lean on really work: events sent ahead of a reply,
// delayed replies, and a core that exits instead of answering.
TEST_F(TypedMethodsTest, ScenarioEventsDelaysAndExits) {
    FakeCoreScenario fake(HalvoJson::parse(R"({
        "agent.message.send": {
            "events": [
                {"method": "agent.event", "params": {"session_id": "sess_1", "type": "assistant_delta", "text": "好"}},
                {"method": "agent.event", "params": {"session_id": "sess_1", "type": "done"}}
            ],
            "result": {"session_id": "sess_1", "status": "accepted"}
        },
        "servers.list": {"delay_ms": 300, "result": []},
        "customers.list": {"result": []}
    })"));
    auto client = coreClient();
    std::vector<std::string> order;
    // Subscribed before the message is sent, so the first event cannot slip past.
    client->agentEventStream().listen(&receiver, [&](const AgentEventDto& e) { order.push_back(e.type.toStdString()); });
    auto ended = std::make_shared<Ended>();
    // Notes the reply in the same list as the events, which makes their relative order visible,
    // then passes the result on so that waitEnded sees the call finish.
    client->sendAgentMessage("sess_1", "hi", &receiver, [&, ended](const HalvoResult<AgentMessageAckDto>& r) {
        order.push_back("reply");
        track(ended)(r);
    });
    ASSERT_TRUE(waitEnded({ended}));
    EXPECT_EQ(order, (std::vector<std::string>{"assistant_delta", "done", "reply"}));

    // A delayed reply does not hold up the next request.
    order.clear();
    Awaited<QList<ServerDto>> slow;
    Awaited<QList<CustomerDto>> fast;
    // The waiting handler is moved into the lambda, which records the name first and then forwards
    // the result. Without forwarding, wait() would never see the call end.
    client->listServers(&receiver, [&, h = slow.handler()](const auto& r) {
        order.push_back("servers");
        h(r);
    });
    client->listCustomers(&receiver, [&, h = fast.handler()](const auto& r) {
        order.push_back("customers");
        h(r);
    });
    ASSERT_TRUE(slow.wait() && fast.wait());
    // The server call was started first but answered 300 ms late, so the customer reply overtakes
    // it. A client that handled one call at a time would give the opposite order.
    EXPECT_EQ(order, (std::vector<std::string>{"customers", "servers"}));

    // The new scenario is used with a newly created client, leaving the earlier one alone.
    fake.setScenario(HalvoJson::parse(R"({"settings.list":{"exit":{"code":3,"stderr":"open store: locked"}}})"));
    auto exiting = coreClient();
    Awaited<QList<AppSettingDto>> settings;
    exiting->listSettings(&receiver, settings.handler());
    // The open call fails with both the exit code and what the core wrote to stderr, so the reason
    // is not lost.
    EXPECT_EQ(settings.result().errorText(), QStringLiteral("Bad state: halvo-core exited with code 3: open store: locked"));
}

TEST_F(TypedMethodsTest, HandlerIsDroppedWithItsReceiver) {
    FakeCoreScenario fake(readableReplies());
    auto client = coreClient();
    bool called = false;
    {
        // Destroyed at the closing brace, before the event loop has run again, so the reply can
        // only be handled once its receiver is gone.
        QObject shortLived;
        client->listServers(&shortLived, [&](const auto&) { called = true; });
    }
    Awaited<QList<CustomerDto>> after;
    // Serves as a marker. It is sent after the server call and neither reply is delayed, so once
    // it is answered the earlier reply should have come in too.
    client->listCustomers(&receiver, after.handler());
    ASSERT_TRUE(after.wait());
    // Leaves a little extra time for a handler call still in the event queue to show itself.
    QTest::qWait(20);
    EXPECT_FALSE(called);
}

// Sends one secret down several failing paths, since error texts and warnings are where a quoted
// reply or request would leak it.
TEST_F(TypedMethodsTest, SecretsReachNoLogAndNoErrorText) {
    // Static because the message handler is a plain function pointer, so its lambda cannot capture
    // a local. It is cleared next because its contents survive when the test is repeated in one
    // process.
    static QStringList logged;
    logged.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });
    // Plain ASCII followed by other characters. The checks look only for the ASCII part, so a leak
    // is found even if the rest was escaped or garbled on the way.
    const QString secret = QStringLiteral("hunter2-秘密");

    // Replies that cannot be read, or never come, or an unreadable line.
    FakeCoreScenario fake(HalvoJson::parse(R"({
        "servers.create": {"result": "hunter2-秘密"},
        "servers.update": {"never": true},
        "agent.engine.set": {"events": ["hunter2-秘密"], "result": 1},
        "auth.tokens.write": {"exit": {"code": 1}}
    })"));
    auto client = coreClient();
    Awaited<ServerDto> created;
    Awaited<ServerDto> updated;
    Awaited<AgentEngineDto> engine;
    Awaited<HalvoNothing> tokens;
    client->createServer({"web", "h", 22, "u", "password", secret, "", "", "", {}, "", false}, &receiver, created.handler());
    client->updateServer({"s1", "web", "h", 22, "u", "password", secret, false, "", "", "", {}, "", false}, &receiver, updated.handler());
    client->setAgentEngine({"", "GPT", "api", "openai", "https://x", "m", "", secret}, &receiver, engine.handler());
    client->writeAuthTokens(secret, secret, &receiver, tokens.handler());
    // The update is left out of this wait because it never gets a reply. Closing the client ends
    // it at the latest, and only then is it waited for.
    ASSERT_TRUE(created.wait() && engine.wait() && tokens.wait());
    client->close();
    ASSERT_TRUE(updated.wait());

    // A request that is not valid UTF-8 is not sent, and its error names no byte of it.
    auto raw = startCall(*client, receiver, "servers.create", HalvoJson{{"secret", "hunter2-\xff"}});
    ASSERT_TRUE(waitDone(raw));
    // Collecting stops before the expectations run, so only messages from the calls above are
    // examined.
    qInstallMessageHandler(previous);

    const std::vector<QString> errors = {created.result().errorText(), updated.result().errorText(),
                                         engine.result().errorText(), tokens.result().errorText(),
                                         raw->outcome.errorText()};
    for (const QString& error : errors) {
        // Makes sure the call really failed. A success has an empty text, which would pass the
        // secret check without proving anything.
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains(QStringLiteral("hunter2"))) << error.toStdString();
    }
    // The text names the method so the failure can be traced, but quotes nothing from the params.
    EXPECT_EQ(raw->outcome.errorText(), QStringLiteral("Format error: halvo-core request is not valid UTF-8: servers.create"));
    for (const QString& text : logged)
        EXPECT_FALSE(text.contains(QStringLiteral("hunter2"))) << text.toStdString();
    // The byte 0xFF never occurs in valid UTF-8, so finding it in a received line could only come
    // from the broken request.
    for (const std::string& line : fake.requestLines())
        EXPECT_EQ(line.find("\xff"), std::string::npos) << "the broken request was not sent";
}
