// Uploads and downloads of the SFTP page: the task each one is shown as, its
// time limit, and the transfer area at the foot of the page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QFrame>
#include <QString>

class AppText;
class ElidedText;
class PageButton;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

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

class SFTPTransferRow : public QWidget {
    Q_OBJECT
public:
    SFTPTransferRow(const TransferPtr& task, QWidget* parent = nullptr);
    // Shows the task now, styles included (theme or language changed).
    void refresh();
    // Shows the task's figures now; restyles only when its status changed.
    void refreshFigures();
    const TransferPtr& task() const { return task_; }
    QProgressBar* bar() const { return bar_; }
    QString percentText() const;
    QString statusText() const;
    QString detailText() const;

private:
    TransferPtr task_;
    QLabel* icon_;
    AppText* title_;
    ElidedText* detail_;
    QProgressBar* bar_;
    QLabel* percent_;
    AppText* status_;
    std::optional<SFTPTransferStatus> styledStatus_;

    void restyle();
    QString detailSource() const;
};

// Fixed height 132: the header with the summary and "清理已完成", then one
// row per task, newest first, or "暂无文件传输任务".
class SFTPTransferArea : public QFrame {
    Q_OBJECT
public:
    explicit SFTPTransferArea(QWidget* parent = nullptr);

    // Rebuilds the rows when the list changed, else updates their figures.
    void setTasks(const std::vector<TransferPtr>& tasks);
    void refreshFigures();

    PageButton* clearButton() const { return clear_; }
    QString summaryText() const;
    const std::vector<SFTPTransferRow*>& rows() const { return rows_; }
    bool showsEmptyText() const;

signals:
    void clearRequested();

private:
    std::vector<TransferPtr> tasks_;
    std::vector<SFTPTransferRow*> rows_;
    QLabel* summary_;
    PageButton* clear_;
    QStackedWidget* body_;
    AppText* empty_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
};
