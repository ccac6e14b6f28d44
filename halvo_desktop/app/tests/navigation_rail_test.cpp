/*
 * Checks the account text helpers as plain functions, then drives real navigation rail panels and
 * looks at what their child widgets show, finding several of them by object name. Language and
 * theme are shared preferences, not state of a panel, so each test that builds one first creates
 * an AppAppearance and sets the language to English before comparing texts. Panels that are
 * clicked or tested for visibility are shown first.
 */
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/navigation_rail.h"
#include "client/text/app_localizations.h"
#include "ui/app_appearance.h"

namespace {

// Both parts are optional because a missing name and a blank one are separate inputs; the cases
// expect either to fall through to the e-mail.
struct Account {
    std::optional<QString> displayName;
    std::optional<QString> email;
};

}  // namespace

TEST(NavigationRail, AccountNameAndInitials) {
    struct Case {
        Account account;
        QString name;
        QString initials;
    };
    // The name is trimmed outside but keeps its inner spacing, and without one the e-mail counts
    // up to its first @, so "a@b@c" gives "a". Initials come from the first and last word, which
    // makes "ada byron  king" AK; a single word gives its first two characters, so "ops.lead"
    // gives OP. The ideographic space U+3000 parts words too.
    const Case cases[] = {
        {{QStringLiteral("  Ops Team  "), std::nullopt}, QStringLiteral("Ops Team"), QStringLiteral("OT")},
        {{QStringLiteral("ada byron  king"), QStringLiteral("a@b.c")}, QStringLiteral("ada byron  king"),
         QStringLiteral("AK")},
        {{std::nullopt, QStringLiteral(" ops.lead@example.com ")}, QStringLiteral("ops.lead"), QStringLiteral("OP")},
        {{QStringLiteral("   "), QStringLiteral("a@b@c")}, QStringLiteral("a"), QStringLiteral("A")},
        {{QStringLiteral("x"), std::nullopt}, QStringLiteral("x"), QStringLiteral("X")},
        {{QStringLiteral("运维"), std::nullopt}, QStringLiteral("运维"), QStringLiteral("运维")},
        {{QStringLiteral("张三丰"), std::nullopt}, QStringLiteral("张三丰"), QStringLiteral("张三")},
        {{QStringLiteral("ops\u3000lead"), std::nullopt}, QStringLiteral("ops\u3000lead"), QStringLiteral("OL")},
        {{std::nullopt, QStringLiteral("no-at-sign")}, QStringLiteral("no-at-sign"), QStringLiteral("NO")},
        {{std::nullopt, std::nullopt}, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString name = accountName(c.account.displayName, c.account.email);
        EXPECT_EQ(name, c.name);
        // The label is built from the name just computed, not from the expected one, so a wrong
        // name can fail both checks.
        EXPECT_EQ(avatarLabel(name), c.initials);
    }
    // UTF-16 units: a character outside the BMP counts as two.
    EXPECT_EQ(avatarLabel(QStringLiteral("\U0001F600")), QStringLiteral("\U0001F600"));
    // With two words each gives one UTF-16 unit, hence a length of 2; the whole emoji plus B would
    // make 3.
    EXPECT_EQ(avatarLabel(QStringLiteral("\U0001F600 b")).size(), 2);
}

TEST(NavigationRail, FooterAndUpdateButton) {
    // Declared before any rail, so it outlives them all.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    appLanguagePreference().setValue(AppLanguagePreference::English);
    const auto latest = [](bool isUpdateAvailable, const char* version, int build) {
        VersionCheckResult result;
        result.isUpdateAvailable = isUpdateAvailable;
        result.latestVersionText = QString::fromLatin1(version);
        result.latestBuild = build;
        return result;
    };
    // The pair differs only in the build number: 0 is left out of the tooltip, while 42 is added
    // in brackets.
    const VersionCheckResult available = latest(true, "1.4.0", 0);
    const VersionCheckResult withBuild = latest(true, "1.4.0", 42);
    const VersionCheckResult current = latest(false, "1.3.0", 7);
    struct Case {
        const char* name;
        Account account;
        std::optional<VersionCheckResult> result;
        bool action;
        bool footer;
        bool button;
        QString tooltip;
    };
    // The footer needs a name or an e-mail and nothing else. The button needs the footer, an
    // action and a result that reports an update; the first four rows each take one of these away.
    const Case cases[] = {
        {"no name and no e-mail", {std::nullopt, std::nullopt}, available, true, false, false, {}},
        {"no update action", {QStringLiteral("Ops Team"), std::nullopt}, available, false, true, false, {}},
        {"no update", {QStringLiteral("Ops Team"), std::nullopt}, current, true, true, false, {}},
        {"no result", {QStringLiteral("Ops Team"), std::nullopt}, std::nullopt, true, true, false, {}},
        {"build 0", {QStringLiteral("Ops Team"), std::nullopt}, available, true, true, true, QStringLiteral("Update available: 1.4.0")},
        {"build 42", {std::nullopt, QStringLiteral("ops@x.io")}, withBuild, true, true, true,
         QStringLiteral("Update available: 1.4.0 (42)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NavigationRailPanel rail;
        rail.resize(NavigationRailPanel::kWidth, 700);
        int updates = 0;
        rail.setAccount(c.account.displayName, c.account.email);
        // Without an action the rail gets an empty function, which must hide the button even
        // though an update is available.
        rail.setUpdate(c.result, c.action ? std::function<void()>([&updates] { ++updates; }) : nullptr);
        rail.show();
        // isVisible() is true only when the parents are shown as well, so the visibility checks
        // below mean nothing before this point.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&rail));
        SidebarAccountFooter* footer = rail.findChild<SidebarAccountFooter*>(QStringLiteral("sidebar-account-footer"));
        // The footer and its button exist in every case; they are hidden, not removed, so a null
        // pointer here is a failure and not a hidden footer.
        ASSERT_NE(footer, nullptr);
        EXPECT_EQ(footer->isVisible(), c.footer);
        EXPECT_EQ(rail.footerDivider()->isVisible(), c.footer);
        auto* button = rail.findChild<QToolButton*>(QStringLiteral("sidebar-version-update-button"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->isVisible(), c.button);
        if (c.button) {
            EXPECT_EQ(button->toolTip(), c.tooltip);
            EXPECT_EQ(button->accessibleName(), c.tooltip);
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(updates, 1);
        }
        if (c.footer) {
            EXPECT_NE(rail.findChild<QLabel*>(QStringLiteral("sidebar-account-avatar")), nullptr);
            EXPECT_NE(rail.findChild<QLabel*>(QStringLiteral("sidebar-account-name")), nullptr);
        }
    }
    // The tooltip follows the language in place.
    NavigationRailPanel rail;
    rail.setAccount(QStringLiteral("Ops"), std::nullopt);
    // The result is handed over once. Both tooltips below must therefore be rebuilt from what the
    // rail kept, with 1.4.0 and 42 surviving each language change.
    rail.setUpdate(withBuild, [] {});
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    EXPECT_EQ(rail.accountFooter()->updateButton()->toolTip(), QStringLiteral("发现新版本: 1.4.0 (42)"));
    appLanguagePreference().setValue(AppLanguagePreference::English);
    EXPECT_EQ(rail.accountFooter()->updateButton()->toolTip(), QStringLiteral("Update available: 1.4.0 (42)"));
}

TEST(NavigationRail, ButtonsInRailOrderAndEveryTapReported) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    appLanguagePreference().setValue(AppLanguagePreference::English);
    NavigationRailPanel rail;
    rail.resize(NavigationRailPanel::kWidth, 700);
    rail.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rail));
    QStringList keys, labels;
    for (NavButton* button : rail.buttonsInOrder()) {
        // Object names stay the same in every language, so they pin the order apart from the
        // translated labels.
        keys << button->objectName();
        labels << button->text();
    }
    EXPECT_EQ(keys, (QStringList{"nav-servers", "nav-audit", "nav-services", "nav-cmdb", "nav-ssh", "nav-sftp",
                                 "nav-scan", "nav-settings"}));
    EXPECT_EQ(labels, (QStringList{"Servers", "Operation logs", "Services", "Customers & projects", "SSH", "SFTP",
                                   "Scan", "Settings"}));
    EXPECT_EQ(rail.assistantLabel()->text(), QStringLiteral("OPERATIONS ASSISTANT"));

    // The spy is in place before the section is set. Three clicks must give exactly three signals,
    // so setting the section from code emits none, and clicking the section already selected still
    // does.
    QSignalSpy taps(&rail, &NavigationRailPanel::sectionSelected);
    rail.setCurrentSection(AppSection::Scan);
    QTest::mouseClick(rail.button(AppSection::Scan), Qt::LeftButton);
    QTest::mouseClick(rail.button(AppSection::Scan), Qt::LeftButton);
    QTest::mouseClick(rail.button(AppSection::Audit), Qt::LeftButton);
    ASSERT_EQ(taps.size(), 3);
    EXPECT_EQ(taps[0][0].value<AppSection>(), AppSection::Scan);
    EXPECT_EQ(taps[2][0].value<AppSection>(), AppSection::Audit);
    // The rail shows what the dashboard says, not what was tapped.
    EXPECT_TRUE(rail.button(AppSection::Scan)->isSelected());
    EXPECT_FALSE(rail.button(AppSection::Audit)->isSelected());

    // Language relabels in place; the logo follows language and theme.
    appThemeMode().setValue(AppThemeMode::Dark);
    EXPECT_EQ(rail.logoAsset(), logoAssetFor(false, true));
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    EXPECT_EQ(rail.button(AppSection::Servers)->text(), QStringLiteral("服务器"));
    EXPECT_EQ(rail.assistantLabel()->text(), QStringLiteral("运维助手"));
    appThemeMode().setValue(AppThemeMode::Light);
    EXPECT_EQ(rail.logoAsset(), QStringLiteral("assets/brand/logo_text_light.png"));
    appThemeMode().setValue(AppThemeMode::Dark);
    EXPECT_EQ(rail.logoAsset(), QStringLiteral("assets/brand/logo_text_dark.png"));
    appLanguagePreference().setValue(AppLanguagePreference::English);
    EXPECT_EQ(rail.logoAsset(), QStringLiteral("assets/brand/logo_text_dark_en.png"));
    // A pixmap that can't be loaded is null, so this proves that all four logo variants are in the
    // compiled resources.
    for (bool chinese : {false, true}) {
        for (bool dark : {false, true})
            EXPECT_FALSE(QPixmap(QStringLiteral(":/") + logoAssetFor(chinese, dark)).isNull());
    }
}
