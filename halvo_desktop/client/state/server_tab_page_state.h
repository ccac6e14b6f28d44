// What a page with one tab per server (SSH, SFTP) holds around its tabs: the
// dashboard's request, whether the section shows, the loaded server list and
// the server waiting for it, loading, the page's error and the page context
// it publishes. Headless; the snapshot type needs `servers` (records with
// `id` and `name`) and an optional `message`, the tab type a constructor
// from the server id, the repository a `loadSnapshot(QObject* caller,
// callback)` that answers once, and never after the caller is gone.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QString>

#include "client/state/page_context_helper.h"
#include "client/state/server_tab_set.h"

class QObject;

template <class Tab, class Snapshot, class Repository>
class ServerTabPageState {
public:
    using TabPtr = std::shared_ptr<Tab>;
    using Server = typename decltype(Snapshot::servers)::value_type;

    ServerTabPageState(PublishingPage page, QString routeSection, PageContextBus* bus)
        : publisher_(std::move(page), bus), routeSection_(std::move(routeSection)) {
        publisher_.pushPageDefault();
    }
    virtual ~ServerTabPageState() { publisher_.clearPageContext(); }
    ServerTabPageState(const ServerTabPageState&) = delete;
    ServerTabPageState& operator=(const ServerTabPageState&) = delete;

    // ---- the dashboard's inputs ----
    // A new request (another server, or the same one with a new counter)
    // names the server whose tab opens now when the list holds it; otherwise
    // it waits for the next load.
    std::optional<QString> setRequest(const std::optional<QString>& serverId, int requestCounter) {
        const bool fresh = serverId && (serverId != requested_ || requestCounter != requestCounter_);
        requested_ = serverId;
        requestCounter_ = requestCounter;
        if (!fresh)
            return std::nullopt;
        if (serverById(*serverId))
            return serverId;
        pending_ = serverId;
        return std::nullopt;
    }
    // Becoming shown loads the list when there is none and none is on its
    // way, and otherwise resumes the active tab.
    void setSectionShown(bool shown) {
        const bool becameShown = shown && !shown_;
        shown_ = shown;
        if (!becameShown)
            return;
        if (!snapshot_ && !loading_)
            reload();
        else if (TabPtr tab = activeTab())
            onTabResumed(tab);
    }
    const std::optional<QString>& requestedServerId() const { return requested_; }
    int requestCounter() const { return requestCounter_; }
    const std::optional<QString>& pendingServerId() const { return pending_; }
    bool sectionShown() const { return shown_; }

    // ---- the server list ----
    bool isLoading() const { return loading_; }
    const std::optional<Snapshot>& snapshot() const { return snapshot_; }
    const std::optional<QString>& errorText() const { return error_; }
    void setError(const std::optional<QString>& error) { error_ = error; }
    // Asks the core for the server list; applySnapshot takes the answer.
    void reload() {
        loading_ = true;
        error_.reset();
        onLoadStarted();
        repository_.loadSnapshot(owner(), [this](const Snapshot& snapshot) { applySnapshot(snapshot); });
    }
    // Takes a loaded list and opens the tab of the first server the page
    // wishes for (see ServerTabSet::pickServer).
    void applySnapshot(Snapshot snapshot) {
        snapshot_ = std::move(snapshot);
        TabPtr opened;
        if (const std::optional<QString> id = tabs_.pickServer({pending_, requested_}, snapshot_->servers))
            opened = openTab(*id);
        pending_.reset();
        loading_ = false;
        onSnapshotApplied(opened);
    }
    const Server* serverById(const QString& id) const {
        return snapshot_ ? findServerById(snapshot_->servers, id) : nullptr;
    }
    // The server's name; its id while the list does not name it.
    QString serverDisplayName(const QString& id) const {
        const Server* server = serverById(id);
        return server && !server->name.isEmpty() ? server->name : id;
    }

    // ---- tabs ----
    const ServerTabSet<Tab>& tabSet() const { return tabs_; }
    const std::vector<TabPtr>& tabs() const { return tabs_.all(); }
    TabPtr activeTab() const { return tabs_.active(); }
    TabPtr tabFor(const QString& serverId) const { return tabs_.tabFor(serverId); }
    // Makes the server's tab active, made first when it has none.
    TabPtr openTab(const QString& serverId) {
        tabs_.setActive(serverId);
        if (TabPtr existing = tabs_.tabFor(serverId))
            return existing;
        auto tab = std::make_shared<Tab>(serverId);
        tabs_.add(tab);
        onTabCreated(tab);
        return tab;
    }
    // False when the tab is not in the set.
    bool removeTab(const TabPtr& tab) { return tabs_.remove(tab); }

    // ---- what the header shows ----
    // The line under the title, in the source language.
    QString subtitleText() const {
        return loading_ ? QStringLiteral("正在加载服务器列表...")
                        : QStringLiteral("%1 台服务器").arg(snapshot_ ? snapshot_->servers.size() : 0);
    }
    // The active tab's error, else the page's, else the list's warning;
    // none when that is empty.
    std::optional<QString> bannerText() const {
        std::optional<QString> text;
        const TabPtr tab = activeTab();
        if (tab && tab->error)
            text = tab->error;
        else if (error_)
            text = error_;
        else if (snapshot_ && snapshot_->message)
            text = snapshot_->message;
        if (text && text->isEmpty())
            text.reset();
        return text;
    }

    // The active tab's context, or the page's default without one.
    void pushPageContext() {
        const TabPtr tab = activeTab();
        if (!tab) {
            publisher_.pushPageDefault();
            return;
        }
        publisher_.pushPageContext(contextTitle(*tab), tab->serverId, AppRoute::make(routeSection_, tab->serverId));
    }

protected:
    // The object the repository's answers are bound to.
    virtual QObject* owner() = 0;
    virtual QString contextTitle(const Tab& tab) const = 0;
    virtual void onLoadStarted() {}
    // `opened` is the tab the list made active, or null.
    virtual void onSnapshotApplied(const TabPtr& opened) = 0;
    // A tab was just made; it is already in the set.
    virtual void onTabCreated(const TabPtr&) {}
    // The section showed again over a loaded list with this active tab.
    virtual void onTabResumed(const TabPtr&) {}

    Repository& repository() { return repository_; }

private:
    Repository repository_;
    PageContextPublisher publisher_;
    QString routeSection_;
    std::optional<QString> requested_;
    int requestCounter_ = 0;
    std::optional<QString> pending_;
    bool shown_ = false;
    ServerTabSet<Tab> tabs_;
    std::optional<Snapshot> snapshot_;
    bool loading_ = false;
    std::optional<QString> error_;
};
