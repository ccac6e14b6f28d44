// The agent's SSH pool: its rules with a fake connection, then the real
// thing against the test sshd (one connection per session and server, a
// dead connection replaced once, a frozen peer found in seconds).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "api/agent_run.h"
#include "api/agent_ssh.h"
#include "api/server_admin.h"
#include "base/ids.h"
#include "base/text.h"
#include "credential/secret_store.h"
#include "store/audit.h"
#include "store/db.h"
#include "store/inventory.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using namespace std::chrono_literals;
using halvo::testing::IsolatedHome;
using halvo::testing::OpenMigratedStore;
using halvo::testing::ReadFile;
using halvo::testing::TempDir;
using halvo::testing::TestSshd;

// ---------------------------------------------------------------- fakes

// What the fake connections share with the test.
struct FakeNet {
    // Guards the counters, which several threads change at once. The hook below is called without
    // it, so it may block.
    std::mutex mu;
    int opens = 0;
    int closes = 0;
    int aliveCalls = 0;
    // Counts down by one with each refused open: with 1, the next open fails and the one after it
    // works.
    int failOpens = 0;  // the next opens that fail
    // Runs inside the opener, outside every pool lock.
    std::function<void()> duringOpen;
};

// One fake connection as the test sees it; outlives the client.
struct FakeConn {
    // Set to false by a test to play a connection that died without being closed.
    std::atomic<bool> alive{true};
    // Set by Close and kept apart from alive, so a test can tell a connection the pool closed from
    // one that died.
    std::atomic<bool> closed{false};
    std::atomic<int> inFlight{0};
    // Stays true once two commands have met on this connection, so it can be checked after the
    // threads are done.
    std::atomic<bool> overlapped{false};
};

// Shares its record with the test, which can still read it after the pool has destroyed the
// client. The net is held by reference and must outlive the client.
class FakeClient final : public AgentSSHClient {
public:
    FakeClient(FakeNet& net, std::shared_ptr<FakeConn> conn, int id) : net_(net), conn_(std::move(conn)), id_(id) {}
    bool Alive() override {
        std::lock_guard<std::mutex> g(net_.mu);
        ++net_.aliveCalls;
        return conn_->alive && !conn_->closed;
    }
    Status Close() override {
        std::lock_guard<std::mutex> g(net_.mu);
        // Counts calls, not connections: closing the same connection twice adds two.
        ++net_.closes;
        conn_->closed = true;
        return Ok();
    }
    // "exit N" exits with N; "fail" fails; anything else echoes with the
    // connection's number. A dead or closed connection fails everything.
    sshx::ExecOutcome Exec(const Context&, const std::string& command, int) override {
        // The increment returns the new count, so 2 or more means that another command is still
        // inside on this connection.
        if (++conn_->inFlight > 1) conn_->overlapped = true;
        // Keeps each command inside long enough for another thread to run into it, if the entry's
        // lock did not hold it back.
        std::this_thread::sleep_for(1ms);
        sshx::ExecOutcome out;
        if (!conn_->alive || conn_->closed) {
            out.error = Error::New("connection " + std::to_string(id_) + " lost");
        } else if (command == "fail") {
            out.error = Error::New("context deadline exceeded");
        } else if (command.rfind("exit ", 0) == 0) {
            // The prefix is five characters long, so "exit 3" leaves "3". The error stays empty,
            // which makes a non-zero exit a success.
            out.result.exit_code = std::stoi(command.substr(5));
        } else {
            out.result.stdout_text = std::to_string(id_) + ":" + command;
        }
        --conn_->inFlight;
        return out;
    }

private:
    FakeNet& net_;
    std::shared_ptr<FakeConn> conn_;
    int id_;
};

// Members are destroyed in reverse order: the pool and its clients go first, while the net they
// refer to still exists. The opener captures this, so the object must stay where it was built.
struct FakePool {
    FakeNet net;
    std::vector<std::shared_ptr<FakeConn>> conns;  // in opening order
    AgentSSHPool pool{[this](const Context&, const sshx::Target&, int) -> Result<std::unique_ptr<AgentSSHClient>> {
        // Called before the lock is taken, so that two openers can wait for each other inside the
        // hook.
        if (net.duringOpen) net.duringOpen();
        std::lock_guard<std::mutex> g(net.mu);
        if (net.failOpens > 0) {
            --net.failOpens;
            return Fail("dial tcp: connection refused");
        }
        conns.push_back(std::make_shared<FakeConn>());
        // The number is the count of successful opens, so connection 1 is conns[0], and a refused
        // open uses up no number.
        return std::unique_ptr<AgentSSHClient>(std::make_unique<FakeClient>(net, conns.back(), ++net.opens));
    }};

    sshx::ExecOutcome Run(const std::string& session, const std::string& server, const std::string& command) {
        return pool.Run(Context::Background(), session, server, command, sshx::Target{}, 30);
    }
    int Opens() {
        std::lock_guard<std::mutex> g(net.mu);
        return net.opens;
    }
    int Closes() {
        std::lock_guard<std::mutex> g(net.mu);
        return net.closes;
    }
};

// ---------------------------------------------------------------- pool rules

TEST(AgentSSHPool, OneConnectionPerSessionAndServer) {
    FakePool p;
    // The number before the colon tells which connection ran the command: "1:a" is command "a" on
    // the first one opened.
    EXPECT_EQ(p.Run("s1", "srv", "a").result.stdout_text, "1:a");
    EXPECT_EQ(p.Run("s1", "srv", "b").result.stdout_text, "1:b");
    EXPECT_EQ(p.Run("s2", "srv", "c").result.stdout_text, "2:c");
    EXPECT_EQ(p.Run("s1", "other", "d").result.stdout_text, "3:d");
    EXPECT_EQ(p.Opens(), 3);
    EXPECT_EQ(p.Closes(), 0);

    // The end of a run closes the session's connections only.
    p.pool.CloseForSession("s1");
    // Session s1 holds connections 1 and 3, to "srv" and to "other"; s2 holds connection 2. Two
    // closes are therefore expected, at indexes 0 and 2.
    EXPECT_EQ(p.Closes(), 2);
    EXPECT_TRUE(p.conns[0]->closed && p.conns[2]->closed && !p.conns[1]->closed);
    // The closed session starts again with a fourth connection, while s2 below still runs on its
    // second.
    EXPECT_EQ(p.Run("s1", "srv", "e").result.stdout_text, "4:e");
    EXPECT_EQ(p.Run("s2", "srv", "f").result.stdout_text, "2:f");
    // A session without entries returns early, so the count of closes stays at 2.
    p.pool.CloseForSession("never-ran");
    EXPECT_EQ(p.Closes(), 2);
}

TEST(AgentSSHPool, WhatIsRetriedAndWhatIsNot) {
    struct Case {
        std::string name;
        bool connectionDies;  // before the command
        int failOpens;        // opens failing after the first connection
        std::string command;
        bool ok;
        std::string out;
        int exitCode;
        std::string err;
        // Totals since the pool was made, taken before the "next" command. The warm-up's open is
        // included, so 1 means that nothing was opened after it.
        int opens, closes, aliveCalls;
    } cases[] = {
        // A non-zero exit is a success of the run: never retried, Alive not asked.
        {"non-zero exit", false, 0, "exit 3", true, "", 3, "", 1, 0, 0},
        // A failure on a live connection is the command's own.
        {"time-out on a live connection", false, 0, "fail", false, "", 0, "context deadline exceeded", 1, 0, 1},
        // A dead connection: one reconnect, the command runs again there.
        {"dead connection", true, 0, "x", true, "2:x", 0, "", 2, 1, 1},
        // The reconnect fails: the first failure, not the dial error.
        {"dead connection, reconnect fails", true, 1, "x", false, "", 0, "connection 1 lost", 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePool p;
        // Puts connection 1 into the pool. A successful command does not ask Alive, so that
        // counter is still 0 afterwards.
        ASSERT_TRUE(p.Run("s", "srv", "warm").ok());
        // Changed only after the warm-up, so the pool still holds the connection and has to find
        // out by itself that it is dead.
        p.conns[0]->alive = !c.connectionDies;
        p.net.failOpens = c.failOpens;
        const auto out = p.Run("s", "srv", c.command);
        EXPECT_EQ(out.ok(), c.ok) << out.error.message();
        EXPECT_EQ(out.result.stdout_text, c.out);
        EXPECT_EQ(out.result.exit_code, c.exitCode);
        EXPECT_EQ(out.error.empty() ? "" : out.error.message(), c.err);
        EXPECT_EQ(p.Opens(), c.opens);
        EXPECT_EQ(p.Closes(), c.closes);
        EXPECT_EQ(p.net.aliveCalls, c.aliveCalls);
        // The next command finds a usable connection or opens one; the dead
        // one is never used again.
        const auto next = p.Run("s", "srv", "next");
        ASSERT_TRUE(next.ok()) << next.error.message();
        // In both dead cases connection 1 has left the table. If the reconnect worked, "next" runs
        // on the stored connection 2; if it failed, the refused open is used up by now and "next"
        // opens connection 2 itself.
        if (c.connectionDies) {
            EXPECT_NE(next.result.stdout_text, "1:next");
        } else {
            EXPECT_EQ(next.result.stdout_text, "1:next");
        }
    }
}

TEST(AgentSSHPool, AFailedOpenStoresNothing) {
    FakePool p;
    p.net.failOpens = 1;
    auto out = p.Run("s", "srv", "x");
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(out.error.message(), "dial tcp: connection refused");
    EXPECT_EQ(out.result.stdout_text, "");
    // Had the failed open left something in the table, this command could not open a connection.
    // It does, and gets number 1.
    EXPECT_EQ(p.Run("s", "srv", "y").result.stdout_text, "1:y");
}

TEST(AgentSSHPool, DropEntryLeavesANewerEntryAlone) {
    FakePool p;
    const Context ctx = Context::Background();
    auto first = p.pool.Acquire(ctx, "s", "srv", 30, {});
    ASSERT_TRUE(first);
    // Takes the entry out of the table and closes connection 1, but the test's own pointer keeps
    // the entry object alive.
    p.pool.DropEntry("s", "srv", *first);
    auto second = p.pool.Acquire(ctx, "s", "srv", 30, {});
    ASSERT_TRUE(second);
    // The first entry still exists, so the second cannot have been given its address: different
    // pointers do mean different entries.
    ASSERT_NE(*first, *second);
    // A late drop of the old entry closes the old connection again, nothing else.
    p.pool.DropEntry("s", "srv", *first);
    // The second connection, at index 1, must not be touched by the late drop, which compares
    // entry pointers and not just keys.
    EXPECT_FALSE(p.conns[1]->closed);
    auto again = p.pool.Acquire(ctx, "s", "srv", 30, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *second);
    EXPECT_EQ(p.Opens(), 2);
}

TEST(AgentSSHPool, TwoTasksOpeningOneKeyKeepOneConnection) {
    FakePool p;
    // Both openers run before either stores its entry.
    std::mutex mu;
    std::condition_variable cv;
    int inOpener = 0;
    // Each opener announces itself and waits until both are inside, so both have missed the table
    // before either can store. Were opening done under the table lock, the second could not
    // arrive: the wait would end after ten seconds and the count of 2 below would fail instead of
    // the test hanging.
    p.net.duringOpen = [&] {
        std::unique_lock<std::mutex> lk(mu);
        ++inOpener;
        cv.notify_all();
        cv.wait_for(lk, 10s, [&] { return inOpener == 2; });
    };
    // Placeholders that the threads overwrite. They are read only after both joins, so they need
    // no lock.
    Result<AgentSSHPool::EntryPtr> a = Fail("unset"), b = Fail("unset");
    std::thread ta([&] { a = p.pool.Acquire(Context::Background(), "s", "srv", 30, {}); });
    std::thread tb([&] { b = p.pool.Acquire(Context::Background(), "s", "srv", 30, {}); });
    ta.join();
    tb.join();
    ASSERT_EQ(inOpener, 2);
    ASSERT_TRUE(a && b);
    // Both callers must get the same entry, whichever of them stored it: the loser returns the
    // winner's entry, not its own.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(p.Opens(), 2);
    EXPECT_EQ(p.Closes(), 1);
    // The loser closed its own connection; the kept one is open.
    EXPECT_NE(p.conns[0]->closed.load(), p.conns[1]->closed.load());
    EXPECT_TRUE((*a)->client->Alive());
}

TEST(AgentSSHPool, CommandsOnOneConnectionNeverOverlap) {
    FakePool p;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads send 20 commands each, 80 in all, to one key. Each command stays in the fake
    // for at least a millisecond, so the threads do contend for the connection.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                if (!p.Run("s", "srv", "x").ok()) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Racing first commands may each open; one connection stays.
    EXPECT_EQ(p.Opens() - p.Closes(), 1);
    for (const auto& c : p.conns) EXPECT_FALSE(c->overlapped.load());
}

// Records what the executor was handed.
class RecordingExecutor final : public sshx::Executor {
public:
    // The const interface is called from the pool, so the records are mutable and guarded by their
    // own mutex. Copying the secret here lets the test see it after the pool has wiped its copies.
    sshx::ExecOutcome Exec(const Context&, const sshx::Target& target, const std::string& command,
                           int timeout) const override {
        std::lock_guard<std::mutex> g(mu);
        secrets.push_back(target.secret);
        commands.push_back(command);
        timeouts.push_back(timeout);
        return outcome;
    }
    mutable std::mutex mu;
    mutable std::vector<std::string> secrets, commands;
    mutable std::vector<int> timeouts;
    // Returned unchanged by each call until a test replaces it.
    sshx::ExecOutcome outcome;
};

TEST(AgentSSHPool, ExecutorBackedConnectionsOpenNothingAndNeverRetry) {
    auto exec = std::make_shared<RecordingExecutor>();
    exec->outcome.error = Error::New("broken pipe");
    AgentSSHPool pool(AgentSSHOpenerFromExecutor(exec));
    const sshx::Target target{"h", 22, "u", "password", "pw"};
    auto out = pool.Run(Context::Background(), "s", "srv", "uptime", target, 45);
    // These clients report themselves alive even after an error, so Run takes the failure as the
    // command's own and returns it without a second attempt.
    EXPECT_EQ(out.error.message(), "broken pipe");
    EXPECT_EQ(exec->commands, std::vector<std::string>{"uptime"});  // no second attempt
    EXPECT_EQ(exec->timeouts, std::vector<int>{45});
    EXPECT_EQ(exec->secrets, std::vector<std::string>{"pw"});

    // Finds the entry that Run stored, so nothing is opened. The pointer is kept so the client can
    // still be called once the session has been closed.
    auto entry = pool.Acquire(Context::Background(), "s", "srv", 45, target);
    ASSERT_TRUE(entry);
    EXPECT_TRUE((*entry)->client->Alive());
    // Closing wipes the secret the client kept.
    pool.CloseForSession("s");
    exec->outcome = {};
    (void)(*entry)->client->Exec(Context::Background(), "true", 5);
    // The closed client still passes commands on, but the target it copies for each of them has
    // lost its secret.
    EXPECT_EQ(exec->secrets.back(), "");
}

// ---------------------------------------------------------------- the test sshd

class AgentSSHLive : public ::testing::Test {
protected:
    // Each test gets a store of its own, so the fixed server name and the exact count of log rows
    // cannot clash with another test.
    void SetUp() override {
        st_ = OpenMigratedStore(dir_.str("agent.db"));
        ASSERT_TRUE(st_);
        // No executor given: the pool keeps real connections open.
        svc_ = Service::NewServiceWithAdapters(st_, credential::DefaultStore());
    }
#ifndef _WIN32
    // GoogleTest calls this even when an ASSERT ended the test early, so a process frozen by a
    // test does not stay behind.
    void TearDown() override {
        for (pid_t pid : stopped_) {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGKILL);
        }
    }
#endif

    // Registers the test sshd as a stored server with key login and returns its id, which the
    // commands and the pool use as their key.
    std::string Server(const TestSshd& sshd) {
        model::CreateServerInput in;
        in.name = "agent-box";
        in.host = sshd.host;
        in.port = sshd.port;
        in.username = sshd.user;
        in.auth_type = "ssh_key";
        in.secret = ReadFile(sshd.key_ed25519);
        auto s = CreateServerWithSecret(*svc_, Context::Background(), in);
        // EXPECT and not ASSERT, because ASSERT returns without a value and works only in void
        // functions. On failure the caller gets an empty id.
        EXPECT_TRUE(s) << s.error().message();
        return s ? s->id : "";
    }
    // Resolves the stored server into a target with the service's own function, for tests that
    // drive a pool or an opener directly.
    sshx::Target Target(const std::string& id) {
        auto server = store::GetServer(Context::Background(), *st_, id);
        EXPECT_TRUE(server);
        auto t = SshTargetForServer(*svc_, Context::Background(), *server);
        EXPECT_TRUE(t);
        return t ? *t : sshx::Target{};
    }
    // The pid of the sshd process serving the connection: the parent of the
    // command's shell.
    std::string Parent(const std::string& session, const std::string& id) {
        // The spaces around the id check the trimming: if they reached the pool's key, these
        // commands would not share a connection with a service action on the plain id.
        auto r = AgentExecSSH(*svc_, Context::Background(), session,
                              model::SSHExecInput{.server_id = " " + id + " ", .command = "echo $PPID",
                                                  .actor_type = "agent", .agent_name = "HalvoAgent",
                                                  .task_id = session, .timeout_seconds = 20});
        EXPECT_TRUE(r) << r.error().message();
        if (!r) return "";
        EXPECT_EQ(r->status, "success") << r->stderr_text;
        return std::string(TrimSpace(r->stdout_text));
    }
    // The sshd's processes are signalled directly: only where the test runs
    // beside it as a POSIX process.
#ifndef _WIN32
    static pid_t ParentOf(pid_t pid) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), {});
        // The line reads "pid (name) state ppid ...", and the name may itself hold spaces or
        // brackets, so the last bracket counts. From "42 (a) b) S 7" this leaves "S 7": state S,
        // parent 7.
        auto close = stat.rfind(')');
        // A process that is gone has no stat file, so the text is empty and the answer is 0.
        if (close == std::string::npos) return 0;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        return ppid;
    }
    // Only processes of this sshd are ever signalled.
    static void ExpectServedBySshd(pid_t pid) {
        const char* sshdPid = std::getenv("SSHD_PID");
        ASSERT_NE(sshdPid, nullptr) << "SSHD_PID is not set";
        const pid_t root = std::atoi(sshdPid);
        pid_t p = pid;
        // Climbs at most four parents, since the process serving a connection need not be a direct
        // child of the listening sshd. It stops at pid 1, or at 0 when a process on the way has
        // vanished.
        for (int depth = 0; depth < 4 && p > 1; ++depth) {
            p = ParentOf(p);
            if (p == root) return;
        }
        FAIL() << pid << " is not a child of the test sshd " << root;
    }
    static bool WaitGone(pid_t pid) {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            // Signal 0 sends nothing and only checks that the pid exists. A killed process keeps
            // its pid until its parent reaps it, so this can take a moment after SIGKILL.
            if (::kill(pid, 0) != 0 || ParentOf(pid) == 0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

#endif

    // Destroyed in reverse order: the service and the store are released before the directory and
    // the home they were set up in.
    IsolatedHome home_;
    TempDir dir_;
    std::shared_ptr<store::Store> st_;
    std::shared_ptr<Service> svc_;
    // Processes frozen with SIGSTOP, for TearDown to resume and kill.
    std::vector<pid_t> stopped_;
};

TEST_F(AgentSSHLive, OneConnectionPerSessionUntilTheRunEnds) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::string id = Server(sshd);
    const std::string a1 = Parent("sess-a", id);
    ASSERT_FALSE(a1.empty());
    // The same parent pid means that the same sshd process served both commands, hence one
    // connection.
    EXPECT_EQ(Parent("sess-a", id), a1);
    const std::string b = Parent("sess-b", id);
    EXPECT_NE(b, a1);
    // Service actions of the session share its connection to the service's server.
    model::CreateServiceInput web;
    web.server_id = id;
    web.name = "web";
    // The status command prints its parent as well, so the service action shows which connection
    // it ran on.
    web.status_command = "echo $PPID";
    ASSERT_TRUE(store::CreateService(Context::Background(), *st_, web));
    auto status = AgentExecService(*svc_, Context::Background(), "sess-a",
                                   model::ServiceOperationInput{.server_id = id, .service_name = "web",
                                                                .action = "status", .timeout_seconds = 20});
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(TrimSpace(status->stdout_text), a1) << status->stderr_text;
    svc_->AgentSSH().CloseForSession("sess-a");
    // Closing the session ended its connection, so the next command is served by another process.
    // Session b, checked next, keeps its own.
    EXPECT_NE(Parent("sess-a", id), a1);
    EXPECT_EQ(Parent("sess-b", id), b);
    svc_->AgentSSH().CloseForSession("sess-a");
    svc_->AgentSSH().CloseForSession("sess-b");
}

#ifndef _WIN32  // signals the sshd's processes
TEST_F(AgentSSHLive, AKilledConnectionCostsOneReconnectNotTheResult) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::string id = Server(sshd);
    std::atomic<int> opens{0};
    auto real = DefaultAgentSSHOpener(svc_->SshOptions());
    // A pool of the test's own, wrapped around the real opener, so that connections can be
    // counted. The lambda refers to locals declared before the pool, which therefore outlive it.
    AgentSSHPool pool([&](const Context& ctx, const sshx::Target& t, int timeout) {
        ++opens;
        return real(ctx, t, timeout);
    });
    const sshx::Target target = Target(id);
    auto run = [&] { return pool.Run(Context::Background(), "s", id, "echo $PPID", target, 20); };

    auto first = run();
    ASSERT_TRUE(first.ok()) << first.error.message();
    // The output is the pid and a newline; atoi stops at the newline.
    const pid_t served = std::atoi(first.result.stdout_text.c_str());
    ExpectServedBySshd(served);
    ASSERT_EQ(::kill(served, SIGKILL), 0);
    // The process must be gone before the next command, so that this command meets a dead
    // connection and not one about to die.
    ASSERT_TRUE(WaitGone(served));

    auto second = run();
    ASSERT_TRUE(second.ok()) << second.error.message();
    // The caller sees a plain success: Run noticed the dead connection, opened a second and ran
    // the command again there, under a new pid.
    EXPECT_NE(std::atoi(second.result.stdout_text.c_str()), served);
    EXPECT_EQ(opens.load(), 2);
    // A third command prints the same pid as the second and opens nothing, so the replacement was
    // stored in the pool.
    EXPECT_EQ(run().result.stdout_text, second.result.stdout_text);
    EXPECT_EQ(opens.load(), 2);
    pool.CloseForSession("s");
}

TEST_F(AgentSSHLive, AliveAnswersFalseQuicklyOnAFrozenPeer) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::string id = Server(sshd);
    // Opened with a command-sized time-out, as the pool does.
    auto client = DefaultAgentSSHOpener(svc_->SshOptions())(Context::Background(), Target(id), 600);
    ASSERT_TRUE(client) << client.error().message();
    auto out = (*client)->Exec(Context::Background(), "echo $PPID", 20);
    ASSERT_TRUE(out.ok()) << out.error.message();
    const pid_t served = std::atoi(out.result.stdout_text.c_str());
    ExpectServedBySshd(served);
    // Shows that the check says true on a healthy connection, so the false below comes from the
    // freeze.
    ASSERT_TRUE((*client)->Alive());

    // A stopped process keeps its TCP connection open and merely stops answering. No error
    // arrives, so only a time limit on the answer can reveal it.
    ASSERT_EQ(::kill(served, SIGSTOP), 0);
    // Noted right after the stop, so TearDown handles the process even if a later check fails.
    stopped_.push_back(served);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE((*client)->Alive());
    // Alive has to keep to its own limit, with three seconds to spare. Waiting for the 600 seconds
    // given at opening would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, sshx::kAliveTimeout + 3s);
    EXPECT_TRUE((*client)->Close());
}

#endif

TEST_F(AgentSSHLive, AgentCommandsAreAuditedAsTheAgent) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::string id = Server(sshd);
    // A new name for each run, so mkdir cannot fail on a directory left by an earlier one.
    const std::string scratch = "/tmp/halvo-agent-" + NewUUID();
    agent::ToolCall call{"c1", "run_command",
                         agent::JsonMap{{"server_id", id}, {"command", "mkdir " + scratch}, {"reason", "make room"}}};
    auto made = ExecuteAgentTool(*svc_, Context::Background(), "sess-audit", false, call);
    ASSERT_FALSE(made.is_error) << made.content;
    // The second call gives no reason, so the two log rows differ in that field. rmdir also
    // succeeds only if mkdir really made the directory on the server.
    call.arguments = agent::JsonMap{{"server_id", id}, {"command", "rmdir " + scratch}};
    ASSERT_FALSE(ExecuteAgentTool(*svc_, Context::Background(), "sess-audit", false, call).is_error);
    svc_->AgentSSH().CloseForSession("sess-audit");

    auto logs = store::ListOperationLogs(Context::Background(), *st_, model::ListOperationLogsFilter{});
    ASSERT_TRUE(logs) << logs.error().message();
    // One row for each tool call: opening and closing the pooled connection adds none.
    ASSERT_EQ(logs->size(), 2u);
    for (const auto& log : *logs) {
        EXPECT_EQ(log.actor_type, "agent");
        EXPECT_EQ(log.actor_id, "");
        EXPECT_EQ(log.agent_name, "HalvoAgent");
        EXPECT_EQ(log.task_id, "sess-audit");
        EXPECT_EQ(log.server_id, id);
        EXPECT_EQ(log.status, "success");
    }
    // Compared as a set, so the test does not depend on the order in which the rows are listed.
    const auto reasons = std::set<std::string>{(*logs)[0].reason, (*logs)[1].reason};
    EXPECT_EQ(reasons, (std::set<std::string>{"make room", ""}));
}

}  // namespace
}  // namespace halvo::api
