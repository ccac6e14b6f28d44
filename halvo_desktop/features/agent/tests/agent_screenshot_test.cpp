// The agent panel, its engine manager, the engine form and the memory
// manager on scripted lists, dark Chinese and light English, saved as PNGs
// in the test's build folder (screenshots/) for a person to look at.
#include <QDir>
#include <QTest>

#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/agent/agent_page.h"
#include "features/agent/engine_form_dialog.h"
#include "features/agent/memory_manager_dialog.h"
#include "features/agent/tests/agent_test_support.h"
#include "testing/glyph_check.h"
#include "ui/app_appearance.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

// Scripted answer to agent.engine.list. An empty activeId leaves the list without an active
// engine, and "e1" picks the first entry. The entries differ in shape: e1 has a URL, a model and a
// key, e2 just a cli_path. The form shot opens engines().at(1), so the cli entry has to stay
// second.
HalvoJson engines(const char* activeId) {
    return {{"result",
             {{"active_id", activeId},
              {"engines",
               {{{"id", "e1"}, {"label", "Claude 官方"}, {"type", "api_key"}, {"protocol", "anthropic"},
                 {"base_url", "https://api.anthropic.com"}, {"model", "claude-sonnet-4-6"}, {"has_key", true}},
                {{"id", "e2"}, {"label", "本机 Codex"}, {"type", "cli"}, {"cli_path", "/usr/local/bin/codex"}}}}}}};
}

// Three memories that fall into two groups: two without a server_id, one tied to web-01. The test
// expects exactly two group headers, so a memory for another server would change that count.
// "change-window" has no updated_at, which puts an entry without a time into the picture.
HalvoJson memories() {
    return {{"result",
             {{{"key", "disk-cleanup"}, {"content", "清理磁盘前先看 du -sh /var/log/*，不要直接删 journal。"},
               {"updated_at", "2026-12-16T21:04:11Z"}},
              {{"key", "change-window"}, {"content", "生产变更窗口是每晚 22:00–02:00。"}},
              {{"server_id", "srv-7f3a"}, {"server_name", "web-01"}, {"key", "nginx-reload"},
               {"content", "web-01 改完 nginx 配置用 nginx -t && nginx -s reload。"},
               {"updated_at", "2026-12-17T06:58:12Z"}}}}};
}

// Returns void because ASSERT_TRUE can leave only a void function; a failed mkpath ends this
// helper, not the calling test. Posted events are delivered first, so layout requests still in the
// queue are handled before the widget is grabbed.
void save(QWidget* widget, const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(widget->grab().toImage().save(folder + u'/' + name + QStringLiteral(".png")));
}

}  // namespace

TEST(AgentScreenshots, PanelManagerFormAndMemoriesInDarkChineseAndLightEnglish) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    UseCore core("HALVO_FAKE_CORE");
    FakeCoreScenario fake;
    struct Case {
        AppThemeMode theme;
        AppLanguagePreference language;
        const char* suffix;
    };
    const Case cases[] = {
        {AppThemeMode::Dark, AppLanguagePreference::Chinese, "zh-dark"},
        {AppThemeMode::Light, AppLanguagePreference::English, "en-light"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        const QString suffix = QString::fromLatin1(c.suffix);
        // Theme and language are set before the widgets of this case are built, so the pages and
        // dialogs start in the look that the suffix in the file name promises.
        appThemeMode().setValue(c.theme);
        appLanguagePreference().setValue(c.language);
        SshAgentBus ssh;
        DataChangeBus data;
        PageContextBus context;

        // No engine active: the two cards, each with its four actions.
        fake.setScenario({{"agent.engine.list", engines("")}, {"agent.memories.list", memories()}});
        {
            // The inner block destroys this page before the scenario changes, so the second page
            // loads the new list from scratch. The dialogs are stack objects with the page as
            // parent; declared after it, they are destroyed first, and the page has no child left
            // to delete twice.
            AgentPage page(&ssh, &data, &context);
            page.resize(380, 560);
            page.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 20000));
            ASSERT_EQ(page.engineCards().size(), 2);
            for (EngineCard* card : page.engineCards()) {
                EXPECT_NE(card->switchButton(), nullptr);
                EXPECT_TRUE(everyGlyphPresent(card->labelView()->fullText(), card->labelView()->font()));
            }
            save(&page, QStringLiteral("agent-panel-cards-") + suffix);

            MemoryManagerDialog memory(&page);
            memory.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&memory));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !memory.loading(); }, 20000));
            ASSERT_EQ(memory.groupHeaders().size(), 2);
            save(&memory, QStringLiteral("agent-memory-") + suffix);
            memory.close();

            // Index 1 is e2, the cli engine, so the form opens with the fields of that type.
            EngineFormDialog form(AgentRepository{}, page.engines().at(1), &page);
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            save(&form, QStringLiteral("agent-engine-form-cli-") + suffix);
        }

        // One active: the manager marks it "当前引擎".
        fake.setScenario({{"agent.engine.list", engines("e1")}});
        AgentPage page(&ssh, &data, &context);
        page.resize(380, 560);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 20000));
        ASSERT_NE(page.chatView(), nullptr);
        bool shot = false;
        // The handler has to be in place before the click below: the click opens the modal dialog
        // and comes back once it is closed. The handler runs meanwhile, takes the picture and
        // closes the dialog, and shot proves that it ran. Card 0 is e1, the active engine, hence
        // the badge.
        whenModal<EngineManagerDialog>([&](EngineManagerDialog* d) {
            d->resize(520, 360);
            QTest::qWait(50);
            EXPECT_NE(d->cards().at(0)->badge(), nullptr);
            save(d, QStringLiteral("agent-engine-manager-") + suffix);
            shot = true;
            d->closeButton()->click();
        });
        page.engineManagerButton()->click();
        EXPECT_TRUE(shot);
    }
    // Both settings are process-wide and outlive this test, so they are put back to fixed values
    // for tests that run later in the same process.
    appThemeMode().setValue(AppThemeMode::Dark);
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
}
