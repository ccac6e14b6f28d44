/*
 * Builds a page of SSH terminal tabs and runs the remote shell behind each of them. The page state
 * decides which tabs exist and emits signals; the page answers by giving a new tab its terminal,
 * scheduling a connection and redrawing. Shell output travels from the RPC client through
 * handleShellOutput and applyEvent to the tab's feed, while keystrokes and resizes go through a
 * per-tab queue that pumpShellOps sends one at a time. Callbacks hold weak tab pointers and
 * compare a generation number, so a reply meant for an earlier connection is dropped. The agent
 * bus can write into a tab's terminal and paste into the active one.
 */
#include "features/ssh/ssh_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/runtime/core_resolver.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_view.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

const QString kDisconnected = QStringLiteral("\r\n[disconnected]\r\n");
const QString kNoServer = QStringLiteral("请选择服务器。");

// Ends a client once nothing waits on it; safe from inside its own replies.
void retireClient(HalvoRpcClient* client) {
    client->close();
    client->deleteLater();
}

// Colours the status dot and the detail text. A status that is not listed falls to the muted grey
// of the default branch, so a new enum value needs a case here to stand out.
QColor statusColour(SSHConnectionStatus status, const AppPalette& p) {
    switch (status) {
    case SSHConnectionStatus::connecting:
        return p.warn;
    case SSHConnectionStatus::connected:
        return p.accentSoft;
    case SSHConnectionStatus::failed:
        return p.danger;
    default:
        return p.textTertiary;
    }
}

}  // namespace

// ---- empty panel -----------------------------------------------

EmptySSHPanel::EmptySSHPanel(QWidget* parent) : QWidget(parent) {
    // Stretches above and below the row, and on both sides of the box, keep the box centred at any
    // page size.
    auto* outer = new QVBoxLayout(this);
    outer->addStretch();
    auto* box = new QWidget(this);
    // 420 wide when there is room; narrower on a narrow page.
    box->setMaximumWidth(420);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* col = new QVBoxLayout(box);
    col->setSpacing(10);
    auto* icon = new QLabel(QStringLiteral(">_"), box);
    icon->setAlignment(Qt::AlignCenter);
    QFont mono = monospaceFont();
    mono.setPixelSize(28);
    mono.setBold(true);
    icon->setFont(mono);
    setTranslatedAccessibleName(icon, QStringLiteral("终端"));
    auto* title = new AppText(QStringLiteral("暂无 SSH 标签"), box);
    title->setAlignment(Qt::AlignCenter);
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPixelSize(16);
    title->setFont(tf);
    auto* hint = new AppText(QStringLiteral("从服务器页面点击 SSH 按钮，即可为对应服务器打开终端标签。"), box);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    col->addWidget(icon);
    col->addWidget(title);
    col->addWidget(hint);
    // The raw pointers in the callback stay good as long as the panel does, since both labels are
    // its descendants.
    followTheme(this, QStringLiteral("ssh-empty"), [icon, hint] {
        const AppPalette p = AppPalette::of(icon);
        icon->setStyleSheet(QStringLiteral("color: %1;").arg(p.textTertiary.name()));
        hint->setStyleSheet(QStringLiteral("color: %1;").arg(p.textTertiary.name()));
    });
    auto* centre = new QHBoxLayout;
    centre->addStretch();
    centre->addWidget(box);
    centre->addStretch();
    outer->addLayout(centre);
    outer->addStretch();
}

// ---- page ------------------------------------------------------------------------

SSHPage::SSHPage(SshAgentBus* agentBus, PageContextBus* bus, QWidget* parent)
    : QWidget(parent), state_(bus), agentBus_(agentBus) {
    // These connections carry the state's changes to the widgets. setUpTab has to run before
    // anything opens a shell in the tab, because openShell uses the tab's terminal and feed
    // without checking them.
    connect(&state_, &SSHPageState::loadStarted, this, &SSHPage::redraw);
    connect(&state_, &SSHPageState::tabOpened, this, &SSHPage::setUpTab);
    connect(&state_, &SSHPageState::snapshotApplied, this, &SSHPage::onSnapshotApplied);
    connect(&state_, &SSHPageState::tabResumed, this, &SSHPage::scheduleAutoConnect);

    auto* layout = new QVBoxLayout(this);
    // The list pages' margins: the title and the surface keep clear of the
    // rail and of the agent panel's handle.
    layout->setContentsMargins(28, 6, 28, 20);
    layout->setSpacing(12);

    auto* header = new QWidget(this);
    header->setFixedHeight(56);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    auto* title = new AppText(QStringLiteral("SSH 终端"), header);
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setBold(true);
    title->setFont(tf);
    subtitle_ = new AppText({}, header);
    subtitle_->setFont(monospaceFont());
    refresh_ = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新服务器列表"), header, true);
    connect(refresh_, &QToolButton::clicked, this, &SSHPage::reload);
    headerRow->addWidget(title);
    headerRow->addWidget(subtitle_, 1);
    headerRow->addWidget(refresh_);
    layout->addWidget(header);

    banner_ = new DarkInfoBanner({}, this);
    banner_->hide();
    layout->addWidget(banner_);

    body_ = new QStackedWidget(this);
    loadingPanel_ = new LoadingPanel(body_);
    surface_ = new QFrame(body_);
    surface_->setObjectName(QStringLiteral("ssh-terminal-surface"));
    auto* surfaceCol = new QVBoxLayout(surface_);
    surfaceCol->setContentsMargins(1, 1, 1, 1);
    surfaceCol->setSpacing(0);

    strip_ = new ServerTabStrip({.buttonPrefix = QStringLiteral("ssh-tab-"),
                                 .rowName = {},
                                 .stripHeight = 44,
                                 .rowMargins = QMargins(10, 6, 10, 6),
                                 .buttonHeight = 32,
                                 .minButtonWidth = 128,
                                 .maxButtonWidth = 220,
                                 .closeMargin = 6,
                                 .labelCap = 0,
                                 .close = ServerTabStyle::Close::WhenClosable},
                                surface_);
    connect(strip_, &ServerTabStrip::selected, this, &SSHPage::selectTab);
    // The strip knows tabs by server id, so the id is turned back into a tab here; closeTab
    // ignores a tab that is not in the set.
    connect(strip_, &ServerTabStrip::closeRequested, this, [this](const QString& id) { closeTab(tabFor(id)); });
    surfaceCol->addWidget(strip_);

    auto* status = new QWidget(surface_);
    status->setFixedHeight(36);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(12, 0, 12, 0);
    statusRow->setSpacing(8);
    auto* dot = new ColourDot(8, status);
    // The field keeps the dot under a more general type; updateStatusBar casts it back to
    // ColourDot, so nothing but a ColourDot may be stored here.
    statusDot_ = dot;
    statusName_ = new AppText({}, status);
    statusName_->setMaximumWidth(220);
    statusName_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // Both lines come in the shown language already. They give way to a
    // narrow window, cut with an ellipsis, the whole line in the tooltip.
    statusDetail_ = new ElidedText({}, status);
    statusDetail_->showWholeTextAsToolTip();
    statusError_ = new ElidedText({}, status);
    statusError_->showWholeTextAsToolTip();
    statusSpinner_ = new Spinner(16, status);
    reconnect_ = new QPushButton(QStringLiteral("重新连接"), status);
    reconnect_->setFlat(true);
    reconnect_->setIcon(tintedIconSet(QStringLiteral("search"), AppPalette::of(this).accentSoft, 14));
    connect(reconnect_, &QPushButton::clicked, this, &SSHPage::reconnectActiveTab);
    statusRow->addWidget(dot);
    statusRow->addWidget(statusName_);
    // Detail and error share the same stretch factor, so they split the free width evenly while
    // both are visible; a hidden error leaves the whole width to the detail.
    statusRow->addWidget(statusDetail_, 1);
    statusRow->addWidget(statusError_, 1);
    statusRow->addWidget(statusSpinner_);
    statusRow->addWidget(reconnect_);
    surfaceCol->addWidget(status);

    terminals_ = new QStackedWidget(surface_);
    emptyPanel_ = new EmptySSHPanel(terminals_);
    // The empty panel stays in the stack for the page's whole life, which gives redraw something
    // to show when there is no active tab.
    terminals_->addWidget(emptyPanel_);
    surfaceCol->addWidget(terminals_, 1);

    body_->addWidget(loadingPanel_);
    body_->addWidget(surface_);
    layout->addWidget(body_, 1);

    // Registered after the widgets are built because the callback ends in redraw(), which touches
    // the strip, the status bar and both stacks. The redraw also recolours the tab dots and status
    // texts, whose colours are computed from the palette each time.
    followTheme(this, QStringLiteral("ssh-page"), [this] {
        const AppPalette p = AppPalette::of(this);
        surface_->setStyleSheet(QStringLiteral("#ssh-terminal-surface { background: %1; border: 1px solid %2; "
                                               "border-radius: 12px; }")
                                    .arg(p.card.name(), p.borderSubtle.name()));
        subtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(p.textTertiary.name()));
        redraw();
    });
    followLanguage(this, QStringLiteral("ssh-page"), [this] { redraw(); });

    redraw();
}

SSHPage::~SSHPage() {
    // Unbinding comes first, so the bus lets go of the paste callback before the views it would
    // paste into are deleted.
    if (agentBus_ && boundPaste_)
        agentBus_->unbindActiveTab(boundPaste_);
    boundPaste_.reset();
    for (const TabPtr& tab : state_.tabs()) {
        if (agentBus_ && tab->busWriter)
            agentBus_->unregisterServerTab(tab->serverId, tab->busWriter);
        // This covers clients already handed to a tab. Those still waiting for their open reply
        // are not in tab->client and are dealt with after the loop.
        closeShell(tab);
        tab->closed = true;
        // The view reads the model: it goes first.
        delete tab->view;
        tab->view = nullptr;
    }
    // A client sits in this set from the start of its open until the reply arrives. No tab owns it
    // in that time, so without this loop it would outlive the page.
    for (HalvoRpcClient* client : std::as_const(openingClients_))
        retireClient(client);
    openingClients_.clear();
}

// ---- inputs ---------------------------------------------------------------------

void SSHPage::setRequest(const std::optional<QString>& serverId, int requestCounter) {
    // The state returns an id only when a tab should be activated for this request; an empty
    // optional leaves the tabs as they are.
    if (const std::optional<QString> open = state_.setRequest(serverId, requestCounter))
        activateServerTab(*open);
    if (state_.sectionShown())
        pushPageContext();
}

void SSHPage::setSectionShown(bool shown) {
    // Compared before the state is updated, as afterwards the old value is gone. The paste binding
    // is rebuilt only on a real change, while the page context is pushed on each call that shows
    // the section.
    const bool changed = shown != state_.sectionShown();
    state_.setSectionShown(shown);
    if (changed)
        syncAgentBusBinding();
    if (shown)
        pushPageContext();
}

// ---- derived values -------------------------------------------------------------

QString SSHPage::bannerText() const {
    // isHidden() reads the widget's own hidden flag. isVisible() would also be false while a
    // parent is hidden, and the banner would then seem empty although it has a message.
    return banner_->isHidden() ? QString() : banner_->messageLabel()->sourceText();
}

QString SSHPage::statusLine() const {
    QStringList parts{statusName_->text(), statusDetail_->text()};
    if (!statusError_->isHidden())
        parts << statusError_->text();
    return parts.join(QLatin1Char(' '));
}

ServerTabButton* SSHPage::tabButton(const QString& serverId) const { return strip_->button(serverId); }

// ---- loading and tabs -------------------------------------------------------------

void SSHPage::reload() { loadSnapshot(); }

void SSHPage::loadSnapshot() { state_.reload(); }

void SSHPage::onSnapshotApplied(const TabPtr& opened) {
    // The tab is null when the snapshot opened none; the redraw and the bus binding are still
    // needed, since server names may have changed.
    if (opened)
        scheduleAutoConnect(opened);
    redraw();
    syncAgentBusBinding();
    if (state_.sectionShown())
        pushPageContext();
}

// A new tab's terminal, feed, view and agent-bus writer.
void SSHPage::setUpTab(const TabPtr& tab) {
    const QString serverId = tab->serverId;
    // The callbacks below are stored inside objects the tab owns. A shared pointer in them would
    // make the tab keep itself alive, so they hold a weak one and lock it per call.
    std::weak_ptr<SSHTerminalTab> weak = tab;
    tab->terminal = std::make_unique<TerminalModel>();
    // What the terminal emits, such as typed keys, goes to the shell through the queue. With no
    // open session sendShellInput drops it.
    tab->terminal->setWriteFunction([this, weak](const QByteArray& bytes) {
        if (TabPtr t = weak.lock())
            sendShellInput(t, QString::fromUtf8(bytes));
    });
    tab->terminal->setResizeFunction([this, weak](int cols, int rows, int, int) {
        if (TabPtr t = weak.lock())
            resizeShell(t, cols, rows);
    });
    // The feed and the view both hold a plain pointer to the model, so the model must be created
    // before them and outlive them.
    tab->feed = std::make_unique<TerminalFeed>(tab->terminal.get());
    tab->view = new SSHTerminalView(tab->terminal.get(), terminals_);
    tab->view->setObjectName(QStringLiteral("ssh-terminal-transcript"));
    tab->view->setAccessibleName(QStringLiteral("SSH 终端 ") + state_.serverDisplayName(serverId));
    terminals_->addWidget(tab->view);
    // After the view: it takes the model's damage from its first change on.
    tab->feed->write(QByteArrayLiteral("Welcome to Halvo Terminal\r\n"));
    // Text from the bus is written to this tab's display and not passed to sendShellInput. The
    // pointer is kept in the tab because unregistering needs the same callback object.
    tab->busWriter = makeSshTextCallback([weak](const QString& text) {
        if (TabPtr t = weak.lock(); t && !t->closed)
            t->feed->write(text.toUtf8());
    });
    if (agentBus_)
        agentBus_->registerServerTab(serverId, tab->busWriter);
}

void SSHPage::activateServerTab(const QString& serverId) {
    // Opening a tab and returning to one share this path. Clearing the error before the redraw
    // removes a banner left by another tab's failure.
    TabPtr tab = state_.openTab(serverId);
    state_.setError(std::nullopt);
    redraw();
    scheduleAutoConnect(tab);
    syncAgentBusBinding();
    pushPageContext();
}

void SSHPage::selectTab(const QString& serverId) {
    // Without this check an id whose tab has just gone would reach openTab().
    if (tabFor(serverId))
        activateServerTab(serverId);
}

void SSHPage::scheduleAutoConnect(const TabPtr& tab) {
    // Several paths lead here for the same tab, so the checks must make repeated calls harmless: a
    // hidden page, an earlier attempt, a live session or an open under way each stop it.
    if (!state_.sectionShown() || tab->autoConnectTried || tab->sessionId || tab->connecting)
        return;
    // Set before the timer fires, so a second call in the same turn of the event loop does not
    // queue a second open.
    tab->autoConnectTried = true;
    std::weak_ptr<SSHTerminalTab> weak = tab;
    // After the frame that shows the tab.
    QTimer::singleShot(0, this, [this, weak] {
        TabPtr t = weak.lock();
        // Checked again because the tab may have been closed, the page hidden or another tab
        // selected between scheduling and firing.
        if (t && !t->closed && state_.sectionShown() && activeTab() == t)
            openShell(t);
    });
}

void SSHPage::reconnectActiveTab() {
    TabPtr tab = activeTab();
    if (tab && !tab->connecting)
        openShell(tab);
}

// ---- shells ------------------------------------------------------------------------

void SSHPage::openShell(const TabPtr& tab) {
    // A tab whose server is not listed opens nothing on any other server.
    const SSHServer* found = state_.serverById(tab->serverId);
    // The message goes to two places: tab->error feeds the status bar of this tab, the state's
    // error feeds the page banner.
    if (!found) {
        tab->error = kNoServer;
        state_.setError(kNoServer);
        redraw();
        return;
    }
    // Copied because the pointer leads into the state's server list, and the code below calls back
    // into the state before it has finished with the fields.
    const SSHServer server = *found;
    state_.setError(std::nullopt);
    // Set before the redraw so the spinner shows at once, and so reconnectActiveTab and
    // scheduleAutoConnect refuse to start a second open.
    tab->connecting = true;
    tab->error.reset();
    tab->earlyOutput.clear();
    tab->feed->clear();
    write(tab, QStringLiteral("Connecting to %1@%2:%3...\r\n").arg(server.username, server.host).arg(server.port));
    redraw();

    // Ends the previous session, if there is one, and bumps the generation so its outstanding
    // replies are ignored. It comes before the availability check, so a failed reconnect also
    // leaves no old shell running.
    closeShell(tab);

    const HalvoCoreRuntime runtime = resolveCore();
    if (!runtime.isAvailable()) {
        failOpen(tab, QStringLiteral("本地服务暂未就绪，无法打开 SSH/PTY。"));
        return;
    }
    // Declared outside the try so the handler can tell the cases apart: still null if creation
    // threw, set if start() threw. After release() nothing else frees the client, so the second
    // case has to retire it.
    HalvoRpcClient* client = nullptr;
    try {
        client = runtime.createClient().release();
        client->start();
    } catch (...) {
        if (client)
            retireClient(client);
        failOpen(tab, halvoUserMessage(std::current_exception()));
        return;
    }
    openingClients_.insert(client);
    const quint64 generation = ++tab->generation;
    std::weak_ptr<SSHTerminalTab> weak = tab;
    // Listening before the open is written: output may come before its reply.
    tab->outputSubscription = client->sshShellOutputStream().listen(this, [this, weak](const SSHShellOutputDto& e) {
        if (TabPtr t = weak.lock(); t && !t->closed)
            handleShellOutput(t, e);
    });

    SSHShellOpenRequest request;
    request.serverId = server.id;
    // The model's own size is used once it has one; 120 by 34 stands in for a dimension that is
    // still zero.
    request.cols = tab->terminal->cols() > 0 ? tab->terminal->cols() : 120;
    request.rows = tab->terminal->rows() > 0 ? tab->terminal->rows() : 34;
    request.timeoutSeconds = 30;
    client->openSSHShell(request, this,
                         [this, weak, client, generation](const HalvoResult<SSHShellOpenResultDto>& result) {
                             // Removed first on all paths. From here the handler or the tab is
                             // responsible for the client, and the destructor must not retire it a
                             // second time.
                             openingClients_.remove(client);
                             TabPtr t = weak.lock();
                             if (!t || t->closed || t->generation != generation) {
                                 // The tab went away meanwhile: end what the late reply opened.
                                 if (result.ok()) {
                                     // A late success means a remote shell is running that no tab
                                     // will show. It is closed by the session id in the reply, and
                                     // the client is retired only when that close has been
                                     // answered, since it has to carry the request.
                                     SSHShellCloseRequest close{result.value().sessionId};
                                     client->closeSSHShell(close, client,
                                                           [client](const auto&) { retireClient(client); });
                                 } else {
                                     retireClient(client);
                                 }
                                 return;
                             }
                             finishOpen(t, client, result);
                         });
}

// Common end of a failed open. It leaves no client to clean up: callers have either not created
// one or retired it already. Dropping the subscription stops output from the abandoned attempt,
// and clearing connecting brings the reconnect button back.
void SSHPage::failOpen(const TabPtr& tab, const QString& text) {
    tab->error = text;
    state_.setError(text);
    tab->connecting = false;
    tab->outputSubscription.cancel();
    tab->outputSubscription = {};
    redraw();
}

void SSHPage::finishOpen(const TabPtr& tab, HalvoRpcClient* client, const HalvoResult<SSHShellOpenResultDto>& result) {
    if (!result.ok()) {
        // The tab does not hold this client yet, so closeShell would not find it; it has to be
        // retired here.
        retireClient(client);
        failOpen(tab, result.userMessage());
        return;
    }
    const SSHShellOpenResultDto& opened = result.value();
    // Client and session id are set before any output is applied, because a closing event replayed
    // below must be able to reset the session id again.
    tab->client = client;
    tab->sessionId = opened.sessionId;
    tab->connecting = false;
    tab->queue.clear();
    tab->sending = false;
    // Only output stored under the session just opened is replayed; whatever was kept under other
    // ids is thrown away by the clear.
    const SSHTerminalTab::Early early = tab->earlyOutput.take(opened.sessionId);
    tab->earlyOutput.clear();
    // Wipes the "Connecting to" line, so the terminal starts with the shell's own first output.
    tab->feed->clear();
    write(tab, opened.output);
    if (agentBus_)
        agentBus_->appendOutput(opened.output, tab->serverId, state_.serverDisplayName(tab->serverId));
    // Events that beat the reply, closing ones included, in their order.
    applyEvent(tab, early.output, early.error, early.closed);
    // An early closing event may already have ended the session in applyEvent; focus is taken only
    // if there is still a shell to type into.
    if (tab->view && tab->sessionId)
        tab->view->setFocus();
    redraw();
}

void SSHPage::handleShellOutput(const TabPtr& tab, const SSHShellOutputDto& event) {
    // Until the open reply arrives the tab has no session id to compare with, so events are
    // gathered under their own id for finishOpen. Two events with output "ab" and "c", the second
    // one closing, become one entry with "abc" and closed set.
    if (!tab->sessionId || event.sessionId != *tab->sessionId) {
        SSHTerminalTab::Early& early = tab->earlyOutput[event.sessionId];
        early.output += event.output;
        early.error += event.error;
        early.closed = early.closed || event.closed;
        return;
    }
    applyEvent(tab, event.output, event.error, event.closed);
    // Plain output changes neither the tab strip nor the status bar, so a full redraw is spared
    // except on closing.
    if (event.closed)
        redraw();
}

void SSHPage::applyEvent(const TabPtr& tab, const QString& output, const QString& error, bool closed) {
    write(tab, output);
    write(tab, error);
    if (closed) {
        // The session id goes but tab->client stays. Input and resizes are refused from now on,
        // and the next closeShell sees a client without a session and retires it without sending a
        // close request.
        tab->sessionId.reset();
        tab->queue.clear();
        write(tab, kDisconnected);
    }
    if (agentBus_) {
        const QString label = state_.serverDisplayName(tab->serverId);
        agentBus_->appendOutput(output, tab->serverId, label);
        agentBus_->appendOutput(error, tab->serverId, label);
    }
    if (closed)
        syncAgentBusBinding();
}

void SSHPage::write(const TabPtr& tab, const QString& text) {
    if (!text.isEmpty())
        tab->feed->write(text.toUtf8());
}

void SSHPage::sendShellInput(const TabPtr& tab, const QString& text) {
    // Input without a live session is dropped, not kept: keys typed while disconnected must not
    // run in the next shell.
    if (!tab->client || !tab->sessionId || text.isEmpty())
        return;
    tab->queueInput(text);
    pumpShellOps(tab);
}

void SSHPage::resizeShell(const TabPtr& tab, int cols, int rows) {
    // Nothing is lost by dropping a resize while disconnected, since openShell reads the size from
    // the model when it builds its request.
    if (!tab->client || !tab->sessionId)
        return;
    tab->queueResize(cols, rows);
    pumpShellOps(tab);
}

void SSHPage::pumpShellOps(const TabPtr& tab) {
    // At most one operation per tab is in flight, which keeps keystrokes and resizes in the order
    // they were queued. With A and B queued, A is sent and B stays until A's reply clears the
    // sending flag.
    if (tab->sending || tab->queue.empty() || !tab->client || !tab->sessionId)
        return;
    // Taken as a copy, because pop_front destroys the element a reference would point to.
    const SSHTerminalTab::ShellOp op = tab->queue.front();
    tab->queue.pop_front();
    tab->sending = true;
    const quint64 generation = tab->generation;
    std::weak_ptr<SSHTerminalTab> weak = tab;
    // The result is not looked at, so a failed write or resize does not hold up the rest of the
    // queue. A reply from before a reconnect fails the generation check and so cannot clear the
    // flag of the new session.
    auto next = [this, weak, generation](const HalvoResult<OperationResultDto>&) {
        TabPtr t = weak.lock();
        if (!t || t->closed || t->generation != generation)
            return;
        t->sending = false;
        pumpShellOps(t);
    };
    if (op.resize)
        tab->client->resizeSSHShell({*tab->sessionId, op.cols, op.rows}, this, next);
    else
        tab->client->writeSSHShell({*tab->sessionId, op.input}, this, next);
}

void SSHPage::closeShell(const TabPtr& tab) {
    // Both fields are emptied before any request goes out, so a second call finds no client and
    // sends nothing. A client whose open is still pending is not touched here; the bumped
    // generation makes its reply handler retire it.
    HalvoRpcClient* client = std::exchange(tab->client, nullptr);
    const std::optional<QString> sessionId = std::exchange(tab->sessionId, std::nullopt);
    tab->outputSubscription.cancel();
    tab->outputSubscription = {};
    tab->queue.clear();
    tab->sending = false;
    ++tab->generation;
    if (!client)
        return;
    if (sessionId) {
        // A failing close still ends the client.
        client->closeSSHShell({*sessionId}, client, [client](const auto&) { retireClient(client); });
    } else {
        retireClient(client);
    }
}

void SSHPage::disconnectShell(const TabPtr& tab) {
    closeShell(tab);
    write(tab, kDisconnected);
    redraw();
}

void SSHPage::closeTab(const TabPtr& tab) {
    // Also stops a tab that was removed already, so a repeated close request does nothing.
    if (!state_.tabSet().position(tab))
        return;
    // When the set does not allow closing, the tab stays and only its shell ends.
    if (!state_.tabSet().closable()) {
        disconnectShell(tab);
        return;
    }
    closeShell(tab);
    if (agentBus_ && tab->busWriter)
        agentBus_->unregisterServerTab(tab->serverId, tab->busWriter);
    // The bus was given this same pointer, so it is released only after unregistering. Setting
    // closed then turns away callbacks that still manage to lock the tab.
    tab->busWriter.reset();
    tab->closed = true;
    state_.removeTab(tab);
    // The view goes while the tab still holds the model it reads. Deleting it also takes it out of
    // the stack, and the redraw below picks the page for whichever tab is active now.
    delete tab->view;
    tab->view = nullptr;
    redraw();
    syncAgentBusBinding();
    pushPageContext();
}

// ---- bus and page context ---------------------------------------------------------

void SSHPage::syncAgentBusBinding() {
    TabPtr tab = activeTab();
    // The old binding is removed before anything else, including the early return, so hiding the
    // page or losing the last tab leaves nothing bound. boundPaste_ must keep the very object
    // given to the bus, as it is what unbinding passes.
    if (agentBus_ && boundPaste_)
        agentBus_->unbindActiveTab(boundPaste_);
    boundPaste_.reset();
    if (!state_.sectionShown() || !tab || !agentBus_)
        return;
    std::weak_ptr<SSHTerminalTab> weak = tab;
    boundPaste_ = makeSshTextCallback([weak](const QString& text) {
        if (TabPtr t = weak.lock(); t && !t->closed && t->view)
            t->view->paste(text);
    });
    agentBus_->bindActiveTab(boundPaste_, state_.serverDisplayName(tab->serverId));
}

void SSHPage::pushPageContext() { state_.pushPageContext(); }

// ---- drawing -----------------------------------------------------------------------

void SSHPage::redraw() {
    // Redraws from the current state and keeps no record of what changed, so it can be called
    // after any change. Callers must update the tab and the state first, or the old values are
    // drawn.
    const bool loading = state_.isLoading();
    subtitle_->setSourceText(state_.subtitleText());
    refresh_->setEnabled(!loading);

    TabPtr tab = activeTab();
    if (const std::optional<QString> bannerText = state_.bannerText()) {
        banner_->setMessage(*bannerText);
        banner_->show();
    } else {
        banner_->hide();
    }

    body_->setCurrentWidget(loading ? static_cast<QWidget*>(loadingPanel_) : surface_);
    rebuildStrip();
    updateStatusBar();
    // The view is checked as well as the tab, since closing a tab sets its view pointer to null.
    terminals_->setCurrentWidget(tab && tab->view ? static_cast<QWidget*>(tab->view) : emptyPanel_);
}

void SSHPage::rebuildStrip() {
    const AppPalette p = AppPalette::of(this);
    const TabPtr active = activeTab();
    QList<ServerTabItem> items;
    for (const TabPtr& tab : state_.tabs()) {
        const SSHConnectionStatus status = sshConnectionStatus(tab.get());
        items.append({tab->serverId, state_.serverDisplayName(tab->serverId),
                      status == SSHConnectionStatus::connected    ? p.accentSoft
                      : status == SSHConnectionStatus::connecting ? p.warn
                                                                  : p.textTertiary,
                      tab == active});
    }
    strip_->setTabs(items, state_.tabSet().closable());
}

void SSHPage::updateStatusBar() {
    const AppPalette p = AppPalette::of(this);
    TabPtr tab = activeTab();
    // With no active tab a null pointer is passed, and the widgets below are still updated so
    // nothing from the last tab remains.
    const SSHConnectionStatus status = sshConnectionStatus(tab.get());
    const QColor colour = statusColour(status, p);
    static_cast<ColourDot*>(statusDot_)->setColour(colour);
    statusName_->setSourceText(state_.statusName());
    statusName_->setStyleSheet(QStringLiteral("color: %1;").arg(p.textPrimary.name()));
    // The word was picked by language already; the line is not translated again.
    statusDetail_->setSourceText(state_.statusDetail());
    statusDetail_->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    const bool hasError = tab && tab->error && !tab->error->isEmpty();
    statusError_->setVisible(hasError);
    statusError_->setSourceText(hasError ? *tab->error : QString());
    statusError_->setStyleSheet(QStringLiteral("color: %1;").arg(p.danger.name()));
    statusSpinner_->setVisible(status == SSHConnectionStatus::connecting);
    // Offered for a tab that failed or was disconnected. During an open it stays hidden, in line
    // with reconnectActiveTab, which refuses a connecting tab.
    reconnect_->setVisible(tab && status != SSHConnectionStatus::connecting &&
                           status != SSHConnectionStatus::connected);
}
