// The typed texts of the app in Chinese and English, the user's language
// preference and the resolution of a locale to one of the two languages.
#pragma once

#include <optional>

#include <QLocale>
#include <QString>

#include "client/state/app_values.h"

// "AppLanguagePreference." followed by the value's name.
QString textForm(AppLanguagePreference preference);

// The stored "ui.language" value: "zh" and "en" exactly, anything else
// (also "EN") follows the system.
AppLanguagePreference languagePreferenceFromSetting(const QString& value);

// The user's choice for the whole process; starts at System.
LanguagePreferenceValue& appLanguagePreference();

// What resolveSupportedLocale returned last; nothing before the first call.
const std::optional<QLocale>& lastResolvedLocale();

// Chinese for a locale whose language is Chinese (any region or script),
// English for anything else and for none. Remembers the result.
QLocale resolveSupportedLocale(const std::optional<QLocale>& locale);

class AppLocalizations {
public:
    explicit AppLocalizations(QLocale locale);

    // The installed texts; Chinese until one is installed.
    static const AppLocalizations& current();
    static void install(const AppLocalizations& localizations);

    const QLocale& locale() const { return locale_; }
    bool isChinese() const { return chinese_; }

    QString appTitle() const;
    QString operationsAssistant() const;
    QString servers() const;
    QString operationLog() const;
    QString services() const;
    QString customersAndProjects() const;
    QString scan() const;
    QString settings() const;
    QString cancel() const;
    QString save() const;
    QString appSettings() const;
    QString refreshSettings() const;
    QString loadingAppSettings() const;
    QString noAppSettings() const;
    QString settingCount(qint64 n) const;
    QString settingUpdated(const QString& t) const;
    QString editSetting() const;
    QString editSettingTitle(const QString& t) const;
    QString integerRequired() const;
    QString cannotBeGreaterThan(qint64 n) const;
    QString cannotBeLessThan(qint64 n) const;
    QString machines() const;
    QString seconds() const;
    QString scanningConfiguration() const;
    QString scanningConfigurationDescription() const;
    QString securityPolicy() const;
    QString securityPolicyDescription() const;
    QString appearance() const;
    QString appearanceDescription() const;
    QString advancedSettings() const;
    QString advancedSettingsDescription() const;
    QString appVersion() const;
    QString appVersionDescription() const;
    QString currentVersion() const;
    QString latestVersion() const;
    QString checkForUpdates() const;
    QString checkingForUpdates() const;
    QString upToDate() const;
    QString versionNotChecked() const;
    QString versionCheckUnsupportedPlatform() const;
    QString versionCheckInvalidResponse() const;
    QString versionCheckServiceError() const;
    QString versionCheckNetworkError() const;
    QString updateAvailable() const;
    QString updateAvailableDescription() const;
    QString updateRequired() const;
    QString updateRequiredDescription() const;
    QString downloadAndInstallUpdate() const;
    QString remindMeLater() const;
    QString downloadingUpdate() const;
    QString updateDownloadFailed() const;
    QString updateIntegrityFailed() const;
    QString updateSignatureFailed() const;
    QString updateLaunchFailed() const;
    QString updateReady() const;
    QString updateReadyDescription() const;
    QString restartAndUpdate() const;

private:
    QString pick(const char16_t* chinese, const char16_t* english) const;

    QLocale locale_;
    bool chinese_;
};

namespace app_localizations_testing {
// Back to the state before any resolution.
void forgetResolvedLocale();
}  // namespace app_localizations_testing
