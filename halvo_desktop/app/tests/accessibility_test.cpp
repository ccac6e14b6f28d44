// What a screen reader or UI automation does: find a control through the
// accessibility tree and press it by its action, never by a click.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app_root.h"
#include "app/dashboard_screen.h"
#include "app/navigation_rail.h"
#include "client/state/app_values.h"
#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "features/agent/cards/quick_prompt_menu.h"
#include "features/agent/engine_form_dialog.h"
#include "features/scan/scan_job_list.h"
#include "features/scan/scan_page.h"
#include "features/servers/server_page.h"
#include "features/services/service_cards.h"
#include "features/services/service_dialogs.h"
#include "features/services/services_page.h"
#include "features/settings/settings_page.h"
#include "features/sftp/sftp_workspace.h"
#include "testing/page_test_support.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"
#include "ui/shared_dialogs.h"
#include "ui/widgets/page_buttons.h"

namespace {

// A missing interface is reported as a failure but still returned, because ASSERT_ macros work
// only in functions returning void. Qt keeps ownership of the interface, so callers do not delete
// it.
QAccessibleInterface* accessibleOf(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(iface, nullptr);
    return iface;
}

// Presses by the press action, as assistive tools do; false when it has none.
bool press(QAccessibleInterface* iface) {
    // Accepts null, so a failed findByName() can be passed straight in and shows up as false
    // instead of a crash.
    QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    // doAction() reports nothing back. True therefore means that the press was offered and sent,
    // and the tests check its effect separately.
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// The first descendant named so, by a walk down the tree.
QAccessibleInterface* findByName(QAccessibleInterface* root, const QString& name) {
    // Depth first, with the root itself included and the name matched exactly. The null check also
    // covers children that have no interface.
    if (!root)
        return nullptr;
    if (root->text(QAccessible::Name) == name)
        return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface* found = findByName(root->child(i), name))
            return found;
    return nullptr;
}

// The row of a painted list whose name starts so.
QAccessibleInterface* rowNamed(QAccessibleInterface* list, const QString& start) {
    // Compares the start alone, so a row is found even when its name goes on after the title. The
    // list must not be null.
    for (int i = 0; i < list->childCount(); ++i)
        if (list->child(i)->text(QAccessible::Name).startsWith(start))
            return list->child(i);
    return nullptr;
}

HalvoJson serviceJson(const char* id, const char* server, const char* name, HalvoJson more) {
    HalvoJson out{{"id", id},     {"server_id", std::string("id-") + server}, {"server_name", server},
                  {"name", name}, {"type", "systemd"},                        {"port", 0}};
    // Keys in "more" are written last and replace the defaults. With "web-01" as server the result
    // has server_id "id-web-01", and port 0 unless "more" brings another.
    for (auto it = more.begin(); it != more.end(); ++it)
        out[it.key()] = it.value();
    return out;
}

}  // namespace

TEST(Accessibility, RailItemsAreTabsThatShowTheirPage) {
    // Theme readings and the language list are fixed here, and English is then chosen explicitly,
    // because the rail's "&" checked below is in an English label.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    appLanguagePreference().setValue(AppLanguagePreference::English);
    // Declared before the app, so it is in place while the app is built and is destroyed after it.
    ScopedCoreResolver resolver(noCoreResolver());
    HalvoApp app;
    DashboardScreen* dashboard = app.dashboard();
    ASSERT_NE(dashboard, nullptr);
    app.resize(1400, 800);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));

    // Guards the name check in the loop: without a label that contains "&" it would pass without
    // having tested the "&" at all.
    bool sawAmpersand = false;
    // Backwards, so every press moves away from the page shown.
    const QList<NavButton*> buttons = dashboard->rail()->buttonsInOrder();
    // The rail starts on Servers, so Settings, the last button, goes first. The loop ends on
    // Servers, which leaves that page showing for the view switch and the chips below.
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
        NavButton* button = *it;
        SCOPED_TRACE(button->objectName().toStdString());
        QAccessibleInterface* iface = accessibleOf(button);
        EXPECT_EQ(iface->role(), QAccessible::PageTab);
        // Qt's stock button interface treats "&" as a mnemonic mark and strips it, so equality
        // shows that the rail's own interface is in use.
        EXPECT_EQ(iface->text(QAccessible::Name), button->text()) << "the label as shown, \"&\" kept";
        sawAmpersand |= button->text().contains(QLatin1Char('&'));
        ASSERT_TRUE(press(iface));
        EXPECT_EQ(dashboard->section(), button->section());
        // A button never selects itself. It is checked only when the press has gone out as
        // sectionSelected and the dashboard has answered by setting the current section, so this
        // covers the whole round trip.
        EXPECT_TRUE(button->isSelected());
        EXPECT_TRUE(iface->state().selected);
    }
    EXPECT_TRUE(sawAmpersand) << "the English rail has \"Customers & projects\"";

    // The servers page's view switch, found by its label in the tree.
    PrototypeViewMode* viewSwitch = dashboard->findChild<PrototypeViewMode*>();
    ASSERT_NE(viewSwitch, nullptr);
    const ServerOverviewView before = viewSwitch->view();
    // Picks a view other than the current one, so the press has to cause a change whichever view
    // was showing at first.
    const ServerOverviewView target =
        before == ServerOverviewView::list ? ServerOverviewView::groups : ServerOverviewView::list;
    QSignalSpy chosen(viewSwitch, &PrototypeViewMode::viewChosen);
    // The name is taken from the segment itself, so the search does not depend on the wording of
    // the label.
    QAccessibleInterface* segment = findByName(accessibleOf(viewSwitch), viewSwitch->segment(target)->text());
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->role(), QAccessible::RadioButton) << "one of three, not a check box";
    ASSERT_TRUE(press(segment));
    // Has to be an ASSERT, since the next line reads the first recorded signal.
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<ServerOverviewView>(), target);
    EXPECT_EQ(viewSwitch->view(), target);
    EXPECT_TRUE(segment->state().checked);
    // The former segment must lose its mark too; checking the new one alone would miss two
    // segments checked at once.
    EXPECT_FALSE(accessibleOf(viewSwitch->segment(before))->state().checked);

    // The status chips are one choice of five too, and say which is chosen.
    const QList<DarkStatusFilterChip*> chips = dashboard->findChildren<DarkStatusFilterChip*>();
    // Checked before chips[4] is used, as a shorter list would be read past its end.
    ASSERT_EQ(chips.size(), 5);
    QAccessibleInterface* offline = accessibleOf(chips[4]);
    EXPECT_EQ(offline->role(), QAccessible::RadioButton);
    EXPECT_TRUE(accessibleOf(chips[0])->state().checked);
    // The first round moves the choice from chip 0 to chip 4. The second would clear chip 4 if the
    // chips behaved like check boxes.
    for (int round = 0; round < 2; ++round) {
        // Pressed again, the chosen chip stays chosen.
        ASSERT_TRUE(press(offline));
        EXPECT_TRUE(chips[4]->selected());
        EXPECT_TRUE(offline->state().checked);
        EXPECT_FALSE(accessibleOf(chips[0])->state().checked);
    }

    // The preference is shared beyond this test, and the tests below look controls up by their
    // Chinese labels.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
}

TEST(Accessibility, SettingOptionsSaveThroughEitherAction) {
    // Tools that only know "toggle" for a checkable button must save too.
    for (const QString& action : {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()}) {
        SCOPED_TRACE(action.toStdString());
        QStringList saved;
        // Built anew for each action, so both start from the stored value "dark" and an empty
        // list. The save callback just records what it gets and does not change the stored value.
        SettingCard card(
            AppSettingView{"ui.theme_mode", "dark", ""}, nullptr, [](const AppSettingView&) {},
            [&saved](const AppSettingView& setting, const QString& value) { saved << setting.key + "=" + value; });
        // The object name is made of the setting's key and the option's value.
        auto* light = card.findChild<QAbstractButton*>(QStringLiteral("setting-option-ui.theme_mode-light"));
        auto* dark = card.findChild<QAbstractButton*>(QStringLiteral("setting-option-ui.theme_mode-dark"));
        ASSERT_NE(light, nullptr);
        ASSERT_NE(dark, nullptr);
        // A radio button named by its label: the mark shown before it is the
        // checked state.
        EXPECT_EQ(accessibleOf(light)->role(), QAccessible::RadioButton);
        EXPECT_EQ(accessibleOf(dark)->text(QAccessible::Name), QStringLiteral("深色"));
        EXPECT_TRUE(accessibleOf(dark)->state().checked);
        QAccessibleActionInterface* actions = accessibleOf(light)->actionInterface();
        ASSERT_NE(actions, nullptr);
        // The action has to be advertised as well as work, because tools choose from this list.
        EXPECT_TRUE(actions->actionNames().contains(action));
        actions->doAction(action);
        // Compares the whole list, so a second save from the same action would fail here too.
        EXPECT_EQ(saved, QStringList{QStringLiteral("ui.theme_mode=light")});
        EXPECT_FALSE(light->isChecked()) << "the stored value decides the mark until saved";
        // The chosen option again saves nothing.
        accessibleOf(dark)->actionInterface()->doAction(action);
        EXPECT_EQ(saved.size(), 1);
        // A plain checkable button would have been unchecked by its second activation; the stored
        // option keeps its mark.
        EXPECT_TRUE(dark->isChecked());
    }
}

TEST(Accessibility, EngineFormTypeSwitchesThroughEitherAction) {
    for (const QString& action : {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()}) {
        SCOPED_TRACE(action.toStdString());
        // A new dialog for each action, so the second pass does not start from the type the first
        // one left.
        EngineFormDialog dialog(AgentRepository{}, std::nullopt);
        // The starting type is remembered instead of spelled out. The last check in the loop
        // confirms that it is the one the API key button selects.
        const QString apiKeyType = dialog.type();
        EXPECT_EQ(accessibleOf(dialog.cliTypeButton())->role(), QAccessible::RadioButton);
        accessibleOf(dialog.cliTypeButton())->actionInterface()->doAction(action);
        EXPECT_NE(dialog.type(), apiKeyType);
        // Both buttons are checked, as the type could change while the marks stayed behind or
        // ended up on both.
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
    // One folder and one file, because their first button differs: the folder offers to open, the
    // file offers to download.
    entries->append(SFTPFileEntryView{QStringLiteral("logs"), QStringLiteral("/srv/logs"), true, 0, "drwxr-xr-x", {}});
    entries->append(
        SFTPFileEntryView{QStringLiteral("app.conf"), QStringLiteral("/srv/app.conf"), false, 120, "-rw-r--r--", {}});
    list.entryModel()->setRemote(entries);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    // Both signals carry the row number as their first argument, which the checks below compare
    // with 1.
    QSignalSpy action(list.rowDelegate(), &SFTPRowDelegate::actionPressed);
    QSignalSpy remove(list.rowDelegate(), &SFTPRowDelegate::deletePressed);
    QAccessibleInterface* view = accessibleOf(&list);
    ASSERT_EQ(view->childCount(), 2);
    // The second row is used on purpose: a press that fell back to row 0 would be caught by the
    // row number.
    QAccessibleInterface* row = view->child(1);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_TRUE(row->text(QAccessible::Name).startsWith(QStringLiteral("app.conf"))) << row->text(QAccessible::Name).toStdString();
    ASSERT_EQ(row->childCount(), 2);
    // Child and index must agree in both directions, for rows in the list and for buttons in a
    // row, since tools walk the tree either way.
    EXPECT_EQ(view->indexOfChild(row), 1);
    EXPECT_EQ(row->indexOfChild(row->child(1)), 1);

    QAccessibleInterface* download = findByName(row, QStringLiteral("下载到本机"));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->role(), QAccessible::Button);
    EXPECT_TRUE(row->rect().contains(download->rect())) << "where it is painted";
    ASSERT_TRUE(press(download));
    // Exactly one signal per press; the assertion also protects the read of the first entry.
    ASSERT_EQ(action.count(), 1);
    EXPECT_EQ(action.at(0).at(0).toInt(), 1);
    ASSERT_TRUE(press(findByName(row, QStringLiteral("删除远端文件"))));
    ASSERT_EQ(remove.count(), 1);
    EXPECT_EQ(remove.at(0).at(0).toInt(), 1);
    // Compares pointers: asking for row 0 again has to yield the same interface object that its
    // button names as parent.
    EXPECT_EQ(findByName(view->child(0), QStringLiteral("打开目录"))->parent(), view->child(0));

    // While a delete runs the buttons show disabled and take no press.
    list.entryModel()->setActionsEnabled(false);
    // The interface fetched before the change is used again, so its state has to be read live and
    // not remembered from when it was made.
    EXPECT_TRUE(download->state().disabled);
    // False because a disabled button offers no press action. The count stays at the 1 from the
    // earlier press.
    EXPECT_FALSE(press(download));
    EXPECT_EQ(action.count(), 1);
}

TEST(Accessibility, EveryServiceCardOffersItsButtonsAndTheyActOnThatService) {
    HalvoJson scenario;
    // The three services have different fields on purpose: s1 has a status command, s2 adds a stop
    // command, and s3 has a deploy path alone. Their cards therefore enable different buttons.
    scenario["services.list"] = {{"result", HalvoJson::array({
        serviceJson("s1", "web-01", "nginx", {{"status_command", "systemctl status nginx"}}),
        serviceJson("s2", "db-02", "postgres",
                    {{"status_command", "systemctl status postgres"}, {"stop_command", "systemctl stop postgres"}}),
        serviceJson("s3", "app-03", "worker", {{"deploy_path", "/srv/worker"}}),
    })}};
    scenario["servers.list"] = {{"result", HalvoJson::array()}};
    scenario["audit.list"] = {{"result", HalvoJson::array()}};
    // The answer to the status check on postgres further down. The delete is cancelled, so it
    // needs no answer here.
    scenario["services.operation"] = {{"result",
                                       {{"operation_id", "op-1"}, {"server_name", "db-02"}, {"service_name", "postgres"},
                                        {"action", "status"}, {"command", "systemctl status postgres"},
                                        {"status", "success"}, {"risk", {{"level", "low"}}}, {"stdout", "active"},
                                        {"stderr", ""}, {"message", ""}, {"audit_log", {{"id", "op-1"}}}}}};
    // The scenario and the core setup come before the page, so they are ready when it loads and
    // outlive it.
    FakeCoreScenario fake(scenario);
    UseCore core("HALVO_FAKE_CORE");
    PageContextBus bus;
    ServicesPage page({}, {}, nullptr, &bus);
    page.resize(1300, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Waiting for "not loading" alone could succeed before the load has begun, so the three
    // services are awaited as well. The time is an upper limit; the wait ends as soon as both
    // hold.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading() && page.shownServices().size() == 3; }, 20000));

    QAccessibleInterface* list = accessibleOf(page.listView());
    ASSERT_EQ(list->childCount(), 3);
    // In the order of the row's children, because the loop compares by index. The last name stands
    // for one menu button that covers start, stop and restart.
    const QStringList names{"编辑服务", "删除服务", "Agent 快捷操作", "查看状态", "查看日志", "查看端口监听", "查看部署目录",
                            "高危操作（启动 / 停止 / 重启）"};
    // Every card, not only the one under the live card.
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* row = list->child(i);
        SCOPED_TRACE(row->text(QAccessible::Name).toStdString());
        ASSERT_EQ(row->childCount(), names.size());
        for (int b = 0; b < names.size(); ++b) {
            EXPECT_EQ(row->child(b)->text(QAccessible::Name), names[b]);
            EXPECT_TRUE(row->rect().contains(row->child(b)->rect())) << "where it is painted";
        }
    }
    // Each card's buttons are enabled as that card's are.
    QAccessibleInterface* worker = rowNamed(list, QStringLiteral("worker"));
    QAccessibleInterface* postgres = rowNamed(list, QStringLiteral("postgres"));
    ASSERT_NE(worker, nullptr);
    ASSERT_NE(postgres, nullptr);
    // worker has a deploy path but no status command, and postgres has the reverse, so the same
    // two buttons must be enabled in opposite ways. A list that reported one card's state for
    // every row would fail here.
    EXPECT_TRUE(findByName(worker, QStringLiteral("查看状态"))->state().disabled);
    EXPECT_FALSE(press(findByName(worker, QStringLiteral("查看状态"))));
    EXPECT_FALSE(findByName(worker, QStringLiteral("查看部署目录"))->state().disabled);
    EXPECT_TRUE(findByName(postgres, QStringLiteral("查看部署目录"))->state().disabled);

    // Pressing a button of a card the pointer is not over acts on that card's
    // service; the dialog comes up once the press has returned.
    page.hoverRow(page.shownServices().indexOf(page.snapshot()->services.first()));
    QString asked;
    // Set up before the press so that it is waiting when the dialog opens. It notes the message
    // and cancels, so the delete is not confirmed.
    whenModal<RiskConfirmationDialog>([&](RiskConfirmationDialog* d) {
        asked = d->messageLabel()->text();
        d->cancelButton()->click();
    });
    ASSERT_TRUE(press(findByName(worker, QStringLiteral("删除服务"))));
    // Still empty straight after the press: the dialog must not open inside doAction(), or the
    // assistive tool's call would be held up until somebody closed it.
    EXPECT_TRUE(asked.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 10000));
    // Names worker on app-03, which proves that the row pressed was used and not the one hovered.
    EXPECT_EQ(asked, QStringLiteral("即将删除 app-03 上的服务 worker。"));

    bool inspected = false;
    whenModal<ServiceInspectionDialog>([&](ServiceInspectionDialog* d) {
        inspected = true;
        d->closeButton()->click();
    });
    ASSERT_TRUE(press(findByName(postgres, QStringLiteral("查看状态"))));
    // Waits for the operation to end as well as for the dialog, so the request is in the list read
    // next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return inspected && !page.operating(); }, 20000));
    const std::vector<std::string> sent = fake.requestLines();
    const auto operation = std::ranges::find_if(
        sent, [](const std::string& line) { return line.find("\"services.operation\"") != std::string::npos; });
    // Must hold before the iterator is dereferenced below.
    ASSERT_NE(operation, sent.end());
    // s2 is the id of postgres, so the command went to the service whose row was pressed.
    EXPECT_NE(operation->find(R"("service_id":"s2")"), std::string::npos) << *operation;

    // Menus open at once, over the card pressed.
    ASSERT_TRUE(press(findByName(postgres, QStringLiteral("高危操作（启动 / 停止 / 重启）"))));
    ServiceCard* live = page.hoverCard();
    // The press has moved the live card from the hovered row to postgres, and the menu belongs to
    // that card.
    EXPECT_EQ(live->service().name, QStringLiteral("postgres"));
    EXPECT_TRUE(live->riskMenuButton()->riskMenu()->isVisible());
    // Closed before the next press, so the first menu is not left open over the other card.
    live->riskMenuButton()->riskMenu()->hide();
    ASSERT_TRUE(press(findByName(worker, QStringLiteral("Agent 快捷操作"))));
    EXPECT_EQ(page.hoverCard()->service().name, QStringLiteral("worker"));
    ASSERT_NE(page.hoverCard()->quickPromptMenu()->openMenu(), nullptr);
    // The values that fill the prompts must come from the service just pressed, not from postgres,
    // which had the live card before.
    EXPECT_EQ(page.hoverCard()->quickPromptMenu()->values().value(QStringLiteral("service_name")),
              QStringLiteral("worker"));
    page.hoverCard()->quickPromptMenu()->openMenu()->hide();
}

TEST(Accessibility, ScanJobCardsOpenTheirQuickPromptsThroughTheAction) {
    ScanResultsPanel panel;
    QList<ScanJobView> jobs;
    // The two jobs differ by server alone, so the row names and the prompt values are what tells
    // them apart.
    for (const char* server : {"web-01", "db-02"}) {
        ScanJobView job;
        job.id = QStringLiteral("job-") + QString::fromLatin1(server);
        job.serverId = QStringLiteral("id-") + QString::fromLatin1(server);
        job.serverName = QString::fromLatin1(server);
        job.scanType = QStringLiteral("manual");
        job.status = QStringLiteral("failed");
        jobs.push_back(job);
    }
    panel.setItems({}, &jobs);
    // Rows 0 and 1 of the jobs and nothing in the first list, which gives the two children
    // expected below.
    panel.showRows({}, {0, 1});
    panel.resize(900, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    QAccessibleInterface* list = accessibleOf(panel.jobList());
    ASSERT_EQ(list->childCount(), 2);
    // The second job is chosen so that a menu that took the first row by default would fail the
    // comparison of values.
    QAccessibleInterface* db = rowNamed(list, QStringLiteral("db-02"));
    ASSERT_NE(db, nullptr);
    QAccessibleInterface* button = findByName(db, QStringLiteral("Agent 快捷操作"));
    ASSERT_NE(button, nullptr);
    // The interface has to report the rectangle of the button itself, not that of the whole row.
    EXPECT_EQ(button->rect().width(), QuickPromptMenu::kButtonSize);
    ASSERT_TRUE(press(button));
    ASSERT_NE(panel.jobMenu()->openMenu(), nullptr);
    // The panel is asked for its job menu without naming a row, so the values must have been set
    // by the press, here from jobs[1], which is db-02.
    EXPECT_EQ(panel.jobMenu()->values(), scanJobPromptValues(jobs[1]));
    panel.jobMenu()->openMenu()->hide();
}
