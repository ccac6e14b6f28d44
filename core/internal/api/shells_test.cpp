// ssh.shell.*: the five methods through Service::Handle against the test
// sshd, the ssh.shell.output events and the shells table.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "api/dispatcher.h"
#include "api/service.h"
#include "api/shells.h"
#include "base/ids.h"
#include "credential/secret_store.h"
#include "store/db.h"
#include "migrated_store.h"
#include "testkeys.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using halvo::testing::IsolatedHome;
using halvo::testing::OpenMigratedStore;
using halvo::testing::ReadFile;
using halvo::testing::TempDir;
using halvo::testing::TestSshd;
using namespace std::chrono_literals;

// Returns the member names in the object's own iteration order, so comparing the vector checks the
// order of the members as well as their presence.
std::vector<std::string> Keys(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
}

// Collects pushed events. The sink shares the state: a forwarder thread may
// still call it after the test that made it has ended.
class Events {
public:
    EventSink Sink() {
        return [s = s_](const std::string& method, const Json& params) {
            // Waiters test their conditions under this same mutex, so an event cannot slip in
            // between a waiter's check and its sleep.
            std::lock_guard<std::mutex> g(s->mu);
            s->events.push_back({method, params});
            s->cv.notify_all();
        };
    }
    // The events of one session, once its closing event has come.
    std::vector<Json> UntilClosed(const std::string& id, std::chrono::milliseconds limit = 20s) {
        // A timeout is not reported here: whatever has arrived is returned, possibly nothing.
        // Callers therefore check that the vector is not empty and that its last event is the
        // closing one.
        std::unique_lock<std::mutex> lk(s_->mu);
        s_->cv.wait_for(lk, limit, [&] { return ClosedLocked(id); });
        return OfLocked(id);
    }
    // Waits until the session's output so far contains the text.
    bool WaitFor(const std::string& id, const std::string& text, std::chrono::milliseconds limit = 10s) {
        // The search runs over the joined output, so a text split between two events is still
        // found. It also covers what came before the call, so a text already printed once matches
        // immediately; to wait for a repeat, look for something new next to it.
        std::unique_lock<std::mutex> lk(s_->mu);
        return s_->cv.wait_for(lk, limit, [&] { return OutputLocked(id).find(text) != std::string::npos; });
    }
    std::string Output(const std::string& id) {
        std::lock_guard<std::mutex> g(s_->mu);
        return OutputLocked(id);
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> g(s_->mu);
        return s_->events.size();
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::pair<std::string, Json>> events;
    };
    // The caller holds the mutex, as for the other two Locked helpers; it is not recursive, so
    // they must not lock it again. The method name is checked before the session filter, so a
    // stray event fails the test whatever session it names.
    std::vector<Json> OfLocked(const std::string& id) {
        std::vector<Json> out;
        for (auto& [m, p] : s_->events) {
            EXPECT_EQ(m, "ssh.shell.output");
            if (p.value("session_id", "") == id) out.push_back(p);
        }
        return out;
    }
    bool ClosedLocked(const std::string& id) {
        for (auto& p : OfLocked(id))
            if (p.value("closed", false)) return true;
        return false;
    }
    std::string OutputLocked(const std::string& id) {
        std::string all;
        for (auto& p : OfLocked(id)) all += p.value("output", "");
        return all;
    }
    std::shared_ptr<State> s_ = std::make_shared<State>();
};

// Fixture that drives a real service in process through Handle, over a migrated store in a
// temporary directory. It starts without an event sink, in which state output waits for
// ssh.shell.read; tests that want events call WithEvents before opening the shell.
class Shells : public ::testing::Test {
protected:
    void SetUp() override {
        st_ = OpenMigratedStore(dir_.str("shells.db"));
        // A fatal failure in SetUp keeps the test body from running, so the tests may use svc_
        // without checking it.
        ASSERT_TRUE(st_);
        svc_ = Service::NewServiceWithAdapters(st_, nullptr);
    }
    void WithEvents() { svc_->SetEventSink(events_.Sink()); }
    Json Call(const std::string& method, const Json& params) {
        return svc_->Handle(Context::Background(), Json(1), method, params);
    }
    // Fails the test when the reply is an error but lets it go on with a null value: gtest's fatal
    // ASSERT macros cannot be used in a function that returns something.
    Json Ok(const std::string& method, const Json& params) {
        auto r = Call(method, params);
        EXPECT_TRUE(r.contains("result")) << method << " " << EncodeJson(params) << " -> " << EncodeJson(r);
        return r.contains("result") ? r["result"] : Json();
    }
    Json Err(const std::string& method, const Json& params) {
        auto r = Call(method, params);
        EXPECT_TRUE(r.contains("error")) << method << " " << EncodeJson(params) << " -> " << EncodeJson(r);
        return r.contains("error") ? r["error"] : Json();
    }
    // Stores a server with the private key as its secret and returns the new id, so that a later
    // open needs nothing but that id.
    std::string Server(const TestSshd& sshd, const std::string& key_text, const std::string& name = "sh-1") {
        auto s = Ok("servers.create", Json{{"name", name},
                                           {"host", sshd.host},
                                           {"port", sshd.port},
                                           {"username", sshd.user},
                                           {"auth_type", "ssh_key"},
                                           {"secret", key_text}});
        return s.value("id", "");
    }
    // Zero columns and rows ask for the default terminal, 120 by 32, as the stty checks below
    // show.
    std::string Open(const std::string& serverId, int cols = 0, int rows = 0) {
        auto r = Ok("ssh.shell.open", Json{{"server_id", serverId}, {"cols", cols}, {"rows", rows}});
        return r.value("session_id", "");
    }
    // Polls ssh.shell.read until the output contains the text (no sink).
    std::string ReadUntil(const std::string& id, const std::string& text, Json* last = nullptr) {
        // A read hands out what has come since the previous one, so the pieces are joined here.
        // The wait is bounded at 1000 rounds of 10 ms, about ten seconds plus the calls, and ends
        // early when the shell has closed, since no more text can follow.
        std::string all;
        for (int i = 0; i < 1000; ++i) {
            auto r = Ok("ssh.shell.read", Json{{"session_id", id}});
            all += r.value("output", "");
            if (last) *last = r;
            if (all.find(text) != std::string::npos || r.value("closed", false)) break;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_NE(all.find(text), std::string::npos) << all;
        return all;
    }

    IsolatedHome home_;  // the vault lives in it
    // Members are destroyed in reverse order, so the fixture lets go of the service before the
    // store, and of both before the directories that hold their files.
    TempDir dir_;
    std::shared_ptr<store::Store> st_;
    std::shared_ptr<Service> svc_;
    Events events_;
};

TEST_F(Shells, RequestErrors) {
    auto e = Err("ssh.shell.open", Json{{"server_id", "  "}});
    EXPECT_EQ(e["code"], "internal_error");
    EXPECT_EQ(e["message"], "server id is required");
    // A well-formed id that no server has: this is reported as not_found, unlike the blank id
    // above, which is an internal_error.
    e = Err("ssh.shell.open", Json{{"server_id", NewUUID()}});
    EXPECT_EQ(e["code"], "not_found");
    // This server is created without an auth type or secret, so the open fails after the server
    // has been found; the size check then shows that a failed open leaves no entry in the table.
    auto bare = Ok("servers.create", Json{{"name", "bare"}, {"host", "127.0.0.1"}, {"username", "ops"}});
    e = Err("ssh.shell.open", Json{{"server_id", bare["id"]}});
    EXPECT_EQ(e["code"], "internal_error");
    EXPECT_EQ(svc_->Shells().Size(), 0u);
    e = Err("ssh.shell.open", Json::object());
    EXPECT_EQ(e["message"], "server id is required");
    // A string where a number belongs is refused while the parameters are read, before the unknown
    // server id can matter; otherwise the code would be not_found.
    e = Err("ssh.shell.open", Json{{"server_id", "x"}, {"cols", "80"}});
    EXPECT_EQ(e["code"], "bad_request");
    auto none = svc_->Handle(Context::Background(), Json(1), "ssh.shell.open", RawParams{});
    EXPECT_EQ(none["error"]["message"], "invalid params: unexpected end of JSON input");

    // One parameter object serves the three methods: the session id is checked first, so the
    // missing size for resize and the extra input for read make no difference to the answer.
    for (const std::string m : {"ssh.shell.write", "ssh.shell.read", "ssh.shell.resize"}) {
        SCOPED_TRACE(m);
        e = Err(m, Json{{"session_id", " \t"}, {"input", "x"}});
        EXPECT_EQ(e["message"], "ssh shell session id is required");
        e = Err(m, Json{{"session_id", "rpc-nope"}, {"input", "x"}});
        EXPECT_EQ(e["message"], "ssh shell session not found");
        EXPECT_EQ(e["code"], "internal_error");
    }
    // Closing is idempotent: an id that was never in the table gets the same success twice, with
    // the id echoed as the operation id.
    for (int i = 0; i < 2; ++i) {
        auto c = Ok("ssh.shell.close", Json{{"session_id", "rpc-nope"}});
        EXPECT_EQ(c, (Json{{"operation_id", "rpc-nope"}, {"status", "success"}, {"message", "closed"}}));
    }
}

TEST_F(Shells, OpenWriteResizeCloseWithEvents) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    WithEvents();
    const std::string serverId = Server(sshd, ReadFile(sshd.key_ed25519));
    auto open = Ok("ssh.shell.open", Json{{"server_id", "  " + serverId + " "}, {"cols", 0}, {"rows", 0},
                                          {"timeout_seconds", 0}});
    EXPECT_EQ(Keys(open), (std::vector<std::string>{"session_id", "server_id", "server_name", "host", "port",
                                                     "username", "output"}));
    const std::string id = open["session_id"];
    EXPECT_EQ(id.rfind("rpc-", 0), 0u);
    EXPECT_EQ(open["server_id"], serverId);
    EXPECT_EQ(open["server_name"], "sh-1");
    EXPECT_EQ(open["host"], sshd.host);
    EXPECT_EQ(open["port"], sshd.port);
    EXPECT_EQ(open["username"], sshd.user);
    EXPECT_EQ(open["output"], "");
    EXPECT_EQ(svc_->Shells().Size(), 1u);

    // stty prints rows before columns, so "32 120" is the default of 120 columns by 32 rows, seen
    // from inside the remote terminal.
    auto w = Ok("ssh.shell.write", Json{{"session_id", id}, {"input", "stty size\n"}});
    EXPECT_EQ(w, (Json{{"operation_id", id}, {"status", "success"}, {"message", "sent"}}));
    EXPECT_TRUE(events_.WaitFor(id, "32 120")) << events_.Output(id);

    auto rs = Ok("ssh.shell.resize", Json{{"session_id", id}, {"cols", 100}, {"rows", 40}});
    EXPECT_EQ(rs, (Json{{"operation_id", id}, {"status", "success"}, {"message", "resized"}}));
    // A session id with blanks around it is found, and echoed as sent.
    w = Ok("ssh.shell.write", Json{{"session_id", " " + id + "  "}, {"input", "stty size\n"}});
    EXPECT_EQ(w["operation_id"], " " + id + "  ");
    EXPECT_TRUE(events_.WaitFor(id, "40 100")) << events_.Output(id);
    // Zero in a resize means the default size again, not "leave as it is": the terminal goes from
    // 100 by 40 back to 120 by 32.
    Ok("ssh.shell.resize", Json{{"session_id", id}, {"cols", 0}, {"rows", 0}});
    // "32 120" is already in the collected output from the first command, so END marks the new
    // answer. The quotes keep the terminal's echo of the typed line, which shows E''ND, from
    // matching; the shell joins the pieces and prints END.
    Ok("ssh.shell.write", Json{{"session_id", id}, {"input", "stty size; echo E''ND\n"}});
    EXPECT_TRUE(events_.WaitFor(id, "32 120\r\nEND")) << events_.Output(id);

    auto c = Ok("ssh.shell.close", Json{{"session_id", id}});
    EXPECT_EQ(c, (Json{{"operation_id", id}, {"status", "success"}, {"message", "closed"}}));
    auto evs = events_.UntilClosed(id);
    ASSERT_FALSE(evs.empty());
    // Checks the shape of the stream: events before the last carry text and no error, and the last
    // one alone is marked closed.
    for (std::size_t i = 0; i < evs.size(); ++i) {
        EXPECT_EQ(Keys(evs[i]), (std::vector<std::string>{"closed", "error", "output", "session_id"}));
        if (i + 1 < evs.size()) {
            EXPECT_FALSE(evs[i]["closed"].get<bool>());
            EXPECT_NE(evs[i]["output"], "");
            EXPECT_EQ(evs[i]["error"], "");
        }
    }
    EXPECT_TRUE(evs.back()["closed"].get<bool>());
    EXPECT_EQ(evs.back()["output"], "");
    // An end that the client asked for is not an error, so the closing event carries an empty one.
    EXPECT_EQ(evs.back()["error"], "");
    EXPECT_EQ(svc_->Shells().Size(), 0u);
    // Closed twice; written after close.
    EXPECT_EQ(Ok("ssh.shell.close", Json{{"session_id", id}})["message"], "closed");
    EXPECT_EQ(Err("ssh.shell.write", Json{{"session_id", id}, {"input", "x"}})["message"],
              "ssh shell session not found");
    // Gives a late event time to arrive. The closing event is already stored, so UntilClosed below
    // returns without waiting.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events_.UntilClosed(id).size(), evs.size());  // nothing after the closing event
}

TEST_F(Shells, OutputEventsInOrderAndTheEndLast) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    WithEvents();
    const std::string id = Open(Server(sshd, ReadFile(sshd.key_ed25519)));
    ASSERT_FALSE(id.empty());
    // Echo is turned off so the typed line does not mix with the numbers, and exit 4 gives the
    // closing event a status to report.
    Ok("ssh.shell.write", Json{{"session_id", id}, {"input", "stty -echo; seq 1 20000; exit 4\n"}});
    auto evs = events_.UntilClosed(id);
    ASSERT_FALSE(evs.empty());
    std::string all;
    for (std::size_t i = 0; i + 1 < evs.size(); ++i) {
        EXPECT_FALSE(evs[i]["closed"].get<bool>());
        all += evs[i]["output"].get<std::string>();
    }
    EXPECT_TRUE(evs.back()["closed"].get<bool>());
    EXPECT_EQ(evs.back()["error"], "Process exited with status 4");
    // The terminal turns newlines into "\r\n". The expected text is 88,894 digits plus 40,000
    // line-end bytes, 128,894 in total, so with events capped at 64 KiB it needs at least two and
    // the joining order matters.
    std::string want;
    for (int i = 1; i <= 20000; ++i) want += std::to_string(i) + "\r\n";
    EXPECT_NE(all.find(want), std::string::npos) << "output lost or out of order";
    // The forwarder dropped the ended shell from the table.
    for (int i = 0; i < 100 && svc_->Shells().Size() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(svc_->Shells().Size(), 0u);
    // With an event sink the end is told by the closing event; once the id is dropped, a read
    // cannot fetch it again.
    EXPECT_EQ(Err("ssh.shell.read", Json{{"session_id", id}})["message"], "ssh shell session not found");
}

// A sink that stalls lets output pile up in the shell's queue, where chunks
// merge; the events still carry it in bounded pieces, whole and in order.
TEST_F(Shells, OutputMergedBehindASlowSinkComesInBoundedEvents) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    // Held by shared pointers that the sink copies, because a forwarder thread may call the sink
    // after this function has returned.
    auto sizes = std::make_shared<std::vector<std::size_t>>();
    auto mu = std::make_shared<std::mutex>();
    EventSink inner = events_.Sink();
    svc_->SetEventSink([inner, sizes, mu](const std::string& method, const Json& params) {
        const std::size_t n = params.value("output", "").size();
        bool stall;
        {
            std::lock_guard<std::mutex> g(*mu);
            sizes->push_back(n);
            // Stalls the first three events if they carry output: the size is pushed first, so the
            // count is 1, 2 and 3 for them and 4 for the next. The delay is at most about 0.9 s.
            stall = n > 0 && sizes->size() < 4;
        }
        // Sleeps with the mutex released, and before passing the event on, so the forwarder is
        // held up while the shell's output keeps coming in.
        if (stall) std::this_thread::sleep_for(300ms);
        inner(method, params);
    });
    const std::string id = Open(Server(sshd, ReadFile(sshd.key_ed25519)));
    ASSERT_FALSE(id.empty());
    Ok("ssh.shell.write", Json{{"session_id", id}, {"input", "stty -echo; seq 1 300000; exit\n"}});
    auto evs = events_.UntilClosed(id, 60s);
    ASSERT_FALSE(evs.empty());
    std::string all;
    for (auto& e : evs) all += e["output"].get<std::string>();
    // The expected text is 1,688,895 digits plus 600,000 line-end bytes, 2,288,895 in total, which
    // takes at least 35 events of 64 KiB.
    std::string want;
    for (int i = 1; i <= 300000; ++i) want += std::to_string(i) + "\r\n";
    EXPECT_NE(all.find(want), std::string::npos) << "output lost or out of order";
    std::lock_guard<std::mutex> g(*mu);
    // There is an element to dereference: a size is recorded before its event reaches the
    // collector, and the collector was found not empty above.
    const std::size_t largest = *std::max_element(sizes->begin(), sizes->end());
    EXPECT_LE(largest, kMaxShellEventBytes);
    // The stall did merge chunks: some events are far above one read.
    EXPECT_GT(largest, 16u * 1024);
}

// A key whose authorized_keys line forces a command: the login ends at once.
std::string ForcedCommandKey(const TestSshd& sshd, const TempDir& dir, const std::string& command) {
    (void)dir;
    const auto key = halvo::testing::NewKey("ed25519");
    // Opened for appending, so the keys already listed keep working for the other tests.
    std::ofstream keys(sshd.dir + "/authorized_keys", std::ios::app | std::ios::binary);
    // Gives a line such as command="echo bye; exit 3" followed by the public key. The command
    // stands between double quotes, so it must not contain a bare double quote itself.
    keys << "command=\"" << command << "\" " << key.public_line;
    // Closed before the key is returned, so the line is on file when the login that needs it reads
    // authorized_keys.
    keys.close();
    return key.private_key;
}

TEST_F(Shells, LoginThatExitsAtOnce) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    HALVO_REQUIRE(!sshd.dir.empty(), "SSHD_DIR");
    const std::string key = ForcedCommandKey(sshd, dir_, "echo bye; exit 3");
    const std::string serverId = Server(sshd, key, "forced");

    // Without an event sink the ended shell stays until closed; read tells.
    const std::string quiet = Open(serverId);
    ASSERT_FALSE(quiet.empty());
    Json last;
    std::string out = ReadUntil(quiet, "bye", &last);
    // The text can be read before the exit status has arrived, so reading goes on for up to about
    // five seconds until closed is reported.
    for (int i = 0; i < 500 && !last.value("closed", false); ++i) {
        std::this_thread::sleep_for(10ms);
        last = Ok("ssh.shell.read", Json{{"session_id", quiet}});
    }
    EXPECT_TRUE(last["closed"].get<bool>());
    EXPECT_EQ(last["error"], "Process exited with status 3");
    // Reading the end does not remove the shell; without a forwarder the entry stays until the
    // close below.
    EXPECT_EQ(svc_->Shells().Size(), 1u);
    Ok("ssh.shell.close", Json{{"session_id", quiet}});
    EXPECT_EQ(svc_->Shells().Size(), 0u);

    // With one: the output, then the closing event with the end error.
    WithEvents();
    const std::string id = Open(serverId);
    ASSERT_FALSE(id.empty());
    auto evs = events_.UntilClosed(id);
    ASSERT_FALSE(evs.empty());
    EXPECT_NE(events_.Output(id).find("bye"), std::string::npos);
    EXPECT_TRUE(evs.back()["closed"].get<bool>());
    EXPECT_EQ(evs.back()["error"], "Process exited with status 3");
    // The id is dropped after the closing event is sent, so the table may still hold it for a
    // moment; the wait is at most about a second.
    for (int i = 0; i < 100 && svc_->Shells().Size() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(svc_->Shells().Size(), 0u);
    // The forwarder has already removed this id, and the client's own close still succeeds, so a
    // client need not know which came first.
    EXPECT_EQ(Ok("ssh.shell.close", Json{{"session_id", id}})["message"], "closed");
}

TEST_F(Shells, ReadWithoutEventSink) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    const std::string id = Open(Server(sshd, ReadFile(sshd.key_ed25519)), 90, 30);
    ASSERT_FALSE(id.empty());
    Ok("ssh.shell.write", Json{{"session_id", id}, {"input", "stty size\n"}});
    ReadUntil(id, "30 90");
    // A shell that prints no prompt and no echo: once the last line of a
    // command's output is read, nothing more comes.
    Ok("ssh.shell.write", Json{{"session_id", id}, {"input", "exec /bin/sh\n"}});
    // The typed text holds $((6*7)), so an echo of it cannot match ready-42. Waiting for the line
    // end as well makes sure no tail of that line is left for the next read.
    Ok("ssh.shell.write", Json{{"session_id", id}, {"input", "PS1=''; stty -echo; echo ready-$((6*7))\n"}});
    ReadUntil(id, "ready-42\r\n");
    // An empty read is not the end of the shell: closed stays false while it is idle.
    auto r = Ok("ssh.shell.read", Json{{"session_id", id}});
    EXPECT_EQ(r, (Json{{"output", ""}, {"closed", false}, {"error", ""}}));
    // The exec above replaced the login shell, so this exit ends the session. Its status is that
    // of the last command, the echo, which is 0 and so gives an empty error.
    Ok("ssh.shell.write", Json{{"session_id", id}, {"input", "exit\n"}});
    Json last;
    for (int i = 0; i < 1000; ++i) {
        last = Ok("ssh.shell.read", Json{{"session_id", id}});
        if (last.value("closed", false)) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(last["closed"].get<bool>());
    EXPECT_EQ(last["error"], "");
    Ok("ssh.shell.close", Json{{"session_id", id}});
}

TEST_F(Shells, ShellsOpenedTogetherGetTheirOwnIds) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    WithEvents();
    const std::string serverId = Server(sshd, ReadFile(sshd.key_ed25519));
    // Sized before the threads start, so each writes its own element and the vector is not
    // reallocated; the joins come before the first read.
    std::vector<std::string> ids(4);
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { ids[i] = Open(serverId); });
    for (auto& t : ts) t.join();
    std::set<std::string> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), 4u);
    EXPECT_EQ(svc_->Shells().Size(), 4u);
    for (const auto& id : ids) Ok("ssh.shell.close", Json{{"session_id", id}});
    EXPECT_EQ(svc_->Shells().Size(), 0u);
    for (const auto& id : ids) EXPECT_TRUE(events_.UntilClosed(id).back()["closed"].get<bool>());
}

TEST(ShellIdTest, IdsInOneTickDiffer) {
    std::set<std::string> ids;
    // So many calls in a tight loop are likely to meet an unchanged clock reading, where a plain
    // timestamp would repeat; the set would then hold fewer than 20,000.
    for (int i = 0; i < 20000; ++i) ids.insert(NewShellID());
    EXPECT_EQ(ids.size(), 20000u);
    EXPECT_EQ(NewShellID().rfind("rpc-", 0), 0u);
    // Same form as a trace id: "rpc-" and base-36 digits.
    std::string id = NewShellID();
    // The search starts at position 4, just past "rpc-", whose hyphen is not a base-36 digit.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 4), std::string::npos);
    // The lengths agree because a nanosecond clock between 36^11, about 1.3e17, and 36^12, about
    // 4.7e18, is written with 12 base-36 digits, which makes 16 characters with the prefix.
    EXPECT_EQ(id.size(), NewTraceID().size());
}

TEST(ShellTableTest, RemoveIfOnlyTheSameShell) {
    ShellTable t;
    // A null entry is enough here, since the table takes any pointer and the test needs no
    // connection.
    auto id = t.Add(nullptr);
    // A made-up address that merely has to differ from the stored null; the entry must survive.
    // This is how a forwarder finishing late is kept from removing an entry that is not its own.
    t.RemoveIf(id, reinterpret_cast<const sshx::Shell*>(0x1));
    EXPECT_EQ(t.Size(), 1u);
    t.RemoveIf(id, nullptr);
    EXPECT_EQ(t.Size(), 0u);
}

}  // namespace
}  // namespace halvo::api
