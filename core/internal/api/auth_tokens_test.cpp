/*
 * Runs the read, write and clear calls for the stored token pair against an encrypted file store
 * in an isolated home, and against a small store whose calls all fail. The fixture looks at one
 * secret from two sides: through the API's reply and straight from the store. Both helpers turn a
 * failure into text starting with "error: ", so one string comparison covers success and failure
 * alike. The last test needs no store, as it only decodes params.
 */
#include "api/auth_tokens.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "credential/encrypted_store.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using credential::EncryptedFileStore;

const Context kCtx = Context::Background();

class AuthTokensTest : public ::testing::Test {
protected:
    std::string Read() {
        auto r = ReadAuthTokens(store_, kCtx);
        return r ? EncodeJson(*r) : "error: " + r.error().message();
    }
    std::string Stored() {
        auto r = store_.ReadSecret(kCtx, kAuthTokensRef);
        return r ? *r : "error: " + r.error().message();
    }

    // Members are built in this order, so the home is in place before the store is constructed and
    // is destroyed after it.
    halvo::testing::IsolatedHome home_;
    EncryptedFileStore store_;
};

TEST_F(AuthTokensTest, WriteReadClear) {
    EXPECT_EQ(Read(), R"({"exists":false})");

    auto w = WriteAuthTokens(store_, kCtx, {" acc<1>&", "ref 2 "});
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(EncodeJson(*w), R"({"status":"stored"})");
    EXPECT_EQ(Stored(), R"({"access_token":" acc\u003c1\u003e\u0026","refresh_token":"ref 2 "})");
    EXPECT_EQ(Read(), R"({"exists":true,"access_token":" acc\u003c1\u003e\u0026","refresh_token":"ref 2 "})");

    // The second round clears a secret that is already gone and has to give the same reply as the
    // first.
    for (int i = 0; i < 2; ++i) {
        auto c = ClearAuthTokens(store_, kCtx);
        ASSERT_TRUE(c) << c.error().message();
        EXPECT_EQ(EncodeJson(*c), R"({"status":"cleared"})");
    }
    EXPECT_EQ(Read(), R"({"exists":false})");
}

TEST_F(AuthTokensTest, BlankTokensAreRefusedAndTheStoredPairKept) {
    ASSERT_TRUE(WriteAuthTokens(store_, kCtx, {"a", "r"}));
    struct Case {
        AuthTokensInput in;
        std::string want;
    };
    // A no-break space counts as blank just like a tab. The first row has both tokens blank, which
    // shows that the access token is checked first.
    const std::vector<Case> cases = {
        {{"", ""}, "access token is required"},
        {{" \t\u00a0", "r"}, "access token is required"},
        {{"a", ""}, "refresh token is required"},
        {{"a", "\n "}, "refresh token is required"},
    };
    for (const auto& c : cases) {
        auto w = WriteAuthTokens(store_, kCtx, c.in);
        ASSERT_FALSE(w) << c.want;
        EXPECT_EQ(w.error().message(), c.want);
    }
    EXPECT_EQ(Read(), R"({"exists":true,"access_token":"a","refresh_token":"r"})");
}

TEST_F(AuthTokensTest, DamagedStoredValueFailsEveryRead) {
    struct Case {
        std::string stored;
        std::string want;
    };
    // Text that does not parse, an array and a numeric token are "invalid". A missing token, a
    // blank one and a bare null do decode but leave a token without content, so they are
    // "incomplete".
    const std::vector<Case> cases = {
        {"not json", "stored authentication tokens are invalid"},
        {"[]", "stored authentication tokens are invalid"},
        {R"({"access_token":1,"refresh_token":"r"})", "stored authentication tokens are invalid"},
        {R"({"access_token":"a"})", "stored authentication tokens are incomplete"},
        {R"({"access_token":"a","refresh_token":"  "})", "stored authentication tokens are incomplete"},
        {"null", "stored authentication tokens are incomplete"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store_.SetSecret(kCtx, kAuthTokensRef, c.stored));
        EXPECT_EQ(Read(), "error: " + c.want) << c.stored;
        // Reading again must give the same error, which shows that a failed read does not remove
        // or rewrite the damaged value.
        EXPECT_EQ(Read(), "error: " + c.want) << "the value stays until replaced";
    }
    ASSERT_TRUE(ClearAuthTokens(store_, kCtx));
    EXPECT_EQ(Read(), R"({"exists":false})");
}

TEST(AuthTokensStoreFailureTest, StoreFailuresOtherThanMissingAreReturned) {
    class Broken : public credential::SecretStore {
    public:
        Status DeleteSecret(const Context&, std::string_view) override { return Fail(err); }
        Result<std::string> ReadSecret(const Context&, std::string_view) override { return Fail(err); }
        Status SetSecret(const Context&, std::string_view, std::string_view) override { return Fail(err); }
        // All three overrides return whatever this holds at the time of the call, so the test can
        // swap in another error further down.
        Error err = Error::Wrap("read encrypted vault record", Error::New("permission denied"));
    } broken;
    auto r = ReadAuthTokens(broken, kCtx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error() == broken.err);
    auto w = WriteAuthTokens(broken, kCtx, {"a", "r"});
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error() == broken.err);
    auto c = ClearAuthTokens(broken, kCtx);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error() == broken.err);

    // A missing secret wrapped by another store counts as missing too.
    broken.err = Error::Wrap("read Windows credential", credential::ErrSecretNotFound());
    EXPECT_EQ(EncodeJson(ReadAuthTokens(broken, kCtx).value()), R"({"exists":false})");
    // DeleteSecret still returns a failure here. The clear has to turn it into success because its
    // cause is a missing secret.
    EXPECT_TRUE(ClearAuthTokens(broken, kCtx));
}

TEST(AuthTokensParamsTest, DecodesStrictly) {
    auto ok = DecodeParams<AuthTokensInput>(Json{{"access_token", "a"}, {"refresh_token", "r"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->access_token, "a");
    EXPECT_EQ(ok->refresh_token, "r");
    // A number is not converted to a string; it fails the whole decode as a bad request.
    auto bad = DecodeParams<AuthTokensInput>(Json{{"access_token", 5}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().findCode(), "bad_request");
}

}  // namespace
}  // namespace halvo::api
