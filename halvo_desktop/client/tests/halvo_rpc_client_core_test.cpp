// The client against the real halvo-core named by HALVO_CORE_BIN.
#include "client/rpc/halvo_rpc_client.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>

#include "client/runtime/halvo_core_runtime.h"
#include "testing/rpc_test_support.h"

namespace {

// Runs the core named by HALVO_CORE_BIN in a fresh temporary home.
class RealCoreTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing or blank variable
    // shows up as this one message and no test goes on to start a core.
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("HALVO_CORE_BIN").trimmed().isEmpty()) << "HALVO_CORE_BIN is not set";
    }

    // Resolves the runtime anew on each call. A test that changes the environment must do so
    // before calling this, as the HALVO_DB test below does.
    std::unique_ptr<HalvoRpcClient> client() { return HalvoCoreRuntime::resolve().createClient(); }

    // Clients are locals of the test bodies, so they are destroyed before this home and the
    // receiver that their callbacks are bound to.
    TemporaryCoreEnvironment home;
    QObject receiver;
};

// Makes the outcome rethrow its failure and hands back a copy of the RPC error. Success and every
// other kind of exception both give nullopt, so a time-out or a dead core cannot pass for an error
// reply.
std::optional<HalvoRpcException> rpcErrorOf(const HalvoRpcOutcome& outcome) {
    try {
        outcome.result();
    } catch (const HalvoRpcException& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

TEST_F(RealCoreTest, HealthCheck) {
    auto core = client();
    const HalvoJson health = resultOf(callAndWait(*core, receiver, "health.check"));
    EXPECT_EQ(health["name"], "halvo-core");
    EXPECT_EQ(health["version"], "0.1.0-dev");
    // Shows that the core opened the database of the temporary home and not one that belongs to
    // the user running the tests.
    EXPECT_EQ(health["db_path"], home.dbPath().toStdString());
    core->close();
}

TEST_F(RealCoreTest, ErrorRepliesBecomeRpcExceptions) {
    auto core = client();
    const auto unknown = rpcErrorOf(callAndWait(*core, receiver, "no.such.method", HalvoJson::object()));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->code(), QStringLiteral("unknown_method"));
    EXPECT_EQ(unknown->message(), QStringLiteral("unknown method \"no.such.method\""));
    // The trace id is chosen by the core, so only its prefix can be fixed here. The full text
    // below is built with the id that came back.
    EXPECT_TRUE(unknown->traceId().startsWith(QStringLiteral("rpc-"))) << unknown->traceId().toStdString();
    EXPECT_EQ(QString::fromUtf8(unknown->what()),
              QStringLiteral("HalvoRpcException(unknown_method, trace_id: %1): unknown method \"no.such.method\"")
                  .arg(unknown->traceId()));

    // Uses the same client again: an error reply ends its own call and leaves the connection
    // usable.
    const auto missing = rpcErrorOf(callAndWait(*core, receiver, "servers.show", HalvoJson{{"id", "no-such-server"}}));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), QStringLiteral("not_found"));
    EXPECT_TRUE(missing->traceId().startsWith(QStringLiteral("rpc-")));
}

// A shell open against a port that never speaks SSH takes its whole dial
// time-out; a health check sent after it is answered first.
TEST_F(RealCoreTest, TwoCallsAnsweredOutOfOrder) {
    // Listening is enough for the TCP connection to be made. Nothing is ever written to it, so the
    // SSH side waits for a greeting until its time-out. Port 0 lets the system pick a free port.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto core = client();
    const HalvoRpcOutcome created = callAndWait(
        *core, receiver, "servers.create",
        HalvoJson{{"name", "silent"}, {"host", "127.0.0.1"}, {"port", silent.serverPort()}, {"username", "ops"},
                  {"auth_type", "password"}, {"secret", "pw"}, {"customer_id", ""}, {"project_id", ""},
                  {"environment", ""}, {"tags", HalvoJson::array()}, {"note", ""}, {"monitor_enabled", false}});
    const HalvoJson server = resultOf(created);
    ASSERT_TRUE(server.contains("id"));

    std::vector<std::string> order;
    // Starts a call without waiting and notes its tag when it completes. The handler holds the
    // list by reference, while the probe is shared between the handler and the caller.
    auto tracked = [&](const char* tag, const std::string& method, HalvoJson params, std::chrono::milliseconds timeout) {
        auto probe = std::make_shared<CallProbe>();
        core->call(method, std::move(params), &receiver, [&order, probe, tag](const HalvoRpcOutcome& o) {
            order.push_back(tag);
            probe->done = true;
            probe->outcome = o;
        }, timeout);
        return probe;
    };
    // The core gets 2 seconds for the dial and the client waits 2 + 30 = 32 seconds, so the core's
    // own error comes well before the client would give up.
    auto slow = tracked("shell", "ssh.shell.open",
                        HalvoJson{{"server_id", server["id"]}, {"cols", 80}, {"rows", 24}, {"timeout_seconds", 2}},
                        HalvoRpcClient::operationTimeout(2));
    auto fast = tracked("health", "health.check", HalvoJson::object(), HalvoRpcClient::kDefaultTimeout);
    // The 40 seconds exceed the client's 32, so the slow call has ended one way or the other
    // before this wait runs out.
    ASSERT_TRUE(waitDone(fast) && waitDone(slow, 40000));
    EXPECT_EQ(order, (std::vector<std::string>{"health", "shell"}));
    EXPECT_EQ(resultOf(fast->outcome)["name"], "halvo-core");
    // Only an error sent by the core counts here; a client time-out would give nullopt.
    EXPECT_TRUE(rpcErrorOf(slow->outcome)) << slow->outcome.errorText().toStdString();
}

TEST_F(RealCoreTest, CoreExitCarriesItsCodeAndStandardError) {
    // A file where the database folder should be: the store cannot open.
    QFile blocker(home.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path treats a plain file as a folder, so no database can be created under it. It has to
    // be set before the client is made.
    home.env().set("HALVO_DB", home.filePath(QStringLiteral("blocker/halvo.db")));
    auto core = client();
    const HalvoRpcOutcome outcome = callAndWait(*core, receiver, "health.check");
    ASSERT_FALSE(outcome.ok());
    const QString text = outcome.errorText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Bad state: halvo-core exited with code 1: "))) << text.toStdString();
    // The prefix alone would satisfy the check above. The longer size proves that some reason was
    // passed on, without fixing its wording.
    EXPECT_GT(text.size(), QStringLiteral("Bad state: halvo-core exited with code 1: ").size())
        << "the core's own reason follows";
}

TEST_F(RealCoreTest, ListSettingsGivesTheNineSettingsInTheCoresOrder) {
    auto core = client();
    Awaited<QList<AppSettingDto>> settings;
    core->listSettings(&receiver, settings.handler());
    QStringList keys;
    // Joining key and value lets a single list comparison check the keys, their values and their
    // order.
    for (const AppSettingDto& s : settings.value())
        keys << s.key + QLatin1Char('=') + s.value;
    EXPECT_EQ(keys, (QStringList{"scan.enabled=true", "scan.interval_seconds=300", "scan.max_concurrency=3",
                                 "alerts.usage_warning_percent=75", "alerts.usage_critical_percent=90",
                                 "risk.high_command_policy=confirm", "agent.confirm_policy=always",
                                 "ui.theme_mode=system", "ui.language=system"}));

    Awaited<AppSettingDto> set;
    // Changing the language comes after the list check, which still expects ui.language=system.
    core->setSetting({QStringLiteral("ui.language"), QStringLiteral("en")}, &receiver, set.handler());
    EXPECT_EQ(set.value().value, QStringLiteral("en"));
    EXPECT_FALSE(set.value().updatedAt.isEmpty());
    core->close();
}

TEST_F(RealCoreTest, ServerCreatedListedAndDeletedThroughTypedMethods) {
    auto core = client();
    CreateServerRequest request;
    request.name = QStringLiteral("数据库-01");
    request.host = QStringLiteral("10.0.0.5");
    request.port = 2222;
    request.username = QStringLiteral("ops");
    request.authType = QStringLiteral("password");
    request.secret = QStringLiteral("s3cret");
    request.environment = QStringLiteral("prod");
    request.tags = {QStringLiteral("db"), QStringLiteral("主库")};
    request.note = QStringLiteral("note");
    request.monitorEnabled = true;
    Awaited<ServerDto> created;
    core->createServer(request, &receiver, created.handler());
    const ServerDto server = created.value();
    // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(server.id.size(), 36) << server.id.toStdString();
    EXPECT_EQ(server.name, request.name);
    EXPECT_EQ(server.port, 2222);
    EXPECT_EQ(server.tags, request.tags);
    EXPECT_TRUE(server.hasAuthSecret);
    EXPECT_TRUE(server.monitorEnabled);
    EXPECT_TRUE(server.customerId.isEmpty());

    Awaited<QList<ServerDto>> listed;
    core->listServers(&receiver, listed.handler());
    ASSERT_EQ(listed.value().size(), 1);
    // Compares the whole record, so listing must give back the same fields as the reply to the
    // creation, including the non-ASCII name and tag.
    EXPECT_EQ(listed.value().front(), server);

    Awaited<OperationResultDto> deleted;
    core->deleteServer({server.id}, &receiver, deleted.handler());
    EXPECT_EQ(deleted.value().status, QStringLiteral("deleted"));

    Awaited<QList<ServerDto>> after;
    core->listServers(&receiver, after.handler());
    EXPECT_TRUE(after.value().isEmpty());

    // Deleting the same id twice is an error, not a silent success. The outcome is read through
    // result() because there is no value to take.
    Awaited<OperationResultDto> again;
    core->deleteServer({server.id}, &receiver, again.handler());
    EXPECT_TRUE(again.result().errorText().startsWith(QStringLiteral("HalvoRpcException(not_found, trace_id: rpc-")))
        << again.result().errorText().toStdString();
    core->close();
}
