// Connection: one authenticated SSH connection over libssh, shared by the
// one-shot executor, the persistent client, interactive shells and SFTP.
//
// Open applies the package's connecting rules (see sshx.h): TCP dial under
// the time-out, TCP_NODELAY, handshake, trust-on-first-use host key check
// before authentication, then the one authentication method.
//
// Threads: a libssh session must be used by one thread at a time. Every
// libssh call on the session, its channels and its SFTP sessions is made
// while holding a Lock from Acquire (or TryAcquire). Typical use by a shell
// or SFTP layer:
//
//     auto conn = Connection::Open(ctx, target, timeout, options, TcpKeepAlive::kPeriod30s);
//     if (!conn) return Fail(conn.error());
//     {
//         auto lock = (*conn)->Acquire();
//         if (!lock.session()) ...                       // closed meanwhile
//         lock.SetIoTimeout(std::chrono::seconds(5));     // bounds blocking calls
//         ssh_channel ch = ssh_channel_new(lock.session());
//         ...
//     }                                                   // time-out restored here
//
// A reader that must wait for data (a shell) polls in short slices
// (ssh_event_dopoll with a small time-out) and releases the lock between
// them, so writers and the keep-alive get their turn. Interrupt and Close
// may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <libssh/libssh.h>

#include "base/context.h"
#include "base/error.h"
#include "sshx/socket.h"
#include "sshx/sshx.h"

namespace halvo::sshx {

enum class TcpKeepAlive {
    kSystemDefault,  // one-shot commands and SFTP
    kPeriod30s,      // persistent clients and shells
};

class Connection {
public:
    // Connects and authenticates. The time-out (30 s when 0 or less) bounds
    // the dial, the handshake and authentication, and later each keep-alive
    // wait. Host and user name are not checked here (see CheckTarget).
    static halvo::Result<std::shared_ptr<Connection>> Open(const Context& ctx, const Target& target,
                                                           int timeout_seconds, const ConnectOptions& options,
                                                           TcpKeepAlive tcp_keepalive);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Exclusive use of the session. Restores the connection's I/O time-out
    // when released if SetIoTimeout changed it.
    class Lock {
    public:
        Lock(Lock&& o) noexcept
            : c_(o.c_), lk_(std::move(o.lk_)), timeout_changed_(std::exchange(o.timeout_changed_, false)) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock();
        // Null once the connection has been closed.
        ssh_session session() const;
        // Bounds the blocking libssh calls made under this lock (at least 1 ms).
        void SetIoTimeout(std::chrono::milliseconds timeout);

    private:
        friend class Connection;
        Lock(Connection* c, std::unique_lock<std::mutex> lk) : c_(c), lk_(std::move(lk)) {}
        Connection* c_;
        std::unique_lock<std::mutex> lk_;
        bool timeout_changed_ = false;
    };
    Lock Acquire();
    std::optional<Lock> TryAcquire();

    // Runs one command on a new channel. Output is read with channel
    // callbacks in one event loop, checking ctx between short polls. When
    // ctx ends, the channel is closed and the output so far is returned with
    // ctx's error; the connection stays open.
    ExecOutcome Exec(Lock& lock, const Context& ctx, const std::string& command);

    // The OpenSSH keep-alive request with a reply wanted. True when it was
    // answered (a refusal counts); false when the connection is gone or the
    // answer did not come within the connection's time-out, or within
    // `bound` when one is given.
    bool KeepAlive(Lock& lock);
    bool KeepAlive(Lock& lock, std::chrono::milliseconds bound);

    // Breaks the TCP connection at once, from any thread: a call blocked on
    // it fails promptly. The session must still be closed with Close.
    void Interrupt();

    // Disconnects (SSH_MSG_DISCONNECT), frees the session and closes the
    // socket. When another thread holds the lock, the connection is
    // interrupted first. The second call returns an error. Destroying an
    // open connection closes it the same way.
    Status Close();

    // "host:port" ("[::1]:22" for IPv6), as used in error texts.
    const std::string& address() const { return address_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    Connection() = default;

    std::mutex mu_;                   // the session lock
    ssh_session session_ = nullptr;   // guarded by mu_
    std::mutex sock_mu_;              // Interrupt against Close
    SessionSocket sock_;              // guarded by sock_mu_
    std::string address_;
    std::chrono::milliseconds timeout_{0};
};

// "host:port", with brackets around IPv6 literals.
std::string JoinHostPort(const std::string& host, int port);

}  // namespace halvo::sshx
