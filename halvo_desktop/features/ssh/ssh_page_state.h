// What the SSH page holds, without widgets: the tabs (one per server, each
// with its terminal model, shell session and queued writes), the active tab,
// the server list, the dashboard's request, loading and errors, and the
// status and context texts made from them. The page renders it, runs the
// shells and forwards input to it.
#pragma once

#include <deque>
#include <memory>
#include <optional>

#include <QHash>
#include <QObject>
#include <QString>

#include "client/rpc/halvo_rpc_client.h"
#include "client/state/server_tab_page_state.h"
#include "client/state/ssh_agent_bus.h"
#include "features/ssh/ssh_repository.h"
#include "terminal/terminal_feed.h"
#include "terminal/terminal_model.h"

class SSHTerminalView;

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

    // Keystrokes that arrive while a write is answered join the next write,
    // and only the latest queued size is kept: the core runs each request on
    // a task of its own, so only one may be in flight per shell.
    void queueInput(const QString& text);
    void queueResize(int cols, int rows);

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

class SSHPageState : public QObject, public ServerTabPageState<SSHTerminalTab, SSHCommandSnapshot, SSHRepository> {
    Q_OBJECT
public:
    explicit SSHPageState(PageContextBus* bus, QObject* parent = nullptr);

    SSHConnectionStatus activeStatus() const { return sshConnectionStatus(activeTab().get()); }
    // The status bar's name: the active tab's server, else the page's title.
    QString statusName() const;
    // "user@host:port · word", or the hint to choose a server; the word is
    // already in the display language.
    QString statusDetail() const;

signals:
    void loadStarted();
    // A list was taken; `opened` is the tab it made active, or null.
    void snapshotApplied(const std::shared_ptr<SSHTerminalTab>& opened);
    // A tab was made; its terminal and view are still to be set up.
    void tabOpened(const std::shared_ptr<SSHTerminalTab>& tab);
    // The section showed again with this active tab.
    void tabResumed(const std::shared_ptr<SSHTerminalTab>& tab);

protected:
    QObject* owner() override { return this; }
    QString contextTitle(const SSHTerminalTab& tab) const override;
    void onLoadStarted() override { emit loadStarted(); }
    void onSnapshotApplied(const TabPtr& opened) override { emit snapshotApplied(opened); }
    void onTabCreated(const TabPtr& tab) override { emit tabOpened(tab); }
    void onTabResumed(const TabPtr& tab) override { emit tabResumed(tab); }
};
