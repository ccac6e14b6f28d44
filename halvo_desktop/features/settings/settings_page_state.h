// The settings page's state without widgets: the loaded settings, the keys
// being stored, the last error, and how the settings group into sections.
// The page renders it and hands every change to it.
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "features/settings/settings_repository.h"

// One titled group of settings as the page shows it.
struct SettingsSection {
    QString title;
    QString description;
    QList<AppSettingView> settings;
};

// Scanning, security and appearance with their known keys in a fixed order,
// then an advanced section for every other key in the order first listed.
// A key's later record wins, the two alert thresholds never show, and a
// section without settings is left out.
QList<SettingsSection> settingsSections(const QList<AppSettingView>& settings);

class SettingsPageState : public QObject {
    Q_OBJECT
public:
    // reschedule: rearms the scheduled scans after a stored scan setting.
    explicit SettingsPageState(std::function<void()> reschedule, QObject* parent = nullptr);

    bool isLoading() const { return loading_; }
    const std::optional<SettingsSnapshot>& snapshot() const { return snapshot_; }
    const std::optional<QString>& errorText() const { return error_; }
    // The last failed save, else what the load reported; none when all is well.
    std::optional<QString> bannerMessage() const;
    const QSet<QString>& savingKeys() const { return savingKeys_; }
    int settingCount() const { return snapshot_ ? int(snapshot_->settings.size()) : 0; }
    // Of the loaded snapshot; empty while loading.
    QList<SettingsSection> sections() const;

    void load();
    // Stores a new value; the same value, or a key still being stored,
    // changes nothing. A stored theme, language or scan plan takes effect
    // even when this state is gone by then.
    void save(const AppSettingView& setting, const QString& value);

signals:
    // Loading started or a snapshot came in: everything shown changes.
    void loaded();
    void errorChanged();
    void savingChanged(const QString& key, bool saving);
    // A save landed; the snapshot holds the stored record already.
    void settingStored(const AppSettingView& stored);

private:
    SettingsRepository repository_;
    std::function<void()> reschedule_;
    std::optional<SettingsSnapshot> snapshot_;
    std::optional<QString> error_;
    QSet<QString> savingKeys_;
    bool loading_ = true;
};
