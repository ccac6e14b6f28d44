/*
 * Carries one operation from start to answer: begin() resolves a core and returns either null with
 * a message or a heap object, and finish() must end that object, since it closes the client,
 * queues the answer and schedules deletion.
 */
#include "client/rpc/repository_operation.h"

#include <QCoreApplication>

#include "client/runtime/core_resolver.h"

RepositoryOperation* RepositoryOperation::begin(QObject* caller, QString* notReadyMessage) {
    const HalvoCoreRuntime runtime = resolveCore();
    if (!runtime.isAvailable()) {
        *notReadyMessage = runtime.errorMessage().value_or(HalvoCoreRuntime::notReadyMessage());
        return nullptr;
    }
    return new RepositoryOperation(caller, runtime.createClient());
}

RepositoryOperation::RepositoryOperation(QObject* caller, std::unique_ptr<HalvoRpcClient> client)
    : QObject(caller), caller_(caller), hadCaller_(caller != nullptr), client_(std::move(client)) {}

// The client's destructor closes it: pending calls fail, the child is killed
// and its exit collected later by the event loop.
RepositoryOperation::~RepositoryOperation() = default;

void RepositoryOperation::finish(std::function<void()> answer) {
    if (finished_)
        return;
    finished_ = true;
    client_.reset();
    // caller_ turns null once the caller is destroyed, so hadCaller_ tells a deleted caller, whose
    // answer is dropped, from one never given, whose answer runs on the application object.
    if (!hadCaller_ || caller_)
        answerLater(caller_.data(), std::move(answer));
    deleteLater();
}

void RepositoryOperation::answerLater(QObject* caller, std::function<void()> answer) {
    QObject* target = caller ? caller : QCoreApplication::instance();
    QMetaObject::invokeMethod(target, std::move(answer), Qt::QueuedConnection);
}
