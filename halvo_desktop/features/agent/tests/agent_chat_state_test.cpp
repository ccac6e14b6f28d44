// The chat view's pure parts: the event reducer, the split of replies into
// Markdown and command pieces and the framing of a sent message.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "client/rpc/halvo_rpc_client.h"
#include "client/runtime/halvo_core_runtime.h"
#include "client/state/agent_prefill_hook.h"
#include "features/agent/agent_chat_rows.h"
#include "features/agent/agent_chat_state.h"
#include "features/agent/agent_echo_queue.h"

#include <QCoreApplication>
#include <QTest>

namespace {

// Checks the chat logic that can run without a core process: how events change an AgentChatState,
// how a reply is cut into segments, how a message is framed and how failures are worded. The small
// builders go through ev, which stamps session "s1", so a case is a list of events fed in order to
// reduceAgentEvent. The state is compared after the whole list, the effects as returned by its
// last event. The tests of the echo queue and the prefill hook also check what happens when an
// owner object goes away, and the queue needs a turning event loop because its steps run later.
AgentEventDto ev(const QString& type, std::function<void(AgentEventDto&)> fill = {}) {
    AgentEventDto e;
    e.sessionId = QStringLiteral("s1");
    e.type = type;
    if (fill)
        fill(e);
    return e;
}

AgentEventDto delta(const QString& text) {
    return ev(QStringLiteral("assistant_delta"), [&](AgentEventDto& e) { e.text = text; });
}
AgentEventDto message(const QString& text) {
    return ev(QStringLiteral("assistant_message"), [&](AgentEventDto& e) { e.text = text; });
}
// The tool is run_command even when no command is given. Such a bare proposal serves the cases
// that just need a card with a step id to find again.
AgentEventDto proposed(const QString& step, const QString& command = {}, bool autoApproved = false) {
    return ev(QStringLiteral("tool_proposed"), [&](AgentEventDto& e) {
        e.stepId = step;
        e.tool = QStringLiteral("run_command");
        e.command = command;
        e.autoApproved = autoApproved;
    });
}
AgentEventDto awaiting(const QString& step) {
    return ev(QStringLiteral("awaiting_confirm"), [&](AgentEventDto& e) { e.stepId = step; });
}
// The default tool, list_servers, is a reading one, so a bare "ok" result raises no data change
// and a case shows the card logic alone.
AgentEventDto result(const QString& step, const QString& status, const QString& tool = QStringLiteral("list_servers"),
                     const QString& command = {}) {
    return ev(QStringLiteral("tool_result"), [&](AgentEventDto& e) {
        e.stepId = step;
        e.status = status;
        e.tool = tool;
        e.command = command;
    });
}

// Flattens the rows into one string so that a case can state the whole list at once, as in
// "assistant:a|tool:tool_result". A tool row shows the type of the event it holds, which tells a
// proposal card from one already replaced by its result; other rows show their text. The event is
// read without a check, so a tool row has to carry one.
QString kinds(const AgentChatState& s) {
    QStringList out;
    for (const AgentChatItem& item : s.items)
        out << (item.kind == QLatin1String("tool") ? QStringLiteral("tool:") + item.event->type : item.kind + QLatin1Char(':') + item.text);
    return out.join(u'|');
}

// rows, streamingIndex, pendingStep and running describe the state after all events of the case.
// The fields from touched on describe what the last call returned, so effects of earlier events
// are not checked.
struct ReducerCase {
    const char* name;
    bool runningBefore;
    std::vector<AgentEventDto> events;
    QString rows;
    // Index of the row that takes the next delta, or -1 when the next delta has to open a row of
    // its own.
    int streamingIndex;
    // Step id of the open confirmation; nullopt when the run is not waiting for the user.
    std::optional<QString> pendingStep;
    bool running;
    // Effects of the last event.
    std::vector<int> touched;
    // The three flags default to false and are compared in each case, so a case that leaves them
    // out still asserts that no echo is queued and no change is raised.
    bool commandEcho = false;
    bool resultEcho = false;
    bool dataChange = false;
};

}  // namespace

// The order of events decides where text lands. After "a" the streaming index is 0; a proposal
// adds card 1 and resets the index to -1, so "b" opens row 2 below the card instead of growing row
// 0. A result that carries a command leaves the card as it was and asks for an echo, because the
// card is replaced later through applyAgentToolResult; a rejected one ran nothing to echo and
// replaces its card at once. The data change does not wait for the echo: the service status case
// raises it while no row exists yet.
TEST(AgentChatReducer, EventTable) {
    const std::vector<ReducerCase> cases = {
        {"user_message changes nothing", true, {ev(QStringLiteral("user_message"))}, "", -1, {}, true, {}},
        {"deltas grow one row", true, {delta("He"), delta("llo")}, "assistant:Hello", 0, {}, true, {0}},
        {"empty delta does nothing", true, {delta("")}, "", -1, {}, true, {}},
        {"whole reply replaces the streamed text", true, {delta("He"), delta("l"), message("Hello!")},
         "assistant:Hello!", -1, {}, true, {0}},
        {"whole reply without deltas appends", true, {message("Hi")}, "assistant:Hi", -1, {}, true, {0}},
        {"empty whole reply only ends streaming", true, {delta("a"), message(""), delta("b")},
         "assistant:a|assistant:b", 1, {}, true, {1}},
        {"delta after a proposal opens a row below the card", true, {delta("a"), proposed("step_1"), delta("b")},
         "assistant:a|tool:tool_proposed|assistant:b", 2, {}, true, {2}},
        {"auto-approved proposal with a command queues its echo", true, {proposed("step_1", "uptime", true)},
         "tool:tool_proposed", -1, {}, true, {0}, true},
        {"proposal waiting for the user queues no echo", true, {proposed("step_1", "uptime", false)},
         "tool:tool_proposed", -1, {}, true, {0}, false},
        {"awaiting_confirm of a known step", true, {proposed("step_1"), awaiting("step_1")}, "tool:tool_proposed", -1,
         QStringLiteral("step_1"), true, {}},
        {"awaiting_confirm without a row", true, {proposed("step_1"), awaiting("step_9")}, "tool:tool_proposed", -1,
         std::nullopt, true, {}},
        {"result replaces its card", true, {proposed("step_1"), awaiting("step_1"), result("step_1", "ok")},
         "tool:tool_result", -1, {}, true, {0}},
        {"result without a row appends a card", true, {delta("a"), result("step_7", "ok")},
         "assistant:a|tool:tool_result", 0, {}, true, {1}},
        {"second result for one step replaces the same card", true,
         {proposed("step_1"), result("step_1", "ok"), result("step_1", "error")}, "tool:tool_result", -1, {}, true, {0}},
        {"result with a command waits for its echo", true, {proposed("step_1", "uptime"), result("step_1", "ok", "run_command", "uptime")},
         "tool:tool_proposed", -1, {}, true, {}, false, true},
        {"rejected result with a command is not echoed", true,
         {proposed("step_1", "uptime"), result("step_1", "rejected", "run_command", "uptime")}, "tool:tool_result", -1, {},
         true, {0}},
        {"ok result of a record-changing tool raises the bus", true, {result("step_1", "ok", "create_server")},
         "tool:tool_result", -1, {}, true, {0}, false, false, true},
        {"service status query counts as a change", true,
         {result("step_1", "ok", "run_service_operation", "service status nginx")}, "", -1, {}, true, {}, false, true, true},
        {"error result of a record-changing tool raises nothing", true, {result("step_1", "error", "update_customer")},
         "tool:tool_result", -1, {}, true, {0}},
        {"rejected result of a record-changing tool raises nothing", true, {result("step_1", "rejected", "create_project")},
         "tool:tool_result", -1, {}, true, {0}},
        {"ok result of a reading tool raises nothing", true, {result("step_1", "ok", "list_servers")}, "tool:tool_result", -1,
         {}, true, {0}},
        {"done ends the run", true, {delta("a"), proposed("step_1"), awaiting("step_1"), ev(QStringLiteral("done"))},
         "assistant:a|tool:tool_proposed", -1, {}, false, {}},
        {"error with its message", true,
         {delta("a"), ev(QStringLiteral("error"), [](AgentEventDto& e) { e.message = QStringLiteral("会话已中断"); })},
         "assistant:a|error:会话已中断", -1, {}, false, {1}},
        {"error with an empty message", true, {ev(QStringLiteral("error"))}, "error:执行出错", -1, {}, false, {0}},
        {"other types change nothing", true, {delta("a"), ev(QStringLiteral("heartbeat"))}, "assistant:a", 0, {}, true, {}},
    };
    for (const ReducerCase& c : cases) {
        SCOPED_TRACE(c.name);
        AgentChatState state;
        // The cases all start with a run going, so a false afterwards can come only from the
        // events; "done" and "error" are the ones that cause it.
        state.running = c.runningBefore;
        AgentEventEffects last;
        // Overwritten by each event on purpose: a case about a result would otherwise also see the
        // rows touched by the proposal before it.
        for (const AgentEventDto& e : c.events)
            last = reduceAgentEvent(state, e);
        EXPECT_EQ(kinds(state), c.rows);
        EXPECT_EQ(state.streamingIndex, c.streamingIndex);
        // Reduces the confirmation to its step id but keeps the optional, so "none open" is told
        // apart from a confirmation with an empty id.
        EXPECT_EQ(state.pendingConfirmation ? std::optional(state.pendingConfirmation->stepId) : std::nullopt,
                  c.pendingStep);
        EXPECT_EQ(state.running, c.running);
        // Touched rows are indexes into items after the event. A result for an unknown step after
        // the row "a" appends a card and touches {1}; an event that leaves the rows alone touches
        // nothing.
        EXPECT_EQ(last.touchedRows, c.touched);
        EXPECT_EQ(last.queueCommandEcho, c.commandEcho);
        EXPECT_EQ(last.queueResultEcho, c.resultEcho);
        EXPECT_EQ(last.raiseDataChange, c.dataChange);
    }
}

// Follows a command result through both stages: reduceAgentEvent asks for the echo and leaves the
// card, then applyAgentToolResult puts the result into it once the echo's turn has come.
TEST(AgentChatReducer, QueuedCardUpdateAndSessionFilter) {
    AgentChatState state;
    reduceAgentEvent(state, proposed("step_1", "uptime"));
    // Text that arrives while the echo is outstanding becomes row 1, so the card is no longer the
    // last row when its result is applied. The update has to find it by its step and return index
    // 0.
    reduceAgentEvent(state, delta("x"));
    const AgentEventDto done = result("step_1", "ok", "run_command", "uptime");
    reduceAgentEvent(state, done);
    EXPECT_EQ(applyAgentToolResult(state, done), 0);
    EXPECT_EQ(kinds(state), QStringLiteral("tool:tool_result|assistant:x"));

    // Other sessions, and everything before the session is known, are dropped.
    EXPECT_TRUE(agentEventIsTaken(QStringLiteral("s1"), delta("a")));
    AgentEventDto other = delta("a");
    other.sessionId = QStringLiteral("s2");
    EXPECT_FALSE(agentEventIsTaken(QStringLiteral("s1"), other));
    EXPECT_FALSE(agentEventIsTaken(QString(), delta("a")));
    // Both ids are empty here, so a plain comparison would find them equal and let the event in.
    // An unknown session has to be ruled out before comparing.
    AgentEventDto blank = delta("a");
    blank.sessionId.clear();
    EXPECT_FALSE(agentEventIsTaken(QString(), blank));
}

// Drives a state and its row widget side by side through 400 pieces, the way a long reply grows.
// grownRow names a row whose text merely got longer, which allows the widget to be given the new
// piece instead of the whole text.
TEST(AgentChatReducer, StreamedDeltasAppendToTheirRow) {
    AgentChatState state;
    reduceAgentEvent(state, delta(QStringLiteral("Hel")));
    std::unique_ptr<AgentChatRow> row(createAgentChatRow(state.items[0], {}, nullptr));
    auto* bubble = qobject_cast<AgentAssistantBubble*>(row.get());
    ASSERT_TRUE(bubble);
    QString expected = QStringLiteral("Hel");
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        QString piece = QStringLiteral("word %1 ").arg(i);
        // True for i = 49, 99, ... 399, which is eight times, and so gives the eight command
        // segments counted at the end. The blocks lie between plain words so that growth has to
        // cross from Markdown into a command and back.
        if (i % 50 == 49)
            piece += QStringLiteral("\n\n```bash\nuptime\n```\n\n");
        const AgentEventEffects effects = reduceAgentEvent(state, delta(piece));
        ASSERT_EQ(effects.grownRow, 0);
        // The grown row is listed as touched as well: grownRow adds a hint to touchedRows and does
        // not take its place.
        ASSERT_EQ(effects.touchedRows, std::vector<int>{0});
        bubble->appendText(piece);
        expected += piece;
        // The row holds no share of the reply: the next piece is appended in
        // place, not after a copy of everything so far.
        ASSERT_TRUE(state.items[0].text.isDetached());
    }
    EXPECT_EQ(state.items[0].text, expected);
    EXPECT_EQ(bubble->item().text, expected);
    // The bubble draws at most once a frame, so its segments can lag behind its text. Without the
    // flush the comparison below could see an older split.
    bubble->flush();
    // A bubble made from the finished text in one go is the reference: growing piece by piece has
    // to end in the same segments as a single parse.
    std::unique_ptr<AgentChatRow> whole(createAgentChatRow(state.items[0], {}, nullptr));
    EXPECT_EQ(bubble->segments(), qobject_cast<AgentAssistantBubble*>(whole.get())->segments());
    EXPECT_EQ(std::count_if(bubble->segments().begin(), bubble->segments().end(),
                            [](const AgentSegment& segment) { return segment.isCommand; }),
              8);

    // A reply that starts a row, or a final message, is no append.
    AgentChatState fresh;
    EXPECT_EQ(reduceAgentEvent(fresh, delta(QStringLiteral("a"))).grownRow, -1);
    // The final text "ab" begins with the streamed "a", yet it counts as a replacement. A caller
    // that appended it would show "aab".
    EXPECT_EQ(reduceAgentEvent(fresh, message(QStringLiteral("ab"))).grownRow, -1);
}

TEST(AgentChatReducer, ALostSessionEndsTheRunAndKeepsItsRows) {
    AgentChatState state;
    state.running = true;
    reduceAgentEvent(state, delta("a"));
    reduceAgentEvent(state, proposed("step_1"));
    // The setup ends with a run going and a confirmation open. Both belong to the session that is
    // lost, so a later answer to step_1 would have nobody to go to.
    reduceAgentEvent(state, awaiting("step_1"));
    const QString what = QStringLiteral("本地服务已退出，已重新开始会话");
    const AgentEventEffects effects = endLostAgentSession(state, what);
    // Rows 0 and 1 are the old text and card and stay untouched. The error comes as row 2 and the
    // divider as row 3, so the reason stands above the line where the new session begins.
    EXPECT_EQ(effects.touchedRows, (std::vector<int>{2, 3}));
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.pendingConfirmation);
    EXPECT_EQ(state.streamingIndex, -1);
    ASSERT_EQ(state.items.size(), 4);
    EXPECT_EQ(state.items[0].text, QStringLiteral("a"));
    EXPECT_EQ(state.items[2], (AgentChatItem{"error", what, std::nullopt}));
    EXPECT_EQ(state.items[3], (AgentChatItem{"divider", QStringLiteral("新会话"), std::nullopt}));
}

// Failures read in the app's words; only "会话不存在" means the session is
// gone, and only the client's own state and process errors mean the core is.
TEST(AgentCallFailures, AreToldInTheAppsWords) {
    // An exception_ptr lets one table hold unrelated exception types, the RPC error with its code
    // among them. No case sets both flags: a lost session on a living core and a lost core are
    // told apart.
    struct Case {
        std::exception_ptr error;
        bool coreGone;
        bool sessionGone;
        QString words;
    };
    // The message of an RPC error is shown as it is, and an empty one falls back to a general
    // sentence. The code alone does not decide: "not_found" stands in two cases and only one of
    // them ends the session. Texts of the other exceptions are swapped for fixed words, so "exited
    // with code -9: boom" does not reach the user; the not-ready message is the exception, being
    // already worded for display.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(HalvoRpcException("not_found", "会话不存在", "rpc-1")), false, true, "会话不存在"},
        {std::make_exception_ptr(HalvoRpcException("not_found", "服务器不存在", "")), false, false, "服务器不存在"},
        {std::make_exception_ptr(HalvoRpcException("busy", "会话正忙，请等待当前任务完成", "rpc-2")), false, false,
         "会话正忙，请等待当前任务完成"},
        {std::make_exception_ptr(HalvoRpcException("internal_error", "", "")), false, false, "本地服务出错，操作未完成。"},
        {std::make_exception_ptr(HalvoStateError("halvo-core exited with code -9: boom")), true, false, "本地服务已退出"},
        {std::make_exception_ptr(HalvoStateError(HalvoCoreRuntime::notReadyMessage())), true, false,
         HalvoCoreRuntime::notReadyMessage()},
        {std::make_exception_ptr(HalvoProcessError("No such file or directory")), true, false, "本地服务无法启动"},
        {std::make_exception_ptr(HalvoTimeoutError("halvo-core request timed out: agent.message.send")), false, false,
         "本地服务无响应"},
        {std::make_exception_ptr(HalvoStreamError("halvo-core wrote bytes that are not UTF-8")), false, false,
         "本地服务返回了无法识别的内容"},
        {std::make_exception_ptr(std::runtime_error("std::bad_alloc")), false, false, "未知错误"},
    };
    for (const auto& c : cases) {
        // The cases have no name of their own, so the expected words label a failure.
        SCOPED_TRACE(c.words.toStdString());
        const AgentCallFailure f = describeAgentFailure(c.error);
        EXPECT_EQ(f.coreGone, c.coreGone);
        EXPECT_EQ(f.sessionGone, c.sessionGone);
        EXPECT_EQ(f.words, c.words);
    }
}

TEST(AgentReplySegments, Table) {
    using S = AgentSegment;
    struct Case {
        const char* name;
        QString text;
        // Expected pieces in reading order; the flag is true for a command and false for Markdown.
        QList<S> segments;
    };
    // An opening fence counts when its tag, which may be empty, is followed directly by a line
    // feed. "```bash\r\n" therefore opens nothing and the text comes back whole. Markdown beside a
    // block is trimmed, while a command loses only its trailing line feeds, since leading spaces
    // may matter. A blank command is dropped, but if that would leave no piece at all, the
    // untouched reply is returned as a single Markdown segment.
    const std::vector<Case> cases = {
        {"sentence, bash block, sentence", "先看负载：\n```bash\nuptime\n```\n然后再说。",
         {S{false, "先看负载："}, S{true, "uptime"}, S{false, "然后再说。"}}},
        {"command language in any case", "```Shell\nls\n```\n```ZSH\npwd\n```", {S{true, "ls"}, S{true, "pwd"}}},
        {"console and sh", "```console\n$ df -h\n```\n```sh\nfree -m\n```", {S{true, "$ df -h"}, S{true, "free -m"}}},
        {"other language put back in lower case", "```YAML\na: 1\n```", {S{false, "```yaml\na: 1\n```"}}},
        {"hyphenated tag", "```objective-c\nx\n```", {S{false, "```objective-c\nx\n```"}}},
        {"empty tag is a command", "```\nsystemctl status nginx\n```", {S{true, "systemctl status nginx"}}},
        {"trailing line feeds go, leading spaces stay", "```bash\n  cd /srv\n\n\n```", {S{true, "  cd /srv"}}},
        {"blank command adds nothing; the reply stays whole", "  ```bash\n   \n```  ", {S{false, "  ```bash\n   \n```  "}}},
        {"blank command beside text", "看：\n```\n \n```", {S{false, "看："}}},
        {"no fence: the text untrimmed", "  plain  \n", {S{false, "  plain  \n"}}},
        {"CRLF after the tag does not match", "```bash\r\nuptime\r\n```", {S{false, "```bash\r\nuptime\r\n```"}}},
        {"tag without a line feed does not match", "```bash uptime```", {S{false, "```bash uptime```"}}},
        {"unclosed fence stays Markdown", "text\n```bash\nuptime\n", {S{false, "text\n```bash\nuptime\n"}}},
        {"non-ASCII letters are no tag", "```bäsh\nx\n```", {S{false, "```bäsh\nx\n```"}}},
        {"the body ends at the next fence", "```bash\na\n```\n```bash\nb\n```", {S{true, "a"}, S{true, "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseAssistantSegments(c.text), c.segments);
    }
}

TEST(AgentMessageFraming, Table) {
    using T = std::optional<QString>;
    struct Case {
        const char* name;
        // Filled by position: the captured output, its source, the context title and the typed
        // text. An empty capture or a missing title leaves out its block.
        AgentMessageFrame frame;
        QString sent;
    };
    // Only the typed text is trimmed. The capture keeps its closing "$ " with the space and gets
    // one more line feed before the end tag, so a prompt at the end of the output stays visible as
    // such.
    const std::vector<Case> cases = {
        {"text alone, trimmed", {QString(), std::nullopt, std::nullopt, "  查看负载 \n"}, "查看负载"},
        {"capture with its source", {"up 3 days\n$ ", T("prod-api-01"), std::nullopt, "解释"},
         "<terminal_output server=\"prod-api-01\">\nup 3 days\n$ \n</terminal_output>\n解释"},
        {"capture without source names ssh", {"x", std::nullopt, std::nullopt, "y"},
         "<terminal_output server=\"ssh\">\nx\n</terminal_output>\ny"},
        {"context block", {QString(), std::nullopt, T("服务器列表"), "hi"}, "<current_view>\n服务器列表\n</current_view>\nhi"},
        {"both blocks in order", {"out", T("a"), T("b"), "c"},
         "<terminal_output server=\"a\">\nout\n</terminal_output>\n<current_view>\nb\n</current_view>\nc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frameAgentMessage(c.frame), c.sent);
    }

    // The third argument is the title sent last. An equal title is held back so that unchanged
    // context is not repeated with each message, and an empty string stands for nothing sent yet.
    // An empty title, a missing title or a missing first argument each give nullopt, so no empty
    // block is framed.
    const T servers(QStringLiteral("servers"));
    EXPECT_EQ(agentContextTitleToSend(servers, T("服务器列表"), QString()), T("服务器列表"));
    EXPECT_EQ(agentContextTitleToSend(servers, T("服务器列表"), QStringLiteral("服务器列表")), std::nullopt);
    EXPECT_EQ(agentContextTitleToSend(servers, T(""), QString()), std::nullopt);
    EXPECT_EQ(agentContextTitleToSend(servers, std::nullopt, QString()), std::nullopt);
    EXPECT_EQ(agentContextTitleToSend(std::nullopt, T("服务器列表"), QString()), std::nullopt);
}

TEST(AgentEchoQueue, RunsInOrderLaterAndSurvivesAFailingStep) {
    QObject owner;
    AgentEchoQueue queue(&owner);
    QStringList ran;
    queue.enqueue([&] { ran << "a"; });
    queue.enqueue([&] {
        ran << "b";
        // The queue has to catch this. An exception leaving the step would pass into Qt's event
        // loop, which does not handle it, and "c" and "d" behind it would not run.
        throw std::runtime_error("no terminal");
    });
    queue.enqueue([&] {
        ran << "c";
        // Queued from within a running step while "d" is already waiting, so it has to land behind
        // "d". This is why five steps are awaited though four are queued up front.
        queue.enqueue([&] { ran << "e"; });
    });
    queue.enqueue([&] { ran << "d"; });
    EXPECT_TRUE(ran.isEmpty()) << "steps run from the event loop, not inside enqueue";
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.isIdle() && ran.size() == 5; }, 2000));
    EXPECT_EQ(ran, (QStringList{"a", "b", "c", "d", "e"}));

    // The owner lives on the heap so that it can be destroyed while the queue object itself is
    // still there; it is the owner's end that has to stop the steps.
    auto gone = std::make_unique<QObject>();
    AgentEchoQueue orphan(gone.get());
    bool ranAfterOwner = false;
    orphan.enqueue([&] { ranAfterOwner = true; });
    // The event loop has not turned since enqueue, so the step is certainly still pending at this
    // point.
    gone.reset();
    // Gives a step that outlived its owner time to run. Without this wait the check below would
    // pass even if the step were still due.
    QTest::qWait(20);
    EXPECT_FALSE(ranAfterOwner);
}

TEST(AgentPrefillHook, OnlyItsOwnerClearsIt) {
    // The hook is shared by the whole process, so a handler left behind by another test would
    // break the first check. The test leaves the slot empty for the same reason.
    AgentPrefillHook& hook = agentPrefillHook();
    // With nobody in the slot the call returns false, which tells the caller that the text was not
    // taken.
    EXPECT_FALSE(hook(QStringLiteral("lost")));
    QString a;
    QString b;
    auto first = std::make_unique<QObject>();
    QObject second;
    hook.set(first.get(), [&](const QString& t) { a = t; });
    // A second set takes over the slot without a clear in between: the newest view gets the text.
    hook.set(&second, [&](const QString& t) { b = t; });
    hook.clearIf(first.get());  // an older view going away leaves the shown one
    EXPECT_TRUE(hook(QStringLiteral("检查磁盘")));
    EXPECT_EQ(b, QStringLiteral("检查磁盘"));
    EXPECT_TRUE(a.isEmpty());
    hook.clearIf(&second);
    EXPECT_FALSE(hook.isSet());
    // This time nobody calls clearIf. Destroying the owner has to be enough, or the next prompt
    // would run a callback that belongs to a dead view.
    hook.set(first.get(), [&](const QString& t) { a = t; });
    first.reset();
    EXPECT_FALSE(hook(QStringLiteral("x"))) << "a destroyed owner empties the slot";
}
