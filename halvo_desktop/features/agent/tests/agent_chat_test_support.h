// A real core in temp folders with the fake chat model behind it, and the
// core processes this test started.
#pragma once

#include <csignal>
#include <memory>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/rpc/halvo_rpc_client.h"
#include "client/runtime/halvo_core_runtime.h"
#include "fake_chat.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"

// Children of this test named halvo-core.
inline QList<qint64> corePids() {
    QList<qint64> pids;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        // /proc also lists folders that are not processes, such as "sys"; a name that does not
        // convert to a number is passed over.
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process can end between the listing and this open, so a missing stat file is normal
        // and no error.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromUtf8(stat.readAll());
        // The process name stands in brackets and may itself hold spaces or brackets, hence the
        // first "(" and the last ")" as its ends.
        const qsizetype open = line.indexOf(u'(');
        const qsizetype close = line.lastIndexOf(u')');
        if (open < 0 || close < 0)
            continue;
        const QString comm = line.mid(open + 1, close - open - 1);
        // Skips the bracket and the blank after it. For "12 (halvo-core) S 7 ..." rest[0] is the
        // state "S" and rest[1] the parent id "7".
        const QStringList rest = line.mid(close + 2).split(u' ');
        // State "Z" is a child that has died but has not been reaped. Counting it would make
        // waitNoCore wait for a process that no longer runs.
        if (comm == QLatin1String("halvo-core") && rest.size() > 1 && rest[1] == self && rest[0] != QLatin1String("Z"))
            pids << pid;
    }
    return pids;
}

// Polls while the event loop turns, so clients can finish shutting their cores down meanwhile.
// Returns false when a core is left after ms milliseconds.
inline bool waitNoCore(int ms = 10000) {
    return QTest::qWaitFor([] { return corePids().isEmpty(); }, ms);
}

class AgentCoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // Set before the first client is created, since a core started earlier would work with the
        // user's own folders.
        env.set("HOME", home.path());
        env.set("HALVO_DB", home.filePath(QStringLiteral("local.db")));
        env.set("HALVO_VAULT_DIR", home.filePath(QStringLiteral("vault")));
        env.set("HALVO_AGENT_DIR", home.filePath(QStringLiteral("agent")));
        ASSERT_FALSE(qEnvironmentVariable("HALVO_CORE_BIN").isEmpty());
        chat = std::make_unique<halvo::testing::FakeChatServer>();
        // The engine, set through a core of its own as the agent page does.
        auto client = resolveCore().createClient();
        SetAgentEngineRequest engine;
        engine.id = QStringLiteral("fake");
        engine.label = QStringLiteral("fake");
        engine.type = QStringLiteral("api_key");
        engine.protocol = QStringLiteral("openai");
        engine.baseUrl = QString::fromStdString(chat->url()) + QStringLiteral("/v1");
        engine.model = QStringLiteral("m");
        engine.apiKey = QStringLiteral("k");
        bool done = false;
        QObject receiver;
        client->setAgentEngine(engine, &receiver, [&](const HalvoResult<AgentEngineDto>& r) {
            EXPECT_TRUE(r.ok()) << r.errorText().toStdString();
            done = true;
        });
        // The callback writes to done and its receiver is a local too, so SetUp has to stay here
        // until the answer is in.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
        // Tests read corePids() and expect the single core of their view, so the one used for
        // setting the engine must not stay open beside it.
        client->close();
    }

    // The fake's own wait would block the event loop the client writes from.
    bool waitRequests(std::size_t n) const {
        return QTest::qWaitFor([&] { return chat->Requests().size() >= n; }, 10000);
    }

    // The user message of the fake's request number n: what the view sent.
    QString sentText(std::size_t n) const {
        const auto requests = chat->Requests();
        // A marker text instead of a failure lets the caller's comparison print what was missing.
        if (n >= requests.size())
            return QStringLiteral("<no request %1>").arg(n);
        const auto body = nlohmann::json::parse(requests[n].body);
        // A request carries the earlier messages of its conversation as well, so the search runs
        // from the back to find the newest user message.
        for (auto it = body["messages"].rbegin(); it != body["messages"].rend(); ++it) {
            if ((*it)["role"] == "user")
                return QString::fromStdString((*it)["content"].get<std::string>());
        }
        return QStringLiteral("<no user message>");
    }

    // Members are destroyed from last to first: the fake server goes first and the temp folder
    // last, after whatever may still refer to it.
    QTemporaryDir home;
    ScopedEnvironment env;
    ScopedCoreResolver resolver{environmentCoreResolver()};
    std::unique_ptr<halvo::testing::FakeChatServer> chat;
};
