/*
 * Turns the core's agent events into changes of the chat state and reports, in the returned
 * effects, which rows the view must redraw and what else it has to do. It works on plain values
 * and touches no widget, so the caller applies the effects. The reducer may hold a tool result
 * back; the caller must then hand that same event to applyAgentToolResult, or the card keeps
 * showing the proposal. The other functions sort failures, split a reply into pieces and frame an
 * outgoing message.
 */
#include "features/agent/agent_chat_state.h"

#include <QRegularExpression>

#include "client/rpc/halvo_rpc_client.h"

namespace {

// An index of -1, or one that points at a row of another kind, gives false, so the next streamed
// text opens a new row instead of growing a wrong one.
bool isAssistantRow(const AgentChatState& state, int index) {
    return index >= 0 && index < state.items.size() && state.items[index].kind == QLatin1String("assistant");
}

int appendItem(AgentChatState& state, AgentChatItem item) {
    state.items.append(std::move(item));
    return static_cast<int>(state.items.size()) - 1;
}

// Multi-line and case-sensitive; without Unicode properties \w stays ASCII.
const QRegularExpression& fencedBlock() {
    // Group 1 is the tag, group 2 the body, matched lazily so that two blocks in one reply stay
    // apart. A fence not closed yet, as happens while a reply streams, does not match and stays in
    // the Markdown text.
    static const QRegularExpression pattern(QStringLiteral("```([\\w-]*)\\n([\\s\\S]*?)```"),
                                            QRegularExpression::MultilineOption);
    return pattern;
}

bool isCommandLanguage(const QString& tag) {
    // The first entry stands for a fence without a tag, which counts as a command too. Tags arrive
    // here already in lower case.
    static const QStringList languages{QString(), QStringLiteral("bash"), QStringLiteral("sh"),
                                       QStringLiteral("shell"), QStringLiteral("zsh"), QStringLiteral("console")};
    return languages.contains(tag);
}

}  // namespace

bool agentEventIsTaken(const QString& sessionId, const AgentEventDto& event) {
    // The empty check matters: without it, an event with an empty session id would be taken before
    // a session exists.
    return !sessionId.isEmpty() && event.sessionId == sessionId;
}

bool agentToolChangesRecords(const QString& tool) {
    static const QStringList tools{
        QStringLiteral("create_customer"), QStringLiteral("update_customer"), QStringLiteral("create_project"),
        QStringLiteral("update_project"),  QStringLiteral("create_server"),   QStringLiteral("update_server"),
        QStringLiteral("create_service"),  QStringLiteral("update_service"),  QStringLiteral("run_service_operation")};
    return tools.contains(tool);
}

AgentEventEffects reduceAgentEvent(AgentChatState& state, const AgentEventDto& event) {
    AgentEventEffects effects;
    const QString& type = event.type;
    if (type == QLatin1String("assistant_delta")) {
        if (event.text.isEmpty())
            return effects;
        // "Hel" and then "lo" append one row and grow it to "Hello". Only the second sets
        // grownRow, since the view has no widget to append to when the row is new.
        if (isAssistantRow(state, state.streamingIndex)) {
            state.items[state.streamingIndex].text += event.text;
            effects.touchedRows.push_back(state.streamingIndex);
            effects.grownRow = state.streamingIndex;
        } else {
            state.streamingIndex = appendItem(state, {QStringLiteral("assistant"), event.text, std::nullopt});
            effects.touchedRows.push_back(state.streamingIndex);
        }
    } else if (type == QLatin1String("assistant_message")) {
        if (!event.text.isEmpty()) {
            if (isAssistantRow(state, state.streamingIndex)) {
                // The full message replaces the streamed text rather than following it, or the
                // reply would appear twice.
                state.items[state.streamingIndex].text = event.text;
                effects.touchedRows.push_back(state.streamingIndex);
            } else {
                effects.touchedRows.push_back(
                    appendItem(state, {QStringLiteral("assistant"), event.text, std::nullopt}));
            }
        }
        // Cleared even for an empty message, so the next delta starts a row of its own.
        state.streamingIndex = -1;
    } else if (type == QLatin1String("tool_proposed")) {
        // Text that streams after the card must land below it, not in the reply above.
        state.streamingIndex = -1;
        effects.touchedRows.push_back(appendItem(state, {QStringLiteral("tool"), QString(), event}));
        // A step the user approves is echoed by the view when it is confirmed, so only
        // auto-approved ones are echoed from here.
        effects.queueCommandEcho = event.autoApproved && !event.command.isEmpty();
    } else if (type == QLatin1String("awaiting_confirm")) {
        std::optional<AgentEventDto> pending;
        // The stored event of the step's newest row is kept, not this one. When no row carries the
        // step, nothing is pending.
        for (auto it = state.items.crbegin(); it != state.items.crend(); ++it) {
            if (it->event && it->event->stepId == event.stepId) {
                pending = it->event;
                break;
            }
        }
        state.pendingConfirmation = pending;
    } else if (type == QLatin1String("tool_result")) {
        state.pendingConfirmation.reset();
        // A result with a command that was not rejected leaves the items untouched here, because
        // its card has to turn after the echo.
        if (event.status != QLatin1String("rejected") && !event.command.isEmpty())
            effects.queueResultEcho = true;
        else
            effects.touchedRows.push_back(applyAgentToolResult(state, event));
        // Raised at once, even when the card itself still waits for its echo.
        effects.raiseDataChange = event.status == QLatin1String("ok") && agentToolChangesRecords(event.tool);
    } else if (type == QLatin1String("done")) {
        state.running = false;
        state.pendingConfirmation.reset();
        state.streamingIndex = -1;
    } else if (type == QLatin1String("error")) {
        state.running = false;
        state.pendingConfirmation.reset();
        state.streamingIndex = -1;
        const QString text = event.message.isEmpty() ? QStringLiteral("执行出错") : event.message;
        effects.touchedRows.push_back(appendItem(state, {QStringLiteral("error"), text, std::nullopt}));
    }
    // "user_message" and unknown types change nothing.
    return effects;
}

int applyAgentToolResult(AgentChatState& state, const AgentEventDto& result) {
    // Searched from the end, so of several rows with the same step the newest is replaced.
    for (int i = static_cast<int>(state.items.size()) - 1; i >= 0; --i) {
        const AgentChatItem& item = state.items[i];
        if (item.kind == QLatin1String("tool") && item.event && item.event->stepId == result.stepId) {
            state.items[i] = {QStringLiteral("tool"), QString(), result};
            return i;
        }
    }
    return appendItem(state, {QStringLiteral("tool"), QString(), result});
}

AgentEventEffects endLostAgentSession(AgentChatState& state, const QString& what) {
    AgentEventEffects effects;
    state.running = false;
    state.pendingConfirmation.reset();
    state.streamingIndex = -1;
    effects.touchedRows.push_back(appendItem(state, {QStringLiteral("error"), what, std::nullopt}));
    effects.touchedRows.push_back(appendItem(state, {QStringLiteral("divider"), QStringLiteral("新会话"), std::nullopt}));
    return effects;
}

AgentCallFailure describeAgentFailure(const std::exception_ptr& error) {
    AgentCallFailure failure;
    if (!error)
        return failure;
    // The words are taken first; the rethrow below only sorts the error by its type.
    failure.words = halvoUserMessage(error);
    try {
        std::rethrow_exception(error);
    } catch (const HalvoRpcException& e) {
        // Both the code and the exact message must match, so a "not_found" about something else
        // stays an ordinary failure.
        failure.sessionGone = e.code() == QLatin1String("not_found") && e.message() == QStringLiteral("会话不存在");
    } catch (const HalvoStateError&) {
        failure.coreGone = true;
    } catch (const HalvoProcessError&) {
        failure.coreGone = true;
    } catch (...) {
    }
    return failure;
}

QList<AgentSegment> parseAssistantSegments(const QString& text) {
    QList<AgentSegment> segments;
    // Blank text, such as the line break between two adjacent blocks, makes no piece.
    auto addMarkdown = [&](const QString& piece) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            segments.append({false, trimmed});
    };
    qsizetype lastEnd = 0;
    auto matches = fencedBlock().globalMatch(text);
    // A reply without any block is drawn as it came, untrimmed.
    if (!matches.hasNext())
        return {AgentSegment{false, text}};
    // "Run:", a sh block with "ls", then "Done" gives Markdown "Run:", command "ls", Markdown
    // "Done". lastEnd marks where the text after the previous block begins.
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        addMarkdown(text.mid(lastEnd, match.capturedStart() - lastEnd));
        lastEnd = match.capturedEnd();
        const QString tag = match.captured(1).toLower();
        QString body = match.captured(2);
        // The body is captured with the line break before the closing fence; the fence rebuilt
        // below adds its own.
        while (body.endsWith(QLatin1Char('\n')))
            body.chop(1);
        if (isCommandLanguage(tag)) {
            if (!body.trimmed().isEmpty())
                segments.append({true, body});
        } else {
            segments.append({false, QStringLiteral("```") + tag + QLatin1Char('\n') + body + QStringLiteral("\n```")});
        }
    }
    addMarkdown(text.mid(lastEnd));
    // A reply made only of blank command blocks leaves no piece, so the whole text is shown
    // instead.
    if (segments.isEmpty())
        segments.append({false, text});
    return segments;
}

QString frameAgentMessage(const AgentMessageFrame& frame) {
    QString message;
    if (!frame.capturedOutput.isEmpty()) {
        message += QStringLiteral("<terminal_output server=\"") + frame.captureSource.value_or(QStringLiteral("ssh")) +
                   QStringLiteral("\">\n") + frame.capturedOutput + QStringLiteral("\n</terminal_output>\n");
    }
    if (frame.contextTitle)
        message += QStringLiteral("<current_view>\n") + *frame.contextTitle + QStringLiteral("\n</current_view>\n");
    message += frame.userText.trimmed();
    return message;
}

std::optional<QString> agentContextTitleToSend(const std::optional<QString>& pageKey,
                                               const std::optional<QString>& title, const QString& lastTitleSent) {
    // With "A" sent last, "A" gives none and "B" gives "B". The caller has to record the title it
    // sends.
    if (!pageKey || !title || title->isEmpty() || *title == lastTitleSent)
        return std::nullopt;
    return title;
}
