/*
 * Supplies the app's typed texts in Chinese or English and keeps the process-wide language state
 * in function-local statics: the user's preference, the last resolved locale and the installed
 * text object. A text object fixes its language when it is constructed from a locale, and its text
 * methods then choose between two literals by that one flag. Resolving a locale or changing the
 * preference does not touch the installed object, so a language change reaches these texts once a
 * new object has been installed.
 */
#include "client/text/app_localizations.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// Holds the one result shared by resolveSupportedLocale, lastResolvedLocale and the testing reset.
// An empty optional means that no locale has been resolved yet, which AppStrings::useEnglish
// treats differently from a resolved English.
std::optional<QLocale>& resolvedLocale() {
    static std::optional<QLocale> locale;
    return locale;
}

// The object behind current() and install(). Its Chinese start agrees with AppStrings::useEnglish,
// which also answers false while the preference is System and nothing has been resolved.
AppLocalizations& installed() {
    static AppLocalizations localizations{QLocale(QLocale::Chinese)};
    return localizations;
}

}  // namespace

QString textForm(AppLanguagePreference preference) {
    switch (preference) {
    case AppLanguagePreference::Chinese:
        return QStringLiteral("AppLanguagePreference.chinese");
    case AppLanguagePreference::English:
        return QStringLiteral("AppLanguagePreference.english");
    case AppLanguagePreference::System:
        // System leaves the switch and shares the final return, so a value outside the three
        // enumerators also yields the system text instead of running off the end of the function.
        break;
    }
    return QStringLiteral("AppLanguagePreference.system");
}

AppLanguagePreference languagePreferenceFromSetting(const QString& value) {
    // The comparison is exact, with no trimming: "zh" gives Chinese, while "zh_CN", " zh" and an
    // empty string end as System.
    if (value == u"zh")
        return AppLanguagePreference::Chinese;
    if (value == u"en")
        return AppLanguagePreference::English;
    return AppLanguagePreference::System;
}

LanguagePreferenceValue& appLanguagePreference() {
    static LanguagePreferenceValue value(AppLanguagePreference::System);
    return value;
}

// The reference stays bound to the shared optional, so a caller that keeps it sees later
// resolutions and resets. Copy the value to hold on to one result.
const std::optional<QLocale>& lastResolvedLocale() { return resolvedLocale(); }

QLocale resolveSupportedLocale(const std::optional<QLocale>& locale) {
    // The optional is tested before it is read, so an absent locale gives false. Only the language
    // is compared: zh_TW and zh_CN both count as Chinese, fr_FR does not.
    const bool chinese = locale && locale->language() == QLocale::Chinese;
    // A fresh QLocale is built from the language alone, so the region and script of the input are
    // dropped: zh_TW is stored as Qt's default locale for Chinese, fr_FR as the one for English.
    // Storing it before the return is what lets AppStrings follow the system language.
    resolvedLocale() = QLocale(chinese ? QLocale::Chinese : QLocale::English);
    return *resolvedLocale();
}

void app_localizations_testing::forgetResolvedLocale() { resolvedLocale().reset(); }

// chinese_ is computed from locale_ and not from the parameter, which has been moved from by then.
// This works because locale_ is declared before chinese_ and members are initialised in
// declaration order; swapping the declarations would read locale_ before it exists.
AppLocalizations::AppLocalizations(QLocale locale)
    : locale_(std::move(locale)), chinese_(locale_.language() == QLocale::Chinese) {}

const AppLocalizations& AppLocalizations::current() { return installed(); }

// Assigns into the existing object, so a reference kept from current() stays valid and speaks the
// new language from then on. Strings already obtained are separate values and keep the old one
// until they are asked for again.
void AppLocalizations::install(const AppLocalizations& localizations) { installed() = localizations; }

// Both literals must end in a null character, since fromUtf16 without a length reads up to it. The
// result is a new QString with its own characters, so it may outlive this object.
QString AppLocalizations::pick(const char16_t* chinese, const char16_t* english) const {
    return QString::fromUtf16(chinese_ ? chinese : english);
}

// QString::number writes plain digits without group separators, whatever the locale: 12000 gives
// "12000 项设置" or "12000 settings".
QString AppLocalizations::settingCount(qint64 n) const {
    return QString::number(n) + (chinese_ ? u" 项设置"_s : u" settings"_s);
}

// The name is inserted as given, so "Theme" gives "已更新 Theme" or "Updated Theme".
QString AppLocalizations::settingUpdated(const QString& t) const {
    return (chinese_ ? u"已更新 "_s : u"Updated "_s) + t;
}

QString AppLocalizations::editSettingTitle(const QString& t) const {
    return (chinese_ ? u"编辑 "_s : u"Edit "_s) + t;
}

// Each language brings its own full stop: 3600 gives "不能大于 3600。" or "Cannot be greater than
// 3600."
QString AppLocalizations::cannotBeGreaterThan(qint64 n) const {
    return chinese_ ? u"不能大于 "_s + QString::number(n) + u"。"_s
                    : u"Cannot be greater than "_s + QString::number(n) + u"."_s;
}

QString AppLocalizations::cannotBeLessThan(qint64 n) const {
    return chinese_ ? u"不能小于 "_s + QString::number(n) + u"。"_s
                    : u"Cannot be less than "_s + QString::number(n) + u"."_s;
}

QString AppLocalizations::appTitle() const { return pick(u"哈沃（Halvo）", u"Halvo"); }
QString AppLocalizations::operationsAssistant() const { return pick(u"运维助手", u"OPERATIONS ASSISTANT"); }
QString AppLocalizations::servers() const { return pick(u"服务器", u"Servers"); }
QString AppLocalizations::operationLog() const { return pick(u"操作日志", u"Operation logs"); }
QString AppLocalizations::services() const { return pick(u"服务", u"Services"); }
QString AppLocalizations::customersAndProjects() const { return pick(u"客户与项目", u"Customers & projects"); }
QString AppLocalizations::scan() const { return pick(u"扫描", u"Scan"); }
QString AppLocalizations::settings() const { return pick(u"设置", u"Settings"); }
QString AppLocalizations::cancel() const { return pick(u"取消", u"Cancel"); }
QString AppLocalizations::save() const { return pick(u"保存", u"Save"); }
QString AppLocalizations::appSettings() const { return pick(u"应用设置", u"App settings"); }
QString AppLocalizations::refreshSettings() const { return pick(u"刷新设置", u"Refresh settings"); }
QString AppLocalizations::loadingAppSettings() const { return pick(u"正在加载应用设置...", u"Loading app settings..."); }
QString AppLocalizations::noAppSettings() const { return pick(u"暂无应用设置", u"No app settings"); }
QString AppLocalizations::editSetting() const { return pick(u"编辑设置", u"Edit setting"); }
QString AppLocalizations::integerRequired() const { return pick(u"请输入整数。", u"Enter a whole number."); }
QString AppLocalizations::machines() const { return pick(u"台", u"hosts"); }
QString AppLocalizations::seconds() const { return pick(u"秒", u"sec"); }
QString AppLocalizations::scanningConfiguration() const { return pick(u"扫描配置", u"Scan configuration"); }
QString AppLocalizations::scanningConfigurationDescription() const { return pick(u"控制后台自动发现和巡检的节奏。", u"Control automatic discovery and checks."); }
QString AppLocalizations::securityPolicy() const { return pick(u"安全策略", u"Security policy"); }
QString AppLocalizations::securityPolicyDescription() const { return pick(u"高风险操作和 Agent 执行确认策略。", u"High-risk action and Agent confirmation policies."); }
QString AppLocalizations::appearance() const { return pick(u"外观", u"Appearance"); }
QString AppLocalizations::appearanceDescription() const { return pick(u"应用整体视觉偏好。", u"App-wide visual preferences."); }
QString AppLocalizations::advancedSettings() const { return pick(u"高级设置", u"Advanced settings"); }
QString AppLocalizations::advancedSettingsDescription() const { return pick(u"来自 Core 的自定义配置。", u"Custom configuration provided by Core."); }
QString AppLocalizations::appVersion() const { return pick(u"应用版本", u"App version"); }
QString AppLocalizations::appVersionDescription() const { return pick(u"从官方发布服务检测适用于当前系统的新版本。", u"Check the official release service for updates for this platform."); }
QString AppLocalizations::currentVersion() const { return pick(u"当前版本", u"Current version"); }
QString AppLocalizations::latestVersion() const { return pick(u"最新版本", u"Latest version"); }
QString AppLocalizations::checkForUpdates() const { return pick(u"检查更新", u"Check for updates"); }
QString AppLocalizations::checkingForUpdates() const { return pick(u"正在检查...", u"Checking..."); }
QString AppLocalizations::upToDate() const { return pick(u"已是最新版本", u"Up to date"); }
QString AppLocalizations::versionNotChecked() const { return pick(u"尚未检查版本", u"Updates have not been checked"); }
QString AppLocalizations::versionCheckUnsupportedPlatform() const { return pick(u"当前系统暂未提供公开更新。", u"Public updates are not available for this platform yet."); }
QString AppLocalizations::versionCheckInvalidResponse() const { return pick(u"版本服务返回了无效数据。", u"The update service returned invalid data."); }
QString AppLocalizations::versionCheckServiceError() const { return pick(u"版本服务暂时不可用，请稍后重试。", u"The update service is temporarily unavailable."); }
QString AppLocalizations::versionCheckNetworkError() const { return pick(u"无法连接版本服务，请检查网络后重试。", u"Could not reach the update service. Check your connection and try again."); }
QString AppLocalizations::updateAvailable() const { return pick(u"发现新版本", u"Update available"); }
QString AppLocalizations::updateAvailableDescription() const { return pick(u"新版本已经发布，可在应用内下载并安装。", u"A new version is ready to install in the app."); }
QString AppLocalizations::updateRequired() const { return pick(u"必须更新", u"Update required"); }
QString AppLocalizations::updateRequiredDescription() const { return pick(u"当前版本已低于最低支持版本，请升级后继续使用。", u"This version is no longer supported. Update to continue."); }
QString AppLocalizations::downloadAndInstallUpdate() const { return pick(u"下载并安装", u"Download and install"); }
QString AppLocalizations::remindMeLater() const { return pick(u"稍后提醒", u"Remind me later"); }
QString AppLocalizations::downloadingUpdate() const { return pick(u"正在下载更新", u"Downloading update"); }
QString AppLocalizations::updateDownloadFailed() const { return pick(u"更新下载失败，请稍后重试。", u"The update download failed. Try again later."); }
QString AppLocalizations::updateIntegrityFailed() const { return pick(u"更新包完整性校验失败，已删除下载文件。", u"The update failed integrity verification and was deleted."); }
QString AppLocalizations::updateSignatureFailed() const { return pick(u"更新包数字签名无效，已阻止安装。", u"The update signature is invalid. Installation was blocked."); }
QString AppLocalizations::updateLaunchFailed() const { return pick(u"无法启动更新程序，请稍后重试。", u"Could not start the updater. Try again later."); }
QString AppLocalizations::updateReady() const { return pick(u"更新已准备好", u"Update ready"); }
QString AppLocalizations::updateReadyDescription() const { return pick(u"下载和完整性校验已完成。应用将退出、静默安装更新并自动重新启动。", u"Download and integrity checks are complete. Halvo will quit, install the update silently, and restart."); }
QString AppLocalizations::restartAndUpdate() const { return pick(u"重启并更新", u"Restart and update"); }
