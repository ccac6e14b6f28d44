// What the SFTP page holds, without widgets: the tabs (one per server, each
// with its local and remote folder, their listed entries, what runs on them
// and its error), the active tab, the server list, the dashboard's request,
// loading and errors, and the transfers. It applies the answers of the
// operations the page runs. The page renders it and forwards input to it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "client/rpc/halvo_rpc_client.h"
#include "client/state/server_tab_page_state.h"
#include "features/sftp/sftp_local_files.h"
#include "features/sftp/sftp_repository.h"
#include "features/sftp/sftp_transfer_task.h"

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

// An operation's answer: none when nothing was sent.
using SFTPOutcome = std::optional<HalvoResult<SFTPOperationResultView>>;

class SFTPPageState : public QObject, public ServerTabPageState<SFTPTab, SFTPSnapshot, SFTPRepository> {
    Q_OBJECT
public:
    explicit SFTPPageState(PageContextBus* bus, QObject* parent = nullptr);

    // The page's banner: only while the list has a warning or the page an
    // error; then as ServerTabPageState::bannerText.
    std::optional<QString> bannerText() const;
    // The active tab's server; null when there is no tab or the list does
    // not hold its server (the page then shows its empty panel).
    const ServerView* activeServer() const;
    // "user@host:port · remote folder" of the active tab.
    QString statusDetail() const;
    // The entry on a row of the active tab's lists; none off the list.
    std::optional<LocalFileEntry> localEntryAt(int row) const;
    std::optional<SFTPFileEntryView> remoteEntryAt(int row) const;

    // The tab's error and the page's at once.
    void setErrors(const TabPtr& tab, const std::optional<QString>& error);
    // The server an operation of the tab goes to; null, with the errors set,
    // when there is none.
    const ServerView* operationTarget(const TabPtr& tab);

    // A listing of the remote folder `path` starts, and its answer.
    void beginRemoteList(const TabPtr& tab);
    void applyRemoteList(const TabPtr& tab, const QString& path, const SFTPOutcome& outcome);
    // A delete starts, and its answer; true when the remote folder is to be
    // listed again (the local one is already).
    void beginMutate(const TabPtr& tab);
    bool applyMutate(const TabPtr& tab, const SFTPOutcome& outcome);

    void openLocalDirectory(const TabPtr& tab, const QString& path);
    void localParent(const TabPtr& tab);

    // A download of a remote file, first in the transfers; null, with the
    // error set, when its name would lead out of the tab's local folder.
    TransferPtr startDownload(const TabPtr& tab, const SFTPFileEntryView& entry);
    // An upload of a local file into the tab's remote folder.
    TransferPtr startUpload(const TabPtr& tab, const LocalFileEntry& entry);
    // A transfer's answer; true when the remote folder is to be listed again.
    bool applyTransfer(const TabPtr& tab, const TransferPtr& task, const SFTPOutcome& outcome);
    const std::vector<TransferPtr>& transfers() const { return transfers_; }
    // Drops every transfer that is no longer running.
    void clearCompletedTransfers();

signals:
    void loadStarted();
    // A list was taken; `opened` is the tab it made active, or null.
    void snapshotApplied(const std::shared_ptr<SFTPTab>& opened);
    // The section showed again with this active tab.
    void tabResumed(const std::shared_ptr<SFTPTab>& tab);

protected:
    QObject* owner() override { return this; }
    QString contextTitle(const SFTPTab& tab) const override;
    void onLoadStarted() override { emit loadStarted(); }
    void onSnapshotApplied(const TabPtr& opened) override { emit snapshotApplied(opened); }
    // A new tab starts in the user's default folders.
    void onTabCreated(const TabPtr& tab) override;
    void onTabResumed(const TabPtr& tab) override { emit tabResumed(tab); }

private:
    TransferPtr addTransfer(const TabPtr& tab, const QString& name, const QString& localPath,
                            const QString& operation, const QString& remotePath, std::int64_t size);

    std::vector<TransferPtr> transfers_;
};
