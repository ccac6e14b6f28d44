/*
 * Turns the stored settings into the theme and language the app starts with. A snapshot and a
 * thrown exception both lead to onDone, so startup can wait for that one call.
 */
#include "app/app_start.h"

#include "client/text/app_localizations.h"

InitialPreferences initialPreferencesFrom(const QList<AppSettingView>& settings) {
    auto first = [&settings](const QString& key, const QString& missing) {
        for (const AppSettingView& setting : settings) {
            // The first match wins, so later duplicates of a key have no effect.
            if (setting.key == key)
                return setting.value;
        }
        return missing;
    };
    return {themeModeFromSetting(first(QStringLiteral("ui.theme_mode"), QStringLiteral("system"))),
            languagePreferenceFromSetting(first(QStringLiteral("ui.language"), QStringLiteral("en")))};
}

void loadInitialPreferences(QObject* receiver, std::function<void(const InitialPreferences&)> onDone) {
    try {
        SettingsRepository().loadSnapshot(receiver, [onDone](const SettingsSnapshot& snapshot) {
            onDone(initialPreferencesFrom(snapshot.settings));
        });
    } catch (...) {
        // Queued, so onDone runs after this function has returned, and is dropped if receiver is
        // destroyed first.
        QMetaObject::invokeMethod(
            receiver, [onDone] { onDone(InitialPreferences::fallback()); }, Qt::QueuedConnection);
    }
}
