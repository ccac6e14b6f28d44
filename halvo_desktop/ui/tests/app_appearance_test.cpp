/*
 * Checks that AppAppearance carries the language and theme settings into the running application:
 * the current localisation, Qt's own texts, the palette and widgets that already exist. The
 * fixture supplies the system's languages and theme readings, so results do not depend on the
 * machine. The settings are shared by the tests and outlive an AppAppearance, so the fixture puts
 * them back to System before and after a test. A test may change them before start(), to check
 * what is applied at construction, or after it, to check that a change is followed.
 */
#include "ui/app_appearance.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "ui/app_text_view.h"

namespace {

using Platform = HalvoCoreSearchHost::Platform;

class AppAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        appLanguagePreference().setValue(AppLanguagePreference::System);
        appThemeMode().setValue(AppThemeMode::System);
        app_localizations_testing::forgetResolvedLocale();
    }
    void TearDown() override {
        // The object goes first, so it no longer reacts when the settings are put back.
        appearance.reset();
        appLanguagePreference().setValue(AppLanguagePreference::System);
        appThemeMode().setValue(AppThemeMode::System);
    }

    void start(SystemThemeReadings readings = {Platform::Posix, std::nullopt, std::nullopt}) {
        // The callback reads the member when it is called, so a test can change systemLanguages
        // after start(). The new object is built before the assignment destroys a former one; a
        // test that needs only one alive must reset first.
        appearance = std::make_unique<AppAppearance>(readings, [this] { return systemLanguages; });
    }

    // Declared before appearance and therefore destroyed after it, as the callback refers to this
    // list.
    QStringList systemLanguages;
    std::unique_ptr<AppAppearance> appearance;
};

// One AppAppearance goes through all rows, so a row also shows that nothing of the row before it
// remains.
TEST_F(AppAppearanceTest, LanguageFollowsPreferenceAndSystemLocale) {
    struct Case {
        AppLanguagePreference preference;
        QStringList system;
        bool chinese;
        const char16_t* qtUndo;  // Qt's own text, in the script the user reads
    };
    // Under System the first language decides, and zh-TW or zh-Hant brings Qt's texts in
    // traditional script. The Chinese preference gives simplified script even on a zh-TW system.
    // An empty list falls back to English.
    const Case cases[] = {
        {AppLanguagePreference::System, {"zh-CN"}, true, u"撤消(&U)"},
        {AppLanguagePreference::System, {"zh-TW", "en-US"}, true, u"復原(&U)"},
        {AppLanguagePreference::System, {"zh-Hant"}, true, u"復原(&U)"},
        {AppLanguagePreference::System, {"fr-FR", "zh-CN"}, false, u"&Undo"},  // only the first counts
        {AppLanguagePreference::System, {}, false, u"&Undo"},
        {AppLanguagePreference::English, {"zh-CN"}, false, u"&Undo"},
        {AppLanguagePreference::Chinese, {"fr-FR"}, true, u"撤消(&U)"},
        {AppLanguagePreference::Chinese, {"zh-TW"}, true, u"撤消(&U)"},
    };
    start();
    for (const Case& c : cases) {
        systemLanguages = c.system;
        appLanguagePreference().setValue(c.preference);
        // Needed because changing the list announces nothing, and setting the preference to the
        // value it already has, as between the first two rows, brings no change to react to.
        appearance->applyLanguage();
        // Names the row in a failure message, as the loop uses the same checks for all of them.
        const std::string label = textForm(c.preference).toStdString() + " / " + c.system.join(',').toStdString();
        EXPECT_EQ(AppLocalizations::current().isChinese(), c.chinese) << label;
        EXPECT_EQ(AppLocalizations::current().appTitle(), c.chinese ? QStringLiteral("哈沃（Halvo）") : "Halvo")
            << label;
        EXPECT_EQ(AppStrings::translate(QStringLiteral("刷新")), c.chinese ? QStringLiteral("刷新") : "Refresh")
            << label;
        // A QLocale made without arguments is the application's default, so this shows that the
        // default was replaced too.
        EXPECT_EQ(QLocale().language(), c.chinese ? QLocale::Chinese : QLocale::English) << label;
        // Qt's own texts follow too.
        EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), QString::fromUtf16(c.qtUndo)) << label;
    }
}

TEST_F(AppAppearanceTest, SystemLocaleChangeIsFollowedOnlyUnderSystem) {
    systemLanguages = {QStringLiteral("en-US")};
    start();
    // Nothing but start() has run, so the language must already be applied by the constructor.
    EXPECT_FALSE(AppLocalizations::current().isChinese());

    systemLanguages = {QStringLiteral("zh-CN")};
    QEvent change(QEvent::LocaleChange);
    // sendEvent delivers before it returns, so the result can be checked on the next line without
    // an event loop.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    EXPECT_TRUE(AppLocalizations::current().isChinese());

    // With a fixed preference, the same event and a Chinese system must leave the application
    // English.
    appLanguagePreference().setValue(AppLanguagePreference::English);
    systemLanguages = {QStringLiteral("zh-TW")};
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    EXPECT_FALSE(AppLocalizations::current().isChinese());
}

TEST_F(AppAppearanceTest, ViewsRetranslateInPlace) {
    systemLanguages = {QStringLiteral("zh-CN")};
    start();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The views are made without a parent; adding them to the window's layout makes the window
    // their owner.
    auto* label = new AppText(QStringLiteral("暂无服务器资产"));
    auto* pattern = new AppText(QStringLiteral("12 台服务器 · 在线 9"));
    auto* edit = new QLineEdit;
    layout->addWidget(label);
    layout->addWidget(pattern);
    layout->addWidget(edit);
    setTranslatedToolTip(label, QStringLiteral("刷新服务器列表"));
    setTranslatedPlaceholder(edit, QStringLiteral("搜索名称 / IP / 标签 / 客户"));
    followLanguage(&window, QStringLiteral("windowTitle"),
                   [&window] { window.setWindowTitle(AppLocalizations::current().appTitle()); });
    window.show();
    // Becomes null if the label is deleted, so the last check can tell a retranslated view from a
    // rebuilt one.
    const QPointer<AppText> labelBefore(label);

    EXPECT_EQ(label->text(), QStringLiteral("暂无服务器资产"));
    EXPECT_EQ(label->toolTip(), QStringLiteral("刷新服务器列表"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("哈沃（Halvo）"));

    // No applyLanguage() here: the change of the setting alone has to reach the open views.
    appLanguagePreference().setValue(AppLanguagePreference::English);
    EXPECT_EQ(label->text(), QStringLiteral("No server assets"));
    // The numbers are carried over although the order of the words changes.
    EXPECT_EQ(pattern->text(), QStringLiteral("12 servers · 9 online"));
    EXPECT_EQ(label->toolTip(), QStringLiteral("Refresh server list"));
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("Search name / IP / tag / customer"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Halvo"));
    // The source stays Chinese; it is what the way back to Chinese below is made from.
    EXPECT_EQ(label->sourceText(), QStringLiteral("暂无服务器资产"));

    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    EXPECT_EQ(label->text(), QStringLiteral("暂无服务器资产"));
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("搜索名称 / IP / 标签 / 客户"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("哈沃（Halvo）"));

    // A second tooltip replaces the first instead of fighting it.
    setTranslatedToolTip(label, QStringLiteral("关闭详情"));
    appLanguagePreference().setValue(AppLanguagePreference::English);
    EXPECT_EQ(label->toolTip(), QStringLiteral("Close details"));
    EXPECT_EQ(labelBefore.data(), label);  // the same view, not a new one
}

TEST_F(AppAppearanceTest, ThemeModeSetsTheApplicationPalette) {
    struct Case {
        SystemThemeReadings readings;
        AppThemeMode mode;
        const AppPalette* expected;
    };
    // With the mode at System, the reading 30 must give the dark palette and 230 the light one, as
    // must 0 on Windows the dark one. The last two rows pair a fixed mode with a contrary reading,
    // and the mode must win.
    const SystemThemeReadings darkLinux{Platform::Posix, std::nullopt, 30};
    const SystemThemeReadings lightLinux{Platform::Posix, std::nullopt, 230};
    const SystemThemeReadings darkWindows{Platform::Windows, 0, std::nullopt};
    const Case cases[] = {
        {darkLinux, AppThemeMode::System, &AppPalette::dark()},
        {lightLinux, AppThemeMode::System, &AppPalette::light()},
        {darkWindows, AppThemeMode::System, &AppPalette::dark()},
        {darkLinux, AppThemeMode::Light, &AppPalette::light()},
        {lightLinux, AppThemeMode::Dark, &AppPalette::dark()},
    };
    for (const Case& c : cases) {
        // Set before start(), so the loop checks what the constructor applies; the part after the
        // loop checks a change made later.
        appThemeMode().setValue(c.mode);
        start(c.readings);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), c.expected->bg);
        EXPECT_EQ(QApplication::palette().color(QPalette::Base), c.expected->card);
        EXPECT_EQ(QApplication::palette().color(QPalette::PlaceholderText), c.expected->textMuted);
        EXPECT_EQ(AppPalette::of(nullptr), *c.expected);
        // Ends this object before the next start(), which would otherwise build the new one while
        // this one still lives.
        appearance.reset();
    }

    // A change of the mode recolours at once.
    appThemeMode().setValue(AppThemeMode::System);
    start(lightLinux);
    QWidget widget;
    widget.show();
    // Read before the switch, so the dark colour found afterwards is known to come from the
    // change.
    EXPECT_EQ(widget.palette().color(QPalette::Window), AppPalette::light().bg);
    appThemeMode().setValue(AppThemeMode::Dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppPalette::dark().bg);
    EXPECT_EQ(widget.palette().color(QPalette::Window), AppPalette::dark().bg);
    EXPECT_EQ(bgOf(&widget), AppPalette::dark().bg);
    // The application's style sheet holds colours as text, alpha included, so it has to be written
    // anew along with the palette.
    EXPECT_TRUE(qApp->styleSheet().contains(AppPalette::dark().borderSubtle.name(QColor::HexArgb)));
}

}  // namespace
