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

#include <nlohmann/json.hpp>

class QProcess;

using HalvoJson = nlohmann::ordered_json;

// ---- errors -------------------------------------------------------------

// Errors the client raises itself. what() is the text form the pages show:
// a short prefix naming the kind, then the message.
class HalvoClientError : public std::exception {
public:
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return text_.c_str(); }

protected:
    HalvoClientError(const char* prefix, QString message);

private:
    QString message_;
    std::string text_;
};

// The client is in no state for the request: closed, not running, child gone.
class HalvoStateError : public HalvoClientError {
public:
    explicit HalvoStateError(QString message);
};

class HalvoTimeoutError : public HalvoClientError {
public:
    explicit HalvoTimeoutError(QString message);
};

// A value is not of the expected JSON shape.
class HalvoFormatError : public HalvoClientError {
public:
    explicit HalvoFormatError(QString message);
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

// An error reply of the core.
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

// ---- lenient conversions --------------------------------------------------

// Integers as they are, other numbers truncated, anything else parsed from its
// text as a decimal integer; 0 when nothing usable. Never locale dependent.
std::int64_t asInt(const HalvoJson& value);
// Real numbers as they are, integers converted, anything else parsed from its
// text; 0.0 when nothing usable.
double asDouble(const HalvoJson& value);
// The value itself when it is an object, else HalvoFormatError
// "Expected JSON object, got <type>".
const HalvoJson& asMap(const HalvoJson& value);

// ---- pushed event records ------------------------------------------------

struct SSHShellOutputDto {
    QString sessionId;
    QString output;
    bool closed = false;
    QString error;

    static SSHShellOutputDto fromJson(const HalvoJson& json);
};

struct SFTPProgressDto {
    QString taskId;
    std::int64_t bytesTransferred = 0;
    std::int64_t totalBytes = 0;
    double percent = 0.0;

    static SFTPProgressDto fromJson(const HalvoJson& json);
};

struct AgentEventDto {
    QString sessionId;
    QString type;
    QString text;
    QString stepId;
    QString tool;
    QString display;
    QString command;
    QString riskLevel;
    bool mutating = false;
    bool autoApproved = false;
    QString status;
    QString content;
    QString message;
    QString serverId;

    static AgentEventDto fromJson(const HalvoJson& json);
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

private:
    std::optional<HalvoJson> result_;
    std::exception_ptr error_;
};

class HalvoRpcClient : public QObject {
    Q_OBJECT

public:
    using ReplyHandler = std::function<void(const HalvoRpcOutcome&)>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{std::chrono::seconds(30)};

    HalvoRpcClient(QString executable, QStringList arguments,
                   std::optional<QString> workingDirectory, QObject* parent = nullptr);
    // Kills any child and fails every waiting call with "halvo-core client closed".
    ~HalvoRpcClient() override;

    HalvoRpcClient(const HalvoRpcClient&) = delete;
    HalvoRpcClient& operator=(const HalvoRpcClient&) = delete;

    const QString& executable() const { return executable_; }
    const QStringList& arguments() const { return arguments_; }
    const std::optional<QString>& workingDirectory() const { return workingDirectory_; }

    // Starts the child unless one is held. Throws HalvoProcessError when it
    // cannot be started.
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

    HalvoEventStream<SSHShellOutputDto>& sshShellOutputStream() { return shellOutput_; }
    HalvoEventStream<SFTPProgressDto>& sftpProgressStream() { return sftpProgress_; }
    HalvoEventStream<AgentEventDto>& agentEventStream() { return agentEvents_; }

private:
    struct PendingCall;
    struct Link;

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
