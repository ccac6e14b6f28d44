/*
 * Runs each settings operation as one request on a client of its own and converts the reply into
 * the records the page uses. If no core is available, no client is made and a prepared outcome is
 * queued instead. Loading folds a failure into the snapshot's message, while saving passes the
 * failure on to the handler. A call without a receiver is tied to the application object, so it
 * can outlive whoever started it.
 */
#include "features/settings/settings_repository.h"

#include <memory>

#include <QCoreApplication>
#include <QPointer>

#include "client/runtime/core_resolver.h"
#include "client/runtime/halvo_core_runtime.h"

namespace {

const QString kCoreFailedPrefix = QStringLiteral("无法连接 halvo-core，当前不展示设置示例：");

// Hands a result over from the event loop, as a reply would be.
template <typename Result>
void deliverLater(QObject* receiver, std::function<void(const Result&)> onDone, Result result) {
    QObject* context = receiver ? receiver : QCoreApplication::instance();
    // Queued, so the caller finishes its own code before onDone runs. Qt drops the queued call if
    // the context object is destroyed first.
    QMetaObject::invokeMethod(
        context, [onDone = std::move(onDone), result = std::move(result)] { onDone(result); },
        Qt::QueuedConnection);
}

// Runs one call on a fresh client. The client lives until its one reply, or
// until the receiver goes first; either way it is closed, which ends its
// core. onDone gets the client's outcome, or the failure to create one.
template <typename T>
void callOnce(const HalvoCoreRuntime& runtime, QObject* receiver,
              const std::function<void(HalvoRpcClient*, QObject*, HalvoRpcClient::Handler<T>)>& call,
              std::function<void(const HalvoResult<T>&)> onDone) {
    // Holds the client only until the release below, after which the two handlers are responsible
    // for deleting it.
    std::unique_ptr<HalvoRpcClient> owned;
    try {
        owned = runtime.createClient();
    } catch (...) {
        // Whatever was thrown travels as a failed result, so callers handle it in the same place
        // as a failed reply.
        deliverLater(receiver, std::move(onDone), HalvoResult<T>::failure(std::current_exception()));
        return;
    }
    HalvoRpcClient* client = owned.release();
    QPointer<QObject> target(receiver ? receiver : QCoreApplication::instance());
    // With the client as context, this connection disappears with the client, so the lambda cannot
    // run on a deleted one when the reply came first.
    QObject::connect(target.data(), &QObject::destroyed, client, [client] {
        client->close();
        client->deleteLater();
    });
    // The client is closed before onDone, so its cleanup does not depend on what onDone does, even
    // if that destroys the receiver. deleteLater is used because the client may still be on the
    // call stack here.
    call(client, client, [client, target, onDone = std::move(onDone)](const HalvoResult<T>& result) {
        client->close();
        client->deleteLater();
        // A reply that still arrives after the receiver is gone is dropped here.
        if (target)
            onDone(result);
    });
}

}  // namespace

void SettingsRepository::loadSnapshot(QObject* receiver, SnapshotHandler onDone) const {
    // Resolved anew for each call, so a change in the core's availability is noticed by the next
    // operation.
    const HalvoCoreRuntime runtime = resolveCore();
    if (!runtime.isAvailable()) {
        deliverLater(receiver, std::move(onDone),
                     SettingsSnapshot{{}, runtime.errorMessage().value_or(HalvoCoreRuntime::notReadyMessage())});
        return;
    }
    callOnce<QList<AppSettingDto>>(
        runtime, receiver,
        [](HalvoRpcClient* client, QObject* context, HalvoRpcClient::Handler<QList<AppSettingDto>> done) {
            client->listSettings(context, std::move(done));
        },
        [onDone = std::move(onDone)](const HalvoResult<QList<AppSettingDto>>& result) {
            if (!result.ok()) {
                // The message is the fixed prefix followed by the failure's own text.
                onDone({{}, kCoreFailedPrefix + result.userMessage()});
                return;
            }
            // The message stays unset, which marks success. A core that lists no settings
            // therefore gives an empty list without a message.
            SettingsSnapshot snapshot;
            for (const AppSettingDto& dto : result.value())
                snapshot.settings.append(AppSettingView::fromDto(dto));
            onDone(snapshot);
        });
}

void SettingsRepository::saveSetting(const QString& key, const QString& value, QObject* receiver,
                                     SaveHandler onDone) const {
    const HalvoCoreRuntime runtime = resolveCore();
    if (!runtime.isAvailable()) {
        const QString message = runtime.errorMessage().value_or(HalvoCoreRuntime::notReadyMessage());
        // The message is wrapped in an exception because a failed result carries an exception
        // pointer. toStdString encodes it as UTF-8.
        deliverLater(receiver, std::move(onDone),
                     HalvoResult<AppSettingView>::failure(
                         std::make_exception_ptr(SettingsRepositoryException(message.toStdString()))));
        return;
    }
    const SetAppSettingRequest request{key, value};
    callOnce<AppSettingDto>(
        runtime, receiver,
        [request](HalvoRpcClient* client, QObject* context, HalvoRpcClient::Handler<AppSettingDto> done) {
            client->setSetting(request, context, std::move(done));
        },
        [onDone = std::move(onDone)](const HalvoResult<AppSettingDto>& result) {
            if (!result.ok()) {
                // Only the result's type changes; the original error is passed on for the caller
                // to read.
                onDone(HalvoResult<AppSettingView>::failure(result.error()));
                return;
            }
            // The record is built from the reply, not from the key and value sent, so the caller
            // sees what the core reports as stored.
            onDone(HalvoResult<AppSettingView>::success(AppSettingView::fromDto(result.value())));
        });
}
