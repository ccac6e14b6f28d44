// One core kept open through many mixed SSH operations against a test sshd,
// the way the app keeps one for scheduled scans, the chat and terminals;
// with the figures that show whether anything stays behind: the core's open
// descriptors and resident memory, its TCP connections to the sshd, and the
// sshd's per-connection children. Used by the soak test (a few tens of
// operations) and the soak benchmark (a thousand).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core_driver.h"
#include "fake_chat.h"
#include "proc_stats.h"

namespace halvo::testing {

// A test sshd as scripts/test-sshd.sh describes it in its env file.
struct SoakSshd {
    std::string host = "127.0.0.1";
    int port = 0;
    pid_t pid = 0;  // the listener: its children are the login sessions
    std::string user;
    std::string key_ed25519;  // path to a private key file
};
// Reads DIR/env of `scripts/test-sshd.sh start DIR`; nullopt when the
// server is not described there (it did not start).
std::optional<SoakSshd> ReadSshdEnv(const std::string& dir);

struct SoakSample {
    int operations = 0;
    int fds = 0;            // entries of /proc/PID/fd
    int threads = 0;        // entries of /proc/PID/task
    int connections = 0;    // the core's TCP sockets whose peer is the sshd's port
    int sshd_children = 0;  // processes whose parent is the sshd listener
    long rss_kib = 0;       // VmRSS
    long anon_kib = 0;      // RssAnon: RSS without the program's and libraries' pages
};

class Soak {
public:
    // Everything the core writes (database, vault, agent sessions, files
    // for transfers) goes under `dir`.
    Soak(std::string core_binary, std::string dir, SoakSshd sshd);
    ~Soak();
    Soak(const Soak&) = delete;
    Soak& operator=(const Soak&) = delete;

    // Starts the core and sets up its servers and chat engine; empty or what
    // went wrong.
    std::string Start();

    // Operation `i` of the mix, which repeats every kMix operations: exec,
    // exec that times out, refused login, SFTP ls, upload and download,
    // shell open, write and close (and a write to the closed one), scan, an
    // agent run with pooled commands, a run cancelled during its command,
    // exec with half a megabyte of output, SFTP rename and delete, a server
    // created, updated, listed and deleted, audit and settings reads and
    // writes, exec to a port nobody answers. Empty when it went as it
    // should, else what happened instead.
    std::string Run(int i);
    static constexpr int kMix = 15;
    static constexpr int kIdleThreads = 8;

    SoakSample Sample(int operations) const;
    // Waits (up to `limit`) until the core holds no connection to the sshd,
    // the sshd has at most `children` children and the core at most `fds`
    // descriptors; returns the last sample either way.
    // Threads are not waited for: the core keeps up to kIdleThreads idle
    // request threads for a while after their requests.
    SoakSample Settle(int operations, int children, int fds, std::chrono::milliseconds limit) const;

    pid_t CorePid() const;
    std::string CoreStderr() const;

private:
    using Json = CoreDriver::Json;
    // The result of a call; an error (or no reply) is put in `failure`.
    Json Call(const std::string& method, const Json& params, std::string& failure);
    // The line of the first agent.event of the session with one of these
    // types, from line `from` on.
    std::optional<std::size_t> AgentEvent(const std::string& session, const std::set<std::string>& types,
                                          std::size_t from);
    std::string Exec(const std::string& server, const std::string& command, int timeout, const std::string& want);
    std::string Sftp(const std::string& operation, const std::string& local, const std::string& remote);
    std::string SftpMoveAndDelete();
    std::string Servers();
    std::string Records();
    std::string Shell();
    std::string Scan();
    std::string AgentRun(bool cancel);

    std::string binary_;
    std::string dir_;
    SoakSshd sshd_;
    std::unique_ptr<FakeChatServer> chat_;
    std::unique_ptr<CoreDriver> core_;
    std::string server_;   // key login
    std::string refused_;  // a wrong password
    std::string closed_;   // a port that refuses connections
    int closedFd_ = -1;    // bound, never listening: holds that port
    std::string remote_;   // the remote file of the transfers
    int runs_ = 0;
    int servers_ = 0;
};

}  // namespace halvo::testing
