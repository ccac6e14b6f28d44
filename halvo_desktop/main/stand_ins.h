// What the dashboard creates beside its pages before the real ones exist:
// each keeps the real one's shape (inputs, actions, lifetime) and does nothing
// the app could not back.
#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app_values.h"

class HalvoRpcClient;

// The link between the SSH terminals and the agent panel; empty until there
// are terminals.
class SshAgentBus : public QObject {
    Q_OBJECT
public:
    explicit SshAgentBus(QObject* parent = nullptr);
};

struct ScheduledScanSummary {
    int serverCount = 0;
};

// Never scans: start and reschedule do nothing. dispose leaves the
// observables as a stopped service would.
class ScheduledScanService : public QObject {
    Q_OBJECT
public:
    using ClientFactory = std::function<std::unique_ptr<HalvoRpcClient>()>;
    using CycleCallback = std::function<void(const ScheduledScanSummary&)>;

    ScheduledScanService(ClientFactory clientFactory, CycleCallback onCycle, OptionalTimeValue* nextRun,
                         FlagValue* running, int intervalSeconds = 300, int concurrency = 3,
                         QObject* parent = nullptr);
    ~ScheduledScanService() override;

    void start();
    void reschedule();
    // Marks the service disposed, clears the next run and the running flag.
    void dispose();

    bool isStarted() const { return started_; }
    bool isDisposed() const { return disposed_; }
    int generation() const { return generation_; }
    int intervalSeconds() const { return intervalSeconds_; }
    int concurrency() const { return concurrency_; }

private:
    ClientFactory clientFactory_;
    CycleCallback onCycle_;
    QPointer<OptionalTimeValue> nextRun_;
    QPointer<FlagValue> running_;
    int intervalSeconds_;
    int concurrency_;
    bool started_ = false;
    bool disposed_ = false;
    int generation_ = 0;
};

struct AuthUser {
    QString displayName;
    QString email;
};

// Builds the signed-in content at once, with no user: there is no sign-in
// yet. The sign-out action does nothing.
class AuthGate : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(const AuthUser* user, std::function<void()> signOut)>;

    explicit AuthGate(Builder builder, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

private:
    QWidget* content_ = nullptr;
};
