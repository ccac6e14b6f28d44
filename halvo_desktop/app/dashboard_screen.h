// The app's main screen (for the signed-in user, or in a local build for
// nobody in particular): the navigation rail, the page of the current
// section and the agent side panel with its drag handle. The dashboard owns
// what the pages share for a session (buses, the servers state, scheduled
// scans, presets) and lays out and wires the sections.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/app_section.h"
#include "client/state/ssh_agent_bus.h"
#include "features/auth/auth_api.h"
#include "features/scan/scheduled_scan_service.h"
#include "features/servers/server_dialog.h"
#include "features/servers/servers_state.h"
#include "features/update/update_service.h"
#include "features/update/version_check.h"

class AgentPage;
class DataChangeBus;
class FlagValue;
class NavigationRailPanel;
class NoticeArea;
class OptionalTimeValue;
class PageContextBus;
class QStackedLayout;
class SFTPPage;
class SSHPage;

// The agent panel's widths from the width the dashboard has.
struct AgentPanelLayout {
    static constexpr int kRail = 234;
    static constexpr int kHandle = 8;
    static constexpr int kMinMain = 480;
    static constexpr double kMinPanel = 300;
    static constexpr double kMaxPanel = 620;
    static constexpr double kInitialPanel = 380;

    // available − rail − handle − least main width, clamped to 300..620 (the
    // clamp wins on narrow windows).
    static double maxPanel(int available);
    // The chosen width clamped to 300..maxPanel.
    static double panelWidth(double chosen, double maxPanel);
};

// The strip between the main area and the agent panel: a centred line, 1 px
// at rest and 2 px while dragged. Not a QSplitter: that forgets the chosen
// width when the window narrows.
class AgentResizeHandle : public QWidget {
    Q_OBJECT
public:
    explicit AgentResizeHandle(QWidget* parent = nullptr);

    bool isDragging() const { return dragging_; }

signals:
    void dragStarted();
    // Horizontal movement since the last update, right positive.
    void dragUpdated(qreal dx);
    // Release, or the grab lost (a cancelled drag).
    void dragEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void endDrag();

    bool dragging_ = false;
    qreal lastX_ = 0;
};

class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    // user: none in a build without sign-in. signOut: the gate's action;
    // none shows no sign-out. Without a version checker nothing is checked
    // and the settings say updates are not configured.
    DashboardScreen(std::optional<AuthUser> user, std::function<void()> signOut, QWidget* parent = nullptr);
    ~DashboardScreen() override;

    // ---- section switching ----
    // The rail's action: also on the current section, where it clears the
    // audit and services presets.
    void showSection(AppSection section);
    // Follows a route; an unknown section name changes nothing.
    void showSectionWith(const QString& sectionName, const QString& id);
    // Hands a server from the servers page to the scan, SSH, SFTP or audit page.
    void openServerAction(AppSection section, const QString& serverId, const QString& serverName);
    void openServerService(const QString& serverId, const QString& serverName, const QString& serviceName);

    // ---- the servers state, which the servers page talks to ----
    // Kept here because routes and the scan cycle reach it while another
    // section shows. The calls below hand straight on to it.
    ServersState* serversState() const { return servers_; }
    std::optional<ServerView> selected() const { return servers_->selected(); }
    void loadServers(bool showLoading, std::function<void()> then = {}) { servers_->load(showLoading, std::move(then)); }
    void refreshServerStatus(const ServerView& server) { servers_->refreshStatus(server); }
    void deleteServer(const ServerView& server) { servers_->deleteServer(this, server); }
    void showAddServerDialog() { servers_->showAddServerDialog(this); }
    void showEditServerDialog(const ServerView& server) { servers_->showEditServerDialog(this, server); }
    void setServerDialogFactory(ServerDialogFactory factory) { servers_->setServerDialogFactory(std::move(factory)); }
    void setDeleteConfirmation(DeleteConfirmation confirm) { servers_->setDeleteConfirmation(std::move(confirm)); }
    const std::shared_ptr<const LoadServersResult>& serversResult() const { return servers_->result(); }
    bool loadingServers() const { return servers_->loading(); }
    const std::optional<QString>& serversError() const { return servers_->error(); }
    const std::optional<QString>& refreshingServerId() const { return servers_->refreshingId(); }
    NoticeArea* notices() const { return notices_; }

    // ---- version check ----
    // Without a checker (tests) no check runs.
    void setVersionChecker(std::unique_ptr<VersionChecker> checker) { versionChecker_ = std::move(checker); }
    void checkForUpdates();
    // The update dialog; its download button starts openVersionDownload.
    void showVersionDialog(const VersionCheckResult& result);
    void openVersionDownload(const VersionCheckResult& result);
    // Progress, then the ready dialog; a launched installer quits the app.
    void downloadAndInstallWindowsUpdate(const VersionCheckResult& result);
    void setUpdateService(std::unique_ptr<WindowsUpdateService> service) { updateService_ = std::move(service); }
    // How the app is closed for the installer; by default the application quits.
    void setQuitApp(std::function<void()> quit) { quitApp_ = std::move(quit); }

    // ---- state, read by tests and the pages' inputs ----
    AppSection section() const { return section_; }
    const std::optional<QString>& selectedServerId() const { return servers_->selectedId(); }
    const std::optional<QString>& scanServerId() const { return scanServerId_; }
    const QString& servicesServerName() const { return servicesServerName_; }
    const QString& servicesServiceName() const { return servicesServiceName_; }
    const std::optional<QString>& sshServerId() const { return sshServerId_; }
    int sshRequest() const { return sshRequest_; }
    const std::optional<QString>& sftpServerId() const { return sftpServerId_; }
    int sftpRequest() const { return sftpRequest_; }
    const QString& auditQuery() const { return auditQuery_; }
    double agentPanelWidth() const { return agentPanelWidth_; }
    bool resizingAgentPanel() const { return resizingAgentPanel_; }
    // Of the last layout.
    double maxPanel() const { return maxPanel_; }
    const std::optional<VersionCheckResult>& versionResult() const { return versionResult_; }
    const std::optional<VersionCheckException>& versionError() const { return versionError_; }
    bool checkingVersion() const { return checkingVersion_; }

    NavigationRailPanel* rail() const { return rail_; }
    QWidget* mainArea() const { return mainArea_; }
    AgentResizeHandle* resizeHandle() const { return handle_; }
    AgentPage* agentPage() const { return agentPage_; }
    SSHPage* sshPage() const { return sshPage_; }
    SFTPPage* sftpPage() const { return sftpPage_; }
    // The page of a section other than SSH and SFTP; null on those two.
    QWidget* sectionPage() const { return sectionPage_; }

    PageContextBus* pageContextBus() const { return pageContextBus_; }
    DataChangeBus* dataChangeBus() const { return dataChangeBus_; }
    SshAgentBus* sshAgentBus() const { return sshAgentBus_; }
    ScheduledScanService* scheduledScanService() const { return scheduledScanService_; }
    FlagValue* scanRunning() const { return scanRunning_; }
    OptionalTimeValue* nextScanAt() const { return nextScanAt_; }

    // The scheduled scan service's cycle callback.
    void onScanCycle(const ScheduledScanSummary& summary);

signals:
    // A load of the server list starts.
    void serversLoadRequested(bool withLoadingIndicator);
    // After the first frame was painted.
    void firstFramePainted();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<ServerView> serverWithId(const QString& id) const { return servers_->serverWithId(id); }
    // Hands the state to the rail and the pages, and swaps the section's page
    // when the section changed.
    void applyState();
    QWidget* buildNonSshSection(AppSection section);
    void layoutChildren();
    void onDragUpdate(qreal dx);

    std::optional<AuthUser> user_;
    std::function<void()> signOut_;

    SshAgentBus* sshAgentBus_;
    DataChangeBus* dataChangeBus_;
    PageContextBus* pageContextBus_;
    OptionalTimeValue* nextScanAt_;
    FlagValue* scanRunning_;
    ScheduledScanService* scheduledScanService_ = nullptr;
    std::unique_ptr<VersionChecker> versionChecker_;
    std::unique_ptr<WindowsUpdateService> updateService_;
    std::function<void()> quitApp_;

    AppSection section_ = AppSection::Servers;
    // Parented to the dashboard: its loads end with it.
    ServersState* servers_;
    std::optional<QString> scanServerId_;
    QString servicesServerName_;
    QString servicesServiceName_;
    std::optional<QString> sshServerId_;
    int sshRequest_ = 0;
    std::optional<QString> sftpServerId_;
    int sftpRequest_ = 0;
    QString auditQuery_;
    NoticeArea* notices_ = nullptr;
    double agentPanelWidth_ = AgentPanelLayout::kInitialPanel;
    bool resizingAgentPanel_ = false;
    double maxPanel_ = AgentPanelLayout::kMinPanel;
    std::optional<VersionCheckResult> versionResult_;
    std::optional<VersionCheckException> versionError_;
    bool checkingVersion_ = false;
    bool firstFrameSeen_ = false;

    NavigationRailPanel* rail_;
    QWidget* mainArea_;
    QStackedLayout* stack_;
    AgentResizeHandle* handle_;
    AgentPage* agentPage_;
    SSHPage* sshPage_;
    SFTPPage* sftpPage_;
    QWidget* sectionPage_ = nullptr;
    std::optional<AppSection> sectionPageFor_;
};
