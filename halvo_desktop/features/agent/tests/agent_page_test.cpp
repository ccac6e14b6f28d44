// The agent side panel on the real core: onboarding, the engine form, the
// cards and their actions, the engine manager and the chat view it hosts;
// then without a core.
#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QEnterEvent>
#include <QTcpServer>
#include <QTest>

#include "fake_chat.h"
#include "features/agent/agent_chat_view.h"
#include "features/agent/agent_page.h"
#include "features/agent/cards/quick_prompt_menu.h"
#include "features/agent/engine_form_dialog.h"
#include "features/agent/tests/agent_test_support.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

// Drives AgentPage by clicking its widgets and reads the outcome from its getters, the child
// process count and a fake HTTP provider. Engines are usually seeded through a SeedClient that is
// closed before the page is shown, so its process is not mistaken for one of the page's. Actions
// finish asynchronously, so a click is followed by a wait before the result is read. Callbacks for
// modal dialogs are registered before the click that opens the dialog.
struct Buses {
    SshAgentBus ssh;
    DataChangeBus data;
    PageContextBus context;
};

struct ShownPage {
    // Returns once the first load has ended, so tests can read cards and the chat view straight
    // away. EXPECT is used because gtest's ASSERT macros cannot be used in a constructor; a
    // timeout is recorded and the test goes on.
    ShownPage() : page(&buses.ssh, &buses.data, &buses.context) {
        page.resize(380, 720);
        page.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
        EXPECT_TRUE(QTest::qWaitFor([this] { return !page.loading(); }, 20000));
    }
    // Must stay above page: members are built in this order and destroyed in reverse, and the page
    // is given pointers into the buses.
    Buses buses;
    AgentPage page;
};

// Finds a card by engine id, so tests do not depend on card order. A miss records a failure and
// returns null; callers that use the result directly rely on the id being in the list.
EngineCard* cardOf(const QList<EngineCard*>& cards, const QString& id) {
    for (EngineCard* card : cards) {
        if (card->engine().id == id)
            return card;
    }
    ADD_FAILURE() << "no card " << id.toStdString();
    return nullptr;
}

// A port nothing listens on.
quint16 closedPort() {
    QTcpServer server;
    // Port 0 lets the system pick a free port. Closing the server releases it, so a later
    // connection finds no listener there unless another process has taken the port meanwhile.
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

void saveShot(QWidget* widget, const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Delivers pending events such as layout requests first, so the picture shows the current
    // state of the widget.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(widget->grab().toImage().save(folder + u'/' + name + QStringLiteral(".png")));
}

// An unset busyId means no action is running. This works right after a click because the page
// marks itself busy within the click; a false result means 30 seconds passed.
bool waitIdle(AgentPage& page) {
    return QTest::qWaitFor([&] { return !page.busyId(); }, 30000);
}

}  // namespace

TEST(AgentPage, NoEnginesGivesOnboardingAndTheFormsEngineBecomesActive) {
    RealCore core;
    halvo::testing::FakeChatServer chat;
    ShownPage shown;
    AgentPage& page = shown.page;
    EXPECT_EQ(page.objectName(), QStringLiteral("agent-side-panel"));
    ASSERT_NE(page.onboardingCard(), nullptr);
    EXPECT_TRUE(page.onboardingCard()->isVisible());
    EXPECT_EQ(page.warningBanner(), nullptr);
    EXPECT_TRUE(page.engineCards().isEmpty());
    EXPECT_EQ(page.chatView(), nullptr);
    EXPECT_TRUE(page.refreshButton()->isEnabled());
    for (IconButton* button : {page.refreshButton(), page.memoryButton(), page.engineManagerButton(),
                               page.addEngineButton()})
        EXPECT_FALSE(button->accessibleName().isEmpty());

    // A distinctive key can be searched for later: it must turn up in the provider's request
    // header, but not in the engine list or in widget texts.
    const QString canary = QStringLiteral(" sk-canary-7f3a ");
    whenModal<EngineFormDialog>([&](EngineFormDialog* d) {
        EXPECT_EQ(d->titleLabel()->text(), QStringLiteral("接入智能引擎"));
        EXPECT_EQ(d->saveButton()->text(), QStringLiteral("接入并启用"));
        // The surrounding spaces are deliberate: the stored label is later expected without them.
        d->labelEdit()->setText(QStringLiteral("  我的模型 "));
        d->baseUrlEdit()->setText(QString::fromStdString(chat.url()) + QStringLiteral("/v1"));
        d->modelEdit()->setText(QStringLiteral("gpt-x"));
        d->apiKeyEdit()->setText(canary);
        d->saveButton()->click();
    });
    page.onboardingCard()->findChild<QPushButton*>(QStringLiteral("connect-engine-button"))->click();
    // The chat view appears only after the save has gone through and the page has an active
    // engine, so it marks the end of the whole sequence.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.chatView() != nullptr; }, 20000));
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("引擎已接入"));
    EXPECT_EQ(page.notices()->tone(), NoticeTone::Muted);
    ASSERT_EQ(page.engines().size(), 1);
    EXPECT_EQ(page.activeId(), page.engines().first().id);
    EXPECT_EQ(page.engines().first().label, QStringLiteral("我的模型"));
    // The callback never touched a protocol field, so this is what the form submits when left
    // alone.
    EXPECT_EQ(page.engines().first().protocol, QStringLiteral("openai"));
    EXPECT_TRUE(page.engines().first().hasKey);
    EXPECT_EQ(page.onboardingCard(), nullptr);

    // The key reaches the provider as typed, and nowhere else.
    SeedClient seed;
    const HalvoJson list = seed.call("agent.engine.list");
    // Searching the whole serialized reply catches the key under any field name, nested ones
    // included.
    EXPECT_EQ(list.dump().find("sk-canary"), std::string::npos) << list.dump();
    // The reply is queued before the probe so that the fake provider has an answer ready.
    chat.Push(halvo::testing::OpenAIJson("OK"));
    const HalvoJson probe = seed.call("agent.engine.test", {{"id", page.activeId().toStdString()}});
    EXPECT_TRUE(probe.value("ok", false)) << probe.dump();
    // Exactly one request also shows that saving the engine and opening the chat view did not
    // contact the provider.
    ASSERT_EQ(chat.Requests().size(), 1u);
    // A missing header becomes an empty string, in which find returns npos, so that case fails
    // here too.
    EXPECT_NE(chat.Requests()[0].Header("authorization").value_or("").find("sk-canary-7f3a"), std::string::npos);
    for (const QString& text : allWidgetTexts())
        EXPECT_FALSE(text.contains(QStringLiteral("sk-canary"))) << text.toStdString();
}

TEST(AgentPage, CardsTheirLinesAndActions) {
    RealCore core;
    halvo::testing::FakeChatServer chat;
    SeedClient seed;
    // The first saved engine becomes active; removing it leaves none active.
    const QString first = seed.setEngine({{"type", "cli"}, {"cli_path", "/bin/true"}});
    const QString keyed = seed.setEngine({{"label", "Keyed"}, {"type", "api_key"}, {"protocol", "openai"},
                                          {"base_url", chat.url() + "/v1"}, {"model", "gpt-x"}, {"api_key", "k-1"}});
    // Saved without a protocol or a key: its detail line is expected to show the type, api_key,
    // where the keyed engine shows openai.
    const QString bare = seed.setEngine({{"label", "Bare"}, {"type", "api_key"}, {"model", "m2"},
                                         {"base_url", "http://127.0.0.1:" + std::to_string(closedPort())}});
    const QString unnamed = seed.setEngine({{"label", ""}, {"type", "cli"}, {"cli_path", "/opt/tools/claude"}});
    seed.call("agent.engine.remove", {{"id", first.toStdString()}});
    seed.close();

    ShownPage shown;
    AgentPage& page = shown.page;
    QStringList confirmations;
    bool answer = false;
    // Replaces the confirmation dialog. answer is captured by reference, so setting it to true
    // later changes the reply without installing a new callback.
    page.setConfirm([&](QWidget*, const QString& confirmLabel, const QString& message, const QString& title) {
        confirmations.push_back(title + u'|' + confirmLabel + u'|' + message);
        return answer;
    });
    ASSERT_EQ(page.engineCards().size(), 3);
    EXPECT_EQ(page.chatView(), nullptr);
    saveShot(&page, QStringLiteral("agent-panel-real-core"));
    struct Line {
        QString id;
        QString label;
        QString detail;
    };
    // One row for each form of the detail line: protocol, model and key state, the same with the
    // type standing in for the protocol, and CLI with its path. The empty label is shown as a
    // placeholder on the card.
    const Line lines[] = {
        {keyed, "Keyed", "openai · gpt-x · 已配置 Key"},
        {bare, "Bare", "api_key · m2 · 未配置 Key"},
        {unnamed, "(未命名引擎)", "CLI · /opt/tools/claude"},
    };
    for (const Line& line : lines) {
        EngineCard* card = cardOf(page.engineCards(), line.id);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->labelView()->sourceText(), line.label);
        EXPECT_EQ(card->detailView()->sourceText(), line.detail);
        EXPECT_EQ(card->badge(), nullptr);
        for (QPushButton* button : {card->switchButton(), card->testButton(), card->editButton(), card->deleteButton()})
            ASSERT_NE(button, nullptr);
    }

    // Tests: the fake provider answers, a closed port does not; the card
    // spins meanwhile.
    chat.Push(halvo::testing::OpenAIJson("OK"));
    cardOf(page.engineCards(), keyed)->testButton()->click();
    // No event loop runs between the click and these checks, so the busy state and the spinner
    // must be set inside the click handler.
    EXPECT_EQ(page.busyId(), keyed);
    EXPECT_NE(cardOf(page.engineCards(), keyed)->spinner(), nullptr);
    EXPECT_EQ(cardOf(page.engineCards(), keyed)->testButton(), nullptr);
    ASSERT_TRUE(waitIdle(page));
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("连通正常：Keyed"));
    EXPECT_EQ(page.notices()->tone(), NoticeTone::Muted);
    cardOf(page.engineCards(), bare)->testButton()->click();
    ASSERT_TRUE(waitIdle(page));
    EXPECT_TRUE(page.notices()->sourceText().startsWith(QStringLiteral("连通失败："))) << page.notices()->sourceText().toStdString();
    // The prefix is 5 characters long, so a longer text proves that a reason follows it.
    EXPECT_GT(page.notices()->sourceText().size(), 5);
    EXPECT_EQ(page.notices()->tone(), NoticeTone::Danger);

    // Cancelling the question sends nothing; the empty label stays empty in
    // the question and the notice.
    ASSERT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000));
    cardOf(page.engineCards(), unnamed)->deleteButton()->click();
    EXPECT_FALSE(page.busyId());
    EXPECT_EQ(childProcessCount(), 0);
    // takeLast also fails the test run if no question was asked, since the list would be empty.
    // The quotes enclose nothing because the real label is used here, not the card's placeholder.
    EXPECT_EQ(confirmations.takeLast(), QStringLiteral("删除引擎|删除|确认删除引擎「」？已保存的 API Key 也会一并清除。"));
    answer = true;
    cardOf(page.engineCards(), unnamed)->deleteButton()->click();
    ASSERT_TRUE(waitIdle(page));
    // The trailing space is the separator before the name, which is empty for this engine.
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("已删除 "));
    EXPECT_EQ(page.engineCards().size(), 2);
    EXPECT_EQ(page.chatView(), nullptr);

    // Switching shows the chat view at once.
    cardOf(page.engineCards(), bare)->switchButton()->click();
    ASSERT_TRUE(waitIdle(page));
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("已切换到 Bare"));
    EXPECT_EQ(page.activeId(), bare);
    ASSERT_NE(page.chatView(), nullptr);
    EXPECT_TRUE(page.chatView()->isVisible());
    // The cards and the chat view take turns: with an active engine the page lists no cards.
    EXPECT_TRUE(page.engineCards().isEmpty());
    // Only the chat view's session holds a core.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.chatView()->sessionId().isEmpty(); }, 20000));
    EXPECT_EQ(childProcessCount(), 1);
}

TEST(AgentPage, TheChatViewOutlivesReloadsAndActivationsAndGoesWithTheActiveEngine) {
    RealCore core;
    SeedClient seed;
    const QString one = seed.setEngine({{"label", "One"}, {"type", "cli"}, {"cli_path", "/bin/true"}});
    const QString two = seed.setEngine({{"label", "Two"}, {"type", "api_key"}, {"model", "m"}});
    seed.close();
    ShownPage shown;
    AgentPage& page = shown.page;
    ASSERT_EQ(page.activeId(), one);
    AgentChatView* const view = page.chatView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sessionId().isEmpty(); }, 20000));
    // The process ids serve as the identity of the chat's core. Comparing them later detects a
    // restart, which a plain count of one would miss.
    const QList<qint64> chatCore = childPids();
    ASSERT_EQ(chatCore.size(), 1);
    const QString session = view->sessionId();

    page.refreshButton()->click();
    // Gives the reload time to start its own process. Without the wait, the next condition could
    // hold before the reload had begun; with it, the condition waits until any extra process has
    // exited.
    QTest::qWait(300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return childPids() == chatCore; }, 10000));
    EXPECT_EQ(page.chatView(), view);
    EXPECT_EQ(view->sessionId(), session);

    // The manager's cards act through the page: activating the other engine
    // keeps the view; closing reloads silently and keeps it too.
    whenModal<EngineManagerDialog>([&](EngineManagerDialog* d) {
        ASSERT_EQ(d->cards().size(), 2);
        EXPECT_TRUE(d->cards().at(0)->active());
        EXPECT_NE(d->cards().at(0)->badge(), nullptr);
        EXPECT_EQ(d->cards().at(0)->switchButton(), nullptr);
        d->cards().at(1)->switchButton()->click();
        // The id alone is not enough: the action must also have ended before the dialog is closed,
        // so the check covers a settled page.
        EXPECT_TRUE(QTest::qWaitFor([&] { return page.activeId() == two && !page.busyId(); }, 20000));
        EXPECT_EQ(page.chatView(), view);
        d->closeButton()->click();
    });
    page.engineManagerButton()->click();
    EXPECT_EQ(page.activeId(), two);
    EXPECT_TRUE(QTest::qWaitFor([&] { return childPids() == chatCore; }, 10000));
    EXPECT_EQ(page.chatView(), view);
    EXPECT_EQ(view->sessionId(), session);

    // Removing the active engine leaves none active: the view goes, the
    // cards come back.
    QPointer<QWidget> watched(view);
    page.setConfirm([](QWidget*, const QString&, const QString&, const QString&) { return true; });
    whenModal<EngineManagerDialog>([&](EngineManagerDialog* d) {
        // Index 1 is engine Two, which the previous step made active.
        d->cards().at(1)->deleteButton()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page.busyId(); }, 20000));
        d->closeButton()->click();
    });
    page.engineManagerButton()->click();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(page.chatView(), nullptr);
    // Its session's core went with it.
    EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000));
    EXPECT_TRUE(page.activeId().isEmpty());
    ASSERT_EQ(page.engineCards().size(), 1);
    EXPECT_EQ(page.engineCards().first()->engine().id, one);
}

TEST(AgentPage, ManagerWithoutEnginesOffersTheFormAndTheFormCanBeCancelled) {
    RealCore core;
    ShownPage shown;
    AgentPage& page = shown.page;
    // Proves that the nested callback ran; otherwise a form that never opened would go unnoticed.
    bool formOpened = false;
    whenModal<EngineManagerDialog>([&](EngineManagerDialog* d) {
        EXPECT_TRUE(d->cards().isEmpty());
        ASSERT_NE(d->onboardingCard(), nullptr);
        // Registered from within the manager's callback because the form opens on top of the
        // manager. Cancelling the form returns control to the manager, which the helper call
        // around it is still handling.
        whenModal<EngineFormDialog>([&](EngineFormDialog* form) {
            formOpened = true;
            form->cancelButton()->click();
        });
        d->addButton()->click();
    });
    page.engineManagerButton()->click();
    EXPECT_TRUE(formOpened);
    EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000));
    // A cancelled form leaves no notice behind, neither success nor failure.
    EXPECT_EQ(page.notices()->sourceText(), QString());
    EXPECT_NE(page.onboardingCard(), nullptr);
}

TEST(AgentPage, WithoutACoreTheBannerAndEveryActionCarryTheNotReadyMessage) {
    const QString notReady = HalvoCoreRuntime::notReadyMessage();
    // Earlier processes must be gone first, or the zero count inside the block would say nothing
    // about this page.
    ASSERT_TRUE(childrenCollected());
    {
        // The override lasts until the end of this block, so the real core set up below is not
        // affected by it.
        ScopedCoreResolver none(noCoreResolver());
        ShownPage shown;
        ASSERT_NE(shown.page.warningBanner(), nullptr);
        EXPECT_EQ(shown.page.warningBanner()->text(), notReady);
        EXPECT_NE(shown.page.onboardingCard(), nullptr);
        EXPECT_EQ(childProcessCount(), 0);
    }
    // Cards loaded while the core was there; then it is gone.
    RealCore core;
    SeedClient seed;
    seed.setEngine({{"type", "cli"}, {"cli_path", "/bin/true"}});
    const QString other = seed.setEngine({{"label", "Other"}, {"type", "cli"}, {"cli_path", "/bin/true"}});
    // The first engine saved is active by default. Activating Other moves that role away, and
    // removing Other then leaves the first engine saved but inactive, which makes the page show
    // its card instead of a chat view.
    seed.call("agent.engine.activate", {{"id", other.toStdString()}});
    seed.call("agent.engine.remove", {{"id", other.toStdString()}});
    seed.close();
    ShownPage shown;
    AgentPage& page = shown.page;
    ASSERT_EQ(page.engineCards().size(), 1);
    // Lets the processes used for loading finish before the core is taken away, so the final zero
    // count covers the failed actions alone.
    ASSERT_TRUE(childrenCollected());
    ScopedCoreResolver none(noCoreResolver());
    page.setConfirm([](QWidget*, const QString&, const QString&, const QString&) { return true; });
    // Pairs each card button, as a pointer to its getter, with the prefix its failure notice must
    // carry. For the test button the full text is 测试失败： followed by the not-ready message.
    const std::pair<QPushButton* (EngineCard::*)() const, QString> actions[] = {
        {&EngineCard::testButton, QStringLiteral("测试失败：")},
        {&EngineCard::switchButton, QStringLiteral("切换失败：")},
        {&EngineCard::deleteButton, QStringLiteral("删除失败：")},
    };
    // The card and its button are fetched anew on each round, so no pointer is kept across an
    // action that may change them.
    for (const auto& [button, prefix] : actions) {
        (page.engineCards().first()->*button)()->click();
        ASSERT_TRUE(waitIdle(page));
        EXPECT_EQ(page.notices()->sourceText(), prefix + notReady);
        EXPECT_EQ(page.notices()->tone(), NoticeTone::Danger);
    }
    // The confirmed deletion failed as well, so the card must still be there.
    EXPECT_EQ(page.engineCards().size(), 1);
    EXPECT_EQ(childProcessCount(), 0);
}

TEST(AgentPage, AQuickPromptFillsTheShownChatInputWithoutSending) {
    RealCore core;
    QWidget card;
    auto* menu = new QuickPromptMenu(quickPromptsFor(QStringLiteral("servers")),
                                     {{QStringLiteral("server_id"), QStringLiteral("s-1")},
                                      {QStringLiteral("server_name"), QStringLiteral("web-01")}},
                                     prefillAgentInput, &card);
    // Acts out the user's steps: the pointer enters the card, the button is clicked, and once the
    // menu exists the entry at the given index is triggered. The ASSERT leaves only this lambda,
    // not the test.
    const auto choose = [&](int entry) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&card, &enter);
        menu->button()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->openMenu() != nullptr; }, 5000));
        QMenu* list = menu->openMenu();
        list->actions().at(entry)->trigger();
        // Triggering an action from code does not close the popup, so it is hidden by hand before
        // the next use.
        list->hide();
    };
    card.show();
    {
        // No chat view: the choice goes nowhere.
        ShownPage shown;
        ASSERT_EQ(shown.page.chatView(), nullptr);
        // There is no input to check here; the step passes if choosing an entry without a chat
        // view does no harm. This page is destroyed at the end of the block, before the next one
        // is built.
        choose(0);
    }

    SeedClient seed;
    seed.setEngine({{"label", "One"}, {"type", "cli"}, {"cli_path", "/bin/true"}});
    seed.close();
    ShownPage shown;
    AgentChatView* view = shown.page.chatView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sessionId().isEmpty(); }, 20000));
    EXPECT_TRUE(view->inputField()->text().isEmpty());
    choose(1);
    // Entry 1 has its server id filled in from the context given to the menu, here s-1.
    EXPECT_EQ(view->inputField()->text(), QStringLiteral("列出 server_id=s-1 最近 24h 的告警"));
    // A send would take effect asynchronously, so the wait gives one time to show up in the items
    // before they are checked for being empty.
    QTest::qWait(200);
    EXPECT_TRUE(view->state().items.isEmpty()) << "nothing was sent";
    EXPECT_FALSE(view->state().running);
}
