/*
 * Loads the scan page's data and records a manual scan through the core. Loading is a chain:
 * servers, then jobs, then metrics, with one shared snapshot passed along and handed over at the
 * end or at the first failure. Both operations still answer when no core is ready, the one with
 * the servers it has, the other with a job made up here.
 */
#include "features/scan/scan_repository.h"

#include <memory>

#include <QDateTime>

#include "client/rpc/repository_operation.h"
#include "features/servers/server_repository.h"

namespace {

const QString kNotReadyScan = QStringLiteral("本地服务暂未就绪，无法写入真实扫描记录。");

// The job exists only in this answer and is not sent to the core. Its status is "blocked", so
// failed() is false and notice() returns the message set below. The initializer is positional and
// depends on the field order of ScanJobDto.
ScanRecordResultView localBlockedScan(const ScanRecordDraft& draft) {
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    ScanRecordResultView result;
    result.job = ScanJobView{{QStringLiteral("local-manual-scan"), draft.serverId, draft.serverName, draft.scanType,
                              QStringLiteral("blocked"), now, now, 0, kNotReadyScan}};
    result.message = kNotReadyScan;
    return result;
}

}  // namespace

void ScanRepository::loadSnapshot(QObject* caller, Handler<ScanSnapshot> onDone) const {
    // The servers come first, on their own process; the caller's lifetime
    // bounds both steps.
    ServerRepository().loadServers(caller, [caller, onDone](const LoadServersResult& loaded) {
        // Shared because the callbacks below run after this one has returned, and they fill the
        // same snapshot.
        auto snapshot = std::make_shared<ScanSnapshot>();
        snapshot->servers = loaded.servers;
        snapshot->message = loaded.message;

        QString notReady;
        RepositoryOperation* op = RepositoryOperation::begin(caller, &notReady);
        if (!op) {
            onDone(*snapshot);
            return;
        }
        // Replaces any message from the server step; the servers already loaded stay in the
        // snapshot.
        auto fail = [op, onDone, snapshot](const QString& errorText) {
            snapshot->message = QStringLiteral("无法连接 halvo-core，当前不展示扫描示例：") + errorText;
            op->finish([onDone, snapshot] { onDone(*snapshot); });
        };
        op->client().listScanJobs(op, [op, onDone, snapshot, fail](const HalvoResult<QList<ScanJobDto>>& jobs) {
            if (!jobs.ok())
                return fail(jobs.userMessage());
            // The jobs result is captured by value, since the reference is not kept past this
            // callback. Nothing is copied into the snapshot until both calls succeed, so a failed
            // metrics call leaves the job list empty too.
            op->client().listMetricSnapshots(
                op, [op, onDone, snapshot, fail, jobs](const HalvoResult<QList<MetricSnapshotDto>>& metrics) {
                    if (!metrics.ok())
                        return fail(metrics.userMessage());
                    for (const ScanJobDto& job : jobs.value())
                        snapshot->scanJobs.push_back(ScanJobView::fromDto(job));
                    for (const MetricSnapshotDto& metric : metrics.value())
                        snapshot->metrics.push_back(MetricSnapshotView::fromDto(metric));
                    op->finish([onDone, snapshot] { onDone(*snapshot); });
                });
        });
    });
}

void ScanRepository::recordManualScan(const ScanRecordDraft& draft, QObject* caller,
                                      Handler<HalvoResult<ScanRecordResultView>> onDone) const {
    QString notReady;
    RepositoryOperation* op = RepositoryOperation::begin(caller, &notReady);
    if (!op) {
        // The blocked result is built now and captured by value, because the draft reference may
        // be gone when the answer is delivered.
        RepositoryOperation::answerLater(caller, [onDone, result = localBlockedScan(draft)] {
            onDone(HalvoResult<ScanRecordResultView>::success(result));
        });
        return;
    }
    RecordScanRequest request;
    // Only the id and the type go to the core; the draft's server name serves the local answer
    // alone.
    request.serverId = draft.serverId;
    request.scanType = draft.scanType;
    op->client().recordScan(request, op, [op, onDone](const HalvoResult<ScanResultDto>& r) {
        auto result = r.ok() ? HalvoResult<ScanRecordResultView>::success(ScanRecordResultView::fromDto(r.value()))
                             : HalvoResult<ScanRecordResultView>::failure(r.error());
        op->finish([onDone, result] { onDone(result); });
    });
}
