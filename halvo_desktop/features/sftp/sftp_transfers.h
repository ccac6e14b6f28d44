// The transfer area at the foot of the SFTP page: a row per upload or
// download.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QFrame>
#include <QString>

#include "features/sftp/sftp_transfer_task.h"

class AppText;
class ElidedText;
class PageButton;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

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
    ElidedText* title_;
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
    ElidedText* summary_;
    PageButton* clear_;
    QStackedWidget* body_;
    AppText* empty_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
};
