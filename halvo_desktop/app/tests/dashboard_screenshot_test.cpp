// The app as it opens on a real core, in the theme and language stored
// through that core (a local build: on the dashboard), and the dashboard
// page in them: dark Chinese and light English, saved as PNGs in the
// test's build folder (screenshots/) for a person to look at.
#include <QDir>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app_root.h"
#include "app/app_start.h"
#include "app/dashboard_screen.h"
#include "app/navigation_rail.h"
#include "client/rpc/halvo_rpc_client.h"
#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "features/agent/agent_page.h"
#include "features/servers/server_page.h"
#include "testing/glyph_check.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"

namespace {

// Goes through resolveCore(), so the value lands in whichever core the caller's resolver selects.
// The check on the echoed value doesn't stop the function, so the client is closed even when the
// reply is wrong.
void storeSetting(const QString& key, const QString& value) {
    std::unique_ptr<HalvoRpcClient> client = resolveCore().createClient();
    QObject receiver;
    Awaited<AppSettingDto> stored;
    client->setSetting(SetAppSettingRequest{key, value}, &receiver, stored.handler());
    EXPECT_EQ(stored.value().value, value);
    client->close();
}

// Turns the callback-style load into a plain return value: the wait keeps the event loop running
// until the callback fills loaded, for at most 15 seconds. On a timeout the test is marked failed
// and carries on with the fallback preferences, so an empty optional is never read.
InitialPreferences loadPreferences() {
    QObject receiver;
    std::optional<InitialPreferences> loaded;
    loadInitialPreferences(&receiver, [&](const InitialPreferences& p) { loaded = p; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return loaded.has_value(); }, 15000));
    return loaded.value_or(InitialPreferences::fallback());
}

}  // namespace

TEST(RealCoreTest, DashboardOpensInTheStoredThemeAndLanguage) {
    TemporaryCoreEnvironment home;
    ScopedCoreResolver resolver(environmentCoreResolver());
    // The system language offered here is en-US, while the first case expects Chinese texts, so
    // that case passes only if the stored language wins.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    struct Case {
        const char* theme;
        const char* language;
        // Names two pictures: "dashboard-zh-dark.png" is the page on its own, and with "app-" in
        // front it is the whole app.
        const char* file;
        bool dark;
        QString serversLabel;
        QString title;
    };
    const Case cases[] = {
        {"dark", "zh", "dashboard-zh-dark.png", true, QStringLiteral("服务器"), QStringLiteral("哈沃（Halvo）")},
        {"light", "en", "dashboard-en-light.png", false, QStringLiteral("Servers"), QStringLiteral("Halvo")},
    };
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Both settings are stored before they are loaded, and the loaded values are applied
        // before any window is built. Each pass overwrites the same two keys in the one core.
        storeSetting(QStringLiteral("ui.theme_mode"), QString::fromLatin1(c.theme));
        storeSetting(QStringLiteral("ui.language"), QString::fromLatin1(c.language));
        const InitialPreferences preferences = loadPreferences();
        appThemeMode().setValue(preferences.themeMode);
        appLanguagePreference().setValue(preferences.language);

        HalvoApp app;
        app.resize(1600, 1000);
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
        // A build without a service opens on the dashboard: no gate.
        EXPECT_EQ(app.gate(), nullptr);
        // Fatal, because the lines below dereference the dashboard.
        ASSERT_NE(app.dashboard(), nullptr);
        EXPECT_EQ(app.windowTitle(), c.title);
        EXPECT_NE(qobject_cast<ServerPage*>(app.dashboard()->sectionPage()), nullptr);
        // Delivers events still queued by the show, so that the grab doesn't catch a half-updated
        // window.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(app.grab().toImage().save(folder + QStringLiteral("/app-") + QString::fromLatin1(c.file)));
        app.hide();

        // The page itself, as the gate builds it for a signed-in user.
        DashboardScreen page(std::nullopt, nullptr);
        DashboardScreen* dashboard = &page;
        page.resize(1600, 1000);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(dashboard->rail()->button(AppSection::Servers)->text(), c.serversLabel);
        // Compares two booleans: the light case expects false, so it proves only that the palette
        // differs from the dark one.
        EXPECT_EQ(AppPalette::of(dashboard) == AppPalette::dark(), c.dark);
        auto* servers = qobject_cast<ServerPage*>(dashboard->sectionPage());
        ASSERT_NE(servers, nullptr);
        EXPECT_EQ(dashboard->pageContextBus()->current().pageKey, QStringLiteral("servers"));
        EXPECT_EQ(dashboard->agentPage()->width(), 380);

        // Chinese without boxes.
        for (NavButton* button : dashboard->rail()->buttonsInOrder())
            EXPECT_TRUE(everyGlyphPresent(button->text(), button->font())) << button->text().toStdString();
        EXPECT_TRUE(everyGlyphPresent(dashboard->rail()->assistantLabel()->text(),
                                      dashboard->rail()->assistantLabel()->font()));

        const QImage shot = page.grab().toImage();
        // A grab is measured in device pixels, so this equality holds only at a scale factor of 1.
        EXPECT_EQ(shot.size(), QSize(1600, 1000));
        // The point is 100 pixels from the left edge and 100 above the bottom. It has to stay
        // inside the rail and clear of its buttons and text, because the colour must match
        // exactly.
        EXPECT_EQ(shot.pixelColor(100, 900), AppPalette::of(dashboard).navSurface) << "the rail's ground";
        EXPECT_TRUE(shot.save(folder + QLatin1Char('/') + QString::fromLatin1(c.file)));
    }
}
