/*
 * Exercises the customers, projects, servers and services methods on a freshly migrated database
 * and checks the JSON a client would read, often down to the exact text. The fixture opens the
 * store and builds a service over it. Call then sends one request and hands back the whole reply,
 * while Ok also expects success and returns only the result. Servers are seeded through the store,
 * so those tests do not depend on the server administration methods. The last test leaves the
 * fixture aside and runs the core binary four times on one database file, each run relying on what
 * earlier runs stored.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "api/dispatcher.h"
#include "api/service.h"
#include "model/inventory.h"
#include "store/inventory.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using halvo::testing::OpenMigratedStore;
using halvo::testing::TempDir;

class InventoryMethods : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so the tests can use st_ and
    // svc_ without checking them.
    void SetUp() override {
        st_ = OpenMigratedStore(dir_.str("inv.db"));
        ASSERT_TRUE(st_);
        svc_ = Service::NewService(st_);
    }
    // The default std::nullopt sends a request with no params at all, which is not the same as
    // Json(nullptr), an explicit null. The reply carries either "result" or "error" next to the
    // id, which is 1 throughout.
    Json Call(const std::string& method, RawParams params = std::nullopt) {
        return svc_->Handle(Context::Background(), Json(1), method, params);
    }
    // The result of a call that must succeed, as the client reads it (a
    // list may travel as text already in wire form).
    Json Ok(const std::string& method, const char* params) {
        // A null pointer stands for absent params; any other text must be valid JSON or the parse
        // throws.
        auto r = Call(method, params ? RawParams(Json::parse(params)) : std::nullopt);
        // EXPECT is used because gtest's ASSERT macros need a function returning void. After a
        // failure the caller gets a null Json and the test goes on.
        EXPECT_TRUE(r.contains("result")) << method << " " << (params ? params : "") << " -> " << EncodeJson(r);
        return r.contains("result") ? Json::parse(EncodeJson(r["result"])) : Json();
    }
    // For params built from earlier replies, such as generated ids. A literal nullptr picks the
    // other overload, since a pointer conversion beats Json's converting constructor, so Ok(m,
    // nullptr) sends no params rather than JSON null.
    Json Ok(const std::string& method, const Json& params) {
        auto r = Call(method, params);
        EXPECT_TRUE(r.contains("result")) << method << " -> " << EncodeJson(r);
        return r.contains("result") ? Json::parse(EncodeJson(r["result"])) : Json();
    }
    // A server as servers.create will make it, from its wire params.
    std::string SeedServer(const char* params) {
        // Goes through the same decoding as a request, so absent and null fields behave as they
        // would from a client.
        auto in = DecodeParams<model::CreateServerInput>(Json::parse(params));
        EXPECT_TRUE(in) << in.error().message();
        auto s = store::CreateServer(Context::Background(), *st_, *in);
        EXPECT_TRUE(s) << s.error().message();
        return s ? s->id : "";
    }

    // Declared first so that it is destroyed last, after the service and the store over the file
    // in it have been released by the fixture.
    TempDir dir_;
    std::shared_ptr<store::Store> st_;
    std::shared_ptr<Service> svc_;
};

// A list without rows must be an empty array, never null. Comparing the whole text also pins the
// order of the keys in the reply.
TEST_F(InventoryMethods, EmptyListsAreArrays) {
    for (const char* m : {"customers.list", "projects.list", "servers.list", "services.list"}) {
        EXPECT_EQ(EncodeJson(Call(m)), R"({"id":1,"result":[]})") << m;
    }
    EXPECT_EQ(EncodeJson(Call("servers.list", Json(5))), R"({"id":1,"result":[]})");  // params not read
}

TEST_F(InventoryMethods, ServersListTextIsEachRecordsWireForm) {
    // The list is written straight from the rows. Rows follow each other
    // with fewer tags, empty and NULL columns after full ones, tags the
    // plain reader hands to the full parser, escapes, non-ASCII text and a
    // byte that is not UTF-8: each server must come out exactly as its
    // record's own JSON, and nothing of one row may leak into the next.
    auto put = [&](const std::string& sql) {
        // ASSERT_TRUE works here because the lambda returns nothing, but it leaves only the lambda
        // and not the test.
        auto r = st_->With([&](store::Conn& c) { return c.ExecScript(Context::Background(), sql); });
        ASSERT_TRUE(r) << r.error().message();
    };
    // Parents go in before the rows that refer to them, because the store enforces foreign keys.
    // The names start with a- to g- so that the list positions checked below follow the rows as
    // written. In the last row char(8232) is U+2028, X'ff' is a byte no UTF-8 text can hold, and
    // the note is a tab followed by the control character 1.
    put(R"(INSERT INTO customers (id, name, created_at, updated_at) VALUES ('c1', 'Acme "Ops" <&>', 't', 't');
INSERT INTO projects (id, customer_id, name, created_at, updated_at) VALUES ('p1', 'c1', '网站', 't', 't');
INSERT INTO credentials (id, name, type, secret_ref, created_at, updated_at) VALUES ('k1', 'k', 'password', 'r', 't', 't');
INSERT INTO servers (id, name, host, port, username, customer_id, project_id, credential_id, environment, tags, note,
                     monitor_enabled, created_at, updated_at, auth_type, secret_ref) VALUES
 ('id-a', 'a-full', 'h1', 2222, 'u', 'c1', 'p1', NULL, 'prod', '["web","rack-1","prod"]', 'line1
line2', 1, '2025-01-01T00:00:00Z', '2025-01-02T00:00:00Z', 'password', 'server://halvo/id-a/ssh'),
 ('id-b', 'b-one-tag', 'h2', 22, 'u', NULL, NULL, NULL, 'dev', ' [ "x" ] ', '', 0, 't', 't', '', ''),
 ('id-c', 'c-escaped', 'h3', 22, 'u', 'c1', NULL, 'k1', 'dev', '["\u00e9\n", null, "a\"b"]', '', 2, 't', 't', '', ''),
 ('id-d', 'd-not-json', 'h4', 22, 'u', NULL, 'p1', NULL, 'dev', 'web,db', 'x', 1, 't', 't', 'ssh_key', ''),
 ('id-e', 'e-empty', 'h5', 22, 'u', NULL, NULL, NULL, '', '', '', 0, '', '', '', ''),
 ('id-f', 'f-numbers', 'h6', 22, 'u', NULL, NULL, NULL, 'dev', '["a", 1]', '', 1, 't', 't', '', ''),
 ('id-g', 'g-' || char(8232) || '-' || CAST(X'ff' AS TEXT), 'h7', 22, 'u', NULL, NULL, NULL, 'dev', '["<b>"]',
  char(9) || char(1), 1, 't', 't', '', '');)");

    const std::string text = EncodeJson(Call("servers.list"));
    auto servers = store::ListServers(Context::Background(), *st_);
    ASSERT_TRUE(servers);
    ASSERT_EQ(servers->size(), 7u);
    // The expected text takes the other route: the records are read into a vector, turned into a
    // value tree and then encoded. A difference in key order, escaping or left-out keys between
    // the two routes fails here.
    EXPECT_EQ(text, EncodeJson(Json{{"id", 1}, {"result", ToWire(*servers)}}));

    const auto list = Json::parse(text)["result"];
    const char* wantTags[] = {R"(["web","rack-1","prod"])", R"(["x"])", R"(["é\n","","a\"b"])", "[]", "[]", "[]",
                              R"(["\u003cb\u003e"])"};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(EncodeJson(list[i]["tags"]), wantTags[i]) << i;
    EXPECT_EQ(list[0]["customer_name"], "Acme \"Ops\" <&>");
    // Row b follows row a, which has a customer and an auth type, so a value left over from the
    // row before would show up as a key here.
    EXPECT_FALSE(list[1].contains("customer_id"));
    EXPECT_FALSE(list[1].contains("auth_type"));
    EXPECT_EQ(list[1]["has_auth_secret"], false);
    EXPECT_EQ(list[2]["has_auth_secret"], true);  // the legacy credential link
    EXPECT_EQ(list[2]["monitor_enabled"], false);  // only 1 is on
    EXPECT_EQ(list[3]["project_name"], "网站");
    // An empty timestamp is still written, unlike the empty auth_type above, whose key is left
    // out.
    EXPECT_EQ(list[4]["created_at"], "");
    // Searched in the raw text because parsing would turn the escapes back into characters. The
    // invalid byte must arrive as the escaped replacement character.
    EXPECT_NE(text.find(R"("name":"g-\u2028-\ufffd")"), std::string::npos);
}

TEST_F(InventoryMethods, CustomersAndProjects) {
    // The name is stored without its outer blanks, and a key the input type does not know is
    // ignored rather than refused.
    auto c = Ok("customers.create", R"({"name":" Acme ","contact":"ops@acme","extra":1})");
    std::vector<std::string> keys;
    // Iteration follows the order in which the keys are written, so this checks the order on the
    // wire and not just which keys exist.
    for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "contact", "note", "created_at", "updated_at"}));
    EXPECT_EQ(c["name"], "Acme");
    EXPECT_EQ(c["note"], "");
    const std::string cid = c["id"];
    // A second customer gives the filter something to leave out and the sort order something to
    // show.
    auto other = Ok("customers.create", R"({"name":"Beta"})");

    auto p = Ok("projects.create", Json{{"customer_id", cid}, {"name", "Shop"}});
    EXPECT_EQ(p["customer_name"], "Acme");
    Ok("projects.create", Json{{"customer_id", other["id"]}, {"name", "Blog"}});

    // Collects the names in list order, so the comparisons below check the sorting as well as the
    // selection.
    auto listAll = [&](RawParams params) {
        auto r = Call("projects.list", params);
        std::vector<std::string> out;
        for (const auto& x : r["result"]) out.push_back(x["name"]);
        return out;
    };
    const std::vector<std::string> both{"Shop", "Blog"};  // by customer name: Acme, Beta
    EXPECT_EQ(listAll(std::nullopt), both);
    EXPECT_EQ(listAll(Json(nullptr)), both);
    // A blank customer id counts as no filter, not as a customer that matches nothing.
    EXPECT_EQ(listAll(Json{{"customer_id", "  "}}), both);
    EXPECT_EQ(listAll(Json{{"customer_id", other["id"]}}), std::vector<std::string>{"Blog"});

    auto u = Ok("customers.update", Json{{"id", cid}, {"name", "Acme Ltd"}});
    EXPECT_EQ(u["name"], "Acme Ltd");
    // An update must leave the creation time alone.
    EXPECT_EQ(u["created_at"], c["created_at"]);
    EXPECT_EQ(Ok("customers.list", nullptr)[0]["name"], "Acme Ltd");

    // Deleting a customer takes its projects along: Shop belonged to Acme and is gone from the
    // list afterwards, while Beta's Blog stays. The reply carries the deleted id as operation_id
    // and the name as it was after the update.
    auto d = Ok("customers.delete", Json{{"id", cid}});
    EXPECT_EQ(EncodeJson(d), R"({"operation_id":")" + cid + R"(","status":"deleted","message":"客户 Acme Ltd 已删除"})");
    EXPECT_EQ(listAll(std::nullopt), std::vector<std::string>{"Blog"});
}

TEST_F(InventoryMethods, MissingIdsAreNotFound) {
    // The services.update case needs a server that exists, so that the service id is the only
    // thing not found.
    const std::string server = SeedServer(R"({"name":"s","host":"h","username":"u"})");
    struct Case {
        const char* method;
        Json params;
    } cases[] = {
        {"customers.update", {{"id", "nope"}, {"name", "x"}}},
        {"customers.delete", {{"id", "nope"}}},
        {"projects.update", {{"id", "nope"}, {"customer_id", "c"}, {"name", "x"}}},
        {"projects.delete", {{"id", "nope"}}},
        {"services.update", {{"id", "nope"}, {"server_id", server}, {"name", "x"}}},
        {"services.delete", {{"id", "nope"}}},
        {"servers.show", {{"id", "nope"}}},
        {"servers.show", {{"id", " " + server + " "}}},  // shown only by its exact id
    };
    // The projects.update case also names a customer that does not exist. The unknown project must
    // be what the client hears about, not a foreign key failure.
    for (const auto& c : cases) {
        auto r = Call(c.method, c.params);
        ASSERT_TRUE(r.contains("error")) << c.method << " " << EncodeJson(r);
        EXPECT_EQ(r["error"]["code"], "not_found") << c.method;
        EXPECT_EQ(r["error"]["message"], "sql: no rows in result set") << c.method;
        // The rest of the trace id is not fixed, so only its start is compared; rfind with
        // position 0 is a prefix test.
        EXPECT_EQ(r["error"]["trace_id"].get<std::string>().rfind("rpc-", 0), 0u);
    }
    // The same id without the blanks is found, which shows that the blanks alone made the last
    // case fail.
    EXPECT_EQ(Ok("servers.show", Json{{"id", server}})["id"], server);
}

TEST_F(InventoryMethods, FailuresAndTheirCodes) {
    // params is a RawParams here because some rows send none. Absent params give bad_request,
    // while a value that decodes but is refused by validation or by the database gives
    // internal_error. The rows also pin the order of the checks: an empty server id is reported
    // before an empty name, and port 70000 before the server "s" that does not exist. Method names
    // are matched with their case.
    struct Case {
        const char* method;
        RawParams params;
        const char* code;
        std::string message;
    } cases[] = {
        {"customers.create", Json{{"name", "  "}}, "internal_error", "customer name is required"},
        {"customers.create", std::nullopt, "bad_request", "invalid params: unexpected end of JSON input"},
        {"servers.show", std::nullopt, "bad_request", "invalid params: unexpected end of JSON input"},
        {"servers.show", Json{{"id", ""}}, "internal_error", "server id is required"},
        {"projects.create", Json{{"customer_id", "nobody"}, {"name", "x"}}, "internal_error",
         "FOREIGN KEY constraint failed"},
        {"services.create", Json{{"server_id", ""}, {"name", ""}}, "internal_error", "server id is required"},
        {"services.create", Json{{"server_id", "s"}, {"name", "n"}, {"port", 70000}}, "internal_error",
         "service port must be between 0 and 65535"},
        {"services.update", Json{{"server_id", "s"}}, "internal_error", "service id is required"},
        {"Customers.List", std::nullopt, "unknown_method", "unknown method \"Customers.List\""},
    };
    for (const auto& c : cases) {
        auto r = Call(c.method, c.params);
        ASSERT_TRUE(r.contains("error")) << c.method << " " << EncodeJson(r);
        EXPECT_EQ(r["error"]["code"], c.code) << c.method;
        EXPECT_EQ(r["error"]["message"], c.message) << c.method;
    }
    // Wrong JSON types are decoding failures, not validation ones.
    for (const char* p : {R"({"server_id":"s","name":"n","port":"80"})", R"({"server_id":"s","name":"n","port":1.5})",
                          R"({"server_id":7})", R"(["s"])"}) {
        // Neither a numeric string nor a fraction is taken for an integer port, and an array is no
        // substitute for the params object. Only the prefix is compared, as the rest of the
        // message depends on the value.
        auto r = Call("services.create", Json::parse(p));
        ASSERT_TRUE(r.contains("error")) << p;
        EXPECT_EQ(r["error"]["code"], "bad_request") << p;
        EXPECT_EQ(r["error"]["message"].get<std::string>().rfind("invalid params: ", 0), 0u) << p;
    }
}

TEST_F(InventoryMethods, TagsAndOptionalNumbersRoundTrip) {
    // Server: absent port is 22, absent monitor flag is off, tags normalised.
    const auto bare = SeedServer(R"({"name":"bare","host":"h","username":"u"})");
    auto s = Ok("servers.show", Json{{"id", bare}});
    EXPECT_EQ(s["port"], 22);
    EXPECT_EQ(s["monitor_enabled"], false);
    EXPECT_EQ(EncodeJson(s["tags"]), "[]");
    // Seven tags go in and four come out: " web " is trimmed to "web", the second "web" is a
    // duplicate, and null and "" are dropped. "DB" and "db" both stay because duplicates are
    // compared with their case.
    const auto tagged = SeedServer(
        R"({"name":"tagged","host":"h","username":"u","port":2200,"monitor_enabled":true,
            "tags":[" web ","web",null,"","DB","db","<&>"]})");
    s = Ok("servers.show", Json{{"id", tagged}});
    EXPECT_EQ(EncodeJson(s["tags"]), R"(["web","DB","db","\u003c\u0026\u003e"])");
    EXPECT_EQ(s["port"], 2200);
    EXPECT_EQ(s["monitor_enabled"], true);
    auto list = Ok("servers.list", nullptr);
    ASSERT_EQ(list.size(), 2u);
    // The list sorts bare before tagged, so index 1 is the tagged server. Its tags take the direct
    // text route and must agree with what servers.show returned.
    EXPECT_EQ(list[1]["tags"], s["tags"]);

    // Service port: absent, null and 0 all mean none (no key); any other
    // value is written, and an update back to 0 removes it again.
    auto svc = [&](Json params) {
        // params is taken by value, so the shared fields are added to a copy. All four services
        // get the same name on the same server, which the store allows.
        params["server_id"] = bare;
        params["name"] = "svc";
        return Ok("services.create", params);
    };
    EXPECT_FALSE(svc(Json::object()).contains("port"));
    EXPECT_FALSE(svc(Json{{"port", nullptr}}).contains("port"));
    EXPECT_FALSE(svc(Json{{"port", 0}}).contains("port"));
    auto withPort = svc(Json{{"port", 8080}});
    EXPECT_EQ(withPort["port"], 8080);
    auto listed = Ok("services.list", Json{{"server_id", bare}});
    ASSERT_EQ(listed.size(), 4u);
    int ported = 0;
    // contains yields a bool, which adds 0 or 1.
    for (const auto& x : listed) ported += x.contains("port");
    EXPECT_EQ(ported, 1);
    // The update leaves port out, which clears the stored 8080 instead of keeping it. The type was
    // never sent, so "systemd" is the default.
    auto dropped = Ok("services.update", Json{{"id", withPort["id"]}, {"server_id", bare}, {"name", "svc"}});
    EXPECT_FALSE(dropped.contains("port"));
    EXPECT_EQ(dropped["type"], "systemd");
    EXPECT_EQ(dropped["server_name"], "bare");
    EXPECT_EQ(Ok("services.list", Json{{"server_id", tagged}}).size(), 0u);
    EXPECT_EQ(Ok("services.list", nullptr).size(), 4u);

    // Only the id is sent; the name in the message comes from the stored record.
    auto del = Ok("services.delete", Json{{"id", withPort["id"]}});
    EXPECT_EQ(del["message"], "服务 svc 已删除");
}

// Decodes the reply lines of one run by request id.
std::map<int, Json> Replies(const std::string& out) {
    // Keyed by id because the replies may come in any order. If an id occurs twice, the later line
    // wins, and looking up an id that never came yields a null value instead of throwing.
    std::map<int, Json> byId;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto j = Json::parse(line);
        byId[j["id"].get<int>()] = j;
    }
    return byId;
}

TEST(InventoryBinary, RecordsPersistAcrossCoreProcesses) {
    halvo::testing::IsolatedHome home;
    TempDir dir;
    // Every run gets the same database path, which is the only thing that carries records from one
    // process to the next here.
    const std::map<std::string, std::string> env{{"HALVO_DB", dir.str("core.db")}};

    auto first = halvo::testing::RunCore(R"({"id":1,"method":"customers.create","params":{"name":" Acme "}})"
                                         "\n",
                                         env);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    auto r1 = Replies(first.out);
    ASSERT_TRUE(r1[1].contains("result")) << first.out;
    // The id is generated by the first run, so the requests of the later runs have to be built
    // around it.
    const std::string cid = r1[1]["result"]["id"];

    // Requests of one run may finish in any order, so each depends only on
    // what earlier runs stored.
    auto second = halvo::testing::RunCore(
        R"({"id":1,"method":"projects.create","params":{"customer_id":")" + cid + R"(","name":"Shop"}})" "\n"
        R"({"id":2,"method":"customers.list"})" "\n"
        R"({"id":3,"method":"customers.update","params":{"id":"missing","name":"x"}})" "\n"
        R"({"id":4,"method":"servers.show"})" "\n",
        env);
    // Two of these four requests fail, yet the process must still exit with 0: an error belongs to
    // its reply, not to the run.
    ASSERT_EQ(second.exit_code, 0) << second.err;
    auto r2 = Replies(second.out);
    EXPECT_EQ(r2[1]["result"]["customer_name"], "Acme");
    EXPECT_EQ(r2[2]["result"].size(), 1u);
    EXPECT_EQ(r2[2]["result"][0]["name"], "Acme");
    EXPECT_EQ(r2[3]["error"]["code"], "not_found");
    EXPECT_EQ(r2[4]["error"]["code"], "bad_request");

    auto third = halvo::testing::RunCore(R"({"id":1,"method":"customers.delete","params":{"id":")" + cid + "\"}}\n",
                                         env);
    ASSERT_EQ(third.exit_code, 0) << third.err;
    EXPECT_EQ(Replies(third.out)[1]["result"]["message"], "客户 Acme 已删除");

    auto fourth = halvo::testing::RunCore(R"({"id":1,"method":"projects.list"})" "\n", env);
    ASSERT_EQ(fourth.exit_code, 0) << fourth.err;
    // The project stored by the second run went with its customer in the third. Comparing the
    // whole output also shows that nothing but the one reply line reaches stdout.
    EXPECT_EQ(fourth.out, "{\"id\":1,\"result\":[]}\n");
}

}  // namespace
}  // namespace halvo::api
