/*
 * Runs one halvo-core child and turns its pipes into calls and events. call starts a child if none
 * is held, files the request in pending_ under a fresh id, writes it as one JSON line and sets a
 * timer. Output is cut into lines: an integer id leads to the waiting call, anything else to the
 * event streams. Replies, time-outs, child exits and close end a call through complete, which
 * queues its handler at most once. link_ holds the current child, and output from any other is
 * ignored. The text and number helpers read missing fields as empty or zero.
 */
#include "halvo_rpc_client.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include <QLoggingCategory>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

// Only what went wrong is logged, never a line's content: requests and
// replies carry passwords, keys and tokens.
Q_LOGGING_CATEGORY(lcHalvoRpc, "halvo.rpc")

namespace {

// Stands in for absent keys, so member can return a reference and callers treat a missing key like
// a JSON null.
const HalvoJson kNull;

// The reference points into object or at kNull, so object must outlive its use.
const HalvoJson& member(const HalvoJson& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

// A text as it is, null as the empty text, anything else as its JSON text.
std::string textForm(const HalvoJson& value) {
    // Strings are taken raw because dump would add quotes and escapes.
    if (value.is_string())
        return value.get_ref<const std::string&>();
    if (value.is_null())
        return {};
    return value.dump();
}

QString readText(const HalvoJson& object, const char* key) {
    return QString::fromStdString(textForm(member(object, key)));
}

// Only a JSON true counts; 1 and "true" read as false.
bool readTruth(const HalvoJson& object, const char* key) {
    const HalvoJson& value = member(object, key);
    return value.is_boolean() && value.get<bool>();
}

// Returns a view into the argument, so the caller must keep the text alive while using it.
std::string_view trimAscii(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // A non-blank character exists by now, so the search from the end cannot fail.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// from_chars takes no "+"; a sign may be given once.
std::string_view stripPlus(std::string_view text) {
    // "+5" becomes "5", while "+-5" and a lone "+" stay as they are and are then refused by
    // from_chars.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        return text.substr(1);
    return text;
}

// Clamps before the cast, because converting a double outside the target range is undefined
// behaviour in C++.
std::int64_t truncateToInt(double value) {
    if (std::isnan(value))
        return 0;
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // 2^63 itself is already one too large, hence >=. The lower bound -2^63 does fit, so the next
    // test is strict.
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// UTF-8 as the standard defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool isStrictUtf8(const QByteArray& bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        char32_t cp = 0;
        // C0 and C1 could only start overlong forms, so two-byte leads begin at C2. The mask keeps
        // the lead byte's payload bits.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            // A stray continuation byte, C0, C1, or F5 and above cannot start a character.
            return false;
        }
        // Tested before the continuation bytes are read, so a sequence cut off at the end of the
        // line is refused without reading past it.
        if (i + length > n)
            return false;
        for (int k = 1; k < length; ++k) {
            const unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0, and ED A0 80 to the
        // surrogate 0xD800.
        if (length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
            return false;
        // F0 80 80 80 is overlong, and F4 90 80 80 gives 0x110000, just past the last code point.
        if (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

// ---- errors -------------------------------------------------------------

HalvoClientError::HalvoClientError(const char* prefix, QString message)
    : message_(std::move(message)), text_(prefix + message_.toStdString()) {}

// The prefix appears in what() only, as in "Bad state: halvo-core client closed"; message()
// returns the part after it.
HalvoStateError::HalvoStateError(QString message) : HalvoClientError("Bad state: ", std::move(message)) {}

HalvoTimeoutError::HalvoTimeoutError(QString message)
    : HalvoClientError("Timed out: ", std::move(message)) {}

// asMap throws this, and handleLine catches it for events, so a malformed event does not disturb
// waiting calls.
HalvoFormatError::HalvoFormatError(QString message)
    : HalvoClientError("Format error: ", std::move(message)) {}

HalvoProcessError::HalvoProcessError(QString message)
    : HalvoClientError("Process error: ", std::move(message)) {}

// Raised for undecodable output, which fails every call in pending_ because the damaged line
// cannot be tied to one id.
HalvoStreamError::HalvoStreamError(QString message)
    : HalvoClientError("Stream error: ", std::move(message)) {}

HalvoRpcException::HalvoRpcException(QString code, QString message, QString traceId)
    : code_(std::move(code)), message_(std::move(message)), traceId_(std::move(traceId)) {
    // The several-argument form of arg substitutes in one pass, so a "%1" inside the code or
    // message stays literal.
    const QString text = traceId_.isEmpty()
                             ? QStringLiteral("HalvoRpcException(%1): %2").arg(code_, message_)
                             : QStringLiteral("HalvoRpcException(%1, trace_id: %2): %3")
                                   .arg(code_, traceId_, message_);
    text_ = text.toStdString();
}

// ---- lenient conversions --------------------------------------------------

std::int64_t asInt(const HalvoJson& value) {
    // Must come before the signed test, since is_number_integer is also true for unsigned values.
    // Anything above the int64 maximum is clamped to it.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float())
        return truncateToInt(value.get<double>());
    // Null gives an empty text and true gives "true"; neither parses, so both end as 0.
    const std::string text = textForm(value);
    const std::string_view digits = stripPlus(trimAscii(text));
    std::int64_t out = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // The whole text must be used, so "12abc" and "3.7" give 0, although the JSON number 3.7 gives
    // 3. A text too large for int64 also gives 0 and is not clamped.
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    return out;
}

double asDouble(const HalvoJson& value) {
    if (value.is_number_float())
        return value.get<double>();
    // Unsigned values are read as such first, so those above the int64 maximum keep their sign and
    // size.
    if (value.is_number_unsigned())
        return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return static_cast<double>(value.get<std::int64_t>());
    const std::string text = textForm(value);
    const std::string_view number = stripPlus(trimAscii(text));
    double out = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), out);
    // As in asInt, partial parses and out-of-range texts count as nothing: " +2.5 " gives 2.5 but
    // "2.5%" gives 0.0.
    if (error != std::errc() || end != number.data() + number.size())
        return 0.0;
    return out;
}

// Hands back the same reference, so the argument must outlive the result. An absent "params"
// arrives here as null and throws.
const HalvoJson& asMap(const HalvoJson& value) {
    if (!value.is_object())
        throw HalvoFormatError(QStringLiteral("Expected JSON object, got %1").arg(value.type_name()));
    return value;
}

// ---- pushed event records ------------------------------------------------

SSHShellOutputDto SSHShellOutputDto::fromJson(const HalvoJson& json) {
    // Values are matched to the struct by position, so this order must follow the field order in
    // the header.
    return {readText(json, "session_id"), readText(json, "output"), readTruth(json, "closed"),
            readText(json, "error")};
}

SFTPProgressDto SFTPProgressDto::fromJson(const HalvoJson& json) {
    // Counts may arrive as numbers or numeric strings; asInt and asDouble accept both. Position
    // matters here too.
    return {readText(json, "task_id"), asInt(member(json, "bytes_transferred")),
            asInt(member(json, "total_bytes")), asDouble(member(json, "percent"))};
}

AgentEventDto AgentEventDto::fromJson(const HalvoJson& json) {
    // Fields are filled by name, and keys the event does not carry leave empty texts or false.
    AgentEventDto dto;
    dto.sessionId = readText(json, "session_id");
    dto.type = readText(json, "type");
    dto.text = readText(json, "text");
    dto.stepId = readText(json, "step_id");
    dto.tool = readText(json, "tool");
    dto.display = readText(json, "display");
    dto.command = readText(json, "command");
    dto.riskLevel = readText(json, "risk_level");
    dto.mutating = readTruth(json, "mutating");
    dto.autoApproved = readTruth(json, "auto_approved");
    dto.status = readText(json, "status");
    dto.content = readText(json, "content");
    dto.message = readText(json, "message");
    dto.serverId = readText(json, "server_id");
    return dto;
}

// ---- outcome ----------------------------------------------------------------

HalvoRpcOutcome HalvoRpcOutcome::success(std::optional<HalvoJson> result) {
    HalvoRpcOutcome outcome;
    outcome.result_ = std::move(result);
    return outcome;
}

// error must not be null, because ok() and result() tell failure from success by that pointer
// alone.
HalvoRpcOutcome HalvoRpcOutcome::failure(std::exception_ptr error) {
    HalvoRpcOutcome outcome;
    outcome.error_ = std::move(error);
    return outcome;
}

const std::optional<HalvoJson>& HalvoRpcOutcome::result() const {
    // Check ok() first, or be ready to catch whatever ended the call.
    if (error_)
        std::rethrow_exception(error_);
    return result_;
}

QString HalvoRpcOutcome::errorText() const {
    if (!error_)
        return {};
    try {
        // Rethrowing is how the text is read out of an exception_ptr. The client's own errors
        // store what() as UTF-8, which matches the conversion below.
        std::rethrow_exception(error_);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// ---- client -------------------------------------------------------------------

struct HalvoRpcClient::PendingCall {
    // Stays 0 until a child is running and the request is about to be filed in pending_.
    std::int64_t id = 0;
    std::string method;
    // Becomes null when the receiver is destroyed, which is how complete knows to drop the reply.
    QPointer<QObject> receiver;
    ReplyHandler onDone;
    // Created after the request is written, so calls that fail earlier have none.
    QTimer* timer = nullptr;
    // Set by complete. Several paths can reach the same call, and only the first counts.
    bool done = false;
};

// One child and the reading state of its pipes. Everything here belongs to
// that child only, so a replaced child's late output or exit cannot touch
// its successor.
struct HalvoRpcClient::Link {
    explicit Link(QProcess* p) : process(p) {}
    QProcess* process;
    // Bytes after the last line end, kept until a later read or the child's exit completes the
    // line.
    QByteArray partialLine;
    bool skipLineFeed = false;  // the last byte ended a line with CR
    // Keeps state between reads, so a character split over two chunks is still decoded whole.
    QStringDecoder stderrDecoder{QStringDecoder::Utf8};
};

HalvoRpcClient::HalvoRpcClient(QString executable, QStringList arguments,
                               std::optional<QString> workingDirectory, QObject* parent)
    : QObject(parent),
      executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      workingDirectory_(std::move(workingDirectory)) {}

HalvoRpcClient::~HalvoRpcClient() {
    // Empties pending_ and moves any current child into retired_, so the two loops below cover
    // what remains.
    close();
    // Calls whose reply was unreadable still wait for a time-out that will
    // not come now; their callers outlive us and must hear the end.
    for (const auto& call : std::set(inFlight_))
        complete(call, HalvoRpcOutcome::failure(
                           std::make_exception_ptr(HalvoStateError(QStringLiteral("halvo-core client closed")))));
    // Disconnecting comes first: waitForFinished can emit finished, and handleExit would then
    // erase from retired_ while this loop walks it. The wait is limited to two seconds for each
    // child.
    for (QProcess* process : retired_) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(2000);
        delete process;
    }
}

std::chrono::milliseconds HalvoRpcClient::operationTimeout(int timeoutSeconds) {
    // The core applies 30 s itself when the operation gives none.
    const int operation = timeoutSeconds > 0 ? timeoutSeconds : 30;
    return std::chrono::seconds(operation) + std::chrono::seconds(30);
}

// Does not look at closed_, so a closed client can start a child again for a later call.
void HalvoRpcClient::start() {
    if (link_)
        return;
    auto* process = new QProcess(this);
    process->setProgram(executable_);
    process->setArguments(arguments_);
    if (workingDirectory_)
        process->setWorkingDirectory(*workingDirectory_);
    // Keeps diagnostics on standard error out of the JSON lines on standard output.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Each handler carries its own process pointer, so it can tell whether the signal comes from
    // the current child.
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { handleStdout(process); });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] { handleStderr(process); });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        handleExit(process, exitCode, status == QProcess::CrashExit);
    });
    // Set before the process starts, because the handlers compare against link_ and would treat
    // the child as a retired one.
    link_ = std::make_unique<Link>(process);
    process->start(QIODevice::ReadWrite);
    // Blocks without a limit until the child has started or failed to.
    if (!process->waitForStarted(-1)) {
        // Copied before the process is deleted. Clearing link_ lets a later call try to start
        // again.
        const QString message = process->errorString();
        link_.reset();
        process->disconnect(this);
        delete process;
        throw HalvoProcessError(message);
    }
}

void HalvoRpcClient::call(const std::string& method, std::optional<HalvoJson> params, QObject* receiver,
                          ReplyHandler onDone, std::chrono::milliseconds timeout) {
    // Failures to start or to serialise are passed to onDone like any other outcome and are not
    // thrown at the caller.
    auto call = std::make_shared<PendingCall>();
    call->method = method;
    call->receiver = receiver ? receiver : QCoreApplication::instance();
    call->onDone = std::move(onDone);
    inFlight_.insert(call);

    try {
        start();
    } catch (...) {
        complete(call, HalvoRpcOutcome::failure(std::current_exception()));
        return;
    }
    // The child is used directly below, so a missing link ends the call here.
    if (!link_) {
        complete(call, HalvoRpcOutcome::failure(std::make_exception_ptr(
                           HalvoStateError(QStringLiteral("halvo-core is not running")))));
        return;
    }

    // Ids keep rising, even across children, so a late reply to a timed-out call cannot match a
    // newer one.
    call->id = nextId_++;
    pending_[call->id] = call;

    HalvoJson request = HalvoJson::object();
    request["id"] = call->id;
    request["method"] = method;
    if (params)
        request["params"] = std::move(*params);
    std::string line;
    try {
        // dump throws when a string is not valid UTF-8. Nothing has been written yet, so the call
        // is taken out of the table and failed.
        line = request.dump();
    } catch (...) {
        pending_.erase(call->id);
        complete(call, HalvoRpcOutcome::failure(std::current_exception()));
        reapIfClosedAndIdle();
        return;
    }
    // The line feed ends the request. dump without indentation escapes control characters, so the
    // JSON itself holds no line break.
    line.push_back('\n');
    link_->process->write(line.data(), static_cast<qint64>(line.size()));

    call->timer = new QTimer(this);
    call->timer->setSingleShot(true);
    // The weak pointer keeps the timer from holding a finished call, and its handler, alive.
    connect(call->timer, &QTimer::timeout, this, [this, weak = std::weak_ptr<PendingCall>(call)] {
        const auto call = weak.lock();
        if (!call)
            return;
        // A call whose reply was unreadable has already left pending_ but still ends here, so a
        // missing entry is normal.
        const auto it = pending_.find(call->id);
        if (it != pending_.end() && it->second == call)
            pending_.erase(it);
        complete(call, HalvoRpcOutcome::failure(std::make_exception_ptr(HalvoTimeoutError(
                           QStringLiteral("halvo-core request timed out: %1")
                               .arg(QString::fromStdString(call->method))))));
        reapIfClosedAndIdle();
    });
    call->timer->start(timeout);
}

void HalvoRpcClient::close() {
    closed_ = true;
    // Taken out of link_ first, so the coming exit is handled as that of a retired child and does
    // not fail calls made later.
    std::unique_ptr<Link> link = std::move(link_);
    if (link) {
        // Only the output signals are cut. finished stays connected because handleExit frees the
        // process.
        disconnect(link->process, &QProcess::readyReadStandardOutput, this, nullptr);
        disconnect(link->process, &QProcess::readyReadStandardError, this, nullptr);
    }
    // Swapped out before the loop, so the table is already empty while the calls are being ended.
    auto calls = std::exchange(pending_, {});
    const auto closedError =
        std::make_exception_ptr(HalvoStateError(QStringLiteral("halvo-core client closed")));
    for (const auto& [id, call] : calls)
        complete(call, HalvoRpcOutcome::failure(closedError));
    // Streams do not reopen: a child started by a call after close can still answer, but its
    // events are dropped.
    shellOutput_.close();
    sftpProgress_.close();
    agentEvents_.close();
    if (link)
        retire(std::move(link));
}

// The reading state ends with this function, while the process lives on as a child object of the
// client until its exit is seen.
void HalvoRpcClient::retire(std::unique_ptr<Link> link) {
    QProcess* process = link->process;
    disconnect(process, &QProcess::readyReadStandardOutput, this, nullptr);
    disconnect(process, &QProcess::readyReadStandardError, this, nullptr);
    retired_.insert(process);
    // Its exit arrives later and only frees it.
    process->kill();
}

void HalvoRpcClient::reapIfClosedAndIdle() {
    // Tests pending_ and not inFlight_, so a call that merely waits for its time-out after an
    // unreadable reply does not keep the child running.
    if (closed_ && link_ && pending_.empty())
        retire(std::move(link_));
}

// The one place where calls end. The caller must hold its own reference, because the erase below
// may drop the one in inFlight_.
void HalvoRpcClient::complete(const std::shared_ptr<PendingCall>& call, HalvoRpcOutcome outcome) {
    if (call->done)
        return;
    call->done = true;
    inFlight_.erase(call);
    if (call->timer) {
        call->timer->stop();
        // Deleted later because this may be running inside the timer's own timeout signal.
        call->timer->deleteLater();
        call->timer = nullptr;
    }
    QObject* receiver = call->receiver.data();
    if (!receiver || !call->onDone)
        return;
    // Queued, so the handler runs after the current work has returned and may make new calls
    // without disturbing the loops here.
    QMetaObject::invokeMethod(
        receiver, [handler = std::move(call->onDone), outcome = std::move(outcome)] { handler(outcome); },
        Qt::QueuedConnection);
}

void HalvoRpcClient::failAll(const std::exception_ptr& error) {
    // Emptied first, so replies that arrive later for these ids find no call.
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
    qsizetype start = 0;
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        const char c = chunk[i];
        // With "ab\r" in one read and "\ncd" in the next, the first yields "ab" and sets the flag;
        // the second skips the line feed and keeps "cd" as the partial line.
        if (link_->skipLineFeed) {
            link_->skipLineFeed = false;
            if (c == '\n') {
                start = i + 1;
                continue;
            }
        }
        if (c == '\n' || c == '\r') {
            link_->partialLine.append(chunk.constData() + start, i - start);
            lines.push_back(std::exchange(link_->partialLine, {}));
            link_->skipLineFeed = c == '\r';
            start = i + 1;
        }
    }
    // Whatever follows the last line end waits for the next read; this may be nothing.
    link_->partialLine.append(chunk.constData() + start, chunk.size() - start);
    for (const QByteArray& line : lines) {
        // Checked before each line: after close, the last awaited reply retires the child, and the
        // remaining lines are dropped.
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
    // A chunk with invalid bytes is dropped whole and the decoder reset, so later chunks decode
    // afresh. Error text is only diagnostic, so no call fails for it.
    if (link_->stderrDecoder.hasError()) {
        link_->stderrDecoder.resetState();
        return;
    }
    stderrBuffer_ += piece;
}

void HalvoRpcClient::handleExit(QProcess* process, int exitCode, bool crashed) {
    if (!link_ || link_->process != process) {
        // A child we let go of (closed or replaced): nothing of ours is left.
        retired_.erase(process);
        process->deleteLater();
        return;
    }
    // Drains both pipes before failing anything, so a reply written just before the exit still
    // completes its call.
    handleStdout(process);
    handleStderr(process);
    // The last line may lack a line end. The link is tested again because draining may have
    // retired the child.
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
    QString text = QStringLiteral("halvo-core exited with code %1").arg(exitCode);
    // With link_ empty, the next call starts a new child.
    if (link_ && link_->process == process)
        link_.reset();
    if (!stderrBuffer_.isEmpty())
        text += QStringLiteral(": ") + stderrBuffer_;
    // A reply read just now may have let a closed client retire this child.
    retired_.erase(process);
    // Deleted later because this runs inside the process's own finished signal.
    process->deleteLater();
    failAll(std::make_exception_ptr(HalvoStateError(text)));
}

void HalvoRpcClient::handleLine(const QByteArray& line) {
    if (!isStrictUtf8(line)) {
        // The child is kept, and later lines are still read; only the calls waiting now are
        // failed.
        failAll(std::make_exception_ptr(
            HalvoStreamError(QStringLiteral("halvo-core wrote bytes that are not UTF-8"))));
        reapIfClosedAndIdle();
        return;
    }
    const std::string_view text(line.constData(), static_cast<size_t>(line.size()));
    if (trimAscii(text).empty())
        return;
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value. Such a
    // line is logged without its content and fails no call.
    const HalvoJson object = HalvoJson::parse(text, nullptr, false);
    if (object.is_discarded()) {
        qCWarning(lcHalvoRpc) << "ignored a halvo-core output line that is not JSON";
        return;
    }
    if (!object.is_object()) {
        qCWarning(lcHalvoRpc) << "ignored a halvo-core output line that is not a JSON object";
        return;
    }

    const HalvoJson& id = member(object, "id");
    // An absent, null, text or fractional id marks the object as an event.
    if (!id.is_number_integer()) {
        try {
            handleNotification(object);
        } catch (const HalvoFormatError&) {
            qCWarning(lcHalvoRpc) << "ignored a halvo-core event whose params are not an object";
        }
        return;
    }
    // Ids are handed out as signed 64-bit numbers, so a larger one belongs to no call and must not
    // be narrowed for the lookup.
    if (id.is_number_unsigned() &&
        id.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return;
    const auto it = pending_.find(id.get<std::int64_t>());
    if (it == pending_.end())
        return;  // late, unknown or already failed
    // Copied before the erase, which would otherwise release the table's reference while the call
    // is still needed.
    const auto call = it->second;
    pending_.erase(it);
    if (call->done)
        return;

    const HalvoJson& error = member(object, "error");
    // A null error counts as none, the same as an absent one.
    if (error.is_null()) {
        // Looked up directly and not through member, because an absent result and an explicit null
        // are passed on as different outcomes.
        const auto result = object.find("result");
        complete(call, HalvoRpcOutcome::success(result == object.end()
                                                    ? std::nullopt
                                                    : std::optional<HalvoJson>(*result)));
    } else if (!error.is_object()) {
        // Already out of the table: this call ends by its time-out.
        qCWarning(lcHalvoRpc) << "ignored a halvo-core error reply whose error is not an object";
    } else {
        // Each part may be absent: code and message get default texts, and a missing trace id
        // becomes empty and is left out of what().
        const HalvoJson& code = member(error, "code");
        const HalvoJson& message = member(error, "message");
        const HalvoJson& traceId = member(error, "trace_id");
        complete(call, HalvoRpcOutcome::failure(std::make_exception_ptr(HalvoRpcException(
                           code.is_null() ? QStringLiteral("unknown") : QString::fromStdString(textForm(code)),
                           message.is_null() ? QStringLiteral("Unknown halvo-core error")
                                             : QString::fromStdString(textForm(message)),
                           QString::fromStdString(textForm(traceId))))));
    }
    // This may have been the last awaited reply of a closed client.
    reapIfClosedAndIdle();
}

void HalvoRpcClient::handleNotification(const HalvoJson& object) {
    // Unknown names match no branch and are ignored, even when their params are not an object,
    // since asMap runs only for the known ones.
    const std::string name = textForm(member(object, "method"));
    if (name == "ssh.shell.output")
        shellOutput_.add(SSHShellOutputDto::fromJson(asMap(member(object, "params"))));
    else if (name == "sftp.progress")
        sftpProgress_.add(SFTPProgressDto::fromJson(asMap(member(object, "params"))));
    else if (name == "agent.event")
        agentEvents_.add(AgentEventDto::fromJson(asMap(member(object, "params"))));
}
