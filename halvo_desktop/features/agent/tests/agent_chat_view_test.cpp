// The chat view on a real core with the fake chat model: session, streamed
// rows, sending, the core dying mid-run and the view going away mid-run.
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "client/state/agent_prefill_hook.h"
#include "client/state/data_change_bus.h"
#include "client/state/ssh_agent_bus.h"
#include "features/agent/agent_chat_rows.h"
#include "features/agent/agent_chat_view.h"
#include "features/agent/agent_markdown.h"
#include "features/agent/agent_page.h"
#include "features/agent/tests/agent_chat_test_support.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

using halvo::testing::Gate;
using halvo::testing::OpenAIStream;

namespace {

// Runs AgentChatView against a real core whose model answers are scripted through FakeChatServer.
// A test pushes a script, types into the view as a user would, lets the event loop turn until the
// run is over and then compares the view's rows with the request the fake received. The script has
// to be pushed before the message is sent, because the core asks for it at once. Gates hold back
// parts of a script so that a test can act in the middle of a run. The last two tests need no
// core: one counts the renders of a single bubble, the other starts a view where no core can be
// found.
class AgentChatViewTest : public AgentCoreFixture {
protected:
    std::unique_ptr<AgentChatView> makeView() {
        auto view = std::make_unique<AgentChatView>(&sshBus, &dataChanges, &pageContext,
                                                    [this](const AppRoute& r) { routes << r; });
        view->resize(520, 720);
        view->show();
        // Returning only after the start lets tests use the session id right away. The checks are
        // EXPECT because a fatal assertion can stand only in a function that returns void.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view->isStarting(); }, 15000));
        EXPECT_FALSE(view->startError()) << view->startError().value_or(QString()).toStdString();
        return view;
    }

    // Types a text and presses Enter.
    static void enter(AgentChatView& view, const QString& text) {
        view.inputField()->setText(text);
        QTest::keyClick(view.inputField(), Qt::Key_Return);
    }

    // Has to follow enter, which sets running before it returns. Called without a run it is true
    // at once and proves nothing.
    static bool waitIdle(AgentChatView& view) {
        return QTest::qWaitFor([&] { return !view.state().running; }, 15000);
    }

    // The view gets pointers to these buses. As fixture members they outlive the views that the
    // tests hold as locals.
    SshAgentBus sshBus;
    DataChangeBus dataChanges;
    PageContextBus pageContext;
    // Collects the navigation the view asks for, so that a test can also show that none was asked
    // for.
    QList<AppRoute> routes;
};

// Every text the view's widgets show.
QStringList allTexts(const QWidget& root) {
    // Searches at any depth and includes hidden labels; widgets that are not a QLabel are not
    // looked at.
    QStringList texts;
    for (const QLabel* label : root.findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

// With its first part held back the reply sends nothing, so the run stays open without an
// assistant row until the gate opens. Call it before Push; the shared pointer lets the test open
// the gate afterwards.
std::shared_ptr<Gate> gateFirstPart(halvo::testing::Script& script) {
    auto gate = std::make_shared<Gate>();
    script.parts.front().gate = gate;
    return gate;
}

}  // namespace

TEST_F(AgentChatViewTest, StreamedReplyGrowsOneRowAndDoneEndsTheRun) {
    auto view = makeView();
    EXPECT_TRUE(view->sessionId().startsWith(QStringLiteral("sess_")));
    EXPECT_TRUE(agentPrefillHook().isSet());
    chat->Push(OpenAIStream({"Hel", "lo，", "看 [文档](https://example.com/doc)"}));

    QStringList grown;
    QStringList rowTexts;
    AgentChatRow* streamed = nullptr;
    bool sameRow = true;
    // The signal comes after the state and the row have taken the event, so each sample shows both
    // as they stand after one piece.
    QObject::connect(view.get(), &AgentChatView::eventApplied, view.get(), [&](const AgentEventDto& e) {
        if (e.type != QLatin1String("assistant_delta") && e.type != QLatin1String("assistant_message"))
            return;
        grown << view->state().items.last().text;
        AgentChatRow* row = view->rowAt(static_cast<int>(view->state().items.size()) - 1);
        rowTexts << (row ? row->item().text : QString());
        if (!streamed)
            streamed = row;
        // Compares pointers: a view that rebuilt the row for each piece would show the same text
        // but a different widget.
        sameRow = sameRow && row == streamed;
    });
    enter(*view, QStringLiteral("hi"));
    // Checked before the event loop turns, so the key press itself has to start the run. Otherwise
    // a second Enter could slip in.
    EXPECT_TRUE(view->state().running);
    // While the run goes on the send button is the stop button.
    EXPECT_TRUE(view->isStopShown());
    EXPECT_EQ(view->sendButton()->accessibleName(), QStringLiteral("停止"));
    EXPECT_TRUE(view->inputField()->text().isEmpty());
    ASSERT_TRUE(waitIdle(*view));

    const QString whole = QStringLiteral("Hello，看 [文档](https://example.com/doc)");
    // Three deltas give the first three texts. The final assistant_message repeats the whole
    // reply, hence the same text twice.
    EXPECT_EQ(grown, (QStringList{"Hel", "Hello，", whole, whole}));
    EXPECT_TRUE(sameRow) << "the streamed row is updated in place";
    EXPECT_EQ(rowTexts, grown) << "the row's text follows the reply";
    ASSERT_EQ(view->state().items.size(), 2);
    EXPECT_EQ(view->state().items[0], (AgentChatItem{"user", "hi", std::nullopt}));
    EXPECT_EQ(view->state().items[1].text, whole);
    EXPECT_TRUE(view->sendButton()->isEnabled());
    EXPECT_EQ(view->sendButton()->accessibleName(), QStringLiteral("发送"));
    EXPECT_FALSE(view->isThinkingShown());
    EXPECT_EQ(sentText(0), QStringLiteral("hi"));

    // A link is copied, never opened.
    auto* bubble = qobject_cast<AgentAssistantBubble*>(view->rowAt(1));
    ASSERT_TRUE(bubble);
    // Drawing may still be waiting for the end of a frame; the flush makes sure that the segment
    // widget exists and shows the last text.
    bubble->flush();
    auto* markdown = qobject_cast<AgentMarkdownView*>(bubble->segmentWidget(0));
    ASSERT_TRUE(markdown);
    // A known content tells "left alone" from "overwritten with an empty link".
    QApplication::clipboard()->setText(QStringLiteral("before"));
    emit markdown->anchorClicked(QUrl());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before")) << "an empty target does nothing";
    emit markdown->anchorClicked(QUrl(QStringLiteral("https://example.com/doc")));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://example.com/doc"));
    EXPECT_EQ(view->findChild<NoticeArea*>()->sourceText(), QStringLiteral("已复制链接：https://example.com/doc"));
    EXPECT_TRUE(routes.isEmpty());
}

TEST_F(AgentChatViewTest, SendsCarryCaptureAndContextOnce) {
    auto view = makeView();
    struct Step {
        const char* name;
        // Prepares the buses just before the text is typed.
        std::function<void()> before;
        QString typed;
        QString sent;  // what agent.message.send carried
        QString row;   // the user row
    };
    const QString title = QStringLiteral("服务器列表");
    auto push = [&](const QString& t) { pageContext.push({QStringLiteral("servers"), std::nullopt, t, std::nullopt}); };
    // The steps share one view and build on each other, so their order matters: the second carries
    // no context because the first has already sent that title. The first also shows the capture
    // being cleaned: the escape sequences and the carriage return go, and "load 0.10\n$ " is left.
    const std::vector<Step> steps = {
        {"capture and context go before the text",
         [&] {
             push(title);
             sshBus.appendOutput(QStringLiteral("\x1b[1mload\x1b[0m 0.10\r\n$ "), QStringLiteral("srv1"),
                                 QStringLiteral("prod-api-01"));
         },
         QStringLiteral("  解释一下  "),
         QStringLiteral("<terminal_output server=\"prod-api-01\">\nload 0.10\n$ \n</terminal_output>\n"
                        "<current_view>\n服务器列表\n</current_view>\n解释一下"),
         QStringLiteral("解释一下")},
        {"the same title again carries no context", [] {}, QStringLiteral("再看"), QStringLiteral("再看"),
         QStringLiteral("再看")},
        {"a changed title is sent", [&] { push(QStringLiteral("prod-api-01")); }, QStringLiteral("a"),
         QStringLiteral("<current_view>\nprod-api-01\n</current_view>\na"), QStringLiteral("a")},
        {"after a clear the same title is sent again",
         [&] {
             pageContext.clear();
             // The view has to learn of the clear before the title is back. Set in the same turn,
             // the title could look unchanged and would be held back.
             QTest::qWait(20);
             push(QStringLiteral("prod-api-01"));
         },
         QStringLiteral("b"), QStringLiteral("<current_view>\nprod-api-01\n</current_view>\nb"), QStringLiteral("b")},
        {"a capture without source is named ssh",
         [&] {
             pageContext.clear();
             sshBus.appendOutput(QStringLiteral("x\n"), QString(), QString());
         },
         QStringLiteral("c"), QStringLiteral("<terminal_output server=\"ssh\">\nx\n\n</terminal_output>\nc"),
         QStringLiteral("c")},
    };
    std::size_t sent = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.before();
        QTest::qWait(20);  // the buses notify from the event loop
        // Checked before sending, since the send uses up the capture. The text "x\n" counts as one
        // line, the empty rest after the line feed not being counted. The std::string makes this a
        // comparison of characters and not of pointers.
        if (std::string(s.name) == "a capture without source is named ssh") {
            ASSERT_TRUE(view->findChild<ElidedText*>() != nullptr);
            bool chipShown = false;
            for (ElidedText* t : view->findChildren<ElidedText*>())
                chipShown |= t->sourceText() == QStringLiteral("已捕获 SSH 输出 1 行 · 下次发送时一并附上");
            EXPECT_TRUE(chipShown);
        }
        chat->Push(OpenAIStream({"ok"}));
        enter(*view, s.typed);
        ASSERT_TRUE(waitIdle(*view));
        ASSERT_TRUE(waitRequests(sent + 1));
        EXPECT_EQ(sentText(sent), s.sent);
        // A finished exchange ends with the user row and the reply, so the user row is the last
        // but one. It shows just the typed words, without the blocks that were sent along.
        EXPECT_EQ(view->state().items[view->state().items.size() - 2].text, s.row);
        EXPECT_FALSE(sshBus.hasCapture()) << "a capture is sent once";
        ++sent;
    }

    // Blanks only, and Enter during a run: nothing goes out, the text stays.
    const qsizetype rows = view->state().items.size();
    enter(*view, QStringLiteral("   "));
    // Gives a wrong send time to show up as a row before the checks.
    QTest::qWait(50);
    EXPECT_EQ(view->inputField()->text(), QStringLiteral("   "));
    EXPECT_EQ(view->state().items.size(), rows);

    auto script = OpenAIStream({"slow"});
    auto gate = gateFirstPart(script);
    chat->Push(script);
    enter(*view, QStringLiteral("first"));
    // Once the model has the request the run is certainly under way, so the second Enter really
    // falls into it.
    ASSERT_TRUE(waitRequests(sent + 1));
    enter(*view, QStringLiteral("second"));
    QTest::qWait(100);
    EXPECT_EQ(view->inputField()->text(), QStringLiteral("second"));
    EXPECT_TRUE(view->isThinkingShown());
    // A quick prompt during a run fills the input and waits.
    agentPrefillHook()(QStringLiteral("检查 nginx"));
    EXPECT_EQ(view->inputField()->text(), QStringLiteral("检查 nginx"));
    // Two Chinese characters, a blank and five letters make 8, so the cursor stands at the end,
    // ready for more typing.
    EXPECT_EQ(view->inputField()->cursorPosition(), 8);
    gate->Open();
    ASSERT_TRUE(waitIdle(*view));
    // Still one request more than before the run: neither the second Enter nor the quick prompt
    // was kept and sent when the run ended.
    EXPECT_EQ(chat->Requests().size(), sent + 1);
    EXPECT_EQ(view->inputField()->text(), QStringLiteral("检查 nginx"));
}

// The core killed mid-run: the run ends with a row in the app's words, the
// rows stay above a divider, a fresh session starts on a fresh core and the
// next send works there.
TEST_F(AgentChatViewTest, CoreDyingMidRunStartsAFreshSessionOnAFreshCore) {
    auto view = makeView();
    const QList<qint64> cores = corePids();
    // With exactly one core its process id is known to be the one serving this view, and the kill
    // below hits the right process.
    ASSERT_EQ(cores.size(), 1);
    const QString firstSession = view->sessionId();
    auto script = OpenAIStream({"never"});
    auto gate = gateFirstPart(script);
    chat->Push(script);
    enter(*view, QStringLiteral("hi"));
    // Killing before the request has arrived would test a failed send instead of a run that breaks
    // off.
    ASSERT_TRUE(waitRequests(1));
    ASSERT_TRUE(view->isThinkingShown());

    ::kill(static_cast<pid_t>(cores.front()), SIGKILL);
    ASSERT_TRUE(waitIdle(*view));
    // The run ends as soon as the loss is noticed, while the new session needs a new process
    // first, hence a second wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sessionLost() && !view->sessionId().isEmpty(); }, 15000));
    const QList<AgentChatItem> expected = {
        {"user", "hi", std::nullopt},
        {"error", "本地服务已退出，已重新开始会话", std::nullopt},
        {"divider", "新会话", std::nullopt},
    };
    EXPECT_EQ(view->state().items, expected);
    EXPECT_NE(view->sessionId(), firstSession);
    EXPECT_TRUE(view->sendButton()->isEnabled());
    EXPECT_FALSE(view->isThinkingShown());
    const QList<qint64> fresh = corePids();
    // One core means both that a new one runs and that the killed one is gone; a child waiting to
    // be reaped is not counted.
    ASSERT_EQ(fresh.size(), 1);
    EXPECT_NE(fresh.front(), cores.front());

    chat->Push(OpenAIStream({"又好了"}));
    enter(*view, QStringLiteral("again"));
    ASSERT_TRUE(waitIdle(*view));
    // The three rows kept from the lost run plus the new question and its reply.
    ASSERT_EQ(view->state().items.size(), 5);
    EXPECT_EQ(view->state().items[3], (AgentChatItem{"user", "again", std::nullopt}));
    EXPECT_EQ(view->state().items[4].kind, QStringLiteral("assistant"));
    EXPECT_EQ(view->state().items[4].text, QStringLiteral("又好了"));
    // Request 0 was the interrupted "hi", so the first message of the fresh session is request 1.
    EXPECT_EQ(sentText(1), QStringLiteral("again"));
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    QTest::qWait(300);  // the scroll to the end
    EXPECT_TRUE(view->grab().toImage().save(folder + QStringLiteral("/agent-chat-recovered.png")));
    // Nothing on screen speaks of exit codes or exception classes.
    for (const QString& text : allTexts(*view)) {
        EXPECT_FALSE(text.contains(QStringLiteral("exited with code")) || text.contains(QStringLiteral("Exception")) ||
                     text.contains(QStringLiteral("Bad state")))
            << text.toStdString();
    }
    // Lets go of the part that the fake still holds back for the interrupted run.
    gate->Open();
}

// A fresh start that fails stays lost, says why, and the panel's refresh
// starts it once the core can run again.
TEST_F(AgentChatViewTest, ThePanelsRefreshRetriesAFailedFreshStart) {
    AgentPage page(&sshBus, &dataChanges, &pageContext);
    page.resize(520, 720);
    page.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.chatView() && !page.chatView()->sessionId().isEmpty(); }, 15000));
    AgentChatView* view = page.chatView();
    const QList<qint64> cores = corePids();
    ASSERT_EQ(cores.size(), 1);

    // Kept because the next line overwrites the variable, and the refresh below needs the real
    // path again.
    const QString core = qEnvironmentVariable("HALVO_CORE_BIN");
    // Changed before the kill: the fresh start follows the loss on its own, so the path has to be
    // wrong by then.
    env.set("HALVO_CORE_BIN", home.filePath(QStringLiteral("missing/halvo-core")));
    ::kill(static_cast<pid_t>(cores.front()), SIGKILL);
    // Nothing was sent, so there is no user row: the three are the loss, the divider and the
    // failed start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state().items.size() == 3; }, 15000));
    EXPECT_TRUE(view->sessionLost());
    EXPECT_EQ(view->state().items[0].text, QStringLiteral("本地服务已退出，已重新开始会话"));
    EXPECT_EQ(view->state().items[1].kind, QStringLiteral("divider"));
    // Only the beginning is compared, as the rest depends on which failure the missing program
    // leads to.
    EXPECT_TRUE(view->state().items[2].text.startsWith(QStringLiteral("无法重新开始会话：本地服务")))
        << view->state().items[2].text.toStdString();

    env.set("HALVO_CORE_BIN", core);
    QTest::mouseClick(page.refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sessionLost() && !view->sessionId().isEmpty(); }, 15000));
    // The refresh has to repair the view in place; a new view would lose the rows above.
    EXPECT_EQ(page.chatView(), view);
    EXPECT_EQ(view->state().items.size(), 3) << "no second divider for the same loss";
    chat->Push(OpenAIStream({"ok"}));
    enter(*view, QStringLiteral("after refresh"));
    ASSERT_TRUE(waitIdle(*view));
    EXPECT_EQ(view->state().items.last().text, QStringLiteral("ok"));
}

TEST_F(AgentChatViewTest, RemovingTheViewLeavesNoCore) {
    // Mid-run.
    auto view = makeView();
    auto script = OpenAIStream({"never"});
    auto gate = gateFirstPart(script);
    chat->Push(script);
    enter(*view, QStringLiteral("hi"));
    ASSERT_TRUE(waitRequests(1));
    ASSERT_EQ(corePids().size(), 1);
    // Destroys the view while the model's answer is still held back, so a request is open at that
    // moment.
    view.reset();
    // The core ends on its own time after the view is gone, so its absence is waited for and not
    // checked at once.
    EXPECT_TRUE(waitNoCore());
    EXPECT_FALSE(agentPrefillHook().isSet());
    gate->Open();

    // While the session start is in flight.
    auto early = std::make_unique<AgentChatView>(&sshBus, &dataChanges, &pageContext, [](const AppRoute&) {});
    // Made by hand because makeView would wait until the start is over.
    early->show();
    // Waits for the process but not for the session. Without a process to begin with, the check
    // for none afterwards would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([] { return !corePids().isEmpty(); }, 10000));
    early.reset();
    EXPECT_TRUE(waitNoCore());
}

TEST_F(AgentChatViewTest, AGrowingReplyKeepsTheViewAtTheEndAtOnce) {
    auto view = makeView();
    QScrollBar* bar = view->rowList()->verticalScrollBar();
    // A list shorter than its window has maximum 0 and value 0, which would pass for "at the end"
    // without any scrolling.
    auto atEnd = [bar] { return bar->maximum() > 0 && bar->value() == bar->maximum(); };
    // At the end with no ease still to run: on a slow machine a new row's ease
    // can outlast the wait for the row, and a delta then only moves its end.
    auto settledAtEnd = [&] { return atEnd() && !view->easingToEnd(); };
    // Forty paragraphs are more than the 720 pixel high view can show, so there is a range to
    // scroll.
    std::string longText;
    for (int i = 0; i < 40; ++i)
        longText += "Line " + std::to_string(i) + " of the earlier answer.\n\n";
    chat->Push(OpenAIStream({longText}));
    enter(*view, QStringLiteral("first"));
    ASSERT_TRUE(waitIdle(*view));
    ASSERT_TRUE(QTest::qWaitFor(atEnd, 5000)) << "new rows ease to the end";

    const std::vector<std::string> deltas = {"Start.\n\n", "More.\n\nMore.\n\n", "Even more.\n\nAnd more.\n\n",
                                             "| a | b |\n|---|---|\n| 1 | 2 |\n\n", "End.\n"};
    auto script = OpenAIStream(deltas);
    std::vector<std::shared_ptr<Gate>> gates;
    for (std::size_t i = 1; i < deltas.size(); ++i) {
        gates.push_back(std::make_shared<Gate>());
        // Delta i travels in part i + 1, so gates[0] holds part 2 with the second delta. The first
        // delta goes out freely and opens the row that the others grow.
        script.parts[i + 1].gate = gates.back();
    }
    chat->Push(script);
    enter(*view, QStringLiteral("more"));
    // Rows 0 and 1 are the first exchange and row 2 is the new question, so the growing reply is
    // row 3.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state().streamingIndex == 3; }, 15000));
    ASSERT_TRUE(QTest::qWaitFor(settledAtEnd, 5000));
    auto* bubble = qobject_cast<AgentAssistantBubble*>(view->rowAt(3));
    ASSERT_TRUE(bubble);

    // Counting starts after "Start." has been applied, so opening gates[i] brings the count to i +
    // 1.
    int applied = 0;
    QObject::connect(view.get(), &AgentChatView::eventApplied, view.get(), [&](const AgentEventDto& e) {
        if (e.type == QLatin1String("assistant_delta"))
            ++applied;
    });
    // The last gate lets the end of the run out too, which drops the dots.
    for (std::size_t i = 0; i + 1 < gates.size(); ++i) {
        SCOPED_TRACE(i);
        const int before = bar->maximum();
        gates[i]->Open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return applied == static_cast<int>(i) + 1; }, 15000));
        // Draws the new piece now instead of at the end of the frame, so the layout can grow
        // before the checks.
        bubble->flush();
        // A change of height can pass through nested layouts, each posting a request for the next,
        // hence several passes. Sending just these events keeps timers from running, so an eased
        // scroll could not hide a view that failed to follow at once.
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_GT(bar->maximum(), before) << "the row grew";
        EXPECT_EQ(bar->value(), bar->maximum()) << "at the end as soon as the layout has grown";
    }
    gates.back()->Open();
    ASSERT_TRUE(waitIdle(*view));

    // Scrolled up by the reader: a growing reply still brings the view back
    // to the end.
    auto tail = OpenAIStream({"Another.\n\n", "Growing.\n\nGrowing.\n\n"});
    auto gate = std::make_shared<Gate>();
    tail.parts[2].gate = gate;
    chat->Push(tail);
    enter(*view, QStringLiteral("again"));
    // Four rows from the two earlier exchanges, the new question and the reply that has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state().items.size() == 6; }, 15000));
    ASSERT_TRUE(QTest::qWaitFor(settledAtEnd, 5000));
    // Set after the ease has settled; an animation still running would move the bar again and undo
    // the reader's scroll.
    bar->setValue(0);
    gate->Open();
    ASSERT_TRUE(waitIdle(*view));
    EXPECT_TRUE(QTest::qWaitFor(atEnd, 5000));
}

TEST(AgentAssistantBubbleFrames, RendersAtMostOncePerFrame) {
    AgentAssistantBubble bubble({QStringLiteral("assistant"), QStringLiteral("a"), std::nullopt}, AgentRowContext{});
    bubble.resize(400, 200);
    int renders = 0;
    QObject::connect(&bubble, &AgentAssistantBubble::rendered, &bubble, [&] { ++renders; });
    // Longer than two frames of 16 ms, so the loop below starts after a quiet frame.
    QTest::qWait(40);

    // The first change after a quiet frame is drawn at once; the rest of
    // the frame waits for its end and is drawn in one go. A machine slow
    // enough to spend frames (16 ms each) in the loop may draw once a frame.
    QString text = QStringLiteral("a");
    QElapsedTimer loop;
    loop.start();
    for (int i = 0; i < 10; ++i) {
        text += QStringLiteral(" word");
        bubble.setItem({QStringLiteral("assistant"), text, std::nullopt});
    }
    // Read before the event loop turns, so it holds the renders made directly inside setItem and
    // not the one waiting for the end of the frame.
    const int during = renders;
    EXPECT_GE(during, 1) << "the first change is drawn at once";
    // A loop of 5 ms gives 5 / 16 = 0 and allows one render; one of 35 ms gives 2 and allows
    // three.
    EXPECT_LE(during, 1 + loop.elapsed() / 16) << "at most one render a frame";
    auto shown = [&] {
        // Looked up on each call, so a segment widget replaced by a render does not leave a stale
        // pointer.
        auto* markdown = qobject_cast<AgentMarkdownView*>(bubble.segmentWidget(0));
        return markdown ? markdown->markdownText() : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == text; }, 1000));
    // An upper bound only: if the loop's last change was drawn directly, there is nothing left to
    // draw.
    EXPECT_LE(renders, during + 1) << "the rest of the frame in one go";
    const int drawn = renders;
    QTest::qWait(40);
    EXPECT_EQ(renders, drawn) << "nothing more after the last change";
}

TEST(AgentChatViewNoCore, ShowsTheNotReadyMessage) {
    // Declared first and so destroyed last: the resolver that finds no core stays in force for the
    // whole life of the view.
    ScopedCoreResolver none{noCoreResolver()};
    SshAgentBus ssh;
    DataChangeBus changes;
    PageContextBus context;
    AgentChatView view(&ssh, &changes, &context, [](const AppRoute&) {});
    view.show();
    // No event loop has turned since show, so the missing core has to be noticed within the call
    // and not after a wait.
    EXPECT_FALSE(view.isStarting());
    EXPECT_EQ(view.startError(), HalvoCoreRuntime::notReadyMessage());
    // The view itself is shown, so a false here means that the input, or a widget around it, is
    // hidden while there is no session to type into.
    EXPECT_FALSE(view.inputField()->isVisible());
}
