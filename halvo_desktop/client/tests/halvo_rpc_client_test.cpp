// The client against a scripted stand-in core: framing, events, time-outs,
// exits and the lifecycle around close().
#include "client/rpc/halvo_rpc_client.h"

#include <signal.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include "testing/rpc_test_support.h"

namespace {

QString fakeCorePath() { return qEnvironmentVariable("HALVO_FAKE_CORE"); }

// Gives each caller a client of its own, with no arguments and no working folder set. Ids,
// collected stderr and listeners therefore start fresh in each test.
std::unique_ptr<HalvoRpcClient> fakeClient() {
    return std::make_unique<HalvoRpcClient>(fakeCorePath(), QStringList{}, std::nullopt);
}

// Builds the parameters of the fake core's "raw" method, which writes the pieces as they are,
// pausing between them so that they can arrive in separate reads. $ID in a piece stands for the id
// of the raw call itself. Callers add "exit" to end the child after the last piece.
HalvoJson raw(std::vector<std::string> pieces, int pauseMs = 30) {
    return {{"pieces", pieces}, {"pause_ms", pauseMs}};
}

// Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so
// true means that the child has ended and has also been collected. A failure other than ESRCH does
// not count as gone.
bool processGone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// qWaitFor keeps the event loop running, which the client needs to collect the exit. Sleeping here
// instead would leave a killed child as a zombie.
bool waitProcessGone(qint64 pid) {
    return QTest::qWaitFor([pid] { return processGone(pid); }, 10000);
}

// A reply without a pid gives -1, which the tests that require a pid above 0 catch. The LL suffix
// makes value() return a 64-bit number.
qint64 pidOf(const HalvoRpcOutcome& outcome) { return resultOf(outcome).value("pid", -1LL); }

// Rethrows the failure held by the outcome and returns it only when it is an E. Success and other
// exceptions give nullopt, so tests can tell a time-out from a stream, state or process error.
template <typename E>
std::optional<E> errorAs(const HalvoRpcOutcome& outcome) {
    try {
        outcome.result();
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

class FakeCoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(fakeCorePath().isEmpty()) << "HALVO_FAKE_CORE is not set"; }
    // Outlives the clients, which are locals of the test bodies. A client destroyed with calls
    // waiting can therefore still report to it.
    QObject receiver;
};

}  // namespace

TEST_F(FakeCoreTest, IdsCountFromOneAcrossChildren) {
    auto client = fakeClient();
    const HalvoRpcOutcome first = callAndWait(*client, receiver, "whoami");
    const HalvoRpcOutcome second = callAndWait(*client, receiver, "whoami");
    EXPECT_EQ(resultOf(first)["id"], 1);
    EXPECT_EQ(resultOf(second)["id"], 2);

    // This call takes id 3, which is why the next one is 4: the counter belongs to the client and
    // does not restart with a new child. An exit with code 0 still fails a call that has had no
    // reply.
    const HalvoRpcOutcome exited = callAndWait(*client, receiver, "exit", HalvoJson{{"code", 0}});
    EXPECT_FALSE(exited.ok());
    const HalvoRpcOutcome third = callAndWait(*client, receiver, "whoami");
    EXPECT_EQ(resultOf(third)["id"], 4);
    EXPECT_NE(pidOf(third), pidOf(first)) << "a new child after the exit";
}

TEST_F(FakeCoreTest, RequestLineCarriesParamsOnlyWhenGiven) {
    auto client = fakeClient();
    // 2222.0 stays a real number and key order is kept both ways.
    const HalvoJson params = HalvoJson::parse(R"({"z":1,"a":2222.0,"m":"中文"})");
    // The texts are compared, not the values: as numbers 2222 and 2222.0 are equal, and the
    // difference would go unseen.
    EXPECT_EQ(resultOf(callAndWait(*client, receiver, "echo", params)).dump(), params.dump());
    const HalvoRpcOutcome bare = callAndWait(*client, receiver, "echo");
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare.result().has_value()) << "a reply without result gives no result";
}

TEST_F(FakeCoreTest, RepliesOfEveryShape) {
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> result;  // dump of the result; nullopt: absent or failed
        std::optional<std::string> rpcError;  // what() of the HalvoRpcException
    };
    // An error with a missing or null code reads as "unknown", and a null message gets a default
    // text. Values that are not texts are written out, so 42 becomes "42". Without a trace id that
    // part is left out of the text. A null error counts as no error at all.
    const std::vector<Case> cases = {
        {"full error", R"({"id":$ID,"error":{"code":"not_found","message":"sql: no rows in result set","trace_id":"rpc-x1"}})",
         std::nullopt, "HalvoRpcException(not_found, trace_id: rpc-x1): sql: no rows in result set"},
        {"error with only a message", R"({"id":$ID,"error":{"message":"boom"}})", std::nullopt,
         "HalvoRpcException(unknown): boom"},
        {"error with null fields", R"({"id":$ID,"error":{"code":null,"message":null,"trace_id":null}})",
         std::nullopt, "HalvoRpcException(unknown): Unknown halvo-core error"},
        {"error fields that are not texts", R"({"id":$ID,"error":{"code":42,"message":true}})", std::nullopt,
         "HalvoRpcException(42): true"},
        {"null error with a result", R"({"id":$ID,"error":null,"result":{"ok":1}})", R"({"ok":1})",
         std::nullopt},
        {"null result", R"({"id":$ID,"result":null})", "null", std::nullopt},
    };
    // One client serves all the cases, so each odd reply must also leave it fit for the next call.
    auto client = fakeClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HalvoRpcOutcome outcome = callAndWait(*client, receiver, "raw", raw({c.line + "\n"}));
        if (c.rpcError) {
            const auto e = errorAs<HalvoRpcException>(outcome);
            ASSERT_TRUE(e) << outcome.errorText().toStdString();
            EXPECT_EQ(std::string(e->what()), *c.rpcError);
            // The text of the outcome must be the same as what() of the exception it holds.
            EXPECT_EQ(outcome.errorText().toStdString(), *c.rpcError);
        } else {
            ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
            // A null result is a value that happens to be JSON null, with the dump "null". It
            // differs from a reply without a result, where the optional is empty.
            ASSERT_TRUE(outcome.result().has_value());
            EXPECT_EQ(outcome.result()->dump(), *c.result);
        }
    }
    // Checks the three parts one by one, since what() above only shows them joined. The line end
    // is a separate ordinary literal because a raw string would keep \n as two characters.
    const auto e = errorAs<HalvoRpcException>(
        callAndWait(*client, receiver, "raw",
                    raw({R"({"id":$ID,"error":{"code":"busy","message":"m","trace_id":"rpc-7"}})" "\n"})));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), QStringLiteral("busy"));
    EXPECT_EQ(e->message(), QStringLiteral("m"));
    EXPECT_EQ(e->traceId(), QStringLiteral("rpc-7"));
}

TEST_F(FakeCoreTest, RepliesOutOfOrderCompleteTheirOwnCalls) {
    auto client = fakeClient();
    std::vector<int> order;
    auto track = [&](int tag) {
        auto probe = std::make_shared<CallProbe>();
        // The fake core keeps a "hold" request unanswered until "release" arrives, then answers
        // the held ones newest first and the release itself last.
        client->call("hold", std::nullopt, &receiver, [&order, probe, tag](const HalvoRpcOutcome& o) {
            order.push_back(tag);
            probe->done = true;
            probe->outcome = o;
        });
        return probe;
    };
    auto first = track(1);
    auto second = track(2);
    const HalvoRpcOutcome released = callAndWait(*client, receiver, "release");
    ASSERT_TRUE(waitDone(first) && waitDone(second));
    EXPECT_EQ(resultOf(released), "released");
    // "held" repeats the id of the request being answered. Matching by id gives 1 to the first
    // call, although its reply came second; matching by arrival would swap the two.
    EXPECT_EQ(resultOf(first->outcome)["held"], 1);
    EXPECT_EQ(resultOf(second->outcome)["held"], 2);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST_F(FakeCoreTest, NoiseBetweenRepliesFailsNoCallAndLeaksNothing) {
    // A Qt message handler is a plain function pointer, so the lambda cannot capture and has to
    // reach the list through static storage. The list is cleared because it outlives a run when
    // the test is repeated.
    static QStringList logged;
    logged.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });

    auto client = fakeClient();
    auto waiting = startCall(*client, receiver, "hold");
    // The hold has id 1 and the raw call id 2, so the lines with "2" and 2.0 come close to a match
    // but must not complete it. Only the last line, with the integer 2, does; otherwise the result
    // would be hunter2 and not clean.
    const std::string noise =
        "\n"
        "   \t \n"
        "password=hunter2 not json\n"
        "[1,2]\n"
        "null\n"
        "{\"id\":999,\"result\":\"hunter2\"}\n"              // unknown id
        "{\"id\":\"$ID\",\"result\":\"hunter2\"}\n"          // text id: an event without a name
        "{\"id\":$ID.0,\"result\":\"hunter2\"}\n"            // real-number id: the same
        "{\"error\":{\"code\":\"bad_request\",\"message\":\"unexpected end of JSON input\"}}\n"
        "{\"method\":\"ssh.shell.output\",\"params\":\"hunter2\"}\n"  // params not an object
        "{\"id\":$ID,\"result\":\"clean\"}\n";
    const HalvoRpcOutcome outcome = callAndWait(*client, receiver, "raw", raw({noise}));
    EXPECT_EQ(resultOf(outcome), "clean");
    EXPECT_FALSE(waiting->done) << "noise must not end another call";
    // The held call must still be answerable, which shows that the noise neither ended it nor made
    // the client forget it.
    EXPECT_EQ(resultOf(callAndWait(*client, receiver, "release")), "released");
    ASSERT_TRUE(waitDone(waiting));
    EXPECT_TRUE(waiting->outcome.ok());

    // Puts the earlier handler back, so that messages from later tests are not swallowed by this
    // list.
    qInstallMessageHandler(previous);
    EXPECT_FALSE(logged.isEmpty()) << "unreadable lines are reported";
    // Replies can carry passwords or command output, so a report about a line must not quote it.
    // hunter2 stands in the rejected lines and clean in the accepted one.
    for (const QString& text : logged) {
        EXPECT_FALSE(text.contains(QStringLiteral("hunter2"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("clean"))) << text.toStdString();
    }
}

TEST_F(FakeCoreTest, LinesEndAtLfCrLfOrLoneCrEvenAcrossReads) {
    auto client = fakeClient();
    // Calls 1 and 2 wait; call 3 writes all three replies with every kind of
    // line end, split so that a CR and its LF arrive in separate reads.
    auto one = startCall(*client, receiver, "hold");
    auto two = startCall(*client, receiver, "hold");
    // Call 1 ends with a CR at the end of the first piece, and the LF that opens the second
    // belongs to the same line end. Call 2 ends at a lone CR. Reply 3 is cut in the middle of its
    // object and ends at a plain LF. The ids can be written out because a new client counts from
    // 1.
    const HalvoRpcOutcome three = callAndWait(
        *client, receiver, "raw",
        raw({"{\"id\":1,\"result\":\"a\"}\r", "\n{\"id\":2,\"result\":\"b\"}\r{\"id\":3,", "\"result\":\"c\"}\n"}));
    ASSERT_TRUE(waitDone(one) && waitDone(two));
    EXPECT_EQ(resultOf(one->outcome), "a");
    EXPECT_EQ(resultOf(two->outcome), "b");
    EXPECT_EQ(resultOf(three), "c");
}

TEST_F(FakeCoreTest, LastLineWithoutLineEndCountsWhenTheChildExits) {
    auto client = fakeClient();
    // There is no line end here on purpose. The rest of the buffer has to be read as a line before
    // the exit fails the waiting calls, or the reply would be lost.
    HalvoJson params = raw({"{\"id\":$ID,\"result\":\"last words\"}"});
    params["exit"] = 0;
    EXPECT_EQ(resultOf(callAndWait(*client, receiver, "raw", params)), "last words");
}

TEST_F(FakeCoreTest, BytesThatAreNotUtf8FailEveryWaitingCall) {
    struct Case {
        const char* name;
        // Hex digits of the bad bytes, placed between the quotes of an otherwise well-formed
        // reply. In the truncated case the closing quote follows where a continuation byte is due.
        std::string hexInString;
    };
    const std::vector<Case> cases = {
        {"stray byte", "ff"},          {"truncated sequence", "c3"},
        {"overlong slash", "c0af"},    {"encoded surrogate", "eda080"},
        {"above U+10FFFF", "f4908080"},
    };
    auto client = fakeClient();
    // The bytes travel as hex because the request is itself JSON text and could not carry invalid
    // UTF-8. The loop takes unsigned chars so that bytes above 7f do not give a negative index.
    // For example '{' is 7b and becomes digits[7] and digits[11], "7b".
    const auto toHex = [](const std::string& s) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s) {
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second call waits in each round, because bad bytes must fail all waiting calls and not
        // just the one whose id stands in the line.
        auto waiting = startCall(*client, receiver, "hold");
        const std::string hex = toHex("{\"id\":1,\"result\":\"") + c.hexInString + toHex("\"}\n");
        const HalvoRpcOutcome outcome = callAndWait(*client, receiver, "raw", HalvoJson{{"hex", hex}});
        ASSERT_TRUE(waitDone(waiting));
        for (const HalvoRpcOutcome* o : std::initializer_list<const HalvoRpcOutcome*>{&outcome, &waiting->outcome}) {
            EXPECT_TRUE(errorAs<HalvoStreamError>(*o)) << o->errorText().toStdString();
        }
    }
    // The child lives on and valid multi-byte text passes.
    EXPECT_EQ(resultOf(callAndWait(*client, receiver, "echo", HalvoJson{{"t", "服务器 🖥"}}))["t"], "服务器 🖥");
}

TEST_F(FakeCoreTest, TimeOutAndTheLateReplyIsIgnored) {
    auto client = fakeClient();
    // Nothing releases this call, so it can only end by its 200 ms.
    const HalvoRpcOutcome timedOut =
        callAndWait(*client, receiver, "hold", std::nullopt, std::chrono::milliseconds(200));
    const auto e = errorAs<HalvoTimeoutError>(timedOut);
    ASSERT_TRUE(e) << timedOut.errorText().toStdString();
    EXPECT_EQ(e->message(), QStringLiteral("halvo-core request timed out: hold"));

    // release answers the timed-out id 1 first, then itself.
    EXPECT_EQ(resultOf(callAndWait(*client, receiver, "release")), "released");
    // The timed-out call had id 1 and the release 2, so this one is 3. Ids are not handed out
    // again, and so the late reply to 1 cannot complete a newer call.
    EXPECT_EQ(resultOf(callAndWait(*client, receiver, "whoami"))["id"], 3);
}

TEST_F(FakeCoreTest, ErrorThatIsNotAnObjectEndsTheCallByItsTimeOut) {
    auto client = fakeClient();
    // An error that is a text is neither a usable failure nor a null that could be skipped. The
    // line is dropped and the call goes on waiting, so the short time-out keeps the test quick.
    const HalvoRpcOutcome outcome = callAndWait(*client, receiver, "raw", raw({R"({"id":$ID,"error":"nope"})" "\n"}),
                                                std::chrono::milliseconds(300));
    EXPECT_TRUE(errorAs<HalvoTimeoutError>(outcome)) << outcome.errorText().toStdString();
}

// A reply line past 64 MiB fails its own call instead of growing the app
// without bound; the next reply is read as usual. The child's stderr keeps
// only its newest MiB.
TEST_F(FakeCoreTest, OversizedReplyFailsItsCallAndStderrKeepsItsNewestPart) {
    auto client = fakeClient();
    // This long time-out must outlast the big reply. With a shorter one the held call could end by
    // itself, and the check that it is still waiting would fail for the wrong reason.
    auto waiting = startCall(*client, receiver, "hold", std::nullopt, std::chrono::milliseconds(120000));
    // 65 MiB through a pipe can outlast the default call time-out under load.
    auto bigCall = startCall(*client, receiver, "big", HalvoJson{{"size", 65 * 1024 * 1024}},
                             std::chrono::milliseconds(120000));
    ASSERT_TRUE(waitDone(bigCall, 120000)) << "no outcome for the long line";  // slow under sanitizers
    const HalvoRpcOutcome big = bigCall->outcome;
    const auto e = errorAs<HalvoStreamError>(big);
    ASSERT_TRUE(e) << big.errorText().toStdString();
    EXPECT_EQ(e->message(), QStringLiteral("halvo-core reply is larger than 64 MiB"));
    EXPECT_FALSE(waiting->done) << "only the call of the long line fails";
    // A reply of 1 MiB arrives whole, which shows two things: the limit does not touch ordinary
    // large replies, and what was left of the long line did not run into this one.
    EXPECT_EQ(resultOf(callAndWait(*client, receiver, "big", HalvoJson{{"size", 1024 * 1024}})).get<std::string>().size(),
              1024u * 1024u);
    EXPECT_EQ(resultOf(callAndWait(*client, receiver, "release")), "released");
    ASSERT_TRUE(waitDone(waiting));

    // The child writes 3 MiB to stderr and then exits. Only the last MiB may be kept, and the text
    // has to end with the final words written.
    const HalvoRpcOutcome exited =
        callAndWait(*client, receiver, "exit", HalvoJson{{"code", 1}, {"stderr_size", 3 * 1024 * 1024}});
    const QString text = exited.errorText();
    EXPECT_TRUE(text.endsWith(QStringLiteral("newest\n"))) << text.right(40).toStdString();
    // The kept part is at most 1048576 characters. The spare 100 leave room for the prefix "Bad
    // state: halvo-core exited with code 1: ", which has 42.
    EXPECT_LE(text.size(), 1024 * 1024 + 100);
    EXPECT_GE(text.size(), 1024 * 1024);
}

TEST_F(FakeCoreTest, ExitFailsWaitingCallsWithEverythingTheChildrenWroteToStderr) {
    auto client = fakeClient();
    auto waiting = startCall(*client, receiver, "hold");
    const HalvoRpcOutcome exited =
        callAndWait(*client, receiver, "exit", HalvoJson{{"code", 1}, {"stderr", "open store: disk I/O error\n"}});
    ASSERT_TRUE(waitDone(waiting));
    // The text from stderr is passed on untrimmed, with its line end.
    const QString expected = QStringLiteral("halvo-core exited with code 1: open store: disk I/O error\n");
    // The call that caused the exit and the one that was merely waiting must end with the same
    // error.
    for (const HalvoRpcOutcome* o : std::initializer_list<const HalvoRpcOutcome*>{&exited, &waiting->outcome}) {
        const auto e = errorAs<HalvoStateError>(*o);
        ASSERT_TRUE(e) << o->errorText().toStdString();
        EXPECT_EQ(e->message(), expected);
    }
    // The next child writes nothing: the first one's text is still there.
    const HalvoRpcOutcome again = callAndWait(*client, receiver, "exit", HalvoJson{{"code", 2}});
    EXPECT_EQ(again.errorText(), QStringLiteral("Bad state: halvo-core exited with code 2: open store: disk I/O error\n"));

    // Collected stderr belongs to one client, so a new one starts without any, and the message
    // then stops after the code with no colon. The same client is used for the signal case, where
    // SIGKILL, number 9, is reported as -9.
    auto quiet = fakeClient();
    EXPECT_EQ(callAndWait(*quiet, receiver, "exit", HalvoJson{{"code", 3}}).errorText(),
              QStringLiteral("Bad state: halvo-core exited with code 3"));
    // Death by a signal must not read like an exit status.
    EXPECT_EQ(callAndWait(*quiet, receiver, "exit", HalvoJson{{"signal", SIGKILL}}).errorText(),
              QStringLiteral("Bad state: halvo-core exited with code -9"));
}

TEST_F(FakeCoreTest, EventsReachEveryListenerOfTheirStreamBeforeTheReply) {
    auto client = fakeClient();
    std::vector<std::string> seen;
    std::vector<SSHShellOutputDto> shells;
    std::vector<SFTPProgressDto> progress;
    std::vector<AgentEventDto> agent;
    int secondShellListener = 0;
    // The listeners are set up before the call that triggers the events, because a stream does not
    // replay what it has already delivered.
    client->sshShellOutputStream().listen(&receiver, [&](const SSHShellOutputDto& e) {
        seen.push_back("shell");
        shells.push_back(e);
    });
    client->sshShellOutputStream().listen(&receiver, [&](const SSHShellOutputDto&) { ++secondShellListener; });
    client->sftpProgressStream().listen(&receiver, [&](const SFTPProgressDto& e) {
        seen.push_back("sftp");
        progress.push_back(e);
    });
    client->agentEventStream().listen(&receiver, [&](const AgentEventDto& e) {
        seen.push_back("agent");
        agent.push_back(e);
    });

    // The events mix types on purpose. Numbers sent as texts are converted, so "1024" gives 1024
    // and "12.5" gives 12.5, but flags are strict: "true" and 1 both read as false. An event with
    // an unknown name and one whose params are an array reach no listener and do not hold up the
    // reply.
    const std::string events =
        R"({"method":"ssh.shell.output","params":{"closed":"true","error":"","output":"$ ls\r\n","session_id":"rpc-s1"}})" "\n"
        R"({"method":"sftp.progress","params":{"bytes_transferred":"1024","done":false,"percent":"12.5","task_id":"t1","total_bytes":8192}})" "\n"
        R"({"method":"agent.event","params":{"session_id":"sess_1","type":"tool_proposed","step_id":"step_3","tool":"run_command","display":"uptime","command":"uptime","risk_level":"low","mutating":1,"auto_approved":true,"server_id":"s1","round":2,"arguments":{}}})" "\n"
        R"({"method":"servers.changed","params":{}})" "\n"
        R"({"method":"sftp.progress","params":[1]})" "\n"
        R"({"id":$ID,"result":"after events"})" "\n";
    // The probe is built by hand because the handler also has to note the reply in the list shared
    // with the listeners.
    auto probe = std::make_shared<CallProbe>();
    client->call("raw", raw({events}), &receiver, [&, probe](const HalvoRpcOutcome& o) {
        seen.push_back("reply");
        probe->done = true;
        probe->outcome = o;
    });
    ASSERT_TRUE(waitDone(probe));
    // There is only one "sftp" entry, since the second progress event was malformed. The reply
    // stands last, so a caller can rely on having seen all earlier events when its call completes.
    EXPECT_EQ(seen, (std::vector<std::string>{"shell", "sftp", "agent", "reply"}));
    EXPECT_EQ(secondShellListener, 1);

    ASSERT_EQ(shells.size(), 1u);
    EXPECT_EQ(shells[0].sessionId, QStringLiteral("rpc-s1"));
    EXPECT_EQ(shells[0].output, QStringLiteral("$ ls\r\n"));
    EXPECT_FALSE(shells[0].closed) << "only the literal true counts";
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].taskId, QStringLiteral("t1"));
    EXPECT_EQ(progress[0].bytesTransferred, 1024);
    EXPECT_EQ(progress[0].totalBytes, 8192);
    EXPECT_DOUBLE_EQ(progress[0].percent, 12.5);
    ASSERT_EQ(agent.size(), 1u);
    EXPECT_EQ(agent[0].sessionId, QStringLiteral("sess_1"));
    EXPECT_EQ(agent[0].type, QStringLiteral("tool_proposed"));
    EXPECT_EQ(agent[0].stepId, QStringLiteral("step_3"));
    EXPECT_EQ(agent[0].tool, QStringLiteral("run_command"));
    EXPECT_EQ(agent[0].display, QStringLiteral("uptime"));
    EXPECT_EQ(agent[0].command, QStringLiteral("uptime"));
    EXPECT_EQ(agent[0].riskLevel, QStringLiteral("low"));
    // The number 1 was sent, and only a literal true sets a flag.
    EXPECT_FALSE(agent[0].mutating);
    EXPECT_TRUE(agent[0].autoApproved);
    EXPECT_EQ(agent[0].serverId, QStringLiteral("s1"));
    // The event had no text field; a missing one reads as empty and does not reject the event.
    EXPECT_TRUE(agent[0].text.isEmpty());

    // A listener that comes later does not get what was already delivered;
    // a cancelled one gets nothing more.
    int late = 0;
    client->sshShellOutputStream().listen(&receiver, [&](const SSHShellOutputDto&) { ++late; });
    // Both new listeners raise the same counter. After one more event it must be 1: one from the
    // listener that stayed and none from the cancelled one. The handle of the first is discarded
    // above, and that does not end its subscription.
    auto second = client->sshShellOutputStream().listen(&receiver, [&](const SSHShellOutputDto&) { ++late; });
    second.cancel();
    // Gives the event loop time to deliver a wrongly replayed event, which would otherwise go
    // unnoticed.
    QTest::qWait(50);
    EXPECT_EQ(late, 0);
    callAndWait(*client, receiver, "raw",
                raw({R"({"method":"ssh.shell.output","params":{"session_id":"rpc-s1"}})" "\n" R"({"id":$ID})" "\n"}));
    QTest::qWait(20);
    EXPECT_EQ(late, 1);
}

TEST_F(FakeCoreTest, CloseFailsWaitingCallsAndKillsTheChild) {
    auto client = fakeClient();
    // Asks for the pid first, while the child still answers; after close() there would be no way
    // to learn which process to watch.
    const qint64 pid = pidOf(callAndWait(*client, receiver, "whoami"));
    std::vector<std::shared_ptr<CallProbe>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(startCall(*client, receiver, "hold"));
    int events = 0;
    client->agentEventStream().listen(&receiver, [&](const AgentEventDto&) { ++events; });
    client->close();
    for (const auto& probe : waiting) {
        // The outcome may reach its handler only once the event loop runs, so each probe is waited
        // for and not read straight after close().
        ASSERT_TRUE(waitDone(probe));
        EXPECT_EQ(probe->outcome.errorText(), QStringLiteral("Bad state: halvo-core client closed"));
    }
    EXPECT_TRUE(waitProcessGone(pid));
    EXPECT_TRUE(client->agentEventStream().isClosed());

    // A call after close still works, but its events go nowhere.
    const HalvoRpcOutcome after = callAndWait(
        *client, receiver, "raw",
        raw({R"({"method":"agent.event","params":{"type":"done"}})" "\n" R"({"id":$ID,"result":1})" "\n"}));
    EXPECT_EQ(resultOf(after), 1);
    // The reply is already in, and this short wait would let a stray event still reach the old
    // listener.
    QTest::qWait(20);
    EXPECT_EQ(events, 0);
}

// The killed child's exit arrives after a new child has started; it must
// leave the new one and its calls alone.
TEST_F(FakeCoreTest, OldChildExitDoesNotTouchTheNextChild) {
    auto client = fakeClient();
    const qint64 oldPid = pidOf(callAndWait(*client, receiver, "whoami"));
    client->close();
    auto waiting = startCall(*client, receiver, "hold");  // starts the next child at once
    // This wait runs the event loop, so the old child's exit can be handled while the hold is
    // pending with the new child. That overlap is what the test is about.
    ASSERT_TRUE(waitProcessGone(oldPid));
    QTest::qWait(50);  // let the old exit handler run
    EXPECT_FALSE(waiting->done) << waiting->outcome.errorText().toStdString();

    auto whoami = startCall(*client, receiver, "whoami");
    ASSERT_TRUE(waitDone(whoami));
    const qint64 newPid = pidOf(whoami->outcome);
    EXPECT_NE(newPid, oldPid);
    EXPECT_EQ(resultOf(callAndWait(*client, receiver, "release")), "released");
    ASSERT_TRUE(waitDone(waiting));
    // The first whoami was 1, so the hold is 2: the count goes on across close() just as it does
    // across an exit.
    EXPECT_EQ(resultOf(waiting->outcome)["held"], 2);
}

TEST_F(FakeCoreTest, ClosedClientLeavesNoCoreRunning) {
    auto client = fakeClient();
    // Closing a client that has not started a child must do no harm, and a later call must still
    // be answered.
    client->close();
    const qint64 pid = pidOf(callAndWait(*client, receiver, "whoami"));
    ASSERT_GT(pid, 0);
    // After close() a child is kept only while calls are waiting. Once the single whoami is
    // answered, it has to go without a second close().
    EXPECT_TRUE(waitProcessGone(pid)) << "the child started after close outlived its calls";

    // The reply that lets the child go can come with its exit.
    HalvoJson lastWords = raw({"{\"id\":$ID,\"result\":\"bye\"}"});
    // Together with the missing line end this makes the reply readable only when the child's
    // output ends. Letting the child go then coincides with its own exit, and the two must not
    // collide.
    lastWords["exit"] = 0;
    EXPECT_EQ(resultOf(callAndWait(*client, receiver, "raw", lastWords)), "bye");
    QTest::qWait(50);
    client.reset();

    // A client destroyed with calls waiting: its callers still hear the end,
    // and its child goes with it.
    auto doomed = fakeClient();
    const qint64 doomedPid = pidOf(callAndWait(*doomed, receiver, "whoami"));
    auto waiting = startCall(*doomed, receiver, "hold");
    // An array is not a usable error object, so this reply is dropped and the call stays open,
    // just like the hold.
    auto unreadable = startCall(*doomed, receiver, "raw", raw({R"({"id":$ID,"error":[]})" "\n"}));
    // Leaves time for the unusable reply to arrive before the client is destroyed. Otherwise both
    // calls would simply be unanswered.
    QTest::qWait(100);
    // The handlers complete after the client is gone, so the outcomes they receive must not depend
    // on it.
    doomed.reset();
    ASSERT_TRUE(waitDone(waiting) && waitDone(unreadable));
    EXPECT_EQ(waiting->outcome.errorText(), QStringLiteral("Bad state: halvo-core client closed"));
    EXPECT_EQ(unreadable->outcome.errorText(), QStringLiteral("Bad state: halvo-core client closed"));
    EXPECT_TRUE(waitProcessGone(doomedPid));
}

// Destroying a client (as every repository operation does in its reply
// handler) kills its child without waiting for it: the event loop collects
// the exit afterwards, and no zombie is left.
TEST_F(FakeCoreTest, DestroyedClientLeavesItsChildToTheEventLoop) {
    auto client = fakeClient();
    const qint64 pid = pidOf(callAndWait(*client, receiver, "whoami"));
    ASSERT_GT(pid, 0);
    // Stays empty until the handler has run, so that no count can be taken for a measured one.
    std::optional<int> heldRightAfter;
    int heldBefore = -1;
    bool answered = false;
    client->call("whoami", std::nullopt, &receiver, [&](const HalvoRpcOutcome&) {
        // The count covers the whole process, and children of earlier tests may still be in it.
        // The check therefore asks for one more than before, not for exactly 1.
        heldBefore = HalvoRpcClient::childrenAwaitingExit();
        // Destroys the client from inside its own reply handler. The client must not touch its
        // members after the handler returns.
        client.reset();
        heldRightAfter = HalvoRpcClient::childrenAwaitingExit();
        answered = true;
    });
    // Waits on a flag of the test and not on the client, which no longer exists by the time the
    // flag is set.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    EXPECT_EQ(*heldRightAfter, heldBefore + 1) << "the destructor waited for the child's end";
    EXPECT_TRUE(waitProcessGone(pid)) << "killed child left running or as a zombie";
    // Back at zero, the exit has been collected by the event loop and the count does not creep up
    // from one client to the next.
    EXPECT_TRUE(QTest::qWaitFor([] { return HalvoRpcClient::childrenAwaitingExit() == 0; }, 10000));

    // A child retired by close() before the destructor goes the same way.
    auto closed = fakeClient();
    const qint64 closedPid = pidOf(callAndWait(*closed, receiver, "whoami"));
    closed->close();
    // The child has already been handed over by close(), so the destructor must neither wait for
    // it nor count it a second time.
    closed.reset();
    EXPECT_TRUE(waitProcessGone(closedPid));
    EXPECT_TRUE(QTest::qWaitFor([] { return HalvoRpcClient::childrenAwaitingExit() == 0; }, 10000));
}

TEST_F(FakeCoreTest, ReplyToAReceiverThatIsGoneIsDropped) {
    auto client = fakeClient();
    bool called = false;
    {
        QObject shortLived;
        // The receiver is destroyed at the end of this block, before the event loop has run, so
        // the reply arrives when nobody is left to take it. The flag lives outside the block,
        // which keeps the check valid even if the handler did run.
        client->call("whoami", std::nullopt, &shortLived, [&](const HalvoRpcOutcome&) { called = true; });
    }
    // A second call on the same client keeps the event loop going until its own reply, and shows
    // that the dropped one has not upset the client.
    callAndWait(*client, receiver, "whoami");
    QTest::qWait(20);
    EXPECT_FALSE(called);
}

TEST_F(FakeCoreTest, ChildThatCannotStart) {
    // Making the client does not fail, even with a path that does not exist. The failure appears
    // when the child is first needed.
    HalvoRpcClient client(QStringLiteral("/nonexistent/halvo-core"), {}, std::nullopt);
    for (int attempt = 0; attempt < 2; ++attempt) {  // each call tries again
        const HalvoRpcOutcome outcome = callAndWait(client, receiver, "health.check");
        const auto e = errorAs<HalvoProcessError>(outcome);
        ASSERT_TRUE(e) << outcome.errorText().toStdString();
        EXPECT_FALSE(e->message().isEmpty());
    }
    // Called directly, start() throws the error that call() delivers through the outcome.
    EXPECT_THROW(client.start(), HalvoProcessError);

    // Here the program exists and only the working folder is missing; callers get the same type of
    // error.
    HalvoRpcClient badFolder(fakeCorePath(), {}, QStringLiteral("/nonexistent/folder"));
    EXPECT_TRUE(errorAs<HalvoProcessError>(callAndWait(badFolder, receiver, "whoami")));
}

TEST_F(FakeCoreTest, ChildGetsTheWorkingDirectoryAndArguments) {
    // A shell script stands in: it reports its folder and first argument.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("core.sh"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Answers with the fixed id 1, which fits because this is the client's first call. The second
    // read keeps the script alive after the reply, so it does not exit while the call is
    // completing.
    file.write("#!/bin/sh\nread line\nprintf '{\"id\":1,\"result\":{\"cwd\":\"%s\",\"arg\":\"%s\"}}\\n' \"$(pwd)\" \"$1\"\nread more\n");
    // Closing writes out the buffered text. Without it the script could be run while still empty
    // or incomplete.
    file.close();
    // A script needs the read permission as well as the execute one, because the shell opens the
    // file itself.
    file.setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    // The argument holds a space to show that it arrives as one word and is not split on the way.
    HalvoRpcClient client(script, {QStringLiteral("two words")}, dir.path());
    const HalvoJson result = resultOf(callAndWait(client, receiver, "any"));
    // The temporary folder may be reached through a symbolic link, so the path is compared in its
    // resolved form.
    EXPECT_EQ(result["cwd"], QFileInfo(dir.path()).canonicalFilePath().toStdString());
    EXPECT_EQ(result["arg"], "two words");
}

TEST(HalvoRpcClient, OperationTimeoutAddsThirtySecondsToTheOperationsOwn) {
    using std::chrono::seconds;
    // An operation of 600 seconds gives 600 + 30 = 630. Zero and negative values give 60, the same
    // as an operation of 30 seconds would.
    const std::vector<std::pair<int, seconds>> cases = {
        {600, seconds(630)}, {3600, seconds(3630)}, {1, seconds(31)}, {0, seconds(60)}, {-5, seconds(60)}};
    for (const auto& [operation, expected] : cases)
        EXPECT_EQ(HalvoRpcClient::operationTimeout(operation), expected) << operation;
}

TEST(HalvoRpcConversions, AsInt) {
    // Numbers lose their fraction towards zero, so -12.9 gives -12, and those too large are held
    // at INT64_MAX. Texts are stricter: blanks around them and one sign are allowed, but the rest
    // must be decimal digits that fit. So "12.5" and the twenty nines give 0, where the number
    // 12.9 gives 12. Other types give 0 too.
    const std::vector<std::pair<const char*, std::int64_t>> cases = {
        {"42", 42},          {"-7", -7},           {"12.9", 12},       {"-12.9", -12},
        {"2222.0", 2222},    {"\" 17 \"", 17},     {"\"+5\"", 5},      {"\"-5\"", -5},
        {"\"12.5\"", 0},     {"\"0x10\"", 0},      {"\"--5\"", 0},     {"\"+-5\"", 0},
        {"\"\"", 0},         {"null", 0},          {"true", 0},        {"[1]", 0},
        {"{}", 0},           {"1e300", INT64_MAX}, {"18446744073709551615", INT64_MAX},
        {"\"99999999999999999999\"", 0},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(asInt(HalvoJson::parse(json)), expected) << json;
}

TEST(HalvoRpcConversions, AsDoubleIgnoresTheLocale) {
    // A text must be readable as a whole: "1,5" gives 0 and not the 1 before the comma. Blanks
    // around it, a leading plus and an exponent are accepted. Types other than numbers and texts
    // give 0.
    const std::vector<std::pair<const char*, double>> cases = {
        {"12.5", 12.5},      {"3", 3.0},           {"\"12.5\"", 12.5}, {"\" -0.25 \"", -0.25},
        {"\"+1e3\"", 1000.0}, {"\"1,5\"", 0.0},    {"\"abc\"", 0.0},   {"null", 0.0},
        {"false", 0.0},      {"{}", 0.0},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_DOUBLE_EQ(asDouble(HalvoJson::parse(json)), expected) << json;
}

// The app runs with the user's locale, where the decimal mark may be a comma.
TEST_F(FakeCoreTest, NumbersReadTheSameUnderACommaLocale) {
    // Copied into a string because the next setlocale call may overwrite the storage behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) << "the de_DE.UTF-8 locale is missing (LOCPATH)";
    // Makes sure that the locale really uses a comma. With a point, the checks below would pass
    // without testing anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    auto client = fakeClient();
    // The round trip covers both directions under the comma locale: writing the request and
    // reading the reply.
    const HalvoJson echoed =
        resultOf(callAndWait(*client, receiver, "echo", HalvoJson{{"ratio", 2222.5}, {"whole", 2222.0}}));
    const SFTPProgressDto progress = SFTPProgressDto::fromJson(HalvoJson{{"percent", "12.5"}});
    const double text = asDouble(HalvoJson("0.25"));
    // All conversions are done by now, so the old locale is put back before the results are
    // checked, and a failed check cannot leave the comma to later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(echoed.dump(), R"({"ratio":2222.5,"whole":2222.0})");
    EXPECT_DOUBLE_EQ(progress.percent, 12.5);
    EXPECT_DOUBLE_EQ(text, 0.25);
}

TEST(HalvoRpcConversions, AsMapNamesWhatItGot) {
    const HalvoJson object = HalvoJson::parse(R"({"b":1,"a":2})");
    // Comparing addresses shows that asMap returns the very object it was given and not a copy.
    EXPECT_EQ(&asMap(object), &object);
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"null", "null"}, {"[]", "array"}, {"\"x\"", "string"}, {"1", "number"}, {"1.5", "number"}, {"true", "boolean"},
    };
    for (const auto& [json, type] : cases) {
        try {
            asMap(HalvoJson::parse(json));
            // Reached only when asMap did not throw, which would otherwise pass without a sound.
            ADD_FAILURE() << json;
        } catch (const HalvoFormatError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Expected JSON object, got %1").arg(QLatin1String(type)));
        }
    }
}

// Owners of a long-lived client learn that its child died on its own, after
// the events it wrote before dying; a child that close() killed says nothing.
TEST_F(FakeCoreTest, ExitedTellsTheOwnChildsEndAfterItsEvents) {
    auto client = fakeClient();
    QStringList seen;
    client->agentEventStream().listen(&receiver, [&](const AgentEventDto& e) { seen << QStringLiteral("event ") + e.type; });
    QObject::connect(client.get(), &HalvoRpcClient::exited, &receiver,
                     [&](const QString& text) { seen << QStringLiteral("exited ") + text; });
    // Holds an event but no reply to the call itself, so the call can only end through the child's
    // exit.
    HalvoJson lastWords = raw({R"({"method":"agent.event","params":{"type":"done"}})" "\n"});
    lastWords["exit"] = 4;
    const HalvoRpcOutcome outcome = callAndWait(*client, receiver, "raw", lastWords);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 5000)) << seen.join(u'|').toStdString();
    // The signal carries the bare text, while the outcome of the call puts "Bad state: " in front
    // of the same words.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("event done"), QStringLiteral("exited halvo-core exited with code 4")}));
    EXPECT_EQ(outcome.errorText(), QStringLiteral("Bad state: halvo-core exited with code 4"));

    // Starts the second half with an empty list, so that anything in it must come from the child
    // that close() kills.
    seen.clear();
    const qint64 pid = pidOf(callAndWait(*client, receiver, "whoami"));
    client->close();
    ASSERT_TRUE(waitProcessGone(pid));
    // The process is already collected here. The extra wait gives a wrongly sent signal time to
    // arrive before the list is checked.
    QTest::qWait(100);
    EXPECT_TRUE(seen.isEmpty()) << seen.join(u'|').toStdString();
}
