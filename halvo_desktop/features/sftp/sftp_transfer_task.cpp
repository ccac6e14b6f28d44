#include "features/sftp/sftp_transfer_task.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "features/sftp/sftp_paths.h"

double clampTransferPercent(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0); }

void SFTPTransferTask::updateProgress(std::int64_t bytes, std::int64_t total, double percentValue) {
    bytesTransferred = bytes;
    if (total > 0)
        totalBytes = total;
    percent = clampTransferPercent(percentValue);
}

void SFTPTransferTask::complete(SFTPTransferStatus result, const QString&) {
    status = result;
    if (result != SFTPTransferStatus::success)
        return;
    percent = 100.0;
    const std::int64_t known = totalBytes >= 1 ? totalBytes : size;
    if (bytesTransferred < 1 && known > 0)
        bytesTransferred = known;
}

double SFTPTransferTask::progressValue() const { return clampTransferPercent(percent) / 100.0; }

QString newTransferId() {
    static qint64 last = 0;
    // A later call in the same microsecond takes the next number.
    const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    last = std::max(last + 1, static_cast<qint64>(micros));
    return QStringLiteral("sftp-transfer-") + QString::number(last);
}

int transferTimeoutSeconds(std::int64_t size) {
    if (size <= 0)
        return 1800;
    constexpr std::int64_t chunk = 2097152;
    const std::int64_t seconds = (size + chunk - 1) / chunk + 120;
    return static_cast<int>(std::clamp<std::int64_t>(seconds, 1800, 86400));
}

QString transferByteText(const SFTPTransferTask& task) {
    const std::int64_t total = task.totalBytes >= 1 ? task.totalBytes : task.size;
    if (total < 1)
        return formatBytes(task.bytesTransferred);
    return formatBytes(task.bytesTransferred) + QStringLiteral(" / ") + formatBytes(total);
}

QString transferSummary(const std::vector<TransferPtr>& tasks, bool chinese) {
    const auto n = static_cast<qsizetype>(tasks.size());
    const auto active = std::count_if(tasks.begin(), tasks.end(),
                                      [](const TransferPtr& t) { return t->status == SFTPTransferStatus::running; });
    const auto finished = n - active;
    if (chinese)
        return QStringLiteral("%1 个任务 · %2 进行中 · %3 已结束").arg(n).arg(active).arg(finished);
    return (n == 1 ? QStringLiteral("%1 task · %2 active · %3 finished")
                   : QStringLiteral("%1 tasks · %2 active · %3 finished"))
        .arg(n)
        .arg(active)
        .arg(finished);
}
