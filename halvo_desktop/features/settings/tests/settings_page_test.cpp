// The settings page offscreen against the real core in a temporary home.
#include <algorithm>
#include <cstdlib>

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QApplication>
#include <QComboBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include "client/runtime/halvo_core_runtime.h"
#include "client/state/app_values.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "features/settings/settings_page.h"
#include "features/update/version_cards.h"
#include "testing/layout_checks.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"

namespace {

// Members are built in order: the temporary home, then the resolver, and only then does the
// constructor body set HALVO_CORE_BIN. The resolver therefore has to read the variable when a core
// is looked up, not when it is made. Tests declare this before their Page, so the page is
// destroyed while home and resolver still stand.
struct RealCore {
    RealCore() { home.env().set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_REAL_CORE")); }
    TemporaryCoreEnvironment home;
    ScopedCoreResolver resolver{environmentCoreResolver()};
};

// The page is handed a pointer to nextScan and a lambda that counts in reschedules, so both are
// declared before it: they exist when it is built and outlive it when the struct is torn down.
struct Page {
    // Returns once the first load has ended, well or badly, so tests can look at the widgets right
    // away. A load longer than 15 seconds marks the test as failed but does not stop it. The
    // lambda holds this, so a Page must stay where it was built.
    explicit Page(std::function<void()> signOut = {})
        : page(&nextScan, [this] { ++reschedules; }, std::move(signOut)) {
        page.resize(1200, 900);
        page.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isLoading(); }, 15000));
    }
    // Looks through the whole widget tree and gives null when the name is missing or the widget is
    // of another type. With QWidget as T, the name alone decides.
    template <typename T>
    T* find(const QString& name) const {
        return page.findChild<T*>(name);
    }
    // Also true at once when no save was ever started, so a test that needs proof of a save checks
    // savingKeys() first or reads the value back.
    bool saved() { return QTest::qWaitFor([&] { return page.savingKeys().isEmpty(); }, 15000); }
    // Reads the page's own copy, which storedInCore() does not touch. An absent key gives a null
    // string, and that compares equal to a stored empty value.
    QString stored(const QString& key) const {
        for (const AppSettingView& view : page.snapshot()->settings)
            if (view.key == key)
                return view.value;
        return {};
    }
    OptionalTimeValue nextScan;
    int reschedules = 0;
    SettingsPage page;
};

// Asks the core with a fresh request that goes past the page, so a value the page merely shows
// cannot pass for a stored one. The receiver stays on the stack until the reply is in, while the
// temporary repository is gone by then.
QString storedInCore(const QString& key) {
    QObject receiver;
    std::optional<SettingsSnapshot> snapshot;
    SettingsRepository().loadSnapshot(&receiver, [&](const SettingsSnapshot& s) { snapshot = s; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return snapshot.has_value(); }, 15000));
    for (const AppSettingView& view : snapshot->settings)
        if (view.key == key)
            return view.value;
    return {};
}

// The update flag is set by hand beside the two texts; nothing here compares 0.1.0 with 0.2.0.
VersionCheckResult newerVersion() {
    VersionCheckResult newer;
    newer.currentVersionText = QStringLiteral("0.1.0");
    newer.latestVersionText = QStringLiteral("0.2.0");
    newer.latestBuild = 12;
    newer.isUpdateAvailable = true;
    return newer;
}

// Selecting everything makes the typed keys replace the old text; otherwise they would be mixed
// into the digits already there. Return is what commits the entry.
void enterInBox(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

}  // namespace

// The count and the cards differ on purpose: nine settings are loaded, but the two alerts. keys
// get no card, which leaves seven.
TEST(SettingsPage, ShowsThreeSectionsWithoutThresholdsAndNoSignOutByDefault) {
    RealCore core;
    Page p;
    EXPECT_EQ(p.find<QLabel>("settings-count")->text(), QStringLiteral("9 项设置"));
    for (const char* title : {"扫描配置", "安全策略", "外观"})
        EXPECT_NE(p.find<QWidget>(QStringLiteral("settings-section-") + QString::fromUtf8(title)), nullptr) << title;
    EXPECT_EQ(p.find<QWidget>(QStringLiteral("settings-section-高级设置")), nullptr);
    EXPECT_EQ(p.page.findChildren<SettingCard*>().size(), 7);
    for (SettingCard* card : p.page.findChildren<SettingCard*>())
        EXPECT_FALSE(card->setting().key.startsWith(QStringLiteral("alerts."))) << card->setting().key.toStdString();
    EXPECT_EQ(p.find<QPushButton>("sign-out-button"), nullptr);
    EXPECT_TRUE(p.find<QWidget>("version-status-card")->isVisible()) << "the version card stands alone";
    EXPECT_FALSE(p.page.banner()->isVisible());
    // 1200 wide: title and editor side by side.
    SettingCard* card = p.page.findChildren<SettingCard*>().first();
    // The width is polled because the layout may settle only after the event loop has run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return card->width() >= 760; }, 5000)) << card->width();
}

TEST(SettingsPage, IntervalBoxRefusesOutOfRangeAndStoresAValidNumber) {
    RealCore core;
    Page p;
    auto* box = p.find<QLineEdit>("setting-number-input-scan.interval_seconds");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("300"));
    // With a range of 30 to 8640, 5 is too low and 9000 too high, while 300 is valid but already
    // stored. All three end the same way: the box shows 300 and no save begins.
    for (const char* typed : {"5", "9000", "300"}) {
        SCOPED_TRACE(typed);
        enterInBox(box, typed);
        EXPECT_TRUE(p.page.savingKeys().isEmpty());
        EXPECT_EQ(box->text(), QStringLiteral("300"));
    }
    enterInBox(box, "600");
    // Checked without waiting: the key counts as saving as soon as Return is handled, and the
    // slider is locked meanwhile so that a second change cannot start.
    EXPECT_TRUE(p.page.savingKeys().contains("scan.interval_seconds"));
    EXPECT_FALSE(p.find<QSlider>("setting-number-slider-scan.interval_seconds")->isEnabled());
    ASSERT_TRUE(p.saved());
    // The counter runs over the whole test, so 1 also proves that the three entries before 600
    // rescheduled nothing.
    EXPECT_EQ(p.reschedules, 1);
    EXPECT_EQ(p.stored("scan.interval_seconds"), QStringLiteral("600"));
    EXPECT_EQ(p.page.notices()->sourceText(), QStringLiteral("已更新 扫描间隔"));
    EXPECT_EQ(storedInCore("scan.interval_seconds"), QStringLiteral("600"));
    // The box and the slider edit the same setting, so a number typed into one has to move the
    // other.
    EXPECT_EQ(p.find<QSlider>("setting-number-slider-scan.interval_seconds")->value(), 600);
}

TEST(SettingsPage, ADragStoresOnceAtItsEndAndReschedulesNothingForConcurrency) {
    RealCore core;
    Page p;
    auto* slider = p.find<QSlider>("setting-number-slider-scan.max_concurrency");
    auto* box = p.find<QLineEdit>("setting-number-input-scan.max_concurrency");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), 3);
    // Pressing and releasing are simulated through the slider's down state; the positions set in
    // between count as one drag.
    slider->setSliderDown(true);
    // Each step from 4 to 7 shows in the box at once but saves nothing. Only the release stores,
    // so four moves cost one request, with the last value.
    for (int v = 4; v <= 7; ++v) {
        slider->setSliderPosition(v);
        EXPECT_EQ(box->text(), QString::number(v));
        EXPECT_TRUE(p.page.savingKeys().isEmpty());
    }
    slider->setSliderDown(false);
    EXPECT_TRUE(p.page.savingKeys().contains("scan.max_concurrency"));
    ASSERT_TRUE(p.saved());
    EXPECT_EQ(storedInCore("scan.max_concurrency"), QStringLiteral("7"));
    // Concurrency does not change when the next scan is due, unlike the interval and the scan
    // switch.
    EXPECT_EQ(p.reschedules, 0);
    EXPECT_EQ(p.page.notices()->sourceText(), QStringLiteral("已更新 扫描并发"));
}

TEST(SettingsPage, ThemeAppliesAtOnceAndASecondTapDuringASaveIsIgnored) {
    RealCore core;
    Page p;
    // Theme and language are application-wide values that outlive the page, so each is remembered
    // here and put back for the tests that follow.
    const AppThemeMode before = appThemeMode().value();
    auto* dark = p.find<QPushButton>("setting-option-ui.theme_mode-dark");
    auto* light = p.find<QPushButton>("setting-option-ui.theme_mode-light");
    ASSERT_NE(dark, nullptr);
    ASSERT_NE(light, nullptr);
    // Both clicks happen with no wait in between, so the first reply cannot be handled before the
    // second click. Dark in the core afterwards shows that light was dropped, not queued.
    dark->click();
    light->click();  // ignored: the first save is in flight
    ASSERT_TRUE(p.saved());
    EXPECT_EQ(appThemeMode().value(), AppThemeMode::Dark);
    EXPECT_EQ(storedInCore("ui.theme_mode"), QStringLiteral("dark"));
    // Looked up by name again after the save instead of through the earlier pointer, so the check
    // holds even if the page has rebuilt its options.
    EXPECT_TRUE(p.find<QPushButton>("setting-option-ui.theme_mode-dark")->isChecked());
    // The selected option sends nothing.
    p.find<QPushButton>("setting-option-ui.theme_mode-dark")->click();
    EXPECT_TRUE(p.page.savingKeys().isEmpty());
    EXPECT_EQ(p.reschedules, 0);
    appThemeMode().setValue(before);

    const AppLanguagePreference language = appLanguagePreference().value();
    p.find<QPushButton>("setting-option-ui.language-en")->click();
    ASSERT_TRUE(p.saved());
    EXPECT_EQ(appLanguagePreference().value(), AppLanguagePreference::English);
    appLanguagePreference().setValue(language);

    auto* toggle = p.find<QCheckBox>("setting-toggle-scan.enabled");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    // The theme and language saves left the counter alone; switching scans off is what brings it
    // to 1.
    toggle->click();
    ASSERT_TRUE(p.saved());
    EXPECT_EQ(storedInCore("scan.enabled"), QStringLiteral("false"));
    EXPECT_FALSE(p.find<QCheckBox>("setting-toggle-scan.enabled")->isChecked());
    EXPECT_EQ(p.reschedules, 1);
}

// Text that is no number falls to the lower bound, 30. The entry " 60" shows how strict the
// reading is: 60 lies within the range, yet the leading space makes it count as no number.
TEST(SettingNumberSlider, StoredTextsThatAreNoNumberOrOutOfRangeAreClamped) {
    OptionalTimeValue next;
    for (const auto& [stored, shown] : std::initializer_list<std::pair<const char*, int>>{
             {"abc", 30}, {"99999", 8640}, {"-4", 30}, {" 60", 30}, {"600", 600}}) {
        SCOPED_TRACE(stored);
        int saves = 0;
        SettingNumberSlider slider({"scan.interval_seconds", stored, ""}, {30, 8640}, &next,
                                   [&](const AppSettingView&, const QString&) { ++saves; });
        EXPECT_EQ(slider.slider()->value(), shown);
        EXPECT_EQ(slider.numberBox()->text(), QString::number(shown));
        // Clamping changes only what is shown. Building the control must not write the corrected
        // number back to the core.
        EXPECT_EQ(saves, 0);
    }
    // An empty save callback is enough here, since nothing in this part edits the number.
    SettingNumberSlider slider({"scan.interval_seconds", "300", ""}, {30, 8640}, &next, {});
    EXPECT_EQ(slider.nextScanLine()->text(), QString());
    // The line follows the value directly, with no event loop turn, and shows only the time of
    // day.
    next.setValue(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(slider.nextScanLine()->text(), QStringLiteral("下一次扫描：03:04:05"));
}

// The dialogs are never opened: submit() is called directly, and result() tells whether the entry
// was accepted.
TEST(EditSettingDialog, ChecksNumbersAgainstTheRangeAndAcceptsAnyText) {
    EditSettingDialog number({"scan.max_concurrency", "3", ""});
    // The range for this key is 1 to 20, so 0 and 21 are the nearest refused values. A refused
    // entry leaves the result unset and puts the reason under the field.
    for (const auto& [typed, error] : std::initializer_list<std::pair<const char*, const char*>>{
             {"", "请输入整数。"}, {"0", "不能小于 1。"}, {"21", "不能大于 20。"}}) {
        number.textField()->setText(typed);
        number.submit();
        EXPECT_EQ(number.result(), std::nullopt) << typed;
        EXPECT_EQ(number.fieldDecoration()->error()->text(), QString::fromUtf8(error)) << typed;
    }
    number.textField()->setText("12");
    number.submit();
    EXPECT_EQ(number.result(), QStringLiteral("12"));

    EditSettingDialog text({"ssh.custom_flag", "x", ""});
    // Two spaces are trimmed to an empty string, which is a valid answer for free text. The
    // comparison holds only if a result is set, so it also tells this from a refusal.
    text.textField()->setText("  ");
    text.submit();
    EXPECT_EQ(text.result(), QString());

    // The stored fr is none of the options system, zh and en, so the dropdown falls back to
    // system, and submitting unchanged returns that instead of fr.
    EditSettingDialog select({"ui.language", "fr", ""});
    EXPECT_EQ(select.dropdown()->currentData().toString(), QStringLiteral("system"));
    select.submit();
    EXPECT_EQ(select.result(), QStringLiteral("system"));
}

TEST(SettingsPage, WithoutACoreTheBannerSaysWhy) {
    // Has to be in place before the Page, which loads while it is being built. The load still
    // ends, with no settings and a message.
    ScopedCoreResolver resolver(noCoreResolver());
    Page p;
    EXPECT_TRUE(p.page.banner()->isVisible());
    EXPECT_EQ(p.page.banner()->messageLabel()->sourceText(), HalvoCoreRuntime::notReadyMessage());
    EXPECT_NE(p.page.findChild<QWidget*>("empty-settings-panel"), nullptr);
    EXPECT_EQ(p.find<QLabel>("settings-count")->text(), QStringLiteral("0 项设置"));
}

TEST(SettingsPage, SignOutAsksFirst) {
    RealCore core;
    int signOuts = 0;
    Page p([&] { ++signOuts; });
    auto* button = p.find<QPushButton>("sign-out-button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("退出登录"));
    // Queued before the click because click() returns only after the confirmation is answered. The
    // timer fires in the dialog's own event loop; queued afterwards, it would never get to run.
    QTimer::singleShot(0, [] {
        // The page does not hand out its dialog, so it is searched for among the application's
        // windows.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<RiskConfirmationDialog*>(w))
                dialog->confirmButton()->click();
    });
    button->click();
    EXPECT_EQ(signOuts, 1);
    EXPECT_TRUE(button->isEnabled());
}

TEST(SettingsPageScreenshot, SavesThePage) {
    RealCore core;
    // The empty body still makes a callable function, and that is enough for the page to show its
    // sign-out button; the default argument, which holds none, gives no button.
    Page p([] {});
    p.page.setVersionState(newerVersion(), std::nullopt, false);
    p.page.resize(1100, 1100);
    // Gives the resize and the new version state time to be laid out before positions are compared
    // and the picture is taken.
    QTest::qWait(50);
    EXPECT_EQ(p.page.versionCard()->statusLabel()->text(), QStringLiteral("发现新版本"));
    EXPECT_TRUE(p.page.versionCard()->downloadButton()->isVisible());
    // Wide: the sign-out button stands right of the card, on its bottom line.
    EXPECT_GT(p.page.signOutButton()->x(), p.page.versionCard()->geometry().right());
    const QString dir = QDir::current().filePath(QStringLiteral("screenshots"));
    // Saving an image does not create folders, so the directory under the working directory is
    // made first.
    QDir().mkpath(dir);
    EXPECT_TRUE(p.page.grab().save(dir + QStringLiteral("/settings-page.png")));
}

// Two settings are listed but only one card appears: the unknown key goes to the advanced section,
// while the alerts. key is counted and gets none.
TEST(SettingsPage, AnUnknownKeyGetsTheAdvancedSectionAndAFailedSaveReachesTheBanner) {
    ScopedEnvironment env;
    env.set("HALVO_CORE_BIN", qEnvironmentVariable("HALVO_FAKE_CORE"));
    ScopedCoreResolver resolver(environmentCoreResolver());
    FakeCoreScenario fake(HalvoJson{
        {"settings.list",
         {{"result",
           {{{"key", "ssh.custom_flag"}, {"value", ""}, {"updated_at", "2026-01-01T00:00:00Z"}},
            {{"key", "alerts.usage_warning_percent"}, {"value", "75"}, {"updated_at", ""}}}}}},
        {"settings.set",
         {{"error", {{"code", "invalid_argument"}, {"message", "ssh.custom_flag is not a setting"}}}}}});
    Page p;
    EXPECT_EQ(p.find<QLabel>("settings-count")->text(), QStringLiteral("2 项设置"));
    EXPECT_NE(p.find<QWidget>(QStringLiteral("settings-section-高级设置")), nullptr);
    EXPECT_EQ(p.find<QWidget>(QStringLiteral("settings-section-扫描配置")), nullptr);
    const QList<SettingCard*> cards = p.page.findChildren<SettingCard*>();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0]->setting().key, QStringLiteral("ssh.custom_flag"));
    EXPECT_NE(p.find<QToolButton>("setting-edit-ssh.custom_flag"), nullptr);

    // Starts the save directly instead of through the edit dialog, so the scripted error meets the
    // page's own handling.
    p.page.saveSetting(cards[0]->setting(), QStringLiteral("on"));
    ASSERT_TRUE(p.saved());
    ASSERT_TRUE(p.page.errorText());
    EXPECT_TRUE(p.page.errorText()->contains(QStringLiteral("ssh.custom_flag is not a setting")));
    EXPECT_TRUE(p.page.banner()->isVisible());
    // The page keeps the empty value it loaded, not the refused "on", and no success notice is
    // shown.
    EXPECT_EQ(p.stored("ssh.custom_flag"), QString());
    EXPECT_EQ(p.page.notices()->sourceText(), QString());
}

namespace {

// Some pixel of the picture stands out from its corner (the ground) by this much.
int strongestContrast(const QImage& image) {
    // Takes the top left pixel as the ground and returns the largest grey difference from it, from
    // 0 to 255. A ground of 250 with a darkest pixel of 180 gives 70. The image must not be empty.
    const QColor ground = image.pixelColor(0, 0);
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            most = std::max(most, std::abs(qGray(image.pixel(x, y)) - qGray(ground.rgb())));
    return most;
}

// A label shows all of its text: wrapped into its height or fitting its width.
bool showsWhole(const QLabel* label) {
    // Only a label hidden by itself is skipped; one inside a parent that is not shown is still
    // measured. No text means nothing can be cut off.
    if (label->isHidden() || label->text().isEmpty())
        return true;
    // Wrapped text needs height, and how much depends on the width the label has now. Text on one
    // line needs its natural width instead.
    if (label->wordWrap())
        return label->height() >= label->heightForWidth(label->width());
    return label->width() >= label->sizeHint().width();
}

}  // namespace

// In English at the narrowest window (the agent panel open leaves the page
// 482 wide) and at 1024: the version card's texts and buttons are whole and
// the scan switch stands clear of its title; the switch shows in both themes.
TEST(SettingsPage, EnglishAtNarrowWidthsAndTheSwitchInBothThemes) {
    RealCore core;
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    appLanguagePreference().setValue(AppLanguagePreference::English);
    Page p;
    p.page.setVersionState(newerVersion(), std::nullopt, false);
    const QString dir = QDir::current().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(dir);
    auto* toggle = p.find<QCheckBox>("setting-toggle-scan.enabled");
    ASSERT_NE(toggle, nullptr);
    for (const int width : {482, 1024}) {
        p.page.resize(width, 700);
        QTest::qWait(50);
        VersionStatusCard* card = p.page.versionCard();
        // The card's right edge is mapped into the page, since the card may sit inside other
        // widgets. A card at 20 and 440 wide ends at 460, which fits in 482.
        EXPECT_LE(card->mapTo(&p.page, QPoint(card->width(), 0)).x(), width) << width;
        for (const QLabel* label : {card->titleLabel(), card->versionsLabel(), card->statusLabel()})
            EXPECT_TRUE(showsWhole(label)) << width << " " << label->text().toStdString();
        for (const QPushButton* button : {card->downloadButton(), card->checkButton()})
            if (button->isVisible())
                EXPECT_GE(button->width(), button->sizeHint().width()) << width << " " << button->text().toStdString();
        EXPECT_TRUE(toggle->isVisible());
        EXPECT_GE(toggle->width(), 40);
        // The switch sits in a holder inside the card, hence two steps up. Should that nesting
        // change, the cast gives null and the test stops before using it.
        auto* settingCard = qobject_cast<SettingCard*>(toggle->parentWidget()->parentWidget());
        ASSERT_NE(settingCard, nullptr);
        // Positions are relative to each widget's own parent, so switch and labels are all mapped
        // into the card before they are compared.
        const QRect switchRect(toggle->mapTo(settingCard, QPoint(0, 0)), toggle->size());
        EXPECT_TRUE(settingCard->rect().contains(switchRect)) << width;
        for (const QLabel* label : settingCard->findChildren<QLabel*>()) {
            // Labels in the switch's own holder belong beside it and are left out; the others must
            // keep clear.
            if (!label->isVisible() || label->parentWidget() == toggle->parentWidget())
                continue;
            const QRect labelRect(label->mapTo(settingCard, QPoint(0, 0)), label->size());
            EXPECT_FALSE(labelRect.intersects(switchRect)) << width << " " << label->text().toStdString();
            EXPECT_TRUE(showsWhole(label)) << width << " " << label->text().toStdString();
        }
        EXPECT_TRUE(layoutHolds(p.page)) << width;
        p.page.grab().save(dir + QStringLiteral("/settings-page-en-%1.png").arg(width));
    }
    for (const AppThemeMode mode : {AppThemeMode::Light, AppThemeMode::Dark}) {
        appThemeMode().setValue(mode);
        QTest::qWait(20);
        for (const bool on : {false, true}) {
            // With signals blocked the switch changes its look without starting a save, so both
            // states can be drawn without the core.
            toggle->blockSignals(true);
            toggle->setChecked(on);
            toggle->blockSignals(false);
            // The holder is grabbed at the switch's rectangle, not the switch alone, so the
            // picture has the real background behind it and the corner pixel is that ground.
            const QImage picture = toggle->parentWidget()->grab(QRect(toggle->geometry())).toImage();
            EXPECT_GE(strongestContrast(picture), 60) << int(mode) << " on=" << on;
        }
    }
    // Both values are application-wide, and other tests compare Chinese texts, so they must not
    // stay as this test set them.
    appThemeMode().setValue(AppThemeMode::System);
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
}
