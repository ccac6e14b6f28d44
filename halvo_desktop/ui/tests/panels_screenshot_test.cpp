// Renders the risk dialog and the shared panels, dark in Chinese and light in
// English, offscreen, and keeps the pictures beside the test binary
// (screenshots/) for a person to look at.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "client/text/app_text.h"
#include "ui/app_text_view.h"

#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "testing/glyph_check.h"
#include "ui/app_appearance.h"
#include "ui/context_badge.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"

namespace {

// One window holding the shared panels in several states, for a single picture. The pointers it
// keeps are for the test to read texts and set focus; the widgets belong to the window through
// Qt's parent links.
class PanelsSample : public QWidget {
public:
    PanelsSample() {
        // The window paints its own background, which the test samples in the corner of the
        // picture.
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        // The margin of 20 keeps that corner free of widgets, so the sample at (2, 2) falls on
        // plain background.
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(14);
        banner = new DarkInfoBanner(HalvoCoreRuntime::notReadyMessage(), this);
        layout->addWidget(banner);

        auto* filters = new QHBoxLayout;
        // An empty value selects the all entry.
        filters->addWidget(new DarkFilterDropdown(QStringLiteral("全部客户"), QString(),
                                                  {QStringLiteral("客户甲"), QStringLiteral("客户乙")}));
        // This value is not among the options, so the dropdown falls back to the all entry and
        // does not show the stale text.
        filters->addWidget(new DarkFilterDropdown(QStringLiteral("全部状态"), QStringLiteral("已删除的状态"),
                                                  {QStringLiteral("成功")}));
        filters->addStretch(1);
        // The same counts twice: with a filter it reads "3 / 12", without one only the total and
        // its unit.
        filters->addWidget(new DarkCountSummary(3, 12, true, QStringLiteral("项")));
        filters->addWidget(new DarkCountSummary(3, 12, false, QStringLiteral("项")));
        layout->addLayout(filters);

        auto* fields = new QGridLayout;
        // No editor is passed, so the field makes its own, which the test reaches through input().
        search = darkFieldDecoration(QStringLiteral("搜索名称、IP、客户、项目、标签或服务"),
                                     {.labelText = QStringLiteral("搜索"), .prefixIcon = QStringLiteral("search")});
        fields->addWidget(search, 0, 0);
        auto* mono = new QLineEdit;
        mono->setText(QStringLiteral("/var/log/nginx/error.log"));
        QFont monoFont = mono->font();
        // A style hint only guides the choice of a substitute font; the family name stays as it
        // was.
        monoFont.setStyleHint(QFont::Monospace);
        mono->setFont(monoFont);
        // Here the caller's own line edit is wrapped, together with a helper text and a suffix.
        fields->addWidget(darkFieldDecoration(QStringLiteral("项目名称"),
                                              {.labelText = QStringLiteral("项目名称"),
                                               .helperText = QStringLiteral("可选"),
                                               .suffixText = QStringLiteral("秒")},
                                              mono),
                          0, 1);
        // The same label with an error, so the picture has the plain and the failed look close
        // together.
        fields->addWidget(darkFieldDecoration(QStringLiteral("项目名称"), {.labelText = QStringLiteral("项目名称"),
                                                                          .errorText = QStringLiteral("请输入整数。")}),
                          1, 0);
        loading = new LoadingPanel;
        fields->addWidget(loading, 1, 1);
        layout->addLayout(fields);

        badge = new ContextBadge(this);
        // The title is long on purpose, to show how the badge copes with more text than it has
        // room for.
        badge->setContext(PageContext{QStringLiteral("servers"), QStringLiteral("id-1"),
                                      QStringLiteral("prod-api-01 · 10.0.0.12 · 华东生产环境的主数据库与接口服务"),
                                      std::nullopt});
        // The stretch takes the spare height and keeps the badge at the bottom edge.
        layout->addStretch(1);
        layout->addWidget(badge);
        // A minute on screen outlasts the test, so the notice is still there when the picture is
        // taken. It is not added to the layout.
        notices = new NoticeArea(this, 60'000);
        resize(760, 460);
    }

    DarkInfoBanner* banner;
    FormField* search;
    LoadingPanel* loading;
    ContextBadge* badge;
    NoticeArea* notices;
};

struct Variant {
    // Becomes part of the picture's file name and marks failures with the variant they came from.
    const char* name;
    AppLanguagePreference language;
    AppThemeMode theme;
};

}  // namespace

TEST(PanelsScreenshot, DialogAndPanelsInBothThemes) {
    // Without a Chinese font the texts would be drawn as empty boxes, so the test stops before it
    // saves useless pictures.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no Simplified Chinese font: install fonts-wqy-microhei";
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    AppAppearance appearance(SystemThemeReadings{HalvoCoreSearchHost::Platform::Posix, std::nullopt, 20},
                             [] { return QStringList{QStringLiteral("zh-CN")}; });

    const Variant variants[] = {{"zh-dark", AppLanguagePreference::Chinese, AppThemeMode::Dark},
                                {"en-light", AppLanguagePreference::English, AppThemeMode::Light}};
    for (const Variant& v : variants) {
        // Language and theme are set before the widgets are built, so each round starts in its own
        // look and does not depend on live switching.
        appLanguagePreference().setValue(v.language);
        appThemeMode().setValue(v.theme);
        // The expected colours come straight from the palette, independent of what the widgets
        // picked.
        const AppPalette colours = v.theme == AppThemeMode::Dark ? AppPalette::dark() : AppPalette::light();
        const bool english = v.language == AppLanguagePreference::English;

        PanelsSample sample;
        sample.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sample));
        sample.notices->showNotice(QStringLiteral("已删除 web-01"));
        // Puts the focus in the search field before the picture is taken.
        sample.search->input()->setFocus();
        QTest::qWait(50);  // let the spinner turn once; the picture is for a person

        const QImage panels = sample.grab().toImage();
        EXPECT_TRUE(panels.save(folder + QStringLiteral("/panels-%1.png").arg(v.name)));
        EXPECT_EQ(panels.pixelColor(2, 2), colours.bg) << v.name;
        // Checks the texts as displayed, after translation, against the font in use. A missing
        // glyph fails here even if nobody opens the picture.
        for (const QString& text : {sample.banner->messageLabel()->text(), sample.loading->text()->text(),
                                    sample.badge->titleView()->fullText()})
            EXPECT_TRUE(everyGlyphPresent(text, sample.font())) << text.toStdString();
        EXPECT_EQ(sample.loading->text()->text(),
                  english ? QStringLiteral("Loading...") : QStringLiteral("正在加载..."));
        EXPECT_EQ(sample.badge->pageLabelView()->text(), english ? QStringLiteral("Servers") : QStringLiteral("服务器"));

        RiskConfirmationDialog dialog(QStringLiteral("确认删除"),
                                      QStringLiteral("即将删除服务器 prod-api-01。该服务器专属的认证密钥也会从本地"
                                                     "加密保险库删除，关联服务和指标会按本地数据策略处理。"),
                                      QStringLiteral("确认删除服务器"));
        // show() returns at once, unlike the waiting helper functions, so the picture can be taken
        // while the dialog is up.
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        const QImage risk = dialog.grab().toImage();
        EXPECT_TRUE(risk.save(folder + QStringLiteral("/risk-dialog-%1.png").arg(v.name)));
        // Near the left edge at half height the picture is expected to be plain dialog surface,
        // which has a palette colour of its own and not the window background.
        EXPECT_EQ(risk.pixelColor(12, risk.height() / 2), colours.surfaceMuted) << v.name;
        EXPECT_EQ(dialog.cancelButton()->text(), english ? QStringLiteral("Cancel") : QStringLiteral("取消"));
        for (const QString& text : {dialog.titleLabel()->text(), dialog.messageLabel()->text(),
                                    dialog.confirmButton()->text()})
            EXPECT_TRUE(everyGlyphPresent(text, dialog.font())) << text.toStdString();
    }
    // Both settings are app-wide and outlive this test, so they go back to following the system.
    appThemeMode().setValue(AppThemeMode::System);
    appLanguagePreference().setValue(AppLanguagePreference::System);
}
