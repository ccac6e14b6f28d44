// Package sshx: the core's only way onto a server.
//
// It turns a server's credential into an SSH authentication method, opens
// SSH-2 connections (libssh) and runs shell commands, either on a fresh
// connection per command (ClientExecutor) or on one kept-open connection
// (PersistentClient). Shells and SFTP build on the Connection class of
// connection.h, which applies the same connecting rules.
//
// Connecting rules, shared by everything here:
//   - host and port go to libssh separately (IPv6 literals work); port 22
//     when the target's port is 0 or less; time-out 30 s when 0 or less;
//   - the time-out bounds the TCP dial, the handshake and authentication;
//     commands and transfers are bounded by their own time-outs;
//   - host keys: trust on first use, in the OpenSSH known_hosts file named by
//     ConnectOptions; a changed key is refused before authentication;
//   - no ~/.ssh/config, no user or system known_hosts, no agent, never a
//     prompt on a terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <libssh/libssh.h>

#include "base/context.h"
#include "base/error.h"

namespace halvo::sshx {

class Connection;

// Where and as whom to connect. Built per operation from a server record and
// its secret; never kept beyond the call that receives it.
struct Target {
    std::string host;
    int port = 0;  // 22 when 0 or less
    std::string username;
    std::string credential_type;  // "password", "ssh_key", "private_key" or empty (a key)
    std::string secret;           // the password, or the private key text

    // Wipes the secret; copies wipe their own when they go.
    ~Target();
};

// At most this much of each output stream of a command is kept; the rest is
// read and dropped, and the kept text ends with kTruncatedMarker.
inline constexpr std::size_t kMaxOutputBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kTruncatedMarker = "\n…（内容过长，已截断）";

// The outcome of one command. A non-zero exit is not an error here.
struct Result {
    int exit_code = 0;        // 0 also when no status was received
    std::string stdout_text;  // as received, no trimming; cut at kMaxOutputBytes
    std::string stderr_text;
};

// A command run returns a Result and, beside it, an error. After a time-out
// or cancellation both are set: the output so far and the context's error.
struct ExecOutcome {
    Result result;
    Error error;  // empty: no error
    bool ok() const { return error.empty(); }
};

// Settings that come from the process, not from the target.
struct ConnectOptions {
    // The trust-on-first-use host key file (OpenSSH known_hosts format); the
    // service passes "<folder of the database>/known_hosts". Required.
    std::string known_hosts_path;
};

// A parsed private key with the signature algorithms to offer, in order.
class Signer {
public:
    Signer(std::shared_ptr<ssh_key_struct> key, std::vector<std::string> algorithms);
    ssh_key key() const { return key_.get(); }
    // Empty: the key signs with its own algorithm (Ed25519, ECDSA).
    const std::vector<std::string>& algorithms() const { return algorithms_; }
    std::string type() const;  // "ssh-ed25519", "ssh-rsa", ...

private:
    std::shared_ptr<ssh_key_struct> key_;
    std::vector<std::string> algorithms_;
};

// Parses an unencrypted private key (OpenSSH or PEM form). RSA keys offer
// rsa-sha2-512, rsa-sha2-256, then ssh-rsa. A pass-phrase-protected key
// fails; nothing ever prompts for a pass phrase.
halvo::Result<Signer> PrivateKeySigner(std::string_view key_text);

// Exactly one authentication method: a password or a key signer.
class Authentication {
public:
    static Authentication Password(std::string_view password);
    static Authentication Key(Signer signer);

    bool is_password() const { return password_ != nullptr; }
    const std::string& password() const { return *password_; }
    const Signer& signer() const { return *signer_; }

private:
    Authentication() = default;
    std::shared_ptr<const std::string> password_;  // wiped when the last copy goes
    std::shared_ptr<const Signer> signer_;
};

// The method for a credential type and secret ("ssh secret is required",
// "unsupported credential type %q", "parse ssh private key: %w").
halvo::Result<Authentication> AuthMethod(std::string_view credential_type, std::string_view secret);

// Step one of connecting: "ssh host is required", "ssh username is required".
Status CheckTarget(const Target& target);

// Anything that runs one command on a target.
class Executor {
public:
    virtual ~Executor() = default;
    virtual ExecOutcome Exec(const Context& ctx, const Target& target, const std::string& command,
                             int timeout_seconds) const = 0;
};

// Runs each command on a fresh connection, closed when the command ends.
// Safe to call from any number of threads at once.
class ClientExecutor final : public Executor {
public:
    explicit ClientExecutor(ConnectOptions options) : options_(std::move(options)) {}
    ExecOutcome Exec(const Context& ctx, const Target& target, const std::string& command,
                     int timeout_seconds) const override;

private:
    ConnectOptions options_;
};

// One open connection reused for many commands, one at a time, with a
// keep-alive request every 30 s. No reconnection: once the connection is
// gone, Alive is false and commands fail; the owner replaces the client.
class PersistentClient {
public:
    ~PersistentClient();
    PersistentClient(const PersistentClient&) = delete;
    PersistentClient& operator=(const PersistentClient&) = delete;

    // One command on a new channel of the connection. Commands queue on the
    // client's lock without a time-out of their own; the time-out (30 s when
    // 0 or less) starts once the lock is held. On a time-out only the
    // channel is closed, the connection stays.
    ExecOutcome Exec(const Context& ctx, const std::string& command, int timeout_seconds);
    // Sends a keep-alive request and waits for the answer (a refusal counts
    // as alive). Waits for a running command to end, then at most
    // kAliveTimeout (or the connect time-out when shorter) for the answer:
    // a frozen peer is found dead in seconds even on a connection opened
    // with a long command time-out.
    bool Alive();
    // Stops the keep-alive and closes the connection. A second call returns
    // the connection's own "already closed" error.
    Status Close();

private:
    friend halvo::Result<std::unique_ptr<PersistentClient>> OpenClientWithKeepalive(
        const Context&, const Target&, int, const ConnectOptions&, std::chrono::milliseconds);
    PersistentClient(std::shared_ptr<Connection> client, std::chrono::milliseconds interval);
    void RunKeepalive(std::chrono::milliseconds interval);
    void SignalStop();

    std::shared_ptr<Connection> client_;
    std::mutex mu_;  // held for a whole command
    std::atomic<bool> closed_{false};
    std::mutex stop_mu_;
    std::condition_variable stop_cv_;
    bool stop_ = false;
    std::thread keepalive_;
};

// Connects (host and user checked first) with a TCP keep-alive period of
// 30 s and starts the keep-alive task. The caller owns the client.
halvo::Result<std::unique_ptr<PersistentClient>> OpenClient(const Context& ctx, const Target& target,
                                                            int timeout_seconds, const ConnectOptions& options);

// OpenClient with another keep-alive interval; tests use a short one.
halvo::Result<std::unique_ptr<PersistentClient>> OpenClientWithKeepalive(
    const Context& ctx, const Target& target, int timeout_seconds, const ConnectOptions& options,
    std::chrono::milliseconds interval);

inline constexpr int kDefaultTimeoutSeconds = 30;
inline constexpr int kDefaultPort = 22;
inline constexpr std::chrono::seconds kKeepaliveInterval{30};
// How long Alive and the keep-alive task wait for an answer.
inline constexpr std::chrono::seconds kAliveTimeout{5};

}  // namespace halvo::sshx
