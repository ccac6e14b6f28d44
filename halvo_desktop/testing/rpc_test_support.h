// Waiting for calls on the event loop, and the environments the client
// tests start cores in. Limits are generous: a fault shows as a failed
// expectation, never as a hung test.
#pragma once

#include <clocale>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "client/rpc/halvo_rpc_client.h"

struct CallProbe {
    bool done = false;
    HalvoRpcOutcome outcome;
};

inline std::shared_ptr<CallProbe> startCall(HalvoRpcClient& client, QObject& receiver,
                                            const std::string& method,
                                            std::optional<HalvoJson> params = std::nullopt,
                                            std::chrono::milliseconds timeout = HalvoRpcClient::kDefaultTimeout) {
    auto probe = std::make_shared<CallProbe>();
    client.call(
        method, std::move(params), &receiver,
        [probe](const HalvoRpcOutcome& outcome) {
            EXPECT_FALSE(probe->done) << "a call ended twice";
            probe->done = true;
            probe->outcome = outcome;
        },
        timeout);
    return probe;
}

inline bool waitDone(const std::shared_ptr<CallProbe>& probe, int ms = 15000) {
    return QTest::qWaitFor([&] { return probe->done; }, ms);
}

inline HalvoRpcOutcome callAndWait(HalvoRpcClient& client, QObject& receiver, const std::string& method,
                                   std::optional<HalvoJson> params = std::nullopt,
                                   std::chrono::milliseconds timeout = HalvoRpcClient::kDefaultTimeout) {
    auto probe = startCall(client, receiver, method, std::move(params), timeout);
    EXPECT_TRUE(waitDone(probe)) << "no outcome for " << method;
    return probe->outcome;
}

inline HalvoJson resultOf(const HalvoRpcOutcome& outcome) {
    EXPECT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
    if (!outcome.ok() || !outcome.result())
        return {};
    return *outcome.result();
}

// The outcome of one typed call: hand handler() to the method, then wait().
template <typename T>
class Awaited {
public:
    HalvoRpcClient::Handler<T> handler() {
        return [state = state_](const HalvoResult<T>& result) {
            EXPECT_FALSE(state->has_value()) << "a call ended twice";
            *state = result;
        };
    }
    bool done() const { return state_->has_value(); }
    bool wait(int ms = 15000) const {
        return QTest::qWaitFor([this] { return done(); }, ms);
    }
    // Waits, then gives the outcome; a call that never ends fails the test.
    const HalvoResult<T>& result() const {
        EXPECT_TRUE(wait()) << "no outcome";
        if (!done())
            *state_ = HalvoResult<T>::failure(std::make_exception_ptr(std::runtime_error("no outcome")));
        return **state_;
    }
    // The value of a call that must succeed.
    const T& value() const {
        const HalvoResult<T>& r = result();
        EXPECT_TRUE(r.ok()) << r.errorText().toStdString();
        static const T empty{};
        return r.ok() ? r.value() : empty;
    }

private:
    std::shared_ptr<std::optional<HalvoResult<T>>> state_ = std::make_shared<std::optional<HalvoResult<T>>>();
};

// Sets environment variables for one scope; children started meanwhile
// inherit them.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                qputenv(it->first.c_str(), *it->second);
            else
                qunsetenv(it->first.c_str());
        }
    }
    void set(const char* name, const QString& value) {
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value.toUtf8());
    }

private:
    std::vector<std::pair<std::string, std::optional<QByteArray>>> saved_;
};

// A fresh home for the real core: its database, vault, transcripts and the
// user folders point into a temporary folder.
class TemporaryCoreEnvironment {
public:
    TemporaryCoreEnvironment() {
        EXPECT_TRUE(home_.isValid());
        env_.set("HALVO_DB", dbPath());
        env_.set("HALVO_VAULT_DIR", home_.filePath(QStringLiteral("vault")));
        env_.set("HALVO_AGENT_DIR", home_.filePath(QStringLiteral("agent")));
        env_.set("HOME", home_.path());
        env_.set("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")));
    }
    QString dbPath() const { return home_.filePath(QStringLiteral("halvo.db")); }
    QString filePath(const QString& name) const { return home_.filePath(name); }
    ScopedEnvironment& env() { return env_; }

private:
    QTemporaryDir home_;
    ScopedEnvironment env_;
};

// Points the fake core (started through HALVO_CORE_BIN) at a scenario that
// answers by method name, and collects the request lines it receives.
class FakeCoreScenario {
public:
    explicit FakeCoreScenario(const HalvoJson& scenario = HalvoJson::object()) {
        EXPECT_TRUE(dir_.isValid());
        setScenario(scenario);
        env_.set("HALVO_FAKE_SCENARIO", dir_.filePath(QStringLiteral("scenario.json")));
        env_.set("HALVO_FAKE_LOG", dir_.filePath(QStringLiteral("requests.log")));
    }
    // Read by each fake when it starts.
    void setScenario(const HalvoJson& scenario) {
        QFile file(dir_.filePath(QStringLiteral("scenario.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(scenario.dump()));
    }
    // Each entry: the pid of the fake that got it, then the request line.
    std::vector<std::pair<qint64, std::string>> requests() const {
        std::vector<std::pair<qint64, std::string>> out;
        QFile file(dir_.filePath(QStringLiteral("requests.log")));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0 && line.mid(space + 1).startsWith('{'))
                out.emplace_back(line.left(space).toLongLong(), line.mid(space + 1).toStdString());
        }
        return out;
    }
    // The log as written: request lines and "answered <method>" entries,
    // without the pids.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        QFile file(dir_.filePath(QStringLiteral("requests.log")));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0)
                out.push_back(line.mid(space + 1).toStdString());
        }
        return out;
    }
    std::vector<std::string> requestLines() const {
        std::vector<std::string> out;
        for (auto& [pid, line] : requests())
            out.push_back(std::move(line));
        return out;
    }

private:
    QTemporaryDir dir_;
    ScopedEnvironment env_;
};

// Runs a whole test binary with a decimal comma in the C locale, as the app
// may run (QApplication takes the user's locale). The locale comes from the
// comma-locale test fixture through LOCPATH.
class CommaLocaleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        saved_ = std::setlocale(LC_NUMERIC, nullptr);
        ASSERT_TRUE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) << "the de_DE.UTF-8 locale is missing (LOCPATH)";
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    void TearDown() override { std::setlocale(LC_NUMERIC, saved_.c_str()); }

private:
    std::string saved_;
};
