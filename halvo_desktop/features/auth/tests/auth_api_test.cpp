/*
 * Checks HttpAuthApi against a scripted local HTTP service, and the strict JSON reading of the
 * auth records. In most tests a FakeService is given its replies, a call delivers its result into
 * an Awaited, and the test then compares that result or the requests the service logged.
 * failureOf() turns a failed result into plain values, so that message, status and exception type
 * can be compared. The receiver object passed to each call has to outlive it, since a handler is
 * dropped with its receiver; one test relies on exactly that.
 */
#include <QElapsedTimer>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "features/auth/auth_api.h"
#include "testing/fake_service_support.h"
#include "testing/rpc_test_support.h"

namespace {

using Json = FakeService::Json;

// The AuthException a failed call ended with, or a test failure.
struct Failure {
    QString message;
    // Empty when the failure carries no HTTP status, for example a lost connection or a reply that
    // can't be read.
    std::optional<int> status;
    bool isAuthException = false;
};

// The result holds its error as an exception_ptr, so the only way to see its type is to rethrow
// it. AuthException is caught first; other standard exceptions keep their text but leave
// isAuthException false.
template <typename T>
Failure failureOf(const Awaited<T>& awaited) {
    const HalvoResult<T>& result = awaited.result();
    EXPECT_FALSE(result.ok()) << "the call succeeded";
    // The expectation above has already recorded the failure; this return only avoids rethrowing
    // an error that isn't there.
    if (result.ok())
        return {};
    try {
        std::rethrow_exception(result.error());
    } catch (const AuthException& e) {
        return {e.message(), e.statusCode(), true};
    } catch (const std::exception& e) {
        return {QString::fromUtf8(e.what()), std::nullopt, false};
    }
}

// Makes the four calls one after another, reading each result before starting the next, so the
// service's log has a fixed order to compare with.
TEST(HttpAuthApi, EachRequestCarriesItsMethodPathHeadersAndBody) {
    FakeService service;
    HttpAuthApi api(service.url());
    QObject receiver;

    Awaited<AuthUser> me;
    api.me(QStringLiteral("access-1"), &receiver, me.handler());
    // No scenario is set here, so these values are the fake service's own defaults. The second
    // field, the display name, is empty.
    EXPECT_EQ(me.value(), (AuthUser{QStringLiteral("ops@example.com"), QString()}));
    Awaited<AuthResult> refreshed;
    api.refresh(QStringLiteral("refresh-1"), &receiver, refreshed.handler());
    EXPECT_EQ(refreshed.value().tokens, (AuthTokens{QStringLiteral("access-1"), QStringLiteral("refresh-1")}));
    Awaited<HalvoNothing> logout;
    api.logout(QStringLiteral("access-1"), &receiver, logout.handler());
    EXPECT_TRUE(logout.result().ok()) << logout.result().errorText().toStdString();
    Awaited<AuthResult> exchanged;
    api.exchangeDesktopCode(QStringLiteral("code-1"), &receiver, exchanged.handler());
    EXPECT_EQ(exchanged.value().user.email, QStringLiteral("ops@example.com"));

    const std::vector<Json> requests = service.requests();
    // Has to be an ASSERT: the loop below indexes requests by the size of expected and would read
    // past the end if one were missing.
    ASSERT_EQ(requests.size(), 4u);
    const std::string json = "application/json; charset=utf-8";
    // Only me and logout carry the bearer token; refresh and the code exchange prove themselves
    // through the body instead. Logout is a POST with neither body nor content type.
    const std::vector<Json> expected = {
        {{"method", "GET"}, {"path", "/v1/auth/me"}, {"query", ""}, {"accept", "application/json"},
         {"authorization", "Bearer access-1"}, {"content_type", ""}, {"body", ""}},
        {{"method", "POST"}, {"path", "/v1/auth/refresh"}, {"query", ""}, {"accept", "application/json"},
         {"authorization", ""}, {"content_type", json}, {"body", R"({"refresh_token":"refresh-1"})"}},
        {{"method", "POST"}, {"path", "/v1/auth/logout"}, {"query", ""}, {"accept", "application/json"},
         {"authorization", "Bearer access-1"}, {"content_type", ""}, {"body", ""}},
        {{"method", "POST"}, {"path", "/v1/desktop/token"}, {"query", ""}, {"accept", "application/json"},
         {"authorization", ""}, {"content_type", json}, {"body", R"({"code":"code-1"})"}},
    };
    // Comparing the dumps covers the whole record, so an unexpected extra field fails as well as a
    // wrong value.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(requests[i].dump(), expected[i].dump()) << "request " << i;
}

// The base URL supplies only the origin. With the base path "/elsewhere" and the query "x=1", the
// request must still go to "/v1/auth/me" with an empty query.
TEST(HttpAuthApi, BaseUrlPathAndQueryGiveWayToTheRequestPath) {
    FakeService service;
    QUrl base = service.url();
    base.setPath(QStringLiteral("/elsewhere"));
    base.setQuery(QStringLiteral("x=1"));
    HttpAuthApi api(base);
    QObject receiver;
    Awaited<AuthUser> me;
    api.me(QStringLiteral("access-1"), &receiver, me.handler());
    EXPECT_TRUE(me.result().ok());
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0]["path"], "/v1/auth/me");
    EXPECT_EQ(service.requests()[0]["query"], "");
}

// One row of the reply table. The route also decides which API method is called, and a row without
// a message expects success.
struct ReplyCase {
    const char* name;
    const char* route;
    const char* reply;  // the scripted reply, as JSON
    // Expected: a failure message and status, or success.
    std::optional<QString> message;
    // Compared only in rows with a message; an empty value then means that the failure must carry
    // no status.
    std::optional<int> status;
};

// Shows how a reply becomes a result. An error status keeps its number and the service's own
// message if that is a string, else a general text. A 200 with an unusable body, or one that
// breaks off, fails without a status.
TEST(HttpAuthApi, RepliesTable) {
    // The general texts for three kinds of failure: an error status without a usable message, a
    // 200 whose content doesn't fit, and a connection that fails or ends early. The rows below
    // must match them exactly.
    const QString unavailable = QStringLiteral("认证服务暂时不可用。");
    const QString invalid = QStringLiteral("认证服务返回了无效数据。");
    const QString unreachable = QStringLiteral("无法连接认证服务，请检查网络后重试。");
    const std::optional<int> none;
#define USER R"({"user":{"id":"u-9","email":"a@b.c","display_name":"Ann","role":"admin"}})"
    // Some neighbouring rows differ in one detail that matters. A null role is refused, although a
    // user without any role is accepted elsewhere. Logout accepts an empty body or a 204 but
    // refuses "[]", while me needs a body. The short_body rows end the connection after 10 bytes
    // or none, and both count as unreachable, not as invalid data.
    const std::vector<ReplyCase> cases = {
        {"500 with an error message", "GET /v1/auth/me", R"({"status":500,"body":{"error":{"message":"服务维护中"}}})",
         QStringLiteral("服务维护中"), 500},
        {"500 without one", "GET /v1/auth/me", R"({"status":500,"body":"oops"})", unavailable, 500},
        {"500 with a non-object error", "GET /v1/auth/me", R"({"status":500,"body":{"error":"x"}})", unavailable, 500},
        {"500 with a numeric message", "GET /v1/auth/me", R"({"status":500,"body":{"error":{"message":5}}})",
         unavailable, 500},
        // Qt files a 400 under protocol errors; it is still the service's answer.
        {"400 with an error message", "GET /v1/auth/me", R"({"status":400,"body":{"error":{"message":"bad"}}})",
         QStringLiteral("bad"), 400},
        {"403 without one", "GET /v1/auth/me", R"({"status":403,"body":""})", unavailable, 403},
        {"401 keeps its status", "GET /v1/auth/me", R"({"status":401,"body":{"error":{"message":"expired"}}})",
         QStringLiteral("expired"), 401},
        {"200 with []", "GET /v1/auth/me", R"({"status":200,"body":"[]"})", invalid, none},
        {"200 not JSON", "GET /v1/auth/me", R"({"status":200,"body":"<html>"})", invalid, none},
        {"200 empty where a body is needed", "GET /v1/auth/me", R"({"status":200,"body":""})", invalid, none},
        {"numeric user id", "GET /v1/auth/me", R"({"status":200,"body":{"user":{"id":5,"email":"a@b.c"}}})", invalid,
         none},
        {"null role", "GET /v1/auth/me", R"({"status":200,"body":{"user":{"id":"u","email":"a@b.c","role":null}}})",
         invalid, none},
        {"no user object", "GET /v1/auth/me", R"({"status":200,"body":{"id":"u"}})", invalid, none},
        {"a complete user", "GET /v1/auth/me", R"({"status":200,"body":)" USER "}", std::nullopt, none},
        {"a body cut short", "GET /v1/auth/me", R"({"status":200,"short_body":10,"body":)" USER "}", unreachable, none},
        {"a connection dropped after the head", "GET /v1/auth/me", R"({"status":200,"short_body":0,"body":)" USER "}",
         unreachable, none},
        {"an empty logout reply", "POST /v1/auth/logout", R"({"status":200,"body":""})", std::nullopt, none},
        {"a logout reply 204", "POST /v1/auth/logout", R"({"status":204})", std::nullopt, none},
        {"a logout reply []", "POST /v1/auth/logout", R"({"status":200,"body":"[]"})", invalid, none},
        {"refresh tokens not texts", "POST /v1/auth/refresh",
         R"({"status":200,"body":{"user":{"id":"u","email":"e"},"tokens":{"access_token":1,"refresh_token":"r"}}})",
         invalid, none},
    };
#undef USER
    FakeService service;
    HttpAuthApi api(service.url());
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Json routes = Json::object();
        routes[c.route] = Json::parse(c.reply);
        // One service and one API object serve the whole table; each row replaces the scenario, so
        // no reply carries over from the row before.
        service.setScenario(Json{{"routes", routes}});
        QObject receiver;
        // Stays empty in rows that expect success, whose result is checked inside the branch.
        std::optional<Failure> failure;
        if (std::string(c.route) == "GET /v1/auth/me") {
            Awaited<AuthUser> call;
            api.me(QStringLiteral("t"), &receiver, call.handler());
            if (c.message)
                failure = failureOf(call);
            else
                EXPECT_EQ(call.value(), (AuthUser{QStringLiteral("a@b.c"), QStringLiteral("Ann")}));
        } else if (std::string(c.route) == "POST /v1/auth/logout") {
            Awaited<HalvoNothing> call;
            api.logout(QStringLiteral("t"), &receiver, call.handler());
            if (c.message)
                failure = failureOf(call);
            else
                EXPECT_TRUE(call.result().ok()) << call.result().errorText().toStdString();
        } else {
            // This branch takes any remaining route as a refresh that must fail. A refresh row
            // expecting success would need its own check, as the two branches above have.
            Awaited<AuthResult> call;
            api.refresh(QStringLiteral("r"), &receiver, call.handler());
            failure = failureOf(call);
        }
        if (c.message) {
            // Stops before the dereferences below if no branch filled in the failure.
            ASSERT_TRUE(failure);
            EXPECT_TRUE(failure->isAuthException);
            EXPECT_EQ(failure->message, *c.message);
            // Compares two optionals, so an unexpected status fails just as a missing one does.
            EXPECT_EQ(failure->status, c.status);
        }
    }
}

// The first service answers with a redirect to a second one at a different origin. Following it
// would hand the bearer token to that other service, so the call has to fail instead.
TEST(HttpAuthApi, RedirectToAnotherOriginIsRefusedAndTheTokenStaysHome) {
    FakeService elsewhere;
    FakeService service(Json{{"routes",
                          {{"GET /v1/auth/me", {{"status", 302}, {"redirect", elsewhere.url().toString().toStdString() + "/v1/auth/me"}}},
                           {"GET /v1/other", {{"status", 200}, {"body", "{}"}}}}}});
    HttpAuthApi api(service.url());
    QObject receiver;
    Awaited<AuthUser> me;
    api.me(QStringLiteral("secret-token"), &receiver, me.handler());
    const Failure failure = failureOf(me);
    EXPECT_TRUE(failure.isAuthException);
    EXPECT_EQ(failure.message, QStringLiteral("认证服务请求失败，请稍后重试。"));
    // The 302 is not reported as the status: a refused redirect counts as a failed request, not as
    // an answer from the service.
    EXPECT_EQ(failure.status, std::nullopt);
    // The real proof: the second service saw no request at all, so the token can't have reached
    // it.
    EXPECT_TRUE(elsewhere.requests().empty());
}

// The counterpart to the refused redirect: a relative target stays on the same origin, so the call
// goes on to "/v1/auth/me2" and returns the user found there.
TEST(HttpAuthApi, SameOriginRedirectIsFollowed) {
    const Json user = {{"user", {{"id", "u"}, {"email", "a@b.c"}}}};
    FakeService service(Json{{"routes",
                          {{"GET /v1/auth/me", {{"status", 307}, {"redirect", "/v1/auth/me2"}}},
                           {"GET /v1/auth/me2", {{"status", 200}, {"body", user}}}}}});
    HttpAuthApi api(service.url());
    QObject receiver;
    Awaited<AuthUser> me;
    api.me(QStringLiteral("t"), &receiver, me.handler());
    EXPECT_EQ(me.value().email, QStringLiteral("a@b.c"));
}

// Two ways of not reaching the service, a reply that doesn't come in time and a port where nothing
// listens, must show the same text.
TEST(HttpAuthApi, SilentServiceAndClosedPortGiveTheSocketText) {
    const QString unreachable = QStringLiteral("无法连接认证服务，请检查网络后重试。");
    FakeService silent(Json{{"routes", {{"GET /v1/auth/me", {{"delay_ms", 20000}, {"status", 200}}}}}});
    // The service holds its reply for 20 seconds while this client gives up after 300 ms, so the
    // test needn't wait for the default limit.
    HttpAuthApi hurried(silent.url(), std::chrono::milliseconds(300));
    QObject receiver;
    Awaited<AuthUser> me;
    QElapsedTimer clock;
    clock.start();
    hurried.me(QStringLiteral("t"), &receiver, me.handler());
    const Failure timedOut = failureOf(me);
    EXPECT_EQ(timedOut.message, unreachable);
    // The bound lies between the 300 ms limit and the 20 second delay. Staying below it shows that
    // the client ended the call itself, with plenty of room for a slow machine.
    EXPECT_LT(clock.elapsed(), 10000);

    // Listening on port 0 and closing again yields a port number that was free a moment ago, so
    // connecting to it should be refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    HttpAuthApi closed(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    Awaited<AuthUser> refused;
    closed.me(QStringLiteral("t"), &receiver, refused.handler());
    EXPECT_EQ(failureOf(refused).message, unreachable);
}

// Compares the default constant only; that a limit really cuts a call short is shown with 300 ms
// in the test above.
TEST(HttpAuthApi, EveryRequestHasTheThirtySecondTransferTimeOut) {
    EXPECT_EQ(HttpAuthApi::kTransferTimeout, std::chrono::seconds(30));
}

// Destroys the receiver while the reply is still pending. Callers such as the browser flow pass
// themselves as receiver, so a handler that ran afterwards would use a dead object.
TEST(HttpAuthApi, HandlerIsDroppedWithItsReceiver) {
    FakeService service(Json{{"routes", {{"GET /v1/auth/me", {{"delay_ms", 300}, {"status", 200}, {"body", "{}"}}}}}});
    HttpAuthApi api(service.url());
    bool called = false;
    {
        QObject receiver;
        // The flag is set whatever the result, so even a failure delivered late would be noticed.
        api.me(QStringLiteral("t"), &receiver, [&called](const HalvoResult<AuthUser>&) { called = true; });
        // Waits until the request has reached the service. Otherwise the receiver might go before
        // the call was under way, and the test would pass without showing anything.
        ASSERT_TRUE(service.waitForRequests(1));
    }
    QTest::qWait(600);  // longer than the delay: a handler that survived would run now
    EXPECT_FALSE(called);
}

// Builds the sign-in URL for several language codes. Only "zh", in any letter case, gives Chinese;
// "zh-CN", "fr" and an empty code all fall back to "en".
TEST(HttpAuthApi, AuthorizationUrlTable) {
    HttpAuthApi api(QUrl(QStringLiteral("https://auth.example.com/base?q=1")));
    const QUrl callback(QStringLiteral("http://127.0.0.1:5555/callback"));
    const std::vector<std::pair<QString, QString>> languages = {
        {QStringLiteral("zh"), QStringLiteral("zh")}, {QStringLiteral("ZH"), QStringLiteral("zh")},
        {QStringLiteral("Zh"), QStringLiteral("zh")}, {QStringLiteral("en"), QStringLiteral("en")},
        {QStringLiteral("zh-CN"), QStringLiteral("en")}, {QStringLiteral("fr"), QStringLiteral("en")},
        {QString(), QStringLiteral("en")}};
    for (const auto& [code, lang] : languages) {
        // The state contains "+", "&" and "=" on purpose. Without proper encoding, "&a=te" would
        // split off as a parameter of its own.
        const QUrl url = api.desktopAuthorizationUrl(callback, code, QStringLiteral("s+t&a=te"));
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(url.host(), QStringLiteral("auth.example.com"));
        EXPECT_EQ(url.path(), QStringLiteral("/v1/desktop/auth"));
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("callback_url"), QUrl::FullyDecoded), callback.toString());
        EXPECT_EQ(query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), QStringLiteral("s+t&a=te"));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("lang")), lang) << code.toStdString();
        // Exactly callback_url, state and lang: the base URL's "q=1" is gone and the state was not
        // split into a fourth item.
        EXPECT_EQ(query.queryItems().size(), 3);
    }
}

// The records refuse wrong types instead of converting them. An optional field may be left out,
// but if it is there it must be a string.
TEST(AuthRecords, StrictReading) {
    using J = HalvoJson;
    EXPECT_EQ(AuthUser::fromJson(J::parse(R"({"id":"1","email":"e","display_name":"D","role":"r"})")),
              (AuthUser{QStringLiteral("e"), QStringLiteral("D")}));
    // A missing display_name is allowed and reads as an empty string.
    EXPECT_EQ(AuthUser::fromJson(J::parse(R"({"id":"1","email":"e"})")).displayName, QString());
    // In order: no id, no email, a numeric email, a null display_name, a numeric role, and an
    // array in place of the object. The id and role are checked even though the users compared
    // here are built from email and name alone.
    for (const char* bad : {R"({"email":"e"})", R"({"id":"1"})", R"({"id":"1","email":2})",
                            R"({"id":"1","email":"e","display_name":null})", R"({"id":"1","email":"e","role":3})", "[]"}) {
        EXPECT_THROW(AuthUser::fromJson(J::parse(bad)), AuthException) << bad;
    }
    // Both tokens are required; an access token alone is refused.
    EXPECT_THROW(AuthTokens::fromJson(J::parse(R"({"access_token":"a"})")), AuthException);
    // The user part is valid here, so the array in place of the tokens object must be what causes
    // the error.
    EXPECT_THROW(AuthResult::fromJson(J::parse(R"({"user":{"id":"1","email":"e"},"tokens":[]})")), AuthException);
}

}  // namespace
