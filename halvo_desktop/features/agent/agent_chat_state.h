// What the chat view shows, apart from its widgets: the rows, the run's
// flags, the reducer of the core's agent events, the split of a reply into
// Markdown and command pieces and the framing of a sent message.
#pragma once

#include <exception>
#include <optional>
#include <vector>

#include <QList>
#include <QString>

#include "client/rpc/halvo_rpc_records_agent.h"

// One conversation row. Tool rows carry the proposal event until its result
// arrives, then the result event; their text stays empty. A divider row
// ("新会话") parts the rows of a lost session from those of the next one.
struct AgentChatItem {
    QString kind;  // "user", "assistant", "error", "tool", "divider"
    QString text;
    std::optional<AgentEventDto> event;

    bool operator==(const AgentChatItem&) const = default;
};

struct AgentChatState {
    QList<AgentChatItem> items;
    int streamingIndex = -1;  // the assistant row that takes streamed text
    std::optional<AgentEventDto> pendingConfirmation;
    bool running = false;
};

// What an event asks of the view beyond the state change.
struct AgentEventEffects {
    // Rows appended or changed, by index, in order; each is redrawn alone.
    std::vector<int> touchedRows;
    // The streamed row that only grew by the event's text (also touched):
    // the view appends the text to its row instead of handing it the whole
    // reply again. -1 when none.
    int grownRow = -1;
    // Echo of an auto-approved step's command.
    bool queueCommandEcho = false;
    // Echo of a result; the card update waits behind it in the echo queue.
    bool queueResultEcho = false;
    bool raiseDataChange = false;
};

// Only events of this session are taken; with no session yet, none.
bool agentEventIsTaken(const QString& sessionId, const AgentEventDto& event);

// Applies one taken event. A tool result whose echo is queued leaves its card
// to applyAgentToolResult, run when the echo queue reaches it.
AgentEventEffects reduceAgentEvent(AgentChatState& state, const AgentEventDto& event);

// The card of a result replaces the step's last tool row, or is appended.
// Returns the row's index.
int applyAgentToolResult(AgentChatState& state, const AgentEventDto& result);

// The session is gone (its core died, or the core no longer holds it): a
// run still going ends, and the error row `what` and the divider "新会话"
// follow the rows so far, which stay.
AgentEventEffects endLostAgentSession(AgentChatState& state, const QString& what);

// How a call of the chat view failed, in the app's words: never an exit
// code or an exception's class name.
struct AgentCallFailure {
    bool coreGone = false;     // the core process ended or could not be started
    bool sessionGone = false;  // the core answered that it holds no such session
    QString words;
};
AgentCallFailure describeAgentFailure(const std::exception_ptr& error);

// Tools after whose "ok" result stored records may have changed.
bool agentToolChangesRecords(const QString& tool);

// ---- replies ----

struct AgentSegment {
    bool isCommand = false;
    QString text;

    bool operator==(const AgentSegment&) const = default;
};

// Markdown and shell command blocks in text order; never empty.
QList<AgentSegment> parseAssistantSegments(const QString& text);

// ---- sending ----

// The text of agent.message.send: the terminal block when a capture is
// given, the context block when a context title is given, then the user's
// trimmed text.
struct AgentMessageFrame {
    QString capturedOutput;               // empty: no terminal block
    std::optional<QString> captureSource; // absent: "ssh"
    std::optional<QString> contextTitle;  // absent: no context block
    QString userText;
};
QString frameAgentMessage(const AgentMessageFrame& frame);

// The context title the next message carries, or none: a context without a
// page key or title, or with the title sent last, carries none.
std::optional<QString> agentContextTitleToSend(const std::optional<QString>& pageKey,
                                               const std::optional<QString>& title,
                                               const QString& lastTitleSent);
