// The servers section's state without widgets: the loaded list, the selected
// server, the server being scanned, loading and the last error, and the
// actions that change them (reload, manual scan, add, edit, delete). It
// outlives the servers page, which renders it and forwards input to it; the
// dashboard's routes select through it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "features/cmdb/cmdb_repository.h"
#include "features/servers/server_dialog.h"
#include "features/servers/server_records.h"

class ServersState : public QObject {
    Q_OBJECT
public:
    explicit ServersState(QObject* parent = nullptr);

    // Loads the list; `then` runs once it is in (applied or superseded by a
    // newer load), unless this state is gone. With showLoading the list
    // shows as loading and the last error goes.
    void load(bool showLoading, std::function<void()> then = {});

    const std::shared_ptr<const LoadServersResult>& result() const { return result_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& selectedId() const { return selectedId_; }
    const std::optional<QString>& refreshingId() const { return refreshingId_; }

    // The server with the selected id, else the first; none without servers.
    std::optional<ServerView> selected() const;
    std::optional<ServerView> serverWithId(const QString& id) const;

    void select(std::optional<QString> id);
    // A mutation starts: the list shows as loading, without the last error,
    // until the list after it is in or it fails; a quiet reload that ends
    // meanwhile does not end it.
    void startBusy();
    // After a failed mutation: the list stays, the error shows.
    void showError(const QString& text);

    // ---- actions; every answer comes back on this state and is dropped
    // once it is gone ----
    // One manual scan at a time, across all servers: reload, select, notice.
    void refreshStatus(const ServerView& server);
    // Asks first; then delete, reload and notice.
    void deleteServer(QWidget* dialogParent, const ServerView& server);
    // The dialog over the CMDB's customers and projects, then save, reload
    // and select the saved server. Without a dialog both end after the
    // options load.
    void showAddServerDialog(QWidget* dialogParent);
    void showEditServerDialog(QWidget* dialogParent, const ServerView& server);
    // Never fails: a snapshot with empty lists when nothing could be loaded.
    void loadCmdbOptions(std::function<void(const CmdbSnapshot&)> onDone);

    void setServerDialogFactory(ServerDialogFactory factory);
    bool canEditServers() const { return bool(serverDialog_); }
    void setDeleteConfirmation(DeleteConfirmation confirm) { confirmDelete_ = std::move(confirm); }

signals:
    // A load starts.
    void loadStarted(bool showLoading);
    // A load's list was applied; its follow-ups run after this.
    void listApplied();
    // Anything shown changed: the list, selection, loading, error, the
    // server being scanned or whether servers can be edited.
    void changed();
    // A finished action's message for the user.
    void noticeRaised(const QString& text);

private:
    void saveServer(const std::optional<ServerView>& edited, const CreateServerDraft& draft);
    void showServerDialog(QWidget* dialogParent, const std::optional<ServerView>& server);
    void beginLoading();

    std::shared_ptr<const LoadServersResult> result_;
    bool loading_ = true;
    bool mutating_ = false;
    std::optional<QString> error_;
    std::optional<QString> selectedId_;
    std::optional<QString> refreshingId_;
    // The number of the newest load started; only its result is applied.
    int latestLoad_ = 0;
    std::vector<std::function<void()>> pendingAfterLoad_;
    ServerDialogFactory serverDialog_;
    DeleteConfirmation confirmDelete_;
};
