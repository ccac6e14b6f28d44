// The SFTP section: one tab per server, each with a local folder of this
// machine and a remote folder on the server, listed, browsed and deleted
// through the core, one core process per operation. The dashboard creates
// it once and keeps it mounted while other sections show.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "features/sftp/sftp_page_state.h"
#include "features/sftp/sftp_repository.h"
#include "features/sftp/sftp_transfers.h"
#include "features/sftp/sftp_workspace.h"
#include "ui/widgets/server_tab_strip.h"

class AppText;
class ElidedText;
class DarkInfoBanner;
class LoadingPanel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTimer;

class SFTPPage : public QWidget {
    Q_OBJECT
public:
    using TabPtr = std::shared_ptr<SFTPTab>;
    // The native choose-folder dialog, or a stand-in: the chosen folder, ""
    // when cancelled; throws when it cannot be opened.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& start)>;
    using RunDone = std::function<void(const SFTPOutcome&)>;
    struct RunOptions {
        bool confirmRisk = false;
        QString localPath;
        SFTPProgressCallback onProgress;
        QString taskId;
        int timeoutSeconds = 30;
    };

    explicit SFTPPage(PageContextBus* bus, QWidget* parent = nullptr);
    // Clears the page context; every core process the page started ends
    // with it.
    ~SFTPPage() override;

    // ---- inputs of the dashboard ----
    void setRequest(const std::optional<QString>& serverId, int requestCounter);
    void setSectionShown(bool shown);
    void setFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }
    // The time limit of a transfer by its size; transferTimeoutSeconds
    // unless a test shortens it.
    void setTransferTimeout(std::function<int(std::int64_t)> limit) { transferTimeout_ = std::move(limit); }

    const std::optional<QString>& requestedServerId() const { return state_.requestedServerId(); }
    int requestCounter() const { return state_.requestCounter(); }
    bool sectionShown() const { return state_.sectionShown(); }

    // ---- what the page holds ----
    const SFTPPageState& state() const { return state_; }
    const std::vector<TabPtr>& tabs() const { return state_.tabs(); }
    TabPtr activeTab() const { return state_.activeTab(); }
    TabPtr tabFor(const QString& serverId) const { return state_.tabFor(serverId); }
    const std::optional<SFTPSnapshot>& snapshot() const { return state_.snapshot(); }
    const ServerView* serverById(const QString& id) const { return state_.serverById(id); }
    bool isLoading() const { return state_.isLoading(); }
    const std::optional<QString>& errorText() const { return state_.errorText(); }
    const std::optional<QString>& pendingServerId() const { return state_.pendingServerId(); }
    // The banner's text; empty when it is hidden.
    QString bannerText() const;
    QString statusText() const;
    QString subtitleText() const;
    bool workspaceShown() const;
    ServerTabButton* tabButton(const QString& serverId) const;
    SFTPPane* localPane() const { return localPane_; }
    SFTPPane* remotePane() const { return remotePane_; }
    QPushButton* reconnectButton() const { return reconnect_; }
    const std::vector<TransferPtr>& transfers() const { return state_.transfers(); }
    SFTPTransferArea* transferArea() const { return transferArea_; }
    QToolButton* refreshButton() const { return refresh_; }

    // ---- actions, as the controls run them ----
    void reload();
    void selectTab(const QString& serverId);
    void closeTab(const TabPtr& tab);
    void listRemote(const TabPtr& tab, const std::optional<QString>& path = std::nullopt);
    void remoteParent(const TabPtr& tab);
    void deleteRemote(const TabPtr& tab, const SFTPFileEntryView& entry);
    void refreshLocal(const TabPtr& tab);
    void openLocalDirectory(const TabPtr& tab, const QString& path);
    void localParent(const TabPtr& tab);
    void authorizeLocalDirectory(const TabPtr& tab);
    // A folder is opened instead; a file starts a transfer.
    void downloadRemote(const TabPtr& tab, const SFTPFileEntryView& entry);
    void uploadLocal(const TabPtr& tab, const LocalFileEntry& entry);
    void clearCompletedTransfers();
    // One operation for a tab's server; nothing comes back when there is no
    // server to send it to or the user cancels the risk dialog.
    void runOperation(const TabPtr& tab, const QString& operation, const QString& reason, const QString& remotePath,
                      RunOptions options, RunDone done);

signals:
    // A transfer's figures changed (its row repaints at the next frame).
    void transferProgressed(const TransferPtr& task);

private:
    void loadSnapshot();
    void onSnapshotApplied(const TabPtr& opened);
    void activateServerTab(const QString& serverId);
    void scheduleAutoConnect(const TabPtr& tab);
    void mutateRemote(const TabPtr& tab, const QString& reason, const QString& path);
    void runTransfer(const TabPtr& tab, const TransferPtr& task);
    void updateTransferProgress(const TransferPtr& task, const SFTPProgressDto& event);
    void pushPageContext();

    void redraw();
    void rebuildStrip();
    void updateStatusBar(const TabPtr& tab);
    void updatePanes(const TabPtr& tab, const ServerView& server);
    void onRemoteRow(int row, bool action);
    void onLocalRow(int row, bool action);

    SFTPPageState state_;
    SFTPRepository repository_;
    FolderChooser chooser_;
    std::function<int(std::int64_t)> transferTimeout_ = transferTimeoutSeconds;

    AppText* subtitle_ = nullptr;
    QToolButton* refresh_ = nullptr;
    DarkInfoBanner* banner_ = nullptr;
    QStackedWidget* body_ = nullptr;
    LoadingPanel* loadingPanel_ = nullptr;
    QStackedWidget* workspace_ = nullptr;
    EmptySFTPPanel* emptyPanel_ = nullptr;
    QWidget* content_ = nullptr;
    ServerTabStrip* strip_ = nullptr;
    ColourDot* statusDot_ = nullptr;
    AppText* statusWord_ = nullptr;
    ElidedText* statusDetail_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    SFTPPane* localPane_ = nullptr;
    SFTPPane* remotePane_ = nullptr;
    SFTPTransferArea* transferArea_ = nullptr;
    // Progress repaints at most once a frame.
    QTimer* progressFrame_ = nullptr;
};
