// The services feature's road to the core: the registered services and the
// servers they may run on, the audited service actions, and creating,
// updating and deleting service records. Stateless: every operation starts
// its own core and ends it before it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QObject>
#include <QString>

#include "client/rpc/halvo_rpc_client.h"
#include "client/rpc/halvo_rpc_records.h"
#include "client/rpc/halvo_rpc_records_operations.h"
#include "features/servers/server_records.h"

// A registered service as the core sends it.
struct ManagedServiceView : ServiceDto {
    static ManagedServiceView fromDto(const ServiceDto& dto) { return {dto}; }
    bool operator==(const ManagedServiceView&) const = default;
};

struct ServiceSnapshot {
    QList<ManagedServiceView> services;
    // Bare records, for the add and edit dialog.
    QList<ServerView> servers;
    // Why the lists are empty; none after a successful load.
    std::optional<QString> message;
};

// A typed integer field: trimmed, an optional sign and ASCII digits only,
// so "045" is 45 and "0x10" or "1e3" is none. Values past the 64-bit range
// stay at its ends, so they fall outside every range the fields allow.
std::optional<std::int64_t> parseFieldInteger(const QString& text);

// The text in single quotes, each single quote inside written '\''.
QString shellQuote(const QString& text);

struct ServiceOperationDraft {
    ManagedServiceView service;
    QString action;
    QString reason;
    bool confirmRisk = false;
    int lines = 200;
    int timeoutSeconds = 30;

    // What the action stands for, from the service's fields as stored; the
    // core builds the command it really runs itself.
    QString command() const;
    ServiceOperationRequest toRequest() const;
};

struct ServiceOperationResultView {
    QString operationId;
    QString action;
    QString command;
    QString status;
    QString risk;
    QString message;
    QString stdoutText;
    QString stderrText;

    static ServiceOperationResultView fromDto(const ServiceOperationResultDto& dto);
    // What the action would give without a core: nothing is run.
    static ServiceOperationResultView offline(const ServiceOperationDraft& draft);
    // stderr when there is any, else stdout.
    const QString& output() const { return stderrText.isEmpty() ? stdoutText : stderrText; }
    bool operator==(const ServiceOperationResultView&) const = default;
};

struct ServiceDeleteResultView {
    QString message;
};

struct CreateServiceDraft {
    QString serverId;
    QString name;
    QString type;
    int port = 0;  // 0: none; always sent
    QString deployPath;
    QString logPath;
    QString statusCommand;
    QString startCommand;
    QString stopCommand;
    QString restartCommand;
    QString note;

    CreateServiceRequest toRequest() const;
    bool operator==(const CreateServiceDraft&) const = default;
};

struct UpdateServiceDraft : CreateServiceDraft {
    QString id;

    // The service's id with every value from the dialog, its server included.
    static UpdateServiceDraft fromService(const ManagedServiceView& service, const CreateServiceDraft& draft);
    UpdateServiceRequest toRequest() const;
};

// Only when no core can be started; its text is the not-ready message.
class ServiceRepositoryException : public std::runtime_error {
public:
    explicit ServiceRepositoryException(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

class ServiceRepository {
public:
    template <typename T>
    using Handler = std::function<void(const HalvoResult<T>&)>;

    // services.list, servers.list, then the audit.list probe, in that order.
    // Never fails: any failure empties the snapshot and is its message.
    // Answers from the event loop, and not at all once caller is gone.
    void loadSnapshot(QObject* caller, std::function<void(const ServiceSnapshot&)> onDone) const;

    // Without a core the offline result, with nothing sent. Otherwise the
    // core's result; a refusal or a lost core is the failure.
    void operateService(const ServiceOperationDraft& draft, QObject* caller,
                        Handler<ServiceOperationResultView> onDone) const;

    // Without a core they fail with ServiceRepositoryException; the core's
    // errors are passed on unchanged.
    void createService(const CreateServiceDraft& draft, QObject* caller, Handler<ManagedServiceView> onDone) const;
    void updateService(const UpdateServiceDraft& draft, QObject* caller, Handler<ManagedServiceView> onDone) const;
    void deleteService(const QString& id, QObject* caller, Handler<ServiceDeleteResultView> onDone) const;
};
