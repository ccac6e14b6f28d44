/*
 * Turns stored settings into the first theme and language, and builds the app's top-level widget.
 * loadInitialPreferences() reports through its callback even when starting the load throws, so a
 * caller can hold back HalvoApp until then. HalvoApp is filled by an AuthGate, which gets a
 * factory for the dashboard.
 */
#include "app_start.h"

#include <QVBoxLayout>

#include "app_localizations.h"
#include "app_text_view.h"
#include "auth/auth_gate.h"
#include "dashboard_screen.h"

AppThemeMode themeModeFromSetting(const QString& value) {
    if (value == QStringLiteral("light"))
        return AppThemeMode::Light;
    if (value == QStringLiteral("dark"))
        return AppThemeMode::Dark;
    // The comparisons are exact, so "system", "Dark" and an unknown word all end here.
    return AppThemeMode::System;
}

InitialPreferences initialPreferencesFrom(const QList<AppSettingView>& settings) {
    // The first entry with the key wins. A missing key gives the fallback, while a stored empty
    // value is returned as it is.
    auto first = [&settings](const QString& key, const QString& missing) {
        for (const AppSettingView& setting : settings) {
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
        // Queued, so onDone runs from the event loop after this function has returned, and is
        // dropped if receiver is destroyed first.
        QMetaObject::invokeMethod(
            receiver, [onDone] { onDone(InitialPreferences::fallback()); }, Qt::QueuedConnection);
    }
}

HalvoApp::HalvoApp(QWidget* parent) : QWidget(parent) {
    followLanguage(this, QStringLiteral("windowTitle"),
                   [this] { setWindowTitle(AppLocalizations::current().appTitle()); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    gate_ = new AuthGate(
        [](const AuthUser* user, std::function<void()> signOut) -> QWidget* {
            auto* dashboard = new DashboardScreen(user ? std::optional(*user) : std::nullopt, std::move(signOut));
            dashboard->setVersionChecker(std::make_unique<HttpVersionChecker>(halvoServiceBaseUrl()));
            return dashboard;
        },
        this);
    layout->addWidget(gate_);
}

// Null while the gate's content is not a DashboardScreen.
DashboardScreen* HalvoApp::dashboard() const {
    return qobject_cast<DashboardScreen*>(gate_->content());
}
