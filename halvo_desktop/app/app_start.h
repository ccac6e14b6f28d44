// The display preferences read from the core before the app's first window.
#pragma once

#include <functional>

#include <QList>

#include "client/state/app_values.h"
#include "features/settings/settings_repository.h"

struct InitialPreferences {
    AppThemeMode themeMode = AppThemeMode::System;
    AppLanguagePreference language = AppLanguagePreference::English;

    // What the app starts with when anything goes wrong.
    static InitialPreferences fallback() { return {AppThemeMode::System, AppLanguagePreference::English}; }
    bool operator==(const InitialPreferences&) const = default;
};

// The first "ui.theme_mode" (missing: "system") and the first "ui.language"
// (missing: "en"), mapped exactly.
InitialPreferences initialPreferencesFrom(const QList<AppSettingView>& settings);

// One settings.list on one core, then onDone on the event loop. Never fails:
// without a core, or when it fails, the missing settings give the system
// theme and English.
void loadInitialPreferences(QObject* receiver, std::function<void(const InitialPreferences&)> onDone);
