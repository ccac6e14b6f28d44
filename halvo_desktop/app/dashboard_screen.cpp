/*
 * Builds the dashboard window, switches its sections and runs the update dialogs. Navigation
 * methods change only fields such as the section, presets and request numbers, then call
 * `applyState`, which alone swaps the section page and hands the state to the rail and the pages.
 * SSH and SFTP pages live as long as the dashboard, while the other sections share one slot whose
 * page is rebuilt on each change of section. Drag and resize events both end in `layoutChildren`,
 * which works out all four column positions from the window width and the chosen panel width. The
 * shared buses and values have no Qt parent, so the order of deletion in the destructor matters.
 */
#include "app/dashboard_screen.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>

#include "app/navigation_rail.h"
#include "client/rpc/halvo_rpc_client.h"
#include "client/runtime/core_resolver.h"
#include "client/state/app_values.h"
#include "client/state/data_change_bus.h"
#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "features/agent/agent_page.h"
#include "features/audit/audit_page.h"
#include "features/cmdb/cmdb_page.h"
#include "features/scan/scan_page.h"
#include "features/servers/server_page.h"
#include "features/services/services_page.h"
#include "features/settings/settings_page.h"
#include "features/sftp/sftp_page.h"
#include "features/ssh/ssh_page.h"
#include "features/update/version_cards.h"
#include "ui/app_text_view.h"
#include "ui/shared_panels.h"

// ---- AgentPanelLayout ----------------------------------------------------------

double AgentPanelLayout::maxPanel(int available) {
    // Width 1100 gives 1100 − 234 − 8 − 480 = 378. Width 1400 gives 678, cut to 620, and width 900
    // gives 178, raised to 300.
    return std::clamp(double(available - kRail - kHandle - kMinMain), kMinPanel, kMaxPanel);
}

double AgentPanelLayout::panelWidth(double chosen, double maxPanel) {
    // `std::clamp` needs its lower bound no greater than its upper one, so `maxPanel` must be at
    // least 300. The static `maxPanel()` guarantees that.
    return std::clamp(chosen, kMinPanel, maxPanel);
}

// ---- AgentResizeHandle ---------------------------------------------------------

AgentResizeHandle::AgentResizeHandle(QWidget* parent) : QWidget(parent) {
    setFixedWidth(AgentPanelLayout::kHandle);
    setCursor(Qt::SizeHorCursor);
    followLanguage(this, QStringLiteral("accessibleName"), [this] {
        setAccessibleName(AppLocalizations::current().isChinese() ? QStringLiteral("调整助手面板宽度")
                                                                  : QStringLiteral("Resize the assistant panel"));
    });
}

void AgentResizeHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // With the 8 px strip both thicknesses start at x = 3, since (8 − 1) / 2 and (8 − 2) / 2 both
    // give 3. The line thickens to the right and does not jump.
    const int line = dragging_ ? 2 : 1;
    painter.fillRect(QRect((width() - line) / 2, 0, line, height()), dragging_ ? borderFocusOf(this) : borderOf(this));
}

void AgentResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    // Global coordinates are needed because the handle itself moves as the panel is resized.
    // Positions local to the widget would shift along with it.
    lastX_ = event->globalPosition().x();
    update();
    emit dragStarted();
}

void AgentResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    // Moves also arrive while another button is held, and those must not resize anything.
    if (!dragging_)
        return;
    const qreal x = event->globalPosition().x();
    const qreal dx = x - lastX_;
    // The reference point advances with every move, so each signal carries a step and not the
    // distance from the press. Positions 500, 490, 485 give −10 and then −5.
    lastX_ = x;
    if (dx != 0)
        emit dragUpdated(dx);
}

void AgentResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        endDrag();
}

bool AgentResizeHandle::event(QEvent* event) {
    // Losing the grab or being hidden can mean that no release event follows, which would leave
    // the drag open. The event still goes on to the base class.
    if (event->type() == QEvent::UngrabMouse || event->type() == QEvent::Hide)
        endDrag();
    return QWidget::event(event);
}

void AgentResizeHandle::endDrag() {
    // Release, ungrab and hide may all reach this for one drag. The flag lets only the first
    // through, so `dragEnded` is emitted once per `dragStarted`.
    if (!dragging_)
        return;
    dragging_ = false;
    update();
    emit dragEnded();
}

// ---- DashboardScreen -------------------------------------------------------------

DashboardScreen::DashboardScreen(std::optional<AuthUser> user, std::function<void()> signOut, QWidget* parent)
    : QWidget(parent),
      user_(std::move(user)),
      signOut_(std::move(signOut)),
      sshAgentBus_(new SshAgentBus),
      dataChangeBus_(new DataChangeBus),
      pageContextBus_(new PageContextBus),
      nextScanAt_(new OptionalTimeValue),
      scanRunning_(new FlagValue(false)),
      servers_(new ServersState(this)),
      rail_(new NavigationRailPanel(this)),
      mainArea_(new QWidget(this)),
      stack_(new QStackedLayout(mainArea_)),
      handle_(new AgentResizeHandle(this)) {
    setObjectName(QStringLiteral("dashboard"));
    stack_->setContentsMargins(0, 0, 0, 0);
    connect(servers_, &ServersState::loadStarted, this, &DashboardScreen::serversLoadRequested);

    // The two pages that keep their sessions while hidden come first, so
    // the section's page publishes last and its context is the one shown.
    sshPage_ = new SSHPage(sshAgentBus_, pageContextBus_, mainArea_);
    sftpPage_ = new SFTPPage(pageContextBus_, mainArea_);
    stack_->addWidget(sshPage_);
    stack_->addWidget(sftpPage_);

    // Its parent is the dashboard and not `mainArea_`, so it stays in view whichever section the
    // stack shows.
    agentPage_ = new AgentPage(sshAgentBus_, dataChangeBus_, pageContextBus_, this);
    agentPage_->setObjectName(QStringLiteral("agent-side-panel"));
    connect(agentPage_, &AgentPage::navigateRequested, this,
            [this](const AppRoute& route) { showSectionWith(route.section, route.id); });

    // Without a user both the name and the email are passed as empty optionals.
    rail_->setAccount(user_ ? std::optional(user_->displayName) : std::nullopt,
                      user_ ? std::optional(user_->email) : std::nullopt);
    connect(rail_, &NavigationRailPanel::sectionSelected, this, &DashboardScreen::showSection);
    rail_->setScanRunning(scanRunning_);

    connect(handle_, &AgentResizeHandle::dragStarted, this, [this] { resizingAgentPanel_ = true; });
    connect(handle_, &AgentResizeHandle::dragUpdated, this, &DashboardScreen::onDragUpdate);
    connect(handle_, &AgentResizeHandle::dragEnded, this, [this] { resizingAgentPanel_ = false; });

    updateService_ = std::make_unique<WindowsUpdateService>(
        QProcessEnvironment::systemEnvironment(), QCoreApplication::applicationFilePath(),
        QCoreApplication::applicationPid(), UpdatePlatform::forThisSystem());
    // Queued: the installer's wait starts once the app is really gone.
    quitApp_ = [] { QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection); };

    // Start-up: the server list, the scheduled scans, and the update check
    // once the first frame is on screen.
    loadServers(true);
    // The scan callback is a plain function with no connection to break, so it checks this pointer
    // before touching the dashboard.
    QPointer<DashboardScreen> self(this);
    scheduledScanService_ = new ScheduledScanService(
        &ScheduledScanService::createRuntimeClient,
        [self](const ScheduledScanSummary& summary) {
            if (self)
                self->onScanCycle(summary);
        },
        nextScanAt_, scanRunning_, 300, 3);
    // The enabled value belongs to the service, so the rail can be given it only once the service
    // exists.
    rail_->setScanEnabled(scheduledScanService_->enabledValue());
    scheduledScanService_->start();
    // The signal is emitted from inside `paintEvent`. Queuing lets that paint finish before the
    // check changes any widgets, and leaves the creator time to call `setVersionChecker` after
    // construction.
    connect(this, &DashboardScreen::firstFramePainted, this, &DashboardScreen::checkForUpdates, Qt::QueuedConnection);

    // Over the section's page, whichever shows, and clear of the rail and
    // of the agent panel's input.
    notices_ = new NoticeArea(mainArea_);
    connect(servers_, &ServersState::noticeRaised, notices_, [this](const QString& text) { notices_->showNotice(text); });
    // This has to come last, because `applyState` uses the rail, both kept pages and `notices_`
    // without checking them. As `sectionPageFor_` is still empty, this call also builds the first
    // section page.
    applyState();
}

DashboardScreen::~DashboardScreen() {
    // Pages first: they clear their context on buses that still exist.
    delete sectionPage_;
    delete sshPage_;
    delete sftpPage_;
    delete agentPage_;
    // The rail was given `scanRunning_` and the service's enabled value, so it goes before both.
    delete rail_;
    // The service holds pointers to `nextScanAt_` and `scanRunning_`, so it is disposed of and
    // deleted before them.
    scheduledScanService_->dispose();
    delete scheduledScanService_;
    delete nextScanAt_;
    delete scanRunning_;
    delete pageContextBus_;
    delete sshAgentBus_;
    delete dataChangeBus_;
}

void DashboardScreen::showSection(AppSection section) {
    section_ = section;
    // The scan preset and the SSH and SFTP requests are kept, so returning to those sections
    // through the rail still finds the last server handed over.
    auditQuery_.clear();
    servicesServerName_.clear();
    servicesServiceName_.clear();
    applyState();
}

void DashboardScreen::showSectionWith(const QString& sectionName, const QString& id) {
    const std::optional<AppSection> section = parseSection(sectionName);
    if (!section)
        return;
    section_ = *section;
    switch (*section) {
    case AppSection::Servers:
        servers_->select(id);
        // A server the agent just made is not in the list until a reload.
        if (!id.isEmpty() && !serverWithId(id)) {
            // The id is looked up again after the reload, since it may still be missing. If the
            // user has moved to another section by then, the callback changes the selection but
            // not the section.
            loadServers(false, [this, id] {
                if (serverWithId(id))
                    servers_->select(id);
                applyState();
            });
        }
        break;
    case AppSection::Ssh:
        sshServerId_ = id;
        // `applyState` passes the id and number again on every refresh. Raising the number makes a
        // second request for the same server differ from a mere refresh.
        ++sshRequest_;
        break;
    case AppSection::Sftp:
        // Routes also carry paths (remote, relative, a local Windows one):
        // only a loaded server's id is a server to ask the page for.
        if (serverWithId(id)) {
            sftpServerId_ = id;
            ++sftpRequest_;
        }
        break;
    case AppSection::Audit:
        auditQuery_ = id;
        break;
    // A route to one of these only switches the section. Its id is not used, and presets set
    // earlier stay as they were.
    case AppSection::Cmdb:
    case AppSection::Services:
    case AppSection::Scan:
    case AppSection::Settings:
        break;
    }
    applyState();
}

void DashboardScreen::openServerAction(AppSection section, const QString& serverId, const QString& serverName) {
    servers_->select(serverId);
    section_ = section;
    switch (section) {
    case AppSection::Scan:
        scanServerId_ = serverId;
        break;
    case AppSection::Ssh:
        sshServerId_ = serverId;
        ++sshRequest_;
        break;
    case AppSection::Sftp:
        sftpServerId_ = serverId;
        ++sftpRequest_;
        break;
    case AppSection::Audit:
        // The name is empty when the server was not in the loaded list, and the id then serves as
        // the query.
        auditQuery_ = serverName.isEmpty() ? serverId : serverName;
        break;
    default:
        break;
    }
    applyState();
}

void DashboardScreen::openServerService(const QString& serverId, const QString& serverName,
                                        const QString& serviceName) {
    servers_->select(serverId);
    section_ = AppSection::Services;
    servicesServerName_ = serverName;
    servicesServiceName_ = serviceName;
    applyState();
}

void DashboardScreen::checkForUpdates() {
    // One check runs at a time. A request made meanwhile is dropped, not queued.
    if (checkingVersion_ || !versionChecker_)
        return;
    checkingVersion_ = true;
    // Only the error is cleared. An earlier result stays, so an update already found is still
    // offered during the check and after a failed one.
    versionError_.reset();
    applyState();
    // This is the language without a territory, such as "zh" for a zh_CN locale.
    const QString language = QLocale::languageToCode(AppLocalizations::current().locale().language());
    // Dropped with the dashboard.
    versionChecker_->check(language, this, [this](const VersionChecker::Outcome& outcome) {
        if (outcome) {
            versionResult_ = *outcome;
        } else {
            // The error arrives as an exception pointer, and rethrowing it is the way to get its
            // type back. Any other exception type is recorded as an invalid response, so a failure
            // always leaves an error to show.
            try {
                std::rethrow_exception(outcome.error());
            } catch (const VersionCheckException& error) {
                versionError_ = error;
            } catch (...) {
                versionError_ = VersionCheckException(VersionCheckError::InvalidResponse);
            }
        }
        checkingVersion_ = false;
        applyState();
    });
}

void DashboardScreen::onScanCycle(const ScheduledScanSummary& summary) {
    // A cycle that covered no servers causes neither a notification nor a reload.
    if (summary.serverCount == 0)
        return;
    dataChangeBus_->notifyListeners();
    loadServers(false);
}

void DashboardScreen::showVersionDialog(const VersionCheckResult& result) {
    auto* dialog = new VersionUpdateDialog(result, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The result is captured by copy because `open()` returns at once and the caller's reference
    // may be gone when the user accepts.
    connect(dialog, &QDialog::accepted, this, [this, result] { openVersionDownload(result); });
    dialog->open();
}

void DashboardScreen::openVersionDownload(const VersionCheckResult& result) {
    downloadAndInstallWindowsUpdate(result);
}

void DashboardScreen::downloadAndInstallWindowsUpdate(const VersionCheckResult& result) {
    // The dialog deletes itself when closed, possibly before the download ends. The pointer then
    // reads null and both callbacks skip it.
    QPointer<UpdateProgressDialog> progress = new UpdateProgressDialog(this);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->open();
    const auto failed = [this](const WindowsUpdateException& error) {
        notices_->showNotice(windowsUpdateErrorMessage(error.error()));
    };
    // Both callbacks are dropped with the dashboard.
    updateService_->download(
        result, this,
        [progress](qint64 received, qint64 expected) {
            // The total can be missing or zero, and then no fraction is computed. With 30 of 120
            // bytes received the progress is 0.25.
            if (progress && expected > 0)
                progress->setProgress(double(received) / double(expected));
        },
        [this, progress, result, failed](const WindowsUpdateService::Downloaded& outcome) {
            if (progress)
                progress->finish();
            if (!outcome)
                return failed(outcome.error());
            auto* ready = new UpdateReadyDialog(result.isRequired, this);
            ready->setAttribute(Qt::WA_DeleteOnClose);
            // The installer is copied out of `outcome`, a reference that need not outlive this
            // callback, while the dialog may be accepted much later.
            connect(ready, &QDialog::accepted, this, [this, installer = *outcome, failed] {
                const std::expected<void, WindowsUpdateException> launched = updateService_->launchInstaller(installer);
                // The app quits only after a successful launch. Otherwise it keeps running and
                // shows the error as a notice.
                if (!launched)
                    return failed(launched.error());
                quitApp_();
            });
            ready->open();
        });
}

void DashboardScreen::applyState() {
    rail_->setCurrentSection(section_);
    std::function<void()> updateAction;
    if (versionResult_ && versionResult_->isUpdateAvailable) {
        // The action keeps its own copy, so it opens the dialog for this result even if a later
        // check replaces `versionResult_`. With no update available the rail receives an empty
        // function.
        updateAction = [this, result = *versionResult_] { showVersionDialog(result); };
    }
    rail_->setUpdate(versionResult_, std::move(updateAction));

    // The page left clears its context before the one shown publishes.
    const bool mounted = section_ == AppSection::Ssh || section_ == AppSection::Sftp;
    if (sectionPageFor_ != section_) {
        delete sectionPage_;
        // SSH and SFTP put nothing in this slot, so the pointer must be null for the casts below
        // and for the destructor's delete.
        sectionPage_ = nullptr;
        sectionPageFor_ = section_;
        if (!mounted) {
            sectionPage_ = buildNonSshSection(section_);
            stack_->addWidget(sectionPage_);
        }
    }
    sshPage_->setRequest(sshServerId_, sshRequest_);
    sshPage_->setSectionShown(section_ == AppSection::Ssh);
    sftpPage_->setRequest(sftpServerId_, sftpRequest_);
    sftpPage_->setSectionShown(section_ == AppSection::Sftp);

    // A cast of null gives null, so on SSH and SFTP the whole chain is skipped. Inputs are pushed
    // on every call, which is how a page that was not rebuilt learns of new presets.
    if (auto* page = qobject_cast<ScanPage*>(sectionPage_)) {
        page->setPresetServerId(scanServerId_);
    } else if (auto* page = qobject_cast<AuditPage*>(sectionPage_)) {
        page->setInitialQuery(auditQuery_);
    } else if (auto* page = qobject_cast<ServicesPage*>(sectionPage_)) {
        page->setInputs(servicesServerName_, servicesServiceName_);
    } else if (auto* page = qobject_cast<SettingsPage*>(sectionPage_)) {
        page->setUpdatesConfigured(versionChecker_ != nullptr);
        page->setVersionState(versionResult_, versionError_, checkingVersion_);
    }

    if (section_ == AppSection::Ssh)
        stack_->setCurrentWidget(sshPage_);
    else if (section_ == AppSection::Sftp)
        stack_->setCurrentWidget(sftpPage_);
    else
        stack_->setCurrentWidget(sectionPage_);
    // The page just shown came to the top of the stack: a notice still
    // showing stays above it.
    notices_->raise();
}

QWidget* DashboardScreen::buildNonSshSection(AppSection section) {
    switch (section) {
    case AppSection::Servers: {
        auto* page = new ServerPage(servers_, pageContextBus_, mainArea_);
        // Makes one slot per target section. The server's name is looked up when the signal
        // arrives, so it comes from the list as loaded at that moment.
        const auto open = [this](AppSection section) {
            return [this, section](const QString& id) {
                const std::optional<ServerView> server = serverWithId(id);
                openServerAction(section, id, server ? server->name : QString());
            };
        };
        connect(page, &ServerPage::openScanRequested, this, open(AppSection::Scan));
        connect(page, &ServerPage::openSshRequested, this, open(AppSection::Ssh));
        connect(page, &ServerPage::openSftpRequested, this, open(AppSection::Sftp));
        connect(page, &ServerPage::openAuditRequested, this, open(AppSection::Audit));
        connect(page, &ServerPage::openServiceRequested, this, [this](const QString& id, const QString& service) {
            const std::optional<ServerView> server = serverWithId(id);
            openServerService(id, server ? server->name : QString(), service);
        });
        return page;
    }
    case AppSection::Cmdb:
        return new CmdbPage(pageContextBus_, mainArea_);
    case AppSection::Services:
        return new ServicesPage(servicesServerName_, servicesServiceName_, dataChangeBus_, pageContextBus_, mainArea_);
    case AppSection::Scan:
        return new ScanPage(pageContextBus_, mainArea_);
    case AppSection::Settings: {
        // The page keeps this callback, so it holds a guarded pointer and does nothing once the
        // service is gone.
        QPointer<ScheduledScanService> scans(scheduledScanService_);
        auto* page = new SettingsPage(
            nextScanAt_,
            [scans] {
                if (scans)
                    scans->reschedule();
            },
            signOut_, mainArea_);
        connect(page, &SettingsPage::checkForUpdatesRequested, this, &DashboardScreen::checkForUpdates);
        connect(page, &SettingsPage::downloadUpdateRequested, this, &DashboardScreen::openVersionDownload);
        return page;
    }
    case AppSection::Audit:
        return new AuditPage(pageContextBus_, mainArea_);
    case AppSection::Ssh:
    case AppSection::Sftp:
        break;
    }
    // Reached only for SSH and SFTP, for which `applyState` does not call this method.
    return nullptr;
}

void DashboardScreen::onDragUpdate(qreal dx) {
    // Dragging left widens the panel.
    agentPanelWidth_ = std::clamp(agentPanelWidth_ - dx, AgentPanelLayout::kMinPanel, maxPanel_);
    layoutChildren();
}

void DashboardScreen::layoutChildren() {
    const int w = width();
    const int h = height();
    maxPanel_ = AgentPanelLayout::maxPanel(w);
    // The chosen width itself is left alone, so it returns when the window widens. A choice of 600
    // shows as 478 at window width 1200 and as 600 again at 1400.
    const int panel = qRound(AgentPanelLayout::panelWidth(agentPanelWidth_, maxPanel_));
    const int rail = AgentPanelLayout::kRail;
    const int handle = AgentPanelLayout::kHandle;
    // Width 1280 with a 380 panel leaves 658 for the page. At width 500 the sum is −42, so the
    // page gets 0 and the panel runs 42 px past the right edge.
    const int main = std::max(0, w - rail - handle - panel);
    rail_->setGeometry(0, 0, rail, h);
    mainArea_->setGeometry(rail, 0, main, h);
    handle_->setGeometry(rail + main, 0, handle, h);
    agentPage_->setGeometry(rail + main + handle, 0, panel, h);
}

void DashboardScreen::resizeEvent(QResizeEvent* event) {
    layoutChildren();
    QWidget::resizeEvent(event);
}

void DashboardScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), bgOf(this));
    // Painting happens many times, and the flag keeps the signal, and so the automatic update
    // check, to the first one.
    if (!firstFrameSeen_) {
        firstFrameSeen_ = true;
        emit firstFramePainted();
    }
}
