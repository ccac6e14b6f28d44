/*
 * Renders the sign-in screen in four combinations of size, language and theme and saves each as a
 * PNG under screenshots in the working directory. The pictures are for people to look at and are
 * not compared; the test itself checks the layout, the title and the error text.
 */
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "features/auth/auth_screen.h"
#include "ui/app_appearance.h"

namespace {

struct Shot {
    const char* file;
    AppLanguagePreference language;
    AppThemeMode theme;
    QSize size;
    bool compact;
};

// The sign-in screen wide and compact, saved for a look.
TEST(AuthScreenshot, WideAndCompactLayouts) {
    // Without such a font the Chinese pictures would show empty boxes while the text checks still
    // passed.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) << "no Chinese font";
    AppAppearance appearance;
    const QString folder = QDir::current().filePath(QStringLiteral("screenshots"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::vector<Shot> shots = {
        {"auth-wide-zh-dark.png", AppLanguagePreference::Chinese, AppThemeMode::Dark, {1280, 800}, false},
        {"auth-wide-en-light.png", AppLanguagePreference::English, AppThemeMode::Light, {1280, 800}, false},
        {"auth-compact-zh-light.png", AppLanguagePreference::Chinese, AppThemeMode::Light, {640, 900}, true},
        {"auth-compact-en-dark.png", AppLanguagePreference::English, AppThemeMode::Dark, {640, 900}, true},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.file);
        // Both preferences are set before the screen is built, so it is drawn in them from the
        // start.
        appLanguagePreference().setValue(shot.language);
        appThemeMode().setValue(shot.theme);
        // Built without a gate and with a ready-made failure, so the error text is part of the
        // picture.
        AuthScreen screen(nullptr, nullptr, std::make_exception_ptr(AuthException(authtext::kUnreachable)), [] {});
        screen.resize(shot.size);
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        // Handles events still queued after the window appears, so a pending layout change is done
        // before the checks and the grab.
        QCoreApplication::processEvents();
        EXPECT_EQ(screen.isCompact(), shot.compact);
        EXPECT_EQ(screen.titleLabel()->text(), shot.language == AppLanguagePreference::Chinese
                                                   ? QStringLiteral("登录哈沃")
                                                   : QStringLiteral("Sign in to Halvo"));
        EXPECT_EQ(screen.shownError(), shot.language == AppLanguagePreference::Chinese
                                           ? authtext::kUnreachable
                                           : QStringLiteral("Could not reach the sign-in service. Check your connection and try again."));
        const QImage image = screen.grab().toImage();
        ASSERT_TRUE(image.save(QDir(folder).filePath(QString::fromLatin1(shot.file))));
    }
    appLanguagePreference().setValue(AppLanguagePreference::System);
    appThemeMode().setValue(AppThemeMode::System);
}

}  // namespace
