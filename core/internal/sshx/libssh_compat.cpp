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

}  // namespace halvo::sshx::compat
