/*
 * Does the socket work through Winsock, with a SOCKET carried inside Fd. Listen and
 * ConnectLoopback create their sockets through NewSocket, which starts Winsock first; the other
 * calls take a socket that already exists and so rely on that start. Accept and WaitReadable both
 * wait through WaitAnyReadable. Handles are kept from child processes, since an inherited copy
 * would hold a connection open after Close here.
 */
#include "test_socket.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

namespace halvo::testing::test_socket {

namespace {

// Winsock must be started before the first socket is made. call_once lets several threads arrive
// here together while one does the start and the others wait for it.
void StartWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

SOCKET S(Fd fd) { return static_cast<SOCKET>(fd); }

// Winsock takes lengths as int. A larger n is cut to INT_MAX, so the call moves fewer bytes and
// the caller has to go by the count returned.
int Clamp(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

// Not inherited by the processes tests start.
SOCKET NewSocket(int family) {
    StartWinsock();
    return ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

Fd Listen(const std::string& host, int& port) {
    const bool v6 = host.find(':') != std::string::npos;
    const SOCKET s = NewSocket(v6 ? AF_INET6 : AF_INET);
    // INVALID_SOCKET is translated by hand, as callers compare with kNone.
    if (s == INVALID_SOCKET) return kNone;
    // Windows' SO_REUSEADDR would let another socket take the port; the
    // exclusive bind is its safe counterpart.
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    // Port 0 from the zeroed storage asks bind for a free port, which getsockname then fills in.
    sockaddr_storage ss{};
    int len;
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
    if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(s, 64) != 0) {
        ::closesocket(s);
        return kNone;
    }
    ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return static_cast<Fd>(s);
}

Fd Accept(Fd listener, int ms) {
    // Both a timeout (0) and an error (-1) stop here, before accept could block.
    if (WaitReadable(listener, ms) <= 0) return kNone;
    // accept has no flag against inheritance, unlike WSASocketW in NewSocket, so the handle's
    // inherit flag is cleared right after.
    const SOCKET s = ::accept(S(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return kNone;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<Fd>(s);
}

Fd ConnectLoopback(int port) {
    const SOCKET s = NewSocket(AF_INET);
    if (s == INVALID_SOCKET) return kNone;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    // Port and address go in network byte order, hence htons and htonl.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::closesocket(s);
        return kNone;
    }
    return static_cast<Fd>(s);
}

int WaitReadable(Fd fd, int ms) {
    bool ready = false;
    return WaitAnyReadable(&fd, &ready, 1, ms);
}

int WaitAnyReadable(const Fd* fds, bool* ready, std::size_t count, int ms) {
    std::vector<WSAPOLLFD> p(count);
    // WSAPoll accepts just the read and write bits as a request; hang-up and error are reported in
    // revents unasked.
    for (std::size_t i = 0; i < count; ++i) p[i] = {S(fds[i]), POLLRDNORM, 0};
    const int r = ::WSAPoll(p.data(), static_cast<ULONG>(p.size()), ms);
    if (r < 0) return -1;
    // Any reported bit counts as ready, so a closed peer wakes the reader as data does.
    for (std::size_t i = 0; i < count; ++i) ready[i] = p[i].revents != 0;
    return r;
}

long Receive(Fd fd, char* buf, std::size_t n) { return ::recv(S(fd), buf, Clamp(n), 0); }

// The count sent can be smaller than n, so a caller with more to send continues from there.
long Send(Fd fd, const char* data, std::size_t n) { return ::send(S(fd), data, Clamp(n), 0); }

void Shutdown(Fd fd) { ::shutdown(S(fd), SD_BOTH); }

void Close(Fd fd) { ::closesocket(S(fd)); }

}  // namespace halvo::testing::test_socket
