// The preferences read at start, and the settings snapshot they come from,
// on the fake core (its scenarios and request log).
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include "app_start.h"
#include "halvo_core_runtime.h"
#include "rpc_test_support.h"
#include "settings/settings_repository.h"
#include "test_cores.h"

namespace {

// Polls /proc while the event loop runs, for at most 10 s. An exited child keeps its entry until
// its parent reaps it, so true means the process was reaped too, not merely ended.
bool processGone(qint64 pid) {
    return QTest::qWaitFor([pid] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }, 10000);
}

// Held through a shared pointer that the callback copies, so a delivery after a timed-out wait
// still writes to live memory.
struct Loaded {
    bool done = false;
    InitialPreferences preferences;
};

// Runs one load to its end and returns what it delivered. On a timeout the wait records a failure
// and the default-made preferences come back, so the caller's comparison still runs.
InitialPreferences loadAndWait() {
    QObject receiver;
    auto loaded = std::make_shared<Loaded>();
    loadInitialPreferences(&receiver, [loaded](const InitialPreferences& p) {
        EXPECT_FALSE(loaded->done) << "preferences delivered twice";
        loaded->done = true;
        loaded->preferences = p;
    });
    // Delivery has to be asynchronous: a callback run inside loadInitialPreferences() would reach
    // callers that have not finished their own setup.
    EXPECT_FALSE(loaded->done) << "delivered before the event loop ran";
    EXPECT_TRUE(QTest::qWaitFor([&] { return loaded->done; }, 15000));
    return loaded->preferences;
}

SettingsSnapshot snapshotAndWait() {
    QObject receiver;
    std::optional<SettingsSnapshot> snapshot;
    // The repository is a temporary that dies at the end of this statement, so the pending load
    // must live on without it; only the receiver spans the wait.
    SettingsRepository().loadSnapshot(&receiver, [&](const SettingsSnapshot& s) { snapshot = s; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return snapshot.has_value(); }, 15000));
    return snapshot.value_or(SettingsSnapshot{});
}

// Builds the scenario for a successful settings.list. The settings stay a list in the given order
// with duplicates kept, which the case with two values for one key depends on. {"ui.language",
// "zh"} becomes one entry with that key and value plus a fixed updated_at.
HalvoJson settingsReply(std::initializer_list<std::pair<const char*, const char*>> settings) {
    HalvoJson list = HalvoJson::array();
    for (const auto& [key, value] : settings)
        list.push_back({{"key", key}, {"value", value}, {"updated_at", "2026-01-01T00:00:00Z"}});
    return {{"settings.list", {{"result", list}}}};
}

}  // namespace

// Two kinds of bad input end differently for the language: a value that is present but not
// recognised gives System, while a missing key, a malformed reply, an error or a crash gives
// English. The theme falls back to System in both.
TEST(InitialPreferences, FromTheCoresSettingsOrTheFallback) {
    struct Case {
        const char* name;
        HalvoJson scenario;
        InitialPreferences expected;
    };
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
    env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_FAKE_CORE"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A scenario for each case, so the log checked below holds this load's requests alone.
        FakeCoreScenario fake(c.scenario);
        EXPECT_EQ(loadAndWait(), c.expected);
        const auto requests = fake.requests();
        // Stops the test here when the log is empty, since the lines below index its first entry.
        ASSERT_EQ(requests.size(), 1u);
        // Compared as raw text, so a changed id, key order or an added params field fails too.
        EXPECT_EQ(requests[0].second, R"({"id":1,"method":"settings.list"})");
        EXPECT_TRUE(processGone(requests[0].first)) << "the core outlived its one request";
    }
}

// The scenario offers a dark theme on purpose: getting the fallback together with an empty request
// log shows that the core was never asked.
TEST(InitialPreferences, WithoutACoreSystemThemeAndEnglishAndNoProcess) {
    ScopedCoreResolver resolver(noCoreResolver());
    FakeCoreScenario fake(settingsReply({{"ui.theme_mode", "dark"}}));
    EXPECT_EQ(loadAndWait(), InitialPreferences::fallback());
    EXPECT_TRUE(fake.requests().empty());
}

TEST(SettingsRepository, SnapshotLabelsAndTexts) {
    {
        // Confined to this block so that the override ends before the next resolver is installed.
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
        EXPECT_EQ(s.message, std::nullopt);
        ASSERT_EQ(s.settings.size(), 2);
        EXPECT_EQ(s.settings[0], (AppSettingView{"ui.language", "zh", "2026-01-01T00:00:00Z"}));
        EXPECT_EQ(s.settings[1].key, QStringLiteral("scan.enabled"));
    }
    {
        FakeCoreScenario fake(HalvoJson{
            {"settings.list",
             {{"error", {{"code", "internal_error"}, {"message", "db locked"}, {"trace_id", "t1"}}}}}});
        const SettingsSnapshot s = snapshotAndWait();
        // An error leaves the list empty and puts the code, the trace id and the core's own text
        // into the message, so a failure can be told from a store without settings.
        EXPECT_TRUE(s.settings.isEmpty());
        EXPECT_EQ(s.message, QStringLiteral("无法连接 halvo-core，当前不展示设置示例："
                                              "HalvoRpcException(internal_error, trace_id: t1): db locked"));
    }
}

TEST(SettingsRepository, AReceiverGoneFirstClosesTheClientAndItsCore) {
    ScopedCoreResolver resolver(environmentCoreResolver());
    ScopedEnvironment env;
    env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_FAKE_CORE"));
    // The request stays unanswered, so the load is still pending when the receiver is destroyed.
    FakeCoreScenario fake(HalvoJson{{"settings.list", {{"never", true}}}});
    bool called = false;
    {
        QObject receiver;
        SettingsRepository().loadSnapshot(&receiver, [&](const SettingsSnapshot&) { called = true; });
        // Waits until the core has logged the request; without this the receiver could go before a
        // process exists, and there would be no pid to check below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requests().size() == 1; }, 15000));
    }
    EXPECT_TRUE(processGone(fake.requests().at(0).first));
    // Flushes events still queued, so that a late callback would show up before the final check.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(called);
}
