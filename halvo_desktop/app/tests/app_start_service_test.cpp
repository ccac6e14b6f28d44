// The window of a build made with a sign-in service, on the real core: the
// sign-in gate as its first screen, and a browser sign-in that the user
// cancels while it waits.
#include <QAccessible>
#include <QHostAddress>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "app/app_root.h"
#include "client/text/app_localizations.h"
#include "features/auth/auth_gate.h"
#include "features/auth/auth_repository.h"
#include "features/auth/auth_screen.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"

TEST(ServiceBuild, OpensOnTheGateAndABrowserSignInCanBeCancelled) {
    ASSERT_EQ(builtInServiceUrl(), QUrl(QStringLiteral(HALVO_TEST_SERVICE_URL)));
    // As the app's entry does: the locale follows the language preference.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    TemporaryCoreEnvironment home;
    ScopedCoreResolver resolver(environmentCoreResolver());

    struct Case {
        AppLanguagePreference language;
        QString cancel;
        QString start;
    };
    const Case cases[] = {
        {AppLanguagePreference::English, QStringLiteral("Cancel"), QStringLiteral("Continue in browser")},
        {AppLanguagePreference::Chinese, QStringLiteral("取消"), QStringLiteral("在浏览器中继续")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancel.toStdString());
        appLanguagePreference().setValue(c.language);
        HalvoApp app;
        ASSERT_NE(app.gate(), nullptr);
        EXPECT_TRUE(app.gate()->isRestoring());
        app.resize(1024, 700);
        app.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.gate()->screen() != nullptr; }, 15000));
        EXPECT_EQ(app.dashboard(), nullptr);
        AuthScreen* screen = app.gate()->screen();
        EXPECT_EQ(screen->shownError(), QString());
        EXPECT_EQ(screen->signInButton()->text(), c.start);

        // The browser is the test's: it only notes the address.
        QUrl opened;
        app.gate()->repository()->setBrowserLauncher([&](const QUrl& url) {
            opened = url;
            return true;
        });
        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        EXPECT_TRUE(screen->isBusy());
        EXPECT_EQ(opened.adjusted(QUrl::RemovePath | QUrl::RemoveQuery), builtInServiceUrl());
        EXPECT_EQ(opened.path(), QStringLiteral("/v1/desktop/auth"));
        const quint16 port = app.gate()->repository()->browserLoginPort();
        ASSERT_GT(port, 0);
        EXPECT_TRUE(QUrlQuery(opened).queryItemValue(QStringLiteral("callback_url"), QUrl::FullyDecoded)
                        .contains(QStringLiteral(":%1/").arg(port)));
        // While it waits, the button cancels.
        EXPECT_TRUE(screen->signInButton()->isEnabled());
        EXPECT_EQ(screen->signInButton()->text(), c.cancel);
        // What a screen reader says for it.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(screen->signInButton());
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), c.cancel);
        EXPECT_TRUE(accessible->actionInterface() &&
                    accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        // At once, without waiting for the event loop.
        EXPECT_EQ(app.gate()->repository()->browserLoginPort(), 0);
        QTcpServer reuse;
        EXPECT_TRUE(reuse.listen(QHostAddress::LocalHost, port)) << "the listener's port is still taken";
        EXPECT_FALSE(screen->isBusy());
        EXPECT_EQ(screen->signInButton()->text(), c.start);
        EXPECT_TRUE(screen->signInButton()->isEnabled());
        EXPECT_EQ(screen->shownError(), QString()) << "a cancel is no failure";
        QTest::qWait(50);
        EXPECT_EQ(app.gate()->screen(), screen);
        EXPECT_EQ(screen->shownError(), QString());
    }
    appLanguagePreference().setValue(AppLanguagePreference::System);
}
