/*
 * Checks how the inventory store validates, normalises, lists, links and deletes customers,
 * projects, servers and services, using a migrated SQLite database opened anew for a fixture test.
 * The validation tests close the store first and compare error texts, which pins the order of the
 * checks. The other fixture tests write through the store functions, then read back both through
 * those functions and with raw SQL, so that returned values and stored columns are checked
 * separately. Raw SQL also plants rows and odd values that stand for older or foreign data. The
 * tag encoding test needs no database.
 */
#include "store/inventory.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/timeutil.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::store {
namespace {

using halvo::testing::OpenMigratedStore;
using halvo::testing::TempDir;

Context Bg() { return Context::Background(); }

// Gives a fixed marker on success, so a call that should have failed shows up as a text mismatch
// instead of an attempt to read an error that is not there.
template <class R>
std::string ErrText(const R& r) {
    return r ? std::string("<ok>") : r.error().message();
}

// Other failures give false here, so a check for a missing row cannot pass because of, say, a
// foreign key error.
template <class R>
bool IsNoRows(const R& r) {
    return !r && Is(r.error(), ErrNoRows());
}

// Keeps the order in which the JSON object yields its keys. Tests compare the whole list, so they
// pin the field order as well as which fields are present.
std::vector<std::string> Keys(const Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// GoogleTest builds a new fixture object for each test, so tests do not see one another's rows and
// can count whole tables.
class Inventory : public ::testing::Test {
protected:
    void SetUp() override {
        st_ = OpenMigratedStore(dir_.str("inv.db"));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so st() is not reached
        // with a null pointer.
        ASSERT_TRUE(st_);
    }

    // Usable once SetUp has succeeded. The reference stays valid after Close() too, because st_
    // still owns the object; the validation tests rely on that.
    Store& st() { return *st_; }

    model::Customer NewCustomer(const std::string& name) {
        auto c = CreateCustomer(Bg(), st(), name, "", "");
        // EXPECT is used because the ASSERT macros compile only in functions that return void.
        EXPECT_TRUE(c) << ErrText(c);
        return *c;
    }
    model::Project NewProject(const std::string& customer, const std::string& name) {
        auto p = CreateProject(Bg(), st(), customer, name, "");
        EXPECT_TRUE(p) << ErrText(p);
        return *p;
    }
    // Leaves the port, environment and tags unset, so the store's defaults apply. An empty
    // customer or project means the server has no such link.
    model::Server NewServer(const std::string& name, const std::string& customer = "", const std::string& project = "") {
        model::CreateServerInput in;
        in.name = name;
        in.host = "10.0.0.1";
        in.username = "root";
        in.customer_id = customer;
        in.project_id = project;
        auto s = CreateServer(Bg(), st(), in);
        EXPECT_TRUE(s) << ErrText(s);
        return *s;
    }
    // Port 0 stands for "no port" and ends up as NULL in the table, as the Services test shows.
    model::ServiceAsset NewService(const std::string& server, const std::string& name, std::int64_t port = 0) {
        model::CreateServiceInput in;
        in.server_id = server;
        in.name = name;
        in.port = port;
        auto s = CreateService(Bg(), st(), in);
        EXPECT_TRUE(s) << ErrText(s);
        return *s;
    }
    // One value of a query; "<null>" for NULL, "<none>" for no row.
    template <class... Args>
    std::string Value(const std::string& sql, const Args&... args) {
        // The unary plus turns the lambda into a plain function pointer. NULL gets its own marker
        // so that a test can tell it from an empty string.
        auto r = st().QueryRow(Bg(), sql, +[](const Row& r) { return r.IsNull(0) ? std::string("<null>") : r.Text(0); },
                               args...);
        // A failed statement returns its error text as the value, so the reason appears in the
        // failed comparison.
        if (!r) return IsNoRows(r) ? "<none>" : r.error().message();
        return *r;
    }
    // The table name is joined into the text because SQL parameters can stand for values but not
    // for table names. If the query fails, std::stoll throws on the error text and the test fails.
    std::int64_t Count(const std::string& table) { return std::stoll(Value("SELECT COUNT(*) FROM " + table)); }
    template <class... Args>
    void Sql(const std::string& sql, const Args&... args) {
        auto r = st().Exec(Bg(), sql, args...);
        // A failure here returns from this helper alone; the calling test is marked as failed but
        // carries on with its next line.
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }

    struct Case {
        const char* label;
        // Wrapped in a function so that the call happens after ExpectOnClosedStore has closed the
        // store, not while the list of cases is being built.
        std::function<std::string()> run;
        const char* want;
    };
    // Validation must fail before any statement runs: on a closed store any
    // statement would fail with "sql: database is closed" instead.
    void ExpectOnClosedStore(const std::vector<Case>& cases) {
        // Nothing reopens the store, so a test should make this its last step.
        ASSERT_TRUE(st().Close());
        for (const auto& c : cases) EXPECT_EQ(c.run(), c.want) << c.label;
    }

    TempDir dir_;
    std::shared_ptr<Store> st_;
};

TEST_F(Inventory, CustomerValidation) {
    ExpectOnClosedStore({
        {"create blank name", [&] { return ErrText(CreateCustomer(Bg(), st(), " \t\u3000", "c", "n")); },
         "customer name is required"},
        {"update checks the id first", [&] { return ErrText(UpdateCustomer(Bg(), st(), " ", "", "", "")); },
         "customer id is required"},
        {"update blank name", [&] { return ErrText(UpdateCustomer(Bg(), st(), "x", "  ", "", "")); },
         "customer name is required"},
        {"get", [&] { return ErrText(GetCustomer(Bg(), st(), "")); }, "customer id is required"},
        {"delete", [&] { return ErrText(DeleteCustomer(Bg(), st(), "\n")); }, "customer id is required"},
    });
}

TEST_F(Inventory, ProjectValidation) {
    // The update cases fill in one more argument at a time, so the messages give the order of the
    // checks: project id, then customer id, then name.
    ExpectOnClosedStore({
        {"create checks the customer first", [&] { return ErrText(CreateProject(Bg(), st(), "", "", "")); },
         "customer id is required"},
        {"create blank name", [&] { return ErrText(CreateProject(Bg(), st(), "c", " ", "")); },
         "project name is required"},
        {"update checks the id first", [&] { return ErrText(UpdateProject(Bg(), st(), "", "", "", "")); },
         "project id is required"},
        {"update blank customer", [&] { return ErrText(UpdateProject(Bg(), st(), "p", " ", "", "")); },
         "customer id is required"},
        {"update blank name", [&] { return ErrText(UpdateProject(Bg(), st(), "p", "c", " ", "")); },
         "project name is required"},
        {"get", [&] { return ErrText(GetProject(Bg(), st(), " ")); }, "project id is required"},
        {"delete", [&] { return ErrText(DeleteProject(Bg(), st(), "")); }, "project id is required"},
    });
}

TEST_F(Inventory, ServerValidation) {
    // The port is 64 bits wide in the input, so values such as 65536 and -1 reach the range check
    // unchanged instead of wrapping round to a valid port.
    auto create = [&](std::string name, std::string host, std::string user, std::int64_t port) {
        model::CreateServerInput in;
        in.name = name;
        in.host = host;
        in.username = user;
        in.port = port;
        return ErrText(CreateServer(Bg(), st(), in));
    };
    // Host and username are fixed to valid values, so the outcome depends on the id and the name.
    auto update = [&](std::string id, std::string name) {
        model::UpdateServerInput in;
        in.id = id;
        in.name = name;
        in.host = "h";
        in.username = "u";
        return ErrText(UpdateServer(Bg(), st(), in));
    };
    // Fields after the one being tested are left bad on purpose. With name "n", an empty host, an
    // empty username and port -1, the error is about the host, so the order is name, host,
    // username, port. A port left unset is no error: it becomes 22, as ServerFieldsAreNormalised
    // shows.
    ExpectOnClosedStore({
        {"all blank: name first", [&] { return create(" ", " ", " ", 70000); }, "server name is required"},
        {"host before username and port", [&] { return create("n", "", "", -1); }, "server host is required"},
        {"username before port", [&] { return create("n", "h", " ", 65536); }, "server username is required"},
        {"port above range", [&] { return create("n", "h", "u", 65536); }, "server port must be between 1 and 65535"},
        {"negative port", [&] { return create("n", "h", "u", -1); }, "server port must be between 1 and 65535"},
        {"update checks the id before fields", [&] { return update(" ", ""); }, "server id is required"},
        {"update checks fields", [&] { return update("x", " "); }, "server name is required"},
        {"delete", [&] { return ErrText(DeleteServer(Bg(), st(), " ")); }, "server id is required"},
        {"get", [&] { return ErrText(GetServer(Bg(), st(), "")); }, "server id is required"},
    });
}

TEST_F(Inventory, ServiceValidation) {
    auto create = [&](std::string server, std::string name, std::int64_t port) {
        model::CreateServiceInput in;
        in.server_id = server;
        in.name = name;
        in.port = port;
        return ErrText(CreateService(Bg(), st(), in));
    };
    // The cases below give the order for updates: service id, server id, name, port.
    auto update = [&](std::string id, std::string server, std::string name, std::int64_t port) {
        model::UpdateServiceInput in;
        in.id = id;
        in.server_id = server;
        in.name = name;
        in.port = port;
        return ErrText(UpdateService(Bg(), st(), in));
    };
    // The lower bound is 0 here, against 1 for servers, because a service may have no port and 0
    // says so.
    ExpectOnClosedStore({
        {"server id before name", [&] { return create("", "", 0); }, "server id is required"},
        {"name before port", [&] { return create("s", " ", -5); }, "service name is required"},
        {"port above range", [&] { return create("s", "n", 65536); }, "service port must be between 0 and 65535"},
        {"negative port", [&] { return create("s", "n", -1); }, "service port must be between 0 and 65535"},
        {"update checks the id first", [&] { return update(" ", "", "", -1); }, "service id is required"},
        {"update server id", [&] { return update("x", " ", "", 0); }, "server id is required"},
        {"update name", [&] { return update("x", "s", "", 0); }, "service name is required"},
        {"update port", [&] { return update("x", "s", "n", 70000); }, "service port must be between 0 and 65535"},
        {"get", [&] { return ErrText(GetService(Bg(), st(), " ")); }, "service id is required"},
        {"delete", [&] { return ErrText(DeleteService(Bg(), st(), "")); }, "service id is required"},
    });
}

TEST_F(Inventory, CustomersAreTrimmedOrderedUpdatedAndDeleted) {
    // Padding of different kinds (spaces, tab, newline) goes into all three fields, so a field
    // that was not trimmed would show.
    auto c = CreateCustomer(Bg(), st(), "  Zeta  ", " 0571 ", "\tvip\n");
    ASSERT_TRUE(c) << ErrText(c);
    EXPECT_EQ(c->name, "Zeta");
    EXPECT_EQ(c->contact, "0571");
    EXPECT_EQ(c->note, "vip");
    // A UUID in text form has 32 hex digits and 4 hyphens. Index 14 is the first character of the
    // third group (8 + 1 + 4 + 1), which holds the version, here 4 for a random UUID.
    ASSERT_EQ(c->id.size(), 36u);
    EXPECT_EQ(c->id[14], '4');
    // Twenty characters is the length of "2000-01-01T00:00:00Z": whole seconds, in UTC, with no
    // fraction.
    EXPECT_EQ(c->created_at.size(), 20u);
    EXPECT_TRUE(ParseRFC3339(c->created_at));
    EXPECT_EQ(c->created_at, c->updated_at);
    // Reads the columns directly, to show that the trimmed text was stored and not just returned.
    EXPECT_EQ(Value("SELECT name || '|' || contact || '|' || note FROM customers WHERE id = ?", c->id), "Zeta|0571|vip");

    NewCustomer("alpha");
    NewCustomer("Beta");
    auto list = ListCustomers(Bg(), st());
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& x : *list) names.push_back(x.name);
    // Capitals come before small letters: B is 0x42, Z is 0x5A and a is 0x61. The rows were
    // created in another order, so insertion order would not pass.
    EXPECT_EQ(names, (std::vector<std::string>{"Beta", "Zeta", "alpha"}));  // byte order

    // Timestamps hold whole seconds, so an update made right after the create could carry the same
    // time. Moving both into the past makes the change of updated_at visible without a wait.
    Sql("UPDATE customers SET created_at = '2000-01-01T00:00:00Z', updated_at = '2000-01-01T00:00:00Z' WHERE id = ?",
        c->id);
    auto u = UpdateCustomer(Bg(), st(), " " + c->id + " ", " Zed ", "", "");
    ASSERT_TRUE(u) << ErrText(u);
    EXPECT_EQ(u->name, "Zed");
    // An update replaces the whole record: the empty contact passed in overwrites "0571" instead
    // of meaning "leave as it is".
    EXPECT_EQ(u->contact, "");
    EXPECT_EQ(u->created_at, "2000-01-01T00:00:00Z");
    EXPECT_NE(u->updated_at, "2000-01-01T00:00:00Z");
    EXPECT_TRUE(IsNoRows(UpdateCustomer(Bg(), st(), "missing", "x", "", "")));

    auto d = DeleteCustomer(Bg(), st(), c->id);
    ASSERT_TRUE(d) << ErrText(d);
    // The message has the name from before the delete but after the rename, "Zed" and not "Zeta".
    // The comparison is on the full text, so it also fixes the key order and that Chinese text is
    // written unescaped.
    EXPECT_EQ(EncodeJson(model::ToJson(*d)),
              R"({"operation_id":")" + c->id + R"(","status":"deleted","message":"客户 Zed 已删除"})");
    EXPECT_TRUE(IsNoRows(GetCustomer(Bg(), st(), c->id)));
    // Deleting the same id twice is an error the second time, not a silent success.
    EXPECT_TRUE(IsNoRows(DeleteCustomer(Bg(), st(), c->id)));
}

TEST_F(Inventory, DeletingACustomerCascadesToProjectsAndClearsReferences) {
    auto acme = NewCustomer("Acme");
    auto p1 = NewProject(acme.id, "Shop");
    NewProject(acme.id, "Blog");
    // A second customer with a project of its own shows that the cascade stops at the deleted
    // customer's rows.
    auto other = NewCustomer("Other");
    auto kept = NewProject(other.id, "Kept");
    auto srv = NewServer("web-1", acme.id, p1.id);
    // The links must be in place before the delete; otherwise the checks for empty fields further
    // down would prove nothing.
    ASSERT_EQ(srv.customer_name, "Acme");
    ASSERT_EQ(srv.project_name, "Shop");
    Sql("INSERT INTO operation_logs (id, actor_type, customer_id, project_id, operation_type, status, risk_level, "
        "started_at) VALUES ('log-1', 'user', ?, ?, 'ssh.exec', 'success', 'low', '2025-01-01T00:00:00Z')",
        acme.id, p1.id);

    auto d = DeleteCustomer(Bg(), st(), acme.id);
    ASSERT_TRUE(d) << ErrText(d);
    EXPECT_EQ(d->message, "客户 Acme 已删除");

    auto projects = ListProjects(Bg(), st(), "");
    ASSERT_TRUE(projects);
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ((*projects)[0].id, kept.id);

    // The server outlives its customer: deleting the customer removes the projects but merely
    // clears the server's two references.
    auto after = GetServer(Bg(), st(), srv.id);
    ASSERT_TRUE(after) << ErrText(after);
    EXPECT_EQ(after->customer_id, "");
    EXPECT_EQ(after->customer_name, "");
    EXPECT_EQ(after->project_id, "");
    EXPECT_EQ(after->project_name, "");
    // The model shows an absent customer as an empty string, so SQL is needed to see that the
    // column is NULL.
    EXPECT_EQ(Value("SELECT customer_id FROM servers WHERE id = ?", srv.id), "<null>");
    // Joining NULL with || gives NULL for the whole expression. COALESCE keeps the two columns
    // apart in the result.
    EXPECT_EQ(Value("SELECT COALESCE(customer_id, 'null') || '|' || COALESCE(project_id, 'null') FROM operation_logs"),
              "null|null");
}

TEST_F(Inventory, Projects) {
    // B-corp is created before A-corp, so the sorted list expected below cannot come from
    // insertion order.
    auto b = NewCustomer("B-corp");
    auto a = NewCustomer("A-corp");

    auto p = CreateProject(Bg(), st(), " " + b.id + " ", " Portal ", " main site ");
    ASSERT_TRUE(p) << ErrText(p);
    EXPECT_EQ(p->customer_id, b.id);
    EXPECT_EQ(p->customer_name, "B-corp");  // read back, so it carries the join
    EXPECT_EQ(p->name, "Portal");
    EXPECT_EQ(p->description, "main site");
    NewProject(b.id, "Api");
    NewProject(a.id, "Zoo");

    // The customer's existence is left to the database constraint, and its message reaches the
    // caller as it is. The count of 3 (Portal, Api, Zoo) shows that no row was added.
    auto unknown = CreateProject(Bg(), st(), "no-such-customer", "X", "");
    EXPECT_EQ(ErrText(unknown), "FOREIGN KEY constraint failed");
    EXPECT_EQ(Count("projects"), 3);

    auto names = [&](std::string filter) {
        std::vector<std::string> out;
        auto l = ListProjects(Bg(), st(), filter);
        EXPECT_TRUE(l) << ErrText(l);
        for (const auto& x : *l) out.push_back(x.customer_name + "/" + x.name);
        return out;
    };
    EXPECT_EQ(names(""), (std::vector<std::string>{"A-corp/Zoo", "B-corp/Api", "B-corp/Portal"}));
    // A filter of blanks counts as no filter, while an unknown id gives an empty list and no
    // error.
    EXPECT_EQ(names("  "), names(""));
    EXPECT_EQ(names(" " + b.id + "\t"), (std::vector<std::string>{"B-corp/Api", "B-corp/Portal"}));
    EXPECT_TRUE(names("nobody").empty());

    // Passing another customer id moves the project. The returned customer name is the new one, so
    // the record is read again after the write.
    auto moved = UpdateProject(Bg(), st(), p->id, a.id, "Portal 2", "");
    ASSERT_TRUE(moved) << ErrText(moved);
    EXPECT_EQ(moved->customer_name, "A-corp");
    EXPECT_EQ(moved->created_at, p->created_at);
    // This failed update leaves the row as it was: the delete message below still says "Portal 2",
    // not "x".
    EXPECT_EQ(ErrText(UpdateProject(Bg(), st(), p->id, "no-such-customer", "x", "")), "FOREIGN KEY constraint failed");
    EXPECT_TRUE(IsNoRows(UpdateProject(Bg(), st(), "missing", a.id, "x", "")));

    // Deleting a project leaves its servers with no project.
    auto srv = NewServer("db-1", a.id, p->id);
    auto d = DeleteProject(Bg(), st(), p->id);
    ASSERT_TRUE(d) << ErrText(d);
    EXPECT_EQ(d->operation_id, p->id);
    EXPECT_EQ(d->message, "项目 Portal 2 已删除");
    auto after = GetServer(Bg(), st(), srv.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->project_id, "");
    // Only the project link is cleared; the server still belongs to its customer.
    EXPECT_EQ(after->customer_id, a.id);
    EXPECT_TRUE(IsNoRows(DeleteProject(Bg(), st(), p->id)));

    // No customer name, no key.
    model::Project orphan{"p", "c", "", "n", "", "t", "t"};
    EXPECT_EQ(Keys(model::ToJson(orphan)),
              (std::vector<std::string>{"id", "customer_id", "name", "description", "created_at", "updated_at"}));
}

TEST_F(Inventory, ServerFieldsAreNormalised) {
    model::CreateServerInput in;
    in.name = " web-1 ";
    in.host = " 10.0.0.5 ";
    in.username = " deploy ";
    in.environment = "  ";
    // Tags are trimmed, empty ones are dropped and the first of equal tags is kept. So " web " and
    // "web" become one, while "DB" and "db" both stay because case counts.
    in.tags = {" web ", "web", "", "  ", "DB", "db"};
    in.note = " n ";
    auto s = CreateServer(Bg(), st(), in);
    ASSERT_TRUE(s) << ErrText(s);
    EXPECT_EQ(s->name, "web-1");
    EXPECT_EQ(s->host, "10.0.0.5");
    EXPECT_EQ(s->username, "deploy");
    // Neither port nor monitoring was set in the input, and the environment was blank, so these
    // are the store's defaults.
    EXPECT_EQ(s->port, 22);
    EXPECT_EQ(s->environment, "dev");
    EXPECT_EQ(s->tags, (std::vector<std::string>{"web", "DB", "db"}));
    EXPECT_EQ(s->note, "n");
    EXPECT_FALSE(s->monitor_enabled);
    EXPECT_FALSE(s->has_auth_secret);
    EXPECT_EQ(Value("SELECT tags FROM servers WHERE id = ?", s->id), R"(["web","DB","db"])");
    // The expected text reads as two NULL ids, an empty auth_type, an empty secret_ref and a 0
    // flag. The two auth columns have no COALESCE, so a NULL in either would turn the whole value
    // into "<null>".
    EXPECT_EQ(Value("SELECT COALESCE(customer_id, 'null') || COALESCE(project_id, 'null') || auth_type || secret_ref "
                    "|| monitor_enabled FROM servers WHERE id = ?",
                    s->id),
              "nullnull0");

    // The minimal record leaves out every empty optional key.
    EXPECT_EQ(Keys(model::ToJson(*s)),
              (std::vector<std::string>{"id", "name", "host", "port", "username", "has_auth_secret", "environment", "tags",
                                        "note", "monitor_enabled", "created_at", "updated_at"}));

    model::UpdateServerInput up;
    up.id = "  " + s->id + "  ";  // update trims, show does not
    up.name = "web-1";
    up.host = "h";
    up.username = "u";
    up.port = 2222;
    up.environment = " prod ";
    up.monitor_enabled = true;
    auto u = UpdateServer(Bg(), st(), up);
    ASSERT_TRUE(u) << ErrText(u);
    EXPECT_EQ(u->port, 2222);
    EXPECT_EQ(u->environment, "prod");
    // The update input carries no tags, and that clears the stored ones; a caller who wants to
    // keep them must send them again.
    EXPECT_TRUE(u->tags.empty());
    EXPECT_TRUE(u->monitor_enabled);
    EXPECT_EQ(u->created_at, s->created_at);
    EXPECT_EQ(Value("SELECT tags FROM servers WHERE id = ?", s->id), "[]");
    // up.id still has its padding, and GetServer looks for it exactly as given, so no row matches.
    EXPECT_TRUE(IsNoRows(GetServer(Bg(), st(), up.id)));
    up.id = "missing";
    EXPECT_TRUE(IsNoRows(UpdateServer(Bg(), st(), up)));

    // Stored values the store did not write itself.
    Sql("UPDATE servers SET tags = 'not json', monitor_enabled = 2 WHERE id = ?", s->id);
    // Reading tolerates such values: tags that do not parse become an empty list, and a flag of 2
    // counts as off. The rest of the record is still returned.
    auto odd = GetServer(Bg(), st(), s->id);
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->tags.empty());
    EXPECT_FALSE(odd->monitor_enabled);

    // The remaining fields of the input are those of the first create, so the unknown customer is
    // the one new cause of failure.
    in.customer_id = "no-such-customer";
    EXPECT_EQ(ErrText(CreateServer(Bg(), st(), in)), "FOREIGN KEY constraint failed");
    EXPECT_EQ(Count("servers"), 1);
}

TEST(ServerTags, EncodeAndDecode) {
    EXPECT_EQ(MustEncodeTags({}), "[]");
    EXPECT_EQ(MustEncodeTags({"a\"b", "<x>", "中"}), R"(["a\"b","\u003cx\u003e","中"])");
    // Decoding is all or nothing. One element of the wrong type, a trailing comma or text after
    // the array gives an empty list, so ["a",1] does not yield "a". A null element is accepted and
    // becomes an empty string.
    struct Case {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {"  \n", {}},
        {"null", {}},
        {"[]", {}},
        {R"( ["b","a","b"] )", {"b", "a", "b"}},  // kept as stored
        {R"(["a",null])", {"a", ""}},
        {R"(["a",1])", {}},
        {R"({"a":"b"})", {}},
        {R"("web")", {}},
        {"[\"a\"", {}},
        {R"(["a",])", {}},
        {R"(["a"] x)", {}},
        {" [ \"a\" ,\n\"b c\" ] ", {"a", "b c"}},
        {R"(["a\"b","\u00e9\n"])", {"a\"b", "\u00e9\n"}},  // escapes
        {"[\"\xff\"]", {}},                                 // not UTF-8
        {"web,db", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeTags(c.text), c.want) << c.text;
    const std::vector<std::string> tags{"x y", "\\", "\u00e9"};
    EXPECT_EQ(DecodeTags(MustEncodeTags(tags)), tags);
}

TEST_F(Inventory, ServerListOrderAndJoins) {
    auto c = NewCustomer("Acme");
    auto p = NewProject(c.id, "Shop");
    // The three servers have no link, both links and a customer alone. All must be listed, so the
    // lookup of the names may not drop servers whose links are NULL.
    NewServer("b");
    NewServer("B", c.id, p.id);
    NewServer("a", c.id);
    auto list = ListServers(Bg(), st());
    ASSERT_TRUE(list);
    std::vector<std::string> seen;
    for (const auto& s : *list) seen.push_back(s.name + ":" + s.customer_name + ":" + s.project_name);
    EXPECT_EQ(seen, (std::vector<std::string>{"B:Acme:Shop", "a:Acme:", "b::"}));
    // Byte order puts "B" first, and that is the server with both customer and project, so its
    // JSON has the four link keys that the minimal record lacks.
    const auto& full = (*list)[0];
    EXPECT_EQ(Keys(model::ToJson(full)),
              (std::vector<std::string>{"id", "name", "host", "port", "username", "has_auth_secret", "customer_id",
                                        "customer_name", "project_id", "project_name", "environment", "tags", "note",
                                        "monitor_enabled", "created_at", "updated_at"}));
}

TEST_F(Inventory, AuthenticationColumns) {
    // A server registered the old way: a credentials row, and the type
    // migration 004 derived from it.
    Sql("INSERT INTO credentials (id, name, type, secret_ref, created_at, updated_at) "
        "VALUES ('cred-1', 'old', 'password', 'Halvo:legacy/1', 't', 't')");
    auto legacy = NewServer("legacy");
    // Set by raw SQL because UpdateServer leaves these columns alone and SetServerAuth clears the
    // credential link.
    Sql("UPDATE servers SET credential_id = 'cred-1', auth_type = 'password' WHERE id = ?", legacy.id);
    auto plain = NewServer("plain");

    auto listed = GetServer(Bg(), st(), legacy.id);
    ASSERT_TRUE(listed);
    // The link to a credentials row is enough to count as having a secret; the server's own
    // secret_ref is still empty here.
    EXPECT_TRUE(listed->has_auth_secret);
    EXPECT_EQ(listed->auth_type, "password");
    // Counting from 0, id, name, host, port and username fill positions 0 to 4. When a type is
    // set, auth_type comes next, ahead of has_auth_secret.
    EXPECT_EQ(Keys(model::ToJson(*listed))[5], "auth_type");

    auto auth = GetServerAuth(Bg(), st(), " " + legacy.id + " ");
    ASSERT_TRUE(auth) << ErrText(auth);
    EXPECT_EQ(auth->type, "password");
    EXPECT_EQ(auth->secret_ref, "");
    EXPECT_EQ(auth->legacy_credential_id, "cred-1");
    // Follows the server's credential link and takes type and reference from the credentials row,
    // not from the server.
    auto old = LegacyServerSecret(Bg(), st(), " " + legacy.id);
    ASSERT_TRUE(old) << ErrText(old);
    EXPECT_EQ(old->type, "password");
    EXPECT_EQ(old->secret_ref, "Halvo:legacy/1");

    // Updating other fields leaves the authentication alone.
    model::UpdateServerInput up;
    up.id = legacy.id;
    up.name = "legacy-renamed";
    up.host = "h";
    up.username = "u";
    ASSERT_TRUE(UpdateServer(Bg(), st(), up));
    EXPECT_EQ(GetServerAuth(Bg(), st(), legacy.id)->legacy_credential_id, "cred-1");

    // Moving to the secret store drops the link to the old row.
    ASSERT_TRUE(SetServerAuth(Bg(), st(), " " + legacy.id, " ssh_key ", " server://halvo/" + legacy.id + "/ssh "));
    // Id, type and reference were all passed with padding, and the values read back are trimmed.
    auth = GetServerAuth(Bg(), st(), legacy.id);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->type, "ssh_key");
    EXPECT_EQ(auth->secret_ref, "server://halvo/" + legacy.id + "/ssh");
    EXPECT_EQ(auth->legacy_credential_id, "");
    EXPECT_TRUE(IsNoRows(LegacyServerSecret(Bg(), st(), legacy.id)));
    EXPECT_TRUE(GetServer(Bg(), st(), legacy.id)->has_auth_secret);

    // Empty values clear the columns; the secret then counts as gone.
    ASSERT_TRUE(SetServerAuth(Bg(), st(), legacy.id, "", ""));
    // The credential link was already dropped in the step before, so with an empty reference
    // nothing is left that counts as a secret.
    auto cleared = GetServer(Bg(), st(), legacy.id);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->has_auth_secret);
    EXPECT_EQ(cleared->auth_type, "");

    EXPECT_TRUE(IsNoRows(SetServerAuth(Bg(), st(), "missing", "password", "r")));
    EXPECT_TRUE(IsNoRows(GetServerAuth(Bg(), st(), "missing")));
    EXPECT_TRUE(IsNoRows(LegacyServerSecret(Bg(), st(), "missing")));
    EXPECT_TRUE(IsNoRows(LegacyServerSecret(Bg(), st(), plain.id)));  // no credential

    // A link to a credentials row that is gone.
    Sql("PRAGMA foreign_keys = OFF");
    // No credentials row is called 'gone', so the foreign key would reject this update;
    // enforcement is off just for this statement. Turning it on again does not recheck existing
    // rows in SQLite, so the dangling link stays.
    Sql("UPDATE servers SET credential_id = 'gone' WHERE id = ?", plain.id);
    Sql("PRAGMA foreign_keys = ON");
    EXPECT_TRUE(IsNoRows(LegacyServerSecret(Bg(), st(), plain.id)));
    // The flag goes by the link column, not by whether the credentials row exists. A server can
    // therefore report a secret that LegacyServerSecret cannot find.
    EXPECT_TRUE(GetServer(Bg(), st(), plain.id)->has_auth_secret);
}

TEST_F(Inventory, DeletingAServerRemovesItsServicesAndAlertsAndKeepsHistory) {
    auto srv = NewServer("web-1");
    NewService(srv.id, "nginx");
    // One row goes into each dependent table, so the checks at the end can tell rows that are
    // removed from rows that just lose their server id.
    Sql("INSERT INTO alerts (id, server_id, type, severity, status, message, first_seen_at, last_seen_at) "
        "VALUES ('al-1', ?, 'cpu', 'warning', 'open', 'm', 't', 't')",
        srv.id);
    Sql("INSERT INTO operation_logs (id, actor_type, server_id, operation_type, status, risk_level, started_at) "
        "VALUES ('log-1', 'user', ?, 'ssh.exec', 'success', 'low', 't')",
        srv.id);
    Sql("INSERT INTO scan_jobs (id, server_id, scan_type, status, started_at) VALUES ('job-1', ?, 'manual', 'ok', 't')",
        srv.id);

    // An unknown id is reported as no row; the real delete after it still finds the server.
    EXPECT_TRUE(IsNoRows(DeleteServer(Bg(), st(), "missing")));
    auto d = DeleteServer(Bg(), st(), " " + srv.id + " ");
    ASSERT_TRUE(d) << ErrText(d);
    EXPECT_EQ(d->operation_id, srv.id);
    EXPECT_EQ(d->status, "deleted");
    EXPECT_EQ(d->message, "服务器 web-1 已删除");
    EXPECT_EQ(Count("services"), 0);
    EXPECT_EQ(Count("alerts"), 0);
    EXPECT_EQ(Value("SELECT server_id FROM operation_logs"), "<null>");
    EXPECT_EQ(Value("SELECT server_id FROM scan_jobs"), "<null>");
}

TEST_F(Inventory, Services) {
    // beta is created before alpha so that the list order below has to come from sorting by server
    // name. idle gets no service.
    auto beta = NewServer("beta");
    auto alpha = NewServer("alpha");
    auto idle = NewServer("idle");

    model::CreateServiceInput in;
    in.server_id = " " + beta.id + " ";
    in.name = " nginx ";
    // A blank type falls back to "systemd", as the check below shows.
    in.type = "  ";
    // Trimming takes off the line breaks at both ends, including the carriage return, so the
    // stored command is a single clean line.
    in.status_command = "\n  systemctl status nginx \r\n";
    in.deploy_path = " /srv/www ";
    auto s = CreateService(Bg(), st(), in);
    ASSERT_TRUE(s) << ErrText(s);
    EXPECT_EQ(s->server_id, beta.id);
    EXPECT_EQ(s->server_name, "beta");
    EXPECT_EQ(s->name, "nginx");
    EXPECT_EQ(s->type, "systemd");
    EXPECT_EQ(s->status_command, "systemctl status nginx");
    EXPECT_EQ(s->deploy_path, "/srv/www");
    EXPECT_EQ(s->port, 0);
    // The model says 0 and the column holds NULL. The JSON leaves the key out, so a reader does
    // not see port 0.
    EXPECT_EQ(Value("SELECT port FROM services WHERE id = ?", s->id), "<null>");
    EXPECT_FALSE(model::ToJson(*s).contains("port"));

    // 65535 is the highest port allowed, so this checks the accepted side of the limit that
    // ServiceValidation tests with 65536.
    auto top = NewService(beta.id, "api", 65535);
    EXPECT_EQ(top.port, 65535);
    EXPECT_EQ(model::ToJson(top)["port"], 65535);
    NewService(alpha.id, "redis", 6379);

    auto names = [&](std::string filter) {
        std::vector<std::string> out;
        auto l = ListServices(Bg(), st(), filter);
        EXPECT_TRUE(l) << ErrText(l);
        for (const auto& x : *l) out.push_back(x.server_name + "/" + x.name);
        return out;
    };
    // Sorted by server name, then by service name: api comes before nginx on beta although it was
    // created later.
    EXPECT_EQ(names(" "), (std::vector<std::string>{"alpha/redis", "beta/api", "beta/nginx"}));
    EXPECT_EQ(names(" " + beta.id), (std::vector<std::string>{"beta/api", "beta/nginx"}));
    EXPECT_TRUE(names(idle.id).empty());

    in.server_id = "no-such-server";
    EXPECT_EQ(ErrText(CreateService(Bg(), st(), in)), "FOREIGN KEY constraint failed");
    EXPECT_EQ(Count("services"), 3);

    // An update may move the service and drop its port again.
    model::UpdateServiceInput up;
    up.id = " " + top.id;
    up.server_id = alpha.id;
    up.name = "api";
    up.type = "docker";
    // Replaces the earlier 65535. The column must go back to NULL and not hold a 0.
    up.port = 0;
    auto u = UpdateService(Bg(), st(), up);
    ASSERT_TRUE(u) << ErrText(u);
    EXPECT_EQ(u->server_name, "alpha");
    EXPECT_EQ(u->type, "docker");
    EXPECT_EQ(Value("SELECT port FROM services WHERE id = ?", top.id), "<null>");
    EXPECT_EQ(u->created_at, top.created_at);
    up.id = "missing";
    EXPECT_TRUE(IsNoRows(UpdateService(Bg(), st(), up)));

    Sql("INSERT INTO alerts (id, server_id, service_id, type, severity, status, message, first_seen_at, last_seen_at) "
        "VALUES ('al-1', ?, ?, 'svc', 'warning', 'open', 'm', 't', 't')",
        beta.id, s->id);
    auto d = DeleteService(Bg(), st(), s->id);
    ASSERT_TRUE(d) << ErrText(d);
    EXPECT_EQ(d->message, "服务 nginx 已删除");
    // Deleting a service keeps its alerts and clears their service_id, whereas deleting a server
    // removes its alerts.
    EXPECT_EQ(Value("SELECT service_id FROM alerts WHERE id = 'al-1'"), "<null>");
    EXPECT_TRUE(IsNoRows(DeleteService(Bg(), st(), s->id)));
    EXPECT_TRUE(IsNoRows(GetService(Bg(), st(), s->id)));
}

}  // namespace
}  // namespace halvo::store
