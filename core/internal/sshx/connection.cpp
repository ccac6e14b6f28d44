#include "sshx/connection.h"

#include <libssh/callbacks.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "base/text.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "sshx/libssh_compat.h"

namespace halvo::sshx {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How often waits look at their context.
constexpr milliseconds kPollSlice{100};

std::string Errno(int e) { return std::strerror(e); }

milliseconds Slice(const Context& ctx) {
    auto left = ctx.Remaining();
    return left ? std::clamp(*left, milliseconds(1), kPollSlice) : kPollSlice;
}

void SetSocketOptions(SocketHandle fd, TcpKeepAlive keepalive) {
    // Without it every request pays Nagle plus delayed-ACK stalls (~40 ms).
    platform::SetNoDelay(fd);
    if (keepalive == TcpKeepAlive::kPeriod30s) platform::SetKeepAlive(fd, std::chrono::seconds(30));
}

// Non-blocking connect to each resolved address in turn, watching ctx.
// The socket stays non-blocking: libssh drives it with poll.
halvo::Result<SocketOwner> Dial(const Context& ctx, const std::string& host, int port, TcpKeepAlive keepalive,
                                const std::string& address) {
    const std::string step = "dial tcp " + address;
    std::string lookup_error;
    const auto addresses = platform::ResolveTcp(host, port, lookup_error);
    if (addresses.empty()) return Failf("{}: lookup {}: {}", step, host, lookup_error.empty() ? "no address" : lookup_error);

    std::string last = "no address";
    for (const platform::SocketAddress& a : addresses) {
        if (ctx.Done()) return FailWrap(step, ctx.Err());
        SocketOwner fd(platform::OpenStreamSocket(a));
        if (!fd) {
            last = platform::SocketErrorText(platform::LastSocketError());
            continue;
        }
        if (int e = platform::StartConnect(fd.get(), a); e != 0) {
            last = platform::SocketErrorText(e);
            continue;
        }
        while (true) {
            int n = platform::WaitConnected(fd.get(), Slice(ctx));
            if (n != 0) break;
            if (ctx.Done()) return FailWrap(step, ctx.Err());
        }
        if (int soerr = platform::ConnectResult(fd.get()); soerr != 0) {
            last = platform::SocketErrorText(soerr);
            continue;
        }
        SetSocketOptions(fd.get(), keepalive);
        return fd;
    }
    return Failf("{}: {}", step, last);
}

std::string ServerKeyDescription(ssh_session s) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK) return "an unreadable key";
    std::string type = ssh_key_type_to_char(ssh_key_type(key)) ? ssh_key_type_to_char(ssh_key_type(key)) : "unknown";
    unsigned char* hash = nullptr;
    size_t hlen = 0;
    std::string fp = "(no fingerprint)";
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) == 0) {
        if (char* f = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen)) {
            fp = f;
            ssh_string_free_char(f);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return type + " key " + fp;
}

// Appends without tearing an unterminated last line written by hand.
Status AppendLine(int fd, std::string line, const std::string& path) {
    platform::FileInfo info;
    if (platform::StatFile(fd, info) == 0 && info.size > 0) {
        char last = '\n';
        if (platform::ReadAt(fd, &last, 1, info.size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
    }
    if (line.back() != '\n') line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        long long n = platform::WriteFile(fd, line.data() + done, line.size() - done);
        if (n <= 0) return Failf("write known hosts file {}: {}", path, Errno(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return Ok();
}

// Trust on first use: the first key seen for a host and port is recorded;
// a different one later is refused. The file lock makes check-and-record
// one step across threads and core processes.
Status CheckHostKey(ssh_session s, const std::string& path, const std::string& address) {
    int fd = platform::OpenFile(path, O_RDWR | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return Failf("open known hosts file {}: {}", path, Errno(errno));
    struct FdGuard {
        int fd;
        bool locked = false;
        ~FdGuard() {
            if (locked) platform::UnlockFile(fd);
            platform::CloseFile(fd);
        }
    } guard{fd};
    if (platform::LockFile(fd) != 0) return Failf("lock known hosts file {}: {}", path, Errno(errno));
    guard.locked = true;
    switch (ssh_session_is_known_server(s)) {
        case SSH_KNOWN_HOSTS_OK:
            return Ok();
        case SSH_KNOWN_HOSTS_UNKNOWN:
        case SSH_KNOWN_HOSTS_NOT_FOUND: {
            char* entry = nullptr;
            if (ssh_session_export_known_hosts_entry(s, &entry) != SSH_OK || entry == nullptr)
                return Failf("record host key of {}: {}", address, ssh_get_error(s));
            std::string line(entry);
            ssh_string_free_char(entry);
            return AppendLine(fd, std::move(line), path);
        }
        case SSH_KNOWN_HOSTS_CHANGED:
            return Failf("ssh host key for {} has changed: server offered {}, which does not match {}", address,
                         ServerKeyDescription(s), path);
        case SSH_KNOWN_HOSTS_OTHER:
            return Failf("ssh host key for {} has changed: server offered {}, but {} holds a key of another type",
                         address, ServerKeyDescription(s), path);
        default:
            return Failf("check host key of {}: {}", address, ssh_get_error(s));
    }
}

// libssh's timer counts whole milliseconds from a moment after we read the
// time left; a little grace makes the context's deadline, not that rounding,
// the one that ends a call, so a time-out reports the context's error.
constexpr milliseconds kDeadlineGrace{20};

// After a failed libssh call: the context's error when it ended, else
// libssh's own text.
Error SshError(ssh_session s, const Context& ctx, const std::string& step) {
    if (ctx.Done()) return Error::Wrap(step, ctx.Err());
    const char* e = ssh_get_error(s);
    return Error::New(step + ": " + (e && *e ? e : "unknown error"));
}

Status Authenticate(ssh_session s, const Context& ctx, const Authentication& auth, const std::string& user,
                    const std::string& address) {
    const std::string step = fmt::format("ssh authentication as {} on {}", Quote(user), address);
    auto bound = [&] {
        auto left = ctx.Remaining();
        compat::SetTimeout(s, left ? *left + kDeadlineGrace : milliseconds(1));
    };
    if (auth.is_password()) {
        bound();
        int rc = ssh_userauth_password(s, nullptr, auth.password().c_str());
        if (rc == SSH_AUTH_SUCCESS) return Ok();
        if (rc == SSH_AUTH_DENIED) return Fail(step + ": server refused the password");
        if (rc == SSH_AUTH_PARTIAL) return Fail(step + ": server asks for further authentication");
        return Fail(SshError(s, ctx, step));
    }
    const Signer& signer = auth.signer();
    std::vector<std::string> algorithms = signer.algorithms();
    if (algorithms.empty()) algorithms.push_back("");  // the key's own algorithm
    int rc = SSH_AUTH_DENIED;
    for (const std::string& alg : algorithms) {
        if (ctx.Done()) return FailWrap(step, ctx.Err());
        // libssh picks the RSA signature algorithm from this list and the
        // server's server-sig-algs; one entry at a time lets us retry.
        if (!alg.empty() && ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, alg.c_str()) != SSH_OK)
            continue;
        bound();
        rc = ssh_userauth_publickey(s, nullptr, signer.key());
        if (rc == SSH_AUTH_SUCCESS) break;
        if (rc == SSH_AUTH_PARTIAL) return Fail(step + ": server asks for further authentication");
        // A refusal on a live session (by the server or by libssh's own
        // algorithm check) moves on to the next algorithm.
        if (rc == SSH_AUTH_AGAIN || !compat::SessionUp(s)) return Fail(SshError(s, ctx, step));
    }
    if (!signer.algorithms().empty()) {
        // Later re-keying must not be held to the algorithm that signed in.
        ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, compat::HostKeyAlgorithms());
    }
    if (rc == SSH_AUTH_SUCCESS) return Ok();
    return Failf("{}: server refused the {} key", step, signer.type());
}

struct ExecState {
    std::string out;
    std::string err;
    bool out_cut = false;  // output past kMaxOutputBytes was dropped
    bool err_cut = false;
    bool eof = false;
    bool closed = false;
    std::optional<int> status;
    std::optional<std::string> signal;

    bool finished() const { return closed || (eof && (status || signal)); }
};

// Keeps the first kMaxOutputBytes of each stream and consumes the rest, so
// the command can run to its end without the output growing the process.
int OnData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
    auto* st = static_cast<ExecState*>(user);
    std::string& text = is_stderr ? st->err : st->out;
    bool& cut = is_stderr ? st->err_cut : st->out_cut;
    const std::size_t room = kMaxOutputBytes + 1 - std::min(text.size(), kMaxOutputBytes + 1);
    text.append(static_cast<const char*>(data), std::min<std::size_t>(len, room));
    if (text.size() > kMaxOutputBytes) cut = true;
    return static_cast<int>(len);
}
void OnEof(ssh_session, ssh_channel, void* user) { static_cast<ExecState*>(user)->eof = true; }
void OnClose(ssh_session, ssh_channel, void* user) { static_cast<ExecState*>(user)->closed = true; }
void OnExitStatus(ssh_session, ssh_channel, int status, void* user) { static_cast<ExecState*>(user)->status = status; }
void OnExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* user) {
    static_cast<ExecState*>(user)->signal = signal ? signal : "";
}

void CutOutput(std::string& text) {
    std::size_t end = std::min(text.size(), kMaxOutputBytes);
    // Not inside a UTF-8 sequence: back up to the start of the character.
    for (std::size_t back = 0; back < 3 && end > 0 && end < text.size() &&
                               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
         ++back) {
        --end;
    }
    text.resize(end);
    text += kTruncatedMarker;
}

// A command killed by a signal ends with 128 plus the signal's number, as
// shells report it; unknown names give 128.
int SignalExitCode(const std::string& name) {
    static const std::map<std::string, int> numbers = {
        {"HUP", 1}, {"INT", 2},   {"QUIT", 3},  {"ILL", 4},   {"ABRT", 6},  {"FPE", 8},   {"KILL", 9},
        {"USR1", 10}, {"SEGV", 11}, {"USR2", 12}, {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15},
    };
    auto it = numbers.find(name);
    return 128 + (it == numbers.end() ? 0 : it->second);
}

}  // namespace

std::string JoinHostPort(const std::string& host, int port) {
    if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

// ---- Lock ----

Connection::Lock::~Lock() {
    if (timeout_changed_ && lk_.owns_lock() && c_->session_) compat::SetTimeout(c_->session_, c_->timeout_);
}

ssh_session Connection::Lock::session() const { return c_->session_; }

void Connection::Lock::SetIoTimeout(milliseconds timeout) {
    if (!c_->session_) return;
    compat::SetTimeout(c_->session_, timeout);
    timeout_changed_ = true;
}

Connection::Lock Connection::Acquire() { return Lock(this, std::unique_lock<std::mutex>(mu_)); }

std::optional<Connection::Lock> Connection::TryAcquire() {
    std::unique_lock<std::mutex> lk(mu_, std::try_to_lock);
    if (!lk.owns_lock()) return std::nullopt;
    return Lock(this, std::move(lk));
}

// ---- Open ----

halvo::Result<std::shared_ptr<Connection>> Connection::Open(const Context& ctx, const Target& target,
                                                            int timeout_seconds, const ConnectOptions& options,
                                                            TcpKeepAlive tcp_keepalive) {
    const milliseconds timeout = std::chrono::seconds(timeout_seconds > 0 ? timeout_seconds : kDefaultTimeoutSeconds);
    auto auth = AuthMethod(target.credential_type, target.secret);
    if (!auth) return Fail(auth.error());
    const std::string& known_hosts = options.known_hosts_path;
    if (known_hosts.empty()) return Fail("ssh known hosts file is not configured");
    // libssh expands %-sequences in this path and offers no escape.
    if (known_hosts.find('%') != std::string::npos)
        return Failf("ssh known hosts file {} must not contain %", Quote(known_hosts));
    const int port = target.port > 0 ? target.port : kDefaultPort;

    std::shared_ptr<Connection> c(new Connection());
    c->address_ = JoinHostPort(target.host, port);
    c->timeout_ = timeout;
    const Context cctx = ctx.WithTimeout(timeout);

    auto fd = Dial(cctx, target.host, port, tcp_keepalive, c->address_);
    if (!fd) return Fail(fd.error());
    auto sock = SessionSocket::Adopt(std::move(*fd));
    if (!sock) return Failf("dial tcp {}: {}", c->address_, sock.error().message());
    c->sock_ = std::move(*sock);  // closed by Close or ~Connection from here on

    ssh_session s = ssh_new();
    if (!s) return Fail("create ssh session: out of memory");
    c->session_ = s;  // freed by ~Connection from here on

    std::string ssh_dir = std::filesystem::path(known_hosts).parent_path().string();
    if (ssh_dir.empty()) ssh_dir = ".";
    int no = 0, one = 1;
    unsigned int uport = static_cast<unsigned int>(port);
    bool configured =
        // Never read ~/.ssh/config or /etc/ssh/ssh_config.
        ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
        ssh_options_set(s, SSH_OPTIONS_HOST, target.host.c_str()) == SSH_OK &&
        ssh_options_set(s, SSH_OPTIONS_PORT, &uport) == SSH_OK &&
        ssh_options_set(s, SSH_OPTIONS_USER, target.username.c_str()) == SSH_OK &&
        // Keeps libssh away from the home folder altogether.
        ssh_options_set(s, SSH_OPTIONS_SSH_DIR, ssh_dir.c_str()) == SSH_OK &&
        ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str()) == SSH_OK &&
        ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, platform::kNullDevice) == SSH_OK &&
        ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, compat::HostKeyAlgorithms()) == SSH_OK &&
        ssh_options_set(s, SSH_OPTIONS_NODELAY, &one) == SSH_OK;
    if (!configured) return Fail(SshError(s, cctx, "configure ssh session for " + c->address_));
    compat::SetTimeout(s, cctx.Remaining() ? *cctx.Remaining() + kDeadlineGrace : timeout);
    SocketHandle lib = c->sock_.for_libssh();
    if (ssh_options_set(s, SSH_OPTIONS_FD, &lib) != SSH_OK)
        return Fail(SshError(s, cctx, "configure ssh session for " + c->address_));
    if (ssh_connect(s) != SSH_OK) return Fail(SshError(s, cctx, "ssh handshake with " + c->address_));
    if (auto st = CheckHostKey(s, known_hosts, c->address_); !st) return Fail(st.error());
    if (auto st = Authenticate(s, cctx, *auth, target.username, c->address_); !st) return Fail(st.error());
    compat::SetTimeout(s, timeout);
    return c;
}

// Every way out of Open after the dial ends here too: a failed handshake or
// authentication frees the session and closes the socket.
Connection::~Connection() {
    if (session_) (void)Close();
}

// ---- Exec ----

ExecOutcome Connection::Exec(Lock& lock, const Context& ctx, const std::string& command) {
    ExecOutcome out;
    ssh_session s = lock.session();
    if (!s) {
        out.error = Error::New("ssh connection is closed");
        return out;
    }
    if (ctx.Done()) {
        out.error = ctx.Err();
        return out;
    }
    // Opening the channel and starting the command are bounded by the
    // command's own time-out.
    auto bound = [&] { lock.SetIoTimeout(ctx.Remaining().value_or(timeout_)); };
    bound();
    ssh_channel ch = ssh_channel_new(s);
    if (!ch) {
        out.error = SshError(s, ctx, "open ssh session");
        return out;
    }
    ExecState st;
    ssh_channel_callbacks_struct cb{};
    cb.userdata = &st;
    cb.channel_data_function = OnData;
    cb.channel_eof_function = OnEof;
    cb.channel_close_function = OnClose;
    cb.channel_exit_status_function = OnExitStatus;
    cb.channel_exit_signal_function = OnExitSignal;
    ssh_callbacks_init(&cb);
    // Before the exec request: output may arrive while it is answered.
    ssh_set_channel_callbacks(ch, &cb);

    bool opened = false;
    auto finish = [&](bool cut_short) {
        // The channel can outlive this call until the server's close
        // arrives; it must not call back into this frame.
        ssh_remove_channel_callbacks(ch, &cb);
        if (cut_short) lock.SetIoTimeout(kPollSlice);
        // The server frees its session slot only once both sides closed.
        if (opened && compat::SessionUp(s)) ssh_channel_close(ch);
        ssh_channel_free(ch);
    };

    if (ssh_channel_open_session(ch) != SSH_OK) {
        out.error = SshError(s, ctx, "open ssh session");
        finish(true);
        return out;
    }
    opened = true;
    bound();
    if (ssh_channel_request_exec(ch, command.c_str()) != SSH_OK) {
        out.error = SshError(s, ctx, "start ssh command");
        out.result.stdout_text = std::move(st.out);
        out.result.stderr_text = std::move(st.err);
        if (st.out_cut) CutOutput(out.result.stdout_text);
        if (st.err_cut) CutOutput(out.result.stderr_text);
        finish(true);
        return out;
    }

    ssh_event ev = ssh_event_new();
    bool added = ev && ssh_event_add_session(ev, s) == SSH_OK;
    Error err;
    if (!added) err = Error::New("wait for ssh command: cannot poll the connection");
    while (err.empty() && !st.finished()) {
        if (ctx.Done()) {
            err = ctx.Err();
            break;
        }
        int rc = ssh_event_dopoll(ev, static_cast<int>(Slice(ctx).count()));
        if (st.finished()) break;
        if (rc == SSH_ERROR || !compat::SessionUp(s)) err = SshError(s, ctx, "wait for ssh command");
    }
    if (added) ssh_event_remove_session(ev, s);
    if (ev) ssh_event_free(ev);

    out.result.stdout_text = std::move(st.out);
    out.result.stderr_text = std::move(st.err);
    if (st.out_cut) CutOutput(out.result.stdout_text);
    if (st.err_cut) CutOutput(out.result.stderr_text);
    if (!err.empty()) {
        out.error = err;
        finish(true);
        return out;
    }
    if (st.status) {
        out.result.exit_code = *st.status;
    } else if (st.signal) {
        out.result.exit_code = SignalExitCode(*st.signal);
    } else {
        out.error = Error::New("remote command exited without exit status or exit signal");
    }
    finish(false);
    return out;
}

// ---- keep-alive, interrupt, close ----

bool Connection::KeepAlive(Lock& lock) { return KeepAlive(lock, timeout_); }

bool Connection::KeepAlive(Lock& lock, milliseconds bound) {
    ssh_session s = lock.session();
    if (!s || !compat::SessionUp(s)) return false;
    lock.SetIoTimeout(bound);
    auto start = Clock::now();
    compat::SendKeepAlive(s);
    // libssh reports nothing: a dead peer shows in the session state, a
    // silent one in the wait running out.
    return compat::SessionUp(s) && Clock::now() - start < bound;
}

void Connection::Interrupt() {
    std::lock_guard<std::mutex> g(sock_mu_);
    sock_.Shutdown();
}

Status Connection::Close() {
    std::unique_lock<std::mutex> lk(mu_, std::try_to_lock);
    if (!lk.owns_lock()) {
        Interrupt();
        lk.lock();
    }
    if (!session_) return Fail("ssh connection is already closed");
    // libssh leaves the socket itself to us.
    compat::Disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
    std::lock_guard<std::mutex> g(sock_mu_);
    sock_.Close();
    return Ok();
}

}  // namespace halvo::sshx
