/*
 * Builds the SFTP section's widgets once and then redraws them from SFTPPageState, which holds the
 * tabs, entries, errors and transfers. A click resolves the active tab, changes the state and
 * redraws; remote work also goes through runOperation, whose callback hands the outcome to one of
 * the state's apply methods and redraws again. Listing, deleting and transferring share that
 * route, and a successful delete or upload ends in a fresh listing. The state's begin step has to
 * come before runOperation, because the callback can run before that call returns.
 */
#include "features/sftp/sftp_page.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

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

namespace {

// Gives an empty string when the user cancels, which authorizeLocalDirectory takes as no choice.
QString defaultFolderChooser(QWidget* parent, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, AppStrings::translate(QStringLiteral("选择本机目录")), start);
}

}  // namespace

// ---- page --------------------------------------------------------------------------------

SFTPPage::SFTPPage(PageContextBus* bus, QWidget* parent)
    : QWidget(parent), state_(bus), chooser_(defaultFolderChooser) {
    connect(&state_, &SFTPPageState::loadStarted, this, &SFTPPage::redraw);
    connect(&state_, &SFTPPageState::snapshotApplied, this, &SFTPPage::onSnapshotApplied);
    connect(&state_, &SFTPPageState::tabResumed, this, &SFTPPage::scheduleAutoConnect);

    auto* layout = new QVBoxLayout(this);
    // Narrow sides: at 1024 beside the agent panel every pixel of the two
    // panes goes to file names. The title keeps the list pages' inset, clear
    // of the rail and the panel's handle.
    layout->setContentsMargins(8, 6, 8, 20);
    layout->setSpacing(12);

    auto* header = new QWidget(this);
    header->setFixedHeight(56);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 0, 20, 0);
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
    // A deep path keeps its last folders; the tooltip has it whole.
    statusDetail_ = new ElidedText({}, status);
    statusDetail_->setElideMode(Qt::ElideMiddle);
    statusDetail_->showWholeTextAsToolTip();
    statusDetail_->setFont(monospaceFont());
    setTextStyle(statusDetail_, TextTone::Secondary, false, true);
    reconnect_ = new PageButton(QStringLiteral("重新连接"), PageButtonKind::Text, status, QStringLiteral("link"));
    // The tab is looked up at the click, and a listing already under way is not started a second
    // time.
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
    // Single shot: the first progress event after a repaint arms it, and the events that arrive
    // while it runs share the one refresh at its end.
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
    // The delegate reports only a row number; the handlers look it up in the active tab's entries.
    // The flag tells a press on the row's action button (true) from one on the row itself (false).
    connect(local, &SFTPRowDelegate::actionPressed, this, [this](int row) { onLocalRow(row, true); });
    connect(local, &SFTPRowDelegate::rowPressed, this, [this](int row) { onLocalRow(row, false); });
    SFTPRowDelegate* remote = remotePane_->list()->rowDelegate();
    connect(remote, &SFTPRowDelegate::actionPressed, this, [this](int row) { onRemoteRow(row, true); });
    connect(remote, &SFTPRowDelegate::rowPressed, this, [this](int row) { onRemoteRow(row, false); });
    connect(remote, &SFTPRowDelegate::deletePressed, this, [this](int row) {
        if (const std::optional<SFTPFileEntryView> entry = state_.remoteEntryAt(row))
            deleteRemote(activeTab(), *entry);
    });

    // Colours of the tab strip and the status bar are worked out from the palette during redraw,
    // so a theme change has to run it again.
    followTheme(this, QStringLiteral("sftp-page"), [this] { redraw(); });
    followLanguage(this, QStringLiteral("sftp-page"), [this] { redraw(); });

    // The first drawing waits for no signal: the page has to show the loading or empty panel from
    // the start.
    redraw();
}

// Callbacks share ownership of the tabs, so a tab can outlive the page; the flag tells whoever
// still holds one that it is gone.
SFTPPage::~SFTPPage() {
    for (const TabPtr& tab : state_.tabs())
        tab->closed = true;
    // The repository's operations are children of the page: deleting them
    // ends their cores.
}

// ---- inputs ---------------------------------------------------------------------

void SFTPPage::setRequest(const std::optional<QString>& serverId, int requestCounter) {
    // The state decides whether the request opens a tab now; without a returned id the current tab
    // stays as it is.
    if (const std::optional<QString> open = state_.setRequest(serverId, requestCounter))
        activateServerTab(*open);
    if (state_.sectionShown())
        pushPageContext();
}

void SFTPPage::setSectionShown(bool shown) {
    state_.setSectionShown(shown);
    if (shown)
        pushPageContext();
}

// ---- derived values -------------------------------------------------------------

QString SFTPPage::bannerText() const {
    // isHidden() reports the banner's own hide(), not whether it is on screen, so the text is also
    // right while the whole page is not shown.
    return banner_->isHidden() ? QString() : banner_->messageLabel()->sourceText();
}

QString SFTPPage::statusText() const { return statusWord_->text() + QLatin1Char(' ') + statusDetail_->text(); }

QString SFTPPage::subtitleText() const { return subtitle_->sourceText(); }

bool SFTPPage::workspaceShown() const {
    return !state_.isLoading() && workspace_->currentWidget() == content_;
}

ServerTabButton* SFTPPage::tabButton(const QString& serverId) const { return strip_->button(serverId); }

// ---- loading and tabs -------------------------------------------------------------

void SFTPPage::reload() { loadSnapshot(); }

void SFTPPage::loadSnapshot() { state_.reload(); }

// A snapshot may open a tab by itself. Its listing is only queued here, so the redraw below still
// comes first.
void SFTPPage::onSnapshotApplied(const TabPtr& opened) {
    if (opened)
        scheduleAutoConnect(opened);
    redraw();
}

// The old error is cleared before the redraw, so a message about the previous tab does not stay in
// the banner of the new one. The context is pushed last, once the new tab is active.
void SFTPPage::activateServerTab(const QString& serverId) {
    TabPtr tab = state_.openTab(serverId);
    state_.setError(std::nullopt);
    redraw();
    scheduleAutoConnect(tab);
    pushPageContext();
}

// Switches between open tabs only: an id without a tab is ignored instead of opening one.
void SFTPPage::selectTab(const QString& serverId) {
    if (tabFor(serverId))
        activateServerTab(serverId);
}

// Starts a tab's first listing without a click. While the section is hidden it returns before the
// flag is set, so a later call, once the section shows, can still connect the tab.
void SFTPPage::scheduleAutoConnect(const TabPtr& tab) {
    if (!state_.sectionShown() || tab->autoConnectStarted || tab->remoteLoading)
        return;
    // Set before the timer is queued, so a second call ahead of the timeout adds no second
    // listing.
    tab->autoConnectStarted = true;
    // A weak pointer, so the queued call does not keep a closed tab alive. Passing this as context
    // drops the call when the page is destroyed.
    std::weak_ptr<SFTPTab> weak = tab;
    // After the frame that shows the tab.
    QTimer::singleShot(0, this, [this, weak] {
        TabPtr t = weak.lock();
        // Things may have changed since the call was queued: the tab closed, the section hidden or
        // another tab chosen. In those cases nothing is sent to the server.
        if (t && !t->closed && state_.sectionShown() && activeTab() == t)
            listRemote(t);
    });
}

void SFTPPage::closeTab(const TabPtr& tab) {
    if (!state_.tabSet().closable() || !state_.removeTab(tab))
        return;
    // The flag is set only after the state has let go of the tab; a connect still queued for it
    // reads the flag and stops.
    tab->closed = true;
    redraw();
    pushPageContext();
}

// ---- remote side ---------------------------------------------------------------------

void SFTPPage::runOperation(const TabPtr& tab, const QString& operation, const QString& reason,
                            const QString& remotePath, RunOptions options, RunDone done) {
    // On null the state has already recorded the error to show. done still runs, at once and with
    // nullopt, so that the caller can take back its loading or mutating mark.
    const ServerView* found = state_.operationTarget(tab);
    if (!found) {
        done(std::nullopt);
        return;
    }
    // Copied because the dialog below runs its own event loop, in which a new snapshot may replace
    // the server behind the pointer.
    const ServerView server = *found;
    if (operation == QStringLiteral("delete") && !options.confirmRisk) {
        // The page can be destroyed while the dialog is open. The guard then returns without
        // calling done, because the callbacks passed by this page capture it.
        QPointer<SFTPPage> self(this);
        const bool confirmed = showDangerConfirmationDialog(
            this, QStringLiteral("确认删除"),
            QStringLiteral("即将删除 ") + server.name + QStringLiteral(" 上的 ") + remotePath + QStringLiteral("。"),
            QStringLiteral("确认高风险 SFTP 操作"));
        if (!self)
            return;
        // A cancel is reported as nullopt, not as a failure, so no error text is set for it.
        if (!confirmed) {
            done(std::nullopt);
            return;
        }
        // The user's consent travels in the draft; without it the request would go out with
        // confirmRisk still false.
        options.confirmRisk = true;
    }
    SFTPOperationDraft draft;
    draft.serverId = server.id;
    draft.serverName = server.name;
    draft.operation = operation;
    draft.remotePath = remotePath;
    draft.localPath = options.localPath;
    // An empty reason falls back to the operation's name, such as "delete".
    draft.reason = reason.isEmpty() ? operation : reason;
    draft.taskId = options.taskId;
    draft.onProgress = std::move(options.onProgress);
    draft.timeoutSeconds = options.timeoutSeconds;
    draft.confirmRisk = options.confirmRisk;
    // From here on done gets a filled outcome, be it a result or an error; nullopt is kept for
    // requests that were not sent.
    repository_.execute(draft, this, [done](const HalvoResult<SFTPOperationResultView>& result) { done(result); });
}

// Lists the requested folder, or the tab's current one when none is given. tab->remotePath is left
// alone until a result arrives, so after a failed request the pane still names the previous
// folder.
void SFTPPage::listRemote(const TabPtr& tab, const std::optional<QString>& requested) {
    const QString path = requested.value_or(tab->remotePath);
    // Marks the tab as loading and redraws before the request, so the spinner shows and the
    // controls that check remoteLoading refuse another listing.
    state_.beginRemoteList(tab);
    redraw();
    // Only "delete" asks the user, so the true here raises no dialog and simply goes into the
    // draft. The timeout stays at the default of 30 seconds.
    runOperation(tab, QStringLiteral("ls"), QStringLiteral("浏览 ") + path, path, RunOptions{.confirmRisk = true},
                 [this, tab, path](const SFTPOutcome& outcome) {
                     // The path is captured with the request, so the result is stored under the
                     // folder that was asked for, whatever tab is active by then.
                     state_.applyRemoteList(tab, path, outcome);
                     redraw();
                 });
}

void SFTPPage::remoteParent(const TabPtr& tab) {
    // No value means there is nothing above the current folder, and the press does nothing.
    if (const std::optional<QString> parent = remoteParentPath(tab->remotePath))
        listRemote(tab, *parent);
}

void SFTPPage::deleteRemote(const TabPtr& tab, const SFTPFileEntryView& entry) {
    mutateRemote(tab, QStringLiteral("删除 ") + entry.path, entry.path);
}

// The pane turns busy before the confirmation dialog opens. A cancel comes back as nullopt, and
// applyMutate then lifts the mark again without a new listing.
void SFTPPage::mutateRemote(const TabPtr& tab, const QString& reason, const QString& path) {
    state_.beginMutate(tab);
    redraw();
    runOperation(tab, QStringLiteral("delete"), reason, path, {}, [this, tab](const SFTPOutcome& outcome) {
        const bool relist = state_.applyMutate(tab, outcome);
        redraw();
        // Runs after applyMutate has cleared the mutating mark; the deleted entry leaves the pane
        // through this new listing, not by editing the old one.
        if (relist)
            listRemote(tab);
    });
}

// ---- local side ----------------------------------------------------------------------

void SFTPPage::refreshLocal(const TabPtr& tab) {
    tab->refreshLocal();
    redraw();
}

// The state lists the folder at once, on this thread, so the redraw already shows its entries.
void SFTPPage::openLocalDirectory(const TabPtr& tab, const QString& path) {
    state_.openLocalDirectory(tab, path);
    redraw();
}

void SFTPPage::localParent(const TabPtr& tab) {
    state_.localParent(tab);
    redraw();
}

void SFTPPage::authorizeLocalDirectory(const TabPtr& tab) {
    // A folder dialog can run an event loop of its own, in which the page may be deleted; self is
    // checked on both ways out before any member is touched.
    QPointer<SFTPPage> self(this);
    QString chosen;
    try {
        chosen = chooser_(this, tab->localPath);
    } catch (const std::exception&) {
        if (!self)
            return;
        // current_exception() has a value only while the exception is being handled, so the
        // message has to be built inside this block.
        state_.setErrors(tab, QStringLiteral("无法打开本机目录授权窗口：") + halvoUserMessage(std::current_exception()));
        redraw();
        return;
    }
    // A cancelled dialog keeps the folder and entries as they were.
    if (self && !chosen.isEmpty())
        openLocalDirectory(tab, chosen);
}

void SFTPPage::onLocalRow(int row, bool action) {
    // An own copy of the entry: opening a folder replaces the list it came from while the path is
    // still in use.
    const std::optional<LocalFileEntry> entry = state_.localEntryAt(row);
    if (!entry)
        return;
    // A folder opens on either kind of press; a file is uploaded only from its action button, so a
    // plain press on the row sends nothing.
    if (entry->isDir)
        openLocalDirectory(activeTab(), entry->path);
    else if (action)
        uploadLocal(activeTab(), *entry);
}

// The remote twin of onLocalRow: folders are browsed on any press, files downloaded only by the
// action button. A row that no longer exists in the active tab is ignored.
void SFTPPage::onRemoteRow(int row, bool action) {
    const std::optional<SFTPFileEntryView> entry = state_.remoteEntryAt(row);
    if (!entry)
        return;
    if (entry->isDir)
        listRemote(activeTab(), entry->path);
    else if (action)
        downloadRemote(activeTab(), *entry);
}

// ---- transfers ------------------------------------------------------------------------

void SFTPPage::downloadRemote(const TabPtr& tab, const SFTPFileEntryView& entry) {
    if (entry.isDir) {
        listRemote(tab, entry.path);
        return;
    }
    // Null means the name was refused; the state then holds the error, and the redraw shows that
    // instead of a new row.
    const TransferPtr task = state_.startDownload(tab, entry);
    redraw();
    if (task)
        runTransfer(tab, task);
}

void SFTPPage::uploadLocal(const TabPtr& tab, const LocalFileEntry& entry) {
    if (entry.isDir) {
        openLocalDirectory(tab, entry.path);
        return;
    }
    // Unlike a download, an upload always yields a task, as its name comes from this machine and
    // passes no check.
    const TransferPtr task = state_.startUpload(tab, entry);
    redraw();
    runTransfer(tab, task);
}

// Sends a task that is already in the transfer list. The row is drawn first, so even a request
// that ends at once has a row to report in.
void SFTPPage::runTransfer(const TabPtr& tab, const TransferPtr& task) {
    RunOptions options;
    options.localPath = task->localPath();
    options.taskId = task->id;
    // The callback shares ownership of the task, so events can still write to it after its row has
    // left the list.
    options.onProgress = [this, task](const SFTPProgressDto& event) { updateTransferProgress(task, event); };
    // Size decides the limit, because the 30 seconds that serve a listing could cut off a large
    // file.
    options.timeoutSeconds = transferTimeout_(task->size);
    const QString reason = (task->isUpload() ? QStringLiteral("上传 ") : QStringLiteral("下载 ")) + task->sourcePath;
    runOperation(tab, task->operation, reason, task->remotePath(), std::move(options),
                 [this, tab, task](const SFTPOutcome& outcome) {
                     // True only after a successful upload, the one transfer that changes the
                     // remote folder; a download needs no new remote listing.
                     const bool relist = state_.applyTransfer(tab, task, outcome);
                     redraw();
                     if (relist)
                         listRemote(tab);
                 });
}

// The figures are stored and the signal is sent for each event, but the repaint is shared. With
// events at 0, 5 and 12 ms the first starts the timer, the others find it active, and the refresh
// at about 16 ms draws the figures of the last.
void SFTPPage::updateTransferProgress(const TransferPtr& task, const SFTPProgressDto& event) {
    task->updateProgress(event.bytesTransferred, event.totalBytes, event.percent);
    emit transferProgressed(task);
    if (!progressFrame_->isActive())
        progressFrame_->start();
}

void SFTPPage::clearCompletedTransfers() {
    state_.clearCompletedTransfers();
    redraw();
}

// ---- page context ---------------------------------------------------------------

void SFTPPage::pushPageContext() { state_.pushPageContext(); }

// ---- drawing ---------------------------------------------------------------------

void SFTPPage::redraw() {
    // Brings the widgets in line with the state and changes no state itself, so it can be called
    // after any change and as often as needed.
    const bool loading = state_.isLoading();
    subtitle_->setSourceText(state_.subtitleText());
    refresh_->setEnabled(!loading);

    if (const std::optional<QString> bannerText = state_.bannerText()) {
        banner_->setMessage(*bannerText);
        banner_->show();
    } else {
        banner_->hide();
    }

    // The cast gives both branches of the conditional one type; the two widget classes do not
    // convert to each other.
    body_->setCurrentWidget(loading ? static_cast<QWidget*>(loadingPanel_) : workspace_);
    const TabPtr tab = activeTab();
    const ServerView* server = state_.activeServer();
    // Covers both no active tab and a tab whose server is not in the list. Past this point tab and
    // server are non-null, which the update methods rely on.
    if (!server) {
        workspace_->setCurrentWidget(emptyPanel_);
        return;
    }
    workspace_->setCurrentWidget(content_);
    transferArea_->setTasks(state_.transfers());
    rebuildStrip();
    updateStatusBar(tab);
    updatePanes(tab, *server);
}

void SFTPPage::rebuildStrip() {
    // A connected tab keeps its connected colour in the strip during a new listing, whereas the
    // status bar checks for loading first and says so.
    const AppPalette p = AppPalette::of(this);
    const TabPtr active = activeTab();
    QList<ServerTabItem> items;
    for (const TabPtr& tab : state_.tabs())
        items.append({tab->serverId, state_.serverDisplayName(tab->serverId),
                      tab->connected ? p.accentSoft : tab->remoteLoading ? p.warn : p.textTertiary, tab == active});
    strip_->setTabs(items, state_.tabSet().closable());
}

// Loading is checked before connected, so a refresh of a connected tab reads as connecting until
// its result is in.
void SFTPPage::updateStatusBar(const TabPtr& tab) {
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
    statusDetail_->setSourceText(state_.statusDetail());
    // Offered only in the disconnected state, the one case where neither of the two flags is set.
    reconnect_->setVisible(!tab->connected && !tab->remoteLoading);
}

void SFTPPage::updatePanes(const TabPtr& tab, const ServerView& server) {
    localPane_->setFolder(tab->localPath);
    // The model gets the shared, immutable list. A refresh puts a new list in the tab, so the
    // model shows it only after this call.
    localPane_->list()->entryModel()->setLocal(tab->localEntries);
    // A failed local listing also leaves an empty list, which is why the text names both causes
    // and offers to choose a folder.
    if (tab->localEntries->isEmpty()) {
        localPane_->emptyList()->setContent(QStringLiteral("本地目录为空或没有访问权限"), QStringLiteral("授权本机目录"));
        localPane_->setBody(SFTPPane::Body::Empty);
    } else {
        localPane_->setBody(SFTPPane::Body::Rows);
    }

    remotePane_->setFolder(tab->remotePath);
    remotePane_->setBusy(tab->remoteLoading || tab->mutating);
    // Only a running listing blocks the refresh button; the row actions below are blocked by a
    // running delete instead.
    remotePane_->refreshButton()->setEnabled(!tab->remoteLoading);
    SFTPEntryModel* remote = remotePane_->list()->entryModel();
    remote->setRemote(tab->remoteEntries);
    remote->setActionsEnabled(!tab->mutating);
    // Checked first, so the old folder's rows are out of reach while another one loads.
    if (tab->remoteLoading) {
        remotePane_->setBody(SFTPPane::Body::Loading);
    } else if (tab->remoteEntries->isEmpty()) {
        // An empty list has two meanings: a connected tab really has an empty folder, any other
        // has nothing to show yet.
        remotePane_->emptyList()->setContent(tab->connected ? QStringLiteral("远端目录为空")
                                                            : QStringLiteral("连接后显示 ") + server.name +
                                                                  QStringLiteral(" 的文件"),
                                             std::nullopt);
        remotePane_->setBody(SFTPPane::Body::Empty);
    } else {
        remotePane_->setBody(SFTPPane::Body::Rows);
    }
}
