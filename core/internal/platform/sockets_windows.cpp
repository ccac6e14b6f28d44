/*
 * Does the socket work on Winsock, where handles, error codes and start-up differ from POSIX.
 * ResolveTcp, OpenStreamSocket and LoopbackPair start Winsock themselves, so the calls that take a
 * handle can count on it. A connection goes from ResolveTcp through OpenStreamSocket, StartConnect
 * and WaitConnected to ConnectResult. WakeSignal sends a byte through a loopback connection, whose
 * reading end can be polled beside the other sockets in WaitReadable.
 */
#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/address_list.h"
#include "platform/win32.h"

namespace halvo::platform {

// The public header defines the handle type without including winsock2.h; these two checks stop
// the build if its type or its invalid value differs from Winsock's.
static_assert(std::is_same_v<SocketHandle, SOCKET>, "SocketHandle must be winsock's SOCKET");
static_assert(kInvalidSocket == INVALID_SOCKET);

namespace {

// Winsock needs starting once per process before any other call.
void StartWinsock() {
    // Several threads may open their first socket together; call_once lets one start Winsock while
    // the others wait for it to finish.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        (void)WSAStartup(MAKEWORD(2, 2), &data);
    });
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    // System messages end in a full stop and a line break, so "Refused.\r\n" becomes "Refused" and
    // can stand inside a longer sentence.
    return s;
}

}  // namespace

int LastSocketError() { return WSAGetLastError(); }

std::string SocketErrorText(int code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast of a pointer to a pointer and the LocalFree below. IGNORE_INSERTS leaves
    // placeholders such as %1 alone, as there are no arguments to fill them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n && text) {
        out = Narrow(std::wstring_view(text, n));
    }
    if (text) LocalFree(text);
    out = Trim(std::move(out));
    // Covers a code without an English system text, and one whose text is empty after trimming:
    // code 12345 would give "winsock error 12345".
    if (out.empty()) out = "winsock error " + std::to_string(code);
    return out;
}

std::vector<SocketAddress> ResolveTcp(const std::string& host, int port, std::string& error) {
    StartWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0) {
        // On Windows getaddrinfo returns Winsock error codes, so the ordinary message function
        // serves here too.
        error = SocketErrorText(rc);
        return {};
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
    return detail::CopyAddresses(res);
}

SocketHandle OpenStreamSocket(const SocketAddress& address) {
    StartWinsock();
    SOCKET s = WSASocketW(address.family, address.type, address.protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return kInvalidSocket;
    u_long nonblocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
        // closesocket may replace the thread's last error, so the code is saved and put back; the
        // caller's LastSocketError then tells why ioctlsocket failed.
        int e = WSAGetLastError();
        closesocket(s);
        WSASetLastError(e);
        return kInvalidSocket;
    }
    return s;
}

int StartConnect(SocketHandle s, const SocketAddress& address) {
    if (::connect(s, reinterpret_cast<const sockaddr*>(address.bytes), static_cast<int>(address.length)) == 0) return 0;
    int e = WSAGetLastError();
    // Winsock reports a connect under way as WSAEWOULDBLOCK, where POSIX uses EINPROGRESS.
    return e == WSAEWOULDBLOCK ? 0 : e;
}

int WaitConnected(SocketHandle s, std::chrono::milliseconds timeout) {
    // select, not WSAPoll: older Windows never reports a refused connect to WSAPoll.
    fd_set w, x;
    FD_ZERO(&w);
    FD_ZERO(&x);
    FD_SET(s, &w);
    // Winsock puts a failed connect in the exception set and a successful one in the write set;
    // without both, a refusal would look like a time-out.
    FD_SET(s, &x);
    // Whole seconds and the rest in microseconds: 2500 ms gives 2 and 500000.
    timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000) * 1000};
    int n = ::select(0, nullptr, &w, &x, &tv);
    if (n == SOCKET_ERROR) return -1;
    return n > 0 ? 1 : 0;
}

int ConnectResult(SocketHandle s) {
    int soerr = 0;
    int len = sizeof soerr;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len) != 0) return WSAGetLastError();
    return soerr;
}

void SetNoDelay(SocketHandle s) {
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void SetKeepAlive(SocketHandle s, std::chrono::seconds period) {
    BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
    // Idle time and probe interval in one call, in milliseconds.
    tcp_keepalive values{};
    values.onoff = 1;
    // The structure takes milliseconds, so a period of 30 s is stored as 30000.
    values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(period).count());
    values.keepaliveinterval = values.keepalivetime;
    DWORD returned = 0;
    (void)WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

SocketHandle DuplicateSocket(SocketHandle s) {
    WSAPROTOCOL_INFOW info{};
    // Winsock duplicates in two steps: this call describes the socket for a process, here our own,
    // and WSASocketW opens a new handle from the description.
    if (WSADuplicateSocketW(s, GetCurrentProcessId(), &info) != 0) return kInvalidSocket;
    return WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// While `b` is open no other socket has its local address and port, so a
// handle with the same ones is a handle of the same socket.
bool SameSocket(SocketHandle a, SocketHandle b) {
    // Both buffers start zeroed and only the returned length is compared, so leftover bytes cannot
    // make equal addresses differ.
    sockaddr_storage x{}, y{};
    int xl = sizeof x, yl = sizeof y;
    return getsockname(a, reinterpret_cast<sockaddr*>(&x), &xl) == 0 &&
           getsockname(b, reinterpret_cast<sockaddr*>(&y), &yl) == 0 && xl == yl && std::memcmp(&x, &y, xl) == 0;
}

void ShutdownSocket(SocketHandle s) { ::shutdown(s, SD_BOTH); }

void CloseSocket(SocketHandle s) {
    if (s != kInvalidSocket) closesocket(s);
}

int WaitReadable(const SocketHandle* handles, bool* ready, std::size_t count, int timeout_ms) {
    WSAPOLLFD fds[8];
    if (count > 8) return -1;
    for (std::size_t i = 0; i < count; ++i) fds[i] = {handles[i], POLLRDNORM, 0};
    int n = WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
    if (n == SOCKET_ERROR) return -1;
    // Errors and hang-ups set revents as well, so a closed connection counts as ready.
    for (std::size_t i = 0; i < count; ++i) ready[i] = fds[i].revents != 0;
    return n;
}

namespace {

// A connected loopback pair. The accepted end must be the peer of our own
// connecting end: another local program could connect to the listener first.
bool LoopbackPair(SOCKET& reader, SOCKET& writer) {
    // A WakeSignal may be made before any other socket, so Winsock is started here too.
    StartWinsock();
    SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    // Port 0 lets the system pick a free port; getsockname then writes it into `addr`, which the
    // connect below needs.
    bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && ::listen(listener, 1) == 0;
    SOCKET w = INVALID_SOCKET, r = INVALID_SOCKET;
    if (ok) {
        w = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        // This blocking connect can finish before accept is called, because the listener's queue
        // holds the connection. One thread can therefore make both ends.
        ok = w != INVALID_SOCKET && ::connect(w, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    if (ok) {
        sockaddr_in mine{}, peer{};
        int ml = sizeof mine, pl = sizeof peer;
        ok = getsockname(w, reinterpret_cast<sockaddr*>(&mine), &ml) == 0;
        // A connection from elsewhere is closed and the next one taken, up to four times. If none
        // is ours, `r` stays invalid and the pair fails.
        for (int tries = 0; ok && tries < 4; ++tries) {
            r = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &pl);
            if (r == INVALID_SOCKET) {
                ok = false;
            } else if (peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr) {
                break;
            } else {
                closesocket(r);
                r = INVALID_SOCKET;
                // accept overwrites the length with the size it stored, so it is reset before the
                // next call.
                pl = sizeof peer;
            }
        }
        ok = ok && r != INVALID_SOCKET;
    }
    closesocket(listener);
    if (ok) {
        u_long one = 1;
        // Switched only now, since the connect and accept above rely on blocking. Afterwards
        // Signal cannot hang on a full buffer, and Drain ends when nothing is left.
        ok = ioctlsocket(r, FIONBIO, &one) == 0 && ioctlsocket(w, FIONBIO, &one) == 0;
        BOOL nodelay = TRUE;
        // Sends the single wake-up byte at once instead of holding it back to join later ones.
        setsockopt(w, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
    }
    if (!ok) {
        if (r != INVALID_SOCKET) closesocket(r);
        if (w != INVALID_SOCKET) closesocket(w);
        return false;
    }
    reader = r;
    writer = w;
    return true;
}

}  // namespace

WakeSignal::WakeSignal() {
    SOCKET r, w;
    // `r` and `w` have no value until LoopbackPair succeeds, so on failure the members keep
    // kInvalidSocket and ok() is false.
    if (!LoopbackPair(r, w)) return;
    read_ = r;
    write_ = w;
}

WakeSignal::~WakeSignal() {
    CloseSocket(read_);
    CloseSocket(write_);
}

void WakeSignal::Signal() {
    // A full buffer (WSAEWOULDBLOCK) already wakes the waiter.
    if (write_ != kInvalidSocket) (void)::send(write_, "x", 1, 0);
}

void WakeSignal::Drain() {
    char buf[256];
    while (read_ != kInvalidSocket && ::recv(read_, buf, sizeof buf, 0) > 0) {
    }
}

}  // namespace halvo::platform
