#include "sshx/libssh_compat.h"

#include <libssh/server.h>  // ssh_send_keepalive

#include <cstdlib>

namespace halvo::sshx::compat {

const char* HostKeyAlgorithms() {
    return "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
           "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,"
           "rsa-sha2-512,rsa-sha2-256,ssh-rsa";
}

void SetTimeout(ssh_session session, std::chrono::milliseconds timeout) {
    long ms = timeout.count() < 1 ? 1 : static_cast<long>(timeout.count());
    long sec = ms / 1000;
    long usec = (ms % 1000) * 1000;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &sec);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &usec);
}

void SendKeepAlive(ssh_session session) { ssh_send_keepalive(session); }

bool SessionUp(ssh_session session) {
    return ssh_is_connected(session) && (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

void Disconnect(ssh_session session) {
    if (SessionUp(session)) {
        // libssh writes the goodbye only if its last poll found the socket
        // writable; after a write of ours (a channel close, say) it did not,
        // and the packet would stay in the buffer that ssh_disconnect drops.
        // One poll without waiting sees the socket writable again.
        if (ssh_event ev = ssh_event_new()) {
            if (ssh_event_add_session(ev, session) == SSH_OK) {
                ssh_event_dopoll(ev, 0);
                ssh_event_remove_session(ev, session);
            }
            ssh_event_free(ev);
        }
    }
    ssh_disconnect(session);
}

ExitState ChannelExitState(ssh_channel channel) {
    ExitState st;
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
    uint32_t code = 0;
    char* signal = nullptr;
    int core = 0;
    if (ssh_channel_get_exit_state(channel, &code, &signal, &core) == SSH_OK) {
        if (signal) {
            st.signal = signal;
            ssh_string_free_char(signal);
        } else {
            st.status = static_cast<int>(code);
        }
    }
#else
    int code = ssh_channel_get_exit_status(channel);
    if (code != -1) st.status = code;
#endif
    return st;
}

int RequestPty(ssh_channel channel, const char* terminal, int cols, int rows) {
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
    // RFC 4254 8: opcode byte, uint32 value; TTY_OP_END (0) last.
    const unsigned char modes[] = {
        53, 0, 0, 0, 1,                    // ECHO = 1
        128, 0, 0, 0x38, 0x40,             // TTY_OP_ISPEED = 14400
        129, 0, 0, 0x38, 0x40,             // TTY_OP_OSPEED = 14400
        0,
    };
    return ssh_channel_request_pty_size_modes(channel, terminal, cols, rows, modes, sizeof modes);
#else
    return ssh_channel_request_pty_size(channel, terminal, cols, rows);
#endif
}

bool PtySendsModes() { return LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0); }

}  // namespace halvo::sshx::compat
