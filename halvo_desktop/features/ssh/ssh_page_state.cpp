/*
 * Derives the texts of the status bar and the page context from the active tab and the server
 * list, and merges a tab's waiting shell operations. The connection status is worked out from the
 * tab's fields on each call rather than stored, so the status word and detail line follow those
 * fields.
 */
#include "features/ssh/ssh_page_state.h"

#include "client/text/app_text.h"

// Merging looks only at the back of the queue, so input never moves across a resize: "l" then "s"
// becomes one write "ls", but with a resize between them they stay two writes around it.
void SSHTerminalTab::queueInput(const QString& text) {
    if (!queue.empty() && !queue.back().resize)
        queue.back().input += text;
    else
        queue.push_back({false, text, 0, 0});
}

// With 80x24 at the back, a new 100x30 replaces it; if input was queued after 80x24, both sizes
// stay, each in its place.
void SSHTerminalTab::queueResize(int cols, int rows) {
    if (!queue.empty() && queue.back().resize)
        queue.back() = {true, {}, cols, rows};
    else
        queue.push_back({true, {}, cols, rows});
}

SSHConnectionStatus sshConnectionStatus(const SSHTerminalTab* tab) {
    if (!tab)
        return SSHConnectionStatus::idle;
    // The order of the checks decides when several fields are set: a retry shows as connecting
    // even if an old error remains, and a live session outranks an error.
    if (tab->connecting)
        return SSHConnectionStatus::connecting;
    if (tab->sessionId)
        return SSHConnectionStatus::connected;
    if (tab->error)
        return SSHConnectionStatus::failed;
    return SSHConnectionStatus::disconnected;
}

QString sshStatusWord(SSHConnectionStatus status) {
    const bool en = AppStrings::useEnglish();
    switch (status) {
    case SSHConnectionStatus::idle:
        return en ? QStringLiteral("Not selected") : QStringLiteral("未选择");
    case SSHConnectionStatus::connecting:
        return en ? QStringLiteral("Connecting") : QStringLiteral("连接中");
    case SSHConnectionStatus::connected:
        return en ? QStringLiteral("Connected") : QStringLiteral("已连接");
    case SSHConnectionStatus::disconnected:
        return en ? QStringLiteral("Disconnected") : QStringLiteral("已断开");
    case SSHConnectionStatus::failed:
        return en ? QStringLiteral("Connection failed") : QStringLiteral("连接失败");
    }
    return {};
}

SSHPageState::SSHPageState(PageContextBus* bus, QObject* parent)
    : QObject(parent), ServerTabPageState(PublishingPage::ssh(), QStringLiteral("ssh"), bus) {}

QString SSHPageState::statusName() const {
    const TabPtr tab = activeTab();
    // The server is null without an active tab or when its id finds no server, hence the fallback.
    const SSHServer* server = tab ? serverById(tab->serverId) : nullptr;
    return server ? server->name : QStringLiteral("SSH 终端");
}

QString SSHPageState::statusDetail() const {
    const TabPtr tab = activeTab();
    const SSHServer* server = tab ? serverById(tab->serverId) : nullptr;
    const QString where = server ? QStringLiteral("%1@%2:%3").arg(server->username, server->host).arg(server->port)
                                 : AppStrings::translate(QStringLiteral("请选择服务器"));
    // The word is added in both cases, so with no tab the hint is followed by "Not selected".
    return where + QStringLiteral(" · ") + sshStatusWord(activeStatus());
}

QString SSHPageState::contextTitle(const SSHTerminalTab& tab) const {
    const int position = tabSet().position(tabFor(tab.serverId));
    return QStringLiteral("SSH · %1 · tab %2").arg(serverDisplayName(tab.serverId)).arg(position);
}
