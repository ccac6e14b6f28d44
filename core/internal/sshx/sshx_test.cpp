/*
 * Tests the SSH client from credential parsing up to whole sessions against a real sshd. The first
 * groups need no server: they check credentials, requests refused before connecting, a listener
 * that never speaks, and who owns the socket's descriptors. The later ones start with
 * HALVO_REQUIRE_TEST_SSHD and run commands through a one-shot ClientExecutor, a persistent client
 * from OpenClient, or both, since the two must give the same results. Tests that connect keep
 * known_hosts in a TempDir of their own, so a server's key starts out unknown and is learned on
 * the first connection. Relay, SilentServer and NotSshServer stand between or in place of the
 * server to produce hangs, cuts and broken handshakes.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/context.h"
#include "base/ids.h"
#ifndef _WIN32
#include "proc_stats.h"
#endif
#include "sshx/connection.h"
#include "sshx/shell.h"
#include "sshx/socket.h"
#include "sshx/sshx.h"
#include "test_socket.h"
#include "testkeys.h"
#include "testsupport.h"

namespace halvo::sshx {
namespace {

using halvo::testing::ReadFile;
using halvo::testing::RunProcess;
using halvo::testing::TempDir;
using halvo::testing::TestSshd;
using namespace std::chrono_literals;

// A fresh key: `type` "ed25519", "rsa" or "ecdsa"; `pem` asks for the old PEM
// form instead of the OpenSSH one.
std::string MakeKey(const TempDir& dir, const std::string& type, const std::string& passphrase = "",
                    bool pem = false, std::string* pub = nullptr) {
    (void)dir;
    auto key = halvo::testing::NewKey(type, passphrase, pem);
    // The public line is written only when the caller asks for it; the tests that need it use it
    // to forge a known_hosts entry.
    if (pub) *pub = key.public_line;
    return key.private_key;
}

// Splits text into its non-empty lines, so a trailing newline or a blank line does not count:
// "a\n\nb\n" gives {"a", "b"}. The known_hosts tests rely on this to count entries.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// ---- credentials, no server needed ----

TEST(AuthMethodTest, ChoosesByCredentialType) {
    TempDir dir;
    const std::string ed25519 = MakeKey(dir, "ed25519");
    // An empty want_error means the credential must be accepted; otherwise the message must match
    // in full. The type is matched exactly: a capital letter or a trailing space makes it
    // unsupported.
    struct Case {
        std::string type, secret, want_error;
    } cases[] = {
        {"password", "pw", ""},
        {"ssh_key", ed25519, ""},
        {"private_key", ed25519, ""},
        {"", ed25519, ""},  // empty type means a key
        {"Password", "pw", "unsupported credential type \"Password\""},
        {"password ", "pw", "unsupported credential type \"password \""},
        {"kerberos", "pw", "unsupported credential type \"kerberos\""},
        {"kerberos", "", "ssh secret is required"},  // the secret is checked first
        {"password", "", "ssh secret is required"},
        {"ssh_key", "not a key", "parse ssh private key: no key found"},
        {"", "pw", "parse ssh private key: no key found"},  // no fallback to password
    };
    for (const auto& c : cases) {
        // Only the first 12 characters of the secret go into the trace, so a failure does not
        // print a whole private key.
        SCOPED_TRACE(c.type + " / " + c.secret.substr(0, 12));
        auto auth = AuthMethod(c.type, c.secret);
        if (c.want_error.empty()) {
            ASSERT_TRUE(auth) << auth.error().message();
            // Must be true for the "password" row and false for the others, so an empty type that
            // was accepted but treated as a password would fail here.
            EXPECT_EQ(auth->is_password(), c.type == "password");
        } else {
            ASSERT_FALSE(auth);
            EXPECT_EQ(auth.error().message(), c.want_error);
        }
    }
}

TEST(PrivateKeySignerTest, RsaKeysOfferSha2ThenSha1) {
    TempDir dir;
    // Compared as a whole vector, so the order counts as well as the content: the SHA-2 signatures
    // come before the SHA-1 one. Keys that are not RSA must give an empty list.
    const std::vector<std::string> rsa_order = {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
    struct Case {
        std::string name, key, want_type;
        std::vector<std::string> want_algorithms;
    } cases[] = {
        {"rsa openssh form", MakeKey(dir, "rsa"), "ssh-rsa", rsa_order},
        {"rsa pem form", MakeKey(dir, "rsa", "", true), "ssh-rsa", rsa_order},
        {"ed25519", MakeKey(dir, "ed25519"), "ssh-ed25519", {}},
        {"ecdsa", MakeKey(dir, "ecdsa"), "ecdsa-sha2-nistp256", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto signer = PrivateKeySigner(c.key);
        ASSERT_TRUE(signer) << signer.error().message();
        // The key type of an RSA key stays "ssh-rsa" whichever signature algorithm is used with
        // it, hence the separate check of algorithms().
        EXPECT_EQ(signer->type(), c.want_type);
        EXPECT_EQ(signer->algorithms(), c.want_algorithms);
    }
}

TEST(PrivateKeySignerTest, PassphraseProtectedKeysFailWithoutPrompting) {
    TempDir dir;
    // The two forms mark encryption in different places, yet both must end in the same message, so
    // callers see one error for a locked key.
    struct Case {
        std::string name, key;
    } cases[] = {
        {"openssh form", MakeKey(dir, "ed25519", "secret-pass")},
        {"pem form", MakeKey(dir, "rsa", "secret-pass", true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto auth = AuthMethod("ssh_key", c.key);
        ASSERT_FALSE(auth);
        EXPECT_EQ(auth.error().message(), "parse ssh private key: private key is protected by a pass phrase");
    }
}

// ---- checks before any connection ----

TEST(ClientExecutorTest, RefusesIncompleteRequestsBeforeConnecting) {
    TempDir dir;
    ClientExecutor exec({dir.str("known_hosts")});
    Target full{"127.0.0.1", 1, "user", "password", "pw"};
    // The first two rows are wrong in several ways at once, so the message pins the order of the
    // checks: a missing host is reported before the missing user, and a missing user before the
    // bad type, the empty secret and the empty command.
    struct Case {
        std::string name;
        Target target;
        std::string command, want;
    } cases[] = {
        {"no host", {"", 22, "", "kerberos", ""}, "", "ssh host is required"},
        {"no user", {"h", 22, "", "kerberos", ""}, "", "ssh username is required"},
        {"no command", full, "", "ssh command is required"},
        {"no secret", {"127.0.0.1", 1, "user", "password", ""}, "true", "ssh secret is required"},
        {"bad type", {"127.0.0.1", 1, "user", "pgp", "x"}, "true", "unsupported credential type \"pgp\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = exec.Exec(Context::Background(), c.target, c.command, 5);
        EXPECT_EQ(out.error.message(), c.want);
        // A refused request leaves the result at its empty values, so an exit code of 0 means
        // nothing until the error has been checked.
        EXPECT_EQ(out.result.exit_code, 0);
        EXPECT_EQ(out.result.stdout_text, "");
        EXPECT_EQ(out.result.stderr_text, "");
    }
    // A host key is recorded on first contact, so a missing file shows that none of the requests
    // above got as far as learning one.
    EXPECT_FALSE(std::filesystem::exists(dir.str("known_hosts")));

    // The persistent path must apply the same checks as the one-shot one.
    auto client = OpenClient(Context::Background(), {"h", 22, "", "password", "pw"}, 5, {dir.str("known_hosts")});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(), "ssh username is required");
}

TEST(ClientExecutorTest, PortZeroOrNegativeMeans22) {
    TempDir dir;
    ClientExecutor exec({dir.str("known_hosts")});
    // The port really used is read back from the error text, so this test depends on the attempt
    // failing with a message that names the address.
    for (int port : {0, -5}) {
        auto out = exec.Exec(Context::Background(), {"127.0.0.1", port, "u", "password", "pw"}, "true", 5);
        ASSERT_FALSE(out.ok());
        EXPECT_NE(out.error.message().find("127.0.0.1:22"), std::string::npos) << out.error.message();
    }
}

namespace ts = halvo::testing::test_socket;

// A listener whose backlog completes TCP connections that are never served:
// the server never sends its banner.
class SilentServer {
public:
    // ListenLoopback stores the chosen port in port_ and returns the listening handle, so both
    // members are set by this one call.
    SilentServer() : fd_(ts::ListenLoopback(port_)) {}
    ~SilentServer() { ts::Close(fd_); }
    int port() const { return port_; }

private:
    // Members are initialised in declaration order. Were port_ declared below fd_, its "= 0" would
    // run after ListenLoopback and wipe out the port.
    int port_ = 0;  // before fd_: set while fd_ is made
    ts::Fd fd_ = ts::kNone;
};

TEST(ClientExecutorTest, TimeOutBoundsTheHandshake) {
    TempDir dir;
    SilentServer server;
    ClientExecutor exec({dir.str("known_hosts")});
    auto start = std::chrono::steady_clock::now();
    // The TCP connection itself succeeds through the backlog, so the one second runs out while
    // waiting for the banner. This shows that the time-out covers the handshake and not just the
    // connect.
    auto out = exec.Exec(Context::Background(), {"127.0.0.1", server.port(), "u", "password", "pw"}, "true", 1);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(Is(out.error, Context::DeadlineExceeded())) << out.error.message();
    // Far above the one second asked for, so a slow machine does not fail the test, but still
    // enough to catch a wait without a bound.
    EXPECT_LT(took, 15s);
}

// ---- the socket's owner ----

// Descriptor numbers taken again at once are POSIX's.
#ifndef _WIN32
TEST(SessionSocketTest, ClosesLibsshsHandleOnlyWhileItIsStillTheSocket) {
    // The session holds two descriptors for one socket: its own and the one handed to libssh.
    // Close must drop both, except when libssh's number has come to mean another file; the two
    // rounds cover these two cases.
    for (bool reused : {false, true}) {
        SCOPED_TRACE(reused ? "libssh closed its handle and the number was reused" : "libssh left its handle open");
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // The far end of the pair is kept to observe from outside whether any handle of the socket
        // is still open.
        SocketOwner peer(pair[1]);
        auto sock = SessionSocket::Adopt(SocketOwner(pair[0]));
        ASSERT_TRUE(sock) << sock.error().message();
        // Both numbers are remembered before Close, because afterwards they can only be probed as
        // plain integers.
        const SocketHandle own = pair[0], lib = sock->for_libssh();
        ASSERT_NE(lib, own);
        if (reused) {
            // As libssh on a broken transport: its handle closed, and the
            // number taken at once by another file of the process.
            int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(other, 0);
            // dup3 closes lib and makes the same number refer to /dev/null in one step, so no
            // other thread can take the number in between.
            ASSERT_EQ(dup3(other, lib, O_CLOEXEC), lib);
            ::close(other);
        }
        sock->Close();
        // F_GETFD fails with -1 on a number that is not open and changes nothing otherwise, which
        // makes it a harmless probe.
        EXPECT_EQ(fcntl(own, F_GETFD), -1);
        if (reused) {
            EXPECT_NE(fcntl(lib, F_GETFD), -1) << "closed a descriptor that was not the socket";
            ::close(lib);
        } else {
            EXPECT_EQ(fcntl(lib, F_GETFD), -1);
        }
        // No handle of the socket is left: the peer reads the end.
        char c;
        // A return of 0 means end of stream. MSG_DONTWAIT makes a leaked handle show up as -1 at
        // once instead of blocking the test.
        EXPECT_EQ(::recv(peer.get(), &c, 1, MSG_DONTWAIT), 0);
    }
}
#endif

// ---- against the test sshd ----

std::string Key(const std::string& path) { return ReadFile(path); }

// Port 0 selects the main test sshd. Other callers pass the port of a Relay or of the ssh-rsa-only
// server, while user and host stay the same.
Target KeyTarget(const TestSshd& s, const std::string& key_path, int port = 0, const std::string& type = "ssh_key") {
    return {s.host, port ? port : s.port, s.user, type, Key(key_path)};
}

// Relays TCP connections to the test sshd, so a test can cut the server
// off, or reach it over IPv6, without touching the shared server.
class Relay {
public:
    Relay(const std::string& listen_host, int upstream_port) : upstream_port_(upstream_port) {
        listen_fd_ = ts::Listen(listen_host, port_);
        // When listening fails no thread is started, and the destructor finds nothing to join. The
        // IPv6 test reads a port of 0 as a missing IPv6 loopback.
        if (listen_fd_ == ts::kNone) return;
        thread_ = std::thread([this] { Run(); });
    }
    ~Relay() {
        // Cut has to come before the join: Run leaves its loop only once cut_ is set, so joining
        // first would wait forever.
        Cut();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    // Bytes sent from clients towards the server so far.
    std::size_t upstream_bytes() const { return upstream_.load(); }
    // Stops relaying without closing anything: the server hangs.
    void Freeze() { frozen_ = true; }
    // Drops every connection and stops listening (within one wait of the
    // relay's loop): the server is gone.
    void Cut() { cut_ = true; }

private:
    // Runs on the relay's own thread and serves all connections in one loop. The pairs are local
    // to it; the test's thread reaches it only through the atomics cut_, frozen_ and upstream_.
    void Run() {
        std::vector<std::pair<ts::Fd, ts::Fd>> pairs;  // client, server
        char buf[65536];
        while (!cut_) {
            // The layout matters below: the listener is at index 0, and pair k takes 2k+1 for its
            // client and 2k+2 for its server.
            std::vector<ts::Fd> fds = {listen_fd_};
            // While frozen, the pairs are left out of the wait, so nothing is read or forwarded
            // although the connections stay open. The listener is still served.
            if (!frozen_) {
                for (auto [c, s] : pairs) {
                    fds.push_back(c);
                    fds.push_back(s);
                }
            }
            // The trailing parentheses set all flags to false. A std::vector<bool> would not do,
            // as it has no plain bool array to hand over.
            std::unique_ptr<bool[]> ready(new bool[fds.size()]());
            // The wait is bounded so that cut_ and frozen_ are looked at again even when no data
            // arrives. A time-out and an error both just start the next round.
            if (ts::WaitAnyReadable(fds.data(), ready.get(), fds.size(), 50) <= 0) continue;
            // Cut may have been called during the wait; what woke it must then no longer reach the
            // server.
            if (cut_) break;
            if (ready[0]) {
                const ts::Fd c = ts::Accept(listen_fd_, 0);
                // The upstream connection is made only for an accepted client. If it fails, the
                // client is closed below, so a pair in the list has both ends.
                const ts::Fd s = c == ts::kNone ? ts::kNone : ts::ConnectLoopback(upstream_port_);
                if (s != ts::kNone) {
                    pairs.push_back({c, s});
                } else if (c != ts::kNone) {
                    ts::Close(c);
                }
            }
            // The bound is fds.size(), not the number of pairs: a pair accepted in this round has
            // no ready flag yet and is served from the next one.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!ready[i]) continue;
                // Turns a position in fds back into its pair. With two pairs, i = 4 gives (4 - 1)
                // / 2 = 1, the second pair, and fds[4] is its server end. This holds because pairs
                // are appended and never removed while the loop runs.
                auto& [c, s] = pairs[(i - 1) / 2];
                const bool from_client = fds[i] == c;
                const long n = ts::Receive(fds[i], buf, sizeof buf);
                if (n <= 0 || ts::Send(from_client ? s : c, buf, static_cast<std::size_t>(n)) != n) {
                    // End of stream, an error or a short send ends both directions. The handles
                    // are shut down but not closed: they stay in pairs, and a closed number could
                    // be reused by a later accept and then be closed twice.
                    ts::Shutdown(c);
                    ts::Shutdown(s);
                    continue;
                }
                // Counted only after the whole chunk was sent on, and only from client to server,
                // which is what the keep-alive test watches.
                if (from_client) upstream_ += static_cast<std::size_t>(n);
            }
        }
        // The one place where paired handles are closed, so each is closed once, by the thread
        // that used it.
        for (auto [c, s] : pairs) {
            ts::Close(c);
            ts::Close(s);
        }
        ts::Close(listen_fd_);
    }

    int upstream_port_;
    ts::Fd listen_fd_ = ts::kNone;
    int port_ = 0;
    std::atomic<bool> cut_{false};
    std::atomic<bool> frozen_{false};
    std::atomic<std::size_t> upstream_{0};
    // Started in the constructor's body, when the members above are ready, and joined in the
    // destructor before any of them goes away.
    std::thread thread_;
};

TEST(SshdTest, AuthenticatesWithEachCredentialKind) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    ClientExecutor exec({dir.str("known_hosts")});
    // The last row can pass only if the login gets as far as ssh-rsa, the last entry in the order
    // that RsaKeysOfferSha2ThenSha1 checks.
    struct Case {
        std::string name;
        Target target;
    } cases[] = {
        {"ed25519 as ssh_key", KeyTarget(sshd, sshd.key_ed25519)},
        {"ed25519 with empty type", KeyTarget(sshd, sshd.key_ed25519, 0, "")},
        {"rsa as private_key", KeyTarget(sshd, sshd.key_rsa, 0, "private_key")},
        // That server refuses everything but ssh-rsa signatures.
        {"rsa on the ssh-rsa-only server", KeyTarget(sshd, sshd.key_rsa, sshd.rsa_only_port)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = exec.Exec(Context::Background(), c.target, "echo \"$USER\"", 20);
        ASSERT_TRUE(out.ok()) << out.error.message();
        EXPECT_EQ(out.result.stdout_text, sshd.user + "\n");
        EXPECT_EQ(out.result.exit_code, 0);
    }
    // Proof that the ssh-rsa-only server is what it claims to be.
    auto refused = exec.Exec(Context::Background(), KeyTarget(sshd, sshd.key_ed25519, sshd.rsa_only_port), "true", 20);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error.message().find("refused the ssh-ed25519 key"), std::string::npos)
        << refused.error.message();
}

TEST(SshdTest, PasswordLogin) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    HALVO_REQUIRE(!sshd.password.empty(), "a password user on the test sshd (started as root)");
    TempDir dir;
    ClientExecutor exec({dir.str("known_hosts")});
    auto ok = exec.Exec(Context::Background(), {sshd.host, sshd.port, sshd.user, "password", sshd.password},
                        "echo pw-ok", 20);
    ASSERT_TRUE(ok.ok()) << ok.error.message();
    EXPECT_EQ(ok.result.stdout_text, "pw-ok\n");

    auto wrong = exec.Exec(Context::Background(), {sshd.host, sshd.port, sshd.user, "password", "wrong-password"},
                           "echo never", 20);
    ASSERT_FALSE(wrong.ok());
    // The message must name the refused password, so a failure to connect cannot pass for a failed
    // login.
    EXPECT_NE(wrong.error.message().find("refused the password"), std::string::npos) << wrong.error.message();
    EXPECT_EQ(wrong.result.stdout_text, "");
}

TEST(SshdTest, ExitStatusAndOutputComeBackAsTheyAre) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    ClientExecutor exec({dir.str("known_hosts")});
    auto client = OpenClient(Context::Background(), KeyTarget(sshd, sshd.key_ed25519), 20, {dir.str("known_hosts")});
    ASSERT_TRUE(client) << client.error().message();
    struct Case {
        std::string command;
        int exit_code;
        std::string out, err;
    } cases[] = {
        {"printf 'out\\n'; printf 'err\\n' >&2; exit 3", 3, "out\n", "err\n"},
        {"printf '  spaced  \\n\\n'", 0, "  spaced  \n\n", ""},
        {"printf 'no newline'", 0, "no newline", ""},
        {"printf 'x'; kill -9 $$", 128 + 9, "x", ""},  // killed: 128 + signal, as shells report
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Each command runs over both paths against the same expectations, so the two cannot drift
        // apart unnoticed.
        for (bool persistent : {false, true}) {
            SCOPED_TRACE(persistent ? "persistent" : "one-shot");
            auto out = persistent ? (*client)->Exec(Context::Background(), c.command, 20)
                                  : exec.Exec(Context::Background(), KeyTarget(sshd, sshd.key_ed25519), c.command, 20);
            // A non-zero exit is not an error: the first row is ok() with exit code 3, and the
            // killed one is ok() with 137.
            ASSERT_TRUE(out.ok()) << out.error.message();
            EXPECT_EQ(out.result.exit_code, c.exit_code);
            EXPECT_EQ(out.result.stdout_text, c.out);
            EXPECT_EQ(out.result.stderr_text, c.err);
        }
    }
}

TEST(SshdTest, LargeInterleavedOutputArrivesWhole) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    ClientExecutor exec({dir.str("known_hosts")});
    // Each turn writes 999 digits and a newline, so 3000 turns make 3,000,000 bytes on each
    // stream. A client that left one stream unread would use up the channel's window and stall the
    // command.
    auto out = exec.Exec(Context::Background(), KeyTarget(sshd, sshd.key_ed25519),
                         "for i in $(seq 1 3000); do printf '%0999d\\n' $i; printf '%0999d\\n' $i >&2; done", 60);
    ASSERT_TRUE(out.ok()) << out.error.message();
    std::string want;
    for (int i = 1; i <= 3000; ++i) want += fmt::format("{:0999d}\n", i);
    EXPECT_EQ(out.result.stdout_text.size(), want.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes; the size check
    // above gives the short hint.
    EXPECT_TRUE(out.result.stdout_text == want);
    EXPECT_TRUE(out.result.stderr_text == want);
}

TEST(SshdTest, TimeOutOrCancelReturnsTheOutputSoFar) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    const ConnectOptions opts{dir.str("known_hosts")};
    ClientExecutor exec(opts);
    auto client = OpenClient(Context::Background(), KeyTarget(sshd, sshd.key_ed25519), 20, opts);
    ASSERT_TRUE(client) << client.error().message();
    // Both streams get a line before the sleep, which must be returned. "after" would come only 8
    // seconds in, so it must not appear.
    const std::string command = "echo before; echo err-before >&2; sleep 8; echo after";

    for (bool persistent : {false, true}) {
        for (bool cancel : {false, true}) {
            SCOPED_TRACE(std::string(persistent ? "persistent" : "one-shot") + (cancel ? ", cancelled" : ", time-out"));
            Context ctx = Context::Background().WithCancel();
            std::thread canceller;
            if (cancel)
                canceller = std::thread([ctx] {
                    // The context is captured by copy, and cancelling the copy must reach the Exec
                    // that holds ctx, so copies share one cancel state.
                    if (ctx.SleepFor(1500ms)) ctx.Cancel();
                });
            auto start = std::chrono::steady_clock::now();
            // With cancelling, 30 seconds is far beyond the 1.5 second cancel, so the time-out
            // cannot be what ends the command.
            int timeout = cancel ? 30 : 1;
            auto out = persistent ? (*client)->Exec(ctx, command, timeout)
                                  : exec.Exec(ctx, KeyTarget(sshd, sshd.key_ed25519), command, timeout);
            auto took = std::chrono::steady_clock::now() - start;
            // Joined before the first ASSERT: a failing one returns from the test, and destroying
            // a thread that is still joinable ends the process.
            if (canceller.joinable()) canceller.join();
            ASSERT_FALSE(out.ok());
            EXPECT_TRUE(Is(out.error, cancel ? Context::Canceled() : Context::DeadlineExceeded()))
                << out.error.message();
            EXPECT_EQ(out.result.exit_code, 0);
            EXPECT_EQ(out.result.stdout_text, "before\n");
            EXPECT_EQ(out.result.stderr_text, "err-before\n");
            // Less than the command's 8 second sleep, so the call cannot have waited for the
            // command to finish.
            EXPECT_LT(took, 7s);
        }
    }
    // Only the channel was closed: the persistent connection still serves.
    auto again = (*client)->Exec(Context::Background(), "echo still-here", 20);
    ASSERT_TRUE(again.ok()) << again.error.message();
    EXPECT_EQ(again.result.stdout_text, "still-here\n");
}

TEST(SshdTest, PersistentClientReusesOneConnectionBeyondTheSessionLimit) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    auto client = OpenClient(Context::Background(), KeyTarget(sshd, sshd.key_ed25519), 20, {dir.str("known_hosts")});
    ASSERT_TRUE(client) << client.error().message();
    // More commands than the server's MaxSessions (32): each channel must be
    // fully closed on both sides, or the server stops opening new ones.
    std::string first;
    // The variable SSH_CONNECTION holds the client's port, so a silent reconnect would change the
    // text even though the server is the same.
    for (int i = 0; i < 45; ++i) {
        auto out = (*client)->Exec(Context::Background(), "echo $SSH_CONNECTION", 20);
        ASSERT_TRUE(out.ok()) << i << ": " << out.error.message();
        if (i == 0) first = out.result.stdout_text;
        ASSERT_EQ(out.result.stdout_text, first) << "a command ran on another connection";
    }
}

TEST(SshdTest, PersistentClientNeverOverlapsCommands) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    // A busy keep-alive as well: it must never interleave with a command.
    auto client = OpenClientWithKeepalive(Context::Background(), KeyTarget(sshd, sshd.key_ed25519), 20,
                                          {dir.str("known_hosts")}, 5ms);
    ASSERT_TRUE(client) << client.error().message();
    // mkdir is atomic on the server: a second command inside the first one's
    // window fails to create the marker and says so.
    const std::string marker = "$HOME/.halvo-overlap-" + NewUUID();
    // The marker exists for about 50 ms, the window in which an overlap would show. With a
    // keep-alive every 5 ms, several come due while a command is running.
    const std::string command =
        "mkdir \"" + marker + "\" 2>/dev/null || echo OVERLAP; sleep 0.05; rmdir \"" + marker + "\"; echo done";
    std::vector<std::thread> threads;
    std::vector<ExecOutcome> outs(12);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread writes to slots of its own, so outs needs no lock: t = 2, i = 1 is slot
            // 7 of 12. The slots are read only after the joins.
            for (int i = 0; i < 3; ++i) outs[t * 3 + i] = (*client)->Exec(Context::Background(), command, 30);
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& out : outs) {
        ASSERT_TRUE(out.ok()) << out.error.message();
        // An overlapping command would have printed "OVERLAP" before "done".
        EXPECT_EQ(out.result.stdout_text, "done\n");
    }
}

TEST(SshdTest, KeepaliveRunsAndAliveTurnsFalseWhenTheServerIsGone) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    Relay relay("127.0.0.1", sshd.port);
    Target target = KeyTarget(sshd, sshd.key_ed25519, relay.port());
    auto client = OpenClientWithKeepalive(Context::Background(), target, 10, {dir.str("known_hosts")}, 50ms);
    ASSERT_TRUE(client) << client.error().message();
    auto out = (*client)->Exec(Context::Background(), "echo up", 20);
    ASSERT_TRUE(out.ok()) << out.error.message();

    // With no command running, traffic towards the server is keep-alives.
    const std::size_t idle_mark = relay.upstream_bytes();
    // Waits up to 200 times 50 ms, ten seconds in all, and stops at the first byte that the relay
    // passes on.
    for (int i = 0; i < 200 && relay.upstream_bytes() == idle_mark; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_GT(relay.upstream_bytes(), idle_mark) << "no keep-alive was sent";
    EXPECT_TRUE((*client)->Alive());

    relay.Cut();
    // The relay may still be inside its wait at this point. Alive must be false all the same,
    // because the relay forwards nothing once it sees the cut.
    EXPECT_FALSE((*client)->Alive());
    auto after = (*client)->Exec(Context::Background(), "echo never", 20);
    EXPECT_FALSE(after.ok());
    EXPECT_EQ(after.result.stdout_text, "");

    // The first Close succeeds even though the server is gone; only closing again is an error.
    EXPECT_TRUE((*client)->Close());
    // The second close is the connection's own complaint; the stop signal
    // is not closed twice.
    auto second = (*client)->Close();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "ssh connection is already closed");
    EXPECT_FALSE((*client)->Alive());
    EXPECT_EQ((*client)->Exec(Context::Background(), "true", 5).error.message(), "ssh client is not open");
}

TEST(SshdTest, AliveIsFalseWhenTheServerStopsAnswering) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    // One value for each side of the minimum below: a short connect time-out, and one of ten
    // minutes that must not stretch the wait.
    for (int connectTimeout : {2, 600}) {
        SCOPED_TRACE(connectTimeout);
        Relay relay("127.0.0.1", sshd.port);
        auto client = OpenClient(Context::Background(), KeyTarget(sshd, sshd.key_ed25519, relay.port()),
                                 connectTimeout, {dir.str("known_hosts")});
        ASSERT_TRUE(client) << client.error().message();
        // Shows that the path through the relay works before it is frozen, so the later false
        // comes from the silence.
        ASSERT_TRUE((*client)->Alive());
        // A wait begun before this call may still forward the request, but the next round no
        // longer polls the server's end, so the answer stays behind.
        relay.Freeze();
        // The answer never comes: the wait has its own short bound, whatever
        // time-out the connection was opened with.
        const auto bound = std::min<std::chrono::seconds>(kAliveTimeout, std::chrono::seconds(connectTimeout));
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE((*client)->Alive());
        const auto took = std::chrono::steady_clock::now() - start;
        // The lower bound shows that Alive really waited for an answer instead of failing at once
        // on a broken connection. The 100 ms allow for timer differences.
        EXPECT_GE(took, bound - 100ms);
        EXPECT_LT(took, bound + 3s);
        EXPECT_TRUE((*client)->Close());
    }
}

TEST(SshdTest, CloseEndsACommandRunningOnAnotherThread) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    auto client = OpenClient(Context::Background(), KeyTarget(sshd, sshd.key_ed25519), 20, {dir.str("known_hosts")});
    ASSERT_TRUE(client) << client.error().message();
    ExecOutcome out;
    // The command leaves a mark on this machine (the test sshd runs here)
    // once it runs; Close comes after that.
    const std::string mark = "/tmp/halvo-started-" + NewUUID();
    std::thread runner([&] {
        // The runner's outcome is read only after join, so out needs no lock.
        out = (*client)->Exec(Context::Background(), "touch " + mark + "; sleep 8; echo finished", 30);
    });
    for (int i = 0; i < 1000 && !std::filesystem::exists(mark); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(mark)) << "the command never started";
    std::filesystem::remove(mark);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE((*client)->Close());
    runner.join();
    // Below the command's 8 second sleep, so it was Close that ended the command. Nothing was
    // printed before the sleep, hence the empty output.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(out.result.stdout_text, "");
}

// A listener that answers every connection with something other than SSH,
// then hangs up: the handshake fails on a broken transport.
class NotSshServer {
public:
    NotSshServer() : fd_(ts::ListenLoopback(port_)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                // Accept gives up after a short wait and returns kNone, so the loop gets to look
                // at stop_ even when nobody connects.
                const ts::Fd c = ts::Accept(fd_, 20);
                if (c == ts::kNone) continue;
                (void)ts::Send(c, "HTTP/1.0 400 Bad Request\r\n\r\n", 28);
                ts::Close(c);
            }
        });
    }
    ~NotSshServer() {
        // The order matters: stop, join, then close the listener. Closing first would leave the
        // thread accepting on a number that may already belong to something else.
        stop_ = true;
        thread_.join();
        ts::Close(fd_);
    }
    int port() const { return port_; }

private:
    int port_ = 0;  // before fd_: set while fd_ is made
    ts::Fd fd_ = ts::kNone;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// These two count this process's descriptors and connections in /proc.
#ifndef _WIN32
// However a connection ends, its socket is closed: afterwards this process
// holds no connection to the server and no more descriptors than before.
TEST(SshdTest, EveryWayAConnectionEndsClosesItsSocket) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    const ConnectOptions opts{dir.str("known_hosts")};
    ClientExecutor exec(opts);
    const Target key = KeyTarget(sshd, sshd.key_ed25519);
    const Context bg = Context::Background();
    // Also runs one whole connection before the descriptors are counted, so whatever a first use
    // leaves open is part of the baseline.
    ASSERT_TRUE(exec.Exec(bg, key, "true", 20).ok());  // the host key is learned
    TempDir other;
    std::string pub;
    MakeKey(other, "ed25519", "", false, &pub);
    // Files a fresh, unrelated key under the sshd's address, so the executor using this file must
    // take the server's real key for a changed one.
    halvo::testing::WriteFile(other.str("known_hosts"), fmt::format("[127.0.0.1]:{} {}", sshd.port, pub));
    NotSshServer notSsh;

    struct Case {
        std::string name;
        int port;  // whose connections are counted
        std::function<void()> run;
    } cases[] = {
        {"one-shot command", sshd.port, [&] { EXPECT_TRUE(exec.Exec(bg, key, "echo hi", 20).ok()); }},
        {"one-shot time-out", sshd.port,
         [&] { EXPECT_TRUE(Is(exec.Exec(bg, key, "sleep 5", 1).error, Context::DeadlineExceeded())); }},
        {"one-shot cancelled", sshd.port,
         [&] {
             Context ctx = bg.WithCancel();
             std::thread canceller([ctx] {
                 if (ctx.SleepFor(500ms)) ctx.Cancel();
             });
             EXPECT_TRUE(Is(exec.Exec(ctx, key, "sleep 5", 30).error, Context::Canceled()));
             canceller.join();
         }},
        {"password refused", sshd.port,
         [&] {
             auto out = exec.Exec(bg, {sshd.host, sshd.port, sshd.user, "password", "wrong"}, "true", 20);
             EXPECT_NE(out.error.message().find("server refused the password"), std::string::npos);
         }},
        {"host key refused", sshd.port,
         [&] {
             auto out = ClientExecutor({other.str("known_hosts")}).Exec(bg, key, "true", 20);
             EXPECT_NE(out.error.message().find("has changed"), std::string::npos) << out.error.message();
         }},
        {"handshake broken by the server", notSsh.port(),
         [&] {
             auto out = exec.Exec(bg, {"127.0.0.1", notSsh.port(), "u", "password", "pw"}, "true", 20);
             EXPECT_FALSE(out.ok());
         }},
        {"persistent client closed", sshd.port,
         [&] {
             auto client = OpenClient(bg, key, 20, opts);
             // A failing ASSERT returns from this lambda only; the loop below still counts what
             // was left open.
             ASSERT_TRUE(client) << client.error().message();
             EXPECT_TRUE((*client)->Exec(bg, "true", 20).ok());
             EXPECT_TRUE((*client)->Close());
         }},
        {"persistent client dropped without Close", sshd.port,
         [&] {
             // There is no Close here on purpose: the client goes out of scope at the end of the
             // lambda, and its destructor has to close the socket.
             auto client = OpenClient(bg, key, 20, opts);
             ASSERT_TRUE(client) << client.error().message();
             EXPECT_TRUE((*client)->Exec(bg, "true", 20).ok());
         }},
        {"persistent client closed during a command", sshd.port,
         [&] {
             auto client = OpenClient(bg, key, 20, opts);
             ASSERT_TRUE(client) << client.error().message();
             std::thread runner([&] { (void)(*client)->Exec(bg, "sleep 5", 30); });
             // Gives the runner time to get its command going, so that Close meets a busy
             // connection.
             std::this_thread::sleep_for(300ms);
             EXPECT_TRUE((*client)->Close());
             runner.join();
         }},
        {"shell closed", sshd.port,
         [&] {
             auto shell = OpenShell(bg, key, 80, 24, 20, opts);
             ASSERT_TRUE(shell) << shell.error().message();
             EXPECT_TRUE((*shell)->Close());
         }},
    };
    const pid_t self = getpid();
    // Taken once, after the listener and the key files are set up, and compared after every case,
    // so a descriptor leaked by one case also fails the later ones.
    const int fds = halvo::testing::OpenFdCount(self);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = halvo::testing::TcpConnectionsTo(self, c.port);
        c.run();
        // A shell closes on its own task: wait for it, with a bound.
        int now = before;
        // Polls for up to 5 seconds and stops as soon as the count is back to where it was; now
        // keeps the last reading for the check.
        for (int i = 0; i < 500 && (now = halvo::testing::TcpConnectionsTo(self, c.port)) > before; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(now, before);
        EXPECT_LE(halvo::testing::OpenFdCount(self), fds);
    }
}

// Closing says goodbye: the server logs the client's disconnect (not a
// dropped connection) and ends the login session at once.
TEST(SshdTest, CloseSendsDisconnect) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    auto client = OpenClient(Context::Background(), KeyTarget(sshd, sshd.key_ed25519), 20, {dir.str("known_hosts")});
    ASSERT_TRUE(client) << client.error().message();
    // A command first: its channel close is the last thing written before
    // the goodbye.
    ASSERT_TRUE((*client)->Exec(Context::Background(), "true", 20).ok());
    const auto ports = halvo::testing::LocalPortsOfConnectionsTo(getpid(), sshd.port);
    // Exactly one connection may be open, as the port in ports[0] is what ties the log line to
    // this client.
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_TRUE((*client)->Close());
    // The log is shared by all tests on this sshd; the client's port sets this connection's line
    // apart from the others.
    const std::string line = fmt::format("Received disconnect from 127.0.0.1 port {}:11:", ports[0]);
    bool seen = false;
    // The server writes its log in its own time, so the file is read again for up to 5 seconds
    // until the line turns up.
    for (int i = 0; i < 500 && !(seen = ReadFile(sshd.dir + "/sshd.log").find(line) != std::string::npos); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(seen) << line;
}
#endif

TEST(SshdTest, HostKeyIsLearnedOnceAndAChangeIsRefusedBeforeAuthentication) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    const std::string kh = dir.str("known_hosts");
    ClientExecutor exec({kh});
    const Target good = KeyTarget(sshd, sshd.key_ed25519);

    ASSERT_TRUE(exec.Exec(Context::Background(), good, "true", 20).ok());
    const std::string learned = ReadFile(kh);
    auto lines = Lines(learned);
    ASSERT_EQ(lines.size(), 1u);
    // An rfind limited to position 0 is a "starts with" check. The address is in brackets because
    // the port is not the default one.
    EXPECT_EQ(lines[0].rfind(fmt::format("[127.0.0.1]:{} ssh-ed25519 ", sshd.port), 0), 0u) << lines[0];
    ASSERT_TRUE(exec.Exec(Context::Background(), good, "true", 20).ok());
    // A second connection to a known host must leave the file unchanged to the byte, not merely
    // with the same number of entries.
    EXPECT_EQ(ReadFile(kh), learned);

    // The fingerprint the server really has.
    const std::string fingerprint = halvo::testing::Fingerprint(sshd.dir + "/ssh_host_ed25519_key.pub");
    // An empty fingerprint would make the search for it below match any message that names an
    // ssh-ed25519 key.
    ASSERT_FALSE(fingerprint.empty());

    TempDir keys;
    struct Case {
        std::string name, recorded_type, want;
    } cases[] = {
        {"same type, other key", "ed25519", "which does not match"},
        {"other type only", "ecdsa", "holds a key of another type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pub;
        MakeKey(keys, c.recorded_type, "", false, &pub);
        halvo::testing::WriteFile(kh, fmt::format("[127.0.0.1]:{} {}", sshd.port, pub));
        // A bad password: an authentication attempt would fail differently.
        auto out = exec.Exec(Context::Background(), {sshd.host, sshd.port, sshd.user, "password", "wrong"}, "true", 20);
        ASSERT_FALSE(out.ok());
        const std::string& msg = out.error.message();
        EXPECT_NE(msg.find(fmt::format("ssh host key for 127.0.0.1:{} has changed", sshd.port)), std::string::npos) << msg;
        // The message must show the key that the server presented, not the recorded one, so a user
        // can compare it with the real host.
        EXPECT_NE(msg.find("ssh-ed25519 key " + fingerprint), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.want), std::string::npos) << msg;
        EXPECT_EQ(Lines(ReadFile(kh)).size(), 1u) << "a refused key must not be recorded";
    }
}

TEST(SshdTest, ConcurrentFirstConnectionsRecordTheHostKeyOnce) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    ClientExecutor exec({dir.str("known_hosts")});
    std::vector<ExecOutcome> outs(8);
    std::vector<std::thread> threads;
    // All eight connections share one executor and start with no known_hosts file, so several may
    // find the key unknown at once. Looking it up and adding it must act as one step, or the key
    // would be recorded more than once.
    for (std::size_t i = 0; i < outs.size(); ++i)
        threads.emplace_back([&, i] {
            outs[i] = exec.Exec(Context::Background(), KeyTarget(sshd, sshd.key_ed25519), "echo " + std::to_string(i), 30);
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < outs.size(); ++i) {
        ASSERT_TRUE(outs[i].ok()) << outs[i].error.message();
        EXPECT_EQ(outs[i].result.stdout_text, std::to_string(i) + "\n");
    }
    EXPECT_EQ(Lines(ReadFile(dir.str("known_hosts"))).size(), 1u);
}

TEST(SshdTest, Ipv6LiteralHost) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    Relay relay("::1", sshd.port);
    HALVO_REQUIRE(relay.port() != 0, "an IPv6 loopback");
    TempDir dir;
    ClientExecutor exec({dir.str("known_hosts")});
    Target target = KeyTarget(sshd, sshd.key_ed25519, relay.port());
    // KeyTarget fills in the sshd's own host, so it is replaced here; only the relay listens on
    // the IPv6 address.
    target.host = "::1";
    auto out = exec.Exec(Context::Background(), target, "echo v6", 20);
    ASSERT_TRUE(out.ok()) << out.error.message();
    EXPECT_EQ(out.result.stdout_text, "v6\n");
    auto lines = Lines(ReadFile(dir.str("known_hosts")));
    ASSERT_EQ(lines.size(), 1u);
    // The entry is filed under the address and port the client dialled, the relay's, and not under
    // those of the sshd behind it.
    EXPECT_EQ(lines[0].rfind(fmt::format("[::1]:{} ", relay.port()), 0), 0u) << lines[0];
}

}  // namespace
}  // namespace halvo::sshx
