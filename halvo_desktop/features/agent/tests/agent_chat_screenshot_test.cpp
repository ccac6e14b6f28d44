// The chat view as a person sees it: a Chinese question, a streamed reply
// with a heading, a table and a bash block, and the thinking dots.
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "client/state/data_change_bus.h"
#include "client/state/ssh_agent_bus.h"
#include "features/agent/agent_chat_rows.h"
#include "features/agent/agent_chat_view.h"
#include "features/agent/tests/agent_chat_test_support.h"
#include "testing/glyph_check.h"
#include "ui/shared_panels.h"

using AgentChatScreenshot = AgentCoreFixture;

TEST_F(AgentChatScreenshot, QuestionReplyAndThinkingRow) {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no Simplified Chinese font: install fonts-wqy-microhei";
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));

    SshAgentBus ssh;
    DataChangeBus changes;
    PageContextBus context;
    auto paste = makeSshTextCallback([](const QString&) {});
    ssh.bindActiveTab(paste, QStringLiteral("prod-api-01"));
    context.push({QStringLiteral("servers"), std::nullopt, QStringLiteral("服务器列表"), std::nullopt});

    const std::vector<std::string> reply = {
        "## 负载检查\n\n", "prod-api-01 的负载如下：\n\n", "| 指标 | 数值 |\n|---|---|\n| load | 0.42 |\n| 内存 | 61% |\n\n",
        "执行下面的命令查看详情：\n\n```bash\nuptime && free -m\n```\n"};
    // The reply streams, then the model keeps the run going: the parts that
    // end the stream wait behind a gate.
    auto script = halvo::testing::OpenAIStream(reply);
    auto gate = std::make_shared<halvo::testing::Gate>();
    for (std::size_t i = reply.size(); i < script.parts.size(); ++i)
        script.parts[i].gate = gate;
    chat->Push(script);

    AgentChatView view(&ssh, &changes, &context, [](const AppRoute&) {});
    view.resize(460, 760);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.sessionId().isEmpty(); }, 15000));
    view.inputField()->setText(QStringLiteral("帮我看看 prod-api-01 的负载"));
    QTest::keyClick(view.inputField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.state().items.size() == 2 &&
                                             view.state().items[1].text.endsWith(QStringLiteral("```\n")); },
                                15000));
    auto* bubble = qobject_cast<AgentAssistantBubble*>(view.rowAt(1));
    ASSERT_TRUE(bubble);
    bubble->flush();
    QTest::qWait(400);  // the scroll animation and a few frames of the dots

    ASSERT_TRUE(view.isThinkingShown());
    ASSERT_EQ(bubble->segments().size(), 2);
    EXPECT_TRUE(bubble->segments()[1].isCommand);
    auto* block = qobject_cast<AgentCommandBlock*>(bubble->segmentWidget(1));
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->pasteButton()->isEnabled());
    EXPECT_EQ(block->pasteButton()->text(), QStringLiteral("贴到 SSH"));
    EXPECT_EQ(block->targetLabel()->sourceText(), QStringLiteral("将贴到 prod-api-01"));
    EXPECT_TRUE(everyGlyphPresent(QStringLiteral("帮我看看负载检查指标数值"), view.font()));

    const QImage shot = view.grab().toImage();
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/agent-chat.png")));

    // Without a bound terminal the block says so and cannot paste.
    ssh.unbindActiveTab(paste);
    EXPECT_FALSE(block->pasteButton()->isEnabled());
    EXPECT_EQ(block->targetLabel()->sourceText(), QStringLiteral("中间未打开 SSH 终端"));
    gate->Open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.state().running; }, 15000));
}
