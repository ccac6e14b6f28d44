// The settings repository against the real core and the fake one, and the
// setting metadata in both languages.
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include "client/runtime/halvo_core_runtime.h"
#include "features/settings/settings_repository.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"

namespace {

// Passing the locale explicitly keeps these checks independent of the language the application is
// set to.
const QLocale kZh(QLocale::Chinese, QLocale::China);
const QLocale kEn(QLocale::English, QLocale::UnitedStates);

// Linux keeps the /proc entry of an ended child until its parent has collected it, so this waits
// for the process to be cleaned up as well as ended, for up to 10 seconds.
bool processGone(qint64 pid) {
    return QTest::qWaitFor([pid] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }, 10000);
}

// Turns the callback into a plain return value. The optional tells "no reply yet" from an empty
// snapshot, and the receiver lives until the wait is over.
SettingsSnapshot loadAndWait() {
    QObject receiver;
    std::optional<SettingsSnapshot> snapshot;
    SettingsRepository().loadSnapshot(&receiver, [&](const SettingsSnapshot& s) { snapshot = s; });
    // The callback must not run inside loadSnapshot() itself: callers may rely on finishing their
    // own setup first.
    EXPECT_FALSE(snapshot) << "delivered before the event loop ran";
    EXPECT_TRUE(QTest::qWaitFor([&] { return snapshot.has_value(); }, 15000));
    // After a timeout the caller gets an empty snapshot, so the test fails on its checks instead
    // of crashing.
    return snapshot.value_or(SettingsSnapshot{});
}

// The same wait for a save, where a failure is also a reply: the result is set either way and the
// caller looks at ok().
HalvoResult<AppSettingView> saveAndWait(const QString& key, const QString& value) {
    QObject receiver;
    std::optional<HalvoResult<AppSettingView>> result;
    SettingsRepository().saveSetting(key, value, &receiver,
                                     [&](const HalvoResult<AppSettingView>& r) { result = r; });
    EXPECT_FALSE(result) << "delivered before the event loop ran";
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 15000));
    // A timeout becomes a failure with the text "none", which no caller mistakes for success.
    return result.value_or(HalvoResult<AppSettingView>::failure(std::make_exception_ptr(std::runtime_error("none"))));
}

// Each test gets its own temporary home, so a value stored in one does not show up in the next.
struct RealCore {
    RealCore() { home.env().set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_REAL_CORE")); }
    TemporaryCoreEnvironment home;
    ScopedCoreResolver resolver{environmentCoreResolver()};
};

}  // namespace

// The order is part of the check, as later lines pick the scan interval by its index, 1.
TEST(SettingsRepositoryRealCore, ListsTheNineKeysInOrderAndStoresTrimmedValues) {
    RealCore core;
    const SettingsSnapshot before = loadAndWait();
    EXPECT_EQ(before.message, std::nullopt);
    QStringList keys;
    for (const AppSettingView& view : before.settings)
        keys << view.key;
    EXPECT_EQ(keys, (QStringList{"scan.enabled", "scan.interval_seconds", "scan.max_concurrency",
                                 "alerts.usage_warning_percent", "alerts.usage_critical_percent",
                                 "risk.high_command_policy", "agent.confirm_policy", "ui.theme_mode",
                                 "ui.language"}));

    // The blanks around 600 are gone from the reply, so callers need not trim before saving.
    const HalvoResult<AppSettingView> saved = saveAndWait("scan.interval_seconds", " 600 ");
    ASSERT_TRUE(saved.ok()) << saved.errorText().toStdString();
    EXPECT_EQ(saved.value().key, QStringLiteral("scan.interval_seconds"));
    EXPECT_EQ(saved.value().value, QStringLiteral("600"));
    EXPECT_FALSE(saved.value().updatedAt.isEmpty());

    const SettingsSnapshot after = loadAndWait();
    ASSERT_EQ(after.settings.size(), 9);
    // Compares the whole entry, including its time of change: the save reply and a later load must
    // agree.
    EXPECT_EQ(after.settings[1], saved.value());
}

TEST(SettingsRepositoryRealCore, ARefusedValueCarriesTheCoresText) {
    RealCore core;
    // 5 is below the lower bound of 30. The core refuses it itself, so the range holds even for
    // callers that skip the page's own check.
    const HalvoResult<AppSettingView> refused = saveAndWait("scan.interval_seconds", "5");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.errorText().contains(QStringLiteral("scan.interval_seconds must be between 30 and 8640")))
        << refused.errorText().toStdString();
    // A refused save leaves the default of 300 in place.
    EXPECT_EQ(loadAndWait().settings[1].value, QStringLiteral("300"));
}

TEST(SettingsRepository, WithoutACoreNothingStarts) {
    ScopedCoreResolver resolver(noCoreResolver());
    ScopedEnvironment env;
    // The variable names a working fake core while the resolver finds none. The empty request list
    // at the end thus proves that the resolver decides and no process was asked.
    env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_FAKE_CORE"));
    FakeCoreScenario fake;
    const SettingsSnapshot snapshot = loadAndWait();
    EXPECT_TRUE(snapshot.settings.isEmpty());
    EXPECT_EQ(snapshot.message, HalvoCoreRuntime::notReadyMessage());

    const HalvoResult<AppSettingView> saved = saveAndWait("ui.theme_mode", "dark");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.errorText(), HalvoCoreRuntime::notReadyMessage());
    // The error travels as a stored exception, so it is thrown again here to check its type as
    // well as its text.
    EXPECT_THROW(std::rethrow_exception(saved.error()), SettingsRepositoryException);
    EXPECT_TRUE(fake.requests().empty());
}

// Both calls are scripted to end the core instead of answering, with different codes and last
// words, so the two errors can be told apart.
TEST(SettingsRepository, ACoreExitingMidCallGivesItsMessageAndIsGone) {
    ScopedCoreResolver resolver(environmentCoreResolver());
    ScopedEnvironment env;
    env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_FAKE_CORE"));
    FakeCoreScenario fake(HalvoJson{{"settings.list", {{"exit", {{"code", 3}, {"stderr", "disk gone"}}}}},
                                    {"settings.set", {{"exit", {{"code", 4}, {"stderr", "db gone"}}}}}});
    const SettingsSnapshot snapshot = loadAndWait();
    EXPECT_TRUE(snapshot.settings.isEmpty());
    ASSERT_TRUE(snapshot.message);
    // The exit code and the core's last words stay in the error's own text.
    EXPECT_EQ(snapshot.message, QStringLiteral("无法连接 halvo-core，当前不展示设置示例：本地服务已退出"));

    const HalvoResult<AppSettingView> saved = saveAndWait("ui.theme_mode", "dark");
    ASSERT_FALSE(saved.ok());
    // Unlike the load message, which stays general, the text of a failed save carries what the
    // core wrote before it ended.
    EXPECT_TRUE(saved.errorText().contains(QStringLiteral("db gone"))) << saved.errorText().toStdString();

    const auto requests = fake.requests();
    // Exactly one request for each call: a core that ends midway is not asked again.
    ASSERT_EQ(requests.size(), 2u);
    // The id is 1 although this is the second request recorded, so the numbering does not carry on
    // from the list call.
    EXPECT_EQ(requests[1].second, R"({"id":1,"method":"settings.set","params":{"key":"ui.theme_mode","value":"dark"}})");
    for (const auto& [pid, line] : requests)
        EXPECT_TRUE(processGone(pid)) << line;
}

TEST(AppSettingView, MetadataInBothLanguages) {
    // One row for each known key, plus an unknown one. An empty range means the setting has no
    // bounds, and optionValues holds the stored values in the order they are offered.
    struct Case {
        const char* key;
        SettingEditorKind editor;
        const char16_t* zhTitle;
        const char16_t* enTitle;
        std::optional<SettingRange> range;
        const char16_t* zhUnit;
        const char16_t* enUnit;
        QStringList optionValues;
    };
    const Case cases[] = {
        {"scan.enabled", SettingEditorKind::Toggle, u"自动扫描", u"Automatic scanning", {}, u"", u"", {}},
        {"scan.interval_seconds", SettingEditorKind::Number, u"扫描间隔", u"Scan interval", SettingRange{30, 8640},
         u"秒", u"sec", {}},
        {"scan.max_concurrency", SettingEditorKind::Number, u"扫描并发", u"Scan concurrency", SettingRange{1, 20},
         u"台", u"hosts", {}},
        {"alerts.usage_warning_percent", SettingEditorKind::Number, u"资源告警阈值", u"Resource warning threshold",
         SettingRange{1, 99}, u"", u"", {}},
        {"alerts.usage_critical_percent", SettingEditorKind::Number, u"资源严重阈值",
         u"Resource critical threshold", SettingRange{1, 100}, u"", u"", {}},
        {"risk.high_command_policy", SettingEditorKind::Select, u"高风险命令策略", u"High-risk command policy", {},
         u"", u"", {"confirm", "audit_only", "block"}},
        {"agent.confirm_policy", SettingEditorKind::Select, u"Agent 确认策略", u"Agent confirmation policy", {}, u"",
         u"", {"always", "smart"}},
        {"ui.theme_mode", SettingEditorKind::Select, u"界面主题", u"Theme", {}, u"", u"", {"system", "light", "dark"}},
        {"ui.language", SettingEditorKind::Select, u"语言", u"Language", {}, u"", u"", {"system", "zh", "en"}},
        {"ssh.custom_flag", SettingEditorKind::Text, u"ssh.custom_flag", u"ssh.custom_flag", {}, u"", u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The value "1" and the time "t" fit few of these keys, which does no harm: everything
        // checked below follows from the key alone.
        const AppSettingView view{c.key, "1", "t"};
        EXPECT_EQ(view.editorKind(), c.editor);
        EXPECT_EQ(view.titleForLocale(kZh), QString::fromUtf16(c.zhTitle));
        EXPECT_EQ(view.titleForLocale(kEn), QString::fromUtf16(c.enTitle));
        EXPECT_EQ(settingRangeFor(c.key), c.range);
        EXPECT_EQ(settingUnitLabel(view, kZh), QString::fromUtf16(c.zhUnit));
        EXPECT_EQ(settingUnitLabel(view, kEn), QString::fromUtf16(c.enUnit));
        QStringList zhValues, enValues;
        for (const AppSettingOption& o : view.optionsForLocale(kZh))
            zhValues << o.value;
        for (const AppSettingOption& o : view.optionsForLocale(kEn))
            enValues << o.value;
        EXPECT_EQ(zhValues, c.optionValues);
        EXPECT_EQ(enValues, c.optionValues);
        // Without a locale the options come in Chinese, labels included, not just with the same
        // values.
        EXPECT_EQ(view.options(), view.optionsForLocale(kZh));
        EXPECT_FALSE(view.descriptionForLocale(kZh).isEmpty());
        // Settings with a range get it added to their help text, so only the others have help
        // equal to the description.
        if (!c.range) {
            EXPECT_EQ(view.editHelperForLocale(kEn), view.descriptionForLocale(kEn));
        }
    }
}

TEST(AppSettingView, TextsHelpAndDisplayValues) {
    const AppSettingView interval{"scan.interval_seconds", "300", ""};
    // The range is joined differently in each language: a spaced hyphen in Chinese, an en dash
    // without spaces in English.
    EXPECT_EQ(interval.editHelperForLocale(kZh), QStringLiteral("App 运行期间自动扫描的间隔秒数。范围：30 - 8640。"));
    EXPECT_EQ(interval.editHelperForLocale(kEn),
              QStringLiteral("Seconds between automatic scans while the app is running. Range: 30\u20138640."));
    const AppSettingView concurrency{"scan.max_concurrency", "3", ""};
    EXPECT_EQ(concurrency.editHelperForLocale(kEn),
              QStringLiteral("Maximum number of servers to connect to at the same time. Range: 1\u201320."));

    // An unknown key still gets usable texts: a general description, no options, and the same
    // words as help.
    const AppSettingView custom{"ssh.custom_flag", "", ""};
    EXPECT_EQ(custom.descriptionForLocale(kZh), QStringLiteral("自定义设置。"));
    EXPECT_EQ(custom.descriptionForLocale(kEn), QStringLiteral("Custom setting."));
    EXPECT_EQ(custom.editHelperForLocale(kEn), QStringLiteral("Custom setting."));
    EXPECT_TRUE(custom.optionsForLocale(kZh).isEmpty());
    EXPECT_EQ(custom.displayValueForLocale(kZh), QStringLiteral("未设置"));
    EXPECT_EQ(custom.displayValueForLocale(kEn), QStringLiteral("Not set"));
    // Only a truly empty value reads as not set; two spaces are shown as they are.
    EXPECT_EQ((AppSettingView{"x", "  ", ""}).displayValueForLocale(kEn), QStringLiteral("  "));

    const AppSettingView theme{"ui.theme_mode", "dark", ""};
    // Options are picked by position, so their order counts: system, light, dark puts dark at
    // index 2.
    EXPECT_EQ(theme.optionsForLocale(kZh)[2],
              (AppSettingOption{"dark", QStringLiteral("深色"), QStringLiteral("始终使用深色界面。")}));
    EXPECT_EQ(theme.optionsForLocale(kEn)[0],
              (AppSettingOption{"system", "Follow system", "Match the system appearance."}));
    const AppSettingView agent{"agent.confirm_policy", "smart", ""};
    EXPECT_EQ(agent.optionsForLocale(kEn)[1].label, QStringLiteral("Smart confirmation"));
    EXPECT_EQ(agent.optionsForLocale(kZh)[0].label, QStringLiteral("每次确认（默认）"));

    // Any Chinese region reads Chinese; every other language English.
    EXPECT_EQ(theme.titleForLocale(QLocale(QStringLiteral("zh_TW"))), QStringLiteral("界面主题"));
    EXPECT_EQ(theme.titleForLocale(QLocale(QStringLiteral("zh_Hant_HK"))), QStringLiteral("界面主题"));
    EXPECT_EQ(theme.titleForLocale(QLocale(QStringLiteral("fr"))), QStringLiteral("Theme"));
    EXPECT_EQ(theme.titleForLocale(QLocale(QStringLiteral("ja_JP"))), QStringLiteral("Theme"));
    // Units choose their language by the same rule as titles, so a number and its label never mix
    // languages.
    EXPECT_EQ(settingUnitLabel(interval, QLocale(QStringLiteral("zh_TW"))), QStringLiteral("秒"));
    EXPECT_EQ(settingUnitLabel(interval, QLocale(QStringLiteral("fr"))), QStringLiteral("sec"));
}
