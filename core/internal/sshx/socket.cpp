/*
 * Splits one dialled socket into an owner's handle and a duplicate for libssh, and later closes
 * both.
 */
#include "sshx/socket.h"

namespace halvo::sshx {

void CloseSocketHandle(SocketHandle s) { platform::CloseSocket(s); }

halvo::Result<SessionSocket> SessionSocket::Adopt(SocketOwner dialed) {
    SocketHandle lib = platform::DuplicateSocket(dialed.get());
    if (lib == kNoSocket) return Fail(platform::SocketErrorText(platform::LastSocketError()));
    return SessionSocket(std::move(dialed), lib);
}

void SessionSocket::Shutdown() {
    if (own_) platform::ShutdownSocket(own_.get());
}

void SessionSocket::Close() {
    // Must precede own_.Reset(): the comparison needs own_'s handle still open.
    if (lib_ != kNoSocket && own_ && platform::SameSocket(lib_, own_.get())) CloseSocketHandle(lib_);
    lib_ = kNoSocket;
    own_.Reset();
}

}  // namespace halvo::sshx
