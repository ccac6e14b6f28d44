/*
 * Walks one live ContextBadge through a table of page contexts in Chinese, then switches the app
 * language under it, then clicks its close button. The badge hides itself while it has no context,
 * so the host can be on screen with the badge still hidden. The steps share that one badge: the
 * language checks read what the last table row left in it, and the click is followed by an empty
 * context that the test sets itself.
 */
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/context_badge.h"
#include "ui/shared_panels.h"

TEST(ContextBadge, ShowsTheContextAndItsCloseAsksToClear) {
    AppAppearance appearance(SystemThemeReadings{HalvoCoreSearchHost::Platform::Posix, std::nullopt, 20},
                             [] { return QStringList{QStringLiteral("zh-CN")}; });
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    QWidget host;
    auto* badge = new ContextBadge(&host);
    host.resize(360, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_FALSE(badge->isVisible());

    struct Case {
        PageContext context;
        QString label;
        QString title;
        // Rows leave this out unless the title repeats the label, so only the three false rows
        // expect a hidden label.
        bool labelShown = true;
    };
    const Case cases[] = {
        {{"servers", "id-1", "web-01", AppRoute::make("servers", "id-1")}, "服务器", "web-01"},
        {{"sftp", "id-1", "web-01:/var/log", std::nullopt}, "SFTP", "web-01:/var/log"},
        {{"alerts", std::nullopt, std::nullopt, std::nullopt}, "告警", ""},
        // The pages' default titles that begin with their label say it once.
        {{"cmdb", std::nullopt, "资产 CMDB", std::nullopt}, "资产", "资产 CMDB", false},
        {{"sftp", std::nullopt, "SFTP", std::nullopt}, "SFTP", "SFTP", false},
        {{"servers", std::nullopt, "服务器列表", std::nullopt}, "服务器", "服务器列表", false},
        {{"settings", std::nullopt, "设置", std::nullopt}, "settings", "设置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        badge->setContext(c.context);
        QTRY_VERIFY_WITH_TIMEOUT(badge->isVisible(), 5000);
        EXPECT_TRUE(badge->isVisible());
        EXPECT_EQ(badge->height(), 28);
        // sourceText is the text before translation, so these expectations hold in either
        // language; text() further down is what is displayed.
        EXPECT_EQ(badge->pageLabelView()->sourceText(), c.label);
        // The label hides when the title starts with it: "资产 CMDB" starts with "资产". "设置" does not
        // start with "settings", so both show.
        EXPECT_EQ(badge->pageLabelView()->isVisible(), c.labelShown);
        EXPECT_EQ(badge->titleView()->fullText(), c.title);
    }
    EXPECT_EQ(badge->closeButton()->toolTip(), QStringLiteral("清除上下文"));
    EXPECT_EQ(badge->closeButton()->accessibleName(), QStringLiteral("清除上下文"));

    appLanguagePreference().setValue(AppLanguagePreference::English);
    EXPECT_EQ(badge->closeButton()->toolTip(), QStringLiteral("Clear context"));
    // The badge still holds the settings row, whose label reads the same in English.
    EXPECT_EQ(badge->pageLabelView()->text(), QStringLiteral("settings"));
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);

    QSignalSpy clear(badge, &ContextBadge::clearRequested);
    QTest::mouseClick(badge->closeButton(), Qt::LeftButton);
    EXPECT_EQ(clear.count(), 1);
    // The click only asks. The badge goes away once its context is emptied.
    badge->setContext(PageContext{});
    QTRY_VERIFY_WITH_TIMEOUT(!badge->isVisible(), 5000);
}
