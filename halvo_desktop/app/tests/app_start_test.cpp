// The preferences read at start, and the settings snapshot they come from,
// on the fake core (its scenarios and request log); and the local build's
// window (no sign-in or release service) on the real core.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/app_root.h"
#include "app/app_start.h"
#include "app/dashboard_screen.h"
#include "app/navigation_rail.h"
#include "client/runtime/halvo_core_runtime.h"
#include "client/text/app_localizations.h"
#include "features/servers/server_page.h"
#include "features/settings/settings_page.h"
#include "features/settings/settings_repository.h"
#include "features/update/version_cards.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"

namespace {

// Starts a core process for a load, lets the settings code turn its reply into preferences or a
// snapshot, and then builds the whole window on the real core. The helpers make the asynchronous
// loads look synchronous by running the event loop until the callback has fired, so a test reads
// as a request, its result, and then a look at the fake core's log and at the process. The
// resolver and the environment have to be in place before a load begins. The window test also
// changes two process-wide values, the language preference and the network proxy, and sets them to
// System and NoProxy at its end.
bool processGone(qint64 pid) {
    // Linux keeps the /proc entry of a child that has exited but was not yet reaped, so true means
    // that it ended and was collected as well. False after 10 seconds means the entry is still
    // there.
    return QTest::qWaitFor([pid] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }, 10000);
}

// Shared between the waiting function and the callback, so a delivery after the wait has given up
// still writes to live memory and not to a finished stack frame.
struct Loaded {
    bool done = false;
    InitialPreferences preferences;
};

// Runs one load to its end. After a timeout it returns default-constructed preferences, with the
// failed expectation already recorded.
InitialPreferences loadAndWait() {
    QObject receiver;
    auto loaded = std::make_shared<Loaded>();
    loadInitialPreferences(&receiver, [loaded](const InitialPreferences& p) {
        // Checked before the flag is set: the first delivery passes, and another one that arrives
        // while the receiver lives fails.
        EXPECT_FALSE(loaded->done) << "preferences delivered twice";
        loaded->done = true;
        loaded->preferences = p;
    });
    // The load has to answer later even when there is no core to ask, so that a caller can finish
    // its own setup after the call.
    EXPECT_FALSE(loaded->done) << "delivered before the event loop ran";
    EXPECT_TRUE(QTest::qWaitFor([&] { return loaded->done; }, 15000));
    return loaded->preferences;
}

// The repository is a temporary that is gone at the end of its statement, so the pending load has
// to carry on without it; the receiver stays alive through the wait.
SettingsSnapshot snapshotAndWait() {
    QObject receiver;
    std::optional<SettingsSnapshot> snapshot;
    SettingsRepository().loadSnapshot(&receiver, [&](const SettingsSnapshot& s) { snapshot = s; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return snapshot.has_value(); }, 15000));
    // After a timeout the caller gets an empty snapshot, and its own checks can still run without
    // reading an empty optional.
    return snapshot.value_or(SettingsSnapshot{});
}

// Builds a scenario in which settings.list answers with one row for each pair, in the order given.
// The rows form an array and not an object, so a key given twice stays twice.
HalvoJson settingsReply(std::initializer_list<std::pair<const char*, const char*>> settings) {
    HalvoJson list = HalvoJson::array();
    for (const auto& [key, value] : settings)
        list.push_back({{"key", key}, {"value", value}, {"updated_at", "2026-01-01T00:00:00Z"}});
    return {{"settings.list", {{"result", list}}}};
}

}  // namespace

// Each row gets a fresh fake core, one load, and then a look at that core's log and process.
TEST(InitialPreferences, FromTheCoresSettingsOrTheFallback) {
    struct Case {
        const char* name;
        HalvoJson scenario;
        InitialPreferences expected;
    };
    // The language tells two defaults apart. A value that is present but not recognised, such as
    // "EN", gives System; a missing key or a reply without a usable list gives English. The theme
    // is System in both situations.
    const Case cases[] = {
        {"dark and Chinese", settingsReply({{"ui.theme_mode", "dark"}, {"ui.language", "zh"}}),
         {AppThemeMode::Dark, AppLanguagePreference::Chinese}},
        {"light and English", settingsReply({{"ui.language", "en"}, {"ui.theme_mode", "light"}}),
         {AppThemeMode::Light, AppLanguagePreference::English}},
        {"values compared exactly", settingsReply({{"ui.theme_mode", "Dark"}, {"ui.language", "EN"}}),
         {AppThemeMode::System, AppLanguagePreference::System}},
        {"untrimmed values", settingsReply({{"ui.theme_mode", " dark"}, {"ui.language", "zh "}}),
         {AppThemeMode::System, AppLanguagePreference::System}},
        {"the store's defaults", settingsReply({{"ui.theme_mode", "system"}, {"ui.language", "system"}}),
         {AppThemeMode::System, AppLanguagePreference::System}},
        {"the first of two wins",
         settingsReply({{"ui.theme_mode", "light"}, {"ui.theme_mode", "dark"}, {"ui.language", "zh"},
                        {"ui.language", "en"}}),
         {AppThemeMode::Light, AppLanguagePreference::Chinese}},
        {"missing keys", settingsReply({{"scan.enabled", "true"}}),
         {AppThemeMode::System, AppLanguagePreference::English}},
        {"a reply that is no list", {{"settings.list", {{"result", {{"ui.theme_mode", "dark"}}}}}},
         {AppThemeMode::System, AppLanguagePreference::English}},
        {"an error reply", {{"settings.list", {{"error", {{"code", "internal_error"}, {"message", "db"}}}}}},
         {AppThemeMode::System, AppLanguagePreference::English}},
        {"a crashing core", {{"settings.list", {{"exit", {{"code", 3}, {"stderr", "boom"}}}}}},
         {AppThemeMode::System, AppLanguagePreference::English}},
    };
    ScopedCoreResolver resolver(environmentCoreResolver());
    ScopedEnvironment env;
    // Has to be set before the first load, since that load starts the program named here.
    env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_FAKE_CORE"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCoreScenario fake(c.scenario);
        EXPECT_EQ(loadAndWait(), c.expected);
        const auto requests = fake.requests();
        // One request also in the error and crash rows, so a failed load is not tried again. It is
        // an ASSERT because the lines below index the first entry.
        ASSERT_EQ(requests.size(), 1u);
        // The raw text is compared, which also fixes the id at 1 and the absence of parameters.
        EXPECT_EQ(requests[0].second, R"({"id":1,"method":"settings.list"})");
        EXPECT_TRUE(processGone(requests[0].first)) << "the core outlived its one request";
    }
}

TEST(InitialPreferences, WithoutACoreSystemThemeAndEnglishAndNoProcess) {
    // The scenario below offers a dark theme, so a Dark result would show that a core was asked
    // after all.
    ScopedCoreResolver resolver(noCoreResolver());
    FakeCoreScenario fake(settingsReply({{"ui.theme_mode", "dark"}}));
    EXPECT_EQ(loadAndWait(), InitialPreferences::fallback());
    EXPECT_TRUE(fake.requests().empty());
}

TEST(SettingsRepository, SnapshotLabelsAndTexts) {
    {
        // The inner block ends this resolver before the next one is installed.
        ScopedCoreResolver resolver(noCoreResolver());
        const SettingsSnapshot s = snapshotAndWait();
        EXPECT_TRUE(s.settings.isEmpty());
        EXPECT_EQ(s.message, HalvoCoreRuntime::notReadyMessage());
    }
    ScopedCoreResolver resolver(environmentCoreResolver());
    ScopedEnvironment env;
    env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_FAKE_CORE"));
    {
        FakeCoreScenario fake(settingsReply({{"ui.language", "zh"}, {"scan.enabled", "true"}}));
        const SettingsSnapshot s = snapshotAndWait();
        // Success is an absent message, not an empty one.
        EXPECT_EQ(s.message, std::nullopt);
        // The snapshot keeps the reply's order and also carries keys that the start preferences do
        // not use, such as scan.enabled.
        ASSERT_EQ(s.settings.size(), 2);
        EXPECT_EQ(s.settings[0], (AppSettingView{"ui.language", "zh", "2026-01-01T00:00:00Z"}));
        EXPECT_EQ(s.settings[1].key, QStringLiteral("scan.enabled"));
    }
    {
        FakeCoreScenario fake(HalvoJson{
            {"settings.list",
             {{"error", {{"code", "internal_error"}, {"message", "db locked"}, {"trace_id", "t1"}}}}}});
        const SettingsSnapshot s = snapshotAndWait();
        EXPECT_TRUE(s.settings.isEmpty());
        // Only the error's message follows the fixed prefix; its code and trace id do not reach
        // the label.
        EXPECT_EQ(s.message, QStringLiteral("无法连接 halvo-core，当前不展示设置示例：db locked"));
    }
}

TEST(SettingsRepository, AReceiverGoneFirstClosesTheClientAndItsCore) {
    ScopedCoreResolver resolver(environmentCoreResolver());
    ScopedEnvironment env;
    env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_FAKE_CORE"));
    // The request stays unanswered, so the load can end only through the receiver's destruction.
    FakeCoreScenario fake(HalvoJson{{"settings.list", {{"never", true}}}});
    bool called = false;
    {
        QObject receiver;
        SettingsRepository().loadSnapshot(&receiver, [&](const SettingsSnapshot&) { called = true; });
        // Waits until the core has logged the request. Otherwise the receiver could go before
        // there is a running process to close.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requests().size() == 1; }, 15000));
    }
    EXPECT_TRUE(processGone(fake.requests().at(0).first));
    // Delivers what is still queued, so a callback posted before the receiver went would set the
    // flag now.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(called);
}

TEST(LocalBuild, OpensOnTheDashboardAndNeverCallsAService) {
    ASSERT_EQ(builtInServiceUrl(), std::nullopt) << "the default build has no service";
    // As the app's entry does: the locale follows the language preference.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    TemporaryCoreEnvironment home;
    home.env().set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_REAL_CORE"));
    ScopedCoreResolver resolver(environmentCoreResolver());
    // Every request of the app's network stack would come here first.
    QTcpServer catchAll;
    // Without a port argument the system picks a free one, which is passed to the proxy below.
    ASSERT_TRUE(catchAll.listen(QHostAddress::LocalHost));
    int connections = 0;
    // Counts a connection and closes it at once, so a stray request fails quickly and does not
    // hold up the test.
    QObject::connect(&catchAll, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = catchAll.nextPendingConnection()) {
            ++connections;
            socket->close();
        }
    });
    // Qt sockets with no proxy of their own use this one, so it has to be set before the first
    // window is built. The core is a separate process and is not counted here.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                     catchAll.serverPort()));

    struct Case {
        AppLanguagePreference language;
        QString versionLine;
        QString status;
        QSize size;
        const char* name;
    };
    // The project's version; a build number above 0 follows it.
    const PackageInfo package = PackageInfo::ofThisBuild();
    // toLongLong gives 0 for text that is no number, and the label is then the version alone.
    const QString version = versionLabel(package.version, package.buildNumber.toLongLong());
    // The expected line is built from the same version, so an empty one would let the label check
    // pass on its prefix alone.
    EXPECT_FALSE(package.version.isEmpty());
    const QString english = QStringLiteral("Updates are not configured for this build");
    const QString chinese = QStringLiteral("此版本未配置更新服务");
    const Case cases[] = {
        {AppLanguagePreference::English, QStringLiteral("Current version ") + version, english, {1024, 700}, "en-1024"},
        {AppLanguagePreference::Chinese, QStringLiteral("当前版本 ") + version, chinese, {1024, 700}, "zh-1024"},
        {AppLanguagePreference::English, QStringLiteral("Current version ") + version, english, {1920, 1080}, "en-1920"},
        {AppLanguagePreference::Chinese, QStringLiteral("当前版本 ") + version, chinese, {1920, 1080}, "zh-1920"},
    };
    // Saved for a person to look at.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Runs the posted and pending events first, so that layout changes and repaints from the last
    // step are in the picture.
    auto save = [&](QWidget& window, const QString& name) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().toImage().save(folder + QStringLiteral("/local-") + name + QStringLiteral(".png")));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the window is built, so its first texts are already in the case's language.
        appLanguagePreference().setValue(c.language);
        HalvoApp app;
        EXPECT_EQ(app.gate(), nullptr);
        DashboardScreen* dashboard = app.dashboard();
        ASSERT_NE(dashboard, nullptr) << "the dashboard is the window's content from the start";
        app.resize(c.size);
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
        QCoreApplication::processEvents();
        EXPECT_TRUE(dashboard->isVisible());
        EXPECT_TRUE(dashboard->rail()->isVisible());
        EXPECT_NE(qobject_cast<ServerPage*>(dashboard->sectionPage()), nullptr);
        // No user: no account footer, so no update button either.
        EXPECT_FALSE(dashboard->rail()->accountFooter()->isVisible());
        // isVisible is false for a child of a hidden parent, whatever the child's own setting.
        EXPECT_FALSE(dashboard->rail()->accountFooter()->updateButton()->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dashboard->loadingServers(); }, 15000));
        save(app, QStringLiteral("first-") + QString::fromLatin1(c.name));

        dashboard->showSection(AppSection::Settings);
        // Fetched again after the switch: the page read earlier belonged to the servers section.
        auto* settings = qobject_cast<SettingsPage*>(dashboard->sectionPage());
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !settings->isLoading(); }, 15000));
        EXPECT_EQ(settings->signOutButton(), nullptr);
        // Searches the whole page by object name, so a button that exists without being returned
        // by the accessor is found too.
        EXPECT_EQ(settings->findChild<QPushButton*>(QStringLiteral("sign-out-button")), nullptr);
        VersionStatusCard* card = settings->versionCard();
        EXPECT_FALSE(card->updatesConfigured());
        EXPECT_TRUE(card->isVisible());
        EXPECT_EQ(card->versionsLabel()->text(), c.versionLine);
        EXPECT_EQ(card->statusLabel()->text(), c.status);
        EXPECT_FALSE(card->checkButton()->isVisible());
        EXPECT_FALSE(card->downloadButton()->isVisible());
        save(app, QStringLiteral("settings-") + QString::fromLatin1(c.name));

        // Asked anyway, the dashboard has nothing to ask.
        dashboard->checkForUpdates();
        EXPECT_FALSE(dashboard->checkingVersion());
        // Gives a late answer 200 ms to arrive before the result and the error are checked to be
        // still unset.
        QTest::qWait(200);
        EXPECT_EQ(dashboard->versionResult(), std::nullopt);
        EXPECT_EQ(dashboard->versionError(), std::nullopt);
    }
    appLanguagePreference().setValue(AppLanguagePreference::System);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Read after the four windows have come and gone, so it covers their start, both pages and the
    // update check.
    EXPECT_EQ(connections, 0) << "a local build made a network request";
}
