/*
 * Checks dispatch at two levels. The fixture sends whole requests through Service::Handle over a
 * migrated database and compares the reply envelopes, while the table test calls handlers found in
 * a MethodTable directly and sees their bare results. Between them, a test pins down how an error
 * chain becomes a reply's code.
 */
#include <gtest/gtest.h>

#include "api/dispatcher.h"
#include "api/service.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using halvo::testing::OpenMigratedStore;
using halvo::testing::TempDir;

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        auto st = OpenMigratedStore(dir_.str("d.db"));
        ASSERT_TRUE(st);
        svc_ = Service::NewService(st);
    }
    Json Call(const std::string& method, RawParams params = std::nullopt, std::optional<Json> id = Json(1)) {
        return svc_->Handle(Context::Background(), id, method, params);
    }
    TempDir dir_;
    std::shared_ptr<Service> svc_;
};

TEST_F(Dispatcher, HealthAndUnknownMethods) {
    auto ok = Call("health.check", Json(5));  // params are not read
    // The path goes through EncodeJson so that backslashes in it are escaped just as in the reply.
    EXPECT_EQ(EncodeJson(ok), R"({"id":1,"result":{"name":"halvo-core","version":"0.1.0-dev","db_path":)" +
                                  EncodeJson(Json(dir_.str("d.db"))) + "}}");

    // Names match by exact case, and the message quotes the name with its own quotes and newlines
    // escaped.
    struct Case { std::string method, message; } cases[] = {
        {"Health.Check", "unknown method \"Health.Check\""},
        {"", "unknown method \"\""},
        {"a\"b\n", "unknown method \"a\\\"b\\n\""},
    };
    for (const auto& c : cases) {
        auto r = Call(c.method);
        ASSERT_TRUE(r.contains("error")) << c.method;
        EXPECT_EQ(r["error"]["code"], "unknown_method");
        EXPECT_EQ(r["error"]["message"], c.message);
        // rfind from position 0 can match only at the start, so a result of 0 means the id has
        // this prefix.
        EXPECT_EQ(r["error"]["trace_id"].get<std::string>().rfind("rpc-", 0), 0u);
        EXPECT_FALSE(r.contains("result"));
    }
    // No id in, no id out.
    EXPECT_FALSE(Call("nope", std::nullopt, std::nullopt).contains("id"));
}

TEST(ErrorCodes, ChainDecidesTheCode) {
    EXPECT_EQ(ErrorCode(Error::Wrap("read", store::ErrNoRows())), "not_found");
    EXPECT_EQ(ErrorCode(Error::Wrap("x", Error::Coded("busy", "m"))), "busy");
    // A code of blanks does not count, and with nothing else in the chain the general code is
    // used.
    EXPECT_EQ(ErrorCode(Error::Coded(" ", "blank code falls through")), "internal_error");
    EXPECT_EQ(ErrorCode(Error::New("customer name is required")), "internal_error");
}

// The least that DecodeParams needs: a default value and a static Read. An id that was never read
// stays empty, which the mode test relies on.
struct Probe {
    std::string id;
    static void Read(FieldReader& r, Probe& p) { r.Text("id", p.id); }
};

TEST(MethodTableModes, DecodingModes) {
    MethodTable t;
    // The lambda captures nothing, as Add asserts at compile time, and takes no sink, so the table
    // calls it with three arguments.
    auto echo = [](Service&, const Context&, const Probe& p) -> Result<Json> { return Json(p.id); };
    t.Add<Probe>("always", Decoding::Always, echo);
    t.Add<Probe>("present", Decoding::WhenPresent, echo);
    TempDir dir;
    auto st = *store::Store::Open(Context::Background(), dir.str("m.db"));
    Service svc(st, nullptr, nullptr);
    auto run = [&](const char* m, RawParams p) { return (*t.Find(m))(svc, Context::Background(), p); };

    // Always decodes even when params are absent, so the decoder's error comes back. WhenPresent
    // skips decoding and passes the default Probe.
    auto missing = run("always", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "invalid params: unexpected end of JSON input");
    EXPECT_EQ(ErrorCode(missing.error()), "bad_request");
    // A JSON null counts as present and is decoded, but it leaves the fields at their defaults
    // instead of failing.
    EXPECT_EQ(*run("always", Json(nullptr)), Json(""));
    EXPECT_EQ(*run("present", std::nullopt), Json(""));
    EXPECT_EQ(*run("present", Json(nullptr)), Json(""));
    EXPECT_EQ(*run("present", Json::parse(R"({"id":"x","other":1})")), Json("x"));
    EXPECT_EQ(ErrorCode(run("present", Json::parse(R"({"id":7})")).error()), "bad_request");
}

}  // namespace
}  // namespace halvo::api
