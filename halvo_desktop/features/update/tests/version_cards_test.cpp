// The version card and the update dialog in both languages, and the
// dashboard opening the dialog from the rail.
#include <QApplication>
#include <QDir>
#include <QProgressBar>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/dashboard_screen.h"
#include "app/navigation_rail.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "features/update/version_cards.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"
#include "ui/shared_panels.h"

namespace {

// Shows the version card, the update dialogs and the dashboard as real widgets and checks their
// texts, colours, visibility and dialog results. resultWith supplies a ready answer, so nothing
// here asks a service; it fills only the fields that get displayed, and a build of 0 leaves the
// bracketed number off a label. The language preference is shared by the whole program and is
// never put back, so each test first sets it through a Language object. Dialogs are closed through
// simulated keys and clicks, and anything that may change later is waited for with a time limit.
VersionCheckResult resultWith(bool available, bool required, qint64 latestBuild = 37) {
    VersionCheckResult r;
    r.currentVersionText = QStringLiteral("1.3.0");
    r.currentBuild = 0;
    r.latestVersionText = QStringLiteral("1.4.0");
    r.latestBuild = latestBuild;
    r.isUpdateAvailable = available;
    r.isRequired = required;
    r.notes = QStringLiteral("Faster scans.");
    return r;
}

// The member is built before the constructor body runs, so the appearance already exists when the
// preference changes. Declare it ahead of the widgets, which are then destroyed before it.
struct Language {
    explicit Language(AppLanguagePreference language) { appLanguagePreference().setValue(language); }
    AppAppearance appearance{SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; }};
};

}  // namespace

// Each row gets a fresh card in Chinese; the language is then switched while that card is still
// showing, and the labels are read again.
TEST(VersionStatusCard, TextsForEachState) {
    struct Case {
        const char* name;
        std::optional<VersionCheckResult> result;
        std::optional<VersionCheckError> error;
        bool checking;
        QString versionsZh, statusZh, statusEn;
        // A pointer to a palette member, so a row names a colour role and the value is looked up
        // later in the card's own palette.
        QColor AppPalette::*colour;
        bool download;
    };
    // The current build is 0 and shows no brackets, while the latest build 37 does.
    const QString both = QStringLiteral("当前版本 1.3.0  \u00B7  最新版本 1.4.0 (37)");
    // An error takes over the status line only. A result held beside it still decides the versions
    // line and the download button, as the fifth row shows. The last row also sets checking, so
    // the error text must stay while the check button is busy.
    const Case cases[] = {
        {"not checked", std::nullopt, std::nullopt, false, QStringLiteral("从官方发布服务检测适用于当前系统的新版本。"),
         QStringLiteral("尚未检查版本"), QStringLiteral("Updates have not been checked"), &AppPalette::textTertiary, false},
        {"up to date", resultWith(false, false), std::nullopt, false, both, QStringLiteral("已是最新版本"),
         QStringLiteral("Up to date"), &AppPalette::accent, false},
        {"available", resultWith(true, false), std::nullopt, false, both, QStringLiteral("发现新版本"),
         QStringLiteral("Update available"), &AppPalette::warn, true},
        {"required", resultWith(true, true), std::nullopt, false, both, QStringLiteral("必须更新"),
         QStringLiteral("Update required"), &AppPalette::warn, true},
        {"error keeps the download", resultWith(true, false), VersionCheckError::UnsupportedPlatform, false, both,
         QStringLiteral("当前系统暂未提供公开更新。"), QStringLiteral("Public updates are not available for this platform yet."),
         &AppPalette::danger, true},
        {"network error", std::nullopt, VersionCheckError::Network, true,
         QStringLiteral("从官方发布服务检测适用于当前系统的新版本。"), QStringLiteral("无法连接版本服务，请检查网络后重试。"),
         QStringLiteral("Could not reach the update service. Check your connection and try again."), &AppPalette::danger,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Language zh(AppLanguagePreference::Chinese);
        VersionStatusCard card;
        card.resize(900, 120);
        card.show();
        std::optional<VersionCheckException> error;
        if (c.error)
            error = VersionCheckException(*c.error);
        card.setState(c.result, error, c.checking);
        EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("应用版本"));
        EXPECT_EQ(card.versionsLabel()->text(), c.versionsZh);
        EXPECT_EQ(card.statusLabel()->text(), c.statusZh);
        // Compares the style sheet text, which avoids reading pixels.
        EXPECT_TRUE(card.statusLabel()->styleSheet().contains(cssColour(AppPalette::of(&card).*c.colour)));
        // isVisible is false for a child of a hidden window, so this relies on the show() above.
        EXPECT_EQ(card.downloadButton()->isVisible(), c.download);
        EXPECT_EQ(card.checkButton()->text().trimmed(), c.checking ? QStringLiteral("正在检查...") : QStringLiteral("检查更新"));
        EXPECT_EQ(card.checkButton()->isEnabled(), !c.checking);

        // setState is not called again: the card has to rebuild its texts from the state it
        // already holds.
        appLanguagePreference().setValue(AppLanguagePreference::English);
        EXPECT_EQ(card.statusLabel()->text(), c.statusEn) << "follows the language in place";
        // Without a result the line holds the introductory text, for which the table has no
        // English version.
        if (c.result) {
            EXPECT_EQ(card.versionsLabel()->text(), QStringLiteral("Current version 1.3.0  \u00B7  Latest version 1.4.0 (37)"));
        }
        if (c.download) {
            EXPECT_EQ(card.downloadButton()->text(), QStringLiteral("Download and install"));
        }
    }
}

TEST(VersionStatusCard, ButtonsRaiseTheirActions) {
    Language zh(AppLanguagePreference::Chinese);
    VersionStatusCard card;
    card.show();
    QSignalSpy checks(&card, &VersionStatusCard::checkRequested);
    QSignalSpy downloads(&card, &VersionStatusCard::downloadRequested);
    card.setState(resultWith(true, false), std::nullopt, false);
    QTest::mouseClick(card.checkButton(), Qt::LeftButton);
    QTest::mouseClick(card.downloadButton(), Qt::LeftButton);
    EXPECT_EQ(checks.size(), 1);
    ASSERT_EQ(downloads.size(), 1);
    // The signal carries the whole result as its first argument, so the receiver need not ask the
    // card for it.
    EXPECT_EQ(downloads.first().first().value<VersionCheckResult>().latestBuild, 37);
    card.setState(resultWith(true, false), std::nullopt, true);
    // A disabled button ignores the click, so the count stays at 1.
    QTest::mouseClick(card.checkButton(), Qt::LeftButton);
    EXPECT_EQ(checks.size(), 1) << "disabled while checking";
}

// An optional update can be dismissed with Esc, while a required one can be left only through the
// download button.
TEST(VersionUpdateDialog, RequiredCannotBePutOff) {
    Language zh(AppLanguagePreference::Chinese);
    {
        VersionUpdateDialog dialog(resultWith(true, false));
        dialog.show();
        EXPECT_EQ(dialog.titleLabel()->text(), QStringLiteral("发现新版本"));
        EXPECT_EQ(dialog.descriptionLabel()->text(), QStringLiteral("新版本已经发布，可在应用内下载并安装。"));
        EXPECT_EQ(dialog.versionsLabel()->text(), QStringLiteral("当前版本: 1.3.0\n最新版本: 1.4.0 (37)"));
        EXPECT_EQ(dialog.notesLabel()->text(), QStringLiteral("Faster scans."));
        ASSERT_NE(dialog.laterButton(), nullptr);
        EXPECT_EQ(dialog.laterButton()->text(), QStringLiteral("稍后提醒"));
        EXPECT_EQ(dialog.downloadButton()->text(), QStringLiteral("下载并安装"));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    VersionCheckResult required = resultWith(true, true);
    // Empty notes must hide their label, checked below.
    required.notes.clear();
    VersionUpdateDialog dialog(required);
    dialog.show();
    EXPECT_EQ(dialog.titleLabel()->text(), QStringLiteral("必须更新"));
    EXPECT_EQ(dialog.descriptionLabel()->text(), QStringLiteral("当前版本已低于最低支持版本，请升级后继续使用。"));
    // The button is absent, not merely hidden, so callers must check the pointer for null.
    EXPECT_EQ(dialog.laterButton(), nullptr);
    EXPECT_FALSE(dialog.notesLabel()->isVisible());
    // Esc and close() are two separate ways out of a dialog, and both have to be refused.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible()) << "Esc and close leave a required update open";
    QTest::mouseClick(dialog.downloadButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());

    appLanguagePreference().setValue(AppLanguagePreference::English);
    // Build 0 gives plain "1.4.0" where 37 gave "1.4.0 (37)".
    VersionUpdateDialog english(resultWith(true, false, 0));
    EXPECT_EQ(english.titleLabel()->text(), QStringLiteral("Update available"));
    EXPECT_EQ(english.versionsLabel()->text(), QStringLiteral("Current version: 1.3.0\nLatest version: 1.4.0"));
    EXPECT_EQ(english.laterButton()->text(), QStringLiteral("Remind me later"));
}

TEST(DashboardVersion, TheRailButtonOpensTheDialog) {
    Language zh(AppLanguagePreference::Chinese);
    // Declared before the dashboard, so it is in place during construction and outlives it.
    ScopedCoreResolver resolver(noCoreResolver());
    DashboardScreen dashboard(AuthUser{QString(), QStringLiteral("Ops Team")}, nullptr);
    dashboard.resize(1400, 800);
    dashboard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dashboard));
    // A checker that answers at once.
    struct Immediate : VersionChecker {
        // Calls back before check() returns, so the rail button can be tested straight after
        // checkForUpdates() without waiting.
        void check(const QString&, QObject*, Handler onDone) override { onDone(resultWith(true, true)); }
    };
    dashboard.setVersionChecker(std::make_unique<Immediate>());
    dashboard.checkForUpdates();
    QToolButton* update = dashboard.rail()->accountFooter()->updateButton();
    ASSERT_TRUE(update->isVisible());
    QTest::mouseClick(update, Qt::LeftButton);
    // The click has returned with the dialog still open, so opening it must not block. The lookup
    // works only while the dialog is a child of the dashboard.
    auto* dialog = dashboard.findChild<VersionUpdateDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->laterButton(), nullptr);
    // Becomes null when the dialog is deleted, so a dialog that is only hidden fails the wait
    // below.
    QPointer<VersionUpdateDialog> gone(dialog);
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000)) << "closed and deleted";
}

TEST(UpdateDialogs, ProgressCannotBeClosedAndShowsWholePercent) {
    Language zh(AppLanguagePreference::Chinese);
    UpdateProgressDialog progress;
    progress.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&progress));
    EXPECT_EQ(progress.percentLabel()->text(), QStringLiteral("0%"));
    for (double value : {0.1, 0.2, 0.4237})
        progress.setProgress(value);
    // The label may catch up after setProgress returns, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return progress.percentLabel()->text() == QStringLiteral("42%"); }, 2000));
    // The bar counts thousandths and rounds: 0.4237 becomes 423.7, then 424, while the label shows
    // 42%.
    EXPECT_EQ(progress.bar()->value(), 424);
    QTest::keyClick(&progress, Qt::Key_Escape);
    progress.close();
    EXPECT_TRUE(progress.isVisible()) << "the user cannot close it";
    QTest::qWait(50);
    // The pictures go under the working directory. Only saving them is checked; they are not
    // compared with anything.
    const QString dir = QDir::current().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(dir);
    EXPECT_TRUE(progress.grab().save(dir + QStringLiteral("/update-progress-dialog.png")));
    // A value above 1 is held at 100%.
    progress.setProgress(7.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return progress.percentLabel()->text() == QStringLiteral("100%"); }, 2000));
    // The program's own way to close the dialog, which must work although Esc and close() do not.
    progress.finish();
    EXPECT_FALSE(progress.isVisible());

    UpdateReadyDialog ready(false);
    ready.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ready));
    EXPECT_EQ(ready.titleLabel()->text(), QStringLiteral("更新已准备好"));
    EXPECT_EQ(ready.laterButton()->text(), QStringLiteral("稍后提醒"));
    EXPECT_EQ(ready.restartButton()->text(), QStringLiteral("重启并更新"));
    QTest::qWait(50);
    EXPECT_TRUE(ready.grab().save(dir + QStringLiteral("/update-ready-dialog.png")));
    QTest::mouseClick(ready.laterButton(), Qt::LeftButton);
    EXPECT_EQ(ready.result(), QDialog::Rejected);

    // As with the version dialog, a required update has no later button and ignores Esc.
    UpdateReadyDialog required(true);
    required.show();
    EXPECT_EQ(required.laterButton(), nullptr);
    QTest::keyClick(&required, Qt::Key_Escape);
    EXPECT_TRUE(required.isVisible());
}
