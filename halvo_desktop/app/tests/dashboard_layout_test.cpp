// The whole window at the sizes people use, with the agent panel beside the
// page: nothing overlaps and every button can be pressed, in dark Chinese and
// light English. PNGs of every case go to the test's build folder
// (screenshots/) for a person to look at.
#include <algorithm>
#include <functional>
#include <span>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/dashboard_screen.h"
#include "app/navigation_rail.h"
#include "client/rpc/halvo_rpc_client.h"
#include "client/state/page_context_bus.h"
#include "client/state/ssh_agent_bus.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "features/agent/agent_chat_rows.h"
#include "features/agent/agent_chat_view.h"
#include "features/agent/agent_page.h"
#include "features/agent/cards/quick_prompt_menu.h"
#include "features/agent/cards/tool_cards.h"
#include "features/ssh/ssh_page.h"
#include "testing/layout_checks.h"
#include "testing/page_test_support.h"
#include "testing/rpc_test_support.h"
#include "testing/seed_records.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"
#include "ui/context_badge.h"
#include "ui/shared_panels.h"

namespace {

struct Look {
    const char* name;
    AppThemeMode theme;
    AppLanguagePreference language;
};
constexpr Look kLooks[] = {
    {"zh-dark", AppThemeMode::Dark, AppLanguagePreference::Chinese},
    {"en-light", AppThemeMode::Light, AppLanguagePreference::English},
};

struct WindowCase {
    const char* name;
    QSize size;
    double chosenPanel;
};
// At 1024 the panel is as narrow as it gets whatever the user chose; at 1920
// the panel as it opens and dragged to its widest (the page at its narrowest
// beside it); the window's usual first size between them.
constexpr WindowCase kWindows[] = {
    {"1024x700", {1024, 700}, AgentPanelLayout::kInitialPanel},
    {"1920x1080", {1920, 1080}, AgentPanelLayout::kInitialPanel},
    {"1920x1080-widest-panel", {1920, 1080}, AgentPanelLayout::kMaxPanel},
    {"1440x900", {1440, 900}, AgentPanelLayout::kInitialPanel},
};
// The two ends: 1024x700 and 1920x1080 as the panel opens.
constexpr std::span<const WindowCase> kEnds(kWindows, 2);

void applyLook(const Look& look) {
    appThemeMode().setValue(look.theme);
    appLanguagePreference().setValue(look.language);
    QCoreApplication::sendPostedEvents();
}

// Drags the panel's handle to the chosen width.
void choosePanelWidth(DashboardScreen& dashboard, double width) {
    emit dashboard.resizeHandle()->dragUpdated(dashboard.agentPanelWidth() - width);
    emit dashboard.resizeHandle()->dragEnded();
}

void settle(int ms = 150) {
    QCoreApplication::sendPostedEvents();
    QTest::qWait(ms);
}

// Shows the dashboard at each window size in each look, the panel dragged to
// the case's width, and runs check with the case's name ("1024x700-zh-dark").
void atEachSize(DashboardScreen& dashboard, std::span<const WindowCase> windows,
                const std::function<void(const WindowCase&, const QString&)>& check) {
    for (const WindowCase& window : windows) {
        for (const Look& look : kLooks) {
            const QString name = QStringLiteral("%1-%2").arg(QString::fromLatin1(window.name), QString::fromLatin1(look.name));
            SCOPED_TRACE(name.toStdString());
            applyLook(look);
            // A drag never goes past the room the window has: size first.
            showForLayoutCheck(dashboard, window.size);
            choosePanelWidth(dashboard, window.chosenPanel);
            settle(300);
            check(window, name);
        }
    }
}

QString screenshotFolder() {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
}

// Notices float over what is under them by design; they are checked on
// their own. The agent's quick-prompt button keeps its own small size: it
// shows only under the pointer.
LayoutCheckOptions withoutOverlays(const QWidget& window) {
    LayoutCheckOptions options;
    for (NoticeArea* notice : window.findChildren<NoticeArea*>())
        options.ignored << notice;
    for (QuickPromptMenu* prompt : window.findChildren<QuickPromptMenu*>())
        options.ignored << prompt;
    return options;
}

QRect inWindow(const QWidget* widget) {
    return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

}  // namespace

// Every section of the rail, at each window size, in both looks, with the
// chat view in the agent panel (its context badge shows the page).
TEST(DashboardLayout, EverySectionBesideTheAgentPanel) {
    TemporaryCoreEnvironment home;
    ScopedCoreResolver resolver(environmentCoreResolver());
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    {
        std::unique_ptr<HalvoRpcClient> client = resolveCore().createClient();
        ASSERT_FALSE(
            seedServerWithService(*client, QStringLiteral("prod-api-01"), QStringLiteral("10.20.30.41"), 22, 443).isEmpty());
        QObject receiver;
        // An engine, so the panel shows the chat and its input bar; nothing
        // is sent to it.
        SetAgentEngineRequest engine;
        engine.label = QStringLiteral("Claude");
        engine.type = QStringLiteral("api_key");
        engine.protocol = QStringLiteral("anthropic");
        engine.baseUrl = QStringLiteral("http://127.0.0.1:9");
        engine.model = QStringLiteral("claude-sonnet-4-6");
        engine.apiKey = QStringLiteral("k");
        Awaited<AgentEngineDto> set;
        client->setAgentEngine(engine, &receiver, set.handler());
        ASSERT_FALSE(set.value().id.isEmpty());
        client->close();
    }

    DashboardScreen dashboard(std::nullopt, nullptr);
    showForLayoutCheck(dashboard, kWindows[0].size);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dashboard));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard.serversResult() && !dashboard.loadingServers(); }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        AgentChatView* chat = dashboard.agentPage()->chatView();
        return chat && !chat->sessionId().isEmpty();
    }, 15000));
    const QString folder = screenshotFolder();

    atEachSize(dashboard, kWindows, [&](const WindowCase& window, const QString& size) {
        dashboard.notices()->showStickyNotice(
            QStringLiteral("nginx stop 操作失败：Job for nginx.service failed because the control process exited with error "
                           "code. See \"systemctl status nginx.service\" and \"journalctl -xeu nginx.service\" for details."),
            NoticeTone::Danger);
        for (AppSection section : kAppSections) {
            const QString name = size + u'-' + sectionName(section);
            SCOPED_TRACE(name.toStdString());
            dashboard.showSection(section);
            settle(400);
            ASSERT_EQ(dashboard.size(), window.size);
            // The rail, the page, the handle and the panel side by side.
            EXPECT_EQ(dashboard.rail()->geometry().right() + 1, dashboard.mainArea()->x());
            EXPECT_EQ(dashboard.mainArea()->geometry().right() + 1, dashboard.resizeHandle()->x());
            EXPECT_EQ(dashboard.resizeHandle()->geometry().right() + 1, dashboard.agentPage()->x());
            EXPECT_EQ(dashboard.agentPage()->geometry().right() + 1, window.size.width());
            EXPECT_GE(dashboard.mainArea()->width(), AgentPanelLayout::kMinMain);
            EXPECT_EQ(dashboard.agentPage()->width(),
                      qRound(AgentPanelLayout::panelWidth(window.chosenPanel, dashboard.maxPanel())));

            EXPECT_TRUE(layoutHolds(dashboard, withoutOverlays(dashboard)));
            // A notice that stays (a failure to read) sits over the page,
            // above it, clear of the rail and the agent panel.
            NoticeArea* notice = dashboard.notices();
            ASSERT_TRUE(notice->isVisible());
            EXPECT_TRUE(inWindow(dashboard.mainArea()).contains(inWindow(notice)));
            EXPECT_EQ(dashboard.mainArea()->childAt(notice->geometry().center()), notice);
            // The context badge's title, cut short in a narrow panel, is
            // whole in its tooltip.
            auto* badge = dashboard.agentPage()->findChild<ContextBadge*>();
            ASSERT_TRUE(badge);
            if (badge->isVisible()) {
                EXPECT_EQ(badge->titleView()->toolTip(), badge->titleView()->fullText());
            }
            EXPECT_TRUE(dashboard.grab().save(folder + QStringLiteral("/dashboard-") + name + QStringLiteral(".png")));
        }
    });
    appLanguagePreference().setValue(AppLanguagePreference::System);
    appThemeMode().setValue(AppThemeMode::System);
}

namespace {

HalvoJson agentEvent(HalvoJson params) {
    params["session_id"] = "s1";
    return {{"method", "agent.event"}, {"params", std::move(params)}};
}

// What a person gets back on a slow site: a long reply with a table and a
// command to paste, then a risky step waiting for a decision.
std::string longReply() {
    return "## 排查结果\n\n"
           "prod-api-01 在过去 30 分钟里 nginx 的 502 明显增多，上游 api 进程的内存持续上涨，"
           "怀疑是最近一次发布引入的连接泄漏。The upstream keeps its connections open after each request, "
           "so the worker pool runs dry under load and new requests wait until they time out.\n\n"
           "| 指标 | 当前 | 正常范围 | 说明 |\n|---|---|---|---|\n"
           "| load (1m) | 7.82 | < 4 | CPU 繁忙 |\n"
           "| 内存 | 91% | < 75% | api 进程占 5.1 GiB |\n"
           "| 502 / 分钟 | 148 | 0 | 来自 /api/orders |\n"
           "| 打开的连接 | 4,812 | < 1,000 | 多数处于 CLOSE_WAIT |\n\n"
           "先看一下连接的状态分布：\n\n"
           "```bash\nss -tan state close-wait '( sport = :8080 )' | wc -l\n```\n\n"
           "确认之后，重启 api 服务可以先缓解，但根因需要回滚或修复发布。\n";
}

HalvoJson conversationScenario() {
    const HalvoJson send = {
        {"events",
         {agentEvent({{"type", "assistant_message"}, {"text", longReply()}}),
          agentEvent({{"type", "tool_proposed"}, {"step_id", "step_1"}, {"tool", "run_service_operation"},
                      {"display", "服务 api：restart（服务器 prod-api-01）"}, {"command", "systemctl restart api"},
                      {"server_id", "s1"}, {"auto_approved", false}, {"mutating", true}, {"risk_level", "high"}}),
          agentEvent({{"type", "awaiting_confirm"}, {"step_id", "step_1"}})}},
        {"result", {{"session_id", "s1"}, {"status", "running"}}}};
    const HalvoJson engines = {
        {"active_id", "e1"},
        {"engines",
         {{{"id", "e1"}, {"label", "Claude"}, {"type", "api_key"}, {"protocol", "anthropic"},
           {"base_url", "https://api.anthropic.com"}, {"model", "claude-sonnet-4-6"}, {"has_key", true}}}}};
    const HalvoJson server = {{"id", "s1"}, {"name", "prod-api-01"}, {"host", "10.20.30.41"}, {"port", 22},
                              {"username", "ops"}, {"auth_type", "password"}, {"status", "online"}};
    const std::string login =
        "Last login: Fri Dec 18 09:12:44 2026 from 10.20.0.8\r\n"
        "ops@prod-api-01:~$ systemctl status api --no-pager | head -3\r\n"
        "\x1b[1;32m●\x1b[0m api.service - Orders API\r\n"
        "     Loaded: loaded (/etc/systemd/system/api.service; enabled)\r\n"
        "     Active: \x1b[1;32mactive (running)\x1b[0m since Thu 2026-12-17 22:03:11 UTC; 11h ago\r\n"
        "ops@prod-api-01:~$ ";
    const HalvoJson ok = {{"result", {{"status", "ok"}}}};
    // Whatever is typed or pasted, the shell answers with a few lines: the
    // agent panel captures them for the next message.
    const HalvoJson written = {
        {"events",
         {{{"method", "ssh.shell.output"},
           {"params", {{"session_id", "sess-1"},
                       {"output", "ss -tan state close-wait '( sport = :8080 )' | wc -l\r\n4791\r\nops@prod-api-01:~$ "},
                       {"closed", false},
                       {"error", ""}}}}}},
        {"result", {{"status", "ok"}}}};
    // Two more tabs, one with a long Chinese name, crowd the tab strip.
    const HalvoJson unreachable = {{"id", "s4"}, {"name", "edge-gw-01"}, {"host", "203.0.113.77"}, {"port", 22},
                                   {"username", "root"}, {"auth_type", "password"}, {"status", "offline"}};
    const HalvoJson more[] = {
        {{"id", "s2"}, {"name", "生产数据库-主库-华东二区"}, {"host", "10.20.30.52"}, {"port", 22}, {"username", "dba"},
         {"auth_type", "password"}, {"status", "online"}},
        {{"id", "s3"}, {"name", "db-replica-02.internal.example.com"}, {"host", "10.20.30.53"}, {"port", 2222},
         {"username", "ops"}, {"auth_type", "password"}, {"status", "online"}}};
    const auto opened = [](const char* session, const std::string& output) {
        return HalvoJson{{"result", {{"session_id", session}, {"output", output}}}};
    };
    return {{"servers.list", {{"result", HalvoJson::array({server, more[0], more[1], unreachable})}}},
            {"audit.list", {{"result", HalvoJson::array()}}},
            {"ssh.shell.open",
             {{"by", "server_id"},
              {"cases",
               {{"s1", opened("sess-1", login)},
                {"s2", opened("sess-2", "dba@db-primary:~$ ")},
                {"s3", opened("sess-3", "ops@db-replica-02:~$ ")},
                {"s4",
                 {{"error",
                   {{"code", "ssh_failed"},
                    {"message", "dial tcp 203.0.113.77:22: connect: connection timed out after 10s (no route to host)"},
                    {"trace_id", "rpc-9"}}}}}}}}},
            {"ssh.shell.write", written},
            {"ssh.shell.resize", ok},
            {"ssh.shell.close", {{"result", {{"operation_id", "op"}, {"status", "ok"}}}}},
            {"agent.engine.list", {{"result", engines}}},
            {"agent.session.start", {{"result", {{"session_id", "s1"}, {"title", ""}, {"message_count", 0}}}}},
            {"agent.message.send", send}};
}

}  // namespace

// The SSH page with a terminal tab and, beside it, a conversation as it
// looks mid-task: a long reply with a table and a command, a risky step
// with its buttons, the capture chip and the paste notice.
TEST(DashboardLayout, TerminalTabBesideAConversation) {
    UseCore core("HALVO_FAKE_CORE");
    FakeCoreScenario fake(conversationScenario());
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    applyLook(kLooks[0]);

    DashboardScreen dashboard(std::nullopt, nullptr);
    showForLayoutCheck(dashboard, kWindows[0].size);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dashboard));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard.serversResult() && !dashboard.loadingServers(); }, 15000));
    SSHPage* ssh = dashboard.sshPage();
    for (const char* id : {"s2", "s3"}) {
        dashboard.openServerAction(AppSection::Ssh, QString::fromLatin1(id), QString());
        ASSERT_TRUE(QTest::qWaitFor([&] { return ssh->activeTab() && ssh->activeTab()->sessionId; }, 15000));
    }
    dashboard.openServerAction(AppSection::Ssh, QStringLiteral("s1"), QStringLiteral("prod-api-01"));
    ASSERT_EQ(ssh->tabs().size(), 3u);
    ASSERT_EQ(ssh->activeTab()->serverId, QStringLiteral("s1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ssh->activeTab() && ssh->activeTab()->sessionId; }, 15000));

    AgentChatView* chat = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        chat = dashboard.agentPage()->chatView();
        return chat && !chat->sessionId().isEmpty();
    }, 15000));
    chat->inputField()->setText(QStringLiteral("prod-api-01 上 502 变多了，帮我看看"));
    QTest::keyClick(chat->inputField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat->state().pendingConfirmation.has_value(); }, 15000));
    auto* reply = qobject_cast<AgentAssistantBubble*>(chat->rowAt(1));
    ASSERT_TRUE(reply);
    reply->flush();
    auto* step = qobject_cast<AgentToolCard*>(chat->rowAt(2));
    ASSERT_TRUE(step);
    auto* command = reply->findChild<AgentCommandBlock*>();
    ASSERT_TRUE(command);

    const QString folder = screenshotFolder();
    atEachSize(dashboard, kEnds, [&](const WindowCase& window, const QString& name) {
        // The command goes to the open terminal, and the notice says so.
        command->pasteButton()->click();
        ASSERT_TRUE(chat->notices()->isVisible());
        EXPECT_TRUE(chat->notices()->sourceText().startsWith(QStringLiteral("已贴到 prod-api-01")));
        // The pasted line's output is captured for the next message.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard.sshAgentBus()->hasCapture(); }, 15000));
        settle();
        // The status line outlives a change of language.
        EXPECT_TRUE(ssh->statusLine().contains(QStringLiteral("ops@10.20.30.41:22")))
            << ssh->statusLine().toStdString();

        ASSERT_TRUE(step->approveButton() && step->rejectButton());
        for (QWidget* part : {static_cast<QWidget*>(step->approveButton()), static_cast<QWidget*>(step->rejectButton()),
                              static_cast<QWidget*>(chat->inputField()), static_cast<QWidget*>(chat->sendButton())})
            EXPECT_TRUE(part->isVisible());
        EXPECT_TRUE(layoutHolds(dashboard, withoutOverlays(dashboard)));
        // The notice floats over the rows, never over the input bar.
        const QRect input = inWindow(chat->inputField()->parentWidget());
        EXPECT_FALSE(inWindow(chat->notices()).intersects(input));
        EXPECT_LE(input.bottom(), window.size.height() - 1);
        // So does the capture chip; like the paste target it is cut short
        // in a narrow panel and whole in its tooltip.
        ElidedText* capture = nullptr;
        for (ElidedText* text : chat->findChildren<ElidedText*>()) {
            if (text->isVisible() && text->sourceText().startsWith(QStringLiteral("已捕获")))
                capture = text;
        }
        ASSERT_TRUE(capture);
        EXPECT_FALSE(inWindow(capture).intersects(input));
        EXPECT_EQ(capture->toolTip(), capture->fullText());
        EXPECT_EQ(command->targetLabel()->toolTip(), command->targetLabel()->fullText());
        // Three tabs share the strip; each name is whole in its tooltip.
        for (const SSHPage::TabPtr& tab : ssh->tabs()) {
            ServerTabButton* button = ssh->tabButton(tab->serverId);
            ASSERT_TRUE(button);
            EXPECT_TRUE(button->isVisible());
            EXPECT_EQ(button->toolTip(), button->label());
        }

        EXPECT_TRUE(dashboard.grab().save(folder + QStringLiteral("/ssh-and-agent-") + name + QStringLiteral(".png")));
    });

    // A tab whose connection failed: the banner, the error in the status
    // line and the reconnect button share the page with the other tabs.
    dashboard.openServerAction(AppSection::Ssh, QStringLiteral("s4"), QStringLiteral("edge-gw-01"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ssh->activeTab()->serverId == u"s4" && ssh->activeTab()->error; }, 15000));
    atEachSize(dashboard, kEnds, [&](const WindowCase&, const QString& name) {
        EXPECT_FALSE(ssh->bannerText().isEmpty());
        EXPECT_TRUE(ssh->reconnectButton()->isVisible());
        // Four tabs scroll sideways; the active one is in view, whole.
        ServerTabButton* active = ssh->tabButton(QStringLiteral("s4"));
        ASSERT_TRUE(active);
        EXPECT_EQ(active->visibleRegion().boundingRect(), active->rect());
        // A tab at the strip's edge is partly scrolled away, as in any
        // scrolled row; the rest must hold.
        LayoutCheckOptions options = withoutOverlays(dashboard);
        for (const SSHPage::TabPtr& tab : ssh->tabs()) {
            ServerTabButton* button = ssh->tabButton(tab->serverId);
            if (button && button->visibleRegion().boundingRect() != button->rect())
                options.ignored << button;
        }
        EXPECT_TRUE(layoutHolds(dashboard, options));
        EXPECT_TRUE(dashboard.grab().save(folder + QStringLiteral("/ssh-failed-tab-") + name + QStringLiteral(".png")));
    });
    appLanguagePreference().setValue(AppLanguagePreference::System);
    appThemeMode().setValue(AppThemeMode::System);
}

// Before an engine is active the panel lists the engines, each with its
// actions, or asks to connect one: both fit the narrowest panel.
TEST(DashboardLayout, EngineListAndOnboardingInThePanel) {
    UseCore core("HALVO_FAKE_CORE");
    const HalvoJson twoEngines = {
        {"active_id", ""},
        {"engines",
         {{{"id", "e1"}, {"label", "Claude 官方 (team account, eu-west)"}, {"type", "api_key"}, {"protocol", "anthropic"},
           {"base_url", "https://api.anthropic.com"}, {"model", "claude-sonnet-4-6"}, {"has_key", true}},
          {{"id", "e2"}, {"label", "本机 Codex"}, {"type", "cli"}, {"cli_path", "/usr/local/bin/codex"}}}}};
    struct Panel {
        const char* name;
        HalvoJson engines;
        int cards;
    };
    const Panel panels[] = {
        {"engines", twoEngines, 2},
        {"onboarding", {{"active_id", ""}, {"engines", HalvoJson::array()}}, 0},
    };
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    const QString folder = screenshotFolder();
    for (const Panel& panel : panels) {
        FakeCoreScenario fake({{"servers.list", {{"result", HalvoJson::array()}}},
                               {"agent.engine.list", {{"result", panel.engines}}}});
        DashboardScreen dashboard(std::nullopt, nullptr);
        showForLayoutCheck(dashboard, kWindows[0].size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dashboard.agentPage()->loading(); }, 15000));
        ASSERT_EQ(dashboard.agentPage()->engineCards().size(), panel.cards);
        atEachSize(dashboard, kEnds, [&](const WindowCase&, const QString& size) {
            const QString name = QString::fromLatin1(panel.name) + u'-' + size;
            EXPECT_TRUE(layoutHolds(*dashboard.agentPage(), withoutOverlays(dashboard)));
            for (EngineCard* card : dashboard.agentPage()->engineCards()) {
                // The name stays readable: the actions move below it
                // rather than squeeze it to a letter or two.
                EXPECT_GE(card->labelView()->width(), std::min(card->labelView()->maximumWidth(), 120))
                    << card->labelView()->fullText().toStdString();
                EXPECT_EQ(card->labelView()->toolTip(), card->labelView()->fullText());
                for (QPushButton* action :
                     {card->switchButton(), card->testButton(), card->editButton(), card->deleteButton()}) {
                    ASSERT_TRUE(action);
                    EXPECT_GE(action->width(), action->fontMetrics().horizontalAdvance(action->text()))
                        << action->text().toStdString();
                }
            }
            EXPECT_TRUE(dashboard.grab().save(folder + QStringLiteral("/agent-panel-") + name + QStringLiteral(".png")));
        });
    }
    appLanguagePreference().setValue(AppLanguagePreference::System);
    appThemeMode().setValue(AppThemeMode::System);
}
