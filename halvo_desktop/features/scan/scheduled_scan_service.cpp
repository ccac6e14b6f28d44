/*
 * Runs scan cycles on a timer over a core client that is kept between cycles. A cycle reads its
 * plan from the settings, lists the servers and lets a few workers take ids from one shared list;
 * the last worker reports the cycle, and its finish function arms the timer for the next. A failed
 * settings or server read discards the client, so a later step makes a new one. The generation
 * number tells a late answer that a newer run or reschedule has replaced it, and disposed_ keeps
 * late answers from starting more work.
 */
#include "features/scan/scheduled_scan_service.h"

#include <algorithm>
#include <climits>
#include <limits>

#include <QTimer>

#include "client/runtime/core_resolver.h"

// ---- RpcScheduledScanClient ---------------------------------------------------

void RpcScheduledScanClient::DeleteLater::operator()(HalvoRpcClient* client) const {
    // Closing here ends the process even when the last reference goes without a close() call;
    // after an explicit close() this is a second one.
    client->close();
    client->deleteLater();
}

// The pointer is released and wrapped again because a unique_ptr with the default deleter does not
// convert to one with DeleteLater.
RpcScheduledScanClient::RpcScheduledScanClient(std::unique_ptr<HalvoRpcClient> client) : rpc_(client.release()) {}

RpcScheduledScanClient::~RpcScheduledScanClient() = default;

void RpcScheduledScanClient::listServers(QObject* receiver, Handler<QList<ServerDto>> onDone) {
    rpc_->listServers(receiver, std::move(onDone));
}

void RpcScheduledScanClient::listSettings(QObject* receiver, Handler<QMap<QString, QString>> onDone) {
    rpc_->listSettings(receiver, [onDone = std::move(onDone)](const HalvoResult<QList<AppSettingDto>>& result) {
        if (!result.ok()) {
            onDone(HalvoResult<QMap<QString, QString>>::failure(result.error()));
            return;
        }
        QMap<QString, QString> settings;
        for (const AppSettingDto& setting : result.value())
            settings.insert(setting.key, setting.value);
        onDone(HalvoResult<QMap<QString, QString>>::success(std::move(settings)));
    });
}

RecordScanRequest RpcScheduledScanClient::scheduledScanRequest(const QString& serverId) {
    RecordScanRequest request;
    request.serverId = serverId;
    request.scanType = QStringLiteral("scheduled");
    return request;
}

void RpcScheduledScanClient::recordScheduledScan(const QString& serverId, QObject* receiver,
                                                 Handler<HalvoNothing> onDone) {
    rpc_->recordScan(scheduledScanRequest(serverId), receiver,
                     [onDone = std::move(onDone)](const HalvoResult<ScanResultDto>& result) {
                         onDone(result.ok() ? HalvoResult<HalvoNothing>::success({})
                                            : HalvoResult<HalvoNothing>::failure(result.error()));
                     });
}

void RpcScheduledScanClient::close() { rpc_->close(); }

// ---- ScheduledScanService -----------------------------------------------------

namespace {

// A missing key reads as an empty string, which does not parse, so it takes the fallback like
// "abc", "0", "-5" or a number too large for 64 bits. " 60 " gives 60.
std::int64_t positiveIntSetting(const QMap<QString, QString>& settings, const QString& key, std::int64_t fallback) {
    bool ok = false;
    const qlonglong value = settings.value(key).trimmed().toLongLong(&ok, 10);
    return ok && value > 0 ? value : fallback;
}

// Far beyond any interval the settings allow, and still a valid date when
// added to now.
constexpr std::int64_t kLongestIntervalMs = std::int64_t(1) << 52;

}  // namespace

// State shared by the callbacks of one cycle, which keep it alive through their shared pointers.
// The cursor is the index of the next id to take, and workers counts the chains that have not yet
// run out. Every path through a cycle has to end in finish, or the running flag stays on and no
// next cycle is scheduled.
struct ScheduledScanService::Cycle {
    int generation = 0;
    Plan plan;
    std::shared_ptr<ScheduledScanClient> client;
    QList<QString> ids;
    qsizetype cursor = 0;
    int workers = 0;
    std::function<void(const Plan&)> finish;
};

std::shared_ptr<ScheduledScanClient> ScheduledScanService::createRuntimeClient() {
    std::unique_ptr<HalvoRpcClient> rpc = resolveCore().createClient();
    // The process starts now, not at the first call.
    rpc->start();
    return std::make_shared<RpcScheduledScanClient>(std::move(rpc));
}

ScheduledScanService::ScheduledScanService(ClientFactory clientFactory, CycleCallback onCycle,
                                           OptionalTimeValue* nextRunAt, FlagValue* running, int intervalSeconds,
                                           int concurrency, std::chrono::milliseconds timeUnit, QObject* parent)
    : QObject(parent),
      clientFactory_(std::move(clientFactory)),
      onCycle_(std::move(onCycle)),
      nextRunAt_(nextRunAt),
      running_(running),
      enabled_(new FlagValue(true, this)),
      defaultIntervalSeconds_(intervalSeconds),
      defaultConcurrency_(concurrency),
      timeUnit_(timeUnit),
      timer_(new QTimer(this)) {
    // The timer does not repeat: the end of a cycle arms it again, so the interval counts from the
    // end of one cycle to the start of the next.
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        // A long interval is waited for in pieces a QTimer can hold.
        if (!deadline_.hasExpired()) {
            armTimer();
            return;
        }
        runAndSchedule();
    });
}

ScheduledScanService::~ScheduledScanService() {
    if (!disposed_)
        dispose();
}

// Enabled on purpose: after a failure the cycle's finish then schedules another attempt at the
// constructor's interval.
ScheduledScanService::Plan ScheduledScanService::fallbackPlan() const {
    return Plan{true, defaultIntervalSeconds_, defaultConcurrency_};
}

// Only the exact text "false", blanks aside, turns scanning off; a missing key or "False" leaves
// it on. A concurrency of 50 becomes 20, while 0 is not positive and becomes the default 3. The
// defaults here are the class constants, not the constructor's values.
ScheduledScanService::Plan ScheduledScanService::planFrom(const QMap<QString, QString>& settings) {
    Plan plan;
    plan.enabled = settings.value(QStringLiteral("scan.enabled")).trimmed() != QLatin1String("false");
    plan.intervalSeconds =
        positiveIntSetting(settings, QStringLiteral("scan.interval_seconds"), kDefaultIntervalSeconds);
    plan.maxConcurrency = int(std::clamp<std::int64_t>(
        positiveIntSetting(settings, QStringLiteral("scan.max_concurrency"), kDefaultConcurrency), 1,
        kMaxConcurrency));
    return plan;
}

std::shared_ptr<ScheduledScanClient> ScheduledScanService::getClient() {
    if (client_)
        return client_;
    std::shared_ptr<ScheduledScanClient> client = clientFactory_();
    if (!client)
        throw HalvoStateError(HalvoCoreRuntime::notReadyMessage());
    // Checked after the factory has run, so a client made during or after disposal is closed
    // instead of being held with nobody left to end it.
    if (disposed_) {
        client->close();
        throw HalvoStateError(QStringLiteral("scheduled scan service is disposed"));
    }
    client_ = client;
    return client;
}

// Pass a copy of the pointer, not client_ itself: the reset would empty the argument through its
// reference before close() is called.
void ScheduledScanService::discardClient(const std::shared_ptr<ScheduledScanClient>& client) {
    if (!client)
        return;
    // Another cycle may already hold a newer client; leave that one alone.
    if (client_ == client)
        client_.reset();
    client->close();
}

// Without a client onPlan runs before this returns; otherwise it runs when the settings arrive.
// Callers must have their own state ready before calling.
void ScheduledScanService::loadPlan(PlanHandler onPlan) {
    std::shared_ptr<ScheduledScanClient> client;
    try {
        client = getClient();
    } catch (...) {
        onPlan(fallbackPlan());
        return;
    }
    client->listSettings(this, [this, client, onPlan = std::move(onPlan)](
                                   const HalvoResult<QMap<QString, QString>>& result) {
        if (!result.ok()) {
            discardClient(client);
            onPlan(fallbackPlan());
            return;
        }
        const Plan plan = planFrom(result.value());
        // Set only after a successful read, so a failed one keeps the last known value although
        // the fallback plan is enabled.
        enabled_->setValue(plan.enabled);
        onPlan(plan);
    });
}

void ScheduledScanService::runAndSchedule() {
    const int generation = ++generation_;
    setNextRunAt(std::nullopt);
    setRunning(true);
    auto cycle = std::make_shared<Cycle>();
    cycle->generation = generation;
    // Schedules only if nothing newer has begun. If cycle 4 is running when reschedule() raises
    // the generation to 5, the end of cycle 4 leaves the timer to the reschedule.
    cycle->finish = [this, generation](const Plan& plan) {
        setRunning(false);
        if (!disposed_ && generation_ == generation && plan.enabled)
            schedule(plan.intervalSeconds);
    };
    runCycle(cycle);
}

// A core that cannot be had ends the cycle with the fallback plan, so the service tries again
// later instead of stopping.
void ScheduledScanService::runCycle(const std::shared_ptr<Cycle>& cycle) {
    try {
        getClient();
    } catch (...) {
        cycle->finish(fallbackPlan());
        return;
    }
    loadPlan([this, cycle](const Plan& plan) {
        cycle->plan = plan;
        // A disabled plan finishes without arming the timer; from then on only reschedule() can
        // start the cycles again.
        if (disposed_ || !plan.enabled) {
            cycle->finish(plan);
            return;
        }
        // After a failed plan read the held client is gone; the fallback
        // plan then scans on a fresh one that the service holds and closes.
        try {
            cycle->client = getClient();
        } catch (...) {
            cycle->finish(fallbackPlan());
            return;
        }
        listAndScan(cycle);
    });
}

void ScheduledScanService::listAndScan(const std::shared_ptr<Cycle>& cycle) {
    cycle->client->listServers(this, [this, cycle](const HalvoResult<QList<ServerDto>>& result) {
        if (disposed_) {
            cycle->finish(cycle->plan);
            return;
        }
        if (!result.ok()) {
            discardClient(cycle->client);
            cycle->finish(fallbackPlan());
            return;
        }
        for (const ServerDto& server : result.value()) {
            if (server.monitorEnabled && !server.id.isEmpty())
                cycle->ids.append(server.id);
        }
        // No more workers than ids: a limit of 3 gives 3 workers for 5 servers and 2 for 2.
        const int workers = int(std::min<qsizetype>(cycle->plan.maxConcurrency, cycle->ids.size()));
        // With no ids takeNext goes straight to its ending, so an empty cycle still reports a
        // count of 0 and schedules the next.
        if (workers == 0) {
            cycle->workers = 1;  // the one that ends the cycle below
            takeNext(cycle);
            return;
        }
        // The full count is set before any worker starts, since takeNext lowers it to find the
        // last one.
        cycle->workers = workers;
        for (int i = 0; i < workers; ++i)
            takeNext(cycle);
    });
}

// One step of a worker: take an id, scan it, and come back here on the answer. With 5 ids and 3
// workers, ids 0 to 2 start together and the next two answers take 3 and 4. The three answers
// after that find the list used up and lower workers from 3 to 0, and the one that reaches 0 ends
// the cycle.
void ScheduledScanService::takeNext(const std::shared_ptr<Cycle>& cycle) {
    // Once disposed no worker takes another server.
    if (!disposed_ && cycle->cursor < cycle->ids.size()) {
        const QString id = cycle->ids.at(cycle->cursor++);
        // A failed scan skips that server; the worker goes on.
        cycle->client->recordScheduledScan(id, this, [this, cycle](const HalvoResult<HalvoNothing>&) {
            takeNext(cycle);
        });
        return;
    }
    if (--cycle->workers > 0)
        return;
    if (disposed_) {
        cycle->finish(cycle->plan);
        return;
    }
    // An exception from the callback must not escape into Qt's event delivery. It costs the held
    // client, and the next cycle follows at the fallback interval.
    try {
        onCycle_(ScheduledScanSummary{int(cycle->ids.size())});
    } catch (...) {
        discardClient(cycle->client);
        cycle->finish(fallbackPlan());
        return;
    }
    cycle->finish(cycle->plan);
}

void ScheduledScanService::schedule(std::int64_t intervalSeconds) {
    cancelTimer();
    // At least 1, because the next line divides by it. The limit is compared by division so that
    // the product cannot overflow; 300 seconds at a unit of 1000 ms give 300000 ms.
    const std::int64_t unit = std::max<std::int64_t>(timeUnit_.count(), 1);
    const std::int64_t ms = intervalSeconds > kLongestIntervalMs / unit ? kLongestIntervalMs : intervalSeconds * unit;
    armedFor_ = std::chrono::milliseconds(ms);
    deadline_ = QDeadlineTimer(ms, Qt::PreciseTimer);
    setNextRunAt(QDateTime::currentDateTime().addMSecs(ms));
    armTimer();
}

// QTimer takes an int of milliseconds. Thirty days are 2592000000 ms, so the first piece is
// 2147483647 ms and the timeout handler arms the remaining 444516353 or so.
void ScheduledScanService::armTimer() {
    timer_->start(int(std::min<qint64>(deadline_.remainingTime(), INT_MAX)));
}

void ScheduledScanService::cancelTimer() {
    timer_->stop();
    armedFor_ = std::chrono::milliseconds(0);
}

std::optional<std::chrono::milliseconds> ScheduledScanService::pendingInterval() const {
    if (!timer_->isActive())
        return std::nullopt;
    return armedFor_;
}

void ScheduledScanService::start() {
    if (started_ || disposed_)
        return;
    started_ = true;
    runAndSchedule();
}

void ScheduledScanService::reschedule() {
    if (!started_ || disposed_)
        return;
    // Raised before the plan is read, which outdates both a running cycle's finish and an earlier
    // reschedule still waiting for its settings. The old timer is cancelled first, so a plan that
    // turns out disabled leaves none armed.
    const int generation = ++generation_;
    cancelTimer();
    setNextRunAt(std::nullopt);
    loadPlan([this, generation](const Plan& plan) {
        if (!disposed_ && generation_ == generation && plan.enabled)
            schedule(plan.intervalSeconds);
    });
}

void ScheduledScanService::dispose() {
    // Set first, so that answers arriving from here on see it and start no scan or timer.
    disposed_ = true;
    cancelTimer();
    setNextRunAt(std::nullopt);
    setRunning(false);
    if (std::shared_ptr<ScheduledScanClient> client = std::exchange(client_, nullptr))
        client->close();
}

void ScheduledScanService::setRunning(bool running) {
    // The value objects are held by QPointer: one that was not given, or was destroyed earlier,
    // reads as null and the update is dropped.
    if (running_)
        running_->setValue(running);
}

void ScheduledScanService::setNextRunAt(std::optional<QDateTime> at) {
    if (nextRunAt_)
        nextRunAt_->setValue(std::move(at));
}
