/*
 * Turns drafts filled in by the user into requests for the core, and the replies into views. The
 * create, update and delete calls share runOne, which pairs one request with one mapping.
 * loadSnapshot and operateService drive a RepositoryOperation by hand, because one chains three
 * requests and the other has an answer of its own for a missing core. In both, the result is
 * handed to op->finish, which runs the caller's handler. The small text helpers at the top serve
 * typed number fields and the command shown for an action.
 */
#include "features/services/service_repository.h"

#include <limits>

#include "client/rpc/repository_operation.h"

namespace {

const QString kLoadFailedPrefix = QStringLiteral("无法连接 halvo-core，当前不展示服务示例：");
const QString kOfflineMessage = QStringLiteral("本地服务暂未就绪，无法执行真实服务操作。");

// Wraps the text in an exception without throwing it, so the not-ready case travels the same
// failure path as an error from the core.
std::exception_ptr notReadyError(const QString& message) {
    return std::make_exception_ptr(ServiceRepositoryException(message));
}

// View and Dto have to be named by the caller, while Send and Map are deduced. Send starts the
// request and Map turns a good Dto into the View.
template <typename View, typename Dto, typename Send, typename Map>
void runOne(QObject* caller, ServiceRepository::Handler<View> onDone, Send send, Map map) {
    runSingleRequest<View, Dto>(caller, std::move(onDone), &notReadyError, std::move(send), std::move(map));
}

ServiceDeleteResultView deleteResultView(const OperationResultDto& dto) { return {dto.message}; }

}  // namespace

std::optional<std::int64_t> parseFieldInteger(const QString& text) {
    const QString trimmed = text.trimmed();
    qsizetype at = 0;
    bool negative = false;
    // One sign at most is taken: "+-5" fails at the minus in the digit loop.
    if (at < trimmed.size() && (trimmed[at] == u'+' || trimmed[at] == u'-')) {
        negative = trimmed[at] == u'-';
        ++at;
    }
    // Catches both empty text and a lone sign, which would otherwise come out as 0.
    if (at == trimmed.size())
        return std::nullopt;
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; at < trimmed.size(); ++at) {
        const char16_t c = trimmed[at].unicode();
        // Compares against ASCII on purpose: QChar::isDigit would also accept digits of other
        // scripts, for which the subtraction below gives wrong values.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // The test is made before multiplying, so nothing overflows. With 922337203685477580 so
        // far, a 7 gives exactly the limit, while an 8 exceeds the bound and is clamped. Once
        // clamped, the value stays there for the remaining digits, which are still checked for
        // being digits.
        value = value > (kLimit - digit) / 10 ? kLimit : value * 10 + digit;
    }
    // The value lies between 0 and kLimit, so negating it cannot overflow. The lowest result is
    // therefore -9223372036854775807, one above the type's minimum.
    return negative ? -value : value;
}

QString shellQuote(const QString& text) {
    QString quoted = text;
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote written and the quoting opened again: it's becomes 'it'\''s'. Empty text becomes '',
    // which the shell still sees as one argument.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// An empty result means there is no command to show: the stored field is empty, a needed path is
// missing or the action is unknown.
QString ServiceOperationDraft::command() const {
    if (action == u"status")
        return service.statusCommand;
    if (action == u"start")
        return service.startCommand;
    if (action == u"stop")
        return service.stopCommand;
    if (action == u"restart")
        return service.restartCommand;
    // With 200 lines and /var/log/a.log this gives tail -n 200 '/var/log/a.log'. The path is
    // appended after arg() has run, so a %1 inside it is left as it is.
    if (action == u"logs")
        return service.logPath.isEmpty()
                   ? QString()
                   : QStringLiteral("tail -n %1 ").arg(lines) + shellQuote(service.logPath);
    // Port 8080 gives ss -lntup | grep ':8080'. Without a port the listing is left unfiltered, so
    // this action has a command even for a service with no port.
    if (action == u"ports")
        return service.port <= 0 ? QStringLiteral("ss -lntup")
                                 : QStringLiteral("ss -lntup | grep ") +
                                       shellQuote(QLatin1Char(':') + QString::number(service.port));
    if (action == u"deploy")
        return service.deployPath.isEmpty() ? QString() : QStringLiteral("ls -lah ") + shellQuote(service.deployPath);
    return {};
}

// Sends the service's id and not its stored commands or paths, so what is shown by command() has
// no influence on the request.
ServiceOperationRequest ServiceOperationDraft::toRequest() const {
    ServiceOperationRequest request;
    request.serverId = QString();  // the core finds the service by its id
    request.serviceId = service.id;
    request.serviceName = QString();
    request.action = action;
    request.lines = lines;
    request.actorType = QStringLiteral("user");
    request.reason = reason;
    request.timeoutSeconds = timeoutSeconds;
    request.confirmRisk = confirmRisk;
    return request;
}

// The values are matched to the fields by position. The fields are all QString, so a swapped pair
// would compile and show up under the wrong heading.
ServiceOperationResultView ServiceOperationResultView::fromDto(const ServiceOperationResultDto& dto) {
    return {dto.operationId, dto.action,  dto.command,    dto.status,
            dto.risk.level,  dto.message, dto.stdoutText, dto.stderrText};
}

// Builds a result in the same shape as the core's, so the page can show it without a special case.
// A stop without confirmation is "blocked" with a reason in stderrText; everything else is
// "failed" with only the message.
ServiceOperationResultView ServiceOperationResultView::offline(const ServiceOperationDraft& draft) {
    const bool blocked = draft.action == u"stop" && !draft.confirmRisk;
    // Low is the starting point and stays for the inspections: stop raises it to high, start and
    // restart to medium.
    QString risk = QStringLiteral("low");
    if (draft.action == u"stop")
        risk = QStringLiteral("high");
    else if (draft.action == u"restart" || draft.action == u"start")
        risk = QStringLiteral("medium");
    return {QStringLiteral("local-service-001"),
            draft.action,
            draft.command(),
            blocked ? QStringLiteral("blocked") : QStringLiteral("failed"),
            risk,
            kOfflineMessage,
            QString(),
            blocked ? QStringLiteral("risk confirmation required") : QString()};
}

// Positional as well: the order has to follow CreateServiceRequest, and neighbouring strings such
// as the four commands can be swapped without a compile error.
CreateServiceRequest CreateServiceDraft::toRequest() const {
    return {serverId, name,         type,         port,           deployPath, logPath,
            statusCommand, startCommand, stopCommand, restartCommand, note};
}

UpdateServiceDraft UpdateServiceDraft::fromService(const ManagedServiceView& service, const CreateServiceDraft& draft) {
    UpdateServiceDraft update;
    // Assigns just the inherited part, which copies the dialog's fields in one step and stays
    // complete when CreateServiceDraft gains a field. The id is not part of it and is set next.
    static_cast<CreateServiceDraft&>(update) = draft;
    update.id = service.id;
    return update;
}

UpdateServiceRequest UpdateServiceDraft::toRequest() const {
    return {id,      serverId,      name,         type,        port,           deployPath,
            logPath, statusCommand, startCommand, stopCommand, restartCommand, note};
}

void ServiceRepository::loadSnapshot(QObject* caller, std::function<void(const ServiceSnapshot&)> onDone) const {
    QString notReady;
    RepositoryOperation* op = RepositoryOperation::begin(caller, &notReady);
    // A null operation means no core could be started. The reason is then in notReady and is shown
    // as it is, without the load-failed prefix.
    if (!op) {
        RepositoryOperation::answerLater(caller, [onDone, notReady] {
            ServiceSnapshot snapshot;
            snapshot.message = notReady;
            onDone(snapshot);
        });
        return;
    }
    // Shared by the success and failure paths, so each way through the chain ends the operation
    // once. The snapshot is moved into the inner handler because the local one is gone by the time
    // that runs.
    auto finish = [op, onDone](ServiceSnapshot snapshot) {
        op->finish([onDone, snapshot = std::move(snapshot)] { onDone(snapshot); });
    };
    // Nothing of the calls that went well is kept.
    auto fail = [finish](const QString& errorText) {
        ServiceSnapshot snapshot;
        snapshot.message = kLoadFailedPrefix + errorText;
        finish(std::move(snapshot));
    };
    // The requests run one after another: each starts in the success branch of the one before, and
    // the first failure ends the chain. The replies are captured by value, since the references
    // passed in last only for their own callback.
    op->client().listServices(op, [op, finish, fail](const HalvoResult<QList<ServiceDto>>& services) {
        if (!services.ok())
            return fail(services.userMessage());
        op->client().listServers(op, [op, finish, fail, services](const HalvoResult<QList<ServerDto>>& servers) {
            if (!servers.ok())
                return fail(servers.userMessage());
            // The audit log is not shown here: the probe proves the core answers.
            op->client().listOperationLogs(
                op, [finish, fail, services, servers](const HalvoResult<QList<OperationLogDto>>& logs) {
                    if (!logs.ok())
                        return fail(logs.userMessage());
                    // Filled only after the third reply, so a snapshot carries either both lists
                    // or a message.
                    ServiceSnapshot snapshot;
                    snapshot.services.reserve(services.value().size());
                    for (const ServiceDto& service : services.value())
                        snapshot.services.push_back(ManagedServiceView::fromDto(service));
                    snapshot.servers.reserve(servers.value().size());
                    for (const ServerDto& server : servers.value())
                        snapshot.servers.push_back(ServerView::fromDto(server));
                    finish(std::move(snapshot));
                });
        });
    });
}

void ServiceRepository::operateService(const ServiceOperationDraft& draft, QObject* caller,
                                       Handler<ServiceOperationResultView> onDone) const {
    QString notReady;
    RepositoryOperation* op = RepositoryOperation::begin(caller, &notReady);
    if (!op) {
        // The draft is copied into the handler, which runs later, when the caller's reference may
        // be gone. The answer counts as a success, so the page reads its status and does not treat
        // it as an error.
        RepositoryOperation::answerLater(caller, [onDone, draft] {
            onDone(HalvoResult<ServiceOperationResultView>::success(ServiceOperationResultView::offline(draft)));
        });
        return;
    }
    // The client waits the action's own time-out and 30 s more, so a slow
    // action is not cut off before the core has written its audit record.
    op->client().operateService(
        draft.toRequest(), op, [op, onDone](const HalvoResult<ServiceOperationResultDto>& reply) {
            // Success here means the core replied: an action that ran and failed still arrives as
            // a success with its own status. The outcome is built before finish and captured by
            // value, so it does not depend on the reply.
            auto outcome = reply.ok() ? HalvoResult<ServiceOperationResultView>::success(
                                            ServiceOperationResultView::fromDto(reply.value()))
                                      : HalvoResult<ServiceOperationResultView>::failure(reply.error());
            op->finish([onDone, outcome] { onDone(outcome); });
        });
}

void ServiceRepository::createService(const CreateServiceDraft& draft, QObject* caller,
                                      Handler<ManagedServiceView> onDone) const {
    runOne<ManagedServiceView, ServiceDto>(
        caller, std::move(onDone),
        [request = draft.toRequest()](HalvoRpcClient& client, QObject* op, auto reply) {
            client.createService(request, op, std::move(reply));
        },
        &ManagedServiceView::fromDto);
}

void ServiceRepository::updateService(const UpdateServiceDraft& draft, QObject* caller,
                                      Handler<ManagedServiceView> onDone) const {
    runOne<ManagedServiceView, ServiceDto>(
        caller, std::move(onDone),
        [request = draft.toRequest()](HalvoRpcClient& client, QObject* op, auto reply) {
            client.updateService(request, op, std::move(reply));
        },
        &ManagedServiceView::fromDto);
}

void ServiceRepository::deleteService(const QString& id, QObject* caller,
                                      Handler<ServiceDeleteResultView> onDone) const {
    runOne<ServiceDeleteResultView, OperationResultDto>(
        caller, std::move(onDone),
        [id](HalvoRpcClient& client, QObject* op, auto reply) {
            client.deleteService(DeleteServiceRequest{id}, op, std::move(reply));
        },
        &deleteResultView);
}
