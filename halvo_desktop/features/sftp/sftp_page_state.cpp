/*
 * Holds what the SFTP page shows and decides how each operation's outcome changes it; it draws
 * nothing and sends nothing. The page calls a begin or start method, runs the operation, then
 * passes the outcome to the matching apply method, which clears the mark set at the start or
 * completes the task. An outcome has three forms: a result, whose status may still tell of
 * failure, an error, or nothing when no request was sent. Errors go to the tab and to the page
 * together, except where no snapshot exists.
 */
#include "features/sftp/sftp_page_state.h"

#include <QDir>

#include "client/runtime/platform_paths.h"
#include "features/sftp/sftp_paths.h"

namespace {

const QString kNoServer = QStringLiteral("请选择服务器。");

}  // namespace

void SFTPTab::refreshLocal() {
    // A new list replaces the old one and is not edited afterwards, so a model that still holds
    // the previous pointer keeps a consistent view.
    auto listed = listLocalDirectory(localPath);
    if (auto* entries = std::get_if<QList<LocalFileEntry>>(&listed)) {
        localEntries = std::make_shared<const QList<LocalFileEntry>>(std::move(*entries));
        error.reset();
    } else {
        // On failure the entries are emptied too; otherwise the old folder's files would appear
        // under the new path.
        localEntries = std::make_shared<const QList<LocalFileEntry>>();
        error = std::get<QString>(listed);
    }
}

SFTPPageState::SFTPPageState(PageContextBus* bus, QObject* parent)
    : QObject(parent), ServerTabPageState(PublishingPage::sftp(), QStringLiteral("sftp"), bus) {}

void SFTPPageState::onTabCreated(const TabPtr& tab) {
    // The server may be missing from the list; an empty user name then goes into the default path.
    const ServerView* server = serverById(tab->serverId);
    tab->remotePath = defaultRemotePath(server ? server->username : QString());
    tab->localPath = defaultLocalSftpPath(QDir::currentPath(), processEnvironment());
    // Read straight away, since the local side needs no connection and localEntries should be
    // filled before the first drawing.
    tab->refreshLocal();
}

QString SFTPPageState::contextTitle(const SFTPTab& tab) const {
    return QStringLiteral("SFTP · ") + serverDisplayName(tab.serverId) + QStringLiteral(" · ") + tab.remotePath;
}

// ---- what the page shows -------------------------------------------------------

std::optional<QString> SFTPPageState::bannerText() const {
    // The base class's text is used only when there is a snapshot message or an error; otherwise
    // the banner stays hidden.
    if (!(snapshot() && snapshot()->message) && !errorText())
        return std::nullopt;
    return ServerTabPageState::bannerText();
}

const ServerView* SFTPPageState::activeServer() const {
    const TabPtr tab = activeTab();
    return tab ? serverById(tab->serverId) : nullptr;
}

QString SFTPPageState::statusDetail() const {
    const TabPtr tab = activeTab();
    const ServerView* server = activeServer();
    if (!server)
        return {};
    // Gives for example "root@web:22 · /srv". The path is filled in last, so a "%1" in a folder's
    // name is not taken for a placeholder.
    return QStringLiteral("%1@%2:%3 · %4").arg(server->username, server->host).arg(server->port).arg(tab->remotePath);
}

std::optional<LocalFileEntry> SFTPPageState::localEntryAt(int row) const {
    const TabPtr tab = activeTab();
    // The row comes from a press and may be past the end if the list has shrunk since; with 3
    // entries only 0 to 2 are accepted.
    if (!tab || row < 0 || row >= tab->localEntries->size())
        return std::nullopt;
    return tab->localEntries->at(row);
}

std::optional<SFTPFileEntryView> SFTPPageState::remoteEntryAt(int row) const {
    const TabPtr tab = activeTab();
    if (!tab || row < 0 || row >= tab->remoteEntries->size())
        return std::nullopt;
    return tab->remoteEntries->at(row);
}

// ---- remote side ---------------------------------------------------------------

void SFTPPageState::setErrors(const TabPtr& tab, const std::optional<QString>& error) {
    // The tab keeps its own error next to the page's, and writing both here keeps them from
    // drifting apart.
    tab->error = error;
    setError(error);
}

const ServerView* SFTPPageState::operationTarget(const TabPtr& tab) {
    // Without a snapshot no server can be looked up, so only the page's error is set.
    if (!snapshot()) {
        setError(kNoServer);
        return nullptr;
    }
    // A tab whose server left the list reaches no server at all.
    const ServerView* server = serverById(tab->serverId);
    if (!server)
        setErrors(tab, kNoServer);
    return server;
}

void SFTPPageState::beginRemoteList(const TabPtr& tab) {
    tab->remoteLoading = true;
    tab->error.reset();
    setError(std::nullopt);
}

void SFTPPageState::applyRemoteList(const TabPtr& tab, const QString& path, const SFTPOutcome& outcome) {
    // Any result moves the tab to the requested folder and takes over its entries, even with a
    // status other than "success"; such a status leaves the tab disconnected with the message as
    // error.
    if (outcome && outcome->ok()) {
        const SFTPOperationResultView& result = outcome->value();
        tab->remotePath = path;
        tab->remoteEntries = std::make_shared<const QList<SFTPFileEntryView>>(result.entries);
        tab->connected = result.status == QStringLiteral("success");
        setErrors(tab, tab->connected ? std::nullopt : std::optional(result.message));
    } else if (outcome) {
        // A failed request keeps the path and entries of the last result. When nothing was sent,
        // this branch is skipped as well and the error set by operationTarget stays.
        tab->connected = false;
        setErrors(tab, outcome->userMessage());
    }
    // Cleared on each of the three ways, or the pane would stay on its loading view and block
    // further listings.
    tab->remoteLoading = false;
}

void SFTPPageState::beginMutate(const TabPtr& tab) {
    tab->mutating = true;
    tab->error.reset();
    setError(std::nullopt);
}

// Returns whether the remote folder has to be listed again, which is so only after status
// "success". A cancelled delete passes through both branches untouched, and only the mark is
// lifted.
bool SFTPPageState::applyMutate(const TabPtr& tab, const SFTPOutcome& outcome) {
    bool relist = false;
    if (outcome && outcome->ok()) {
        const SFTPOperationResultView& result = outcome->value();
        relist = result.status == QStringLiteral("success");
        setErrors(tab, relist ? std::nullopt : std::optional(result.message));
    } else if (outcome) {
        setErrors(tab, outcome->userMessage());
    }
    if (relist)
        tab->refreshLocal();
    tab->mutating = false;
    return relist;
}

// ---- local side ----------------------------------------------------------------

void SFTPPageState::openLocalDirectory(const TabPtr& tab, const QString& path) {
    tab->localPath = path;
    tab->refreshLocal();
}

void SFTPPageState::localParent(const TabPtr& tab) { openLocalDirectory(tab, localParentPath(tab->localPath)); }

// ---- transfers -----------------------------------------------------------------

TransferPtr SFTPPageState::startDownload(const TabPtr& tab, const SFTPFileEntryView& entry) {
    // With an empty name and the path "/srv/a.txt" the name becomes "a.txt".
    const QString name = entry.name.isEmpty() ? basename(entry.path) : entry.name;
    // The name comes from the server: it must not lead out of the chosen folder.
    const std::optional<QString> local = safeDownloadPath(tab->localPath, name, hostPathPlatform());
    if (!local) {
        setErrors(tab, QStringLiteral("远端文件名不安全，已拒绝下载：") + name);
        return nullptr;
    }
    return addTransfer(tab, name, *local, QStringLiteral("download"), entry.path, entry.size);
}

TransferPtr SFTPPageState::startUpload(const TabPtr& tab, const LocalFileEntry& entry) {
    // The target is fixed now, from the remote folder open at this moment; browsing on during the
    // upload does not move it.
    return addTransfer(tab, entry.name, entry.path, QStringLiteral("upload"), joinRemote(tab->remotePath, entry.name),
                       entry.size);
}

TransferPtr SFTPPageState::addTransfer(const TabPtr& tab, const QString& name, const QString& localPath,
                                       const QString& operation, const QString& remotePath, std::int64_t size) {
    auto task = std::make_shared<SFTPTransferTask>();
    task->id = newTransferId();
    task->serverName = serverDisplayName(tab->serverId);
    task->operation = operation;
    task->name = name.isEmpty() ? basename(remotePath) : name;
    // Uploading /home/u/a.txt into /srv gives that local path as source and /srv/a.txt as target;
    // a download swaps the two sides.
    task->sourcePath = task->isUpload() ? localPath : remotePath;
    task->targetPath = task->isUpload() ? remotePath : localPath;
    task->size = size;
    // Newest first, so a new transfer appears at the top. The page and its callbacks share the
    // same task object.
    transfers_.insert(transfers_.begin(), task);
    setErrors(tab, std::nullopt);
    return task;
}

bool SFTPPageState::applyTransfer(const TabPtr& tab, const TransferPtr& task, const SFTPOutcome& outcome) {
    if (!outcome) {
        // Nothing was sent: no row stays running without a request behind it.
        task->complete(SFTPTransferStatus::failed, errorText().value_or(QString()));
        return false;
    }
    if (!outcome->ok()) {
        task->complete(SFTPTransferStatus::failed, outcome->userMessage());
        setErrors(tab, outcome->userMessage());
        return false;
    }
    const SFTPOperationResultView& result = outcome->value();
    // A request can come back in order and still carry a failed transfer, so the status decides,
    // not ok() alone.
    const bool success = result.status == QStringLiteral("success");
    task->complete(success ? SFTPTransferStatus::success : SFTPTransferStatus::failed, result.message);
    setErrors(tab, success ? std::nullopt : std::optional(result.message));
    if (!success)
        return false;
    // Done for both directions, while the return value asks for a remote listing only after an
    // upload.
    tab->refreshLocal();
    return task->isUpload();
}

void SFTPPageState::clearCompletedTransfers() {
    // Failed rows go as well as successful ones. Running tasks stay, so their progress keeps a row
    // to show in.
    std::erase_if(transfers_, [](const TransferPtr& t) { return t->status != SFTPTransferStatus::running; });
}
