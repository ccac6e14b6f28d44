/*
 * Holds each value and emits changed() only after storing the new one, so a directly connected
 * slot that calls value() reads the new state. Setting an equal value returns first, which also
 * stops two values that mirror each other from looping.
 */
#include "client/state/app_values.h"

#include <utility>

FlagValue::FlagValue(bool initial, QObject* parent) : QObject(parent), value_(initial) {}

void FlagValue::setValue(bool value) {
    if (value == value_)
        return;
    value_ = value;
    emit changed();
}

OptionalTimeValue::OptionalTimeValue(std::optional<QDateTime> initial, QObject* parent)
    : QObject(parent), value_(std::move(initial)) {}

void OptionalTimeValue::setValue(std::optional<QDateTime> value) {
    // Two unset values are equal, while unset against any time is a change. 10:00 UTC over 12:00
    // at UTC+2 is equal, so the stored value keeps its old zone.
    if (value == value_)
        return;
    value_ = std::move(value);
    emit changed();
}

ThemeModeValue::ThemeModeValue(AppThemeMode initial, QObject* parent) : QObject(parent), value_(initial) {}

void ThemeModeValue::setValue(AppThemeMode value) {
    if (value == value_)
        return;
    value_ = value;
    emit changed();
}

LanguagePreferenceValue::LanguagePreferenceValue(AppLanguagePreference initial, QObject* parent)
    : QObject(parent), value_(initial) {}

void LanguagePreferenceValue::setValue(AppLanguagePreference value) {
    if (value == value_)
        return;
    value_ = value;
    emit changed();
}

AppThemeMode themeModeFromSetting(const QString& value) {
    if (value == QStringLiteral("light"))
        return AppThemeMode::Light;
    if (value == QStringLiteral("dark"))
        return AppThemeMode::Dark;
    // The match is case-sensitive: "Dark" and an empty setting both end here.
    return AppThemeMode::System;
}
