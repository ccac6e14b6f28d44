// The application settings as the core lists and stores them. Stateless:
// every operation starts its own core and closes it again.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QObject>
#include <QString>

#include "client/rpc/halvo_rpc_client.h"
#include "features/settings/app_setting_records.h"

struct SettingsSnapshot {
    QList<AppSettingView> settings;
    // Why the list is empty; none on success.
    std::optional<QString> message;
};

// A save without a core executable; its text is the not-ready message.
class SettingsRepositoryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SettingsRepository {
public:
    using SnapshotHandler = std::function<void(const SettingsSnapshot&)>;
    using SaveHandler = std::function<void(const HalvoResult<AppSettingView>&)>;

    // Sends settings.list on one client and closes it on every way out. Never
    // fails: without a core, or when the core fails, the list is empty and
    // the snapshot says why. onDone runs later on the event loop, and not at
    // all once receiver is gone (the client is closed then too).
    void loadSnapshot(QObject* receiver, SnapshotHandler onDone) const;

    // Sends settings.set with the texts unchanged and hands back the stored
    // record, or the failure as it came (SettingsRepositoryException without
    // a core). Same delivery and closing rules as loadSnapshot.
    void saveSetting(const QString& key, const QString& value, QObject* receiver, SaveHandler onDone) const;
};
