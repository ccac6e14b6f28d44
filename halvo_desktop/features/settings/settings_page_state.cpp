/*
 * Groups the loaded settings into titled sections and runs the load and save cycle behind them. A
 * load replaces the whole snapshot, while a save marks its key as busy, sends the value through
 * the repository and then either puts the stored record into the snapshot or keeps the failure
 * text. Fields are changed before the matching signal goes out, so a slot that reads the state
 * back sees the new values. A save is not tied to the life of this object, so its callback has to
 * work with and without it.
 */
#include "features/settings/settings_page_state.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

#include "client/state/app_values.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"

QList<SettingsSection> settingsSections(const QList<AppSettingView>& settings) {
    // The hash keeps the latest record of a key, the list keeps the key's first position. Records
    // x.second, x.first, x.second=2 give the order x.second, x.first, with the value 2 for
    // x.second.
    QHash<QString, AppSettingView> byKey;
    QStringList order;
    for (const AppSettingView& view : settings) {
        if (view.key == u"alerts.usage_warning_percent" || view.key == u"alerts.usage_critical_percent")
            continue;
        // Has to be asked before the insert below, or no key would ever look new and the order
        // would stay empty.
        if (!byKey.contains(view.key))
            order << view.key;
        byKey.insert(view.key, view);
    }
    // Titles are read on each call and not kept, so they belong to the texts current at that
    // moment.
    const AppLocalizations& texts = AppLocalizations::current();
    struct Known {
        QString title;
        QString description;
        QStringList keys;
    };
    const Known known[] = {
        {texts.scanningConfiguration(), texts.scanningConfigurationDescription(),
         {"scan.enabled", "scan.interval_seconds", "scan.max_concurrency"}},
        {texts.securityPolicy(), texts.securityPolicyDescription(), {"risk.high_command_policy", "agent.confirm_policy"}},
        {texts.appearance(), texts.appearanceDescription(), {"ui.theme_mode", "ui.language"}},
    };
    QList<SettingsSection> sections;
    QSet<QString> placed;
    for (const Known& spec : known) {
        SettingsSection section{spec.title, spec.description, {}};
        for (const QString& key : spec.keys) {
            if (byKey.contains(key)) {
                section.settings << byKey.value(key);
                placed.insert(key);
            }
        }
        if (!section.settings.isEmpty())
            sections << section;
    }
    SettingsSection advanced{texts.advancedSettings(), texts.advancedSettingsDescription(), {}};
    // Walks the first-seen order, since a QHash has no dependable order of its own.
    for (const QString& key : order) {
        if (!placed.contains(key))
            advanced.settings << byKey.value(key);
    }
    if (!advanced.settings.isEmpty())
        sections << advanced;
    return sections;
}

SettingsPageState::SettingsPageState(std::function<void()> reschedule, QObject* parent)
    : QObject(parent), reschedule_(std::move(reschedule)) {}

std::optional<QString> SettingsPageState::bannerMessage() const {
    if (error_)
        return error_;
    return snapshot_ ? snapshot_->message : std::nullopt;
}

QList<SettingsSection> SettingsPageState::sections() const {
    // A reload keeps the old snapshot until the new one arrives, so the flag is needed to hide the
    // old sections meanwhile.
    if (loading_ || !snapshot_)
        return {};
    return settingsSections(snapshot_->settings);
}

void SettingsPageState::load() {
    loading_ = true;
    error_.reset();
    emit loaded();
    // Passing this as the receiver means the callback is not run once the state is destroyed, so
    // it can use this without a guard.
    repository_.loadSnapshot(this, [this](const SettingsSnapshot& snapshot) {
        snapshot_ = snapshot;
        loading_ = false;
        emit loaded();
    });
}

void SettingsPageState::save(const AppSettingView& setting, const QString& value) {
    // The value is compared with the record passed in, not with the snapshot, so callers should
    // pass the current record.
    if (value == setting.value || savingKeys_.contains(setting.key))
        return;
    error_.reset();
    emit errorChanged();
    savingKeys_.insert(setting.key);
    emit savingChanged(setting.key, true);
    QPointer<SettingsPageState> self(this);
    // A copy, because setting may refer to a record inside the snapshot, which a reload can
    // replace before the reply comes.
    const QString key = setting.key;
    // Delivered even when the state is gone: a stored theme, language or
    // scan plan still takes effect.
    repository_.saveSetting(key, value, nullptr,
                            [self, key, value, reschedule = reschedule_](const HalvoResult<AppSettingView>& result) {
        // This part uses only the captured copies and application-wide values, so it must stay
        // ahead of the check on self.
        if (result.ok()) {
            if (key == u"ui.theme_mode")
                appThemeMode().setValue(themeModeFromSetting(value));
            else if (key == u"ui.language")
                appLanguagePreference().setValue(languagePreferenceFromSetting(value));
            else if ((key == u"scan.enabled" || key == u"scan.interval_seconds") && reschedule)
                reschedule();
        }
        if (!self)
            return;
        if (result.ok()) {
            const AppSettingView& stored = result.value();
            if (self->snapshot_) {
                // Replaces each record with this key, as the list may hold a key twice. If a
                // reload dropped the key, nothing is replaced.
                for (AppSettingView& view : self->snapshot_->settings) {
                    if (view.key == key)
                        view = stored;
                }
            }
            emit self->settingStored(stored);
        } else {
            self->error_ = result.userMessage();
            emit self->errorChanged();
        }
        // The signals above may have ended this state.
        if (!self)
            return;
        // The key is freed after settingStored or errorChanged, so a save of the same key from one
        // of those slots is still dropped.
        self->savingKeys_.remove(key);
        emit self->savingChanged(key, false);
    });
}
