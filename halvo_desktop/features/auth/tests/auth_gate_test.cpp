/*
 * Runs the sign-in gate against a fake HTTP service and a scripted browser, from the restore at
 * start through sign-in and sign-out to language, theme, layout and TLS. A test prepares the core
 * environment, any stored tokens and the service first, then builds a GateRig, and waits for the
 * restore to end before it touches the screen or the content. Results are read from the widget the
 * gate shows, the token pair the core holds and the requests the service logged. Language and
 * theme are shared preferences that outlive a test, so the tests that change them put them back.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/auth/auth_gate.h"
#include "features/auth/auth_screen.h"
#include "features/auth/tests/auth_test_support.h"
#include "testing/fake_service_support.h"
#include "ui/app_appearance.h"

namespace {

using Json = FakeService::Json;

const Json kUser = {{"id", "u-1"}, {"email", "ops@example.com"}, {"display_name", "Ops"}};

// The signed-in content the builder makes, with the user and the sign-out.
class SignedIn : public QLabel {
public:
    // The email becomes the label's text, so a test can read who is signed in. In the initialiser,
    // signOut(std::move(signOut)) fills the member from the parameter of the same name; tests call
    // that member as a sign-out button would.
    SignedIn(const AuthUser& user, std::function<void()> signOut) : QLabel(user.email), signOut(std::move(signOut)) {}
    std::function<void()> signOut;
};

// The user pointer is dereferenced unchecked, so the gate must call the builder with a user
// present. The widget comes back without a parent and the caller takes it over.
AuthGate::Builder builder() {
    return [](const AuthUser* user, std::function<void()> signOut) -> QWidget* {
        return new SignedIn(*user, std::move(signOut));
    };
}

// A gate on the fake service whose browser is the test's.
struct GateRig {
    // The factory captures this and reaches for browser, so browser has to stay declared above
    // gate: members are built in that order and destroyed in reverse, and the browser then
    // outlives the gate that launches it.
    explicit GateRig(const QUrl& service, std::optional<HalvoCoreRuntime> runtime = std::nullopt)
        : gate(builder(), [this, service, runtime](QObject* parent) {
              // Without a given runtime the core is resolved here, so HALVO_CORE_BIN and the
              // temporary environment must be set before the rig is built. The parent passed in
              // owns the repository.
              auto* repository = new AuthRepository(service, runtime.value_or(HalvoCoreRuntime::resolve()), parent);
              repository->setBrowserLauncher(browser.launcher());
              return repository;
          }) {
        // 1200 pixels is wide enough for the wide layout, which the narrow window test takes as
        // its starting point.
        gate.resize(1200, 800);
        gate.show();
    }
    // Runs the event loop until the restore is over and a screen or content is in place, and gives
    // false after 15 seconds. Both halves are needed: the end of the restore alone would not
    // promise a widget to look at.
    bool waitRestored() {
        return QTest::qWaitFor([this] { return !gate.isRestoring() && (gate.screen() || gate.content()); }, 15000);
    }
    // Null while the gate has no content, because dynamic_cast passes a null pointer through. That
    // lets tests poll it to learn whether the user is signed in.
    SignedIn* signedIn() const { return dynamic_cast<SignedIn*>(gate.content()); }

    TestBrowser browser;
    AuthGate gate;
};

// Puts the language back for the next test.
struct LanguageReset {
    // A destructor does this so that it also happens when a failed ASSERT leaves the test early.
    // Tests declare it first, so it runs last, after the gate is gone.
    ~LanguageReset() { appLanguagePreference().setValue(AppLanguagePreference::System); }
};

TEST(AuthGate, FirstStartWithoutTokensShowsTheSignInScreen) {
    TemporaryCoreEnvironment home;
    FakeService service(Json{{"user", kUser}});
    GateRig rig(service.url());
    // Nothing has run the event loop for the restore yet, so the loading widget must still be up
    // right after construction.
    EXPECT_TRUE(rig.gate.isRestoring());
    EXPECT_TRUE(rig.gate.findChild<AuthLoading*>());
    ASSERT_TRUE(rig.waitRestored());
    AuthScreen* screen = rig.gate.screen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->shownError(), QString());
    EXPECT_TRUE(screen->retryButton()->isHidden());
    EXPECT_TRUE(screen->signInButton()->isEnabled());
    // With no stored pair there is no token to check, so the restore ends on a clean screen
    // without a single request.
    EXPECT_TRUE(service.requests().empty());
}

TEST(AuthGate, CoreMissingShowsTheNotReadyTextAndRetry) {
    LanguageReset reset;
    AppAppearance appearance;
    appLanguagePreference().setValue(AppLanguagePreference::English);
    FakeService service;
    // The runtime is handed in here instead of being resolved, which is why this test needs no
    // temporary core environment.
    GateRig rig(service.url(), missingCore());
    ASSERT_TRUE(rig.waitRestored());
    AuthScreen* screen = rig.gate.screen();
    ASSERT_TRUE(screen);
    // In the screen's language, without the client's "Bad state: ".
    EXPECT_EQ(screen->shownError(), AppStrings::translate(HalvoCoreRuntime::notReadyMessage()));
    // Guards the line above: if the translation were missing and gave back its input, both sides
    // there would match and prove nothing.
    EXPECT_NE(screen->shownError(), HalvoCoreRuntime::notReadyMessage());
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    // The not-ready message is itself the Chinese text, so after the switch the screen must show
    // it unchanged. The error is translated again on a language change, not frozen when it was
    // set.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->shownError() == HalvoCoreRuntime::notReadyMessage(); }, 5000));
    EXPECT_TRUE(screen->retryButton()->isVisible());
    // Retry restores again: the loading screen, then the same failure.
    QTest::mouseClick(screen->retryButton(), Qt::LeftButton);
    EXPECT_TRUE(rig.gate.isRestoring());
    ASSERT_TRUE(rig.waitRestored());
    ASSERT_TRUE(rig.gate.screen());
    // The retry ends on a new screen. From here on the old pointer serves for its address and must
    // not be dereferenced.
    EXPECT_NE(rig.gate.screen(), screen);
    EXPECT_TRUE(rig.gate.screen()->retryButton()->isVisible());
}

TEST(AuthScreen, FailuresReadInTheScreensLanguage) {
    // Looks the Chinese text up in the app's own table. An unknown text gives an empty string,
    // which the ASSERT below catches before the cases use it as an expected value.
    auto englishOf = [](const QString& chinese) {
        for (const auto& [zh, en] : AppStrings::englishPairs()) {
            if (zh == chinese)
                return en;
        }
        return QString();
    };
    ASSERT_FALSE(englishOf(HalvoCoreRuntime::notReadyMessage()).isEmpty());
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString chinese;
        QString english;
    };
    // The expected texts follow from where the message came from. A 403 saying 账号已停用 stays as it
    // is in Chinese, but in English gives way to a sentence naming HTTP 403, while "Account
    // disabled" passes unchanged in both. A plain runtime_error gets a Chinese lead-in and stays
    // bare in English.
    const Case cases[] = {
        {"the app's own text", std::make_exception_ptr(AuthException(authtext::kSignInTimedOut)),
         QStringLiteral("登录超时，请重新开始。"), QStringLiteral("Sign-in timed out. Please start again.")},
        {"the service's refusal in Chinese", std::make_exception_ptr(AuthException(QStringLiteral("账号已停用"), 403)),
         QStringLiteral("账号已停用"), QStringLiteral("The sign-in service refused the request (HTTP 403).")},
        {"the service's refusal in English", std::make_exception_ptr(AuthException(QStringLiteral("Account disabled"), 403)),
         QStringLiteral("Account disabled"), QStringLiteral("Account disabled")},
        {"the core not ready", std::make_exception_ptr(HalvoStateError(HalvoCoreRuntime::notReadyMessage())),
         HalvoCoreRuntime::notReadyMessage(), englishOf(HalvoCoreRuntime::notReadyMessage())},
        {"a platform text", std::make_exception_ptr(std::runtime_error("Address in use")),
         QStringLiteral("登录失败：Address in use"), QStringLiteral("Address in use")},
        {"a TLS failure", std::make_exception_ptr(AuthTlsError(QStringLiteral("certificate expired"))),
         QStringLiteral("安全连接失败：certificate expired"), QStringLiteral("Secure connection failed: certificate expired")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag picks the language: true for Chinese, false for English.
        EXPECT_EQ(signInFailureText(c.error, true), c.chinese);
        const QString english = signInFailureText(c.error, false);
        EXPECT_EQ(english, c.english);
        // A HalvoStateError carries the "Bad state: " prefix in its own text, and that must not
        // reach the user.
        EXPECT_FALSE(english.contains(QStringLiteral("Bad state"))) << english.toStdString();
        for (const QChar ch : english)
            ASSERT_NE(ch.script(), QChar::Script_Han) << english.toStdString();
    }
    // Every text of the sign-in flow has its English form.
    for (const QString& text : {authtext::kUnavailable, authtext::kInvalidData, authtext::kUnreachable,
                                authtext::kRequestFailed, authtext::kBrowserFailed, authtext::kSignInTimedOut,
                                authtext::kCallbackRejected, authtext::kCallbackSocket}) {
        const QString english = signInFailureText(std::make_exception_ptr(AuthException(text)), false);
        // The general sentence counts as a miss: it would hide which step failed. In Chinese the
        // text must come through untouched.
        EXPECT_NE(english, QStringLiteral("Sign-in failed. Please try again.")) << text.toStdString();
        EXPECT_EQ(signInFailureText(std::make_exception_ptr(AuthException(text)), true), text);
    }
}

TEST(AuthGate, SignInEndsOnTheContentAndSignOutReturnsToTheScreen) {
    TemporaryCoreEnvironment home;
    FakeService service(Json{{"user", kUser}, {"access_token", "A"}, {"refresh_token", "R"}});
    GateRig rig(service.url());
    ASSERT_TRUE(rig.waitRestored());
    AuthScreen* screen = rig.gate.screen();
    ASSERT_TRUE(screen);
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    // The launcher only queues its visit on a zero timer, so no answer can arrive before the event
    // loop runs and the screen is still busy here.
    EXPECT_TRUE(screen->isBusy());
    // While it waits the button cancels; the browser answers first here.
    EXPECT_TRUE(screen->signInButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.signedIn() != nullptr; }, 15000));
    EXPECT_EQ(rig.signedIn()->text(), QStringLiteral("ops@example.com"));
    // The count goes up in the launcher and not in visit(), so the redirects that follow leave it
    // at one.
    EXPECT_EQ(rig.browser.opened, 1);
    const std::optional<AuthTokenVaultDto> stored = storedTokens();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, QStringLiteral("A"));

    rig.signedIn()->signOut();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.gate.screen() != nullptr; }, 15000));
    EXPECT_EQ(rig.gate.screen()->shownError(), QString());
    EXPECT_TRUE(rig.gate.screen()->retryButton()->isHidden());
    EXPECT_EQ(storedTokens(), std::nullopt);
    const std::vector<Json> requests = service.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["path"], "/v1/auth/logout");
    // The logout carries the access token, so it must be read before the stored pair is cleared.
    EXPECT_EQ(requests.back()["authorization"], "Bearer A");
}

TEST(AuthGate, StoredTokensSignInSilently) {
    TemporaryCoreEnvironment home;
    // This is the same access token as in the scenario below, so the service accepts it and no
    // browser is needed.
    storeTokens(QStringLiteral("A"), QStringLiteral("R"));
    FakeService service(Json{{"user", kUser}, {"access_token", "A"}});
    GateRig rig(service.url());
    ASSERT_TRUE(rig.waitRestored());
    ASSERT_TRUE(rig.signedIn());
    EXPECT_EQ(rig.gate.user()->displayName, QStringLiteral("Ops"));
}

TEST(AuthGate, SignOutWithTheServiceDownStillSignsOutQuietly) {
    TemporaryCoreEnvironment home;
    storeTokens(QStringLiteral("A"), QStringLiteral("R"));
    FakeService service(Json{{"user", kUser}, {"access_token", "A"}});
    GateRig rig(service.url());
    ASSERT_TRUE(rig.waitRestored());
    ASSERT_TRUE(rig.signedIn());
    // Set only after the restore, so that the restore gets normal answers and the 502 meets the
    // logout alone.
    service.setScenario(Json{{"routes", {{"POST /v1/auth/logout", {{"status", 502}, {"body", ""}}}}}});
    rig.signedIn()->signOut();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.gate.screen() != nullptr; }, 15000));
    // The repository reports a failed logout, as its own tests show, but the gate keeps it from
    // the user: the local tokens are gone and there is nothing left to do.
    EXPECT_EQ(rig.gate.screen()->shownError(), QString());
    EXPECT_EQ(storedTokens(), std::nullopt);
}

TEST(AuthGate, SignOutWithTheCoreGoneShowsTheFailure) {
    TemporaryCoreEnvironment home;
    storeTokens(QStringLiteral("A"), QStringLiteral("R"));
    // The gate's core is a link that goes away while the user is signed in.
    const QString link = home.filePath(QStringLiteral("halvo-core-link"));
    // The variable is read before the override below, and made absolute because a relative link
    // target would be looked up from the link's own folder.
    ASSERT_TRUE(QFile::link(QFileInfo(qEnvironmentVariable("HALVO_CORE_BIN")).absoluteFilePath(), link));
    ScopedEnvironment env;
    env.set("HALVO_CORE_BIN", link);
    FakeService service(Json{{"user", kUser}, {"access_token", "A"}});
    GateRig rig(service.url());
    ASSERT_TRUE(rig.waitRestored());
    ASSERT_TRUE(rig.signedIn());
    // Removes the link and leaves the real binary alone, so later tests still find it.
    ASSERT_TRUE(QFile::remove(link));

    rig.signedIn()->signOut();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.gate.screen() != nullptr; }, 15000));
    // Unlike a service failure, this one is shown, since the tokens are still on the machine.
    // Retry stays hidden, as no restore has failed.
    EXPECT_FALSE(rig.gate.screen()->shownError().isEmpty());
    EXPECT_TRUE(rig.gate.screen()->retryButton()->isHidden());
    // The service was told; the stored pair could not be cleared.
    EXPECT_EQ(service.requests().back()["path"], "/v1/auth/logout");
}

TEST(AuthGate, LanguageMenuSwitchesEveryTextAtOnceWithoutStoringIt) {
    LanguageReset reset;
    TemporaryCoreEnvironment home;
    AppAppearance appearance;
    appLanguagePreference().setValue(AppLanguagePreference::English);
    FakeService service;
    GateRig rig(service.url());
    ASSERT_TRUE(rig.waitRestored());
    AuthScreen* screen = rig.gate.screen();
    ASSERT_TRUE(screen);
    // Collects the texts a user could read. isVisibleTo(screen) leaves out widgets hidden inside
    // the screen, such as an unused retry button, without depending on whether the window itself
    // is shown.
    auto texts = [screen] {
        QStringList all;
        for (QLabel* label : screen->findChildren<QLabel*>()) {
            if (label->isVisibleTo(screen) && !label->text().isEmpty())
                all << label->text();
        }
        // Empty button texts are kept, unlike empty labels. A visible button with an icon alone
        // would therefore put an empty string in both lists and fail the comparison further down.
        for (QAbstractButton* button : screen->findChildren<QAbstractButton*>()) {
            if (button->isVisibleTo(screen))
                all << button->text();
        }
        return all;
    };
    const QStringList english = texts();
    EXPECT_TRUE(english.contains(QStringLiteral("Sign in to Halvo")));
    EXPECT_TRUE(english.contains(QStringLiteral("Continue in browser")));
    EXPECT_TRUE(english.contains(QStringLiteral("System operational · Secure connection enabled")));
    EXPECT_EQ(screen->languageButton()->text(), QStringLiteral("English"));
    EXPECT_TRUE(screen->logoAsset().endsWith(QStringLiteral("_en.png")));

    QList<QAction*> items = screen->languageMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("English"));
    EXPECT_TRUE(items[0]->isChecked());
    // trigger() has the effect of picking the entry, without opening the menu.
    items[1]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->titleLabel()->text() == QStringLiteral("登录哈沃"); }, 5000));
    EXPECT_EQ(rig.gate.screen(), screen) << "the screen was rebuilt";
    const QStringList chinese = texts();
    EXPECT_TRUE(chinese.contains(QStringLiteral("在浏览器中继续")));
    EXPECT_TRUE(chinese.contains(QStringLiteral("登录和注册会在浏览器中安全完成，验证后将自动返回桌面应用。")));
    EXPECT_TRUE(chinese.contains(QStringLiteral("密码仅在受保护的认证页面中输入。")));
    EXPECT_TRUE(chinese.contains(QStringLiteral("让每一台服务器，\n都清晰可控。")));
    // No visible text may be the same in both languages. A new label that reads alike in each,
    // such as a bare name, would fail here.
    for (const QString& text : english)
        EXPECT_FALSE(chinese.contains(text)) << text.toStdString() << " stayed";
    EXPECT_EQ(screen->languageButton()->text(), QStringLiteral("中文"));
    EXPECT_EQ(screen->languageButton()->toolTip(), QStringLiteral("选择语言"));
    EXPECT_FALSE(screen->logoAsset().endsWith(QStringLiteral("_en.png")));
    EXPECT_TRUE(items[1]->isChecked());
    EXPECT_FALSE(items[0]->isChecked());

    // Not stored: the core still has no language of ours.
    auto client = HalvoCoreRuntime::resolve().createClient();
    QObject receiver;
    Awaited<QList<AppSettingDto>> settings;
    client->listSettings(&receiver, settings.handler());
    // A missing key passes too; a stored zh would mean that the menu had written the choice to the
    // core.
    for (const AppSettingDto& setting : settings.value()) {
        if (setting.key == QStringLiteral("ui.language")) {
            EXPECT_NE(setting.value, QStringLiteral("zh"));
        }
    }
    client->close();
}

TEST(AuthGate, ThemeChangeRestylesTheSameScreen) {
    LanguageReset reset;
    TemporaryCoreEnvironment home;
    AppAppearance appearance;
    // Set before the gate exists, so the screen starts dark and the later switch is a real change.
    appThemeMode().setValue(AppThemeMode::Dark);
    FakeService service;
    GateRig rig(service.url());
    ASSERT_TRUE(rig.waitRestored());
    AuthScreen* screen = rig.gate.screen();
    ASSERT_TRUE(screen);
    screen->setError(std::make_exception_ptr(AuthException(QStringLiteral("kept"))));  // a state that must survive
    const QString dark = screen->logoAsset();
    EXPECT_TRUE(dark.contains(QStringLiteral("dark")));
    appThemeMode().setValue(AppThemeMode::Light);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->logoAsset().contains(QStringLiteral("light")); }, 5000));
    // The error was set on this one screen, so a rebuilt screen would differ in address and would
    // have lost "kept" as well.
    EXPECT_EQ(rig.gate.screen(), screen);
    EXPECT_EQ(screen->shownError(), QStringLiteral("kept"));
    // LanguageReset covers the language alone, so the theme is put back by hand.
    appThemeMode().setValue(AppThemeMode::System);
}

TEST(AuthGate, NarrowWindowGetsTheCompactLayout) {
    TemporaryCoreEnvironment home;
    FakeService service;
    GateRig rig(service.url());
    ASSERT_TRUE(rig.waitRestored());
    AuthScreen* screen = rig.gate.screen();
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->isCompact());
    // 700 must give the compact layout and 900 the wide one again, so the switch point lies
    // between them. The same screen has to change in both directions.
    rig.gate.resize(700, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isCompact(); }, 5000));
    // Called on the spot so that the list can be const. Visibility is judged against the screen,
    // which also leaves out labels whose enclosing widget is hidden.
    const QStringList shown = [&] {
        QStringList all;
        for (QLabel* label : screen->brandPanel()->findChildren<QLabel*>()) {
            if (label->isVisibleTo(screen))
                all << label->text();
        }
        return all;
    }();
    EXPECT_EQ(shown.size(), 1) << shown.join(QStringLiteral(" | ")).toStdString();
    // Pins the compact panel's fixed height; change the number together with the layout.
    EXPECT_EQ(screen->brandPanel()->height(), 196);
    rig.gate.resize(900, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isCompact(); }, 5000));
}

}  // namespace

#include "features/auth/tests/throwaway_ca.h"

namespace {

// The whole way over https, the service's certificate from a CA this test
// made and trusts: sign-in, then a fresh gate restores the session.
TEST(AuthGateTls, SignInAndRestoreOverHttps) {
    TemporaryCoreEnvironment home;
    ThrowawayCa ca;
    // Without this call the certificate is refused, as the next test shows. The result is held to
    // the end because both gates connect over https.
    auto trust = ca.trust();
    FakeService service(Json{{"user", kUser}, {"access_token", "A"}, {"refresh_token", "R"}}, ca.certPath(),
                        ca.keyPath());
    // Makes sure that the service took the certificate; over plain http the rest could pass
    // without testing TLS.
    ASSERT_EQ(service.url().scheme(), QStringLiteral("https"));
    {
        GateRig rig(service.url());
        ASSERT_TRUE(rig.waitRestored());
        ASSERT_TRUE(rig.gate.screen());
        QTest::mouseClick(rig.gate.screen()->signInButton(), Qt::LeftButton);
        // The message is evaluated only on failure, when the gate still has its screen and can say
        // why.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.signedIn() != nullptr; }, 15000))
            << rig.gate.screen()->shownError().toStdString();
    }
    // The first rig is destroyed by now, and any copy of the tokens it held in memory with it, so
    // this gate has to read them from the core.
    GateRig next(service.url());
    ASSERT_TRUE(next.waitRestored());
    ASSERT_TRUE(next.signedIn());
    EXPECT_EQ(service.requests().back()["path"], "/v1/auth/me");
}

// An untrusted certificate is a TLS failure, passed on with its own text.
TEST(AuthGateTls, UntrustedCertificateIsPassedOn) {
    ThrowawayCa ca;
    FakeService service(Json{{"user", kUser}}, ca.certPath(), ca.keyPath());
    HttpAuthApi api(service.url());
    QObject receiver;
    Awaited<AuthUser> me;
    api.me(QStringLiteral("A"), &receiver, me.handler());
    ASSERT_FALSE(me.result().ok());
    // An exception_ptr does not reveal its type, so it is thrown again to check for AuthTlsError.
    EXPECT_THROW(std::rethrow_exception(me.result().error()), AuthTlsError);
    // The general network text would send the user to check the connection and hide that the
    // certificate was the cause.
    EXPECT_NE(me.result().errorText(), QStringLiteral("无法连接认证服务，请检查网络后重试。"));
    EXPECT_TRUE(service.requests().empty()) << "the token crossed an untrusted connection";
}

}  // namespace
