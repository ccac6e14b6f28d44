#include "settings/settings_repository.h"

#include <memory>

#include <QPointer>

#include "core_resolver.h"
#include "halvo_core_runtime.h"
#include "halvo_rpc_client.h"

namespace {

const QString kLocalCoreLabel = QStringLiteral("本地 Core");
const QString kNoCoreLabel = QStringLiteral("未连接 Core");
const QString kCoreFailedLabel = QStringLiteral("Core 连接失败");
const QString kCoreFailedPrefix = QStringLiteral("无法连接 halvo-core，当前不展示设置示例：");

SettingsSnapshot failedSnapshot(const QString& error) {
    return {{}, kCoreFailedLabel, kCoreFailedPrefix + error};
}

// Hands the snapshot over from the event loop, as a reply would be.
void deliverLater(QObject* receiver, SettingsRepository::SnapshotHandler onDone, SettingsSnapshot snapshot) {
    QObject* context = receiver ? receiver : QCoreApplication::instance();
    QMetaObject::invokeMethod(
        context, [onDone = std::move(onDone), snapshot = std::move(snapshot)] { onDone(snapshot); },
        Qt::QueuedConnection);
}

}  // namespace

AppSettingView AppSettingView::fromDto(const AppSettingDto& dto) {
    return {dto.key, dto.value, dto.updatedAt};
}

void SettingsRepository::loadSnapshot(QObject* receiver, SnapshotHandler onDone) const {
    const HalvoCoreRuntime runtime = resolveCore();
    if (!runtime.isAvailable()) {
        deliverLater(receiver, std::move(onDone),
                     {{}, kNoCoreLabel, runtime.errorMessage().value_or(HalvoCoreRuntime::notReadyMessage())});
        return;
    }
    std::unique_ptr<HalvoRpcClient> owned;
    try {
        owned = runtime.createClient();
    } catch (...) {
        deliverLater(receiver, std::move(onDone), failedSnapshot(halvoErrorText(std::current_exception())));
        return;
    }
    // The client lives until its one reply, or until the receiver goes
    // first; either way it is closed, which ends its core.
    HalvoRpcClient* client = owned.release();
    QPointer<QObject> target(receiver ? receiver : QCoreApplication::instance());
    QObject::connect(target.data(), &QObject::destroyed, client, [client] {
        client->close();
        client->deleteLater();
    });
    client->listSettings(client, [client, target, onDone = std::move(onDone)](
                                     const HalvoResult<QList<AppSettingDto>>& result) {
        client->close();
        client->deleteLater();
        if (!target)
            return;
        if (!result.ok()) {
            onDone(failedSnapshot(result.errorText()));
            return;
        }
        SettingsSnapshot snapshot{{}, kLocalCoreLabel, std::nullopt};
        for (const AppSettingDto& dto : result.value())
            snapshot.settings.append(AppSettingView::fromDto(dto));
        onDone(snapshot);
    });
}
