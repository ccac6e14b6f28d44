#include "sshx/socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstring>
#include <string>

namespace halvo::sshx {

namespace {

#ifdef _WIN32

std::string LastError() { return "winsock error " + std::to_string(WSAGetLastError()); }

SocketHandle Duplicate(SocketHandle s) {
    WSAPROTOCOL_INFOW info{};
    if (WSADuplicateSocketW(s, GetCurrentProcessId(), &info) != 0) return kNoSocket;
    return WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// While `b` is open no other socket has its local address and port, so a
// handle with the same ones is a handle of the same socket.
bool SameSocket(SocketHandle a, SocketHandle b) {
    sockaddr_storage x{}, y{};
    int xl = sizeof x, yl = sizeof y;
    return getsockname(a, reinterpret_cast<sockaddr*>(&x), &xl) == 0 &&
           getsockname(b, reinterpret_cast<sockaddr*>(&y), &yl) == 0 && xl == yl && std::memcmp(&x, &y, xl) == 0;
}

#else

std::string LastError() { return std::strerror(errno); }

SocketHandle Duplicate(SocketHandle s) { return fcntl(s, F_DUPFD_CLOEXEC, 0); }

// The same open socket: a handle number libssh closed may have been reused
// by then for something else.
bool SameSocket(SocketHandle a, SocketHandle b) {
    struct stat x {}, y{};
    return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

#endif

}  // namespace

void CloseSocketHandle(SocketHandle s) {
    if (s == kNoSocket) return;
#ifdef _WIN32
    closesocket(s);
#else
    // Not retried on EINTR: Linux has released the number by then.
    ::close(s);
#endif
}

halvo::Result<SessionSocket> SessionSocket::Adopt(SocketOwner dialed) {
    SocketHandle lib = Duplicate(dialed.get());
    if (lib == kNoSocket) return Fail(LastError());
    return SessionSocket(std::move(dialed), lib);
}

void SessionSocket::Shutdown() {
    if (!own_) return;
#ifdef _WIN32
    ::shutdown(own_.get(), SD_BOTH);
#else
    ::shutdown(own_.get(), SHUT_RDWR);
#endif
}

void SessionSocket::Close() {
    if (lib_ != kNoSocket && own_ && SameSocket(lib_, own_.get())) CloseSocketHandle(lib_);
    lib_ = kNoSocket;
    own_.Reset();
}

}  // namespace halvo::sshx
