/*
 * Checks the repository and its token store without a widget: which requests a restore, sign-in or
 * sign-out sends, what it reports and which pair the core holds afterwards. A test sets up a
 * temporary core and a fake service, makes a call and waits for its result through Awaited. It
 * then reads the core with storedTokens(), whose separate client bypasses the copy the store keeps
 * in memory. A pair is dropped when the service rejects both its tokens or the user signs out, and
 * kept when a restore meets a service failure.
 */
#include <gtest/gtest.h>

#include "features/auth/tests/auth_test_support.h"
#include "testing/fake_service_support.h"

namespace {

using Json = FakeService::Json;

const Json kUser = {{"id", "u-1"}, {"email", "ops@example.com"}, {"display_name", "Ops"}};

// One row of the table: the pair stored beforehand, the service's answers, the outcome, the
// requests in order and the pair left in the core. An empty stored writes nothing first; an empty
// storedAfter demands a core without tokens.
struct RestoreCase {
    const char* name;
    std::optional<std::pair<QString, QString>> stored;
    Json scenario;
    // The outcome: a user, none, or a failure text.
    std::optional<QString> email;
    // When this is set, email is not looked at. With both empty the restore must succeed without a
    // user.
    std::optional<QString> failure;
    // Compared as a whole, so an extra, missing or reordered request fails the row.
    std::vector<std::string> paths;
    std::optional<std::pair<QString, QString>> storedAfter;
};

TEST(AuthRepository, RestoreSessionTable) {
    const Json refreshed = {{"access_token", "access-2"}, {"refresh_token", "refresh-2"}};
    // Only a 401 leads to a refresh. In the third row "old" is refused, refresh-1 buys access-2
    // and refresh-2, and the user is known without a second /v1/auth/me. If the refresh gets a 401
    // too, the pair is useless and is cleared, which counts as signed out and not as a failure. A
    // 500 or 503 says nothing about the tokens, so they stay; the service's own message, here 维护,
    // is preferred to the general text.
    const std::vector<RestoreCase> cases = {
        {"no tokens: nothing asked", std::nullopt, Json{{"user", kUser}}, std::nullopt, std::nullopt, {}, std::nullopt},
        {"a valid access token", std::pair{QStringLiteral("access-1"), QStringLiteral("refresh-1")},
         Json{{"user", kUser}}, QStringLiteral("ops@example.com"), std::nullopt, {"/v1/auth/me"},
         std::pair{QStringLiteral("access-1"), QStringLiteral("refresh-1")}},
        {"401, then a refresh stores the new pair", std::pair{QStringLiteral("old"), QStringLiteral("refresh-1")},
         Json{{"user", kUser}, {"refreshed", refreshed}}, QStringLiteral("ops@example.com"), std::nullopt,
         {"/v1/auth/me", "/v1/auth/refresh"}, std::pair{QStringLiteral("access-2"), QStringLiteral("refresh-2")}},
        {"both 401: tokens cleared", std::pair{QStringLiteral("old"), QStringLiteral("old-refresh")},
         Json{{"user", kUser}}, std::nullopt, std::nullopt, {"/v1/auth/me", "/v1/auth/refresh"}, std::nullopt},
        {"refresh 500: tokens kept", std::pair{QStringLiteral("old"), QStringLiteral("refresh-1")},
         Json{{"routes", {{"POST /v1/auth/refresh", {{"status", 500}, {"body", "down"}}}}}}, std::nullopt,
         QStringLiteral("认证服务暂时不可用。"), {"/v1/auth/me", "/v1/auth/refresh"},
         std::pair{QStringLiteral("old"), QStringLiteral("refresh-1")}},
        {"me 500: no refresh, tokens kept", std::pair{QStringLiteral("access-1"), QStringLiteral("refresh-1")},
         Json{{"routes", {{"GET /v1/auth/me", {{"status", 503}, {"body", {{"error", {{"message", "维护"}}}}}}}}}},
         std::nullopt, QStringLiteral("维护"), {"/v1/auth/me"},
         std::pair{QStringLiteral("access-1"), QStringLiteral("refresh-1")}},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and before tokens are stored or a core is resolved, so no pair
        // leaks from one row into the next.
        TemporaryCoreEnvironment home;
        if (c.stored)
            storeTokens(c.stored->first, c.stored->second);
        FakeService service(c.scenario);
        AuthRepository repository(service.url(), HalvoCoreRuntime::resolve());
        Awaited<std::optional<AuthUser>> restored;
        repository.restoreSession(&repository, restored.handler());
        const HalvoResult<std::optional<AuthUser>>& result = restored.result();
        if (c.failure) {
            EXPECT_EQ(result.errorText(), *c.failure);
        } else {
            // A failure here ends the whole test and skips the remaining rows, because value()
            // below needs a result that succeeded.
            ASSERT_TRUE(result.ok()) << result.errorText().toStdString();
            EXPECT_EQ(result.value() ? std::optional(result.value()->email) : std::nullopt, c.email);
        }
        std::vector<std::string> paths;
        for (const Json& request : service.requests())
            paths.push_back(request["path"].get<std::string>());
        EXPECT_EQ(paths, c.paths);
        // Read right after the result arrived, so a restore must finish storing or clearing before
        // it reports.
        const std::optional<AuthTokenVaultDto> after = storedTokens();
        EXPECT_EQ(after ? std::optional(std::pair{after->accessToken, after->refreshToken}) : std::nullopt,
                  c.storedAfter);
    }
}

TEST(AuthRepository, ClearedTokensMeanTheNextRestoreAsksNothing) {
    TemporaryCoreEnvironment home;
    storeTokens(QStringLiteral("old"), QStringLiteral("old-refresh"));
    FakeService service(Json{{"user", kUser}});
    {
        AuthRepository repository(service.url(), HalvoCoreRuntime::resolve());
        Awaited<std::optional<AuthUser>> restored;
        repository.restoreSession(&repository, restored.handler());
        EXPECT_FALSE(restored.value());
    }
    // A new repository has no copy in memory, so it shows what the first one left in the core.
    AuthRepository next(service.url(), HalvoCoreRuntime::resolve());
    Awaited<std::optional<AuthUser>> again;
    next.restoreSession(&next, again.handler());
    EXPECT_FALSE(again.value());
    // Both requests come from the first restore, one to /v1/auth/me and one to the refresh. The
    // second restore adds none.
    EXPECT_EQ(service.requests().size(), 2u);
}

// The store reads the core on first use and then answers from its copy. Successful writes and
// clears change both, so code that changes the tokens elsewhere is not noticed by a store that has
// already loaded.
TEST(AuthRepository, TokenStoreCachesWhatItReadAndWrote) {
    TemporaryCoreEnvironment home;
    AppEncryptedAuthTokenStore store(HalvoCoreRuntime::resolve());
    QObject receiver;
    EXPECT_FALSE(store.loaded());
    Awaited<std::optional<QString>> none;
    store.readAccessToken(&receiver, none.handler());
    EXPECT_EQ(none.value(), std::nullopt);
    // Finding no tokens counts as loaded too; the empty answer is cached like a pair.
    EXPECT_TRUE(store.loaded());

    // The copy answers now: a pair stored behind its back is not seen.
    storeTokens(QStringLiteral("behind"), QStringLiteral("back"));
    Awaited<std::optional<QString>> cached;
    store.readRefreshToken(&receiver, cached.handler());
    EXPECT_EQ(cached.value(), std::nullopt);

    Awaited<HalvoNothing> written;
    store.write({QStringLiteral("a"), QStringLiteral("r")}, &receiver, written.handler());
    EXPECT_TRUE(written.result().ok());
    Awaited<std::optional<QString>> refresh;
    store.readRefreshToken(&receiver, refresh.handler());
    EXPECT_EQ(refresh.value(), QStringLiteral("r"));

    // A refused write leaves the copy as it was.
    Awaited<HalvoNothing> blank;
    store.write({QString(), QStringLiteral("r2")}, &receiver, blank.handler());
    // Only the end is compared, since the core's message may arrive with a prefix.
    EXPECT_TRUE(blank.result().errorText().endsWith(QStringLiteral("access token is required")))
        << blank.result().errorText().toStdString();
    Awaited<std::optional<QString>> still;
    store.readRefreshToken(&receiver, still.handler());
    // Still "r" and not "r2": the copy may change only after the core has accepted the write.
    EXPECT_EQ(still.value(), QStringLiteral("r"));

    Awaited<HalvoNothing> cleared;
    store.clear(&receiver, cleared.handler());
    EXPECT_TRUE(cleared.result().ok());
    Awaited<std::optional<QString>> gone;
    store.readAccessToken(&receiver, gone.handler());
    EXPECT_EQ(gone.value(), std::nullopt);
    // The read above could be answered by the copy alone, so the core is asked as well.
    EXPECT_EQ(storedTokens(), std::nullopt);
}

TEST(AuthRepository, WithoutACoreEveryStoreCallFailsWithTheNotReadyText) {
    AppEncryptedAuthTokenStore store(missingCore());
    QObject receiver;
    // At this level the text still has its "Bad state: " prefix; the sign-in screen shows it
    // without.
    const QString notReady = QStringLiteral("Bad state: ") + HalvoCoreRuntime::notReadyMessage();
    Awaited<std::optional<QString>> read;
    store.readAccessToken(&receiver, read.handler());
    EXPECT_EQ(read.result().errorText(), notReady);
    // A failed read must not count as loaded, or the failure would pass for a cached "no tokens".
    EXPECT_FALSE(store.loaded());
    Awaited<HalvoNothing> written;
    store.write({QStringLiteral("a"), QStringLiteral("r")}, &receiver, written.handler());
    EXPECT_EQ(written.result().errorText(), notReady);
    Awaited<HalvoNothing> cleared;
    store.clear(&receiver, cleared.handler());
    EXPECT_EQ(cleared.result().errorText(), notReady);
}

// Clearing does not depend on the service's answer: the user must be signed out locally even when
// the logout request fails. The failure is still reported afterwards, and the caller decides
// whether to show it.
TEST(AuthRepository, LogoutClearsEvenWhenTheServiceFailsThenReportsIt) {
    TemporaryCoreEnvironment home;
    storeTokens(QStringLiteral("access-1"), QStringLiteral("refresh-1"));
    FakeService service(Json{{"routes", {{"POST /v1/auth/logout", {{"status", 500}, {"body", ""}}}}}});
    AuthRepository repository(service.url(), HalvoCoreRuntime::resolve());
    Awaited<HalvoNothing> out;
    repository.logout(&repository, out.handler());
    EXPECT_EQ(out.result().errorText(), QStringLiteral("认证服务暂时不可用。"));
    EXPECT_EQ(storedTokens(), std::nullopt);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0]["authorization"], "Bearer access-1");
}

TEST(AuthRepository, LogoutWithoutATokenOnlyClears) {
    TemporaryCoreEnvironment home;
    FakeService service;
    AuthRepository repository(service.url(), HalvoCoreRuntime::resolve());
    Awaited<HalvoNothing> out;
    repository.logout(&repository, out.handler());
    EXPECT_TRUE(out.result().ok()) << out.result().errorText().toStdString();
    // Without an access token there is nothing to authorise a logout with, so no request is sent
    // and the call succeeds.
    EXPECT_TRUE(service.requests().empty());
}

// The test browser opens the sign-in page and follows its redirect to the app's loopback callback
// with the code c-9. The repository then exchanges that code for the pair A and R and stores it
// before reporting the user.
TEST(AuthRepository, BrowserSignInStoresTheTokens) {
    TemporaryCoreEnvironment home;
    FakeService service(Json{{"user", kUser}, {"code", "c-9"}, {"access_token", "A"}, {"refresh_token", "R"}});
    AuthRepository repository(service.url(), HalvoCoreRuntime::resolve());
    TestBrowser browser;
    repository.setBrowserLauncher(browser.launcher());
    Awaited<AuthUser> signedIn;
    repository.loginWithBrowser(QStringLiteral("zh"), &repository, signedIn.handler());
    EXPECT_EQ(signedIn.value(), (AuthUser{QStringLiteral("ops@example.com"), QStringLiteral("Ops")}));
    const std::optional<AuthTokenVaultDto> stored = storedTokens();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, QStringLiteral("A"));
    EXPECT_EQ(stored->refreshToken, QStringLiteral("R"));
    const std::vector<Json> requests = service.requests();
    // The callback goes to the app itself, so the service logs only the page and the exchange.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/v1/desktop/auth");
    EXPECT_NE(requests[0]["query"].get<std::string>().find("lang=zh"), std::string::npos);
    EXPECT_EQ(requests[1]["body"], R"({"code":"c-9"})");
}

TEST(AuthRepository, FailedSignInStoresNothing) {
    TemporaryCoreEnvironment home;
    FakeService service(Json{{"code", "expected"}, {"routes", {{"GET /v1/desktop/auth", {{"status", 200}, {"body", "page"}}}}}});
    AuthRepository repository(service.url(), HalvoCoreRuntime::resolve());
    // Returning false says that no browser could be opened. The sign-in must then fail at once
    // instead of waiting for a callback that cannot come.
    repository.setBrowserLauncher([](const QUrl&) { return false; });
    Awaited<AuthUser> signedIn;
    repository.loginWithBrowser(QStringLiteral("en"), &repository, signedIn.handler());
    EXPECT_EQ(signedIn.result().errorText(), QStringLiteral("无法打开浏览器，请允许 Halvo 打开默认浏览器后重试。"));
    EXPECT_EQ(storedTokens(), std::nullopt);
}

}  // namespace
