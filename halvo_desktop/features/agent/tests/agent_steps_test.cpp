// The agent's steps in the chat view: the decision on a waiting step, the
// echo of commands and results into the display of a server's terminal tab,
// and the cards, on a scripted core whose events come in a known order.
#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/dashboard_screen.h"
#include "client/state/app_values.h"
#include "client/state/data_change_bus.h"
#include "client/state/page_context_bus.h"
#include "client/state/ssh_agent_bus.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "fake_chat.h"
#include "features/agent/agent_chat_rows.h"
#include "features/agent/agent_chat_view.h"
#include "features/agent/agent_markdown.h"
#include "features/agent/agent_page.h"
#include "features/agent/cards/tool_cards.h"
#include "features/ssh/ssh_page.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_view.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"
#include "testsupport.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/clamped_text.h"

namespace {

// Stamps the event with session "s1", the id that the scripted agent.session.start hands out; the
// two have to stay equal for the events to belong to the view's session. The params come by value,
// so the caller's object is not changed.
HalvoJson agentEvent(HalvoJson params) {
    params["session_id"] = "s1";
    return {{"method", "agent.event"}, {"params", params}};
}

// Builds the fields that proposals and results share. extra is merged last, so a key in it
// replaces a default of the same name, such as the empty display.
HalvoJson step(const char* type, const char* id, const char* tool, const char* server, const char* command,
               HalvoJson extra = HalvoJson::object()) {
    HalvoJson params = {{"type", type}, {"step_id", id}, {"tool", tool}, {"display", ""}, {"command", command},
                        {"server_id", server}};
    params.update(extra);
    return agentEvent(params);
}

// autoApproved and mutating are separate switches. step_1 has both and runs without a question;
// step_4 has just mutating and waits with "执行"; step_5 has neither and waits with "继续". A waiting
// step also needs an awaiting() event after its proposal.
HalvoJson proposal(const char* id, const char* tool, const char* server, const char* command, bool autoApproved,
                   bool mutating, const char* risk = "low") {
    return step("tool_proposed", id, tool, server, command,
                {{"auto_approved", autoApproved}, {"mutating", mutating}, {"risk_level", risk}});
}

// content is a string in both forms the cards handle: JSON text for a command that ran, a plain
// sentence for a rejected step. The result has its own auto_approved flag, so a step approved by
// itself passes true here as well as in its proposal.
HalvoJson result(const char* id, const char* tool, const char* server, const char* command, const char* status,
                 const std::string& content, bool autoApproved = false) {
    return step("tool_result", id, tool, server, command,
                {{"status", status}, {"content", content}, {"auto_approved", autoApproved}});
}

// Carries just the step id, so the proposal with the same id has to come earlier in the run; that
// is where the tool, the command and the risk are.
HalvoJson awaiting(const char* id) { return agentEvent({{"type", "awaiting_confirm"}, {"step_id", id}}); }
// Ends a run. Scripts that stop at awaiting() leave it out, so there the view stays in the running
// state until a decision or a cancel brings the end.
HalvoJson done() { return agentEvent({{"type", "done"}, {"round", 1}}); }

// A path or token with no place to wrap, far wider than any panel.
std::string wideToken(const std::string& head) {
    std::string token = head;
    // Segments 0 to 9 add 24 characters each and segments 10 and 11 add 25, so the tail is 290
    // characters long. With the head "/srv/app" the token has 298.
    for (int i = 0; i < 12; ++i)
        token += "_segment" + std::to_string(i) + "withoutanybreak";
    return token;
}

// A question with a long path in it.
std::string wideQuestion() { return "看看 " + wideToken("/srv/app"); }

// A reply with a wide table, a long code line and a long shell command.
std::string wideReply() {
    // The header and its separator line make this a Markdown table; each of the three rows then
    // gets two wide tokens and a 64-digit checksum, so no column split could fit it into a panel.
    std::string table = "| host | image | volume | checksum |\n|---|---|---|---|\n";
    for (int i = 0; i < 3; ++i)
        table += "| web-0" + std::to_string(i) + " | registry.example.com/team/" + wideToken("image") + " | " +
                 wideToken("/data") + " | sha256:" + std::string(64, 'a') + " |\n";
    // The blank line after the table ends it before the first fence. The reply comes out as three
    // pieces in this order: text with table, python block, shell command.
    // WideRowsStayInsideThePanel reads them by index, so a new block here moves those indexes.
    return "容器清单如下：\n\n" + table + "\n```python\nprint('" + wideToken("x") + "')\n```\n\n```bash\nls " +
           wideToken("/var/log") + "\n```\n";
}

// The answer to a send says just that the run has started; what happens in it is told by the
// events. An empty array therefore gives a run that starts and then stays silent.
HalvoJson run(HalvoJson events) {
    return {{"events", std::move(events)}, {"result", {{"session_id", "s1"}, {"status", "running"}}}};
}

// Script for the fake core. A send is matched by its message text and a confirmation by its step
// id, so the text a test types chooses the run: "confirm" plays step_4, and approving it then
// plays the "step_4" entry of the confirms.
HalvoJson scenario() {
    const std::string wideCommand = wideToken("/opt/tool");
    // In "auto" the server without a tab and the one with a failing writer sit between two srvA
    // steps. step_3b can therefore show that neither of them holds up the steps behind it.
    HalvoJson sends = {
        {"auto", run({proposal("step_1", "run_command", "srvA", "uptime", true, true),
                      result("step_1", "run_command", "srvA", "uptime", "ok", R"({"stdout":"up 3 days\n","exit_code":0})", true),
                      proposal("step_2", "run_command", "srvNoTab", "df -h", true, true),
                      result("step_2", "run_command", "srvNoTab", "df -h", "ok", R"({"stdout":"disk\n","exit_code":0})", true),
                      proposal("step_3", "run_command", "srvBad", "whoami", true, true),
                      result("step_3", "run_command", "srvBad", "whoami", "ok", R"({"stdout":"root\n","exit_code":0})", true),
                      proposal("step_3b", "run_command", "srvA", "hostname", true, true),
                      result("step_3b", "run_command", "srvA", "hostname", "ok", R"({"stdout":"web\n","exit_code":0})", true),
                      done()})},
        {"confirm", run({proposal("step_4", "run_command", "srvA", "systemctl restart nginx", false, true, "high"),
                         awaiting("step_4")})},
        {"ask", run({proposal("step_5", "sftp_operation", "srvA", "sftp ls \"/srv\"", false, false), awaiting("step_5")})},
        {"fail", run({proposal("step_6", "run_service_operation", "srvA", "service status nginx", false, false),
                      awaiting("step_6")})},
        // The model never answers; only a cancel ends the run.
        {"hang", run(HalvoJson::array())},
        {"wait", run({proposal("step_7", "run_command", "srvA", "rm -rf /srv/releases/old", false, true, "high"),
                      awaiting("step_7")})},
        {wideQuestion(), run({agentEvent({{"type", "assistant_message"}, {"text", wideReply()}}),
                      proposal("step_8", "run_command", "srvA", wideCommand.c_str(), true, true),
                      result("step_8", "run_command", "srvA", wideCommand.c_str(), "ok",
                             HalvoJson{{"stdout", wideToken("out") + "\n"}, {"stderr", wideToken("err")}, {"exit_code", 1}}
                                 .dump(),
                             true),
                      done()})},
        {"busy", {{"error", {{"code", "busy"}, {"message", "会话正忙，请等待当前任务完成"}, {"trace_id", "rpc-b"}}}}},
        {"gone", {{"error", {{"code", "not_found"}, {"message", "会话不存在"}, {"trace_id", "rpc-g"}}}}},
    };
    // What follows a decision. step_4 succeeds with empty output, step_5 comes back rejected, and
    // step_6 is refused after 800 ms; that delay leaves a clear gap between the echo of the
    // command and the error row. step_7 has no entry because its run is ended by a cancel.
    HalvoJson confirms = {
        {"step_4",
         {{"events", {result("step_4", "run_command", "srvA", "systemctl restart nginx", "ok", R"({"stdout":"","exit_code":0})"),
                      done()}},
          {"result", {{"status", "ok"}}}}},
        {"step_5",
         {{"events", {result("step_5", "sftp_operation", "srvA", "sftp ls \"/srv\"", "rejected", "用户拒绝执行该步骤"), done()}},
          {"result", {{"status", "ok"}}}}},
        {"step_6",
         {{"delay_ms", 800},
          {"error", {{"code", "bad_request"}, {"message", "没有等待确认的该步骤"}, {"trace_id", "rpc-t"}}}}},
    };
    // The core ends a cancelled run with an error event in its own words.
    HalvoJson cancelled = {
        {"events", {agentEvent({{"type", "error"}, {"reason", "chat"}, {"message", "openai stream: context canceled"}})}},
        {"result", {{"status", "ok"}, {"message", "已请求中断"}}}};
    // The session id here has to match the one agentEvent() stamps. A second session start gets
    // "s1" again, so tests that need to tell sessions apart compare process ids instead.
    return {{"agent.session.start", {{"result", {{"session_id", "s1"}, {"title", ""}, {"message_count", 0}}}}},
            {"agent.session.cancel", cancelled},
            {"servers.list", {{"result", HalvoJson::array({{{"id", "srvA"}, {"name", "web-01"}}})}}},
            {"agent.message.send", {{"by", "text"}, {"cases", sends}}},
            {"agent.step.confirm", {{"by", "step_id"}, {"cases", confirms}}}};
}

// Runs a real chat view against the fake core. Each test builds its own view as a local, while the
// buses and the script are members, so they are still alive when the view is destroyed at the end
// of the test body.
class AgentStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so without the fake core's
        // path no test here goes on to start some other core.
        ASSERT_FALSE(qEnvironmentVariable("HALVO_FAKE_CORE").isEmpty());
        env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_FAKE_CORE"));
    }

    // Searches from the newest row back, so if a step id occurs twice the latest row wins. Rows
    // without an event, such as user texts and dividers, are skipped. Returns -1 when the step has
    // no row yet.
    int rowOf(const AgentChatView& view, const QString& stepId) const {
        const auto& items = view.state().items;
        for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i) {
            if (items[i].event && items[i].event->stepId == stepId)
                return i;
        }
        return -1;
    }
    // Null if the row is not a tool card. The tests ask again after a decision or a result instead
    // of keeping the pointer, so they do not rely on the row's widget staying the same object.
    AgentToolCard* cardOf(const AgentChatView& view, const QString& stepId) const {
        return qobject_cast<AgentToolCard*>(view.rowAt(rowOf(view, stepId)));
    }
    // The type of the event the row currently holds: "tool_proposed" until the card turns, then
    // "tool_result". A missing row gives an empty string, so wait loops can poll this before the
    // step has arrived.
    QString typeOf(const AgentChatView& view, const QString& stepId) const {
        const int row = rowOf(view, stepId);
        return row < 0 ? QString() : view.state().items[row].event->type;
    }
    // The requests of one method the core got, as their params.
    std::vector<HalvoJson> paramsOf(const std::string& method) const {
        // Reads the fake core's request log anew on every call and keeps its order, so it works
        // inside a wait loop as well as for a final check of what was sent.
        std::vector<HalvoJson> out;
        for (const std::string& line : fake.requestLines()) {
            const HalvoJson request = HalvoJson::parse(line);
            if (request["method"] == method)
                out.push_back(request["params"]);
        }
        return out;
    }
    // The confirm requests the core got, as (step, approved, confirm_risk).
    std::vector<std::tuple<std::string, bool, bool>> confirms() const {
        // The session id is checked with EXPECT while collecting, so a wrong one is reported
        // without losing the remaining confirmations.
        std::vector<std::tuple<std::string, bool, bool>> out;
        for (const std::string& line : fake.requestLines()) {
            const HalvoJson request = HalvoJson::parse(line);
            if (request["method"] == "agent.step.confirm") {
                const HalvoJson& p = request["params"];
                EXPECT_EQ(p["session_id"], "s1");
                out.emplace_back(p["step_id"], p["approved"], p["confirm_risk"]);
            }
        }
        return out;
    }
    // Types and presses Enter as a user would. The key handler has run when this returns, but the
    // core's answer has not been waited for. A send the view turns down leaves the text in the
    // field.
    static void send(AgentChatView& view, const QString& text) {
        view.inputField()->setText(text);
        QTest::keyClick(view.inputField(), Qt::Key_Return);
    }

    // Members are built from here down and destroyed in reverse, so the script is there before the
    // environment and the resolver and goes after them.
    FakeCoreScenario fake{scenario()};
    ScopedEnvironment env;
    ScopedCoreResolver resolver{environmentCoreResolver()};
    SshAgentBus bus;
    DataChangeBus changes;
    PageContextBus context;
};

}  // namespace

TEST_F(AgentStepsTest, DecisionsEchoesAndCardsInOrder) {
    AgentChatView view(&bus, &changes, &context, [](const AppRoute&) {});
    // The recording display writers: srvA takes, srvBad fails; srvNoTab has
    // no tab.
    QStringList writes;
    QStringList cardWhenOutputEchoed;
    // Starts as true so that the later EXPECT_FALSE also fails if the "service status nginx" echo
    // never arrives; the writer has to run and find no error row to turn it false.
    bool errorRowWhenEchoed = true;
    // Records each text and, at two chosen ones, what the view shows at that very moment. This is
    // how the test proves an order: looking at the view after the run would not tell whether the
    // echo or the card came first.
    auto writerA = makeSshTextCallback([&](const QString& text) {
        writes << text;
        if (text == QLatin1String("up 3 days\r\n"))
            cardWhenOutputEchoed << typeOf(view, QStringLiteral("step_1"));
        if (text == QLatin1String("service status nginx\r\n"))
            errorRowWhenEchoed = view.state().items.last().kind == QLatin1String("error");
    });
    QStringList failedWrites;
    // Notes the text before throwing, so failedWrites lists the attempts even though none of them
    // succeeds.
    auto writerBad = makeSshTextCallback([&](const QString& text) {
        failedWrites << text;
        throw std::runtime_error("display gone");
    });
    // srvNoTab is left out on purpose of the check: its step has no display to wait for. The
    // output appended next ends in "me@a:~$ " without a line break, and that last piece is the
    // prompt expected after srvA's echoes.
    bus.registerServerTab(QStringLiteral("srvA"), writerA);
    bus.registerServerTab(QStringLiteral("srvBad"), writerBad);
    bus.appendOutput(QStringLiteral("Last login\r\nme@a:~$ "), QStringLiteral("srvA"), QStringLiteral("a"));
    // The prompt stays known; the messages below go without a capture.
    bus.clearCapture();

    view.resize(520, 900);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.sessionId().isEmpty(); }, 15000));

    // Auto-approved steps: a command at its proposal, its output after it and
    // before the card turns; a server without a tab turns its card at once; a
    // failing writer stops nothing.
    QString noTabCardAtEvent;
    // Samples the card inside the signal for step_2's result. With no tab there is no echo to wait
    // for, so the card has to have turned by then; a check after the run would also pass for a
    // card that turned late.
    QObject::connect(&view, &AgentChatView::eventApplied, &view, [&](const AgentEventDto& e) {
        if (e.type == QLatin1String("tool_result") && e.stepId == QLatin1String("step_2"))
            noTabCardAtEvent = typeOf(view, QStringLiteral("step_2"));
    });
    send(view, QStringLiteral("auto"));
    // The end of the run is not enough to wait for, since a card turns after its output is echoed
    // and that can be later than the "done" event. step_3b is the last step, so its result is
    // awaited too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.state().running && typeOf(view, "step_3b") == "tool_result"; }, 15000));
    // Two steps with three writes each: the command, the output with "\n" turned into "\r\n", then
    // the prompt again. "up 3 days\n" thus arrives as "up 3 days\r\n". The steps of srvNoTab and
    // srvBad leave no trace in this display.
    EXPECT_EQ(writes, (QStringList{"uptime\r\n", "up 3 days\r\n", "me@a:~$ ", "hostname\r\n", "web\r\n", "me@a:~$ "}));
    // One entry means the output was written once, and "tool_proposed" means the card had not yet
    // turned at that moment.
    EXPECT_EQ(cardWhenOutputEchoed, QStringList{"tool_proposed"});
    EXPECT_EQ(noTabCardAtEvent, QStringLiteral("tool_result"));
    // The throw on "whoami" did not stop the attempt to write the output "root", and the exception
    // did not reach the event loop or end the run.
    EXPECT_EQ(failedWrites, (QStringList{"whoami\r\n", "root\r\n"}));
    for (const char* id : {"step_1", "step_2", "step_3", "step_3b"})
        EXPECT_EQ(typeOf(view, id), "tool_result") << id;
    AgentToolCard* first = cardOf(view, "step_1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chipTexts(), (QStringList{"自动", "成功"})) << "the auto chip stays on the result";
    auto* commandCard = first->richContent() ? qobject_cast<CommandCardView*>(first->richContent()) : nullptr;
    ASSERT_TRUE(commandCard);
    EXPECT_EQ(commandCard->exitLabel()->text(), QStringLiteral("exit 0"));

    // A mutating step waits with "执行"; approving clears the buttons at once,
    // brings the thinking row back and echoes the command.
    writes.clear();
    send(view, QStringLiteral("confirm"));
    // The run stays open here: its script ends at awaiting(), so the pending confirmation is the
    // state to wait for, not the end of the run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.state().pendingConfirmation.has_value(); }, 15000));
    AgentToolCard* waiting = cardOf(view, "step_4");
    ASSERT_TRUE(waiting && waiting->approveButton() && waiting->rejectButton());
    EXPECT_TRUE(waiting->isWaiting());
    EXPECT_EQ(waiting->approveButton()->text(), QStringLiteral("执行"));
    EXPECT_EQ(waiting->rejectButton()->text(), QStringLiteral("拒绝"));
    EXPECT_EQ(waiting->chipTexts(), QStringList{"风险 高"});
    EXPECT_FALSE(view.isThinkingShown());
    // click() runs its handlers before it returns, and no events are processed between it and the
    // next three checks. They therefore see what the view does by itself, before the core can have
    // answered.
    waiting->approveButton()->click();
    EXPECT_FALSE(view.state().pendingConfirmation);
    EXPECT_TRUE(view.isThinkingShown());
    EXPECT_FALSE(cardOf(view, "step_4")->approveButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.state().running && typeOf(view, "step_4") == "tool_result"; }, 15000));
    // An empty stdout still leaves a mark in the terminal: "(无输出)" between the escape codes for
    // grey and for reset. No prompt is written after it.
    EXPECT_EQ(writes, (QStringList{"systemctl restart nginx\r\n", "\x1b[90m(无输出)\x1b[0m\r\n"}));

    // A read-only step waits with "继续"; rejecting echoes nothing.
    writes.clear();
    send(view, QStringLiteral("ask"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.state().pendingConfirmation.has_value(); }, 15000));
    ASSERT_TRUE(cardOf(view, "step_5")->approveButton());
    EXPECT_EQ(cardOf(view, "step_5")->approveButton()->text(), QStringLiteral("继续"));
    // A rejected step has nothing to show in the terminal, and its result content is a plain
    // sentence instead of JSON. The card therefore has a text and no rich content.
    cardOf(view, "step_5")->rejectButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.state().running; }, 15000));
    AgentToolCard* rejected = cardOf(view, "step_5");
    EXPECT_EQ(rejected->chipTexts(), QStringList{"已拒绝"});
    ASSERT_TRUE(rejected->resultText());
    EXPECT_EQ(rejected->resultText()->text(), QStringLiteral("用户拒绝执行该步骤"));
    EXPECT_FALSE(rejected->richContent());
    EXPECT_TRUE(writes.isEmpty());

    // A confirmation the core refuses: the command was echoed before the
    // answer; the failure row follows and the run goes on.
    writes.clear();
    send(view, QStringLiteral("fail"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.state().pendingConfirmation.has_value(); }, 15000));
    cardOf(view, "step_6")->approveButton()->click();
    // The refusal comes 800 ms after the click, so this wait spans the time in which the command
    // has been echoed but no error is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.state().items.last().kind == QLatin1String("error"); }, 15000));
    EXPECT_EQ(writes, QStringList{"service status nginx\r\n"});
    EXPECT_FALSE(errorRowWhenEchoed);
    // The row joins the app's own prefix with the core's message; code and trace id do not appear.
    // The script sends no "done" after the refusal, which is why the view is still running below.
    EXPECT_EQ(view.state().items.last().text,
              QStringLiteral("确认失败：没有等待确认的该步骤"));
    EXPECT_TRUE(view.state().running);
    EXPECT_FALSE(view.state().pendingConfirmation);
    EXPECT_FALSE(cardOf(view, "step_6")->approveButton()) << "no buttons again for that step";

    using C = std::tuple<std::string, bool, bool>;
    // confirm_risk is true for the approved step_4, which is mutating and of high risk. The
    // approved step_6 is neither, so it sends false, and so does the rejection of step_5.
    EXPECT_EQ(confirms(), (std::vector<C>{{"step_4", true, true}, {"step_5", false, false}, {"step_6", true, false}}));
    // The writers capture locals of this test by reference, while the bus belongs to the fixture
    // and lives longer. They are taken off the bus before those locals go.
    bus.unregisterServerTab(QStringLiteral("srvA"), writerA);
    bus.unregisterServerTab(QStringLiteral("srvBad"), writerBad);
}

// ---- end to end: real core, fake chat model, test sshd --------------------------------

namespace {

using halvo::testing::FakeToolCall;
using halvo::testing::OpenAIStream;

// Same view as above, but inside the whole dashboard, with the real core, a scripted chat model
// and a test sshd. seed is a second client beside the dashboard's own and is used to write
// settings and servers directly. It stays null until the test creates it.
class AgentStepsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("HALVO_REAL_CORE").isEmpty());
        env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_REAL_CORE"));
    }

    // Waits for the answer and returns its result, so calls made one after another take effect in
    // that order. seed must have been created before the first call.
    HalvoJson call(const std::string& method, HalvoJson params) {
        const HalvoRpcOutcome outcome = callAndWait(*seed, receiver, method, std::move(params));
        return resultOf(outcome);
    }

    // The model asks for one tool call, then answers in words.
    void script(const char* tool, const HalvoJson& arguments) {
        // Two replies for one message: the first asks for the tool, the second answers once the
        // model has been given the tool's outcome, be it a result or a rejection. Both are queued
        // before the send, one script() for each message, or the next message would meet a reply
        // meant for this one.
        chat.Push(OpenAIStream({}, {FakeToolCall{"call_1", tool, arguments.dump()}}));
        chat.Push(OpenAIStream({"好的"}));
    }

    // Joins scrollback and visible rows, so text that has scrolled off the screen is still found.
    // Lines are separated by "\n", which lets the callers match whole lines with a multiline
    // pattern.
    static QString screenOf(const SSHPage::TabPtr& tab) {
        QStringList lines;
        const int total = tab->terminal->scrollbackCount() + tab->terminal->rows();
        for (int i = 0; i < total; ++i)
            lines << tab->terminal->lineText(i);
        return lines.join(QLatin1Char('\n'));
    }

    // Goes back past the model's closing words to the newest tool row. Null when there is no such
    // row, which the wait below counts as not settled.
    AgentToolCard* lastCard(AgentChatView* view) {
        const auto& items = view->state().items;
        for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i) {
            if (items[i].kind == QLatin1String("tool"))
                return qobject_cast<AgentToolCard*>(view->rowAt(i));
        }
        return nullptr;
    }

    static void send(AgentChatView* view, const QString& text) {
        view->inputField()->setText(text);
        QTest::keyClick(view->inputField(), Qt::Key_Return);
    }

    // The run is over and the last card shows its result (a card waits for
    // its echo, which may come after the run's end).
    bool waitSettled(AgentChatView* view) {
        // The card is looked up on each poll because it may not exist yet. This can also be true
        // for the card of an earlier run, so callers first make sure that the new step has been
        // shown.
        return QTest::qWaitFor([&] {
            AgentToolCard* card = lastCard(view);
            return !view->state().running && card && card->item().event &&
                   card->item().event->type == QLatin1String("tool_result");
        }, 30000);
    }

    TemporaryCoreEnvironment home;
    ScopedEnvironment env;
    ScopedCoreResolver resolver{environmentCoreResolver()};
    halvo::testing::FakeChatServer chat;
    QObject receiver;
    std::unique_ptr<HalvoRpcClient> seed;
};

}  // namespace

TEST_F(AgentStepsEndToEnd, ApproveRejectAutoUploadAndANewServerOnTheRealCore) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    // The app's palette as it starts, so the screenshot below shows what users see.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    appThemeMode().setValue(AppThemeMode::Dark);
    // The engine, the settings and the server are written before the dashboard is built, so its
    // chat view and server list find them when they start.
    seed = resolveCore().createClient();
    call("agent.engine.set", {{"id", "fake"}, {"label", "fake"}, {"type", "api_key"}, {"protocol", "openai"},
                              {"base_url", chat.url() + "/v1"}, {"model", "m"}, {"cli_path", ""}, {"api_key", "k"}});
    call("settings.set", {{"key", "scan.enabled"}, {"value", "false"}});
    CreateServerRequest server;
    server.name = QStringLiteral("web-01");
    server.host = QString::fromStdString(sshd.host);
    server.port = sshd.port;
    server.username = QString::fromStdString(sshd.user);
    server.authType = QStringLiteral("private_key");
    server.secret = QString::fromStdString(halvo::testing::ReadFile(sshd.key_ed25519));
    // Falls back to an empty id if the answer has none, and the assert below then stops the test
    // before the dashboard is opened for a server that does not exist.
    const QString serverId = QString::fromStdString(call("servers.create", server.toJson()).value("id", std::string()));
    ASSERT_FALSE(serverId.isEmpty());

    DashboardScreen dashboard(std::nullopt, nullptr);
    // Counting starts after the server above was created, so that one is not included. Running,
    // rejecting, listing and the refused upload leave this at 0; the new server at the end makes
    // it 1.
    int dataChanges = 0;
    QObject::connect(dashboard.dataChangeBus(), &DataChangeBus::changed, &receiver, [&] { ++dataChanges; });
    dashboard.resize(1600, 1000);
    dashboard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dashboard));
    AgentChatView* view = nullptr;
    // The chat view may not exist when the page first appears, so it is fetched on every poll. The
    // last value stays in view for the rest of the test.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        view = dashboard.agentPage()->chatView();
        return view && !view->sessionId().isEmpty();
    }, 20000));

    // The server's terminal tab, connected: the echo goes into its display.
    dashboard.showSectionWith(QStringLiteral("ssh"), serverId);
    SSHPage::TabPtr tab;
    // The pattern wants a line that ends in "$" or "#" with at most one space behind it, which is
    // how a shell prompt looks. MultilineOption makes "$" match at each line end, since screenOf()
    // returns many lines. On a failure the screen text is printed.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        tab = dashboard.sshPage()->tabFor(serverId);
        return tab && tab->sessionId && screenOf(tab).contains(QRegularExpression(QStringLiteral("[$#] ?$"),
                                                                                   QRegularExpression::MultilineOption));
    }, 30000)) << (tab ? screenOf(tab).toStdString() : "no tab");
    int awaited = 0;
    QObject::connect(view, &AgentChatView::eventApplied, &receiver, [&](const AgentEventDto& e) {
        // The comparison adds 1 for an awaiting_confirm event and 0 for others.
        awaited += e.type == QLatin1String("awaiting_confirm");
    });

    // Approved: "执行", then a command card with "exit 0" and the echo.
    script("run_command", {{"server_id", serverId.toStdString()}, {"command", "echo agent-$((6*7))"}});
    send(view, QStringLiteral("run"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state().pendingConfirmation.has_value(); }, 20000));
    AgentToolCard* card = lastCard(view);
    ASSERT_TRUE(card && card->approveButton());
    EXPECT_EQ(card->approveButton()->text(), QStringLiteral("执行"));
    card->approveButton()->click();
    ASSERT_TRUE(waitSettled(view));
    // The card is fetched again because the one clicked above showed the proposal, and this one
    // has to show the result.
    card = lastCard(view);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->chipTexts(), QStringList{"成功"});
    auto* commandCard = qobject_cast<CommandCardView*>(card->richContent());
    ASSERT_TRUE(commandCard) << (card->resultText() ? card->resultText()->text().toStdString() : "");
    EXPECT_EQ(commandCard->exitLabel()->text(), QStringLiteral("exit 0"));
    // The echoed command contains "$((6*7))" and just the shell turns that into 42. A line that is
    // exactly "agent-42" is therefore output, not the echo of the command, and both have to be on
    // the screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenOf(tab).contains(QStringLiteral("echo agent-$((6*7))")) &&
                                             screenOf(tab).contains(QRegularExpression(QStringLiteral("^agent-42$"),
                                                                    QRegularExpression::MultilineOption)); }, 5000))
        << screenOf(tab).toStdString();

    // The terminal with the echo beside the panel with the card, as seen.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Gives the windows time to paint and to finish their layout before the picture is taken.
    QTest::qWait(300);
    EXPECT_TRUE(dashboard.grab().save(folder + QStringLiteral("/agent-steps-dashboard.png")));

    // Rejected.
    script("run_command", {{"server_id", serverId.toStdString()}, {"command", "touch /tmp/never"}});
    send(view, QStringLiteral("touch"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state().pendingConfirmation.has_value(); }, 20000));
    lastCard(view)->rejectButton()->click();
    ASSERT_TRUE(waitSettled(view));
    card = lastCard(view);
    EXPECT_EQ(card->chipTexts(), QStringList{"已拒绝"});
    ASSERT_TRUE(card->resultText());
    EXPECT_EQ(card->resultText()->text(), QStringLiteral("用户拒绝执行该步骤"));

    // "smart": a read-only command passes by itself.
    call("settings.set", {{"key", "agent.confirm_policy"}, {"value", "smart"}});
    // Two steps have waited by now. Keeping the count lets the check below ask whether this run
    // added one, instead of depending on the number of earlier runs.
    const int awaitedBefore = awaited;
    script("run_command", {{"server_id", serverId.toStdString()}, {"command", "ls /"}});
    send(view, QStringLiteral("ls"));
    // Without a confirmation to wait for, waitSettled() alone could be satisfied by the rejected
    // card of the run before. The two earlier runs left three rows each (message, card, reply),
    // which makes 6; with this message and its card the list reaches 8.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state().items.size() >= 8; }, 30000));
    ASSERT_TRUE(waitSettled(view));
    card = lastCard(view);
    EXPECT_EQ(card->chipTexts(), (QStringList{"自动", "成功"}));
    EXPECT_FALSE(card->approveButton());
    EXPECT_EQ(awaited, awaitedBefore) << "no step waited";

    // An upload waits with both paths in its command, whole.
    const std::string local = "/home/operator/deploy/releases/2026-12-17/build-output/halvo-web-frontend-bundle.tar.gz";
    const std::string remote = "/srv/www/halvo-web-frontend/releases/incoming/halvo-web-frontend-bundle.tar.gz";
    script("sftp_operation", {{"server_id", serverId.toStdString()}, {"operation", "upload"}, {"local_path", local},
                              {"remote_path", remote}});
    send(view, QStringLiteral("upload"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state().pendingConfirmation.has_value(); }, 20000));
    card = lastCard(view);
    ASSERT_TRUE(card->commandBox());
    // The command as the core words it for an upload: both paths in quotes with an arrow between
    // them. The step is rejected further down, so the local file does not have to exist.
    const QString command = QStringLiteral("sftp upload \"%1\" -> \"%2\"")
                                .arg(QString::fromStdString(local), QString::fromStdString(remote));
    EXPECT_EQ(card->commandBox()->text(), command);
    // Lets the new card get its width and layout first, as shownLines() depends on both.
    QCoreApplication::processEvents();
    const QStringList lines = card->commandBox()->shownLines();
    EXPECT_GT(lines.size(), 1) << "wrapped";
    // Joined without a separator, the shown lines have to give the command back character by
    // character, so wrapping may neither drop a space nor put in an ellipsis.
    EXPECT_EQ(lines.join(QString()), command) << "never cut";
    card->rejectButton()->click();
    ASSERT_TRUE(waitSettled(view));

    // A new server: "(无输出)" and a link that shows it selected.
    EXPECT_EQ(dataChanges, 0);
    script("create_server", {{"name", "agent-made"}, {"host", "10.9.9.9"}, {"username", "root"},
                             {"environment", "dev"}});
    send(view, QStringLiteral("new"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state().pendingConfirmation.has_value(); }, 20000));
    lastCard(view)->approveButton()->click();
    ASSERT_TRUE(waitSettled(view));
    card = lastCard(view);
    ASSERT_TRUE(card->resultText());
    EXPECT_EQ(card->resultText()->text(), QStringLiteral("(无输出)"));
    auto* link = qobject_cast<DeepLinkText*>(card->richContent());
    // The card shows a link even though its text says there was no output: the two are built
    // separately, and the link leads to the server just made.
    ASSERT_TRUE(link);
    EXPECT_EQ(link->text(), QStringLiteral("→ 查看服务器 agent-made"));
    // The change signal may arrive a little after the card has settled, hence the short wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dataChanges == 1; }, 2000));
    link->click();
    EXPECT_EQ(dashboard.section(), AppSection::Servers);
    // The section switches at once, but the selected server needs the list to be loaded, so it is
    // awaited. The ids are compared as well, since a match by name alone could be another server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard.selected() && dashboard.selected()->name == "agent-made"; }, 20000));
    EXPECT_EQ(dashboard.selected()->id, link->link().route.id);
    EXPECT_EQ(dataChanges, 1);
    seed->close();
}

// ---- how it looks ---------------------------------------------------------------------

TEST(AgentStepsScreenshot, CardsAndATerminalWithAnEcho) {
    // Needs no core: the cards are built directly from events written here, and the terminal gets
    // its text through a bus of its own.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    appThemeMode().setValue(AppThemeMode::Dark);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    QWidget window;
    window.setObjectName(QStringLiteral("agentStepsShot"));
    window.resize(1100, 1250);
    auto* row = new QHBoxLayout(&window);
    auto* cards = new QWidget(&window);
    cards->setFixedWidth(460);
    auto* column = new QVBoxLayout(cards);
    row->addWidget(cards);

    // Fills the fields the cards share and leaves the rest to fill, which runs last and can change
    // them. The step id comes from the tool name, for example "step_run_command".
    auto event = [](const char* type, const char* tool, const char* display, const char* command,
                    std::function<void(AgentEventDto&)> fill = {}) {
        AgentEventDto e;
        e.type = QString::fromUtf8(type);
        e.stepId = QStringLiteral("step_%1").arg(QString::fromUtf8(tool));
        e.tool = QString::fromUtf8(tool);
        e.display = QString::fromUtf8(display);
        e.command = QString::fromUtf8(command);
        e.serverId = QStringLiteral("srv");
        if (fill)
            fill(e);
        return e;
    };
    QList<AppRoute> routes;
    AgentRowContext context;
    context.navigate = [&](const AppRoute& r) { routes << r; };
    // Buttons depend on this answer, so just the proposed upload gets them and the three results
    // do not. decide does nothing, as no decision is made here, while navigate collects the routes
    // for the checks at the end.
    context.isWaiting = [](const AgentEventDto& e) { return e.type == QLatin1String("tool_proposed"); };
    context.decide = [](const AgentEventDto&, bool) {};
    auto add = [&](const AgentEventDto& e) {
        // The container is the card's parent and owns it, so the returned pointers stay valid
        // until the window goes.
        auto* card = new AgentToolCard({QStringLiteral("tool"), QString(), e}, context, cards);
        column->addWidget(card);
        return card;
    };
    AgentToolCard* waiting = add(event("tool_proposed", "sftp_operation", "SFTP upload",
        R"(sftp upload "/home/operator/deploy/releases/halvo-web-frontend-bundle.tar.gz" -> "/srv/www/halvo/incoming/bundle.tar.gz")",
        [](AgentEventDto& e) { e.riskLevel = QStringLiteral("medium"); e.mutating = true; }));
    QString lines;
    // Twelve lines, more than the eight a folded card shows, so the card needs its toggle button.
    for (int i = 1; i <= 12; ++i)
        lines += QStringLiteral("line %1 of the listing\n").arg(i);
    HalvoJson commandResult = {{"exit_code", 0}, {"stdout", lines.toStdString()}, {"stderr", ""}};
    AgentToolCard* command = add(event("tool_result", "run_command", "执行命令", "ls -1 /var/log", [&](AgentEventDto& e) {
        e.status = QStringLiteral("ok");
        e.content = QString::fromStdString(commandResult.dump());
    }));
    // The break inside this raw string falls between two JSON members, where white space is
    // allowed. Disk usage is 93, the value read below from percentLabel(2) as "93%".
    AgentToolCard* metric = add(event("tool_result", "get_server_status", "查询服务器状态", "", [](AgentEventDto& e) {
        e.status = QStringLiteral("ok");
        e.content = QStringLiteral(R"({"server":{"id":"srv","name":"prod-api-01"},"status":"warning","cpu_usage":42,
            "memory_usage":81.5,"disk_usage":93,"active_alerts":[{"id":"a1"}]})");
    }));
    // In a raw string "\n" stays a backslash and an n, so it reaches the card as a JSON escape.
    // The link's path is taken from the tail command: '/var/log/nginx/error.log' loses its quotes
    // and becomes the target.
    AgentToolCard* tail = add(event("tool_result", "run_service_operation", "服务 nginx：logs", "service logs nginx",
                                    [](AgentEventDto& e) {
        e.status = QStringLiteral("ok");
        e.content = QStringLiteral(R"({"status":"success","action":"logs","service_name":"nginx","stdout":"GET / 200\nGET /api 502",
            "command":"tail -n 200 '/var/log/nginx/error.log'"})");
    }));
    column->addStretch(1);

    // A terminal tab's display, written to through the bus only.
    SshAgentBus bus;
    // Declared before the view that points to it, so the model is still there when the view is
    // destroyed.
    TerminalModel model;
    SSHTerminalView terminal(&model, &window);
    row->addWidget(&terminal, 1);
    auto writer = makeSshTextCallback([&](const QString& text) { model.feed(text.toUtf8()); });
    bus.registerServerTab(QStringLiteral("srv"), writer);
    model.feed("Welcome to Halvo Terminal\r\nme@prod-api-01:~$ ");
    // Feeding the model does not tell the bus anything. The prompt has to be reported here as
    // well, or lastShellPromptForServer() would have none to write after the output.
    bus.appendOutput(QStringLiteral("me@prod-api-01:~$ "), QStringLiteral("srv"), QStringLiteral("prod-api-01"));
    // Takes the event from the finished card and writes its echo in the order used for a live
    // step: the command first, then the output and the prompt.
    AgentEventDto echoed = command->item().event.value();
    bus.writeToServerSsh(QStringLiteral("srv"), commandEchoText(echoed.command));
    for (const QString& text : resultEchoWrites(echoed, bus.lastShellPromptForServer(QStringLiteral("srv"))))
        bus.writeToServerSsh(QStringLiteral("srv"), text);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100);
    ASSERT_TRUE(waiting->approveButton() && waiting->rejectButton());
    auto* folded = qobject_cast<CommandCardView*>(command->richContent());
    ASSERT_TRUE(folded && folded->toggleButton());
    EXPECT_EQ(folded->toggleButton()->text(), QStringLiteral("展开"));
    // Seven line breaks separate eight lines. Once unfolded, the label holds the whole text with
    // all twelve breaks, the last one included.
    EXPECT_EQ(folded->stdoutLabel()->text().count(QLatin1Char('\n')), 7) << "8 lines while folded";
    auto* metricView = qobject_cast<MetricCardView*>(metric->richContent());
    ASSERT_TRUE(metricView);
    EXPECT_EQ(metricView->percentLabel(2)->text(), QStringLiteral("93%"));
    auto* tailView = qobject_cast<LogTailCardView*>(tail->richContent());
    ASSERT_TRUE(tailView && tailView->openLink());
    EXPECT_EQ(tailView->openLink()->text(), QStringLiteral("→ 在 SFTP 中打开 /var/log/nginx/error.log"));
    // Row 0 is the welcome line. The echoed command continues the prompt already standing on row
    // 1, and its line break puts the output on row 2.
    EXPECT_TRUE(model.lineText(1).startsWith(QStringLiteral("me@prod-api-01:~$ ls -1 /var/log")));
    EXPECT_EQ(model.lineText(2), QStringLiteral("line 1 of the listing"));
    EXPECT_TRUE(window.grab().save(folder + QStringLiteral("/agent-steps.png")));

    // The links: the log file on the SFTP page, the status on the servers page.
    tailView->openLink()->click();
    QTest::mouseClick(metricView, Qt::LeftButton);
    ASSERT_EQ(routes.size(), 1) << "a status summary has no deep link";
    EXPECT_EQ(routes[0].section, QStringLiteral("sftp"));
    EXPECT_EQ(routes[0].id, QStringLiteral("/var/log/nginx/error.log"));
    folded->toggleButton()->click();
    EXPECT_EQ(folded->toggleButton()->text(), QStringLiteral("收起"));
    EXPECT_EQ(folded->stdoutLabel()->text(), lines);
    bus.unregisterServerTab(QStringLiteral("srv"), writer);
}

// A core that no longer holds the session: the next session starts on a
// fresh core at once, the rows so far stay above a divider, and a refused
// send reads in the app's words.
TEST_F(AgentStepsTest, ASessionTheCoreNoLongerHoldsStartsAfreshOnAFreshCore) {
    AgentChatView view(&bus, &changes, &context, [](const AppRoute&) {});
    view.resize(520, 720);
    view.show();
    // Waits for the start to be over, so the first message is not typed while the view still has
    // no session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isStarting(); }, 10000));
    // Checks the end of the run and the kind of the last row together. last() needs a row to look
    // at, so this is called after a send.
    const auto lastIs = [&](const QString& kind) {
        return QTest::qWaitFor([&] { return !view.state().running && view.state().items.last().kind == kind; }, 10000);
    };

    send(view, QStringLiteral("busy"));
    ASSERT_TRUE(lastIs(QStringLiteral("error")));
    // A busy session is still valid, so the core's message is shown behind the app's prefix and
    // the session is kept.
    EXPECT_EQ(view.state().items.last().text, QStringLiteral("发送失败：会话正忙，请等待当前任务完成"));
    EXPECT_FALSE(view.sessionLost());

    send(view, QStringLiteral("gone"));
    ASSERT_TRUE(lastIs(QStringLiteral("divider")));
    // The divider can appear before the new session has its id, so the id is awaited separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.sessionLost() && !view.sessionId().isEmpty(); }, 10000));
    // The core's "会话不存在" appears nowhere: for not_found the row has the app's own wording. The
    // earlier rows stay, and "gone" is listed once because it is not sent again.
    const QList<AgentChatItem> expected = {
        {"user", "busy", std::nullopt},
        {"error", "发送失败：会话正忙，请等待当前任务完成", std::nullopt},
        {"user", "gone", std::nullopt},
        {"error", "会话已失效，已重新开始会话", std::nullopt},
        {"divider", "新会话", std::nullopt},
    };
    EXPECT_EQ(view.state().items, expected);
    auto* divider = qobject_cast<AgentDividerRow*>(view.rowAt(4));
    ASSERT_TRUE(divider);
    EXPECT_EQ(divider->textLabel()->text(), QStringLiteral("新会话"));

    // The next send goes to the fresh session, on another core.
    send(view, QStringLiteral("auto"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.state().running && rowOf(view, "step_3b") >= 0; }, 10000));
    // Process id and request together, because the fake core hands out "s1" to both sessions. The
    // two starts must come from different processes, and the third send has to come from the
    // process of the second start.
    std::vector<std::pair<qint64, std::string>> starts, sends;
    for (auto& [pid, line] : fake.requests()) {
        const std::string method = HalvoJson::parse(line)["method"];
        if (method == "agent.session.start")
            starts.emplace_back(pid, line);
        if (method == "agent.message.send")
            sends.emplace_back(pid, HalvoJson::parse(line)["params"]["text"]);
    }
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[0].first, starts[1].first);
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[2], std::make_pair(starts[1].first, std::string("auto")));
    // Rows 0 to 4 are the old ones with the divider, so the new message is row 5.
    EXPECT_EQ(view.state().items[5], (AgentChatItem{"user", "auto", std::nullopt}));
}

// A run that streams or waits can be stopped: the send button turns into the
// stop button, which sends the session's cancel; the run's end is said as
// stopped. Enter while a step waits sends nothing and says why.
TEST_F(AgentStepsTest, StopEndsARunThatHangsOrWaits) {
    AgentChatView view(&bus, &changes, &context, [](const AppRoute&) {});
    view.resize(420, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.sessionId().isEmpty(); }, 15000));
    EXPECT_EQ(view.sendButton()->accessibleName(), QStringLiteral("发送"));

    send(view, QStringLiteral("hang"));
    // "hang" produces no events that could be awaited, so the request log is polled until the core
    // has received the message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return paramsOf("agent.message.send").size() == 1; }, 15000));
    EXPECT_TRUE(view.isStopShown());
    EXPECT_TRUE(view.isThinkingShown());
    EXPECT_TRUE(view.sendButton()->isEnabled());
    EXPECT_EQ(view.sendButton()->accessibleName(), QStringLiteral("停止"));
    QTest::mouseClick(view.sendButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.state().running; }, 15000));
    ASSERT_EQ(paramsOf("agent.session.cancel").size(), 1u);
    // The cancel names the session and nothing else; the view does not say which message or step
    // it wants to stop.
    EXPECT_EQ(paramsOf("agent.session.cancel")[0], (HalvoJson{{"session_id", "s1"}}));
    // The scripted core ends the run with "openai stream: context canceled". The view knows that
    // it asked for the stop and shows "已停止" in place of that text.
    EXPECT_EQ(view.state().items.last(), (AgentChatItem{"error", "已停止", std::nullopt}));
    EXPECT_EQ(view.sendButton()->accessibleName(), QStringLiteral("发送"));

    send(view, QStringLiteral("wait"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.state().pendingConfirmation.has_value(); }, 15000));
    // Enter is pressed while step_7 waits. The text must stay in the field and no request may go
    // out, which the list of sent messages at the end confirms.
    send(view, QStringLiteral("next"));
    EXPECT_EQ(view.inputField()->text(), QStringLiteral("next")) << "the text waits for the decision";
    EXPECT_TRUE(view.notices()->isVisible());
    EXPECT_EQ(view.notices()->sourceText(), QStringLiteral("请先确认或拒绝当前步骤"));
    // The notice floats over the rows, clear of the input.
    const QRect notice(view.notices()->mapTo(&view, QPoint(0, 0)), view.notices()->size());
    const QRect input(view.inputField()->mapTo(&view, QPoint(0, 0)), view.inputField()->size());
    EXPECT_FALSE(notice.intersects(input));
    EXPECT_TRUE(view.isStopShown());
    QTest::mouseClick(view.sendButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.state().running; }, 15000));
    EXPECT_EQ(paramsOf("agent.session.cancel").size(), 2u);
    EXPECT_FALSE(view.state().pendingConfirmation);
    // The cancel clears the pending step, so its card must lose the buttons, or a click could
    // still confirm a step whose run is over.
    EXPECT_FALSE(cardOf(view, "step_7")->approveButton()) << "a stopped step offers no decision";
    EXPECT_EQ(view.state().items.last().text, QStringLiteral("已停止"));

    std::vector<std::string> sent;
    for (const HalvoJson& p : paramsOf("agent.message.send"))
        sent.push_back(p["text"]);
    EXPECT_EQ(sent, (std::vector<std::string>{"hang", "wait"}));
}

// A risky step's card says what it acts on: the title whole (the core names
// the service and its server there) and the server by name when the title
// does not.
TEST_F(AgentStepsTest, ARiskyStepNamesItsServiceAndServer) {
    AgentRowContext context;
    // Treats the step as waiting, so each card comes with its buttons.
    context.isWaiting = [](const AgentEventDto&) { return true; };
    // srvA has a name and other ids are returned as they are. That is why the card for srvGone
    // shows the bare id as its target.
    context.serverLabel = [](const QString& id) { return id == u"srvA" ? QStringLiteral("web-01") : id; };
    struct Case {
        const char* tool;
        const char* display;
        const char* server;
        QString target;  // empty: no target line
    };
    // The first two titles name no server, so a target line is expected. The last two already
    // contain "（服务器 web-01）" and get none, whether the event has a server id or not.
    const Case cases[] = {
        {"run_command", "执行命令", "srvA", QStringLiteral("目标服务器：web-01")},
        {"sftp_operation", "SFTP delete", "srvGone", QStringLiteral("目标服务器：srvGone")},
        {"run_service_operation", "服务 nginx：restart（服务器 web-01）", "srvA", QString()},
        {"run_service_operation", "服务 nginx：stop（服务器 web-01）", "", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        AgentEventDto event;
        event.sessionId = QStringLiteral("s1");
        event.type = QStringLiteral("tool_proposed");
        event.stepId = QStringLiteral("step_9");
        event.tool = QString::fromUtf8(c.tool);
        event.display = QString::fromUtf8(c.display);
        event.command = QStringLiteral("systemctl stop nginx");
        event.riskLevel = QStringLiteral("high");
        event.mutating = true;
        event.serverId = QString::fromUtf8(c.server);
        AgentToolCard card(AgentChatItem{"tool", "", event}, context);
        card.resize(300, 400);
        card.show();
        ASSERT_TRUE(card.titleLabel());
        EXPECT_EQ(card.titleLabel()->text(), event.display) << "the title is never cut";
        EXPECT_TRUE(card.titleLabel()->wordWrap());
        // A missing label counts as empty text, so one comparison covers the cards with a target
        // line and those without.
        EXPECT_EQ(card.targetLabel() ? card.targetLabel()->text() : QString(), c.target);
        EXPECT_TRUE(card.approveButton());
    }
}

// No row makes the conversation wider than the panel: a wide table or code
// line scrolls inside its reply, a long token inside its own box, at the
// panel widths of a 1024 and a 1920 window (and the widest panel), in both
// languages.
TEST_F(AgentStepsTest, WideRowsStayInsideThePanel) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Carries language switches to the shown texts.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    appThemeMode().setValue(AppThemeMode::Dark);
    AgentChatView view(&bus, &changes, &context, [](const AppRoute&) {});
    view.resize(380, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.sessionId().isEmpty(); }, 15000));
    send(view, QString::fromStdString(wideQuestion()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.state().running && typeOf(view, "step_8") == "tool_result"; }, 15000));
    // Row 0 is the question, row 1 the reply and the step's card comes after it. flush() is called
    // before the pieces of the reply are counted and measured below.
    auto* reply = qobject_cast<AgentAssistantBubble*>(view.rowAt(1));
    ASSERT_TRUE(reply);
    reply->flush();
    // The input bar at its fullest: the page context and a capture.
    context.push({QStringLiteral("cmdb"), std::nullopt, QStringLiteral("资产 CMDB"), std::nullopt});
    // Unlike in the first test the capture is not cleared, so its chip stays above the input and
    // takes part in the checks.
    bus.appendOutput(QStringLiteral("Last login\r\nme@a:~$ "), QStringLiteral("srvA"), QStringLiteral("web-01"));

    struct Size {
        const char* name;
        QSize window;
        double chosenPanel;
    };
    const Size sizes[] = {
        {"1024x700", {1024, 700}, AgentPanelLayout::kInitialPanel},
        {"1920x1080", {1920, 1080}, AgentPanelLayout::kInitialPanel},
        {"1920x1080-widest", {1920, 1080}, AgentPanelLayout::kMaxPanel},
    };
    for (const Size& size : sizes) {
        for (const AppLanguagePreference language : {AppLanguagePreference::Chinese, AppLanguagePreference::English}) {
            const bool english = language == AppLanguagePreference::English;
            SCOPED_TRACE(std::string(size.name) + (english ? " en" : " zh"));
            appLanguagePreference().setValue(language);
            QCoreApplication::sendPostedEvents();
            // The chosen width is limited by what the window allows, so the view gets the width
            // the panel would have in a window of that size.
            const int panel = qRound(AgentPanelLayout::panelWidth(
                size.chosenPanel, AgentPanelLayout::maxPanel(size.window.width())));
            view.resize(panel, size.window.height());
            QTest::qWait(120);  // layouts settle and the list eases to its end
            QWidget* rows = view.rowList()->widget();
            // The viewport is the width that is really visible, without the frame or a vertical
            // scroll bar. The row widget must not be wider, or the conversation would scroll
            // sideways.
            const int room = view.rowList()->viewport()->width();
            EXPECT_LE(rows->width(), room);
            for (int i = 0; i < static_cast<int>(view.state().items.size()); ++i) {
                const AgentChatRow* row = view.rowAt(i);
                ASSERT_TRUE(row);
                EXPECT_LE(row->geometry().right(), room) << "row " << i;
                const QMargins margins = rows->layout()->contentsMargins();
                // What a row may use inside the margins of the list. With a viewport of 360 and
                // margins of 10 on both sides it would be 340. The minimum size is compared with
                // it too, because a row can be squeezed into place and still ask for more.
                const int rowRoom = room - margins.left() - margins.right();
                // The lambda runs when the check fails. It names the visible widgets that need
                // nearly the whole width or more, each with its class, minimum width and the start
                // of its accessible name.
                EXPECT_LE(row->minimumSizeHint().width(), rowRoom) << "row " << i << [&] {
                    std::string widest;
                    for (const QWidget* w : row->findChildren<QWidget*>())
                        if (w->isVisible() && w->minimumSizeHint().width() > rowRoom - 40)
                            widest += std::string(" ") + w->metaObject()->className() + ":" +
                                      std::to_string(w->minimumSizeHint().width()) + ":" +
                                      w->accessibleName().left(20).toStdString();
                    return widest;
                }();
                // Every inner box keeps inside its row.
                for (const QAbstractScrollArea* box : row->findChildren<QAbstractScrollArea*>())
                    EXPECT_LE(box->mapTo(rows, QPoint(box->width(), 0)).x(), room) << "row " << i;
            }
            // The wide parts scroll inside their own blocks.
            // Pieces: the text with the table, the python block, the shell command.
            ASSERT_EQ(reply->segments().size(), 3);
            // A maximum above 0 means that the content is wider than its box and can be scrolled
            // there. It shows that the text was not cut or squeezed to pass the width checks
            // above.
            for (int piece : {0, 1}) {
                auto* markdown = qobject_cast<AgentMarkdownView*>(reply->segmentWidget(piece));
                ASSERT_TRUE(markdown);
                EXPECT_GT(markdown->horizontalScrollBar()->maximum(), 0) << "piece " << piece;
            }
            auto* command = qobject_cast<AgentCommandBlock*>(reply->segmentWidget(2));
            ASSERT_TRUE(command);
            auto* commandBox = command->findChild<AgentSidewaysBox*>();
            ASSERT_TRUE(commandBox);
            EXPECT_GT(commandBox->horizontalScrollBar()->maximum(), 0);
            // The capture chip sits above the input, not over it.
            const QRect input(view.inputField()->mapTo(&view, QPoint(0, 0)), view.inputField()->size());
            EXPECT_LE(input.bottom(), view.height());
            // The chip is found by its source text, since the text on display may be shortened at
            // these widths.
            for (ElidedText* text : view.findChildren<ElidedText*>()) {
                if (!text->isVisible() || !text->sourceText().startsWith(QStringLiteral("已捕获")))
                    continue;
                const QRect chip(text->mapTo(&view, QPoint(0, 0)), text->size());
                EXPECT_FALSE(chip.intersects(input));
            }
            const QString name = QStringLiteral("/agent-panel-%1-%2.png")
                                     .arg(QString::fromUtf8(size.name), english ? QStringLiteral("en") : QStringLiteral("zh"));
            EXPECT_TRUE(view.grab().save(folder + name));
        }
    }
    // These settings outlive the test. Other tests here compare Chinese texts, so the language
    // must not stay English after the last round.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    appThemeMode().setValue(AppThemeMode::System);
}
