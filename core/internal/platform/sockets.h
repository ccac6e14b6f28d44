// TCP sockets as the core uses them, the same calls on POSIX and Windows.
// Errors are the platform's codes (errno, or WSAGetLastError on Windows);
// SocketErrorText makes a message of one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvo::platform {

// libssh's socket_t: an int on POSIX, a SOCKET (64 bits) on Windows.
#ifdef _WIN32
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};
#else
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;
#endif

// The error of the last failed socket call on this thread.
int LastSocketError();
std::string SocketErrorText(int code);

// One resolved address of a TCP peer.
struct SocketAddress {
    int family = 0;
    int type = 0;
    int protocol = 0;
    alignas(8) unsigned char bytes[128] = {};  // a sockaddr_storage
    std::size_t length = 0;
};

// The addresses of host and port, in the resolver's order; on failure an
// empty list and the resolver's message in `error`.
std::vector<SocketAddress> ResolveTcp(const std::string& host, int port, std::string& error);

// A non-blocking stream socket that child processes do not inherit.
SocketHandle OpenStreamSocket(const SocketAddress& address);

// Starts a non-blocking connect: 0 when connected or under way, else the error.
int StartConnect(SocketHandle s, const SocketAddress& address);
// Waits up to `timeout` for a connect under way to end: 1 when it ended
// (then ConnectResult tells how), 0 when the time ran out, -1 on error.
int WaitConnected(SocketHandle s, std::chrono::milliseconds timeout);
// 0 when the connect succeeded, else its error.
int ConnectResult(SocketHandle s);

// Small writes go out at once (no Nagle).
void SetNoDelay(SocketHandle s);
// TCP keep-alive probes after `period` idle, then every `period`.
void SetKeepAlive(SocketHandle s, std::chrono::seconds period);

// A second handle of the same socket, not inherited; kInvalidSocket on failure.
SocketHandle DuplicateSocket(SocketHandle s);
// Whether two open handles refer to the same socket.
bool SameSocket(SocketHandle a, SocketHandle b);
// Ends both directions: calls blocked on the socket return.
void ShutdownSocket(SocketHandle s);
void CloseSocket(SocketHandle s);

// Waits up to `timeout` (negative: without limit) until one of the handles
// is readable or closed; sets ready[i] for each. Returns the number ready,
// 0 on time-out (an interrupted wait counts as one), -1 on error.
int WaitReadable(const SocketHandle* handles, bool* ready, std::size_t count, int timeout_ms);

// Wakes a thread that waits with WaitReadable: handle() turns readable on
// Signal and stays so until Drain. A pipe on POSIX, a loopback socket pair
// on Windows (Windows cannot wait on a pipe beside a socket).
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    bool ok() const { return read_ != kInvalidSocket; }
    SocketHandle handle() const { return read_; }
    // From any thread; never blocks.
    void Signal();
    // Takes every pending signal.
    void Drain();

private:
    SocketHandle read_ = kInvalidSocket;
    SocketHandle write_ = kInvalidSocket;
};

}  // namespace halvo::platform
