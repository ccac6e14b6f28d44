/*
 * Tests the small observable values that hold client state: a set that alters the value emits
 * changed(), and a set to an equal value stays silent. A shared helper plays a list of sets
 * against a QSignalSpy. The optional time is tested step by step, since its equality is about
 * instants.
 */
#include "client/state/app_values.h"

#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// counts[i] is the running total of signals after sets[i], not the number for that step, and both
// lists need the same length. A flag that starts at false and is set to false, true, true, false
// gives 0, 1, 1, 2.
template <typename Value, typename T>
void expectChangesOnlyOnRealChange(Value& value, const std::vector<T>& sets, const std::vector<int>& counts) {
    QSignalSpy spy(&value, &Value::changed);
    for (size_t i = 0; i < sets.size(); ++i) {
        value.setValue(sets[i]);
        EXPECT_EQ(spy.count(), counts[i]) << "after set " << i;
        EXPECT_EQ(value.value(), sets[i]);
    }
}

TEST(AppValues, FlagSignalsOnlyRealChanges) {
    FlagValue flag;
    EXPECT_FALSE(flag.value());
    expectChangesOnlyOnRealChange(flag, std::vector<bool>{false, true, true, false}, {0, 1, 1, 2});
}

TEST(AppValues, ThemeModeStartsAtSystemAndSignalsOnlyRealChanges) {
    ThemeModeValue mode;
    EXPECT_EQ(mode.value(), AppThemeMode::System);
    expectChangesOnlyOnRealChange(
        mode, std::vector{AppThemeMode::System, AppThemeMode::Dark, AppThemeMode::Dark, AppThemeMode::Light},
        {0, 1, 1, 2});
}

TEST(AppValues, LanguagePreferenceStartsAtSystemAndSignalsOnlyRealChanges) {
    LanguagePreferenceValue preference;
    EXPECT_EQ(preference.value(), AppLanguagePreference::System);
    expectChangesOnlyOnRealChange(preference,
                                  std::vector{AppLanguagePreference::English, AppLanguagePreference::English,
                                              AppLanguagePreference::Chinese, AppLanguagePreference::System},
                                  {1, 1, 2, 3});
}

TEST(AppValues, OptionalTimeComparesInstants) {
    const QDateTime utc(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc());
    // This reads 16:00 at UTC+8, the same instant as 08:00 UTC, so setting it after utc must not
    // signal although the clock time differs.
    const QDateTime sameInstantElsewhere = utc.toTimeZone(QTimeZone(8 * 3600));
    OptionalTimeValue time;
    EXPECT_FALSE(time.value().has_value());
    QSignalSpy spy(&time, &OptionalTimeValue::changed);
    time.setValue(std::nullopt);
    EXPECT_EQ(spy.count(), 0);
    time.setValue(utc);
    EXPECT_EQ(spy.count(), 1);
    time.setValue(sameInstantElsewhere);
    EXPECT_EQ(spy.count(), 1);
    time.setValue(utc.addSecs(1));
    EXPECT_EQ(spy.count(), 2);
    time.setValue(std::nullopt);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_FALSE(time.value().has_value());
}

}  // namespace
