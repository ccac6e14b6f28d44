// The application settings as the core lists them. Stateless: every
// operation starts its own core and closes it again.
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

struct AppSettingDto;

struct AppSettingView {
    QString key;
    QString value;
    QString updatedAt;

    static AppSettingView fromDto(const AppSettingDto& dto);
    bool operator==(const AppSettingView&) const = default;
};

struct SettingsSnapshot {
    QList<AppSettingView> settings;
    // "本地 Core", "未连接 Core" or "Core 连接失败".
    QString sourceLabel;
    // Why the list is empty; none on success.
    std::optional<QString> errorText;
};

class SettingsRepository {
public:
    using SnapshotHandler = std::function<void(const SettingsSnapshot&)>;

    // Sends settings.list on one client and closes it on every way out. Never
    // fails: without a core, or when the core fails, the list is empty and
    // the snapshot says why. onDone runs later on the event loop, and not at
    // all once receiver is gone (the client is closed then too).
    void loadSnapshot(QObject* receiver, SnapshotHandler onDone) const;
};
