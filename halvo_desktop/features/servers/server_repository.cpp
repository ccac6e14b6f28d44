/*
 * Loads the servers with their metrics, scan jobs and services, and sends create, update and
 * delete requests to the core. A load starts four requests that share one LoadJoin, kept alive by
 * their callbacks. Arrivals count down its pending number, and the last one matches the lists by
 * server id and answers. A failed side list costs only its own data and leaves a warning, while a
 * failed server list ends the load with an error. The three changes go through mutate, which maps
 * the core's reply to a view.
 */
#include "features/servers/server_repository.h"

#include <memory>
#include <utility>
#include <unordered_map>

#include <QDateTime>
#include <QHash>
#include <QPointer>

#include "client/rpc/repository_operation.h"

// what() hands out a pointer into text_, so the converted string has to live as long as the
// exception. text_ is built from the member, not the parameter, which has been moved from by then.
ServerRepositoryException::ServerRepositoryException(QString message)
    : message_(std::move(message)), text_(message_.toStdString()) {}

namespace {

const QString kLoadFailedPrefix = QStringLiteral("无法连接 halvo-core，当前不展示示例数据：");

// The newest 500 of each, over all servers together.
constexpr int kLookupLimit = 500;

// A record's time, parsed once.
struct Stamp {
    QString text;
    QDateTime time;

    // A text that does not parse leaves time invalid, and isLaterThan then falls back to text.
    explicit Stamp(const QString& t) : text(t), time(QDateTime::fromString(t, Qt::ISODate)) {}
    // Times compare as times; when either does not parse, as code units.
    bool isLaterThan(const Stamp& other) const {
        // Offsets make the parsed form matter: "2024-05-01T10:00:00+08:00" is 02:00 UTC and so
        // earlier than "2024-05-01T03:00:00Z", though its text sorts higher.
        if (time.isValid() && other.time.isValid())
            return time > other.time;
        return QString::compare(text, other.text, Qt::CaseSensitive) > 0;
    }
};

// Per server the strictly latest record; a tie keeps the first one listed.
template <typename Record>
QHash<QString, const Record*> latestByServer(const QList<Record>& records, QString Record::*stampField) {
    // Keeps the parsed stamp beside the record, so a later candidate is compared without parsing
    // the kept one again.
    struct Kept {
        const Record* record;
        Stamp stamp;
    };
    QHash<QString, Kept> kept;
    // The result points at elements of records, so that list must outlive the returned hash and
    // stay unchanged meanwhile.
    for (const Record& record : records) {
        // A record without a server id can belong to no server and is left out.
        if (record.serverId.isEmpty())
            continue;
        Stamp stamp(record.*stampField);
        auto it = kept.find(record.serverId);
        if (it == kept.end())
            kept.insert(record.serverId, Kept{&record, std::move(stamp)});
        else if (stamp.isLaterThan(it->stamp))
            *it = Kept{&record, std::move(stamp)};
    }
    QHash<QString, const Record*> latest;
    latest.reserve(kept.size());
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        latest.insert(it.key(), it->record);
    return latest;
}

// Services keep the order of the incoming list within their server.
QHash<QString, QList<ServiceDto>> servicesByServer(const QList<ServiceDto>& services) {
    QHash<QString, QList<ServiceDto>> byServer;
    for (const ServiceDto& service : services) {
        if (!service.serverId.isEmpty())
            byServer[service.serverId].push_back(service);
    }
    return byServer;
}

// What one load has gathered so far.
struct LoadState {
    QList<ServerDto> servers;
    QList<MetricSnapshotDto> snapshots;
    QList<ScanJobDto> jobs;
    QList<ServiceDto> services;
    QStringList warnings;
};

// The pointers in metrics and jobs lead into state and are used only during this call.
LoadServersResult buildResult(const LoadState& state) {
    const auto metrics = latestByServer(state.snapshots, &MetricSnapshotDto::collectedAt);
    const auto jobs = latestByServer(state.jobs, &ScanJobDto::startedAt);
    const auto services = servicesByServer(state.services);
    // An empty list with a name gives both arms of the conditional below the same type, so no list
    // is copied to choose between them.
    static const QList<ServiceDto> kNoServices;

    LoadServersResult result;
    result.servers.reserve(state.servers.size());
    for (const ServerDto& server : state.servers) {
        const auto service = services.constFind(server.id);
        // A server with no matching metric or job gets nullptr, which fromDto accepts as its
        // default.
        result.servers.push_back(ServerView::fromDto(server, metrics.value(server.id, nullptr),
                                                     jobs.value(server.id, nullptr),
                                                     service == services.cend() ? kNoServices : *service));
    }
    // message stays unset after a load without warnings, so its presence tells the page that
    // something was missing.
    if (!state.warnings.isEmpty())
        result.message = state.warnings.join(QStringLiteral("；"));
    return result;
}

LoadServersResult failedLoad(const QString& errorText) {
    LoadServersResult result;
    result.message = kLoadFailedPrefix + errorText;
    return result;
}

}  // namespace

namespace {

// The four lists of one load, each on its own core, joined once all have
// answered. A failed server list answers at once and ends the others.
struct LoadJoin {
    LoadState state;
    // QPointer turns null when an operation is destroyed, so answer can skip those already gone.
    QList<QPointer<RepositoryOperation>> ops;
    // Lists still awaited. With the server list and three side lists it reaches 4 and falls to 0
    // on the last arrival.
    int pending = 0;
    bool answered = false;
    // One slot per side list: 0 metrics, 1 scan jobs, 2 services. An empty slot means no warning.
    QStringList warningSlots = QStringList(3);
    ServerRepository::Handler<LoadServersResult> onDone;

    // The first answer wins and later ones are ignored. ops is emptied before the loop, so the
    // loop walks its own list whatever finish sets off.
    void answer(LoadServersResult result) {
        if (answered)
            return;
        answered = true;
        for (const QPointer<RepositoryOperation>& op : std::exchange(ops, {})) {
            if (op)
                op->finish([] {});
        }
        onDone(result);
    }
    // Called once per list that is done, failed side lists included. A failed server list calls
    // answer instead, so its share of pending is never taken off and no result is built from a
    // missing list.
    void arrived() {
        if (--pending > 0 || answered)
            return;
        // Warnings in list order, whichever answered first.
        for (const QString& warning : warningSlots) {
            if (!warning.isEmpty())
                state.warnings << warning;
        }
        LoadServersResult result;
        // An exception while building becomes a failed load, so the page still gets an answer.
        // onDone is called outside the try, so its own exceptions are not caught here.
        try {
            result = buildResult(state);
        } catch (...) {
            result = failedLoad(halvoUserMessage(std::current_exception()));
        }
        answer(std::move(result));
    }
};

// Sends one side list on its own core; a failure becomes the warning in `slot`.
template <typename Dto, typename Send>
void loadSideList(QObject* caller, const std::shared_ptr<LoadJoin>& join, QList<Dto> LoadState::*into, int slot,
                  const QString& failedPrefix, Send send) {
    QString notReady;
    RepositoryOperation* op = RepositoryOperation::begin(caller, &notReady);
    // Counted before the paths split, because both of them end in one arrived().
    ++join->pending;
    if (!op) {
        join->warningSlots[slot] = failedPrefix + notReady;
        RepositoryOperation::answerLater(caller, [join] { join->arrived(); });
        return;
    }
    join->ops << op;
    // The data or warning is stored before finish, so it is in place when arrived runs. Capturing
    // join keeps the shared state alive until then.
    send(op->client(), op, [op, join, into, slot, failedPrefix](const HalvoResult<QList<Dto>>& r) {
        if (r.ok())
            join->state.*into = r.value();
        else
            join->warningSlots[slot] = failedPrefix + r.userMessage();
        op->finish([join] { join->arrived(); });
    });
}

}  // namespace

void ServerRepository::loadServers(QObject* caller, Handler<LoadServersResult> onDone) const {
    QString notReady;
    RepositoryOperation* serversOp = RepositoryOperation::begin(caller, &notReady);
    // Without a core for the server list no side list is started, and the not-ready message is
    // passed on without the load-failed prefix. onDone is still whole here, as it is moved only
    // further down.
    if (!serversOp) {
        RepositoryOperation::answerLater(caller, [onDone, notReady] {
            LoadServersResult result;
            result.message = notReady;
            onDone(result);
        });
        return;
    }

    auto join = std::make_shared<LoadJoin>();
    join->onDone = std::move(onDone);
    join->ops << serversOp;
    // Stands for the server list; loadSideList adds one for each side list.
    join->pending = 1;
    serversOp->client().listServers(serversOp, [serversOp, join](const HalvoResult<QList<ServerDto>>& r) {
        if (!r.ok()) {
            serversOp->finish([join, error = r.userMessage()] { join->answer(failedLoad(error)); });
            return;
        }
        join->state.servers = r.value();
        serversOp->finish([join] { join->arrived(); });
    });
    // The slot numbers decide the order of the joined warnings, so they must differ and stay
    // within warningSlots.
    loadSideList<MetricSnapshotDto>(
        caller, join, &LoadState::snapshots, 0, QStringLiteral("指标缓存加载失败："),
        [](HalvoRpcClient& client, QObject* context, auto done) {
            MetricSnapshotFilter filter;
            filter.limit = kLookupLimit;
            client.listMetricSnapshots(filter, context, std::move(done));
        });
    loadSideList<ScanJobDto>(caller, join, &LoadState::jobs, 1, QStringLiteral("扫描任务加载失败："),
                             [](HalvoRpcClient& client, QObject* context, auto done) {
                                 ScanJobFilter filter;
                                 filter.limit = kLookupLimit;
                                 client.listScanJobs(filter, context, std::move(done));
                             });
    // Services are asked for without a filter, so kLookupLimit does not apply to them.
    loadSideList<ServiceDto>(caller, join, &LoadState::services, 2, QStringLiteral("服务清单加载失败："),
                             [](HalvoRpcClient& client, QObject* context, auto done) {
                                 client.listServices(context, std::move(done));
                             });
}

namespace {

// One request on its own core; without one, the not-ready message as a
// ServerRepositoryException.
template <typename View, typename Reply, typename Send, typename Map>
void mutate(QObject* caller, ServerRepository::Handler<HalvoResult<View>> onDone, Send send, Map map) {
    runRepositoryCall<ServerRepositoryException, View, Reply>(caller, std::move(onDone), std::move(send),
                                                              std::move(map));
}

// Passes no metric, job or services, so a view from create or update holds the record with
// fromDto's defaults for the rest.
ServerView viewOf(const ServerDto& record) { return ServerView::fromDto(record); }

}  // namespace

// The request, secret included, lives only until it is written.
void ServerRepository::createServer(const CreateServerDraft& draft, QObject* caller,
                                    Handler<HalvoResult<ServerView>> onDone) const {
    // The draft is captured by reference, so the send step must run while the caller's draft still
    // exists. The same holds for the update and the delete below.
    mutate<ServerView, ServerDto>(
        caller, std::move(onDone),
        [&draft](HalvoRpcClient& client, QObject* op, auto done) { client.createServer(draft.toRequest(), op, done); },
        viewOf);
}

void ServerRepository::updateServer(const UpdateServerDraft& draft, QObject* caller,
                                    Handler<HalvoResult<ServerView>> onDone) const {
    mutate<ServerView, ServerDto>(
        caller, std::move(onDone),
        [&draft](HalvoRpcClient& client, QObject* op, auto done) { client.updateServer(draft.toRequest(), op, done); },
        viewOf);
}

void ServerRepository::deleteServer(const QString& id, QObject* caller,
                                    Handler<HalvoResult<ServerDeleteResultView>> onDone) const {
    mutate<ServerDeleteResultView, OperationResultDto>(
        caller, std::move(onDone),
        [&id](HalvoRpcClient& client, QObject* op, auto done) { client.deleteServer(DeleteServerRequest{id}, op, done); },
        [](const OperationResultDto& reply) { return ServerDeleteResultView{reply.message}; });
}
