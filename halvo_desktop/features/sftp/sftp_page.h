// The SFTP section: one tab per server, each with a local folder of this
// machine and a remote folder on the server, listed, browsed and deleted
// through the core, one core process per operation. The dashboard creates
// it once and keeps it mounted while other sections show.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QString>
#include <QWidget>

#include "client/state/page_context_helper.h"
#include "client/state/server_tab_set.h"
#include "features/sftp/sftp_repository.h"
#include "features/sftp/sftp_transfers.h"
#include "features/sftp/sftp_workspace.h"
#include "ui/widgets/server_tab_strip.h"

class AppText;
class DarkInfoBanner;
class LoadingPanel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTimer;

// Lists a local folder: every entry, hidden ones too, links followed;
// folders first, then by the names lower-cased, code unit by code unit.
// The failure's text when the folder cannot be listed.
std::variant<QList<LocalFileEntry>, QString> listLocalDirectory(const QString& folder);

// The parent of a local folder; a root stays itself.
QString localParentPath(const QString& folder);

// One server's file view. Shared with the operations that may outlive it;
// `closed` tells them the tab is gone.
struct SFTPTab {
    explicit SFTPTab(QString id) : serverId(std::move(id)) {}

    QString serverId;
    QString localPath;
    QString remotePath;
    LocalEntries localEntries = std::make_shared<const QList<LocalFileEntry>>();
    RemoteEntries remoteEntries = std::make_shared<const QList<SFTPFileEntryView>>();
    bool remoteLoading = false;
    bool mutating = false;
    bool connected = false;
    bool autoConnectStarted = false;
    std::optional<QString> error;
    bool closed = false;

    // Lists localPath again; a failure empties the list and becomes the
    // tab's error.
    void refreshLocal();
};

class SFTPPage : public QWidget {
    Q_OBJECT
public:
    using TabPtr = std::shared_ptr<SFTPTab>;
    // The native choose-folder dialog, or a stand-in: the chosen folder, ""
    // when cancelled; throws when it cannot be opened.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& start)>;
    using RunDone = std::function<void(const std::optional<HalvoResult<SFTPOperationResultView>>&)>;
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

    const std::optional<QString>& requestedServerId() const { return requestedServerId_; }
    int requestCounter() const { return requestCounter_; }
    bool sectionShown() const { return shown_; }

    // ---- what the page holds ----
    const std::vector<TabPtr>& tabs() const { return tabs_.all(); }
    TabPtr activeTab() const { return tabs_.active(); }
    TabPtr tabFor(const QString& serverId) const { return tabs_.tabFor(serverId); }
    const std::optional<SFTPSnapshot>& snapshot() const { return snapshot_; }
    const ServerView* serverById(const QString& id) const;
    bool isLoading() const { return loading_; }
    const std::optional<QString>& errorText() const { return error_; }
    const std::optional<QString>& pendingServerId() const { return pendingServerId_; }
    // The banner's text; empty when it is hidden.
    QString bannerText() const;
    QString statusText() const;
    QString subtitleText() const;
    bool workspaceShown() const;
    ServerTabButton* tabButton(const QString& serverId) const;
    SFTPPane* localPane() const { return localPane_; }
    SFTPPane* remotePane() const { return remotePane_; }
    QPushButton* reconnectButton() const { return reconnect_; }
    const std::vector<TransferPtr>& transfers() const { return transfers_; }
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
    std::optional<QString> resolveServerId(const QList<ServerView>& servers) const;
    TabPtr activateServerTabInState(const QString& serverId);
    void activateServerTab(const QString& serverId);
    void scheduleAutoConnect(const TabPtr& tab);
    void mutateRemote(const TabPtr& tab, const QString& reason, const QString& path);
    void setErrors(const TabPtr& tab, const std::optional<QString>& error);
    void startTransfer(const TabPtr& tab, const QString& name, const QString& localPath, const QString& operation,
                       const QString& reason, const QString& remotePath, std::int64_t size);
    void runTransfer(const TabPtr& tab, const TransferPtr& task, const QString& localPath, const QString& operation,
                     const QString& reason, const QString& remotePath);
    void updateTransferProgress(const TransferPtr& task, const SFTPProgressDto& event);
    void pushPageContext();
    QString serverDisplayName(const QString& id) const;

    void redraw();
    void rebuildStrip();
    void updateStatusBar(const TabPtr& tab, const ServerView& server);
    void updatePanes(const TabPtr& tab, const ServerView& server);
    void onRemoteRow(int row, bool action);
    void onLocalRow(int row, bool action);

    SFTPRepository repository_;
    PageContextPublisher publisher_;
    FolderChooser chooser_;
    std::function<int(std::int64_t)> transferTimeout_ = transferTimeoutSeconds;

    std::optional<QString> requestedServerId_;
    int requestCounter_ = 0;
    bool shown_ = false;

    ServerTabSet<SFTPTab> tabs_;
    std::optional<SFTPSnapshot> snapshot_;
    std::optional<QString> pendingServerId_;
    bool loading_ = false;
    std::optional<QString> error_;
    std::vector<TransferPtr> transfers_;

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
    AppText* statusDetail_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    SFTPPane* localPane_ = nullptr;
    SFTPPane* remotePane_ = nullptr;
    SFTPTransferArea* transferArea_ = nullptr;
    // Progress repaints at most once a frame.
    QTimer* progressFrame_ = nullptr;
};
