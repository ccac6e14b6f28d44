// The quick-prompt table, renderPrompt and the hover menu cards carry.
#include <QAction>
#include <QDir>
#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "features/agent/cards/quick_prompt_menu.h"
#include "features/agent/quick_prompts.h"
#include "testing/glyph_check.h"

namespace {

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// Finds a prompt by its label, so the cases below do not depend on row positions. A missing label
// records a failure and gives an empty prompt, which lets the remaining cases run.
QuickPrompt promptOf(const QString& pageKey, const QString& label) {
    for (const QuickPrompt& prompt : quickPromptsFor(pageKey)) {
        if (prompt.label == label)
            return prompt;
    }
    ADD_FAILURE() << "no prompt " << label.toStdString();
    return {};
}

// A card with the menu in its corner, on screen.
struct Card {
    // The menu is built as a child of the card, which owns it. Its callback captures this object,
    // so a Card has to stay where it was made.
    explicit Card(QList<QuickPrompt> prompts) {
        auto* row = new QHBoxLayout(&card);
        row->addStretch(1);
        // These values fill the placeholders: a prompt with {server_id} comes out with s-1.
        menu = new QuickPromptMenu(std::move(prompts), {{QStringLiteral("server_id"), QStringLiteral("s-1")},
                                                        {QStringLiteral("server_name"), QStringLiteral("web-01")}},
                                   [this](const QString& text) { chosen.push_back(text); }, &card);
        row->addWidget(menu, 0, Qt::AlignTop);
        card.resize(320, 120);
        card.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&card));
        // The pointer starts wherever the platform put it; take it off.
        QTest::qWait(20);
        hover(false);
        // Leaves time for a fade started by the leave event to finish, so the tests begin from a
        // settled, hidden button.
        QTest::qWait(150);
    }
    // Sends the events straight to the card, which makes the hover state independent of the real
    // pointer. They go to the card and not the menu, because it is the card's hover that counts.
    void hover(bool in) {
        if (in) {
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), card.mapToGlobal(QPointF(10, 10)));
            QApplication::sendEvent(&card, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&card, &leave);
        }
    }
    // A real click through the window, where the button is drawn.
    void clickWhereTheButtonIs() {
        // The card is the window, so its coordinates are the window's. Clicking the window lets Qt
        // choose the receiving widget; a click sent to the button directly would skip the mouse
        // transparency under test.
        const QPoint at = menu->button()->mapTo(&card, menu->button()->rect().center());
        QTest::mouseClick(card.windowHandle(), Qt::LeftButton, {}, at);
    }

    QWidget card;
    QuickPromptMenu* menu;
    QStringList chosen;
};

}  // namespace

TEST(QuickPrompts, TableKeepsItsKeysOrderAndRows) {
    QStringList keys;
    QList<int> counts;
    // The table is walked in its own order, and the comparison below fixes that order, not just
    // the set of keys.
    for (const auto& [key, prompts] : quickPrompts()) {
        keys.push_back(key);
        counts.push_back(int(prompts.size()));
    }
    EXPECT_EQ(keys, (QStringList{"servers", "services", "alerts", "scan", "audit", "cmdb"}));
    EXPECT_EQ(counts, (QList<int>{4, 4, 4, 3, 3, 2}));
    EXPECT_EQ(quickPromptsFor(QStringLiteral("audit")).last(),
              (QuickPrompt{QStringLiteral("重放这条命令"),
                           QStringLiteral("我想在 server_id={server_id} 上重放命令: {command}（高危，需确认）")}));
    // An unknown page gives an empty list and no failure, which the menu in turn shows as nothing.
    EXPECT_TRUE(quickPromptsFor(QStringLiteral("ssh")).isEmpty());
}

// A placeholder is a name in braces made of ASCII letters, digits and underscores, not starting
// with a digit. A known name becomes its value, an unknown one disappears with its braces, and
// other text in braces stays.
TEST(QuickPrompts, RenderFillsNamesInOnePass) {
    using Values = QHash<QString, QString>;
    struct Case {
        const char* what;
        QuickPrompt prompt;
        Values values;
        QString expected;
    };
    // With server_id set to "{server_name}", a second pass would turn the inserted text into web;
    // one pass leaves it. In "{{A1}}" the inner part becomes Z and the outer braces stay, giving
    // "{Z}". The odd names have values too, so it is their form that keeps them from being filled.
    const Case cases[] = {
        {"service card", promptOf("services", "看最近日志"),
         {{"server_id", "s-1"}, {"service_name", "nginx"}},
         "查看 server_id=s-1 上 service_name=nginx 的最近 200 行日志"},
        {"missing scan id", promptOf("scan", "对比上次结果"), {{"server_id", "s-1"}},
         "把扫描 id= 和上一次同 server 的扫描结果做对比"},
        {"placeholder not passed goes with its braces", promptOf("alerts", "分析根因"), {{"alert_id", "a-9"}},
         "分析告警 id=a-9（）的可能根因，并给出建议"},
        {"a value is not filled again", promptOf("servers", "扫一下这台"),
         {{"server_id", "{server_name}"}, {"server_name", "web"}}, "对 server_id={server_name}（web）做一次轻量扫描"},
        {"only ASCII names in braces", {"x", "{ a}{a-b}{名字}{1x}{ü}{_ok}{A1}{}{{A1}}"},
         {{"_ok", "Y"}, {"A1", "Z"}, {"名字", "N"}, {"1x", "Q"}, {"ü", "U"}, {" a", "S"}},
         "{ a}{a-b}{名字}{1x}{ü}YZ{}{Z}"},
        {"no placeholders", {"x", "plain text"}, {{"server_id", "s"}}, "plain text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renderPrompt(c.prompt, c.values), c.expected) << c.what;
}

// With no prompts there is no button and no space taken in a layout. Showing a parent also shows
// children that were not hidden explicitly, so the menu must have hidden itself to stay invisible
// here.
TEST(QuickPromptMenu, WithoutPromptsItShowsNothing) {
    QWidget card;
    QuickPromptMenu menu({}, {}, [](const QString&) { ADD_FAILURE() << "chosen"; }, &card);
    EXPECT_EQ(menu.button(), nullptr);
    EXPECT_EQ(menu.sizeHint(), QSize(0, 0));
    card.show();
    EXPECT_FALSE(menu.isVisible());
}

// Goes through one hover from start to end: hidden, shown, opened, chosen and hidden again.
TEST(QuickPromptMenu, ClickableOnlyWhileTheCardIsHovered) {
    Card c(quickPromptsFor(QStringLiteral("servers")));
    QToolButton* button = c.menu->button();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->size(), QSize(24, 24));
    EXPECT_EQ(button->text(), QStringLiteral("🤖"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Agent 快捷操作"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Agent 快捷操作"));

    // Unhovered: invisible, and a click where it is drawn does nothing.
    EXPECT_FALSE(c.menu->hovering());
    EXPECT_EQ(c.menu->opacity(), 0.0);
    // Opacity 0 alone would still let the button take clicks. This attribute passes them on to
    // what lies beneath.
    EXPECT_TRUE(button->testAttribute(Qt::WA_TransparentForMouseEvents));
    c.clickWhereTheButtonIs();
    // click() does not go through the mouse, so the attribute cannot stop it. That the list stays
    // closed shows that the menu checks the hover state as well.
    button->click();
    QTest::qWait(50);
    EXPECT_EQ(c.menu->openMenu(), nullptr);

    // Hovered: it fades in and opens the list in table order, 48 high each.
    c.hover(true);
    EXPECT_TRUE(c.menu->hovering());
    EXPECT_FALSE(button->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The hover state and the attribute change at once, but the opacity is animated and has to be
    // polled.
    QTRY_COMPARE_WITH_TIMEOUT(c.menu->opacity(), 1.0, 2000);
    EXPECT_TRUE(everyGlyphPresent(button->text(), button->font())) << "no font draws the robot";
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(c.card.grab().toImage().save(folder + QStringLiteral("/quick-prompt-button.png")));
    c.clickWhereTheButtonIs();
    // The list is null while closed, so it is tested before isVisible() is called on it.
    QTRY_VERIFY_WITH_TIMEOUT(c.menu->openMenu() && c.menu->openMenu()->isVisible(), 2000);
    QMenu* list = c.menu->openMenu();
    QStringList labels;
    for (QAction* action : list->actions()) {
        labels.push_back(action->text());
        EXPECT_EQ(list->actionGeometry(action).height(), 48) << action->text().toStdString();
    }
    EXPECT_EQ(labels, (QStringList{"扫一下这台", "看最近告警", "列出这台的服务", "进 SSH 排查"}));

    // A choice hands over the filled sentence and closes the list.
    list->actions().at(3)->trigger();
    list->hide();
    EXPECT_EQ(c.chosen, QStringList{"我准备在 server_id=s-1 排查问题，先看一下连通性和负载"});
    // The pointer may be cleared some time after the list hides, so the check polls for it.
    QTRY_COMPARE_WITH_TIMEOUT(c.menu->openMenu(), nullptr, 2000);

    // Leaving hides it again.
    c.hover(false);
    EXPECT_TRUE(button->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTRY_COMPARE_WITH_TIMEOUT(c.menu->opacity(), 0.0, 2000);
    // Repeats the first click now that the menu has been used once. No list may open, and the
    // single earlier choice must remain the only one.
    c.clickWhereTheButtonIs();
    QTest::qWait(50);
    EXPECT_EQ(c.menu->openMenu(), nullptr);
    EXPECT_EQ(c.chosen.size(), 1);
}
