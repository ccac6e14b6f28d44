#include "features/servers/servers_state.h"

#include <utility>

#include "features/servers/server_repository.h"

ServersState::ServersState(QObject* parent) : QObject(parent) {}

std::optional<ServerView> ServersState::selected() const {
    if (!result_ || result_->servers.isEmpty())
        return std::nullopt;
    if (selectedId_) {
        if (std::optional<ServerView> server = serverWithId(*selectedId_))
            return server;
    }
    return result_->servers.first();
}

std::optional<ServerView> ServersState::serverWithId(const QString& id) const {
    if (!result_)
        return std::nullopt;
    for (const ServerView& server : result_->servers) {
        if (server.id == id)
            return server;
    }
    return std::nullopt;
}

void ServersState::startBusy() {
    loading_ = true;
    error_.reset();
}

void ServersState::showError(const QString& text) {
    loading_ = false;
    error_ = text;
}

void ServersState::load(bool showLoading, std::function<void()> then) {
    if (showLoading)
        startBusy();
    // Only the newest load is applied: an older one that ends late must not
    // bring back what a newer one no longer lists (a server deleted
    // meanwhile). A follow-up (select, notice) waits for the newest list, so
    // it never acts on one older than the change that started it.
    if (then)
        pendingAfterLoad_.push_back(std::move(then));
    const int load = ++latestLoad_;
    ServerRepository().loadServers(this, [this, load, showLoading](const LoadServersResult& loaded) {
        if (load != latestLoad_)
            return;
        result_ = std::make_shared<const LoadServersResult>(loaded);
        // A quiet reload (after a scan cycle) keeps the server the user is
        // on while it is still listed; any other reload selects the first
        // server, and actions select again.
        const bool keep = !showLoading && selectedId_ && serverWithId(*selectedId_);
        if (!keep)
            selectedId_ = loaded.servers.isEmpty() ? std::nullopt : std::optional(loaded.servers.first().id);
        loading_ = false;
        emit listApplied();
        for (const std::function<void()>& followUp : std::exchange(pendingAfterLoad_, {}))
            followUp();
    });
}
