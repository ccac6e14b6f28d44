// The settings page's state without widgets: how the settings group into
// sections, and loading and storing on the fake core.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "client/state/app_values.h"
#include "client/text/app_localizations.h"
#include "features/settings/settings_page_state.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"

namespace {

// The value defaults to an empty text, which describe prints as a bare "x.first=".
AppSettingView setting(const char* key, const char* value = "") {
    return {QString::fromUtf8(key), QString::fromUtf8(value), QString()};
}

// Each section as "title: key=value key=value".
QStringList describe(const QList<SettingsSection>& sections) {
    // One text per section lets a single comparison cover titles, section order, key order and
    // values.
    QStringList out;
    for (const SettingsSection& section : sections) {
        QStringList keys;
        for (const AppSettingView& view : section.settings)
            keys << view.key + "=" + view.value;
        out << section.title + ": " + keys.join(' ');
    }
    return out;
}

// Points core resolution at the fake core while it lives. Members are destroyed in reverse order,
// so the resolver goes before the environment it reads.
struct OnFakeCore {
    OnFakeCore() { env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_FAKE_CORE")); }
    ScopedEnvironment env;
    ScopedCoreResolver resolver{environmentCoreResolver()};
};

// The tests address these records by index: 0 is scan.enabled with false, 1 is ui.theme_mode with
// dark.
HalvoJson listed() {
    return {{"settings.list",
             {{"result",
               {{{"key", "scan.enabled"}, {"value", "false"}, {"updated_at", ""}},
                {{"key", "ui.theme_mode"}, {"value", "dark"}, {"updated_at", ""}}}}}}};
}

}  // namespace

TEST(SettingsSections, KnownKeysInTheirSectionsTheRestAdvancedThresholdsNever) {
    // The expected titles below are Chinese, so the language has to be set before the sections are
    // built.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    // In the first case ui.language arrives as en and later as zh, so zh shows. x.second keeps its
    // place before x.first although its value 2 comes last. Known keys that are not listed, such
    // as scan.interval_seconds, are simply skipped.
    const struct {
        const char* name;
        QList<AppSettingView> settings;
        QStringList sections;
    } cases[] = {
        {"known keys in a fixed order whatever the listed one; a later record wins",
         {setting("ui.language", "en"), setting("x.second"), setting("scan.max_concurrency", "3"),
          setting("alerts.usage_warning_percent", "75"), setting("x.first"), setting("scan.enabled", "true"),
          setting("agent.confirm_policy", "always"), setting("alerts.usage_critical_percent", "90"),
          setting("ui.theme_mode", "dark"), setting("ui.language", "zh"), setting("x.second", "2")},
         {"扫描配置: scan.enabled=true scan.max_concurrency=3", "安全策略: agent.confirm_policy=always",
          "外观: ui.theme_mode=dark ui.language=zh", "高级设置: x.second=2 x.first="}},
        {"only thresholds: nothing shows", {setting("alerts.usage_warning_percent", "75")}, {}},
        {"only unknown keys", {setting("ssh.custom_flag")}, {"高级设置: ssh.custom_flag="}},
    };
    for (const auto& c : cases) {
        // Adds the case's name to a failure message, as all cases share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(settingsSections(c.settings)), c.sections);
    }
}

TEST(SettingsPageState, LoadsThenStoresOneValuePerKeyAtATime) {
    OnFakeCore core;
    FakeCoreScenario fake(listed());
    int reschedules = 0;
    SettingsPageState state([&] { ++reschedules; });
    // Created before load, because the first signal is sent inside that call.
    QSignalSpy loaded(&state, &SettingsPageState::loaded);
    // A new state counts as loading before load is even called, so it has no sections yet.
    EXPECT_TRUE(state.isLoading());
    EXPECT_TRUE(state.sections().isEmpty());
    state.load();
    // The reply needs the event loop, which has not run since load was called.
    EXPECT_TRUE(state.isLoading());
    // qWaitFor runs the event loop, so the reply can arrive, and gives up after 15 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.isLoading(); }, 15000));
    EXPECT_EQ(loaded.size(), 2) << "once as it starts, once with the snapshot";
    EXPECT_EQ(state.settingCount(), 2);
    // One key belongs to scanning and one to appearance, so each makes a section of its own.
    ASSERT_EQ(state.sections().size(), 2);
    EXPECT_FALSE(state.bannerMessage().has_value());

    // The stored value changes nothing.
    QSignalSpy saving(&state, &SettingsPageState::savingChanged);
    // The record already holds false, so save returns before it sends a signal or a request.
    state.save(state.snapshot()->settings[0], QStringLiteral("false"));
    EXPECT_TRUE(saving.isEmpty());

    // The new answer carries t2 as its update time, a value the test never sends, so it can only
    // reach the state through the reply.
    fake.setScenario({{"settings.set", {{"result", {{"key", "scan.enabled"}, {"value", "true"}, {"updated_at", "t2"}}}}}});
    QSignalSpy stored(&state, &SettingsPageState::settingStored);
    state.save(state.snapshot()->settings[0], QStringLiteral("true"));
    // The key is marked inside the call, before a reply is possible.
    EXPECT_TRUE(state.savingKeys().contains(QStringLiteral("scan.enabled")));
    // A second change of the same key while it is stored is dropped.
    state.save(state.snapshot()->settings[0], QStringLiteral("true"));
    // An empty set marks the end of the save, since the key is freed after the snapshot has been
    // updated.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.savingKeys().isEmpty(); }, 15000));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0][0].value<AppSettingView>().updatedAt, QStringLiteral("t2"));
    EXPECT_EQ(state.snapshot()->settings[0].value, QStringLiteral("true"));
    EXPECT_EQ(reschedules, 1) << "a stored scan setting rearms the scans";
    // Two signals for two calls: the dropped one sent neither a start nor an end.
    ASSERT_EQ(saving.size(), 2);
    EXPECT_EQ(saving[0], (QVariantList{QStringLiteral("scan.enabled"), true}));
    EXPECT_EQ(saving[1], (QVariantList{QStringLiteral("scan.enabled"), false}));

    // Counts what reached the fake core. Each comparison adds 1 for a settings.set request and 0
    // for another, such as the settings.list of the load.
    int requests = 0;
    for (const auto& [pid, line] : fake.requests())
        requests += HalvoJson::parse(line).at("method") == "settings.set";
    EXPECT_EQ(requests, 1);
}

TEST(SettingsPageState, AFailedSaveShowsInTheBannerAndTheNextSaveClearsIt) {
    OnFakeCore core;
    HalvoJson scenario = listed();
    scenario["settings.set"] = {{"error", {{"code", "invalid_argument"}, {"message", "not a theme"}}}};
    FakeCoreScenario fake(scenario);
    // An empty reschedule function is accepted, as save tests it before calling it.
    SettingsPageState state({});
    state.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.isLoading(); }, 15000));
    // A copy, used for both saves below. It stays current because the first save fails and leaves
    // dark in place.
    const AppSettingView theme = state.snapshot()->settings[1];

    QSignalSpy stored(&state, &SettingsPageState::settingStored);
    // The value must differ from dark, or save would return without sending anything.
    state.save(theme, QStringLiteral("purple"));
    // The key is freed after a failure as well, so the same wait serves both outcomes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.savingKeys().isEmpty(); }, 15000));
    EXPECT_TRUE(stored.isEmpty());
    ASSERT_TRUE(state.errorText());
    EXPECT_TRUE(state.errorText()->contains(QStringLiteral("not a theme")));
    // The load itself reported no message, so the banner's text can only come from the failed
    // save.
    EXPECT_EQ(state.bannerMessage(), state.errorText());
    EXPECT_EQ(state.snapshot()->settings[1].value, QStringLiteral("dark"));

    // The fake core still answers with the error, so the cleared text has to be checked before the
    // event loop runs again.
    state.save(theme, QStringLiteral("light"));
    EXPECT_FALSE(state.errorText().has_value()) << "a new save clears the last error";
    // The request is not tied to the state, so the test waits for its reply before the state and
    // the fake core go away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.savingKeys().isEmpty(); }, 15000));
}
