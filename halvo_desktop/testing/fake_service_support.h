// Starts the fake sign-in and release service (fake_halvo_service, named by
// HALVO_FAKE_SERVICE) for one test and reads what it was asked.
#pragma once

#include <string>
#include <vector>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Runs the fake as a child process tied to the object's lifetime and shares two files with it in a
// private temporary directory: the scenario written here and the request log read here. The
// constructor writes the scenario first, then starts the process and blocks until the port line
// arrives, so url() is ready for use once construction ends. Failed steps are recorded as gtest
// expectations rather than thrown, so a test can carry on with port 0.
class FakeService {
public:
    using Json = nlohmann::ordered_json;

    // Plain http unless a certificate and its key (PEM files) are given.
    explicit FakeService(const Json& scenario = Json::object(), const QString& certPath = {},
                         const QString& keyPath = {})
        : tls_(!certPath.isEmpty()) {
        EXPECT_TRUE(dir_.isValid());
        setScenario(scenario);
        QStringList arguments{QStringLiteral("--scenario"), dir_.filePath(QStringLiteral("scenario.json")),
                              QStringLiteral("--log"), dir_.filePath(QStringLiteral("requests.log"))};
        if (tls_)
            arguments << QStringLiteral("--cert") << certPath << QStringLiteral("--key") << keyPath;
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(qEnvironmentVariable("HALVO_FAKE_SERVICE"), arguments);
        EXPECT_TRUE(process_.waitForStarted(10000)) << "HALVO_FAKE_SERVICE does not start";
        EXPECT_TRUE(QTest::qWaitFor([this] { return process_.canReadLine(); }, 10000)) << "no port from the fake";
        const QByteArray line = process_.readLine().trimmed();
        // "port 40123" gives 40123; any other line, or the empty one left by a timeout, gives 0
        // and fails the check below.
        port_ = line.startsWith("port ") ? line.mid(5).toInt() : 0;
        EXPECT_GT(port_, 0) << line.toStdString();
    }
    ~FakeService() {
        // The process has to end before dir_, destroyed after this body, removes the files it
        // works with.
        process_.kill();
        process_.waitForFinished(10000);
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    QUrl url() const {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port_));
    }

    // Read again by the fake for every request.
    void setScenario(const Json& scenario) {
        QFile file(dir_.filePath(QStringLiteral("scenario.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(scenario.dump()));
    }

    // Every request so far, in arrival order.
    std::vector<Json> requests() const {
        std::vector<Json> out;
        QFile file(dir_.filePath(QStringLiteral("requests.log")));
        // The log appears with the first request, so a file that cannot be opened counts as no
        // requests yet.
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                out.push_back(Json::parse(line.toStdString()));
        }
        return out;
    }
    bool waitForRequests(std::size_t count, int ms = 10000) const {
        // Rereads the whole log at each poll while Qt events keep running, so a client on this
        // thread can make progress.
        return QTest::qWaitFor([&] { return requests().size() >= count; }, ms);
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    bool tls_;
    int port_ = 0;
};
