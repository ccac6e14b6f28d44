// Scans every monitored server on a timer while the app runs, on one core
// process kept for all cycles.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include "client/rpc/halvo_rpc_client.h"
#include "client/state/app_values.h"

struct ScheduledScanSummary {
    // Servers the cycle attempted, successes and failures together.
    int serverCount = 0;
};

// What the service needs of the core. Every operation answers once, queued
// on `receiver`, and is dropped when the receiver goes first.
class ScheduledScanClient {
public:
    template <typename T>
    using Handler = std::function<void(const HalvoResult<T>&)>;

    virtual ~ScheduledScanClient() = default;
    virtual void listServers(QObject* receiver, Handler<QList<ServerDto>> onDone) = 0;
    // Key to value; a later entry with the same key wins.
    virtual void listSettings(QObject* receiver, Handler<QMap<QString, QString>> onDone) = 0;
    virtual void recordScheduledScan(const QString& serverId, QObject* receiver, Handler<HalvoNothing> onDone) = 0;
    // Ends the core process; calls still waiting fail.
    virtual void close() = 0;
};

// The client over one held core process.
class RpcScheduledScanClient : public ScheduledScanClient {
public:
    explicit RpcScheduledScanClient(std::unique_ptr<HalvoRpcClient> client);
    ~RpcScheduledScanClient() override;

    void listServers(QObject* receiver, Handler<QList<ServerDto>> onDone) override;
    void listSettings(QObject* receiver, Handler<QMap<QString, QString>> onDone) override;
    void recordScheduledScan(const QString& serverId, QObject* receiver, Handler<HalvoNothing> onDone) override;
    void close() override;

    HalvoRpcClient* rpc() const { return rpc_.get(); }

    // The scan request: the id, type "scheduled", empty texts, no numbers.
    static RecordScanRequest scheduledScanRequest(const QString& serverId);

private:
    // Deleted later: the last reference may go while the client's own
    // reply delivery is on the stack.
    struct DeleteLater {
        void operator()(HalvoRpcClient* client) const;
    };
    std::unique_ptr<HalvoRpcClient, DeleteLater> rpc_;
};

class QTimer;

class ScheduledScanService : public QObject {
    Q_OBJECT
public:
    // Gives a started client, or throws (HalvoStateError, HalvoProcessError).
    using ClientFactory = std::function<std::shared_ptr<ScheduledScanClient>()>;
    using CycleCallback = std::function<void(const ScheduledScanSummary&)>;

    static constexpr int kDefaultIntervalSeconds = 300;
    static constexpr int kDefaultConcurrency = 3;
    static constexpr int kMaxConcurrency = 20;

    // The core the app runs, started now. Throws HalvoStateError with the
    // runtime's message when there is none.
    static std::shared_ptr<ScheduledScanClient> createRuntimeClient();

    // `timeUnit` is what one second of a setting lasts; tests shorten it.
    ScheduledScanService(ClientFactory clientFactory, CycleCallback onCycle, OptionalTimeValue* nextRunAt,
                         FlagValue* running, int intervalSeconds = kDefaultIntervalSeconds,
                         int concurrency = kDefaultConcurrency,
                         std::chrono::milliseconds timeUnit = std::chrono::seconds(1), QObject* parent = nullptr);
    ~ScheduledScanService() override;

    // Runs the first cycle now and schedules the next ones; once.
    void start();
    // Rereads the plan and arms the timer anew from now, without a cycle.
    void reschedule();
    // Stops for good: no timer, no further scan, the client closed.
    void dispose();

    bool isStarted() const { return started_; }
    bool isDisposed() const { return disposed_; }
    int generation() const { return generation_; }
    // How long the pending timer was armed for (in settings seconds times
    // the time unit); none without a timer.
    std::optional<std::chrono::milliseconds> pendingInterval() const;
    bool hasClient() const { return client_ != nullptr; }
    // The "scan.enabled" setting as last read; on until a read says off.
    FlagValue* enabledValue() const { return enabled_; }

    struct Plan {
        bool enabled = true;
        std::int64_t intervalSeconds = kDefaultIntervalSeconds;
        int maxConcurrency = kDefaultConcurrency;
    };
    static Plan planFrom(const QMap<QString, QString>& settings);

private:
    struct Cycle;
    using PlanHandler = std::function<void(const Plan&)>;

    Plan fallbackPlan() const;
    std::shared_ptr<ScheduledScanClient> getClient();
    void discardClient(const std::shared_ptr<ScheduledScanClient>& client);
    void loadPlan(PlanHandler onPlan);
    void runAndSchedule();
    void runCycle(const std::shared_ptr<Cycle>& cycle);
    void listAndScan(const std::shared_ptr<Cycle>& cycle);
    void takeNext(const std::shared_ptr<Cycle>& cycle);
    void schedule(std::int64_t intervalSeconds);
    void armTimer();
    void cancelTimer();
    void setRunning(bool running);
    void setNextRunAt(std::optional<QDateTime> at);

    ClientFactory clientFactory_;
    CycleCallback onCycle_;
    QPointer<OptionalTimeValue> nextRunAt_;
    QPointer<FlagValue> running_;
    FlagValue* enabled_;
    int defaultIntervalSeconds_;
    int defaultConcurrency_;
    std::chrono::milliseconds timeUnit_;

    std::shared_ptr<ScheduledScanClient> client_;
    QTimer* timer_ = nullptr;
    QDeadlineTimer deadline_;
    std::chrono::milliseconds armedFor_{0};
    bool started_ = false;
    bool disposed_ = false;
    int generation_ = 0;
};
