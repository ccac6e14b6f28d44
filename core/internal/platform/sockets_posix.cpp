/*
 * Resolves, opens, connects and watches TCP sockets with POSIX calls. A connection goes through
 * ResolveTcp, OpenStreamSocket on one address, StartConnect, WaitConnected and at last
 * ConnectResult, because the non-blocking connect usually ends after its call has returned. Most
 * failures stay in errno, so LastSocketError has to be read before another call changes it.
 * WakeSignal is a pipe whose read end waits beside the sockets in WaitReadable, so another thread
 * can end that wait.
 */
#include "platform/sockets.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/address_list.h"

namespace halvo::platform {

int LastSocketError() { return errno; }

std::string SocketErrorText(int code) { return std::strerror(code); }

std::vector<SocketAddress> ResolveTcp(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0) {
        // EAI_SYSTEM means the cause is in errno; the other codes are the resolver's own numbers,
        // which strerror would misread.
        error = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return {};
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
    return detail::CopyAddresses(res);
}

SocketHandle OpenStreamSocket(const SocketAddress& address) {
    return ::socket(address.family, address.type | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
}

int StartConnect(SocketHandle s, const SocketAddress& address) {
    if (::connect(s, reinterpret_cast<const sockaddr*>(address.bytes), static_cast<socklen_t>(address.length)) == 0)
        return 0;
    // EINPROGRESS is the usual answer of a non-blocking connect, not a failure.
    return errno == EINPROGRESS ? 0 : errno;
}

int WaitConnected(SocketHandle s, std::chrono::milliseconds timeout) {
    pollfd p{s, POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // An interrupted wait looks like a time-out, so the caller has to check its own deadline
    // before it gives up.
    if (n < 0) return errno == EINTR ? 0 : -1;
    return n > 0 ? 1 : 0;
}

int ConnectResult(SocketHandle s) {
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) return errno;
    return soerr;
}

void SetNoDelay(SocketHandle s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SetKeepAlive(SocketHandle s, std::chrono::seconds period) {
    int one = 1, secs = static_cast<int>(period.count());
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

SocketHandle DuplicateSocket(SocketHandle s) { return fcntl(s, F_DUPFD_CLOEXEC, 0); }

// The same open socket: a handle number libssh closed may have been reused
// by then for something else.
bool SameSocket(SocketHandle a, SocketHandle b) {
    struct stat x {}, y{};
    // A closed handle makes fstat fail, which gives false. Device and inode are compared together
    // because an inode number is unique only within its device.
    return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

void ShutdownSocket(SocketHandle s) { ::shutdown(s, SHUT_RDWR); }

// Not retried on EINTR: Linux has released the number by then.
void CloseSocket(SocketHandle s) {
    if (s != kInvalidSocket) ::close(s);
}

int WaitReadable(const SocketHandle* handles, bool* ready, std::size_t count, int timeout_ms) {
    pollfd fds[8];
    if (count > 8) return -1;
    for (std::size_t i = 0; i < count; ++i) fds[i] = {handles[i], POLLIN, 0};
    int n = ::poll(fds, count, timeout_ms);
    if (n < 0) return errno == EINTR ? 0 : -1;
    // poll reports hang-ups and errors unasked, so a closed or broken handle also counts as ready
    // and the following read tells which.
    for (std::size_t i = 0; i < count; ++i) ready[i] = fds[i].revents != 0;
    return n;
}

WakeSignal::WakeSignal() {
    int fds[2];
    // Non-blocking at both ends: Drain stops at an empty pipe and Signal does not wait on a full
    // one. On failure both handles stay invalid and ok() is false.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
}

WakeSignal::~WakeSignal() {
    CloseSocket(read_);
    CloseSocket(write_);
}

void WakeSignal::Signal() {
    if (write_ == kInvalidSocket) return;
    // A full pipe already wakes the waiter.
    while (::write(write_, "x", 1) < 0 && errno == EINTR) {
    }
}

void WakeSignal::Drain() {
    char buf[256];
    while (read_ != kInvalidSocket && ::read(read_, buf, sizeof buf) > 0) {
    }
}

}  // namespace halvo::platform
