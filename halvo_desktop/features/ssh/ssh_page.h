// The SSH section: one terminal tab per server, each on a live shell through
// a core client of its own, and the terminal side of the SSH-agent bus. The
// dashboard creates it once and keeps it mounted while other sections show,
// so shells and echoes go on while it is hidden.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QFrame>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "features/ssh/ssh_page_state.h"
#include "ui/widgets/server_tab_strip.h"

class AppText;
class DarkInfoBanner;
class ElidedText;
class LoadingPanel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SSHTerminalView;
class Spinner;

// Centred box shown when there is no tab.
class EmptySSHPanel : public QWidget {
    Q_OBJECT
public:
    explicit EmptySSHPanel(QWidget* parent = nullptr);
};

class SSHPage : public QWidget {
    Q_OBJECT
public:
    using TabPtr = std::shared_ptr<SSHTerminalTab>;

    SSHPage(SshAgentBus* agentBus, PageContextBus* bus, QWidget* parent = nullptr);
    // Clears the page context, unbinds from the bus and ends every shell and
    // core process the page started.
    ~SSHPage() override;

    // ---- inputs of the dashboard ----
    void setRequest(const std::optional<QString>& serverId, int requestCounter);
    void setSectionShown(bool shown);

    const std::optional<QString>& requestedServerId() const { return state_.requestedServerId(); }
    int requestCounter() const { return state_.requestCounter(); }
    bool sectionShown() const { return state_.sectionShown(); }

    // ---- what the page holds ----
    const SSHPageState& state() const { return state_; }
    const std::vector<TabPtr>& tabs() const { return state_.tabs(); }
    TabPtr activeTab() const { return state_.activeTab(); }
    TabPtr tabFor(const QString& serverId) const { return state_.tabFor(serverId); }
    const std::optional<SSHCommandSnapshot>& snapshot() const { return state_.snapshot(); }
    bool isLoading() const { return state_.isLoading(); }
    const std::optional<QString>& errorText() const { return state_.errorText(); }
    // The banner's text; empty when it is hidden.
    QString bannerText() const;
    QString statusLine() const;
    QPushButton* reconnectButton() const { return reconnect_; }
    QToolButton* refreshButton() const { return refresh_; }
    ServerTabButton* tabButton(const QString& serverId) const;

    // ---- actions, as the controls run them ----
    void reload();
    void selectTab(const QString& serverId);
    void closeTab(const TabPtr& tab);
    void reconnectActiveTab();

private:
    void loadSnapshot();
    void setUpTab(const TabPtr& tab);
    void onSnapshotApplied(const TabPtr& opened);
    void activateServerTab(const QString& serverId);
    void scheduleAutoConnect(const TabPtr& tab);
    void openShell(const TabPtr& tab);
    void failOpen(const TabPtr& tab, const QString& text);
    void finishOpen(const TabPtr& tab, HalvoRpcClient* client, const HalvoResult<SSHShellOpenResultDto>& result);
    void handleShellOutput(const TabPtr& tab, const SSHShellOutputDto& event);
    void applyEvent(const TabPtr& tab, const QString& output, const QString& error, bool closed);
    void sendShellInput(const TabPtr& tab, const QString& text);
    void resizeShell(const TabPtr& tab, int cols, int rows);
    void pumpShellOps(const TabPtr& tab);
    void closeShell(const TabPtr& tab);
    void disconnectShell(const TabPtr& tab);
    void syncAgentBusBinding();
    void pushPageContext();

    void write(const TabPtr& tab, const QString& text);

    void redraw();
    void rebuildStrip();
    void updateStatusBar();

    SSHPageState state_;
    QPointer<SshAgentBus> agentBus_;
    SSHTextCallback boundPaste_;
    // Clients whose open is still running; ended with the page.
    QSet<HalvoRpcClient*> openingClients_;

    AppText* subtitle_ = nullptr;
    QToolButton* refresh_ = nullptr;
    DarkInfoBanner* banner_ = nullptr;
    QStackedWidget* body_ = nullptr;
    LoadingPanel* loadingPanel_ = nullptr;
    QFrame* surface_ = nullptr;
    ServerTabStrip* strip_ = nullptr;
    QWidget* statusDot_ = nullptr;
    AppText* statusName_ = nullptr;
    ElidedText* statusDetail_ = nullptr;
    ElidedText* statusError_ = nullptr;
    Spinner* statusSpinner_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    QStackedWidget* terminals_ = nullptr;
    EmptySSHPanel* emptyPanel_ = nullptr;
};
