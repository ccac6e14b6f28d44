/*
 * Wraps BSD socket calls so that descriptors travel as Fd and failures come back as kNone or -1. A
 * server gets its port from Listen, waits in Accept or WaitAnyReadable, then moves bytes with
 * Receive and Send; ConnectLoopback makes the client end. No state is kept between calls, so
 * whoever receives a descriptor must pass it to Close. Shutdown ends the traffic but leaves the
 * descriptor open.
 */
#include "test_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace halvo::testing::test_socket {

Fd Listen(const std::string& host, int& port) {
    const bool v6 = host.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNone;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed storage leaves the port at 0, which makes bind choose a free one; getsockname
    // reads the choice back below.
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return kNone;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

Fd Accept(Fd listener, int ms) {
    pollfd p{static_cast<int>(listener), POLLIN, 0};
    // A timeout (0) and a poll error (-1) both end as kNone. Without this wait, accept4 would
    // block for as long as no client came.
    if (::poll(&p, 1, ms) <= 0) return kNone;
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return kNone;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

Fd ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNone;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return kNone;
    }
    return fd;
}

int WaitReadable(Fd fd, int ms) {
    bool ready = false;
    // One descriptor is an array of length one, so the result is 1, 0 or -1 as for several.
    return WaitAnyReadable(&fd, &ready, 1, ms);
}

int WaitAnyReadable(const Fd* fds, bool* ready, std::size_t count, int ms) {
    std::vector<pollfd> p(count);
    // POLLRDHUP also wakes the wait when the peer has closed its sending side.
    for (std::size_t i = 0; i < count; ++i) p[i] = {static_cast<int>(fds[i]), POLLIN | POLLRDHUP, 0};
    const int r = ::poll(p.data(), p.size(), ms);
    // A signal that cuts the wait short counts as nothing ready, and ready[] keeps its earlier
    // contents.
    if (r < 0) return errno == EINTR ? 0 : -1;
    // Hang-up and error bits count too, so the caller's next Receive gets to see the end or the
    // error.
    for (std::size_t i = 0; i < count; ++i) ready[i] = p[i].revents != 0;
    return r;
}

long Receive(Fd fd, char* buf, std::size_t n) {
    for (;;) {
        const ssize_t r = ::recv(static_cast<int>(fd), buf, n, 0);
        // A signal before any byte arrived is no result, so the call is repeated; 0 is passed on
        // as the peer's end of stream.
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

long Send(Fd fd, const char* data, std::size_t n) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a departed peer into -1 instead of a SIGPIPE that would
        // end the test process. The count returned may be less than n.
        const ssize_t r = ::send(static_cast<int>(fd), data, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

void Shutdown(Fd fd) { ::shutdown(static_cast<int>(fd), SHUT_RDWR); }

void Close(Fd fd) { ::close(static_cast<int>(fd)); }

}  // namespace halvo::testing::test_socket
