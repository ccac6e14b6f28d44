// The agent's conversation panel: one agent session on a core process of its
// own, rows fed by the core's pushed agent events, and the input bar.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "client/rpc/halvo_rpc_client.h"
#include "client/state/page_context_bus.h"
#include "features/agent/agent_chat_state.h"
#include "features/agent/agent_echo_queue.h"

class AgentChatRow;
class AgentThinkingRow;
class AppText;
class ContextBadge;
class DataChangeBus;
class ElidedText;
class NoticeArea;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;
class SshAgentBus;

class AgentChatView : public QWidget {
    Q_OBJECT
public:
    using Navigate = std::function<void(const AppRoute&)>;

    // The buses belong to the host and must outlive the view or be replaced
    // through setInputs first. The session starts when the view is first
    // shown.
    AgentChatView(SshAgentBus* sshBus, DataChangeBus* dataChanges, PageContextBus* pageContext,
                  Navigate navigate, QWidget* parent = nullptr);
    // Closes the client, which kills the core process and any run with it.
    ~AgentChatView() override;

    // The host passes new inputs; listeners move to buses that changed.
    void setInputs(SshAgentBus* sshBus, DataChangeBus* dataChanges, PageContextBus* pageContext,
                   Navigate navigate);

    // The panel's refresh: a lost session whose fresh start failed is
    // started again now, on a fresh core.
    void recoverSession();

    // Replaces the input text and puts the caret at its end; never sends.
    // Also reached through agentPrefillHook() while the view is shown.
    void prefillInput(const QString& text);

    // ---- read-only views for the host and tests ----
    const AgentChatState& state() const { return state_; }
    const QString& sessionId() const { return sessionId_; }
    bool isStarting() const { return starting_; }
    // The session was lost (its core ended, or the core no longer holds it)
    // and no fresh one has started yet.
    bool sessionLost() const { return sessionLost_; }
    const std::optional<QString>& startError() const { return startError_; }
    bool isThinkingShown() const;
    QLineEdit* inputField() const { return input_; }
    // Sends while idle; while a run goes on it is the stop button.
    QToolButton* sendButton() const { return sendButton_; }
    bool isStopShown() const { return state_.running; }
    NoticeArea* notices() const { return notices_; }
    // The name of a server the steps act on, once known; else the id.
    QString serverLabel(const QString& serverId) const;
    // The row widget of items()[index], or null.
    AgentChatRow* rowAt(int index) const;
    QScrollArea* rowList() const { return scroll_; }
    // An ease to the end of the list is asked for or under way.
    bool easingToEnd() const;

signals:
    // A taken event has been applied and its rows redrawn (tests, benches).
    void eventApplied(const AgentEventDto& event);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // ---- session and events ----
    void bootstrap();
    // Starts a session on a fresh core: the first one (failure: the start
    // error page) or one after a loss (failure: an error row).
    void startSession(bool afterLoss);
    // The rows stay; a run still going ends with the row `what` and the
    // divider, and a fresh session starts at once.
    void loseSession(const QString& what);
    void restartSession();
    // Closes the client and lets it go once its signals are done.
    void dropClient();
    void onEvent(const AgentEventDto& event);
    void onCoreExited(const QString& text);
    void applyToolResult(const AgentEventDto& result);

    // ---- sending ----
    void send();
    void sendNow(const QString& message);
    // Asks the core to end the running turn; its "error" event ends the run.
    void stop();
    // Learns the names of the servers once a step names an unknown one.
    void lookUpServerNames(const QString& serverId);
    void appendErrorRow(const QString& text);

    // ---- step confirmation and terminal echo ----
    // The user's decision on the waiting step. An approved step's command is
    // echoed before the request goes out.
    void confirm(const AgentEventDto& proposal, bool approved);
    // Echoes of a step's command and of its result into the display of its
    // server's terminal tab (never its shell); each runs as one step of
    // echoQueue_, in the order queued.
    void echoCommand(const AgentEventDto& proposal);
    void echoToolResult(const AgentEventDto& result);
    void applyCommand(const QString& command);

    // ---- drawing ----
    void onBusChanged();
    void syncRows(const std::vector<int>& touched);
    void syncRunState();
    void syncInputBar();
    void requestAutoScroll();
    void listenToBuses();
    void forgetBuses();

    QPointer<SshAgentBus> sshBus_;
    QPointer<DataChangeBus> dataChanges_;
    QPointer<PageContextBus> pageContext_;
    Navigate navigate_;

    std::unique_ptr<HalvoRpcClient> client_;
    HalvoSubscription subscription_;
    QString sessionId_;
    AgentChatState state_;
    bool starting_ = true;
    bool bootstrapped_ = false;
    bool sessionLost_ = false;
    bool restarting_ = false;
    // Counts the clients: answers for an earlier one are dropped.
    int generation_ = 0;
    // Sent once the fresh session is up.
    std::optional<QString> pendingMessage_;
    std::optional<QString> startError_;
    QString lastContextTitleSent_;
    // The user asked to stop the current run: its end is said plainly.
    bool stopRequested_ = false;
    QHash<QString, QString> serverNames_;
    bool serverNamesLoading_ = false;
    QSet<QString> serverIdsAsked_;
    AgentEchoQueue echoQueue_;

    QStackedLayout* stack_ = nullptr;
    AppText* startMessage_ = nullptr;
    QWidget* conversation_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* emptyHint_ = nullptr;
    std::vector<AgentChatRow*> rows_;
    AgentThinkingRow* thinking_ = nullptr;
    ContextBadge* badge_ = nullptr;
    QWidget* captureChip_ = nullptr;
    ElidedText* captureText_ = nullptr;
    QLineEdit* input_ = nullptr;
    QToolButton* sendButton_ = nullptr;
    NoticeArea* notices_ = nullptr;
    QVariantAnimation* scrollAnimation_ = nullptr;
    bool scrollPending_ = false;
    // A row was added or replaced since the last scroll: ease to the end.
    bool rowAdded_ = false;
    int lastScrollMax_ = 0;
};
