// The engine form: what a save sends (on the fake core's request log), the
// local scan against the fake claude and codex tools, and the failures the
// real core and the fake one give.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "fake_cli.h"
#include "features/agent/engine_form_dialog.h"
#include "features/agent/tests/agent_test_support.h"
#include "ui/widgets/page_buttons.h"

namespace {

// The row an edit form starts from. The fixed values e1, Proxy and m-1 come back in the expected
// saves below, so a change here must be made there too. An empty protocol stands for an engine
// stored without one.
AgentEngineDto engine(const char* protocol, const char* baseUrl, bool hasKey = true) {
    AgentEngineDto dto;
    dto.id = QStringLiteral("e1");
    dto.label = QStringLiteral("Proxy");
    dto.type = QStringLiteral("api_key");
    dto.protocol = QString::fromUtf8(protocol);
    dto.baseUrl = QString::fromUtf8(baseUrl);
    dto.model = QStringLiteral("m-1");
    dto.hasKey = hasKey;
    return dto;
}

// Puts a real form on screen for the length of a scope. Without an engine the form is for a new
// one; with one it opens as an edit of it.
struct ShownForm {
    // The exposure check is an EXPECT because a constructor cannot use the ASSERT macros, which
    // return. The tests need a shown window since isVisible() is false for a child of a hidden
    // one.
    explicit ShownForm(std::optional<AgentEngineDto> existing = std::nullopt)
        : dialog(AgentRepository{}, std::move(existing)) {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    // Runs the event loop until the save has been answered, then tells success from failure by the
    // dialog's result. False can mean a refused save or a timeout of 20 seconds, so tests that
    // expect a refusal go on to check the error text. Call it after the click: before that,
    // saving() is false and the wait ends at once.
    bool waitSaved() {
        return QTest::qWaitFor([this] { return !dialog.saving(); }, 20000) &&
               dialog.result() == QDialog::Accepted;
    }
    // True says just that the scan has ended, whether it found tools, found none or failed. The
    // outcome has to be read from discovered() and error().
    bool waitScanned() {
        return QTest::qWaitFor([this] { return !dialog.scanning(); }, 30000);
    }
    EngineFormDialog dialog;
};

// The params of the last agent.engine.set the fake core received.
HalvoJson lastSave(const FakeCoreScenario& fake) {
    // Stays as constructed when no save was logged, so a comparison with an expected request then
    // fails instead of passing by accident.
    HalvoJson params;
    // The log may hold other methods and the saves of earlier cases. Each match overwrites the one
    // before, which leaves the newest.
    for (const std::string& line : fake.requestLines()) {
        const HalvoJson request = HalvoJson::parse(line);
        if (request.at("method") == "agent.engine.set")
            params = request.at("params");
    }
    return params;
}

// Builds the complete params object, with empty strings for the fields a case leaves blank.
// Comparing whole objects makes a missing, extra or misplaced field fail, which checks of single
// fields would let through.
HalvoJson sent(const char* id, const char* label, const char* type, const char* protocol, const char* baseUrl,
               const char* model, const char* cliPath, const char* apiKey) {
    return {{"id", id},       {"label", label}, {"type", type},          {"protocol", protocol},
            {"base_url", baseUrl}, {"model", model}, {"cli_path", cliPath}, {"api_key", apiKey}};
}

}  // namespace

// Each case opens a form, edits it as a user would, saves, and compares the logged request. The
// stored protocol is kept while the trimmed URL equals the stored one. Otherwise it is inferred:
// anthropic if that word is in the URL in any letter case, else openai, also for an empty URL.
TEST(EngineForm, SaveSendsTheFieldsOfItsTypeAndKeepsTheProtocolOnlyForTheStoredUrl) {
    UseCore core("HALVO_FAKE_CORE");
    // Every save in the loop gets this same successful answer, so the cases differ just in what
    // they send.
    FakeCoreScenario fake(HalvoJson{{"agent.engine.set", {{"result", {{"id", "e1"}}}}}});
    struct Case {
        const char* what;
        // No engine here means a new one, which is sent with an empty id.
        std::optional<AgentEngineDto> existing;
        // Runs on the shown and already filled form, before the save is clicked.
        std::function<void(EngineFormDialog*)> edit;
        HalvoJson expected;
    };
    const Case cases[] = {
        {"untouched URL keeps the stored protocol", engine("anthropic", "https://proxy.example/v1"),
         [](EngineFormDialog*) {},
         sent("e1", "Proxy", "api_key", "anthropic", "https://proxy.example/v1", "m-1", "", "")},
        {"blanks around the URL still match", engine("anthropic", "https://proxy.example/v1"),
         [](EngineFormDialog* d) { d->baseUrlEdit()->setText(QStringLiteral("  https://proxy.example/v1 ")); },
         sent("e1", "Proxy", "api_key", "anthropic", "https://proxy.example/v1", "m-1", "", "")},
        {"a change of letter case infers again", engine("anthropic", "https://proxy.example/v1"),
         [](EngineFormDialog* d) { d->baseUrlEdit()->setText(QStringLiteral("https://Proxy.example/v1")); },
         sent("e1", "Proxy", "api_key", "openai", "https://Proxy.example/v1", "m-1", "", "")},
        {"no stored protocol infers", engine("", "https://api.anthropic.com"), [](EngineFormDialog*) {},
         sent("e1", "Proxy", "api_key", "anthropic", "https://api.anthropic.com", "m-1", "", "")},
        {"anthropic in any case", std::nullopt,
         [](EngineFormDialog* d) {
             // The URL goes out with its mixed case and its final slash; the lower-case comparison
             // serves the inference and does not change what is sent.
             d->baseUrlEdit()->setText(QStringLiteral("https://gateway.example/AnThRoPiC/"));
             // Blanks around the model are dropped: " claude-x " is sent as claude-x.
             d->modelEdit()->setText(QStringLiteral(" claude-x "));
         },
         sent("", "", "api_key", "anthropic", "https://gateway.example/AnThRoPiC/", "claude-x", "", "")},
        {"empty URL, key as typed", std::nullopt,
         [](EngineFormDialog* d) {
             // The label is trimmed to Mine, in contrast to the key two lines down.
             d->labelEdit()->setText(QStringLiteral("  Mine "));
             d->modelEdit()->setText(QStringLiteral("gpt-x"));
             // The leading blank and the trailing blank and tab must reach the core unchanged.
             // Trimming the key like the other fields would break this case.
             d->apiKeyEdit()->setText(QStringLiteral(" sk a \t"));
         },
         sent("", "Mine", "api_key", "openai", "", "gpt-x", "", " sk a \t")},
        {"cli sends empty API fields whatever they hold", engine("anthropic", "https://proxy.example/v1"),
         [](EngineFormDialog* d) {
             // Typed while the key field is still in use, so it holds text when the type changes.
             // The expected api_key is empty all the same.
             d->apiKeyEdit()->setText(QStringLiteral("hidden-key"));
             // From here the stored URL, model and protocol must be left out as well, though the
             // form was filled from an engine that has them.
             d->cliTypeButton()->click();
             d->cliPathEdit()->setText(QStringLiteral("  /usr/local/bin/claude "));
         },
         sent("e1", "Proxy", "cli", "", "", "", "/usr/local/bin/claude", "")},
    };
    // A fresh form per case keeps one case's edits, result and message out of the next.
    for (const Case& c : cases) {
        ShownForm form(c.existing);
        c.edit(&form.dialog);
        form.dialog.saveButton()->click();
        // No event loop has run since the click, so the busy state must be set by the click
        // itself. The disabled button keeps a second click from sending the save twice.
        EXPECT_TRUE(form.dialog.saving()) << c.what;
        EXPECT_FALSE(form.dialog.saveButton()->isEnabled()) << c.what;
        // Fatal, because after a failed save the log could still end with the previous case's
        // request and the comparison below would mislead.
        ASSERT_TRUE(form.waitSaved()) << c.what;
        EXPECT_EQ(lastSave(fake), c.expected) << c.what << "\n" << lastSave(fake).dump();
    }
}

// Needs no core: nothing here saves or scans, so the texts and visibility come from the form
// alone.
TEST(EngineForm, TitlesHintsAndTheKeyField) {
    ShownForm fresh;
    EXPECT_EQ(fresh.dialog.width(), 460);
    EXPECT_EQ(fresh.dialog.titleLabel()->text(), QStringLiteral("接入智能引擎"));
    EXPECT_EQ(fresh.dialog.type(), QStringLiteral("api_key"));
    EXPECT_TRUE(fresh.dialog.apiKeyTypeButton()->isChecked());
    EXPECT_EQ(fresh.dialog.apiKeyEdit()->placeholderText(), QStringLiteral("API Key（仅存于哈沃本地加密保险库）"));
    // The fixed width can cut the base URL's hint; its tooltip shows it whole.
    EXPECT_EQ(fresh.dialog.baseUrlEdit()->toolTip(), fresh.dialog.baseUrlEdit()->placeholderText());
    EXPECT_EQ(fresh.dialog.scanButton()->objectName(), QStringLiteral("scan-local-engines-button"));
    // A new form starts as an API key engine, and the scan belongs to the cli type. The click
    // below must swap the two sets of fields at once, without a wait.
    EXPECT_FALSE(fresh.dialog.scanButton()->isVisible());
    fresh.dialog.cliTypeButton()->click();
    EXPECT_TRUE(fresh.dialog.scanButton()->isVisible());
    EXPECT_FALSE(fresh.dialog.apiKeyEdit()->isVisible());

    // The engine passed in tells that a key exists but does not carry it. The field therefore
    // starts empty and its hint explains that leaving it so keeps the key.
    ShownForm edited(engine("openai", "https://x", true));
    EXPECT_EQ(edited.dialog.titleLabel()->text(), QStringLiteral("编辑引擎"));
    EXPECT_EQ(edited.dialog.saveButton()->text(), QStringLiteral("保存"));
    QLineEdit* key = edited.dialog.apiKeyEdit();
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_EQ(key->placeholderText(), QStringLiteral("已配置（留空则保持不变）"));
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    // Masking the text does not bind an input method. These hints ask it not to store or predict
    // what is typed, and testFlags needs both of them set.
    EXPECT_TRUE(key->inputMethodHints().testFlags(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText));
    EXPECT_EQ(edited.dialog.baseUrlEdit()->text(), QStringLiteral("https://x"));
    EXPECT_EQ(edited.dialog.modelEdit()->text(), QStringLiteral("m-1"));
}

// Follows a tool from the scan through the choice to the stored engine, all against the real core.
TEST(EngineForm, ScanFindsTheFakeToolsAndChooseFillsTheLabelOnlyWhenEmpty) {
    RealCore core;
    halvo::testing::FakeCli tools;
    // The environment is set before the form exists, so a core started for it sees these values.
    // The short PATH keeps tools installed elsewhere on the machine out of the result, which must
    // have exactly two entries.
    core.home.env().set("PATH", QStringLiteral("/usr/bin:/bin"));
    core.home.env().set("CLAUDE_CLI_PATH", QString::fromStdString(tools.Path("claude")));
    core.home.env().set("CODEX_CLI_PATH", QString::fromStdString(tools.Path("codex")));
    ShownForm form;
    form.dialog.cliTypeButton()->click();
    form.dialog.scanButton()->click();
    // As with a save, the busy state and the disabled button must be there before the event loop
    // runs.
    EXPECT_TRUE(form.dialog.scanning());
    EXPECT_FALSE(form.dialog.scanButton()->isEnabled());
    ASSERT_TRUE(form.waitScanned());
    EXPECT_TRUE(form.dialog.scanButton()->isEnabled());
    // Fatal because the lines below index into the list. Its order is claude, then codex, and the
    // choose buttons follow it, so button 1 belongs to codex.
    ASSERT_EQ(form.dialog.discovered().size(), 2);
    EXPECT_EQ(form.dialog.discovered()[0].kind, QStringLiteral("claude"));
    EXPECT_EQ(form.dialog.discovered()[0].version, QStringLiteral("0.0.0-fake (Claude Code)"));
    EXPECT_EQ(form.dialog.discovered()[1].path, QString::fromStdString(tools.Path("codex")));
    EXPECT_FALSE(form.dialog.error());
    ASSERT_EQ(form.dialog.chooseButtons().size(), 2);

    // The label is still empty, so this choice sets both fields: the path of codex and its kind as
    // the label.
    form.dialog.chooseButtons()[1]->click();
    EXPECT_EQ(form.dialog.cliPathEdit()->text(), QString::fromStdString(tools.Path("codex")));
    EXPECT_EQ(form.dialog.labelEdit()->text(), QStringLiteral("codex"));
    // The second choice replaces the path but finds a label and leaves it, even though the first
    // choice and not the user filled it in. The result is the claude path under the label codex.
    form.dialog.chooseButtons()[0]->click();
    EXPECT_EQ(form.dialog.cliPathEdit()->text(), QString::fromStdString(tools.Path("claude")));
    EXPECT_EQ(form.dialog.labelEdit()->text(), QStringLiteral("codex"));

    // Saved through the real core: a cli engine with that path.
    form.dialog.saveButton()->click();
    ASSERT_TRUE(form.waitSaved());
    // The list is asked for by a separate client, so the checks see what the core stored and not
    // what the form still shows.
    SeedClient seed;
    const HalvoJson list = seed.call("agent.engine.list");
    // One engine after two choices: choosing just fills the fields, and the save is what creates
    // it.
    ASSERT_EQ(list["engines"].size(), 1u);
    EXPECT_EQ(list["engines"][0]["cli_path"], tools.Path("claude"));
    EXPECT_EQ(list["engines"][0]["type"], "cli");
    EXPECT_EQ(list["engines"][0]["label"], "codex");
}

// Follows the message line from a refused save to a scan without results, in one form that stays
// open.
TEST(EngineForm, MessageLineOfSavesAndScans) {
    RealCore core;
    // The scan at the end must find nothing, so no variable names a tool and PATH is cut to the
    // system folders. The test relies on neither tool being installed in those.
    core.home.env().set("PATH", QStringLiteral("/usr/bin:/bin"));
    core.home.env().set("CLAUDE_CLI_PATH", QString());
    core.home.env().set("CODEX_CLI_PATH", QString());
    ShownForm form;
    // The core refuses an API engine without a model; every field stays.
    form.dialog.labelEdit()->setText(QStringLiteral("L"));
    form.dialog.baseUrlEdit()->setText(QStringLiteral("https://x"));
    form.dialog.apiKeyEdit()->setText(QStringLiteral("k"));
    form.dialog.saveButton()->click();
    // A timeout would pass here as well; the exact error text below is what proves the core
    // answered with a refusal.
    ASSERT_FALSE(form.waitSaved());
    EXPECT_TRUE(form.dialog.isVisible());
    // error() is an optional, so it has to be checked before it is dereferenced for the label
    // comparison.
    ASSERT_TRUE(form.dialog.error());
    EXPECT_EQ(form.dialog.error(), QStringLiteral("保存失败：api_key engine requires model"));
    EXPECT_EQ(form.dialog.errorLabel()->text(), *form.dialog.error());
    EXPECT_TRUE(form.dialog.errorLabel()->isVisible());
    EXPECT_EQ(form.dialog.labelEdit()->text(), QStringLiteral("L"));
    EXPECT_EQ(form.dialog.baseUrlEdit()->text(), QStringLiteral("https://x"));
    EXPECT_EQ(form.dialog.apiKeyEdit()->text(), QStringLiteral("k"));
    EXPECT_TRUE(form.dialog.saveButton()->isEnabled());

    // A scan that finds nothing replaces the message.
    form.dialog.cliTypeButton()->click();
    form.dialog.scanButton()->click();
    ASSERT_TRUE(form.waitScanned());
    // An empty result is a successful scan, so the message comes without the prefix that failed
    // scans get.
    EXPECT_TRUE(form.dialog.discovered().isEmpty());
    EXPECT_EQ(form.dialog.error(), QStringLiteral("未在本机发现 Claude Code / Codex CLI"));
}

// Covers three situations: a scan failing during a save, a scan succeeding after a failed save,
// and both actions with no core at all.
TEST(EngineForm, FailedScansAndSavesOnTheFakeCoreAndWithoutACore) {
    {
        UseCore core("HALVO_FAKE_CORE");
        // The save answers after 600 ms and the scan without delay, which makes the scan end first
        // and show its error while the save is still pending.
        FakeCoreScenario fake(HalvoJson{
            {"agent.engine.scan_local", {{"error", {{"code", "internal_error"}, {"message", "scan broke"}}}}},
            {"agent.engine.set", {{"delay_ms", 600}, {"result", {{"id", "e1"}}}}},
        });
        ShownForm form;
        form.dialog.modelEdit()->setText(QStringLiteral("m"));
        form.dialog.cliTypeButton()->click();
        form.dialog.cliPathEdit()->setText(QStringLiteral("/x"));
        // Saving and scanning run side by side.
        form.dialog.saveButton()->click();
        // Saving locks its own button and leaves the scan free, since the two keep separate busy
        // states.
        EXPECT_TRUE(form.dialog.scanButton()->isEnabled());
        form.dialog.scanButton()->click();
        EXPECT_TRUE(form.dialog.saving());
        EXPECT_TRUE(form.dialog.scanning());
        ASSERT_TRUE(form.waitScanned());
        EXPECT_EQ(form.dialog.error(), QStringLiteral("扫描失败：scan broke"));
        // The scan's error must not spoil the save that was under way: the form still closes as
        // accepted.
        EXPECT_TRUE(form.waitSaved());
    }
    {
        // A scan that finds tools leaves an earlier message in place.
        UseCore core("HALVO_FAKE_CORE");
        FakeCoreScenario fake(HalvoJson{
            {"agent.engine.scan_local",
             {{"result", {{"discovered", {{{"path", "/opt/claude"}, {"version", "1"}, {"kind", "claude"}}}}}}}},
            {"agent.engine.set", {{"error", {{"code", "internal_error"}, {"message", "no"}}}}},
        });
        ShownForm form;
        form.dialog.cliTypeButton()->click();
        form.dialog.saveButton()->click();
        ASSERT_FALSE(form.waitSaved());
        // Copied before the scan, and checked to hold a message. Two empty optionals would also
        // compare equal at the end, and the test would then prove nothing.
        const std::optional<QString> refused = form.dialog.error();
        ASSERT_TRUE(refused);
        form.dialog.scanButton()->click();
        ASSERT_TRUE(form.waitScanned());
        EXPECT_EQ(form.dialog.discovered().size(), 1);
        EXPECT_EQ(form.dialog.error(), refused);
    }
    // The cores of the blocks above must be gone first, or the count of child processes at the end
    // could include them.
    ASSERT_TRUE(childrenCollected());
    ScopedCoreResolver none(noCoreResolver());
    const QString notReady = HalvoCoreRuntime::notReadyMessage();
    ShownForm form;
    // Without a core, save and scan give the same reason, each behind its own prefix. The second
    // message replaces the first, as both are failures.
    form.dialog.saveButton()->click();
    ASSERT_FALSE(form.waitSaved());
    EXPECT_EQ(form.dialog.error(), QStringLiteral("保存失败：") + notReady);
    form.dialog.cliTypeButton()->click();
    form.dialog.scanButton()->click();
    ASSERT_TRUE(form.waitScanned());
    EXPECT_EQ(form.dialog.error(), QStringLiteral("扫描失败：") + notReady);
    // Neither attempt may have started a process.
    EXPECT_EQ(childProcessCount(), 0);
}
