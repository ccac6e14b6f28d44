// The tabs of a page that opens one tab per server (SSH, SFTP): which tab is
// active, the tab of a server, and which tab takes over when one closes.
// Headless; the tab type only needs a `serverId`.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QString>

template <class Tab>
class ServerTabSet {
public:
    using Ptr = std::shared_ptr<Tab>;

    const std::vector<Ptr>& all() const { return tabs_; }
    bool empty() const { return tabs_.empty(); }
    std::size_t size() const { return tabs_.size(); }
    // The last tab stays: closing it is refused (or, on a page that keeps
    // it, turned into a disconnect).
    bool closable() const { return tabs_.size() >= 2; }

    // The chosen tab; the first one while none is chosen or the chosen
    // server has no tab.
    Ptr active() const {
        if (tabs_.empty())
            return nullptr;
        if (activeId_)
            if (Ptr tab = tabFor(*activeId_))
                return tab;
        return tabs_.front();
    }
    const std::optional<QString>& activeId() const { return activeId_; }
    void setActive(const QString& serverId) { activeId_ = serverId; }

    Ptr tabFor(const QString& serverId) const {
        for (const Ptr& tab : tabs_)
            if (tab->serverId == serverId)
                return tab;
        return nullptr;
    }
    // 1-based, as the user counts tabs; 0 when the tab is not in the set.
    int position(const Ptr& tab) const {
        const auto it = std::find(tabs_.begin(), tabs_.end(), tab);
        return it == tabs_.end() ? 0 : int(it - tabs_.begin()) + 1;
    }

    // The server to show after a load: the first of the page's wishes (a
    // pending one, then the requested one), the active server, the first
    // tab's, that the list holds; none when it holds none of them.
    template <class Server>
    std::optional<QString> pickServer(std::initializer_list<std::optional<QString>> wishes,
                                      const QList<Server>& servers) const {
        std::vector<std::optional<QString>> candidates(wishes);
        candidates.push_back(activeId_);
        if (!tabs_.empty())
            candidates.push_back(tabs_.front()->serverId);
        for (const std::optional<QString>& candidate : candidates)
            for (const Server& server : servers)
                if (candidate && server.id == *candidate)
                    return candidate;
        return std::nullopt;
    }

    void add(Ptr tab) { tabs_.push_back(std::move(tab)); }
    // Takes the tab out; when it was the active one, its left neighbour (the
    // new first tab when it was first) becomes active. False when the tab is
    // not in the set.
    bool remove(const Ptr& tab) {
        const auto it = std::find(tabs_.begin(), tabs_.end(), tab);
        if (it == tabs_.end())
            return false;
        const bool wasActive = active() == tab;
        const auto index = it - tabs_.begin();
        tabs_.erase(it);
        if (wasActive && !tabs_.empty())
            activeId_ = tabs_[index > 0 ? index - 1 : 0]->serverId;
        return true;
    }

private:
    std::vector<Ptr> tabs_;
    std::optional<QString> activeId_;
};

// The record with this id in a page's server list, or null.
template <class Server>
const Server* findServerById(const QList<Server>& servers, const QString& id) {
    for (const Server& server : servers)
        if (server.id == id)
            return &server;
    return nullptr;
}
