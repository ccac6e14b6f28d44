// The SSH section: one terminal tab per server, each on a live shell through
// a core client of its own, and the terminal side of the SSH-agent bus. The
// dashboard creates it once and keeps it mounted while other sections show,
// so shells and echoes go on while it is hidden.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <QFrame>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "client/rpc/halvo_rpc_client.h"
#include "client/state/page_context_helper.h"
#include "client/state/server_tab_set.h"
#include "client/state/ssh_agent_bus.h"
#include "features/ssh/ssh_repository.h"
#include "terminal/terminal_feed.h"
#include "terminal/terminal_model.h"
#include "ui/widgets/server_tab_strip.h"

class AppText;
class DarkInfoBanner;
class LoadingPanel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SSHTerminalView;
class Spinner;


// One server's tab. Shared with the callbacks that may outlive it; `closed`
// tells them the tab is gone.
struct SSHTerminalTab {
    // What a session sent before the tab knew it as its own.
    struct Early {
        QString output;
        QString error;
        bool closed = false;
    };
    // A write or a resize waiting for the one before it to be answered.
    struct ShellOp {
        bool resize = false;
        QString input;
        int cols = 0;
        int rows = 0;
    };

    explicit SSHTerminalTab(QString id) : serverId(std::move(id)) {}

    QString serverId;
    std::unique_ptr<TerminalModel> terminal;
    // Everything shown in the terminal goes through it, in order.
    std::unique_ptr<TerminalFeed> feed;
    SSHTerminalView* view = nullptr;
    QHash<QString, Early> earlyOutput;
    HalvoRpcClient* client = nullptr;
    HalvoSubscription outputSubscription;
    std::optional<QString> sessionId;
    bool connecting = false;
    bool autoConnectTried = false;
    std::optional<QString> error;
    SSHTextCallback busWriter;
    bool closed = false;

    std::deque<ShellOp> queue;
    bool sending = false;
    // Raised whenever the tab's client changes, so late answers are known.
    quint64 generation = 0;
};

enum class SSHConnectionStatus { idle, connecting, connected, disconnected, failed };

SSHConnectionStatus sshConnectionStatus(const SSHTerminalTab* tab);
// The status bar's word, English or Chinese by the display language.
QString sshStatusWord(SSHConnectionStatus status);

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

    const std::optional<QString>& requestedServerId() const { return requestedServerId_; }
    int requestCounter() const { return requestCounter_; }
    bool sectionShown() const { return shown_; }

    // ---- what the page holds ----
    const std::vector<TabPtr>& tabs() const { return tabs_.all(); }
    TabPtr activeTab() const { return tabs_.active(); }
    TabPtr tabFor(const QString& serverId) const { return tabs_.tabFor(serverId); }
    const std::optional<SSHCommandSnapshot>& snapshot() const { return snapshot_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString>& errorText() const { return error_; }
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
    std::optional<QString> resolveServerId(const QList<SSHServer>& servers) const;
    TabPtr activateServerTabInState(const QString& serverId);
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

    const SSHServer* serverById(const QString& id) const;
    QString serverDisplayName(const QString& id) const;
    void write(const TabPtr& tab, const QString& text);

    void redraw();
    void rebuildStrip();
    void updateStatusBar();

    SSHRepository repository_;
    QPointer<SshAgentBus> agentBus_;
    PageContextPublisher publisher_;

    std::optional<QString> requestedServerId_;
    int requestCounter_ = 0;
    bool shown_ = false;

    ServerTabSet<SSHTerminalTab> tabs_;
    std::optional<SSHCommandSnapshot> snapshot_;
    std::optional<QString> pendingServerId_;
    bool loading_ = false;
    std::optional<QString> error_;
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
    AppText* statusDetail_ = nullptr;
    AppText* statusError_ = nullptr;
    Spinner* statusSpinner_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    QStackedWidget* terminals_ = nullptr;
    EmptySSHPanel* emptyPanel_ = nullptr;
};
