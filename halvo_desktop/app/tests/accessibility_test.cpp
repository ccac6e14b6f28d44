// What a screen reader or UI automation does: find a control through the
// accessibility tree and press it by its action, never by a click.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app_root.h"
#include "app/dashboard_screen.h"
#include "app/navigation_rail.h"
#include "client/state/app_values.h"
#include "client/text/app_localizations.h"
#include "features/agent/engine_form_dialog.h"
#include "features/servers/server_page.h"
#include "features/settings/settings_page.h"
#include "features/sftp/sftp_workspace.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"

namespace {

QAccessibleInterface* accessibleOf(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(iface, nullptr);
    return iface;
}

// Presses by the press action, as assistive tools do; false when it has none.
bool press(QAccessibleInterface* iface) {
    QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// The first descendant named so, by a walk down the tree.
QAccessibleInterface* findByName(QAccessibleInterface* root, const QString& name) {
    if (!root)
        return nullptr;
    if (root->text(QAccessible::Name) == name)
        return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface* found = findByName(root->child(i), name))
            return found;
    return nullptr;
}

}  // namespace

TEST(Accessibility, RailItemsAreTabsThatShowTheirPage) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    appLanguagePreference().setValue(AppLanguagePreference::English);
    ScopedCoreResolver resolver(noCoreResolver());
    HalvoApp app;
    DashboardScreen* dashboard = app.dashboard();
    ASSERT_NE(dashboard, nullptr);
    app.resize(1400, 800);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));

    bool sawAmpersand = false;
    // Backwards, so every press moves away from the page shown.
    const QList<NavButton*> buttons = dashboard->rail()->buttonsInOrder();
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
        NavButton* button = *it;
        SCOPED_TRACE(button->objectName().toStdString());
        QAccessibleInterface* iface = accessibleOf(button);
        EXPECT_EQ(iface->role(), QAccessible::PageTab);
        EXPECT_EQ(iface->text(QAccessible::Name), button->text()) << "the label as shown, \"&\" kept";
        sawAmpersand |= button->text().contains(QLatin1Char('&'));
        ASSERT_TRUE(press(iface));
        EXPECT_EQ(dashboard->section(), button->section());
        EXPECT_TRUE(button->isSelected());
        EXPECT_TRUE(iface->state().selected);
    }
    EXPECT_TRUE(sawAmpersand) << "the English rail has \"Customers & projects\"";

    // The servers page's view switch, found by its label in the tree.
    PrototypeViewMode* viewSwitch = dashboard->findChild<PrototypeViewMode*>();
    ASSERT_NE(viewSwitch, nullptr);
    const ServerOverviewView before = viewSwitch->view();
    const ServerOverviewView target =
        before == ServerOverviewView::list ? ServerOverviewView::groups : ServerOverviewView::list;
    QSignalSpy chosen(viewSwitch, &PrototypeViewMode::viewChosen);
    QAccessibleInterface* segment = findByName(accessibleOf(viewSwitch), viewSwitch->segment(target)->text());
    ASSERT_NE(segment, nullptr);
    ASSERT_TRUE(press(segment));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<ServerOverviewView>(), target);
    EXPECT_EQ(viewSwitch->view(), target);
    EXPECT_TRUE(segment->state().checked);
    EXPECT_FALSE(accessibleOf(viewSwitch->segment(before))->state().checked);

    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
}

TEST(Accessibility, SettingOptionsSaveThroughEitherAction) {
    // Tools that only know "toggle" for a checkable button must save too.
    for (const QString& action : {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()}) {
        SCOPED_TRACE(action.toStdString());
        QStringList saved;
        SettingCard card(
            AppSettingView{"ui.theme_mode", "dark", ""}, nullptr, [](const AppSettingView&) {},
            [&saved](const AppSettingView& setting, const QString& value) { saved << setting.key + "=" + value; });
        auto* light = card.findChild<QAbstractButton*>(QStringLiteral("setting-option-ui.theme_mode-light"));
        auto* dark = card.findChild<QAbstractButton*>(QStringLiteral("setting-option-ui.theme_mode-dark"));
        ASSERT_NE(light, nullptr);
        ASSERT_NE(dark, nullptr);
        QAccessibleActionInterface* actions = accessibleOf(light)->actionInterface();
        ASSERT_NE(actions, nullptr);
        EXPECT_TRUE(actions->actionNames().contains(action));
        actions->doAction(action);
        EXPECT_EQ(saved, QStringList{QStringLiteral("ui.theme_mode=light")});
        EXPECT_FALSE(light->isChecked()) << "the stored value decides the mark until saved";
        // The chosen option again saves nothing.
        accessibleOf(dark)->actionInterface()->doAction(action);
        EXPECT_EQ(saved.size(), 1);
        EXPECT_TRUE(dark->isChecked());
    }
}

TEST(Accessibility, EngineFormTypeSwitchesThroughEitherAction) {
    for (const QString& action : {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()}) {
        SCOPED_TRACE(action.toStdString());
        EngineFormDialog dialog(AgentRepository{}, std::nullopt);
        const QString apiKeyType = dialog.type();
        accessibleOf(dialog.cliTypeButton())->actionInterface()->doAction(action);
        EXPECT_NE(dialog.type(), apiKeyType);
        EXPECT_TRUE(dialog.cliTypeButton()->isChecked());
        EXPECT_FALSE(dialog.apiKeyTypeButton()->isChecked());
        accessibleOf(dialog.apiKeyTypeButton())->actionInterface()->doAction(action);
        EXPECT_EQ(dialog.type(), apiKeyType);
    }
}

TEST(Accessibility, SFTPRowButtonsArePressableChildren) {
    SFTPEntryList list(true);
    list.resize(700, 300);
    auto entries = std::make_shared<QList<SFTPFileEntryView>>();
    entries->append(SFTPFileEntryView{QStringLiteral("logs"), QStringLiteral("/srv/logs"), true, 0, "drwxr-xr-x", {}});
    entries->append(
        SFTPFileEntryView{QStringLiteral("app.conf"), QStringLiteral("/srv/app.conf"), false, 120, "-rw-r--r--", {}});
    list.entryModel()->setRemote(entries);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    QSignalSpy action(list.rowDelegate(), &SFTPRowDelegate::actionPressed);
    QSignalSpy remove(list.rowDelegate(), &SFTPRowDelegate::deletePressed);
    QAccessibleInterface* view = accessibleOf(&list);
    ASSERT_EQ(view->childCount(), 2);
    QAccessibleInterface* row = view->child(1);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_TRUE(row->text(QAccessible::Name).startsWith(QStringLiteral("app.conf"))) << row->text(QAccessible::Name).toStdString();
    ASSERT_EQ(row->childCount(), 2);
    EXPECT_EQ(view->indexOfChild(row), 1);
    EXPECT_EQ(row->indexOfChild(row->child(1)), 1);

    QAccessibleInterface* download = findByName(row, QStringLiteral("下载到本机"));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->role(), QAccessible::Button);
    EXPECT_TRUE(row->rect().contains(download->rect())) << "where it is painted";
    ASSERT_TRUE(press(download));
    ASSERT_EQ(action.count(), 1);
    EXPECT_EQ(action.at(0).at(0).toInt(), 1);
    ASSERT_TRUE(press(findByName(row, QStringLiteral("删除远端文件"))));
    ASSERT_EQ(remove.count(), 1);
    EXPECT_EQ(remove.at(0).at(0).toInt(), 1);
    EXPECT_EQ(findByName(view->child(0), QStringLiteral("打开目录"))->parent(), view->child(0));

    // While a delete runs the buttons show disabled and take no press.
    list.entryModel()->setActionsEnabled(false);
    EXPECT_TRUE(download->state().disabled);
    EXPECT_FALSE(press(download));
    EXPECT_EQ(action.count(), 1);
}
