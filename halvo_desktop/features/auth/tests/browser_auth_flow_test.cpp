/*
 * Drives DesktopBrowserAuthFlow end to end over real loopback sockets, with FakeService standing
 * in for the token endpoint. run() starts a flow whose launcher stores the URL in an Attempt and
 * then hands it to a lambda that plays the browser. That lambda sends raw callback requests with
 * browse(), and the Attempt's outcome receives the flow's final result. The lambdas write into
 * locals of the test by reference, so a test reads the outcome first and only then looks at the
 * recorded pages.
 */
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "features/auth/browser_auth_flow.h"
#include "testing/fake_service_support.h"
#include "testing/rpc_test_support.h"

namespace {

using Json = FakeService::Json;

// What the launcher was asked to open.
struct Opened {
    QUrl url;
    QUrl callback;
    QString state;
    QString lang;
};

// callback_url is itself a URL packed into a query value, so it is fully decoded before QUrl
// parses it again. The state is decoded here because callbackTarget() encodes it once more when it
// builds the callback.
Opened readOpened(const QUrl& url) {
    const QUrlQuery query(url);
    return {url, QUrl(query.queryItemValue(QStringLiteral("callback_url"), QUrl::FullyDecoded)),
            query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), query.queryItemValue(QStringLiteral("lang"))};
}

// One raw HTTP/1.1 request as a browser sends it; the whole reply, or
// nothing when the connection is refused.
struct BrowserReply {
    bool connected = false;
    QByteArray bytes;
    qint64 atMs = 0;  // when the reply was complete
};

// waitForConnected() blocks without running the event loop, yet it succeeds for a listener on this
// same thread because the operating system completes the handshake for a listening port. The
// answer does need the loop, so the rest of the wait goes through qWaitFor(). A refused connection
// returns early with connected still false, which is how the tests recognise a closed listener.
BrowserReply browse(quint16 port, const QByteArray& target, const QElapsedTimer& clock) {
    BrowserReply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return reply;
    reply.connected = true;
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\nAccept: text/html\r\n\r\n");
    // The end of the reply is the peer closing the connection; no Content-Length is read. A
    // listener that answers but keeps the socket open therefore fails the expectation after 10
    // seconds.
    const bool closed = QTest::qWaitFor(
        [&] {
            reply.bytes += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    EXPECT_TRUE(closed) << "the listener kept the connection open";
    // A QTcpSocket keeps received bytes readable after the disconnect, so this picks up whatever
    // the loop left behind.
    reply.bytes += socket.readAll();
    reply.atMs = clock.elapsed();
    return reply;
}

// Skips the four bytes of the blank line: in "HTTP/1.1 200 OK\r\n\r\nhi" the separator starts at
// 15 and the body at 19. A reply without the separator gives an empty array, which cannot equal
// either page.
QByteArray bodyOf(const QByteArray& response) {
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

// The launcher and the result handler keep a reference to this, so it has to outlive every event
// that can still reach them. opened stays empty until the launcher is called, and doneAtMs stays 0
// unless run() was given a clock.
struct Attempt {
    std::optional<Opened> opened;
    Awaited<AuthResult> outcome;
    qint64 doneAtMs = 0;
};

// Runs one flow whose launcher records the URL and then, on the next turn
// of the event loop, lets `browser` play the browser.
void run(Attempt& attempt, const HttpAuthApi& api, QObject& receiver, const QString& lang,
         std::function<void(const Opened&)> browser, std::chrono::milliseconds wait = std::chrono::seconds(20),
         bool launches = true, const QElapsedTimer* clock = nullptr) {
    auto* flow = new DesktopBrowserAuthFlow(
        api,
        [&attempt, browser, launches](const QUrl& url) {
            // Recorded whatever the launcher returns, so a test of a failing launcher can still
            // probe the port that was offered.
            attempt.opened = readOpened(url);
            // The launcher has to return before the browser acts. Called directly, browse() would
            // spin a nested event loop inside the launcher, before the flow has seen its return
            // value. The lambda takes its own copy of opened for the same delayed call.
            if (browser)
                QTimer::singleShot(0, [browser, opened = *attempt.opened] { browser(opened); });
            return launches;
        },
        wait, &receiver);
    auto handler = attempt.outcome.handler();
    flow->authenticate(lang, &receiver, [&attempt, handler, clock](const HalvoResult<AuthResult>& result) {
        // The time is taken before handler() runs, so it marks the arrival of the result and not
        // the moment the test wakes up.
        if (clock)
            attempt.doneAtMs = clock->elapsed();
        handler(result);
    });
}

QString failureText(const Awaited<AuthResult>& outcome) {
    EXPECT_FALSE(outcome.result().ok());
    return outcome.result().errorText();
}

// The query is put on the wire exactly as given, so callers encode it themselves; only the state
// is percent-encoded here.
QByteArray callbackTarget(const Opened& opened, const QByteArray& query) {
    return "/callback?" + query + "&state=" + QUrl::toPercentEncoding(opened.state);
}

// Pins the order page first, exchange second, and shows that one callback uses up the listener.
TEST(DesktopBrowserAuthFlow, SuccessAnswersTheBrowserThenExchangesTheCode) {
    FakeService service(Json{{"code", "a b+c"}, {"routes", {{"POST /v1/desktop/token", Json::array()}}}});
    // The exchange is slow, so the browser's page visibly comes first.
    Json scenario = {{"code", "a b+c"},
                     {"routes",
                      {{"POST /v1/desktop/token",
                        {{"delay_ms", 300},
                         {"status", 200},
                         {"body", {{"user", {{"id", "u"}, {"email", "ops@example.com"}}},
                                   {"tokens", {{"access_token", "A"}, {"refresh_token", "R"}}}}}}}}}};
    service.setScenario(scenario);
    HttpAuthApi api(service.url());
    QObject receiver;
    QElapsedTimer clock;
    clock.start();
    Attempt attempt;
    BrowserReply page;
    BrowserReply second;
    run(
        attempt, api, receiver, QStringLiteral("en"),
        [&](const Opened& opened) {
            // In form encoding "+" is a space and "%2B" is a plus, so "a+b%2Bc" has to reach the
            // service as "a b+c".
            page = browse(opened.callback.port(), callbackTarget(opened, "code=a+b%2Bc"), clock);
            // Carries the right state and a code, so nothing but the closed listener can turn it
            // away. The test wants the connection itself refused, not an error page.
            second = browse(opened.callback.port(), callbackTarget(opened, "code=again"), clock);
        },
        std::chrono::seconds(20), true, &clock);
    ASSERT_TRUE(attempt.outcome.result().ok()) << attempt.outcome.result().errorText().toStdString();
    EXPECT_EQ(attempt.outcome.value().tokens, (AuthTokens{QStringLiteral("A"), QStringLiteral("R")}));

    ASSERT_TRUE(attempt.opened);
    EXPECT_EQ(attempt.opened->callback.scheme(), QStringLiteral("http"));
    EXPECT_EQ(attempt.opened->callback.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(attempt.opened->callback.path(), QStringLiteral("/callback"));
    EXPECT_EQ(attempt.opened->url.path(), QStringLiteral("/v1/desktop/auth"));
    EXPECT_EQ(attempt.opened->lang, QStringLiteral("en"));

    ASSERT_TRUE(page.connected);
    EXPECT_TRUE(page.bytes.startsWith("HTTP/1.1 200 OK\r\n")) << page.bytes.toStdString();
    EXPECT_TRUE(page.bytes.toLower().contains("content-type: text/html"));
    EXPECT_EQ(bodyOf(page.bytes), DesktopBrowserAuthFlow::kSuccessPage);
    // The reply is compared with the constant and the constant with its literal text, so a change
    // of wording fails here even if the flow still sends its own constant.
    EXPECT_EQ(DesktopBrowserAuthFlow::kSuccessPage,
              QByteArray("<h1>Halvo sign-in complete</h1><p>You can return to the desktop app.</p>"));
    // The exchange takes at least 300 ms, so a flow that waited for the tokens before answering
    // would complete the page too late for this.
    EXPECT_LT(page.atMs, attempt.doneAtMs);
    EXPECT_FALSE(second.connected) << "a second request was served";

    const std::vector<Json> requests = service.requests();
    // Stops the test here on a wrong count, because the next lines index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/v1/desktop/token");
    // The query is decoded as a form: "+" is a space.
    EXPECT_EQ(requests[0]["body"], R"({"code":"a b+c"})");
}

// The target is a function because the state is known only after the launcher has been called.
struct RejectedCase {
    const char* name;
    // The target, given the state.
    std::function<QByteArray(const QString& state)> target;
};

// Each case runs a new flow and makes two requests: the bad one, then a correct callback. The
// first must end the attempt, so the second has to find the port closed.
TEST(DesktopBrowserAuthFlow, CallbacksThatFailTheCheckGetTheFailurePage) {
    const auto state = [](const QString& s) { return QUrl::toPercentEncoding(s); };
    // The last case shows that the path is compared as sent: "%63" decodes to "c", so
    // "/%63allback" would equal "/callback" after decoding, and it is still refused.
    const std::vector<RejectedCase> cases = {
        {"wrong state", [](const QString&) { return QByteArray("/callback?code=c&state=nope"); }},
        {"no state", [](const QString&) { return QByteArray("/callback?code=c"); }},
        {"no code", [state](const QString& s) { return "/callback?state=" + state(s); }},
        {"another path", [state](const QString& s) { return "/other?code=c&state=" + state(s); }},
        {"a longer path", [state](const QString& s) { return "/callback/x?code=c&state=" + state(s); }},
        {"an encoded path", [state](const QString& s) { return "/%63allback?code=c&state=" + state(s); }},
    };
    FakeService service;
    HttpAuthApi api(service.url());
    for (const RejectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        QObject receiver;
        QElapsedTimer clock;
        clock.start();
        Attempt attempt;
        BrowserReply page;
        BrowserReply late;
        run(attempt, api, receiver, QStringLiteral("zh"), [&](const Opened& opened) {
            page = browse(opened.callback.port(), c.target(opened.state), clock);
            late = browse(opened.callback.port(), callbackTarget(opened, "code=c"), clock);
        });
        EXPECT_EQ(failureText(attempt.outcome), QStringLiteral("登录回调校验失败，请重新开始。"));
        EXPECT_EQ(bodyOf(page.bytes), DesktopBrowserAuthFlow::kFailurePage);
        EXPECT_FALSE(late.connected) << "the real callback after it was served";
    }
    // Checked after the loop, so it covers all the cases together: a callback that fails the check
    // never leads to an exchange.
    EXPECT_TRUE(service.requests().empty());
}

// A code that is present but empty passes the check, unlike the "no code" case, where the key is
// missing. The browser has its success page by the time the service refuses the code, so page and
// outcome disagree here on purpose.
TEST(DesktopBrowserAuthFlow, EmptyCodeIsAcceptedAndTheServiceRefusesIt) {
    FakeService service;
    HttpAuthApi api(service.url());
    QObject receiver;
    QElapsedTimer clock;
    clock.start();
    Attempt attempt;
    BrowserReply page;
    run(attempt, api, receiver, QStringLiteral("en"), [&](const Opened& opened) {
        page = browse(opened.callback.port(), callbackTarget(opened, "code="), clock);
    });
    EXPECT_EQ(failureText(attempt.outcome), QStringLiteral("invalid code"));
    EXPECT_EQ(bodyOf(page.bytes), DesktopBrowserAuthFlow::kSuccessPage);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0]["body"], R"({"code":""})");
}

TEST(DesktopBrowserAuthFlow, SpareConnectionsDoNotHoldUpTheCallback) {
    FakeService service;
    HttpAuthApi api(service.url());
    QObject receiver;
    QElapsedTimer clock;
    clock.start();
    Attempt attempt;
    // Lives outside the browser lambda so that its state can still be read once the flow has
    // ended.
    QTcpSocket spare;
    run(attempt, api, receiver, QStringLiteral("en"), [&](const Opened& opened) {
        // Browsers open connections ahead and may never use them.
        spare.connectToHost(QHostAddress::LocalHost, opened.callback.port());
        // Makes sure the idle connection is established before the real one; nothing is ever
        // written to it.
        spare.waitForConnected(5000);
        browse(opened.callback.port(), callbackTarget(opened, "code=code-1"), clock);
    });
    EXPECT_TRUE(attempt.outcome.result().ok()) << attempt.outcome.result().errorText().toStdString();
    // The flow has to drop connections that never sent a request too. The event loop must run for
    // the socket to notice, hence a wait and not a plain check.
    EXPECT_TRUE(QTest::qWaitFor([&] { return spare.state() == QAbstractSocket::UnconnectedState; }, 5000))
        << "the spare connection outlived the flow";
}

TEST(DesktopBrowserAuthFlow, NoCallbackInTimeFailsAndCloses) {
    FakeService service;
    HttpAuthApi api(service.url());
    QObject receiver;
    Attempt attempt;
    // No browser lambda means no callback, so the 200 ms limit is what ends the attempt.
    run(attempt, api, receiver, QStringLiteral("en"), nullptr, std::chrono::milliseconds(200));
    // The attempt asks for "en" and the expected text is still Chinese, so the language code does
    // not choose the error message.
    EXPECT_EQ(failureText(attempt.outcome), QStringLiteral("登录超时，请重新开始。"));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(attempt.opened);
    EXPECT_FALSE(browse(attempt.opened->callback.port(), "/callback", clock).connected);
    // The run above passes its own short wait, so the normal limit of 300 seconds, five minutes,
    // is pinned separately.
    EXPECT_EQ(DesktopBrowserAuthFlow::kCallbackWait, std::chrono::seconds(300));
}

TEST(DesktopBrowserAuthFlow, FailingLauncherFailsAndCloses) {
    FakeService service;
    HttpAuthApi api(service.url());
    QObject receiver;
    Attempt attempt;
    // The final false is the launcher's return value. The wait stays at 20 seconds, and the
    // message checked next differs from the timeout's, so the failure is known to come from the
    // launcher.
    run(attempt, api, receiver, QStringLiteral("en"), nullptr, std::chrono::seconds(20), false);
    EXPECT_EQ(failureText(attempt.outcome), QStringLiteral("无法打开浏览器，请允许 Halvo 打开默认浏览器后重试。"));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(attempt.opened);
    EXPECT_FALSE(browse(attempt.opened->callback.port(), "/callback", clock).connected);
}

// Neither attempt gets a callback, so the second starts while the first is still waiting and both
// listeners exist at once.
TEST(DesktopBrowserAuthFlow, TwoAttemptsUseTwoPortsAndTwoStates) {
    FakeService service;
    HttpAuthApi api(service.url());
    QObject receiver;
    Attempt first;
    Attempt second;
    run(first, api, receiver, QStringLiteral("en"), nullptr, std::chrono::seconds(20));
    run(second, api, receiver, QStringLiteral("en"), nullptr, std::chrono::seconds(20));
    // Nothing is awaited before this, so the test also relies on authenticate() calling the
    // launcher before it returns.
    ASSERT_TRUE(first.opened && second.opened);
    EXPECT_NE(first.opened->callback.port(), second.opened->callback.port());
    EXPECT_NE(first.opened->state, second.opened->state);
}

TEST(DesktopBrowserAuthFlow, LanguageCodeIsComparedLowerCased) {
    FakeService service;
    HttpAuthApi api(service.url());
    // "zh_CN" maps to "en" because the whole code is compared, not its first two letters.
    for (const auto& [code, lang] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("zh"), QStringLiteral("zh")}, {QStringLiteral("ZH"), QStringLiteral("zh")},
             {QStringLiteral("zH"), QStringLiteral("zh")}, {QStringLiteral("en"), QStringLiteral("en")},
             {QStringLiteral("zh_CN"), QStringLiteral("en")}, {QStringLiteral("de"), QStringLiteral("en")}}) {
        QObject receiver;
        Attempt attempt;
        run(attempt, api, receiver, code, nullptr);
        ASSERT_TRUE(attempt.opened);
        EXPECT_EQ(attempt.opened->lang, lang) << code.toStdString();
    }
}

TEST(DesktopBrowserAuthFlow, ListensOnTheIpv4LoopbackOnly) {
    FakeService service;
    HttpAuthApi api(service.url());
    QObject receiver;
    Attempt attempt;
    run(attempt, api, receiver, QStringLiteral("en"), nullptr);
    ASSERT_TRUE(attempt.opened);
    const quint16 port = attempt.opened->callback.port();
    QList<QHostAddress> others{QHostAddress::LocalHostIPv6};
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback())
            others.append(address);
    }
    for (const QHostAddress& address : others) {
        QTcpSocket socket;
        socket.connectToHost(address, port);
        EXPECT_FALSE(socket.waitForConnected(2000)) << address.toString().toStdString();
    }
    // Comes last to show that the port was still open, so the refusals above cannot be explained
    // by a flow that had already ended.
    QTcpSocket loopback;
    loopback.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(loopback.waitForConnected(2000));
}

// The alphabet needs no percent-encoding in a query. Over 200 states of 48 characters each one of
// the 64 is expected about 150 times, so a missing character points to a biased draw and not to
// chance.
TEST(DesktopBrowserAuthFlow, StateIsFortyEightUrlSafeCharacters) {
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
    QSet<QString> seen;
    QSet<QChar> used;
    for (int i = 0; i < 200; ++i) {
        const QString state = DesktopBrowserAuthFlow::randomState();
        ASSERT_EQ(state.size(), 48);
        for (QChar c : state) {
            ASSERT_TRUE(alphabet.contains(c)) << state.toStdString();
            used.insert(c);
        }
        seen.insert(state);
    }
    EXPECT_EQ(seen.size(), 200);
    // 9600 draws reach every one of the 64 characters.
    EXPECT_EQ(used.size(), 64);
}

}  // namespace
