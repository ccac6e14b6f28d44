/*
 * Runs halvo-core as a child process and talks to it in lines of JSON: call() writes one request
 * per line, and replies find their way back by id. A public method such as listServers goes
 * through typedCall() to call(), which starts the child if none is running, files the request in
 * pending_ and arms its timer. Output comes back through handleStdout() to handleLine(), which
 * completes the matching call or passes an event to one of three streams. Replies, time-outs,
 * child exits and close() all end a call through complete(), which queues the handler instead of
 * running it on the spot. A child that is let go is killed, then freed when its exit is seen, if
 * need be by a reaper that outlives the client.
 */
#include "client/rpc/halvo_rpc_client.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <QLoggingCategory>
#include <QProcess>
#include <QStringDecoder>
#include <QPointer>
#include <QThread>
#include <QTimer>

// Only what went wrong is logged, never a line's content: requests and
// replies carry passwords, keys and tokens.
Q_LOGGING_CATEGORY(lcHalvoRpc, "halvo.rpc")

// ---- errors -------------------------------------------------------------

HalvoStateError::HalvoStateError(QString message) : HalvoClientError("Bad state: ", std::move(message)) {}

// Made by the timer in call(). It says only that no reply came in time; the request was already
// written, so the core may still carry it out.
HalvoTimeoutError::HalvoTimeoutError(QString message)
    : HalvoClientError("Timed out: ", std::move(message)) {}

// Used when the child could not be started: thrown by launch(), or handed to the waiting calls by
// handleFailedStart() when the failure shows up later.
HalvoProcessError::HalvoProcessError(QString message)
    : HalvoClientError("Process error: ", std::move(message)) {}

// Used when output arrived but cannot serve as a reply: a line that is not UTF-8, or one longer
// than kMaxLineBytes.
HalvoStreamError::HalvoStreamError(QString message)
    : HalvoClientError("Stream error: ", std::move(message)) {}

// An error the core itself reported, built in handleLine() from the reply's code, message and
// trace_id. The parts stay available next to the joined text.
HalvoRpcException::HalvoRpcException(QString code, QString message, QString traceId)
    : code_(std::move(code)), message_(std::move(message)), traceId_(std::move(traceId)) {
    // The arguments go into one arg() call, which fills all places in a single pass. Chained calls
    // would treat a "%1" inside the core's own message as another place to fill.
    const QString text = traceId_.isEmpty()
                             ? QStringLiteral("HalvoRpcException(%1): %2").arg(code_, message_)
                             : QStringLiteral("HalvoRpcException(%1, trace_id: %2): %3")
                                   .arg(code_, traceId_, message_);
    text_ = text.toStdString();
}

// ---- outcome ----------------------------------------------------------------

HalvoRpcOutcome HalvoRpcOutcome::success(std::optional<HalvoJson> result) {
    HalvoRpcOutcome outcome;
    outcome.result_ = std::move(result);
    return outcome;
}

// The error must not be null: result() tells failure from success by error_ alone, so a null one
// would read as a success without a result.
HalvoRpcOutcome HalvoRpcOutcome::failure(std::exception_ptr error) {
    HalvoRpcOutcome outcome;
    outcome.error_ = std::move(error);
    return outcome;
}

// Throws the stored error on a failed outcome, on each reading. An empty optional means that the
// call succeeded and the reply had no result member.
const std::optional<HalvoJson>& HalvoRpcOutcome::result() const {
    if (error_)
        std::rethrow_exception(error_);
    return result_;
}

QString HalvoRpcOutcome::errorText() const { return halvoErrorText(error_); }

// Rethrowing is the way to look inside an exception_ptr. A null pointer gives an empty string, and
// something not derived from std::exception gives a fixed text, so nothing escapes from here.
QString halvoErrorText(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// ---- client -------------------------------------------------------------------

struct HalvoRpcClient::PendingCall {
    // Stays 0 until call() has a child to write to; a call that fails before that is never in
    // pending_.
    std::int64_t id = 0;
    std::string method;
    // Turns null when the receiver is destroyed, and complete() then drops the handler instead of
    // calling into a dead object.
    QPointer<QObject> receiver;
    ReplyHandler onDone;
    // Null until the request has been written. The client is its parent, and complete() stops and
    // frees it.
    QTimer* timer = nullptr;
    // Set once by complete(), so that a second ending of the same call has no effect.
    bool done = false;
};

namespace {

// Limits the unfinished line held in memory between reads: 64 * 1024 * 1024 = 67,108,864 bytes.
// Exactly that many are still kept; one more and handleStdout() gives the line up.
constexpr qsizetype kMaxLineBytes = 64 * 1024 * 1024;
// Counted in QString's 16-bit units, not in bytes read from the pipe.
constexpr qsizetype kMaxStderrChars = 1024 * 1024;

// The id of a reply from the first bytes of its line: the core writes
// {"id":N, first.
std::optional<std::int64_t> leadingReplyId(const QByteArray& line) {
    static const QByteArray prefix = QByteArrayLiteral("{\"id\":");
    if (!line.startsWith(prefix))
        return std::nullopt;
    // For {"id":42,"result" the prefix is 6 bytes long, end moves from 6 to 8 and stops at the
    // comma, and "42" is converted. The limit of 20 characters is just enough for the longest
    // 64-bit value, -9223372036854775808.
    qsizetype end = prefix.size();
    while (end < line.size() && end < prefix.size() + 20 && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '-'))
        ++end;
    // A number must be there and must be followed by a comma or a closing brace. Otherwise it may
    // be cut off or be something else, and its digits could name the wrong call.
    if (end == prefix.size() || end >= line.size() || (line[end] != ',' && line[end] != '}'))
        return std::nullopt;
    // The scan lets a minus sign through at any place, so "4-2" gets this far; the conversion
    // refuses it, as it does a number too large for 64 bits.
    bool ok = false;
    const qlonglong id = line.mid(prefix.size(), end - prefix.size()).toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(id) : std::nullopt;
}

// Holds killed children until their exit is seen, so that no caller waits
// for the kernel to end one: the event loop collects the exit and frees the
// process. Whatever is left when the application goes is waited for then.
class ChildReaper : public QObject {
public:
    using QObject::QObject;
    ~ChildReaper() override {
        for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
            // Cut off first: the exit seen in waitForFinished() would otherwise also schedule a
            // deleteLater() for a process that is deleted right here. Each child may hold up the
            // shutdown for up to two seconds.
            process->disconnect(this);
            process->kill();
            process->waitForFinished(2000);
            delete process;
        }
    }

    // Asks for the reaper without creating one, so merely counting has no side effect.
    static int held() {
        ChildReaper* reaper = instance(false);
        return reaper ? static_cast<int>(reaper->findChildren<QProcess*>(Qt::FindDirectChildrenOnly).size()) : 0;
    }

    // Kills the process and frees it once it has ended. Returns false when
    // it cannot be taken over (no application, or another thread).
    static bool adopt(QProcess* process) {
        ChildReaper* reaper = instance(true);
        // QObject parents and children must live in the same thread, so a process of another
        // thread is refused. The caller still owns it then and has to end it itself.
        if (!reaper || process->thread() != reaper->thread())
            return false;
        // From here the reaper owns the process, which therefore survives the client that started
        // it.
        process->setParent(reaper);
        connect(process, &QProcess::stateChanged, reaper, [process](QProcess::ProcessState state) {
            if (state == QProcess::NotRunning)
                process->deleteLater();
        });
        // A process that has already ended sends no further state change, so the handler above
        // would never free it.
        if (process->state() == QProcess::NotRunning)
            process->deleteLater();
        else
            process->kill();
        return true;
    }

private:
    static ChildReaper* instance(bool create) {
        // A QPointer, because the application owns the reaper and deletes it at its end; later
        // callers then get null and not a dangling pointer. It is created only on the
        // application's thread, where its event loop can collect the exits.
        static QPointer<ChildReaper> reaper;
        QCoreApplication* app = QCoreApplication::instance();
        if (!reaper && create && app && app->thread() == QThread::currentThread())
            reaper = new ChildReaper(app);
        return reaper.data();
    }
};

}  // namespace

// One child and the reading state of its pipes. Everything here belongs to
// that child only, so a replaced child's late output or exit cannot touch
// its successor.
struct HalvoRpcClient::Link {
    explicit Link(QProcess* p) : process(p) {}
    QProcess* process;
    // Bytes since the last line end, kept until a later read brings the rest or the child exits.
    QByteArray partialLine;
    bool skipLineFeed = false;  // the last byte ended a line with CR
    bool droppingLine = false;  // the current line passed kMaxLineBytes: skip to its end
    // Keeps its state between reads, so a character whose bytes are split over two chunks is still
    // decoded whole.
    QStringDecoder stderrDecoder{QStringDecoder::Utf8};
};

// Only stores the settings. The child is launched by start() or by the first call.
HalvoRpcClient::HalvoRpcClient(QString executable, QStringList arguments,
                               std::optional<QString> workingDirectory, QObject* parent)
    : QObject(parent),
      executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      workingDirectory_(std::move(workingDirectory)) {}

// close() fails what is in pending_, then the calls left in inFlight_ are failed, and last the
// children are handed on. Those must leave before the QObject base deletes its child objects,
// since destroying a running QProcess blocks until it has ended.
HalvoRpcClient::~HalvoRpcClient() {
    close();
    // Calls whose reply was unreadable still wait for a time-out that will
    // not come now; their callers outlive us and must hear the end.
    for (const auto& call : std::set(inFlight_))
        complete(call, HalvoRpcOutcome::failure(
                           std::make_exception_ptr(HalvoStateError(QStringLiteral("halvo-core client closed")))));
    for (QProcess* process : retired_) {
        // No signal may reach this client any more. It also keeps handleExit() from erasing from
        // retired_ while this loop walks it, which the waiting branch below could otherwise cause.
        process->disconnect(this);
        if (!ChildReaper::adopt(process)) {
            process->kill();
            process->waitForFinished(2000);
            delete process;
        }
    }
}

int HalvoRpcClient::childrenAwaitingExit() { return ChildReaper::held(); }

// The caller waits 30 s longer than the operation may take, so the core's own result or time-out
// error arrives first. A timeout of 45 gives 75 s; zero or a negative one counts as 30 and gives
// 60 s.
std::chrono::milliseconds HalvoRpcClient::operationTimeout(int timeoutSeconds) {
    // The core applies 30 s itself when the operation gives none.
    const int operation = timeoutSeconds > 0 ? timeoutSeconds : 30;
    return std::chrono::seconds(operation) + std::chrono::seconds(30);
}

// Blocks without limit until the child runs, and throws HalvoProcessError if it cannot. call()
// uses the path that does not wait.
void HalvoRpcClient::start() { launch(true); }

void HalvoRpcClient::launch(bool waitUntilStarted) {
    // There is one current child at a time. After an exit link_ is empty again, so the next call
    // launches a new child by itself.
    if (link_)
        return;
    auto* process = new QProcess(this);
    process->setProgram(executable_);
    process->setArguments(arguments_);
    if (workingDirectory_)
        process->setWorkingDirectory(*workingDirectory_);
    // Stdout carries the protocol and stderr free text; merged, the two would mix inside a line.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // The lambdas carry the process they belong to, so the handlers can compare it with link_ and
    // ignore a child that is no longer the current one.
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { handleStdout(process); });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] { handleStderr(process); });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        handleExit(process, exitCode, status == QProcess::CrashExit);
    });
    // Set before start(), because signals may already arrive while waiting for the start, and the
    // handlers drop whatever does not come from link_'s process.
    link_ = std::make_unique<Link>(process);
    process->start(QIODevice::ReadWrite);
    const bool started =
        waitUntilStarted ? process->waitForStarted(-1) : process->state() != QProcess::NotRunning;
    if (!started) {
        // Read before the process is deleted. The link goes first, so it never points to a freed
        // process, and a later call can try again.
        const QString message = process->errorString();
        link_.reset();
        process->disconnect(this);
        delete process;
        throw HalvoProcessError(message);
    }
    // Without waiting, a child that cannot run is reported by the event loop.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            handleFailedStart(process);
    });
}

// QProcess sends no finished signal for a program that never started, so handleExit() will not run
// and the cleaning up is done here. If the child was already retired, its calls were settled
// before and it only has to be forgotten.
void HalvoRpcClient::handleFailedStart(QProcess* process) {
    process->disconnect(this);
    process->deleteLater();
    if (!link_ || link_->process != process) {
        retired_.erase(process);
        return;
    }
    const QString message = process->errorString();
    link_.reset();
    failAll(std::make_exception_ptr(HalvoProcessError(message)));
}

// The handler is queued to the receiver's thread and does not run before this method returns, even
// when the call fails at once. Launch failures are not thrown but reach the handler. Without a
// receiver the application object takes its place.
void HalvoRpcClient::call(const std::string& method, std::optional<HalvoJson> params, QObject* receiver,
                          ReplyHandler onDone, std::chrono::milliseconds timeout) {
    auto call = std::make_shared<PendingCall>();
    call->method = method;
    call->receiver = receiver ? receiver : QCoreApplication::instance();
    call->onDone = std::move(onDone);
    // inFlight_ holds the call from here until complete(); pending_ holds it only while a reply
    // with its id is awaited. A call can leave pending_ without being completed, and the
    // destructor finds it here.
    inFlight_.insert(call);

    try {
        // Not waiting for the child to start: the request waits in the
        // pipe's buffer, and the UI thread goes on.
        launch(false);
    } catch (...) {
        complete(call, HalvoRpcOutcome::failure(std::current_exception()));
        return;
    }
    if (!link_) {
        complete(call, HalvoRpcOutcome::failure(std::make_exception_ptr(
                           HalvoStateError(QStringLiteral("halvo-core is not running")))));
        return;
    }

    // Ids count up and are not reused after a child is replaced, so an id stands for one request
    // during the client's life.
    call->id = nextId_++;
    pending_[call->id] = call;

    HalvoJson request = HalvoJson::object();
    request["id"] = call->id;
    request["method"] = method;
    if (params)
        request["params"] = std::move(*params);
    std::string line;
    try {
        // dump() throws on a string that is not valid UTF-8. Without an indent it writes one line
        // and escapes line breaks inside strings, so the line feed added below is the only one.
        line = request.dump();
    } catch (const HalvoJson::type_error&) {
        // The library's message quotes the offending byte, which may be part
        // of a password or key.
        pending_.erase(call->id);
        complete(call, HalvoRpcOutcome::failure(std::make_exception_ptr(HalvoFormatError(
                           QStringLiteral("halvo-core request is not valid UTF-8: %1")
                               .arg(QString::fromStdString(method))))));
        reapIfClosedAndIdle();
        return;
    }
    line.push_back('\n');
    link_->process->write(line.data(), static_cast<qint64>(line.size()));

    call->timer = new QTimer(this);
    call->timer->setSingleShot(true);
    // The timer holds the call weakly, so a finished call and its handler are not kept alive until
    // the timer is deleted.
    connect(call->timer, &QTimer::timeout, this, [this, weak = std::weak_ptr<PendingCall>(call)] {
        const auto call = weak.lock();
        if (!call)
            return;
        const auto it = pending_.find(call->id);
        // The entry may be gone already: handleLine() removes it even for an error reply it cannot
        // read, and such a call still ends here. A reply that comes after this finds no entry and
        // is dropped.
        if (it != pending_.end() && it->second == call)
            pending_.erase(it);
        complete(call, HalvoRpcOutcome::failure(std::make_exception_ptr(HalvoTimeoutError(
                           QStringLiteral("halvo-core request timed out: %1")
                               .arg(QString::fromStdString(call->method))))));
        reapIfClosedAndIdle();
    });
    // QTimer counts in int milliseconds; a longer wait would wrap around.
    call->timer->start(std::min(timeout, std::chrono::milliseconds(INT_MAX)));
}

// Gives the full interval the timer was set to, not the time left. Empty for an id that is
// unknown, answered or timed out.
std::optional<std::chrono::milliseconds> HalvoRpcClient::pendingTimeout(std::int64_t id) const {
    const auto it = pending_.find(id);
    if (it == pending_.end() || !it->second->timer)
        return std::nullopt;
    return it->second->timer->intervalAsDuration();
}

// Fails the waiting calls, closes the event streams and lets the child go without waiting for its
// exit. It does not bar later calls: one of them launches a new child, which reapIfClosedAndIdle()
// retires once nothing is pending. Calling it again is harmless, as link_ and pending_ are then
// empty.
void HalvoRpcClient::close() {
    closed_ = true;
    std::unique_ptr<Link> link = std::move(link_);
    if (link) {
        disconnect(link->process, &QProcess::readyReadStandardOutput, this, nullptr);
        disconnect(link->process, &QProcess::readyReadStandardError, this, nullptr);
    }
    // Emptied in one step, so the loop walks a table of its own.
    auto calls = std::exchange(pending_, {});
    const auto closedError =
        std::make_exception_ptr(HalvoStateError(QStringLiteral("halvo-core client closed")));
    for (const auto& [id, call] : calls)
        complete(call, HalvoRpcOutcome::failure(closedError));
    shellOutput_.close();
    sftpProgress_.close();
    agentEvents_.close();
    if (link)
        retire(std::move(link));
}

// The finished signal stays connected, unlike the two for output: it leads to handleExit(), which
// frees the process. The Link, with any half-read line, is destroyed on return.
void HalvoRpcClient::retire(std::unique_ptr<Link> link) {
    QProcess* process = link->process;
    disconnect(process, &QProcess::readyReadStandardOutput, this, nullptr);
    disconnect(process, &QProcess::readyReadStandardError, this, nullptr);
    // Entered before the kill, so handleExit() and the destructor find the process whenever its
    // exit is seen.
    retired_.insert(process);
    // Its exit arrives later and only frees it.
    process->kill();
}

// Called where a call has left pending_. After close() a child started by a late call has no one
// else to end it; while the client is open this does nothing and the child keeps running. It may
// empty link_, so callers must check link_ again afterwards.
void HalvoRpcClient::reapIfClosedAndIdle() {
    if (closed_ && link_ && pending_.empty())
        retire(std::move(link_));
}

// Ends a call at most once, whichever of reply, time-out, exit or close comes first. It does not
// touch pending_; callers remove the entry themselves.
void HalvoRpcClient::complete(const std::shared_ptr<PendingCall>& call, HalvoRpcOutcome outcome) {
    if (call->done)
        return;
    call->done = true;
    // Because of this erase the destructor walks a copy of inFlight_. The caller's pointer must
    // not be a reference into the set, or it would go with the entry.
    inFlight_.erase(call);
    if (call->timer) {
        call->timer->stop();
        // Not deleted directly: on a time-out this runs inside the timer's own signal.
        call->timer->deleteLater();
        call->timer = nullptr;
    }
    QObject* receiver = call->receiver.data();
    if (!receiver || !call->onDone)
        return;
    // Queued even within the same thread, so a handler that makes new calls or closes the client
    // cannot change the tables while a loop here walks them.
    QMetaObject::invokeMethod(
        receiver, [handler = std::move(call->onDone), outcome = std::move(outcome)] { handler(outcome); },
        Qt::QueuedConnection);
}

// Reaches only the calls in pending_. One that was removed after an unreadable error reply keeps
// waiting for its timer.
void HalvoRpcClient::failAll(const std::exception_ptr& error) {
    auto calls = std::exchange(pending_, {});
    for (const auto& [id, call] : calls)
        complete(call, HalvoRpcOutcome::failure(error));
}

void HalvoRpcClient::handleStdout(QProcess* process) {
    if (!link_ || link_->process != process)
        return;
    const QByteArray chunk = process->readAllStandardOutput();
    // Lines end at LF, CRLF or a lone CR; a CRLF may be split across reads.
    std::vector<QByteArray> lines;
    const char* const data = chunk.constData();
    const qsizetype size = chunk.size();
    qsizetype start = 0;
    // The previous chunk ended in CR. If "a\r" is followed by "\nb\n", the line "a" was taken at
    // the CR, the leading LF is skipped here and the next line is "b", with no empty line between
    // them.
    if (size > 0 && link_->skipLineFeed) {
        link_->skipLineFeed = false;
        if (data[0] == '\n')
            start = 1;
    }
    // Jumps from line end to line end: long lines are common (lists, output).
    auto next = [&](char c, qsizetype from) {
        // Returns size when nothing is found, which also ends the loop below, since the smaller of
        // two such positions is size.
        const void* at = std::memchr(data + from, c, static_cast<size_t>(size - from));
        return at ? static_cast<const char*>(at) - data : size;
    };
    qsizetype lf = next('\n', start), cr = next('\r', start);
    for (qsizetype i = std::min(lf, cr); i < size; i = std::min(lf, cr)) {
        const char c = data[i];
        // The end of an oversized line: its tail is thrown away and reading returns to normal with
        // the next byte.
        if (link_->droppingLine) {
            link_->droppingLine = false;
        } else {
            link_->partialLine.append(data + start, i - start);
            // Lines are gathered first and handled after the reading state is settled, because
            // handling one may retire the child and destroy link_.
            lines.push_back(std::exchange(link_->partialLine, {}));
        }
        start = i + 1;
        if (c == '\r') {
            if (start == size)
                link_->skipLineFeed = true;
            else if (data[start] == '\n')
                ++start;
        }
        // Each position is searched again only once it has been passed. Otherwise a chunk with
        // many LFs and no CR would be scanned to its end for every line.
        if (lf < start)
            lf = next('\n', start);
        if (cr < start)
            cr = next('\r', start);
    }
    if (!link_->droppingLine) {
        // What follows the last line end is kept for the next read. While a line is being dropped
        // nothing is kept, so memory does not grow.
        link_->partialLine.append(chunk.constData() + start, chunk.size() - start);
        if (link_->partialLine.size() > kMaxLineBytes) {
            // Growing without bound would end the app: give the line up and
            // fail the call it answers (the core writes the id first).
            link_->droppingLine = true;
            const std::optional<std::int64_t> id = leadingReplyId(link_->partialLine);
            // Assigning a fresh array lets the large buffer go at once.
            link_->partialLine = QByteArray();
            if (id) {
                if (const auto it = pending_.find(*id); it != pending_.end()) {
                    const auto call = it->second;
                    pending_.erase(it);
                    complete(call, HalvoRpcOutcome::failure(std::make_exception_ptr(HalvoStreamError(
                                       QStringLiteral("halvo-core reply is larger than 64 MiB")))));
                }
            } else {
                qCWarning(lcHalvoRpc) << "dropped a halvo-core output line larger than 64 MiB";
            }
        }
    }
    for (const QByteArray& line : lines) {
        // The line before may have answered the last call of a closed client, and that retires
        // this child; its remaining lines are then of no use.
        if (!link_ || link_->process != process)
            return;
        handleLine(line);
    }
}

void HalvoRpcClient::handleStderr(QProcess* process) {
    if (!link_ || link_->process != process)
        return;
    const QByteArray bytes = process->readAllStandardError();
    const QString piece = link_->stderrDecoder.decode(bytes);
    // A piece with invalid bytes is left out as a whole, and the decoder starts afresh with the
    // next one.
    if (link_->stderrDecoder.hasError()) {
        link_->stderrDecoder.resetState();
        return;
    }
    stderrBuffer_ += piece;
    // Only the newest part is worth showing when the child ends.
    if (stderrBuffer_.size() > kMaxStderrChars)
        stderrBuffer_.remove(0, stderrBuffer_.size() - kMaxStderrChars);
}

// Reads what is left in the pipes before failing the open calls, so a reply written just before
// the exit still counts. Then the link is dropped, which lets the next call launch a new child.
void HalvoRpcClient::handleExit(QProcess* process, int exitCode, bool crashed) {
    if (!link_ || link_->process != process) {
        // A child we let go of (closed or replaced): nothing of ours is left.
        retired_.erase(process);
        process->deleteLater();
        return;
    }
    handleStdout(process);
    handleStderr(process);
    // The last line may lack a line end. It is moved out first, because handleLine() may destroy
    // the link that holds it. The check is repeated since the reads above may have done so
    // already.
    if (link_ && link_->process == process && !link_->partialLine.isEmpty())
        handleLine(std::exchange(link_->partialLine, {}));

#ifdef Q_OS_UNIX
    // Killed by a signal: Qt gives the signal number; negate it so that it
    // does not read as an exit status.
    if (crashed)
        exitCode = -exitCode;
#else
    Q_UNUSED(crashed);
#endif
    // A child ended by signal 9 gives "halvo-core exited with code -9". The stderr text is
    // appended afterwards and not passed through arg(), so percent signs in it stay as they are.
    QString text = QStringLiteral("halvo-core exited with code %1").arg(exitCode);
    if (link_ && link_->process == process)
        link_.reset();
    if (!stderrBuffer_.isEmpty())
        text += QStringLiteral(": ") + stderrBuffer_;
    // A reply read just now may have let a closed client retire this child.
    retired_.erase(process);
    process->deleteLater();
    failAll(std::make_exception_ptr(HalvoStateError(text)));
    // Queued, so listeners see it after the events read before the exit.
    QMetaObject::invokeMethod(this, [this, text] { emit exited(text); }, Qt::QueuedConnection);
}

// Takes one line without its end. A line with an integer id is a reply; any other object is
// treated as an event. Lines that are no JSON object are logged without their content and skipped,
// so stray output does not stop the protocol.
void HalvoRpcClient::handleLine(const QByteArray& line) {
    const std::string_view text(line.constData(), static_cast<size_t>(line.size()));
    // Such a line is not parsed, so there is no telling which call it answers, and all pending
    // calls fail. The child itself is kept.
    if (!isStrictUtf8(text)) {
        failAll(std::make_exception_ptr(
            HalvoStreamError(QStringLiteral("halvo-core wrote bytes that are not UTF-8"))));
        reapIfClosedAndIdle();
        return;
    }
    if (line.trimmed().isEmpty())
        return;
    HalvoJson object = parseHalvoJson(text);
    if (object.is_discarded()) {
        qCWarning(lcHalvoRpc) << "ignored a halvo-core output line that is not JSON";
        return;
    }
    if (!object.is_object()) {
        qCWarning(lcHalvoRpc) << "ignored a halvo-core output line that is not a JSON object";
        return;
    }

    const HalvoRecordReader reply(object);
    const HalvoJson& id = reply.value("id");
    if (!id.is_number_integer()) {
        // Stopped here, because handleLine() is reached from Qt signals and an exception must not
        // pass through the event loop.
        try {
            handleNotification(object);
        } catch (const HalvoFormatError&) {
            qCWarning(lcHalvoRpc) << "ignored a halvo-core event whose params are not an object";
        }
        return;
    }
    // Checked before the conversion to a signed id: 9223372036854775808 would turn into a negative
    // number.
    if (id.is_number_unsigned() &&
        id.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return;
    const auto it = pending_.find(id.get<std::int64_t>());
    if (it == pending_.end())
        return;  // late, unknown or already failed
    const auto call = it->second;
    // Removed before the reply is read further, so a second reply with the same id is ignored.
    pending_.erase(it);
    if (call->done)
        return;

    const HalvoJson& error = reply.value("error");
    if (error.is_null()) {
        // Moved, not copied: a list reply can be megabytes.
        const auto result = object.find("result");
        complete(call, HalvoRpcOutcome::success(result == object.end()
                                                    ? std::nullopt
                                                    : std::optional<HalvoJson>(std::move(*result))));
    } else if (!error.is_object()) {
        // Already out of the table: this call ends by its time-out.
        qCWarning(lcHalvoRpc) << "ignored a halvo-core error reply whose error is not an object";
    } else {
        // The code and message get a replacement text when they read as null, so the handler has
        // something to show.
        const HalvoRecordReader e(error);
        complete(call, HalvoRpcOutcome::failure(std::make_exception_ptr(HalvoRpcException(
                           e.value("code").is_null() ? QStringLiteral("unknown") : e.text("code"),
                           e.value("message").is_null() ? QStringLiteral("Unknown halvo-core error") : e.text("message"),
                           e.text("trace_id")))));
    }
    reapIfClosedAndIdle();
}

// Routes an event by its method name; unknown names are ignored without a log entry. Reading the
// params may throw HalvoFormatError, which handleLine() catches.
void HalvoRpcClient::handleNotification(const HalvoJson& object) {
    const HalvoRecordReader event(object);
    const QString name = event.text("method");
    if (name == QLatin1String("ssh.shell.output"))
        shellOutput_.add(event.object<SSHShellOutputDto>("params"));
    else if (name == QLatin1String("sftp.progress"))
        sftpProgress_.add(event.object<SFTPProgressDto>("params"));
    else if (name == QLatin1String("agent.event"))
        agentEvents_.add(event.object<AgentEventDto>("params"));
}

// ---- typed methods ------------------------------------------------------------

namespace {

// A missing result is read as a JSON null, so it is up to asMap() and the type's fromJson() to
// accept or refuse it.
template <typename T>
T readRecord(const std::optional<HalvoJson>& result) {
    return T::fromJson(asMap(result ? *result : HalvoJson()));
}

// A missing result gives an empty list and not an error.
template <typename T>
QList<T> readList(const std::optional<HalvoJson>& result) {
    return result ? HalvoRecordReader::listOf<T>(*result) : QList<T>();
}

// For methods where only success or failure matters: whatever result the core sends is ignored.
HalvoNothing readNothing(const std::optional<HalvoJson>&) { return {}; }

// Turns a record whose exists flag is false into an empty optional, so having no stored tokens is
// a success without a value, apart from a failed call.
std::optional<AuthTokenVaultDto> readStoredTokens(const std::optional<HalvoJson>& result) {
    AuthTokenVaultDto tokens = readRecord<AuthTokenVaultDto>(result);
    if (!tokens.exists)
        return std::nullopt;
    return tokens;
}

}  // namespace

// Puts a typed handler on top of call(): a failed outcome is passed on, a good one goes through
// read first. An exception in read becomes a failure, so the handler hears of a malformed reply
// just as it does of a time-out.
template <typename T>
void HalvoRpcClient::typedCall(const char* method, std::optional<HalvoJson> params, QObject* receiver,
                               Handler<T> onDone, Reader<T> read, std::chrono::milliseconds timeout) {
    call(
        method, std::move(params), receiver,
        [onDone = std::move(onDone), read](const HalvoRpcOutcome& outcome) {
            if (!onDone)
                return;
            if (!outcome.ok()) {
                onDone(HalvoResult<T>::failure(outcome.error()));
                return;
            }
            // The result is built first and onDone called outside the try. An exception from the
            // handler itself is therefore not caught here and cannot cause a second call of it.
            std::optional<HalvoResult<T>> result;
            try {
                result = HalvoResult<T>::success(read(outcome.result()));
            } catch (...) {
                result = HalvoResult<T>::failure(std::current_exception());
            }
            onDone(*result);
        },
        timeout);
}

void HalvoRpcClient::listServers(QObject* receiver, Handler<QList<ServerDto>> onDone) {
    typedCall("servers.list", std::nullopt, receiver, std::move(onDone), &readList<ServerDto>);
}

void HalvoRpcClient::createServer(const CreateServerRequest& request, QObject* receiver, Handler<ServerDto> onDone) {
    typedCall("servers.create", request.toJson(), receiver, std::move(onDone), &readRecord<ServerDto>);
}

void HalvoRpcClient::updateServer(const UpdateServerRequest& request, QObject* receiver, Handler<ServerDto> onDone) {
    typedCall("servers.update", request.toJson(), receiver, std::move(onDone), &readRecord<ServerDto>);
}

void HalvoRpcClient::deleteServer(const DeleteServerRequest& request, QObject* receiver,
                                  Handler<OperationResultDto> onDone) {
    typedCall("servers.delete", request.toJson(), receiver, std::move(onDone), &readRecord<OperationResultDto>);
}

void HalvoRpcClient::listServices(QObject* receiver, Handler<QList<ServiceDto>> onDone) {
    typedCall("services.list", HalvoJson{{"server_id", ""}}, receiver, std::move(onDone), &readList<ServiceDto>);
}

void HalvoRpcClient::createService(const CreateServiceRequest& request, QObject* receiver,
                                   Handler<ServiceDto> onDone) {
    typedCall("services.create", request.toJson(), receiver, std::move(onDone), &readRecord<ServiceDto>);
}

void HalvoRpcClient::updateService(const UpdateServiceRequest& request, QObject* receiver,
                                   Handler<ServiceDto> onDone) {
    typedCall("services.update", request.toJson(), receiver, std::move(onDone), &readRecord<ServiceDto>);
}

void HalvoRpcClient::deleteService(const DeleteServiceRequest& request, QObject* receiver,
                                   Handler<OperationResultDto> onDone) {
    typedCall("services.delete", request.toJson(), receiver, std::move(onDone), &readRecord<OperationResultDto>);
}

// A slow restart must not be reported as failed while the core still works
// on it and has yet to write its audit record.
void HalvoRpcClient::operateService(const ServiceOperationRequest& request, QObject* receiver,
                                    Handler<ServiceOperationResultDto> onDone) {
    typedCall("services.operation", request.toJson(), receiver, std::move(onDone),
              &readRecord<ServiceOperationResultDto>, operationTimeout(request.timeoutSeconds));
}

void HalvoRpcClient::listCustomers(QObject* receiver, Handler<QList<CustomerDto>> onDone) {
    typedCall("customers.list", std::nullopt, receiver, std::move(onDone), &readList<CustomerDto>);
}

void HalvoRpcClient::createCustomer(const CreateCustomerRequest& request, QObject* receiver,
                                    Handler<CustomerDto> onDone) {
    typedCall("customers.create", request.toJson(), receiver, std::move(onDone), &readRecord<CustomerDto>);
}

void HalvoRpcClient::updateCustomer(const UpdateCustomerRequest& request, QObject* receiver,
                                    Handler<CustomerDto> onDone) {
    typedCall("customers.update", request.toJson(), receiver, std::move(onDone), &readRecord<CustomerDto>);
}

void HalvoRpcClient::deleteCustomer(const DeleteCustomerRequest& request, QObject* receiver,
                                    Handler<OperationResultDto> onDone) {
    typedCall("customers.delete", request.toJson(), receiver, std::move(onDone), &readRecord<OperationResultDto>);
}

void HalvoRpcClient::listProjects(QObject* receiver, Handler<QList<ProjectDto>> onDone) {
    typedCall("projects.list", HalvoJson{{"customer_id", ""}}, receiver, std::move(onDone), &readList<ProjectDto>);
}

void HalvoRpcClient::createProject(const CreateProjectRequest& request, QObject* receiver,
                                   Handler<ProjectDto> onDone) {
    typedCall("projects.create", request.toJson(), receiver, std::move(onDone), &readRecord<ProjectDto>);
}

void HalvoRpcClient::updateProject(const UpdateProjectRequest& request, QObject* receiver,
                                   Handler<ProjectDto> onDone) {
    typedCall("projects.update", request.toJson(), receiver, std::move(onDone), &readRecord<ProjectDto>);
}

void HalvoRpcClient::deleteProject(const DeleteProjectRequest& request, QObject* receiver,
                                   Handler<OperationResultDto> onDone) {
    typedCall("projects.delete", request.toJson(), receiver, std::move(onDone), &readRecord<OperationResultDto>);
}

void HalvoRpcClient::listSettings(QObject* receiver, Handler<QList<AppSettingDto>> onDone) {
    typedCall("settings.list", std::nullopt, receiver, std::move(onDone), &readList<AppSettingDto>);
}

void HalvoRpcClient::setSetting(const SetAppSettingRequest& request, QObject* receiver,
                                Handler<AppSettingDto> onDone) {
    typedCall("settings.set", request.toJson(), receiver, std::move(onDone), &readRecord<AppSettingDto>);
}

void HalvoRpcClient::listScanJobs(const ScanJobFilter& filter, QObject* receiver,
                                  Handler<QList<ScanJobDto>> onDone) {
    typedCall("scan.jobs", filter.toJson(), receiver, std::move(onDone), &readList<ScanJobDto>);
}

void HalvoRpcClient::listMetricSnapshots(const MetricSnapshotFilter& filter, QObject* receiver,
                                         Handler<QList<MetricSnapshotDto>> onDone) {
    typedCall("scan.snapshots", filter.toJson(), receiver, std::move(onDone), &readList<MetricSnapshotDto>);
}

void HalvoRpcClient::recordScan(const RecordScanRequest& request, QObject* receiver, Handler<ScanResultDto> onDone) {
    typedCall("scan.record", request.toJson(), receiver, std::move(onDone), &readRecord<ScanResultDto>);
}

void HalvoRpcClient::listOperationLogs(const OperationLogFilter& filter, QObject* receiver,
                                       Handler<QList<OperationLogDto>> onDone) {
    typedCall("audit.list", filter.toJson(), receiver, std::move(onDone), &readList<OperationLogDto>);
}

// The wait follows the request's own timeout: 20 s there gives 50 s here. What the shell prints
// does not come with this reply but as ssh.shell.output events.
void HalvoRpcClient::openSSHShell(const SSHShellOpenRequest& request, QObject* receiver,
                                  Handler<SSHShellOpenResultDto> onDone) {
    typedCall("ssh.shell.open", request.toJson(), receiver, std::move(onDone), &readRecord<SSHShellOpenResultDto>,
              operationTimeout(request.timeoutSeconds));
}

void HalvoRpcClient::writeSSHShell(const SSHShellWriteRequest& request, QObject* receiver,
                                   Handler<OperationResultDto> onDone) {
    typedCall("ssh.shell.write", request.toJson(), receiver, std::move(onDone), &readRecord<OperationResultDto>);
}

void HalvoRpcClient::resizeSSHShell(const SSHShellResizeRequest& request, QObject* receiver,
                                    Handler<OperationResultDto> onDone) {
    typedCall("ssh.shell.resize", request.toJson(), receiver, std::move(onDone), &readRecord<OperationResultDto>);
}

void HalvoRpcClient::closeSSHShell(const SSHShellCloseRequest& request, QObject* receiver,
                                   Handler<OperationResultDto> onDone) {
    typedCall("ssh.shell.close", request.toJson(), receiver, std::move(onDone), &readRecord<OperationResultDto>);
}

// Progress events go to sftpProgress_ and do not extend the timer, so a long transfer needs a
// timeoutSeconds that covers the whole of it.
void HalvoRpcClient::executeSFTP(const SFTPOperationRequest& request, QObject* receiver,
                                 Handler<SFTPOperationResultDto> onDone) {
    typedCall("sftp.operation", request.toJson(), receiver, std::move(onDone), &readRecord<SFTPOperationResultDto>,
              operationTimeout(request.timeoutSeconds));
}

void HalvoRpcClient::readAuthTokens(QObject* receiver, Handler<std::optional<AuthTokenVaultDto>> onDone) {
    typedCall("auth.tokens.read", std::nullopt, receiver, std::move(onDone), &readStoredTokens);
}

// Both tokens are plain QStrings, so swapped arguments would compile and store each under the
// other's name.
void HalvoRpcClient::writeAuthTokens(const QString& accessToken, const QString& refreshToken, QObject* receiver,
                                     Handler<HalvoNothing> onDone) {
    typedCall("auth.tokens.write",
              HalvoJson{{"access_token", accessToken.toStdString()}, {"refresh_token", refreshToken.toStdString()}},
              receiver, std::move(onDone), &readNothing);
}

void HalvoRpcClient::clearAuthTokens(QObject* receiver, Handler<HalvoNothing> onDone) {
    typedCall("auth.tokens.clear", std::nullopt, receiver, std::move(onDone), &readNothing);
}

void HalvoRpcClient::listAgentEngines(QObject* receiver, Handler<AgentEngineListDto> onDone) {
    typedCall("agent.engine.list", std::nullopt, receiver, std::move(onDone), &readRecord<AgentEngineListDto>);
}

void HalvoRpcClient::setAgentEngine(const SetAgentEngineRequest& request, QObject* receiver,
                                    Handler<AgentEngineDto> onDone) {
    typedCall("agent.engine.set", request.toJson(), receiver, std::move(onDone), &readRecord<AgentEngineDto>);
}

// The reply is read as the engine list, the same type listAgentEngines() gives, whereas
// setAgentEngine() gets a single engine.
void HalvoRpcClient::activateAgentEngine(const QString& engineId, QObject* receiver,
                                         Handler<AgentEngineListDto> onDone) {
    typedCall("agent.engine.activate", HalvoJson{{"id", engineId.toStdString()}}, receiver, std::move(onDone),
              &readRecord<AgentEngineListDto>);
}

void HalvoRpcClient::removeAgentEngine(const QString& engineId, QObject* receiver,
                                       Handler<AgentEngineListDto> onDone) {
    typedCall("agent.engine.remove", HalvoJson{{"id", engineId.toStdString()}}, receiver, std::move(onDone),
              &readRecord<AgentEngineListDto>);
}

// Has a fixed wait of its own, as there is no request with a timeoutSeconds to derive one from.
void HalvoRpcClient::testAgentEngine(const QString& engineId, QObject* receiver,
                                     Handler<AgentEngineTestResultDto> onDone) {
    typedCall("agent.engine.test", HalvoJson{{"id", engineId.toStdString()}}, receiver, std::move(onDone),
              &readRecord<AgentEngineTestResultDto>, kAgentEngineTestTimeout);
}

void HalvoRpcClient::scanLocalEngines(QObject* receiver, Handler<DiscoverLocalResultDto> onDone) {
    typedCall("agent.engine.scan_local", std::nullopt, receiver, std::move(onDone),
              &readRecord<DiscoverLocalResultDto>);
}

void HalvoRpcClient::startAgentSession(QObject* receiver, Handler<AgentSessionInfoDto> onDone) {
    typedCall("agent.session.start", HalvoJson{{"title", ""}}, receiver, std::move(onDone),
              &readRecord<AgentSessionInfoDto>);
}

void HalvoRpcClient::sendAgentMessage(const QString& sessionId, const QString& text, QObject* receiver,
                                      Handler<AgentMessageAckDto> onDone) {
    typedCall("agent.message.send", HalvoJson{{"session_id", sessionId.toStdString()}, {"text", text.toStdString()}},
              receiver, std::move(onDone), &readRecord<AgentMessageAckDto>);
}

// Sends approved and confirmRisk as two separate fields and derives neither from the other. They
// are neighbouring bools, so mind their order at the call.
void HalvoRpcClient::confirmAgentStep(const QString& sessionId, const QString& stepId, bool approved,
                                      bool confirmRisk, QObject* receiver, Handler<HalvoNothing> onDone) {
    typedCall("agent.step.confirm",
              HalvoJson{{"session_id", sessionId.toStdString()},
                        {"step_id", stepId.toStdString()},
                        {"approved", approved},
                        {"confirm_risk", confirmRisk}},
              receiver, std::move(onDone), &readNothing);
}

void HalvoRpcClient::listAgentMemories(QObject* receiver, Handler<QList<AgentMemoryDto>> onDone) {
    typedCall("agent.memories.list", std::nullopt, receiver, std::move(onDone), &readList<AgentMemoryDto>);
}

// The key comes first here although server_id is written first in the request; both are QStrings,
// and the compiler would not notice a swap.
void HalvoRpcClient::deleteAgentMemory(const QString& key, const QString& serverId, QObject* receiver,
                                       Handler<HalvoNothing> onDone) {
    typedCall("agent.memories.delete", HalvoJson{{"server_id", serverId.toStdString()}, {"key", key.toStdString()}},
              receiver, std::move(onDone), &readNothing);
}
