// The libssh calls whose form changes between 0.10 and 0.11 (deprecations),
// kept behind our own functions so a library upgrade touches only this file.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <libssh/libssh.h>

namespace halvo::sshx::compat {

// Host key algorithms we accept, strongest first. libssh's default list
// plus ssh-rsa last, so servers that only offer SHA-1 RSA host keys (the
// same old servers that need the ssh-rsa user key fallback) still connect.
const char* HostKeyAlgorithms();

// Bounds every later blocking libssh call on the session.
void SetTimeout(ssh_session session, std::chrono::milliseconds timeout);

// Sends keepalive@openssh.com with a reply wanted and waits for the reply
// up to the session's time-out. libssh reports nothing, so callers check
// SessionUp and the elapsed time afterwards.
void SendKeepAlive(ssh_session session);

// False once the transport has closed or failed.
bool SessionUp(ssh_session session);

// Sends SSH_MSG_DISCONNECT when the session is up, so that the server ends
// the login session at once. Leaves a socket given with SSH_OPTIONS_FD open.
void Disconnect(ssh_session session);

// A channel's end as the server reported it. On 0.10 this waits (up to
// the session's time-out) while the channel is open and has no status yet.
struct ExitState {
    std::optional<int> status;  // exit-status
    std::string signal;         // exit-signal name without "SIG", or empty
};
ExitState ChannelExitState(ssh_channel channel);

// Requests a pseudo-terminal. 0.11 sends the modes ECHO=1 and both speeds
// 14400; 0.10 cannot send modes (its request carries an empty list).
int RequestPty(ssh_channel channel, const char* terminal, int cols, int rows);
// True when RequestPty sends terminal modes with this libssh.
bool PtySendsModes();

}  // namespace halvo::sshx::compat
