// The app's link to one halvo-core child: JSON lines on its pipes, calls
// matched by id, pushed events as broadcast streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "client/rpc/halvo_rpc_json.h"
#include "client/rpc/halvo_rpc_records.h"
#include "client/rpc/halvo_rpc_records_agent.h"
#include "client/rpc/halvo_rpc_records_operations.h"
#include "client/rpc/halvo_user_message.h"

class QProcess;

// ---- errors -------------------------------------------------------------

// The client is in no state for the request: closed, not running, child gone.
class HalvoStateError : public HalvoClientError {
public:
    explicit HalvoStateError(QString message);
};

class HalvoTimeoutError : public HalvoClientError {
public:
    explicit HalvoTimeoutError(QString message);
};

// The child could not be started; the message is the platform's.
class HalvoProcessError : public HalvoClientError {
public:
    explicit HalvoProcessError(QString message);
};

// The child's standard output broke (bytes that are not UTF-8).
class HalvoStreamError : public HalvoClientError {
public:
    explicit HalvoStreamError(QString message);
};

// An error reply of the core. Users are shown halvoUserMessage(), not what().
class HalvoRpcException : public std::exception {
public:
    HalvoRpcException(QString code, QString message, QString traceId);

    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    const QString& traceId() const { return traceId_; }
    // "HalvoRpcException(code, trace_id: id): message"
    const char* what() const noexcept override { return text_.c_str(); }

private:
    QString code_;
    QString message_;
    QString traceId_;
    std::string text_;
};

// ---- broadcast streams ------------------------------------------------------

// Cancels one listener of a stream; copies share the listener.
class HalvoSubscription {
public:
    HalvoSubscription() = default;
    void cancel() {
        if (active_)
            *active_ = false;
    }

private:
    template <typename T>
    friend class HalvoEventStream;
    explicit HalvoSubscription(std::shared_ptr<bool> active) : active_(std::move(active)) {}
    std::shared_ptr<bool> active_;
};

// Every listener present when an event is added receives it, later ones do
// not, and with no listener it is dropped. Delivery is queued on the
// listener's context and skipped once the context is gone or the listener
// cancelled.
template <typename T>
class HalvoEventStream {
public:
    using Listener = std::function<void(const T&)>;

    // A null context means the application object.
    HalvoSubscription listen(QObject* context, Listener listener) {
        auto active = std::make_shared<bool>(!closed_);
        if (!closed_) {
            QObject* target = context ? context : QCoreApplication::instance();
            listeners_.push_back({QPointer<QObject>(target), std::move(listener), active});
        }
        return HalvoSubscription(active);
    }
    bool isClosed() const { return closed_; }

private:
    friend class HalvoRpcClient;

    struct Entry {
        QPointer<QObject> context;
        Listener listener;
        std::shared_ptr<bool> active;
    };

    void add(const T& event) {
        if (closed_)
            return;
        std::erase_if(listeners_, [](const Entry& e) { return !*e.active || e.context.isNull(); });
        for (const Entry& e : listeners_) {
            QMetaObject::invokeMethod(
                e.context.data(),
                [listener = e.listener, active = e.active, event] {
                    if (*active)
                        listener(event);
                },
                Qt::QueuedConnection);
        }
    }
    void close() {
        closed_ = true;
        for (const Entry& e : listeners_)
            *e.active = false;
        listeners_.clear();
    }

    std::vector<Entry> listeners_;
    bool closed_ = false;
};

// ---- calls -----------------------------------------------------------------

// How one call ended: the reply's result (absent when the reply had none) or
// the error that ended it.
class HalvoRpcOutcome {
public:
    static HalvoRpcOutcome success(std::optional<HalvoJson> result);
    static HalvoRpcOutcome failure(std::exception_ptr error);

    bool ok() const { return !error_; }
    // The result; rethrows the error of a failed call.
    const std::optional<HalvoJson>& result() const;
    std::exception_ptr error() const { return error_; }
    // The failure's text form, empty on success.
    QString errorText() const;
    // What the user is told of the failure, empty on success.
    QString userMessage() const { return halvoUserMessage(error_); }

private:
    std::optional<HalvoJson> result_;
    std::exception_ptr error_;
};

// The text form of an error, for logs and tests; users are shown
// halvoUserMessage().
QString halvoErrorText(const std::exception_ptr& error);

// What a typed method gives nothing back for.
struct HalvoNothing {};

// How one typed call ended: the record read from the reply, or the error
// that ended the call or its reading.
template <typename T>
class HalvoResult {
public:
    static HalvoResult success(T value) {
        HalvoResult result;
        result.value_ = std::move(value);
        return result;
    }
    static HalvoResult failure(std::exception_ptr error) {
        HalvoResult result;
        result.error_ = std::move(error);
        return result;
    }

    bool ok() const { return !error_; }
    // The record; rethrows the error of a failed call.
    const T& value() const {
        if (error_)
            std::rethrow_exception(error_);
        return *value_;
    }
    std::exception_ptr error() const { return error_; }
    // The failure's text form, empty on success.
    QString errorText() const { return halvoErrorText(error_); }
    // What the user is told of the failure, empty on success.
    QString userMessage() const { return halvoUserMessage(error_); }

private:
    std::optional<T> value_;
    std::exception_ptr error_;
};

class HalvoRpcClient : public QObject {
    Q_OBJECT

public:
    using ReplyHandler = std::function<void(const HalvoRpcOutcome&)>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{std::chrono::seconds(30)};

    HalvoRpcClient(QString executable, QStringList arguments,
                   std::optional<QString> workingDirectory, QObject* parent = nullptr);
    // Kills any child and fails every waiting call with "halvo-core client
    // closed". Does not wait for the child to end: the event loop collects
    // its exit later (at the latest when the application object goes).
    ~HalvoRpcClient() override;

    HalvoRpcClient(const HalvoRpcClient&) = delete;
    HalvoRpcClient& operator=(const HalvoRpcClient&) = delete;

    const QString& executable() const { return executable_; }
    const QStringList& arguments() const { return arguments_; }
    const std::optional<QString>& workingDirectory() const { return workingDirectory_; }

    // Starts the child unless one is held and waits until it runs. Throws
    // HalvoProcessError when it cannot be started. call() starts the child
    // itself without waiting; a child that cannot run fails the calls then.
    void start();

    // Sends one request. `onDone` runs once, queued on `receiver`'s thread
    // after the reply, the time-out (counted from the write) or the failure;
    // it is dropped when `receiver` is destroyed first. A null receiver means
    // the application object.
    void call(const std::string& method, std::optional<HalvoJson> params, QObject* receiver,
              ReplyHandler onDone, std::chrono::milliseconds timeout = kDefaultTimeout);

    // Fails waiting calls, closes the event streams and kills the child.
    // A later call still works but its child is killed once it has no call
    // left, so a closed client never leaves a core running.
    void close();

    // The time-out of a call that carries the operation's own time-out in
    // seconds (SFTP operations, service actions, shell opens): that time-out,
    // or the core's default of 30 s when it is not positive, plus 30 s.
    static std::chrono::milliseconds operationTimeout(int timeoutSeconds);

    // Killed children of destroyed clients whose exit the event loop has
    // not collected yet.
    static int childrenAwaitingExit();

    // The time-out of a waiting call, from its request id; none once the
    // call has ended.
    std::optional<std::chrono::milliseconds> pendingTimeout(std::int64_t id) const;

    HalvoEventStream<SSHShellOutputDto>& sshShellOutputStream() { return shellOutput_; }
    HalvoEventStream<SFTPProgressDto>& sftpProgressStream() { return sftpProgress_; }
    HalvoEventStream<AgentEventDto>& agentEventStream() { return agentEvents_; }

    // ---- typed methods ----
    // Each sends one protocol method and reads its reply into a record; the
    // handler is dropped with its receiver, as for call(). Lists read a
    // reply that is not an array as empty; a record reply that is not an
    // object fails with "Expected JSON object, got <type>".
    template <typename T>
    using Handler = std::function<void(const HalvoResult<T>&)>;

    void listServers(QObject* receiver, Handler<QList<ServerDto>> onDone);
    void createServer(const CreateServerRequest& request, QObject* receiver, Handler<ServerDto> onDone);
    void updateServer(const UpdateServerRequest& request, QObject* receiver, Handler<ServerDto> onDone);
    void deleteServer(const DeleteServerRequest& request, QObject* receiver, Handler<OperationResultDto> onDone);

    void listServices(QObject* receiver, Handler<QList<ServiceDto>> onDone);
    void createService(const CreateServiceRequest& request, QObject* receiver, Handler<ServiceDto> onDone);
    void updateService(const UpdateServiceRequest& request, QObject* receiver, Handler<ServiceDto> onDone);
    void deleteService(const DeleteServiceRequest& request, QObject* receiver, Handler<OperationResultDto> onDone);
    // Waits operationTimeout(request.timeoutSeconds).
    void operateService(const ServiceOperationRequest& request, QObject* receiver,
                        Handler<ServiceOperationResultDto> onDone);

    void listCustomers(QObject* receiver, Handler<QList<CustomerDto>> onDone);
    void createCustomer(const CreateCustomerRequest& request, QObject* receiver, Handler<CustomerDto> onDone);
    void updateCustomer(const UpdateCustomerRequest& request, QObject* receiver, Handler<CustomerDto> onDone);
    void deleteCustomer(const DeleteCustomerRequest& request, QObject* receiver, Handler<OperationResultDto> onDone);

    void listProjects(QObject* receiver, Handler<QList<ProjectDto>> onDone);
    void createProject(const CreateProjectRequest& request, QObject* receiver, Handler<ProjectDto> onDone);
    void updateProject(const UpdateProjectRequest& request, QObject* receiver, Handler<ProjectDto> onDone);
    void deleteProject(const DeleteProjectRequest& request, QObject* receiver, Handler<OperationResultDto> onDone);

    void listSettings(QObject* receiver, Handler<QList<AppSettingDto>> onDone);
    void setSetting(const SetAppSettingRequest& request, QObject* receiver, Handler<AppSettingDto> onDone);

    void listScanJobs(QObject* receiver, Handler<QList<ScanJobDto>> onDone) {
        listScanJobs(ScanJobFilter{}, receiver, std::move(onDone));
    }
    void listScanJobs(const ScanJobFilter& filter, QObject* receiver, Handler<QList<ScanJobDto>> onDone);
    void listMetricSnapshots(QObject* receiver, Handler<QList<MetricSnapshotDto>> onDone) {
        listMetricSnapshots(MetricSnapshotFilter{}, receiver, std::move(onDone));
    }
    void listMetricSnapshots(const MetricSnapshotFilter& filter, QObject* receiver,
                             Handler<QList<MetricSnapshotDto>> onDone);
    void recordScan(const RecordScanRequest& request, QObject* receiver, Handler<ScanResultDto> onDone);

    void listOperationLogs(QObject* receiver, Handler<QList<OperationLogDto>> onDone) {
        listOperationLogs(OperationLogFilter{}, receiver, std::move(onDone));
    }
    void listOperationLogs(const OperationLogFilter& filter, QObject* receiver,
                           Handler<QList<OperationLogDto>> onDone);

    // Waits operationTimeout(request.timeoutSeconds).
    void openSSHShell(const SSHShellOpenRequest& request, QObject* receiver, Handler<SSHShellOpenResultDto> onDone);
    void writeSSHShell(const SSHShellWriteRequest& request, QObject* receiver, Handler<OperationResultDto> onDone);
    void resizeSSHShell(const SSHShellResizeRequest& request, QObject* receiver, Handler<OperationResultDto> onDone);
    void closeSSHShell(const SSHShellCloseRequest& request, QObject* receiver, Handler<OperationResultDto> onDone);

    // Waits operationTimeout(request.timeoutSeconds).
    void executeSFTP(const SFTPOperationRequest& request, QObject* receiver, Handler<SFTPOperationResultDto> onDone);

    // Gives the tokens only when the core says they exist.
    void readAuthTokens(QObject* receiver, Handler<std::optional<AuthTokenVaultDto>> onDone);
    void writeAuthTokens(const QString& accessToken, const QString& refreshToken, QObject* receiver,
                         Handler<HalvoNothing> onDone);
    void clearAuthTokens(QObject* receiver, Handler<HalvoNothing> onDone);

    void listAgentEngines(QObject* receiver, Handler<AgentEngineListDto> onDone);
    void setAgentEngine(const SetAgentEngineRequest& request, QObject* receiver, Handler<AgentEngineDto> onDone);
    void activateAgentEngine(const QString& engineId, QObject* receiver, Handler<AgentEngineListDto> onDone);
    void removeAgentEngine(const QString& engineId, QObject* receiver, Handler<AgentEngineListDto> onDone);
    // Waits longer than the core bounds the probe, so the core's own
    // time-out message reaches the user.
    void testAgentEngine(const QString& engineId, QObject* receiver, Handler<AgentEngineTestResultDto> onDone);
    void scanLocalEngines(QObject* receiver, Handler<DiscoverLocalResultDto> onDone);

    void startAgentSession(QObject* receiver, Handler<AgentSessionInfoDto> onDone);
    void sendAgentMessage(const QString& sessionId, const QString& text, QObject* receiver,
                          Handler<AgentMessageAckDto> onDone);
    void confirmAgentStep(const QString& sessionId, const QString& stepId, bool approved, bool confirmRisk,
                          QObject* receiver, Handler<HalvoNothing> onDone);

    void listAgentMemories(QObject* receiver, Handler<QList<AgentMemoryDto>> onDone);
    void deleteAgentMemory(const QString& key, const QString& serverId, QObject* receiver,
                           Handler<HalvoNothing> onDone);

    static constexpr std::chrono::milliseconds kAgentEngineTestTimeout{std::chrono::seconds(60)};

signals:
    // The held child ended by itself, with the text its waiting calls fail
    // with ("halvo-core exited with code N" and the standard error). Not sent
    // for a child that close() or the destructor killed. Sent from the event
    // loop after the events read before the exit were handed on.
    void exited(const QString& text);

private:
    struct PendingCall;
    struct Link;

    template <typename T>
    using Reader = T (*)(const std::optional<HalvoJson>& result);
    template <typename T>
    void typedCall(const char* method, std::optional<HalvoJson> params, QObject* receiver, Handler<T> onDone,
                   Reader<T> read, std::chrono::milliseconds timeout = kDefaultTimeout);

    void launch(bool waitUntilStarted);
    void handleFailedStart(QProcess* process);
    void handleStdout(QProcess* process);
    void handleStderr(QProcess* process);
    void handleExit(QProcess* process, int exitCode, bool crashed);
    void handleLine(const QByteArray& line);
    void handleNotification(const HalvoJson& object);
    void failAll(const std::exception_ptr& error);
    void complete(const std::shared_ptr<PendingCall>& call, HalvoRpcOutcome outcome);
    void retire(std::unique_ptr<Link> link);
    void reapIfClosedAndIdle();

    QString executable_;
    QStringList arguments_;
    std::optional<QString> workingDirectory_;

    std::unique_ptr<Link> link_;
    std::set<QProcess*> retired_;  // killed children whose exit has not been seen yet
    std::int64_t nextId_ = 1;
    std::map<std::int64_t, std::shared_ptr<PendingCall>> pending_;
    // Calls not yet ended, including those whose reply was unreadable and
    // that now wait for their time-out.
    std::set<std::shared_ptr<PendingCall>> inFlight_;
    QString stderrBuffer_;
    bool closed_ = false;

    HalvoEventStream<SSHShellOutputDto> shellOutput_;
    HalvoEventStream<SFTPProgressDto> sftpProgress_;
    HalvoEventStream<AgentEventDto> agentEvents_;
};
