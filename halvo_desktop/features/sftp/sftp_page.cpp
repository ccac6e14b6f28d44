#include "features/sftp/sftp_page.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/runtime/platform_paths.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/sftp/sftp_paths.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace fs = std::filesystem;

namespace {

const QString kNoServer = QStringLiteral("请选择服务器。");

fs::path toPath(const QString& text) { return fs::path(text.toStdU16String()); }
QString fromPath(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

QString listingFailure(const QString& folder, const std::error_code& ec) {
    return QStringLiteral("Directory listing failed, path = '%1' (%2)").arg(folder, QString::fromLocal8Bit(ec.message()));
}

QString defaultFolderChooser(QWidget* parent, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, AppStrings::translate(QStringLiteral("选择本机目录")), start);
}

}  // namespace

// ---- local folders -------------------------------------------------------------------

std::variant<QList<LocalFileEntry>, QString> listLocalDirectory(const QString& folder) {
    std::error_code ec;
    fs::directory_iterator it(toPath(folder), ec);
    if (ec)
        return listingFailure(folder, ec);
    QList<LocalFileEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return listingFailure(folder, ec);
        const fs::directory_entry& entry = *it;
        LocalFileEntry local;
        local.path = fromPath(entry.path());
        local.name = basename(local.path);
        std::error_code typeError;
        // status() follows links; a broken one is a file of size 0.
        local.isDir = fs::is_directory(entry.status(typeError));
        if (!local.isDir) {
            std::error_code sizeError;
            const std::uintmax_t size = fs::file_size(entry.path(), sizeError);
            local.size = sizeError ? 0 : static_cast<std::int64_t>(size);
        }
        entries.push_back(std::move(local));
    }
    if (ec)
        return listingFailure(folder, ec);
    std::stable_sort(entries.begin(), entries.end(), [](const LocalFileEntry& a, const LocalFileEntry& b) {
        if (a.isDir != b.isDir)
            return a.isDir;
        return QString::compare(a.name.toLower(), b.name.toLower(), Qt::CaseSensitive) < 0;
    });
    return entries;
}

QString localParentPath(const QString& folder) {
    fs::path path = toPath(folder);
    // "a/b/" names the folder b.
    while (path.has_relative_path() && !path.has_filename())
        path = path.parent_path();
    if (!path.has_relative_path())
        return folder;
    const fs::path parent = path.parent_path();
    return parent.empty() ? folder : fromPath(parent);
}

void SFTPTab::refreshLocal() {
    auto listed = listLocalDirectory(localPath);
    if (auto* entries = std::get_if<QList<LocalFileEntry>>(&listed)) {
        localEntries = std::make_shared<const QList<LocalFileEntry>>(std::move(*entries));
        error.reset();
    } else {
        localEntries = std::make_shared<const QList<LocalFileEntry>>();
        error = std::get<QString>(listed);
    }
}

// ---- page --------------------------------------------------------------------------------

SFTPPage::SFTPPage(PageContextBus* bus, QWidget* parent)
    : QWidget(parent), publisher_(PublishingPage::sftp(), bus), chooser_(defaultFolderChooser) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QWidget(this);
    header->setFixedHeight(56);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    auto* title = new AppText(QStringLiteral("SFTP 文件"), header);
    setTitleStyle(title);
    subtitle_ = new AppText({}, header);
    setTextStyle(subtitle_, TextTone::Tertiary);
    refresh_ = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新服务器列表"), header, true);
    refresh_->setFixedSize(36, 36);
    connect(refresh_, &QToolButton::clicked, this, &SFTPPage::reload);
    headerRow->addWidget(title);
    headerRow->addWidget(subtitle_, 1);
    headerRow->addWidget(refresh_);
    layout->addWidget(header);

    banner_ = new DarkInfoBanner({}, this);
    banner_->hide();
    layout->addWidget(banner_);

    body_ = new QStackedWidget(this);
    loadingPanel_ = new LoadingPanel(body_);
    workspace_ = new QStackedWidget(body_);
    emptyPanel_ = new EmptySFTPPanel(workspace_);
    content_ = new QWidget(workspace_);
    auto* col = new QVBoxLayout(content_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);

    strip_ = new ServerTabStrip({.buttonPrefix = QStringLiteral("sftp-tab-"),
                                 .rowName = QStringLiteral("sftp-tab-strip"),
                                 .stripHeight = 38,
                                 .rowMargins = QMargins(0, 4, 0, 4),
                                 .buttonHeight = 30,
                                 .minButtonWidth = 0,
                                 .maxButtonWidth = QWIDGETSIZE_MAX,
                                 .closeMargin = 4,
                                 .labelCap = 160,
                                 .close = ServerTabStyle::Close::Always},
                                content_);
    connect(strip_, &ServerTabStrip::selected, this, &SFTPPage::selectTab);
    connect(strip_, &ServerTabStrip::closeRequested, this, [this](const QString& id) { closeTab(tabFor(id)); });
    col->addWidget(strip_);

    auto* status = new CardFrame(CardTone::Card, content_, 8);
    status->setFixedHeight(34);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(12, 0, 6, 0);
    statusRow->setSpacing(8);
    statusDot_ = new ColourDot(8, status);
    statusWord_ = new AppText({}, status);
    statusDetail_ = new AppText({}, status);
    statusDetail_->setFont(monospaceFont());
    setTextStyle(statusDetail_, TextTone::Secondary, false, true);
    reconnect_ = new PageButton(QStringLiteral("重新连接"), PageButtonKind::Text, status, QStringLiteral("link"));
    connect(reconnect_, &QPushButton::clicked, this, [this] {
        if (TabPtr tab = activeTab(); tab && !tab->remoteLoading)
            listRemote(tab);
    });
    statusRow->addWidget(statusDot_);
    statusRow->addWidget(statusWord_);
    statusRow->addWidget(statusDetail_, 1);
    statusRow->addWidget(reconnect_);
    col->addWidget(status);

    auto* panes = new QHBoxLayout;
    panes->setSpacing(12);
    localPane_ = new SFTPPane(false, content_);
    remotePane_ = new SFTPPane(true, content_);
    panes->addWidget(localPane_, 1);
    panes->addWidget(remotePane_, 1);
    col->addLayout(panes, 1);
    transferArea_ = new SFTPTransferArea(content_);
    col->addWidget(transferArea_);
    connect(transferArea_, &SFTPTransferArea::clearRequested, this, &SFTPPage::clearCompletedTransfers);
    progressFrame_ = new QTimer(this);
    progressFrame_->setSingleShot(true);
    progressFrame_->setInterval(16);
    connect(progressFrame_, &QTimer::timeout, transferArea_, &SFTPTransferArea::refreshFigures);

    workspace_->addWidget(emptyPanel_);
    workspace_->addWidget(content_);
    body_->addWidget(loadingPanel_);
    body_->addWidget(workspace_);
    layout->addWidget(body_, 1);

    // Controls act on the tab active when they are used.
    connect(localPane_->chooseButton(), &QToolButton::clicked, this, [this] {
        if (TabPtr t = activeTab())
            authorizeLocalDirectory(t);
    });
    connect(localPane_->emptyList(), &SFTPEmptyList::actionPressed, this, [this] {
        if (TabPtr t = activeTab())
            authorizeLocalDirectory(t);
    });
    connect(localPane_->upButton(), &QToolButton::clicked, this, [this] {
        if (TabPtr t = activeTab())
            localParent(t);
    });
    connect(localPane_->refreshButton(), &QToolButton::clicked, this, [this] {
        if (TabPtr t = activeTab())
            refreshLocal(t);
    });
    connect(remotePane_->upButton(), &QToolButton::clicked, this, [this] {
        if (TabPtr t = activeTab())
            remoteParent(t);
    });
    connect(remotePane_->refreshButton(), &QToolButton::clicked, this, [this] {
        if (TabPtr t = activeTab(); t && !t->remoteLoading)
            listRemote(t);
    });
    SFTPRowDelegate* local = localPane_->list()->rowDelegate();
    connect(local, &SFTPRowDelegate::actionPressed, this, [this](int row) { onLocalRow(row, true); });
    connect(local, &SFTPRowDelegate::rowPressed, this, [this](int row) { onLocalRow(row, false); });
    SFTPRowDelegate* remote = remotePane_->list()->rowDelegate();
    connect(remote, &SFTPRowDelegate::actionPressed, this, [this](int row) { onRemoteRow(row, true); });
    connect(remote, &SFTPRowDelegate::rowPressed, this, [this](int row) { onRemoteRow(row, false); });
    connect(remote, &SFTPRowDelegate::deletePressed, this, [this](int row) {
        TabPtr t = activeTab();
        if (t && row >= 0 && row < t->remoteEntries->size()) {
            const SFTPFileEntryView entry = t->remoteEntries->at(row);
            deleteRemote(t, entry);
        }
    });

    followTheme(this, QStringLiteral("sftp-page"), [this] { redraw(); });
    followLanguage(this, QStringLiteral("sftp-page"), [this] { redraw(); });

    publisher_.pushPageDefault();
    pendingServerId_ = requestedServerId_;
    redraw();
}

SFTPPage::~SFTPPage() {
    publisher_.clearPageContext();
    for (const TabPtr& tab : tabs_.all())
        tab->closed = true;
    // The repository's operations are children of the page: deleting them
    // ends their cores.
}

// ---- inputs ---------------------------------------------------------------------

void SFTPPage::setRequest(const std::optional<QString>& serverId, int requestCounter) {
    const bool fresh = serverId && (serverId != requestedServerId_ || requestCounter != requestCounter_);
    requestedServerId_ = serverId;
    requestCounter_ = requestCounter;
    if (fresh) {
        if (serverById(*serverId))
            activateServerTab(*serverId);
        else
            pendingServerId_ = serverId;
    }
    if (shown_)
        pushPageContext();
}

void SFTPPage::setSectionShown(bool shown) {
    const bool becameShown = shown && !shown_;
    shown_ = shown;
    if (becameShown) {
        if (!snapshot_ && !loading_)
            loadSnapshot();
        else if (TabPtr tab = activeTab())
            scheduleAutoConnect(tab);
    }
    if (shown_)
        pushPageContext();
}

// ---- derived values -------------------------------------------------------------

const ServerView* SFTPPage::serverById(const QString& id) const {
    return snapshot_ ? findServerById(snapshot_->servers, id) : nullptr;
}

QString SFTPPage::serverDisplayName(const QString& id) const {
    const ServerView* server = serverById(id);
    return server ? server->name : id;
}

QString SFTPPage::bannerText() const {
    return banner_->isHidden() ? QString() : banner_->messageLabel()->sourceText();
}

QString SFTPPage::statusText() const { return statusWord_->text() + QLatin1Char(' ') + statusDetail_->text(); }

QString SFTPPage::subtitleText() const { return subtitle_->sourceText(); }

bool SFTPPage::workspaceShown() const {
    return !loading_ && workspace_->currentWidget() == content_;
}

ServerTabButton* SFTPPage::tabButton(const QString& serverId) const { return strip_->button(serverId); }

// ---- loading and tabs -------------------------------------------------------------

void SFTPPage::reload() { loadSnapshot(); }

void SFTPPage::loadSnapshot() {
    loading_ = true;
    error_.reset();
    redraw();
    repository_.loadSnapshot(this, [this](const SFTPSnapshot& snapshot) {
        snapshot_ = snapshot;
        if (const std::optional<QString> id = resolveServerId(snapshot.servers)) {
            TabPtr tab = activateServerTabInState(*id);
            scheduleAutoConnect(tab);
        }
        pendingServerId_.reset();
        loading_ = false;
        redraw();
    });
}

std::optional<QString> SFTPPage::resolveServerId(const QList<ServerView>& servers) const {
    return tabs_.pickServer({pendingServerId_, requestedServerId_}, servers);
}

SFTPPage::TabPtr SFTPPage::activateServerTabInState(const QString& serverId) {
    tabs_.setActive(serverId);
    if (TabPtr tab = tabFor(serverId))
        return tab;
    auto tab = std::make_shared<SFTPTab>(serverId);
    const ServerView* server = serverById(serverId);
    tab->remotePath = defaultRemotePath(server ? server->username : QString());
    tab->localPath = defaultLocalSftpPath(QDir::currentPath(), processEnvironment());
    tab->refreshLocal();
    tabs_.add(tab);
    return tab;
}

void SFTPPage::activateServerTab(const QString& serverId) {
    TabPtr tab = activateServerTabInState(serverId);
    error_.reset();
    redraw();
    scheduleAutoConnect(tab);
    pushPageContext();
}

void SFTPPage::selectTab(const QString& serverId) {
    if (tabFor(serverId))
        activateServerTab(serverId);
}

void SFTPPage::scheduleAutoConnect(const TabPtr& tab) {
    if (!shown_ || tab->autoConnectStarted || tab->remoteLoading)
        return;
    tab->autoConnectStarted = true;
    std::weak_ptr<SFTPTab> weak = tab;
    // After the frame that shows the tab.
    QTimer::singleShot(0, this, [this, weak] {
        TabPtr t = weak.lock();
        if (t && !t->closed && shown_ && activeTab() == t)
            listRemote(t);
    });
}

void SFTPPage::closeTab(const TabPtr& tab) {
    if (!tabs_.closable() || !tabs_.remove(tab))
        return;
    tab->closed = true;
    redraw();
    pushPageContext();
}

// ---- remote side ---------------------------------------------------------------------

void SFTPPage::setErrors(const TabPtr& tab, const std::optional<QString>& error) {
    tab->error = error;
    error_ = error;
}

void SFTPPage::runOperation(const TabPtr& tab, const QString& operation, const QString& reason,
                            const QString& remotePath, RunOptions options, RunDone done) {
    if (!snapshot_) {
        error_ = kNoServer;
        done(std::nullopt);
        return;
    }
    // A tab whose server left the list reaches no server at all.
    const ServerView* found = serverById(tab->serverId);
    if (!found) {
        setErrors(tab, kNoServer);
        done(std::nullopt);
        return;
    }
    const ServerView server = *found;
    if (operation == QStringLiteral("delete") && !options.confirmRisk) {
        QPointer<SFTPPage> self(this);
        const bool confirmed = showDangerConfirmationDialog(
            this, QStringLiteral("确认删除"),
            QStringLiteral("即将删除 ") + server.name + QStringLiteral(" 上的 ") + remotePath + QStringLiteral("。"),
            QStringLiteral("确认高风险 SFTP 操作"));
        if (!self)
            return;
        if (!confirmed) {
            done(std::nullopt);
            return;
        }
        options.confirmRisk = true;
    }
    SFTPOperationDraft draft;
    draft.serverId = server.id;
    draft.serverName = server.name;
    draft.operation = operation;
    draft.remotePath = remotePath;
    draft.localPath = options.localPath;
    draft.reason = reason.isEmpty() ? operation : reason;
    draft.taskId = options.taskId;
    draft.onProgress = std::move(options.onProgress);
    draft.timeoutSeconds = options.timeoutSeconds;
    draft.confirmRisk = options.confirmRisk;
    repository_.execute(draft, this, [done](const HalvoResult<SFTPOperationResultView>& result) { done(result); });
}

void SFTPPage::listRemote(const TabPtr& tab, const std::optional<QString>& requested) {
    const QString path = requested.value_or(tab->remotePath);
    tab->remoteLoading = true;
    tab->error.reset();
    error_.reset();
    redraw();
    runOperation(tab, QStringLiteral("ls"), QStringLiteral("浏览 ") + path, path, RunOptions{.confirmRisk = true},
                 [this, tab, path](const std::optional<HalvoResult<SFTPOperationResultView>>& outcome) {
                     if (outcome && outcome->ok()) {
                         const SFTPOperationResultView& result = outcome->value();
                         tab->remotePath = path;
                         tab->remoteEntries = std::make_shared<const QList<SFTPFileEntryView>>(result.entries);
                         tab->connected = result.status == QStringLiteral("success");
                         setErrors(tab, tab->connected ? std::nullopt : std::optional(result.message));
                     } else if (outcome) {
                         tab->connected = false;
                         setErrors(tab, outcome->errorText());
                     }
                     tab->remoteLoading = false;
                     redraw();
                 });
}

void SFTPPage::remoteParent(const TabPtr& tab) {
    if (const std::optional<QString> parent = remoteParentPath(tab->remotePath))
        listRemote(tab, *parent);
}

void SFTPPage::deleteRemote(const TabPtr& tab, const SFTPFileEntryView& entry) {
    mutateRemote(tab, QStringLiteral("删除 ") + entry.path, entry.path);
}

void SFTPPage::mutateRemote(const TabPtr& tab, const QString& reason, const QString& path) {
    tab->mutating = true;
    tab->error.reset();
    error_.reset();
    redraw();
    runOperation(tab, QStringLiteral("delete"), reason, path, {},
                 [this, tab](const std::optional<HalvoResult<SFTPOperationResultView>>& outcome) {
                     bool relist = false;
                     if (outcome && outcome->ok()) {
                         const SFTPOperationResultView& result = outcome->value();
                         relist = result.status == QStringLiteral("success");
                         setErrors(tab, relist ? std::nullopt : std::optional(result.message));
                     } else if (outcome) {
                         setErrors(tab, outcome->errorText());
                     }
                     if (relist)
                         tab->refreshLocal();
                     tab->mutating = false;
                     redraw();
                     if (relist)
                         listRemote(tab);
                 });
}

// ---- local side ----------------------------------------------------------------------

void SFTPPage::refreshLocal(const TabPtr& tab) {
    tab->refreshLocal();
    redraw();
}

void SFTPPage::openLocalDirectory(const TabPtr& tab, const QString& path) {
    tab->localPath = path;
    refreshLocal(tab);
}

void SFTPPage::localParent(const TabPtr& tab) { openLocalDirectory(tab, localParentPath(tab->localPath)); }

void SFTPPage::authorizeLocalDirectory(const TabPtr& tab) {
    QPointer<SFTPPage> self(this);
    QString chosen;
    try {
        chosen = chooser_(this, tab->localPath);
    } catch (const std::exception& e) {
        if (!self)
            return;
        setErrors(tab, QStringLiteral("无法打开本机目录授权窗口：") + QString::fromUtf8(e.what()));
        redraw();
        return;
    }
    if (self && !chosen.isEmpty())
        openLocalDirectory(tab, chosen);
}

void SFTPPage::onLocalRow(int row, bool action) {
    TabPtr tab = activeTab();
    if (!tab || row < 0 || row >= tab->localEntries->size())
        return;
    const LocalFileEntry entry = tab->localEntries->at(row);
    if (entry.isDir)
        openLocalDirectory(tab, entry.path);
    else if (action)
        uploadLocal(tab, entry);
}

void SFTPPage::onRemoteRow(int row, bool action) {
    TabPtr tab = activeTab();
    if (!tab || row < 0 || row >= tab->remoteEntries->size())
        return;
    const SFTPFileEntryView entry = tab->remoteEntries->at(row);
    if (entry.isDir)
        listRemote(tab, entry.path);
    else if (action)
        downloadRemote(tab, entry);
}

// ---- transfers ------------------------------------------------------------------------

void SFTPPage::downloadRemote(const TabPtr& tab, const SFTPFileEntryView& entry) {
    if (entry.isDir) {
        listRemote(tab, entry.path);
        return;
    }
    const QString name = entry.name.isEmpty() ? basename(entry.path) : entry.name;
    // The name comes from the server: it must not lead out of the chosen folder.
    const std::optional<QString> local = safeDownloadPath(tab->localPath, name, hostPathPlatform());
    if (!local) {
        setErrors(tab, QStringLiteral("远端文件名不安全，已拒绝下载：") + name);
        redraw();
        return;
    }
    startTransfer(tab, name, *local, QStringLiteral("download"), QStringLiteral("下载 ") + entry.path, entry.path,
                  entry.size);
}

void SFTPPage::uploadLocal(const TabPtr& tab, const LocalFileEntry& entry) {
    if (entry.isDir) {
        openLocalDirectory(tab, entry.path);
        return;
    }
    startTransfer(tab, entry.name, entry.path, QStringLiteral("upload"), QStringLiteral("上传 ") + entry.path,
                  joinRemote(tab->remotePath, entry.name), entry.size);
}

void SFTPPage::startTransfer(const TabPtr& tab, const QString& name, const QString& localPath,
                             const QString& operation, const QString& reason, const QString& remotePath,
                             std::int64_t size) {
    auto task = std::make_shared<SFTPTransferTask>();
    task->id = newTransferId();
    task->serverName = serverDisplayName(tab->serverId);
    task->operation = operation;
    task->name = name.isEmpty() ? basename(remotePath) : name;
    const bool upload = operation == QStringLiteral("upload");
    task->sourcePath = upload ? localPath : remotePath;
    task->targetPath = upload ? remotePath : localPath;
    task->size = size;
    transfers_.insert(transfers_.begin(), task);
    setErrors(tab, std::nullopt);
    redraw();
    runTransfer(tab, task, localPath, operation, reason, remotePath);
}

void SFTPPage::runTransfer(const TabPtr& tab, const TransferPtr& task, const QString& localPath,
                           const QString& operation, const QString& reason, const QString& remotePath) {
    RunOptions options;
    options.localPath = localPath;
    options.taskId = task->id;
    options.onProgress = [this, task](const SFTPProgressDto& event) { updateTransferProgress(task, event); };
    options.timeoutSeconds = transferTimeout_(task->size);
    const bool upload = operation == QStringLiteral("upload");
    runOperation(tab, operation, reason, remotePath, std::move(options),
                 [this, tab, task, upload](const std::optional<HalvoResult<SFTPOperationResultView>>& outcome) {
                     if (!outcome) {
                         // Nothing was sent: no row stays running without a request behind it.
                         task->complete(SFTPTransferStatus::failed, error_.value_or(QString()));
                     } else if (outcome->ok()) {
                         const SFTPOperationResultView& result = outcome->value();
                         const bool success = result.status == QStringLiteral("success");
                         task->complete(success ? SFTPTransferStatus::success : SFTPTransferStatus::failed,
                                        result.message);
                         setErrors(tab, success ? std::nullopt : std::optional(result.message));
                         if (success) {
                             tab->refreshLocal();
                             if (upload) {
                                 redraw();
                                 listRemote(tab);
                                 return;
                             }
                         }
                     } else {
                         task->complete(SFTPTransferStatus::failed, outcome->errorText());
                         setErrors(tab, outcome->errorText());
                     }
                     redraw();
                 });
}

void SFTPPage::updateTransferProgress(const TransferPtr& task, const SFTPProgressDto& event) {
    task->updateProgress(event.bytesTransferred, event.totalBytes, event.percent);
    emit transferProgressed(task);
    if (!progressFrame_->isActive())
        progressFrame_->start();
}

void SFTPPage::clearCompletedTransfers() {
    std::erase_if(transfers_, [](const TransferPtr& t) { return t->status != SFTPTransferStatus::running; });
    redraw();
}

// ---- page context ---------------------------------------------------------------

void SFTPPage::pushPageContext() {
    TabPtr tab = activeTab();
    if (!tab) {
        publisher_.pushPageDefault();
        return;
    }
    publisher_.pushPageContext(QStringLiteral("SFTP · ") + serverDisplayName(tab->serverId) + QStringLiteral(" · ") +
                                   tab->remotePath,
                               tab->serverId, AppRoute::make(QStringLiteral("sftp"), tab->serverId));
}

// ---- drawing ---------------------------------------------------------------------

void SFTPPage::redraw() {
    subtitle_->setSourceText(loading_ ? QStringLiteral("正在加载服务器列表...")
                                      : QStringLiteral("%1 台服务器").arg(snapshot_ ? snapshot_->servers.size() : 0));
    refresh_->setEnabled(!loading_);

    TabPtr tab = activeTab();
    std::optional<QString> bannerText;
    if (tab && tab->error)
        bannerText = tab->error;
    else if (error_)
        bannerText = error_;
    else if (snapshot_ && snapshot_->message)
        bannerText = snapshot_->message;
    const bool showBanner = (snapshot_ && snapshot_->message) || error_;
    if (showBanner && bannerText && !bannerText->isEmpty()) {
        banner_->setMessage(*bannerText);
        banner_->show();
    } else {
        banner_->hide();
    }

    body_->setCurrentWidget(loading_ ? static_cast<QWidget*>(loadingPanel_) : workspace_);
    const ServerView* server = tab ? serverById(tab->serverId) : nullptr;
    if (!server) {
        workspace_->setCurrentWidget(emptyPanel_);
        return;
    }
    workspace_->setCurrentWidget(content_);
    transferArea_->setTasks(transfers_);
    rebuildStrip();
    updateStatusBar(tab, *server);
    updatePanes(tab, *server);
}

void SFTPPage::rebuildStrip() {
    const AppPalette p = AppPalette::of(this);
    const TabPtr active = activeTab();
    QList<ServerTabItem> items;
    for (const TabPtr& tab : tabs_.all())
        items.append({tab->serverId, serverDisplayName(tab->serverId),
                      tab->connected ? p.accentSoft : tab->remoteLoading ? p.warn : p.textTertiary, tab == active});
    strip_->setTabs(items, tabs_.closable());
}

void SFTPPage::updateStatusBar(const TabPtr& tab, const ServerView& server) {
    const AppPalette p = AppPalette::of(this);
    QColor colour;
    QString word;
    if (tab->remoteLoading) {
        colour = p.warn;
        word = QStringLiteral("连接中");
    } else if (tab->connected) {
        colour = p.accentSoft;
        word = QStringLiteral("已连接");
    } else {
        colour = p.danger;
        word = QStringLiteral("已断开");
    }
    statusDot_->setColour(colour);
    statusWord_->setSourceText(word);
    statusWord_->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(colour.name()));
    statusDetail_->setText(QStringLiteral("%1@%2:%3 · %4").arg(server.username, server.host).arg(server.port).arg(tab->remotePath));
    reconnect_->setVisible(!tab->connected && !tab->remoteLoading);
}

void SFTPPage::updatePanes(const TabPtr& tab, const ServerView& server) {
    localPane_->setFolder(tab->localPath);
    localPane_->list()->entryModel()->setLocal(tab->localEntries);
    if (tab->localEntries->isEmpty()) {
        localPane_->emptyList()->setContent(QStringLiteral("本地目录为空或没有访问权限"), QStringLiteral("授权本机目录"));
        localPane_->setBody(SFTPPane::Body::Empty);
    } else {
        localPane_->setBody(SFTPPane::Body::Rows);
    }

    remotePane_->setFolder(tab->remotePath);
    remotePane_->setBusy(tab->remoteLoading || tab->mutating);
    remotePane_->refreshButton()->setEnabled(!tab->remoteLoading);
    SFTPEntryModel* remote = remotePane_->list()->entryModel();
    remote->setRemote(tab->remoteEntries);
    remote->setActionsEnabled(!tab->mutating);
    if (tab->remoteLoading) {
        remotePane_->setBody(SFTPPane::Body::Loading);
    } else if (tab->remoteEntries->isEmpty()) {
        remotePane_->emptyList()->setContent(tab->connected ? QStringLiteral("远端目录为空")
                                                            : QStringLiteral("连接后显示 ") + server.name +
                                                                  QStringLiteral(" 的文件"),
                                             std::nullopt);
        remotePane_->setBody(SFTPPane::Body::Empty);
    } else {
        remotePane_->setBody(SFTPPane::Body::Rows);
    }
}
