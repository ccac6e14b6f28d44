// The servers section's state without widgets: the loaded list, the selected
// server, the server being scanned, loading and the last error. The
// dashboard's actions and the servers page read and change it here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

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

    void select(std::optional<QString> id) { selectedId_ = std::move(id); }
    void setRefreshing(std::optional<QString> id) { refreshingId_ = std::move(id); }
    // A mutation starts: the list shows as loading, without the last error.
    void startBusy();
    void setError(std::optional<QString> text) { error_ = std::move(text); }
    // After a failed mutation: the list stays, the error shows.
    void showError(const QString& text);

signals:
    // A load's list was applied; its follow-ups run after this.
    void listApplied();

private:
    std::shared_ptr<const LoadServersResult> result_;
    bool loading_ = true;
    std::optional<QString> error_;
    std::optional<QString> selectedId_;
    std::optional<QString> refreshingId_;
    // The number of the newest load started; only its result is applied.
    int latestLoad_ = 0;
    std::vector<std::function<void()>> pendingAfterLoad_;
};
