// Renders sample texts, a focused input and an open menu in both languages
// on both palettes, offscreen, and keeps the pictures beside the test binary
// (screenshots/) for a person to look at.
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGridLayout>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "testing/glyph_check.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"

namespace {

// The window that is photographed. Its views are public so that the test can check their texts;
// they belong to the widget tree, not to these pointers.
class Sample : public QWidget {
public:
    Sample() {
        auto* layout = new QVBoxLayout(this);
        title = new AppText(QStringLiteral("服务器资产"));
        QFont big = title->font();
        // Relative to the application font: 9 points become 15. This needs a font sized in points,
        // since pointSize() is -1 for one sized in pixels.
        big.setPointSize(big.pointSize() + 6);
        big.setBold(true);
        title->setFont(big);
        layout->addWidget(title);
        auto* grid = new QGridLayout;
        const QString texts[] = {
            QStringLiteral("12 台服务器 · 在线 9"), QStringLiteral("注意 3"),       QStringLiteral("风险 high"),
            QStringLiteral("正在加载服务器列表..."), QStringLiteral("暂无告警"),     QStringLiteral("已删除 web-01"),
            QStringLiteral("告警: 4"),              QStringLiteral("本地目录为空或没有访问权限"), QStringLiteral("哈沃"),
        };
        int i = 0;
        for (const QString& text : texts) {
            auto* label = new AppText(text);
            label->setWordWrap(true);
            labels.push_back(label);
            // Fills rows of three: the fifth text, i = 4, goes to row 1, column 1.
            grid->addWidget(label, i / 3, i % 3);
            ++i;
        }
        layout->addLayout(grid);
        search = new QLineEdit;
        setTranslatedPlaceholder(search, QStringLiteral("搜索名称、IP、客户、项目、标签或服务"));
        setTranslatedAccessibleName(search, QStringLiteral("搜索名称、IP、客户、项目、标签或服务"));
        layout->addWidget(search);
        note = new QLineEdit;
        // Stands for something the user typed: it is not tied to the language, so the Chinese
        // characters also stay in the English pictures.
        note->setText(QStringLiteral("prod-api-01 负载"));
        layout->addWidget(note);
        button = new QPushButton;
        // A plain push button does not translate itself, so this callback sets its text, now and
        // after a language change.
        followLanguage(button, QStringLiteral("text"),
                       [this] { button->setText(AppStrings::translate(QStringLiteral("新增服务器"))); });
        layout->addWidget(button);
        followLanguage(this, QStringLiteral("windowTitle"),
                       [this] { setWindowTitle(AppLocalizations::current().appTitle()); });
        resize(560, 300);
    }

    AppText* title;
    std::vector<AppText*> labels;
    QLineEdit* search;
    QLineEdit* note;
    QPushButton* button;
};

TEST(AppScreenshot, BothLanguagesOnBothPalettes) {
    // Without a Chinese font the glyph checks below cannot succeed, so the test ends here with a
    // clear reason.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no Chinese font installed (scripts/setup.sh installs fonts-wqy-microhei)";
    // Taken from the binary's own folder, so the place does not depend on where the test is
    // started. mkpath also succeeds if the folder exists.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));

    // Both settings are made before the object that applies them, so the window is built in its
    // first look.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    appThemeMode().setValue(AppThemeMode::Dark);
    AppAppearance appearance({HalvoCoreSearchHost::Platform::Posix, std::nullopt, std::nullopt},
                             [] { return QStringList(); });

    Sample window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // An input gets the keyboard focus only in an active window, so the loop below relies on this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QMenu menu;
    QAction* refresh = menu.addAction(QString());
    QAction* edit = menu.addAction(QString());
    menu.addSeparator();
    QAction* remove = menu.addAction(QString());
    // The actions start without text and are filled here, so the one menu serves both languages.
    followLanguage(&menu, QStringLiteral("actions"), [&] {
        refresh->setText(AppStrings::translate(QStringLiteral("刷新单台状态")));
        edit->setText(AppStrings::translate(QStringLiteral("编辑")));
        remove->setText(AppStrings::translate(QStringLiteral("删除服务")));
    });

    // Two modes times two languages give four pictures, from sample-zh-dark to sample-en-light,
    // all of the same window and menu.
    for (const auto mode : {AppThemeMode::Dark, AppThemeMode::Light}) {
        for (const auto language : {AppLanguagePreference::Chinese, AppLanguagePreference::English}) {
            appThemeMode().setValue(mode);
            appLanguagePreference().setValue(language);
            const bool chinese = language == AppLanguagePreference::Chinese;
            const AppPalette& colours = mode == AppThemeMode::Dark ? AppPalette::dark() : AppPalette::light();
            const QString name = QStringLiteral("sample-%1-%2")
                                     .arg(chinese ? "zh" : "en", mode == AppThemeMode::Dark ? "dark" : "light");

            window.search->setFocus();
            // Waits so that the picture shows the input focused.
            ASSERT_TRUE(QTest::qWaitFor([&] { return window.search->hasFocus(); }));
            // popup() returns at once, unlike exec(), so the test can go on while the menu is
            // open.
            menu.popup(window.mapToGlobal(QPoint(window.width() - 10, 10)));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));

            EXPECT_EQ(window.title->text(), chinese ? QStringLiteral("服务器资产") : "Server assets") << name.toStdString();
            EXPECT_EQ(window.windowTitle(), chinese ? QStringLiteral("哈沃（Halvo）") : "Halvo");
            for (const AppText* label : window.labels)
                EXPECT_TRUE(everyGlyphPresent(label->text(), label->font()))
                    << name.toStdString() << ": " << label->text().toStdString();
            EXPECT_TRUE(everyGlyphPresent(refresh->text(), menu.font())) << refresh->text().toStdString();

            // The menu is a window of its own and is not part of the main window's picture, so it
            // is grabbed separately and joined below.
            const QImage shot = window.grab().toImage();
            const QImage menuShot = menu.grab().toImage();
            // The window is painted in the palette's background.
            EXPECT_EQ(shot.pixelColor(2, shot.height() - 2), colours.bg) << name.toStdString();

            // Room for both pictures side by side with 12 pixels around the menu: a 560-pixel
            // window and a 200-pixel menu need 784.
            QImage canvas(shot.width() + menuShot.width() + 24, std::max(shot.height(), menuShot.height() + 24),
                          QImage::Format_ARGB32);
            canvas.fill(colours.bg);
            QPainter painter(&canvas);
            painter.drawImage(0, 0, shot);
            painter.drawImage(shot.width() + 12, 12, menuShot);
            // The painter has to let go of the canvas before it is saved.
            painter.end();
            EXPECT_TRUE(canvas.save(folder + u'/' + name + QStringLiteral(".png"))) << name.toStdString();
            // Closed so that the next round can focus the input and open the menu afresh.
            menu.hide();
        }
    }
    // The settings outlive this test, so they go back to System for whatever runs after it.
    appLanguagePreference().setValue(AppLanguagePreference::System);
    appThemeMode().setValue(AppThemeMode::System);
}

}  // namespace
