// Interactive shells (the sshx half): one SSH connection per
// shell with a pseudo-terminal "xterm-256color" and the user's login shell.
//
// Threads: each open shell runs one I/O task of its own. It waits on the
// socket without holding the connection lock, then takes the lock only to
// let libssh process what arrived (output reaches the shell through channel
// callbacks, whichever thread holds the lock), sends the keep-alive request
// every 30 s, notices the end of the session and finally tears the channel
// and the connection down. Write and Resize take the lock for the time of
// their own call. Nothing waits on the consumer of the output.
//
// Output goes two ways:
//   - into `buffer`, which Read empties (ssh.shell.read); it keeps the newest
//     4 MiB when nobody reads it (a forwarder runs, or a long tail -f);
//   - into a queue of at most 64 chunks that NextOutput hands out (the
//     forwarder of ssh.shell.output). A chunk that finds the queue full is
//     appended to the newest queued chunk instead of being dropped; only
//     when more than 4 MiB wait unsent (the consumer is stuck) is the
//     oldest waiting output discarded.
// Chunks are cut at 4,096 bytes, never inside a UTF-8 character: an
// incomplete sequence at the end of what arrived waits for the next bytes
// of the same stream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/sockets.h"
#include "sshx/sshx.h"

namespace halvo::sshx {

class Connection;

inline constexpr const char* kShellTerminal = "xterm-256color";
inline constexpr int kDefaultShellRows = 32;
inline constexpr int kDefaultShellCols = 120;

// Settings of a shell that are not the target's; tests shorten them.
struct ShellOptions {
    std::chrono::milliseconds keepalive_interval = kKeepaliveInterval;
    std::size_t chunk_bytes = 4096;             // largest chunk read at once
    std::size_t queue_slots = 64;               // chunks waiting for NextOutput
    std::size_t queue_byte_limit = 4 << 20;     // waiting bytes kept when the consumer is stuck
    std::size_t buffer_byte_limit = 4 << 20;    // newest bytes kept for Read
    // Variables offered to the remote shell before it starts (name, value).
    std::vector<std::pair<std::string, std::string>> env;
};

class Shell : public std::enable_shared_from_this<Shell> {
public:
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Writes the text to the shell's standard input as it is (no line end
    // added). "ssh shell is not open" once the shell was closed or ended.
    Status Write(std::string_view text);
    // Window change: rows (above 0, else 32) and cols (above 0, else 120).
    Status Resize(int cols, int rows);

    struct ReadResult {
        std::string output;  // everything since the last Read (bounded, see above)
        bool closed = false;
        std::string error;   // when closed: the end error, unless NextOutput took it
    };
    ReadResult Read();

    // Closes standard input, the session and the connection (in the I/O
    // task, at once), marks the shell closed. Always succeeds; a second call
    // does nothing.
    Status Close();

    // One step of the output stream: the next chunk, or, once, the end.
    struct Event {
        bool ended = false;
        std::string output;  // a chunk (not ended)
        std::string error;   // the end error text (ended): empty for a clean end
    };
    // Waits for the next chunk or the end of the session; chunks still queued
    // come first, so the end is always the last event. After the end has been
    // handed out, further calls return it again at once.
    Event NextOutput();

    bool Closed();

    // The session's end result as text: empty for exit status 0, a local
    // Close or a clean end of stream; "Process exited with status 3",
    // "Process exited with status 137 from signal KILL", ... otherwise.
    // nullopt while the session runs.
    std::optional<std::string> EndError();

private:
    friend halvo::Result<std::shared_ptr<Shell>> OpenShellWithOptions(const Context&, const Target&, int, int, int,
                                                                      const ConnectOptions&, const ShellOptions&);
    struct Channel;
    friend struct ShellCallbacks;
    Shell(std::shared_ptr<Connection> conn, ShellOptions options);

    void Run();                                  // the I/O task
    void Deliver(int stream, const char* data, std::size_t len);  // under the connection lock
    void Flush(int stream);                      // end of a stream: the carried bytes go out as they are
    void Emit(std::string chunk);                // into buffer and queue, under mu_
    void Finish(std::string end_error);          // the waiter's part: end result, closed
    void Wake();

    std::shared_ptr<Connection> conn_;
    ShellOptions options_;
    std::unique_ptr<Channel> ch_;  // the channel and its callbacks; only under the connection lock
    platform::WakeSignal wake_;    // wakes the I/O task from its wait on the socket

    std::mutex mu_;
    std::condition_variable cv_;
    std::string buffer_;                 // for Read
    std::deque<std::string> queue_;      // for NextOutput
    std::size_t queued_bytes_ = 0;
    bool closed_ = false;                // ended or closed
    bool stop_ = false;                  // Close was called
    std::atomic<bool> in_keepalive_{false};  // the I/O task waits for a keep-alive answer
    std::optional<std::string> end_;     // the end result, set once
    bool end_taken_ = false;             // NextOutput handed out the end
    std::string carry_[2];               // incomplete UTF-8 tails of stdout, stderr (connection lock)
};

// Opens a shell: connects (host and user checked first; the time-out, 30 s
// when below 1, bounds the dial, handshake and authentication; TCP
// keep-alive every 30 s), opens a session, requests the pseudo-terminal with
// rows (above 0, else 32) and cols (above 0, else 120) and starts the login
// shell. Any failure closes what was opened. The caller owns the shell and
// must Close it.
//
// Before the shell starts, each variable of `env` is offered with an
// environment request, as OpenSSH's SendEnv does; a server that refuses one
// (sshd accepts only what its AcceptEnv names) leaves the shell unaffected.
// OpenShell offers this process's locale (LocaleEnvironment), so names and
// text in the user's language reach the remote programs as characters.
//
// Terminal modes: libssh 0.10 sends an empty mode list with the pty request
// (no way to pass ECHO or the speeds); the server's defaults apply. With
// libssh 0.11 or later ECHO=1 and both speeds 14400 are sent.
halvo::Result<std::shared_ptr<Shell>> OpenShell(const Context& ctx, const Target& target, int cols, int rows,
                                                int timeout_seconds, const ConnectOptions& options);
halvo::Result<std::shared_ptr<Shell>> OpenShellWithOptions(const Context& ctx, const Target& target, int cols,
                                                           int rows, int timeout_seconds,
                                                           const ConnectOptions& options,
                                                           const ShellOptions& shell_options);

// ---- helpers, exposed for tests ----

// LANG and the LC_* locale variables that `get` finds set (not empty), LANG
// first, as OpenSSH's default "SendEnv LANG LC_*" would send them.
std::vector<std::pair<std::string, std::string>> LocaleEnvironment(
    const std::function<std::string(const char*)>& get);
std::vector<std::pair<std::string, std::string>> LocaleEnvironment();

// The number of bytes at the end of `s` that begin a UTF-8 character whose
// remaining bytes are missing (0 to 3).
std::size_t IncompleteUtf8Tail(std::string_view s);

// Cuts `s` into chunks of at most `max` bytes, each cut moved back to the
// start of a UTF-8 character when one lies within 3 bytes.
std::vector<std::string> SplitChunks(std::string_view s, std::size_t max);

// Drops bytes from the front of `s` so that at most `keep` remain, then
// also the continuation bytes of a character cut in two.
void KeepNewest(std::string& s, std::size_t keep);

}  // namespace halvo::sshx
