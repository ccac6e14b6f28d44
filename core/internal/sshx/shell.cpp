/*
 * Runs a remote login shell on a thread of its own and hands its output and its end to callers on
 * other threads. Opening connects, registers the channel callbacks, asks for the terminal and the
 * shell, then starts Run. What libssh receives passes through Deliver, which holds back cut
 * characters, to Emit, which fills both the Read buffer and the NextOutput queue. The connection
 * lock guards the channel and the held-back bytes, mu_ the buffer, queue and end state; where both
 * are held, the connection lock is taken first. Close merely asks: Run tears down and publishes
 * the result through Finish.
 */
#include "sshx/shell.h"

#include <libssh/callbacks.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/env.h"
#include "platform/sockets.h"
#include "sshx/connection.h"
#include "sshx/libssh_compat.h"

namespace halvo::sshx {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kNotOpen = "ssh shell is not open";

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length a lead byte announces; 1 for ASCII and for bytes that cannot
// start a character (they are passed on as they are).
std::size_t SequenceLength(unsigned char c) {
    // C0 and C1 could only start overlong forms and F5 upwards would lie beyond U+10FFFF, so the
    // ranges leave them out and they count as single bytes.
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

std::string SignalExitText(const std::string& name) {
    static const std::pair<const char*, int> numbers[] = {
        {"HUP", 1},   {"INT", 2},   {"QUIT", 3},  {"ILL", 4},   {"ABRT", 6},  {"FPE", 8},  {"KILL", 9},
        {"USR1", 10}, {"SEGV", 11}, {"USR2", 12}, {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15},
    };
    // 128 plus the signal number, as shells report it: KILL gives 128 + 9 = 137. A name missing
    // from the table adds nothing and leaves 128.
    int status = 128;
    for (auto [n, v] : numbers)
        if (name == n) status += v;
    return fmt::format("Process exited with status {} from signal {}", status, name);
}

}  // namespace

// ---- helpers ----

std::size_t IncompleteUtf8Tail(std::string_view s) {
    const std::size_t n = s.size();
    // Three steps back are enough, because an incomplete character has at most three of its four
    // bytes. For E4 B8 the second step meets E4, which announces 3 bytes with 2 present, so 2 is
    // returned; once AD follows, 3 > 3 fails and nothing is held back.
    for (std::size_t i = 1; i <= 3 && i <= n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[n - i]);
        if (IsContinuation(c)) continue;
        return SequenceLength(c) > i ? i : 0;
    }
    return 0;
}

std::vector<std::string> SplitChunks(std::string_view s, std::size_t max) {
    std::vector<std::string> out;
    if (max == 0) max = 1;
    while (!s.empty()) {
        std::size_t cut = std::min(max, s.size());
        if (cut < s.size()) {
            // s[c] is the first byte of the next chunk, so a continuation byte there means the cut
            // splits a character. In text of three-byte characters 4096 is 3 * 1365 + 1, so one
            // step back moves the cut to 4095.
            std::size_t c = cut;
            while (c > 0 && cut - c < 3 && IsContinuation(static_cast<unsigned char>(s[c]))) --c;
            // A cut at 0 would give an empty chunk and an endless loop, and a continuation byte
            // still at c means the bytes are not UTF-8; both keep the cut at the limit. A max
            // below the character's length, such as 2 for three bytes, therefore does split it.
            if (c > 0 && !IsContinuation(static_cast<unsigned char>(s[c]))) cut = c;
        }
        out.emplace_back(s.substr(0, cut));
        s.remove_prefix(cut);
    }
    return out;
}

void KeepNewest(std::string& s, std::size_t keep) {
    if (s.size() <= keep) return;
    std::size_t drop = s.size() - keep;
    // With 300 bytes of three-byte characters and keep = 100, drop starts at 200, the last byte of
    // a character, and moves to 201, which leaves 99 bytes. The bound of 3 limits the extra loss
    // when the bytes are not UTF-8.
    for (int i = 0; i < 3 && drop < s.size() && IsContinuation(static_cast<unsigned char>(s[drop])); ++i) ++drop;
    s.erase(0, drop);
}

std::vector<std::pair<std::string, std::string>> LocaleEnvironment(
    const std::function<std::string(const char*)>& get) {
    // The locale categories of POSIX and glibc; the environment is read by
    // name so that Windows, whose variables are UTF-16, needs no listing.
    static constexpr const char* kNames[] = {
        "LANG",        "LC_ALL",   "LC_CTYPE", "LC_COLLATE", "LC_MESSAGES",  "LC_NUMERIC",     "LC_TIME",
        "LC_MONETARY", "LC_PAPER", "LC_NAME",  "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
    };
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* name : kNames) {
        std::string value = get(name);
        if (!value.empty()) out.emplace_back(name, std::move(value));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> LocaleEnvironment() {
    return LocaleEnvironment([](const char* name) { return platform::GetEnv(name); });
}

// ---- the channel and its callbacks ----

struct Shell::Channel {
    ssh_channel ch = nullptr;
    // libssh keeps a pointer to this struct, so it has to live as long as the callbacks are
    // registered.
    ssh_channel_callbacks_struct cb{};
    bool eof = false;
    bool closed = false;
    std::optional<int> status;
    std::optional<std::string> signal;
    Shell* shell = nullptr;

    // EOF alone is not the end, since the exit status or signal may come after it; a status alone
    // is not either, since output may still follow. A closed channel ends the session whatever
    // else has arrived.
    bool finished() const { return closed || (eof && (status || signal)); }
};

// Callbacks that change the channel's state wake the I/O task: another
// thread holding the lock (a write) may have taken the last packets off the
// socket, leaving nothing there to wake it.
struct ShellCallbacks {
    static int OnData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
        auto* c = static_cast<Shell::Channel*>(user);
        c->shell->Deliver(is_stderr ? 1 : 0, static_cast<const char*>(data), len);
        // The return value tells libssh how many bytes were consumed; a smaller number would leave
        // the rest in the channel's own buffer.
        return static_cast<int>(len);
    }
    static void OnEof(ssh_session, ssh_channel, void* user) {
        auto* c = static_cast<Shell::Channel*>(user);
        c->eof = true;
        c->shell->Wake();
    }
    static void OnClose(ssh_session, ssh_channel, void* user) {
        auto* c = static_cast<Shell::Channel*>(user);
        c->closed = true;
        c->shell->Wake();
    }
    static void OnExitStatus(ssh_session, ssh_channel, int status, void* user) {
        auto* c = static_cast<Shell::Channel*>(user);
        c->status = status;
        c->shell->Wake();
    }
    static void OnExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                             void* user) {
        auto* c = static_cast<Shell::Channel*>(user);
        c->signal = signal ? signal : "";
        c->shell->Wake();
    }
};

// ---- Shell ----

Shell::Shell(std::shared_ptr<Connection> conn, ShellOptions options)
    : conn_(std::move(conn)), options_(options), ch_(std::make_unique<Channel>()) {
    if (options_.chunk_bytes == 0) options_.chunk_bytes = 4096;
    // Emit appends to queue_.back() when the slots are used up, so with 0 slots it would touch the
    // back of an empty queue.
    if (options_.queue_slots == 0) options_.queue_slots = 1;
    ch_->shell = this;
}

// Run's thread holds a shared_ptr, so this cannot run while the task is active. When opening fails
// before that thread starts, this is what closes the connection.
Shell::~Shell() {
    if (conn_) (void)conn_->Close();  // already closed by the I/O task in the usual case
}

void Shell::Wake() {
    wake_.Signal();
}

// If 'a' E4 B8 arrives, 'a' is emitted and E4 B8 wait in carry_ until AD completes the character.
// Each stream has its own carry, because stderr bytes arriving in between would otherwise break a
// character of stdout.
void Shell::Deliver(int stream, const char* data, std::size_t len) {
    std::string& carry = carry_[stream];
    carry.append(data, len);
    std::size_t tail = IncompleteUtf8Tail(carry);
    std::string_view ready(carry.data(), carry.size() - tail);
    for (auto& chunk : SplitChunks(ready, options_.chunk_bytes)) Emit(std::move(chunk));
    // ready is a view into carry, so the erase has to wait until the chunks have been copied out
    // of it.
    carry.erase(0, carry.size() - tail);
}

void Shell::Flush(int stream) {
    std::string rest = std::move(carry_[stream]);
    carry_[stream].clear();
    if (!rest.empty()) Emit(std::move(rest));
}

void Shell::Emit(std::string chunk) {
    if (chunk.empty()) return;
    std::lock_guard<std::mutex> g(mu_);
    // The buffer takes its copy before the chunk is moved into the queue. With the default limit
    // it may grow to 5 MiB before it is trimmed to 4 MiB, so Read can return more than the limit.
    buffer_ += chunk;
    // Trim in steps so that a steady stream does not move the buffer on
    // every chunk.
    if (buffer_.size() > options_.buffer_byte_limit + options_.buffer_byte_limit / 4)
        KeepNewest(buffer_, options_.buffer_byte_limit);

    queued_bytes_ += chunk.size();
    if (queue_.size() < options_.queue_slots) {
        queue_.push_back(std::move(chunk));
    } else {
        queue_.back() += chunk;  // never dropped: merged into the newest waiting chunk
    }
    // A consumer that stopped taking output keeps only the newest bytes.
    while (queued_bytes_ > options_.queue_byte_limit && queue_.size() > 1) {
        queued_bytes_ -= queue_.front().size();
        queue_.pop_front();
    }
    // One merged chunk can exceed the limit by itself and is then cut from the front. Its size is
    // read again because KeepNewest may drop up to 3 bytes more than asked.
    if (queued_bytes_ > options_.queue_byte_limit) {
        KeepNewest(queue_.front(), options_.queue_byte_limit);
        queued_bytes_ = queue_.front().size();
    }
    cv_.notify_all();
}

void Shell::Finish(std::string end_error) {
    std::lock_guard<std::mutex> g(mu_);
    if (!end_) end_ = std::move(end_error);
    closed_ = true;
    cv_.notify_all();
}

bool Shell::Closed() {
    std::lock_guard<std::mutex> g(mu_);
    return closed_;
}

std::optional<std::string> Shell::EndError() {
    std::lock_guard<std::mutex> g(mu_);
    return end_;
}

Shell::Event Shell::NextOutput() {
    std::unique_lock<std::mutex> lk(mu_);
    // Waits for end_ and not for closed_: after Close the task may still be flushing output, and
    // the end must come behind it.
    cv_.wait(lk, [this] { return !queue_.empty() || end_.has_value(); });
    Event ev;
    if (!queue_.empty()) {
        ev.output = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= ev.output.size();
        return ev;
    }
    ev.ended = true;
    ev.error = *end_;
    end_taken_ = true;
    return ev;
}

Shell::ReadResult Shell::Read() {
    ReadResult r;
    std::lock_guard<std::mutex> g(mu_);
    r.output = std::move(buffer_);
    buffer_.clear();
    r.closed = closed_;
    // Between Close and the end of the teardown closed_ is set while end_ is still empty, so no
    // error is reported then. After a remote end Finish sets both together, behind the last
    // output.
    if (closed_ && end_ && !end_taken_) r.error = *end_;
    return r;
}

Status Shell::Write(std::string_view text) {
    {
        // Answers a closed shell without waiting for the connection lock. The check after Acquire
        // is needed as well, since the session may end while this thread waits.
        std::lock_guard<std::mutex> g(mu_);
        if (closed_) return Fail(kNotOpen);
    }
    auto lock = conn_->Acquire();
    if (!lock.session() || !ch_->ch || ch_->finished()) return Fail(kNotOpen);
    std::size_t done = 0;
    while (done < text.size()) {
        // ssh_channel_write takes at most a uint32 at once.
        uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(text.size() - done, 1 << 20));
        int rc = ssh_channel_write(ch_->ch, text.data() + done, n);
        if (rc == SSH_ERROR) {
            const char* e = ssh_get_error(lock.session());
            return Fail(std::string("write to ssh shell: ") + (e && *e ? e : "channel closed"));
        }
        done += static_cast<std::size_t>(rc);
    }
    return Ok();
}

Status Shell::Resize(int cols, int rows) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (closed_) return Fail(kNotOpen);
    }
    auto lock = conn_->Acquire();
    if (!lock.session() || !ch_->ch || ch_->finished()) return Fail(kNotOpen);
    if (ssh_channel_change_pty_size(ch_->ch, cols > 0 ? cols : kDefaultShellCols,
                                    rows > 0 ? rows : kDefaultShellRows) != SSH_OK) {
        const char* e = ssh_get_error(lock.session());
        return Fail(std::string("resize ssh shell: ") + (e && *e ? e : "channel closed"));
    }
    return Ok();
}

Status Shell::Close() {
    {
        std::lock_guard<std::mutex> g(mu_);
        // Both flags are set before Wake: the task drains the signal and then checks stop_, so a
        // signal sent earlier could be used up without effect. closed_ makes Write and Resize
        // refuse although the teardown is still to come.
        stop_ = true;
        closed_ = true;
        cv_.notify_all();
    }
    Wake();
    // The I/O task may sit in a keep-alive wait on a silent server: break
    // the connection so that it returns now. Otherwise the task closes the
    // channel and the connection politely.
    if (in_keepalive_) conn_->Interrupt();
    return Ok();
}

void Shell::Run() {
    ssh_event ev = ssh_event_new();
    socket_t sock = SSH_INVALID_SOCKET;
    {
        auto lock = conn_->Acquire();
        if (lock.session()) {
            sock = ssh_get_fd(lock.session());
            if (ev && ssh_event_add_session(ev, lock.session()) != SSH_OK) {
                ssh_event_free(ev);
                ev = nullptr;
            }
        }
    }
    std::string end_error;
    bool local = false;
    auto next_keepalive = Clock::now() + options_.keepalive_interval;
    bool keepalive = options_.keepalive_interval.count() > 0;

    if (!ev || sock == SSH_INVALID_SOCKET) end_error = "wait for ssh shell: cannot poll the connection";
    while (end_error.empty()) {
        int wait_ms = -1;
        if (keepalive) {
            auto left = std::chrono::duration_cast<milliseconds>(next_keepalive - Clock::now()).count();
            // An overdue keep-alive gives 0 and not a negative wait, because -1 stands for no
            // deadline. With an interval above 60 s the loop wakes early and goes round again.
            wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        const platform::SocketHandle handles[2] = {sock, wake_.handle()};
        bool ready[2] = {false, false};
        if (platform::WaitReadable(handles, ready, 2, wait_ms) < 0) {
            end_error = "wait for ssh shell: poll failed";
            break;
        }
        if (ready[1]) wake_.Drain();
        {
            std::lock_guard<std::mutex> g(mu_);
            if (stop_) {
                local = true;
                break;
            }
        }
        auto lock = conn_->Acquire();
        ssh_session s = lock.session();
        if (!s) {
            end_error = "ssh connection is closed";
            break;
        }
        if (keepalive && Clock::now() >= next_keepalive) {
            // As a persistent client's: never closes the shell; a failed
            // send only ends the keep-alives (the poll then finds the break).
            in_keepalive_ = true;
            keepalive = conn_->KeepAlive(lock);
            in_keepalive_ = false;
            next_keepalive = Clock::now() + options_.keepalive_interval;
        }
        // The waiting was done above without the lock; the time-out of 0 here means that Write and
        // Resize are held up only while packets are processed. The channel callbacks run inside
        // this call.
        int rc = ssh_event_dopoll(ev, 0);
        // Tested before the error, since a server may drop the connection right after the exit
        // status, and that is a normal end.
        if (ch_->finished()) break;
        if (rc == SSH_ERROR || !compat::SessionUp(s)) {
            // An Interrupt from Close looks like a lost connection here; stop_ tells the two
            // apart.
            std::lock_guard<std::mutex> g(mu_);
            if (stop_) {
                local = true;
                break;
            }
            const char* e = ssh_get_error(s);
            end_error = std::string("ssh shell connection lost: ") + (e && *e ? e : "connection closed");
        }
    }

    // Teardown, all on this task: stdin, the channel, the connection.
    {
        auto lock = conn_->Acquire();
        ssh_session s = lock.session();
        if (s) {
            lock.SetIoTimeout(milliseconds(local ? 1000 : 200));
            if (ch_->ch) {
                // Bytes of a character cut off by the end go out as they are.
                Flush(0);
                Flush(1);
                // Removed before EOF and close are sent, so output arriving during those calls is
                // not emitted behind the flushed tail.
                ssh_remove_channel_callbacks(ch_->ch, &ch_->cb);
                if (compat::SessionUp(s) && !ch_->closed) {
                    ssh_channel_send_eof(ch_->ch);
                    ssh_channel_close(ch_->ch);
                }
                ssh_channel_free(ch_->ch);
                ch_->ch = nullptr;
            }
            if (ev) ssh_event_remove_session(ev, s);
        }
    }
    if (ev) ssh_event_free(ev);
    (void)conn_->Close();

    // Only a remote end takes its text from the channel. A non-zero status comes first, then a
    // signal; status 0 without a signal leaves the text empty, and a close with neither is
    // reported as an error.
    if (end_error.empty() && !local) {
        if (ch_->status && *ch_->status != 0) {
            end_error = fmt::format("Process exited with status {}", *ch_->status);
        } else if (ch_->signal) {
            end_error = SignalExitText(*ch_->signal);
        } else if (!ch_->status) {
            end_error = "wait: remote command exited without exit status or exit signal";
        }
    }
    // Comes last, so whoever sees the end finds the output complete and the teardown done.
    Finish(std::move(end_error));
}

// ---- opening ----

halvo::Result<std::shared_ptr<Shell>> OpenShellWithOptions(const Context& ctx, const Target& target, int cols,
                                                           int rows, int timeout_seconds,
                                                           const ConnectOptions& options,
                                                           const ShellOptions& shell_options) {
    HALVO_TRY(CheckTarget(target));
    const int timeout = timeout_seconds >= 1 ? timeout_seconds : kDefaultTimeoutSeconds;
    const Context dctx = ctx.WithTimeout(std::chrono::seconds(timeout));
    auto conn = Connection::Open(dctx, target, timeout, options, TcpKeepAlive::kPeriod30s);
    if (!conn) return Fail(conn.error());

    // The constructor is private, so make_shared cannot reach it, while this function can as a
    // friend. From here on, dropping the shell closes the connection.
    std::shared_ptr<Shell> shell(new Shell(*conn, shell_options));
    if (!shell->wake_.ok()) {
        return Fail("open ssh shell: cannot create a wake-up channel: " +
                    platform::SocketErrorText(platform::LastSocketError()));
    }
    Shell::Channel& c = *shell->ch_;
    // Needs the connection lock when a session is passed. The error text is copied first, before
    // the calls that free the channel.
    auto fail = [&](ssh_session s, const std::string& step) -> std::unexpected<Error> {
        const char* e = s ? ssh_get_error(s) : nullptr;
        Error err = Error::New(step + ": " + (e && *e ? e : "unknown error"));
        if (c.ch) {
            ssh_remove_channel_callbacks(c.ch, &c.cb);
            ssh_channel_free(c.ch);
            c.ch = nullptr;
        }
        return Fail(err);
    };
    {
        auto lock = (*conn)->Acquire();
        ssh_session s = lock.session();
        if (!s) return Fail("open ssh session: connection closed");
        c.ch = ssh_channel_new(s);
        if (!c.ch) return fail(s, "open ssh session");
        c.cb.userdata = &c;
        c.cb.channel_data_function = ShellCallbacks::OnData;
        c.cb.channel_eof_function = ShellCallbacks::OnEof;
        c.cb.channel_close_function = ShellCallbacks::OnClose;
        c.cb.channel_exit_status_function = ShellCallbacks::OnExitStatus;
        c.cb.channel_exit_signal_function = ShellCallbacks::OnExitSignal;
        ssh_callbacks_init(&c.cb);
        // Registered before the channel is opened, so that output or an exit status arriving right
        // behind the shell request is not missed.
        ssh_set_channel_callbacks(c.ch, &c.cb);
        if (ssh_channel_open_session(c.ch) != SSH_OK) return fail(s, "open ssh session");
        if (compat::RequestPty(c.ch, kShellTerminal, cols > 0 ? cols : kDefaultShellCols,
                               rows > 0 ? rows : kDefaultShellRows) != SSH_OK)
            return fail(s, "request pseudo-terminal");
        // A refusal is the server's choice, not a failure; the session stays usable.
        for (const auto& [name, value] : shell_options.env)
            (void)ssh_channel_request_env(c.ch, name.c_str(), value.c_str());
        if (ssh_channel_request_shell(c.ch) != SSH_OK) return fail(s, "start ssh shell");
    }
    // The task keeps the shell alive until the session has ended.
    std::thread([shell] { shell->Run(); }).detach();
    return shell;
}

halvo::Result<std::shared_ptr<Shell>> OpenShell(const Context& ctx, const Target& target, int cols, int rows,
                                                int timeout_seconds, const ConnectOptions& options) {
    ShellOptions shell_options;
    shell_options.env = LocaleEnvironment();
    return OpenShellWithOptions(ctx, target, cols, rows, timeout_seconds, options, shell_options);
}

}  // namespace halvo::sshx
