// An upload or download of the SFTP page as the page holds it: its figures,
// its time limit and the texts made from them. Headless.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>

enum class SFTPTransferStatus { running, success, failed };

// One transfer; the page's list owns it.
struct SFTPTransferTask {
    QString id;
    QString serverName;
    QString operation;
    QString name;
    QString sourcePath;
    QString targetPath;
    std::int64_t size = 0;
    SFTPTransferStatus status = SFTPTransferStatus::running;
    std::int64_t bytesTransferred = 0;
    std::int64_t totalBytes = 0;
    double percent = 0.0;

    // A total of 0 keeps the last positive one; the percentage is clamped.
    void updateProgress(std::int64_t bytes, std::int64_t total, double percentValue);
    // Success fills the figures; the message is shown by the page, not kept.
    void complete(SFTPTransferStatus result, const QString& message);
    // 0 to 1, for the bar.
    double progressValue() const;
    bool isUpload() const { return operation == QStringLiteral("upload"); }
    QString localPath() const { return isUpload() ? sourcePath : targetPath; }
    QString remotePath() const { return isUpload() ? targetPath : sourcePath; }
};

using TransferPtr = std::shared_ptr<SFTPTransferTask>;

// "sftp-transfer-" and the time in microseconds; never the same twice in
// one process, however fast the tasks come.
QString newTransferId();

// The time limit sent as timeout_seconds: 1800 up to 3523215360 bytes, then
// one second per started 2 MiB plus two minutes, at most 86400.
int transferTimeoutSeconds(std::int64_t size);

// "1.0 MB / 5.0 MB", or only the bytes moved while no total is known.
QString transferByteText(const SFTPTransferTask& task);
// "<n> 个任务 · <a> 进行中 · <f> 已结束" or its English twin.
QString transferSummary(const std::vector<TransferPtr>& tasks, bool chinese);

// NaN is 0; otherwise 0 to 100.
double clampTransferPercent(double value);
