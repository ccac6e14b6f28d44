#include "features/servers/servers_state.h"

#include <utility>

#include <QPointer>

#include "features/scan/scan_repository.h"
#include "features/servers/server_repository.h"

ServersState::ServersState(QObject* parent)
    : QObject(parent), serverDialog_(::showAddServerDialog), confirmDelete_(showDangerConfirmationDialog) {}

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

void ServersState::select(std::optional<QString> id) {
    selectedId_ = std::move(id);
    emit changed();
}

void ServersState::beginLoading() {
    loading_ = true;
    error_.reset();
    emit changed();
}

void ServersState::startBusy() {
    mutating_ = true;
    beginLoading();
}

void ServersState::showError(const QString& text) {
    mutating_ = false;
    loading_ = false;
    error_ = text;
    emit changed();
}

void ServersState::load(bool showLoading, std::function<void()> then) {
    emit loadStarted(showLoading);
    if (showLoading)
        beginLoading();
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
        loading_ = mutating_;
        emit listApplied();
        emit changed();
        for (const std::function<void()>& followUp : std::exchange(pendingAfterLoad_, {}))
            followUp();
    });
}

void ServersState::refreshStatus(const ServerView& server) {
    if (refreshingId_)
        return;
    refreshingId_ = server.id;
    selectedId_ = server.id;
    error_.reset();
    emit changed();
    const ScanRecordDraft draft{server.id, server.name, QStringLiteral("manual")};
    ScanRepository().recordManualScan(
        draft, this, [this, id = server.id, name = server.name](const HalvoResult<ScanRecordResultView>& scan) {
            if (!scan.ok()) {
                error_ = scan.userMessage();
                refreshingId_.reset();
                emit changed();
                return;
            }
            const QString status = scan.value().job.status;
            load(true, [this, id, name, status] {
                selectedId_ = id;
                refreshingId_.reset();
                emit changed();
                emit noticeRaised(name + QStringLiteral(" 刷新完成：") + status);
            });
        });
}

void ServersState::deleteServer(QWidget* dialogParent, const ServerView& server) {
    QPointer<ServersState> self(this);
    const bool confirmed =
        confirmDelete_(dialogParent, QStringLiteral("确认删除"),
                       QStringLiteral("即将删除服务器 ") + server.name +
                           QStringLiteral("。该服务器专属的认证密钥也会从本地加密保险库删除，关联服务和指标会按本地数据策略处理。"),
                       QStringLiteral("确认删除服务器"));
    if (!self || !confirmed)
        return;
    startBusy();
    ServerRepository().deleteServer(
        server.id, this, [this, name = server.name](const HalvoResult<ServerDeleteResultView>& deleted) {
            if (!deleted.ok())
                return showError(deleted.userMessage());
            mutating_ = false;
            const QString message = deleted.value().message.isEmpty() ? QStringLiteral("已删除服务器 ") + name
                                                                      : deleted.value().message;
            load(true, [this, message] { emit noticeRaised(message); });
        });
}

void ServersState::loadCmdbOptions(std::function<void(const CmdbSnapshot&)> onDone) {
    CmdbRepository().loadSnapshot(this, std::move(onDone));
}

void ServersState::setServerDialogFactory(ServerDialogFactory factory) {
    serverDialog_ = std::move(factory);
    emit changed();
}

namespace {

// The request has taken its copy; this one goes.
void forgetSecret(std::optional<ServerDialogResult>& result) {
    if (!result)
        return;
    result->draft.secret.fill(QChar(0));
    result->draft.secret.clear();
}

}  // namespace

void ServersState::showAddServerDialog(QWidget* dialogParent) { showServerDialog(dialogParent, std::nullopt); }

void ServersState::showEditServerDialog(QWidget* dialogParent, const ServerView& server) {
    showServerDialog(dialogParent, server);
}

void ServersState::showServerDialog(QWidget* dialogParent, const std::optional<ServerView>& server) {
    QPointer<QWidget> parent(dialogParent);
    loadCmdbOptions([this, parent, hadParent = dialogParent != nullptr, server](const CmdbSnapshot& options) {
        // No dialog over a window closed while the options loaded.
        if (!serverDialog_ || (hadParent && !parent))
            return;
        QPointer<ServersState> self(this);
        std::optional<ServerDialogResult> result = serverDialog_(parent, server, options.customers, options.projects);
        if (self && result)
            saveServer(server, result->draft);
        forgetSecret(result);
    });
}

void ServersState::saveServer(const std::optional<ServerView>& edited, const CreateServerDraft& draft) {
    startBusy();
    const QString notice = edited ? QStringLiteral("已更新服务器 ") : QStringLiteral("已新增服务器 ");
    auto onSaved = [this, notice](const HalvoResult<ServerView>& saved) {
        if (!saved.ok())
            return showError(saved.userMessage());
        mutating_ = false;
        const QString id = saved.value().id;
        const QString name = saved.value().name;
        load(true, [this, id, name, notice] {
            select(id);
            emit noticeRaised(notice + name);
        });
    };
    if (edited)
        ServerRepository().updateServer(UpdateServerDraft::fromServer(*edited, draft), this, onSaved);
    else
        ServerRepository().createServer(draft, this, onSaved);
}
