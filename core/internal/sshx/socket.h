// The TCP socket of one SSH connection and the one place that closes it.
//
// libssh is handed the socket with SSH_OPTIONS_FD. On a clean end it leaves
// such a socket open (ssh_disconnect says goodbye on it, ssh_free forgets
// it), but when the transport breaks it closes the handle itself. So libssh
// gets a handle of its own (a duplicate), and a second handle, never handed
// out, stays with the owner: shutting the socket down from another thread is
// then safe at any time, and libssh's handle is closed only while it still
// refers to this socket.
#pragma once

#include <utility>

#include <type_traits>

#include <libssh/libssh.h>  // socket_t: int on POSIX, SOCKET (64-bit) on Windows

#include "base/error.h"
#include "platform/sockets.h"

namespace halvo::sshx {

// What SSH_OPTIONS_FD reads: it must be libssh's own socket_t.
using SocketHandle = socket_t;
static_assert(std::is_same_v<SocketHandle, platform::SocketHandle>);
inline constexpr SocketHandle kNoSocket = SSH_INVALID_SOCKET;
static_assert(kNoSocket == platform::kInvalidSocket);

// Closes a handle that nothing else holds; errors are of no use here.
void CloseSocketHandle(SocketHandle s);

// One socket handle, closed when the owner is destroyed or reset.
class SocketOwner {
public:
    SocketOwner() = default;
    explicit SocketOwner(SocketHandle s) : s_(s) {}
    ~SocketOwner() { Reset(); }
    SocketOwner(SocketOwner&& o) noexcept : s_(o.Release()) {}
    SocketOwner& operator=(SocketOwner&& o) noexcept {
        if (this != &o) {
            Reset();
            s_ = o.Release();
        }
        return *this;
    }
    SocketOwner(const SocketOwner&) = delete;
    SocketOwner& operator=(const SocketOwner&) = delete;

    SocketHandle get() const { return s_; }
    explicit operator bool() const { return s_ != kNoSocket; }
    SocketHandle Release() {
        SocketHandle s = s_;
        s_ = kNoSocket;
        return s;
    }
    void Reset() { CloseSocketHandle(Release()); }

private:
    SocketHandle s_ = kNoSocket;
};

// A connected socket split into the owner's handle and libssh's handle.
// Not synchronised: the connection guards it with a mutex of its own.
class SessionSocket {
public:
    SessionSocket() = default;
    // Keeps `dialed` and makes libssh's duplicate of it.
    static halvo::Result<SessionSocket> Adopt(SocketOwner dialed);

    SessionSocket(SessionSocket&&) noexcept = default;
    SessionSocket& operator=(SessionSocket&& o) noexcept {
        if (this != &o) {
            Close();
            own_ = std::move(o.own_);
            lib_ = std::exchange(o.lib_, kNoSocket);
        }
        return *this;
    }
    ~SessionSocket() { Close(); }

    // The handle for SSH_OPTIONS_FD.
    SocketHandle for_libssh() const { return lib_; }
    bool open() const { return static_cast<bool>(own_); }

    // Ends both directions at once: a call blocked on the socket returns.
    // The handles stay open until Close.
    void Shutdown();

    // Closes both handles. Only once libssh is done with its handle (after
    // ssh_free): it is closed here unless libssh closed it itself.
    void Close();

private:
    SessionSocket(SocketOwner own, SocketHandle lib) : own_(std::move(own)), lib_(lib) {}

    SocketOwner own_;
    SocketHandle lib_ = kNoSocket;  // may have been closed by libssh
};

}  // namespace halvo::sshx
