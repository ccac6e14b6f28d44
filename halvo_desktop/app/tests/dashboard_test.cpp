/*
 * Checks the dashboard's frame with no core to start: panel widths and dragging, section switches
 * and the presets they leave behind, page lifetimes, scan cycles, the update check and a change of
 * language. Tests drive it through its own calls, signals or mouse events and then compare its
 * state with what the rail and the pages show. The resolver that finds no core is installed before
 * the dashboard is built and outlives it. Notifications on the buses are posted, so a test runs a
 * loop turn before it counts them or expects silence.
 */
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/app_root.h"
#include "app/app_start.h"
#include "app/dashboard_screen.h"
#include "app/navigation_rail.h"
#include "client/state/data_change_bus.h"
#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "features/agent/agent_page.h"
#include "features/audit/audit_page.h"
#include "features/scan/scan_page.h"
#include "features/servers/server_page.h"
#include "features/settings/settings_page.h"
#include "features/sftp/sftp_page.h"
#include "features/ssh/ssh_page.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"

namespace {

// Delivers the events already posted and returns. It doesn't wait for timers or window-system
// events, so tests that need those use qWaitFor.
void runLoopTurn() { QCoreApplication::sendPostedEvents(); }

// A dashboard on screen at a given size, without a user. The resolver is declared first, so it is
// in force while the dashboard is built and removed after the dashboard is destroyed.
struct Shown {
    explicit Shown(int width, int height = 800) {
        dashboard.resize(width, height);
        dashboard.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dashboard));
    }
    ScopedCoreResolver resolver{noCoreResolver()};
    DashboardScreen dashboard{std::nullopt, nullptr};
};

// The local position stays the same and only the global x changes, because the handle itself moves
// along as the panel is resized. A move carries no button of its own; the buttons held down are
// passed separately, and a release passes none. The event is handled before the call returns.
void sendMouse(QWidget* target, QEvent::Type type, qreal globalX, Qt::MouseButtons buttons) {
    const QPointF local(4, 10);
    const QPointF global(globalX, 10);
    QMouseEvent event(type, local, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// A checker that answers when told to, honouring its receiver.
class FakeChecker : public VersionChecker {
public:
    // Keeps the handler without calling it, so a check stays in progress until the test calls
    // answer().
    void check(const QString& languageCode, QObject* receiver, Handler onDone) override {
        ++checks;
        language = languageCode;
        this->receiver = receiver;
        handler = std::move(onDone);
    }
    void answer(const Outcome& outcome) {
        // The receiver pointer turns null when the receiver is destroyed, and the answer is then
        // dropped instead of reaching a dead object.
        if (receiver)
            handler(outcome);
    }
    int checks = 0;
    QString language;
    QPointer<QObject> receiver;
    Handler handler;
};

}  // namespace

TEST(Dashboard, PanelWidths) {
    // At 1200 the rail takes 234 and the handle 8, so a panel of 478 leaves 480 for the main area.
    // At 900 the same sum would give 178, and the lower limit of 300 applies; at 3000 the upper
    // limit of 620 does.
    EXPECT_EQ(AgentPanelLayout::maxPanel(1200), 478);
    EXPECT_EQ(AgentPanelLayout::maxPanel(900), 300);
    EXPECT_EQ(AgentPanelLayout::maxPanel(3000), 620);

    Shown s(1200);
    DashboardScreen& d = s.dashboard;
    EXPECT_EQ(d.maxPanel(), 478);
    EXPECT_EQ(d.agentPage()->width(), 380);
    EXPECT_EQ(d.rail()->geometry(), QRect(0, 0, 234, 800));
    // The main area gets what is left: 1200 - 234 - 8 - 380 = 578. The handle starts where it
    // ends.
    EXPECT_EQ(d.resizeHandle()->geometry(), QRect(234 + 578, 0, 8, 800));
    EXPECT_EQ(d.mainArea()->width(), 578);

    d.resize(900, 800);
    EXPECT_EQ(d.maxPanel(), 300);
    EXPECT_EQ(d.agentPage()->width(), 300);
    // 900 - 234 - 8 - 300 = 358, so in a narrow window the main area gives way once the panel is
    // at its lower limit.
    EXPECT_EQ(d.mainArea()->width(), 358);
    EXPECT_EQ(d.agentPanelWidth(), 380) << "the clamp leaves the chosen width alone";
    d.resize(1200, 800);
    // The chosen 380 was kept through the narrow size, so it comes back without a drag.
    EXPECT_EQ(d.agentPage()->width(), 380);

    // A 100 px drag to the left at 1600 widens the panel to 480.
    d.resize(1600, 800);
    AgentResizeHandle* handle = d.resizeHandle();
    sendMouse(handle, QEvent::MouseButtonPress, 1000, Qt::LeftButton);
    EXPECT_TRUE(d.resizingAgentPanel());
    EXPECT_TRUE(handle->isDragging());
    // Two moves from the press at 1000 must add up to 100 px and give 380 + 100 = 480. Adding the
    // full distance from the press at each move would give 380 + 40 + 100 = 520.
    sendMouse(handle, QEvent::MouseMove, 960, Qt::LeftButton);
    sendMouse(handle, QEvent::MouseMove, 900, Qt::LeftButton);
    // The line is 2 px in borderFocus while dragged, 1 px in border at rest.
    const auto lineColumns = [handle](const QColor& colour) {
        // Reads one row across the whole handle and counts the pixels of exactly this colour,
        // which gives the line's width.
        const QImage image = handle->grab().toImage();
        int columns = 0;
        for (int x = 0; x < image.width(); ++x)
            columns += image.pixelColor(x, 100) == colour;
        return columns;
    };
    EXPECT_EQ(lineColumns(borderFocusOf(handle)), 2);
    sendMouse(handle, QEvent::MouseButtonRelease, 900, Qt::NoButton);
    EXPECT_FALSE(d.resizingAgentPanel());
    EXPECT_EQ(lineColumns(borderOf(handle)), 1);
    EXPECT_EQ(lineColumns(borderFocusOf(handle)), 0);
    EXPECT_EQ(handle->cursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(d.agentPanelWidth(), 480);
    EXPECT_EQ(d.agentPage()->width(), 480);

    // Past the limits the width stops at them; a lost grab ends the drag.
    sendMouse(handle, QEvent::MouseButtonPress, 900, Qt::LeftButton);
    // Asks for 480 + 600 = 1080, far above the limit.
    sendMouse(handle, QEvent::MouseMove, 300, Qt::LeftButton);
    EXPECT_EQ(d.agentPanelWidth(), d.maxPanel());
    QEvent ungrab(QEvent::UngrabMouse);
    QCoreApplication::sendEvent(handle, &ungrab);
    EXPECT_FALSE(d.resizingAgentPanel());
    // The left button is still reported as held, so the drag must have been ended by the lost grab
    // and not by the button state.
    sendMouse(handle, QEvent::MouseMove, 2000, Qt::LeftButton);
    EXPECT_EQ(d.agentPanelWidth(), d.maxPanel()) << "no drag after the grab was lost";
    sendMouse(handle, QEvent::MouseButtonPress, 900, Qt::LeftButton);
    // 1100 px to the right asks for less than nothing, and the width stops at 300.
    sendMouse(handle, QEvent::MouseMove, 2000, Qt::LeftButton);
    sendMouse(handle, QEvent::MouseButtonRelease, 2000, Qt::NoButton);
    EXPECT_EQ(d.agentPanelWidth(), 300);
}

TEST(Dashboard, SwitchingSectionsPresetsAndCounters) {
    // The whole state a switch may touch, so each case also shows what it leaves alone. An empty
    // optional means that no server was handed to that page.
    struct Expected {
        AppSection section;
        std::optional<QString> selected, scan, ssh, sftp;
        int sshRequests, sftpRequests;
        QString audit, servicesServer, servicesService;
    };
    struct Case {
        const char* name;
        // Run on a new dashboard in its start state; what is compared is the state after the last
        // of the calls.
        std::function<void(DashboardScreen&)> calls;
        Expected expected;
    };
    const QString a = QStringLiteral("srv-a");
    const Case cases[] = {
        {"start", [](DashboardScreen&) {}, {AppSection::Servers, {}, {}, {}, {}, 0, 0, {}, {}, {}}},
        {"unknown section name changes nothing",
         [](DashboardScreen& d) {
             // Section names are matched by case, so "Servers" is as unknown as "nowhere".
             d.showSectionWith(QStringLiteral("Servers"), QStringLiteral("x"));
             d.showSectionWith(QStringLiteral("nowhere"), QStringLiteral("x"));
         },
         {AppSection::Servers, {}, {}, {}, {}, 0, 0, {}, {}, {}}},
        {"route to a server",
         [&](DashboardScreen& d) { d.showSectionWith(QStringLiteral("servers"), a); },
         {AppSection::Servers, a, {}, {}, {}, 0, 0, {}, {}, {}}},
        {"two SSH requests for one server count two",
         [&](DashboardScreen& d) {
             // Both ways in raise the counter, even though the server stays the same, so the SSH
             // page can tell a repeated request from no request.
             d.openServerAction(AppSection::Ssh, a, QStringLiteral("web"));
             d.showSectionWith(QStringLiteral("ssh"), a);
         },
         {AppSection::Ssh, a, {}, a, {}, 2, 0, {}, {}, {}}},
        {"an sftp route without a loaded server switches the section only",
         [&](DashboardScreen& d) {
             // No core means no loaded servers, so even an id that looks right is not accepted and
             // the counter stays at 0.
             d.showSectionWith(QStringLiteral("sftp"), a);
             d.showSectionWith(QStringLiteral("sftp"), QStringLiteral("/var/log"));
         },
         {AppSection::Sftp, {}, {}, {}, {}, 0, 0, {}, {}, {}}},
        {"a server's sftp page from the servers page",
         [&](DashboardScreen& d) { d.openServerAction(AppSection::Sftp, a, QStringLiteral("web")); },
         {AppSection::Sftp, a, {}, {}, a, 0, 1, {}, {}, {}}},
        {"audit by name, else by id",
         [&](DashboardScreen& d) { d.openServerAction(AppSection::Audit, a, QString()); },
         {AppSection::Audit, a, {}, {}, {}, 0, 0, a, {}, {}}},
        {"audit route and server name",
         [&](DashboardScreen& d) {
             // The later call replaces the query "q" with the server's name.
             d.showSectionWith(QStringLiteral("audit"), QStringLiteral("q"));
             d.openServerAction(AppSection::Audit, a, QStringLiteral("web"));
         },
         {AppSection::Audit, a, {}, {}, {}, 0, 0, QStringLiteral("web"), {}, {}}},
        {"a rail tap clears audit and services presets, keeps the scan preset",
         [&](DashboardScreen& d) {
             // Fills the scan, services and audit presets in turn, so the last call shows which of
             // them it clears.
             d.openServerAction(AppSection::Scan, a, QStringLiteral("web"));
             d.openServerService(a, QStringLiteral("web"), QStringLiteral("nginx"));
             d.showSectionWith(QStringLiteral("audit"), QStringLiteral("q"));
             d.showSection(AppSection::Scan);
         },
         {AppSection::Scan, a, a, {}, {}, 0, 0, {}, {}, {}}},
        {"a tap on the current section clears them too",
         [&](DashboardScreen& d) {
             d.openServerService(a, QStringLiteral("web"), QStringLiteral("nginx"));
             // A real click on the button that is already selected. It must not be skipped as "no
             // change", since the presets still have to be cleared.
             d.rail()->button(AppSection::Services)->click();
         },
         {AppSection::Services, a, {}, {}, {}, 0, 0, {}, {}, {}}},
        {"a service of a server",
         [&](DashboardScreen& d) { d.openServerService(a, QStringLiteral("web"), QStringLiteral("nginx")); },
         {AppSection::Services, a, {}, {}, {}, 0, 0, {}, QStringLiteral("web"), QStringLiteral("nginx")}},
        {"routes to cmdb and settings use no id",
         [&](DashboardScreen& d) {
             d.showSectionWith(QStringLiteral("cmdb"), a);
             d.showSectionWith(QStringLiteral("settings"), a);
         },
         {AppSection::Settings, {}, {}, {}, {}, 0, 0, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dashboard for each case, so the counters start at 0 and the expected numbers are
        // absolute.
        Shown s(1400);
        DashboardScreen& d = s.dashboard;
        c.calls(d);
        const Expected& e = c.expected;
        EXPECT_EQ(d.section(), e.section);
        EXPECT_EQ(d.selectedServerId(), e.selected);
        EXPECT_EQ(d.scanServerId(), e.scan);
        EXPECT_EQ(d.sshServerId(), e.ssh);
        EXPECT_EQ(d.sftpServerId(), e.sftp);
        EXPECT_EQ(d.sshRequest(), e.sshRequests);
        EXPECT_EQ(d.sftpRequest(), e.sftpRequests);
        EXPECT_EQ(d.auditQuery(), e.audit);
        EXPECT_EQ(d.servicesServerName(), e.servicesServer);
        EXPECT_EQ(d.servicesServiceName(), e.servicesService);
        // The rail and the pages hear the same.
        EXPECT_TRUE(d.rail()->button(e.section)->isSelected());
        // The SSH and SFTP pages exist in whatever section is shown, so they can be asked in each
        // case.
        EXPECT_EQ(d.sshPage()->requestCounter(), e.sshRequests);
        EXPECT_EQ(d.sshPage()->requestedServerId(), e.ssh);
        EXPECT_EQ(d.sftpPage()->requestCounter(), e.sftpRequests);
        EXPECT_EQ(d.sshPage()->sectionShown(), e.section == AppSection::Ssh);
        EXPECT_EQ(d.sftpPage()->sectionShown(), e.section == AppSection::Sftp);
    }
}

TEST(Dashboard, AServersScanActionPresetsTheScanPage) {
    Shown s(1400);
    DashboardScreen& d = s.dashboard;
    d.openServerAction(AppSection::Scan, QStringLiteral("srv-a"), QStringLiteral("web"));
    auto* page = qobject_cast<ScanPage*>(d.sectionPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->manualServerId(), QStringLiteral("srv-a"));
    // The page shown takes a new preset at once.
    d.openServerAction(AppSection::Scan, QStringLiteral("srv-b"), QStringLiteral("db"));
    // The second action stays in the section, so the page object is kept and receives the new
    // server instead of being built again.
    EXPECT_EQ(d.sectionPage(), page);
    EXPECT_EQ(page->manualServerId(), QStringLiteral("srv-b"));
    EXPECT_EQ(d.pageContextBus()->current().pageKey, QStringLiteral("scan"));
}

TEST(Dashboard, PagesLiveAsTheirSectionsSay) {
    Shown s(1400);
    DashboardScreen& d = s.dashboard;
    // The contexts are posted by the pages, so the bus holds them after a loop turn.
    runLoopTurn();
    // The section's page is made after the SSH and SFTP pages, so its
    // context is the one the bus holds.
    EXPECT_EQ(d.pageContextBus()->current().pageKey, QStringLiteral("servers"));
    ASSERT_NE(qobject_cast<ServerPage*>(d.sectionPage()), nullptr);
    EXPECT_TRUE(d.sectionPage()->isVisible());
    EXPECT_FALSE(d.sshPage()->isVisible());

    // These pointers turn null when their page is destroyed, which lets the test tell a deleted
    // page from a hidden one.
    QPointer<SSHPage> ssh(d.sshPage());
    QPointer<SFTPPage> sftp(d.sftpPage());
    QPointer<QWidget> servers(d.sectionPage());
    d.showSection(AppSection::Ssh);
    // No loop turn has run since the switch, so the page is deleted during showSection and not
    // later.
    EXPECT_TRUE(servers.isNull()) << "a section's page goes when the section is left";
    // SSH has its own lasting page and thus no section page.
    EXPECT_EQ(d.sectionPage(), nullptr);
    EXPECT_TRUE(ssh->isVisible());
    runLoopTurn();
    EXPECT_EQ(d.pageContextBus()->current().pageKey, QStringLiteral("ssh"));

    d.showSection(AppSection::Settings);
    ASSERT_NE(qobject_cast<SettingsPage*>(d.sectionPage()), nullptr);
    EXPECT_FALSE(ssh->isVisible());
    // Passes through SFTP so that both lasting pages have been shown and left before they are
    // checked below.
    d.showSection(AppSection::Sftp);
    d.showSection(AppSection::Audit);
    auto* audit = qobject_cast<AuditPage*>(d.sectionPage());
    ASSERT_NE(audit, nullptr);
    QPointer<QWidget> auditPage(audit);
    // A route into the section shown keeps its page and hands it the new input.
    d.showSectionWith(QStringLiteral("audit"), QStringLiteral("db-1"));
    EXPECT_EQ(d.sectionPage(), auditPage.data());
    EXPECT_EQ(ssh.data(), d.sshPage());
    EXPECT_EQ(sftp.data(), d.sftpPage());
    EXPECT_FALSE(ssh.isNull());
    EXPECT_FALSE(sftp.isNull());

    // The agent panel's navigation is showSectionWith.
    emit d.agentPage()->navigateRequested(AppRoute::make(QStringLiteral("ssh"), QStringLiteral("srv-b")));
    EXPECT_EQ(d.section(), AppSection::Ssh);
    // One, although SSH was shown before: showSection alone is not a request, while a route with
    // an id is.
    EXPECT_EQ(d.sshRequest(), 1);
    EXPECT_EQ(d.agentPage()->objectName(), QStringLiteral("agent-side-panel"));
}

TEST(Dashboard, ScanCyclesAndDisposal) {
    // Held by pointer so that the test can destroy the dashboard midway and then run the loop.
    auto s = std::make_unique<Shown>(1400);
    DashboardScreen& d = s->dashboard;
    QSignalSpy loads(&d, &DashboardScreen::serversLoadRequested);
    QSignalSpy changes(d.dataChangeBus(), &DataChangeBus::changed);
    // A cycle that scanned nothing asks for no reload and tells no listener.
    d.onScanCycle(ScheduledScanSummary{0});
    runLoopTurn();
    EXPECT_EQ(loads.size(), 0);
    EXPECT_EQ(changes.size(), 0);
    d.onScanCycle(ScheduledScanSummary{2});
    runLoopTurn();
    // Asserted because the next line reads the first signal's first argument.
    ASSERT_EQ(loads.size(), 1);
    EXPECT_FALSE(loads[0][0].toBool()) << "no loading indicator after a scan cycle";
    EXPECT_EQ(changes.size(), 1);

    // Gone with notifications still queued on its buses: nothing runs after.
    QPointer<PageContextBus> bus(d.pageContextBus());
    // Leaves one notification waiting on each bus, and no loop turn runs before the dashboard is
    // destroyed.
    bus->push(PageContext{QStringLiteral("scan"), std::nullopt, QStringLiteral("t"), std::nullopt});
    d.dataChangeBus()->notifyListeners();
    s.reset();
    EXPECT_TRUE(bus.isNull());
    runLoopTurn();
    QCoreApplication::processEvents();
}

TEST(Dashboard, UpdateCheckAfterTheFirstFrame) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    ScopedCoreResolver resolver(noCoreResolver());
    // With a user the rail shows its account footer, which holds the update button checked below.
    auto dashboard = std::make_unique<DashboardScreen>(AuthUser{QString(), QStringLiteral("Ops Team")}, nullptr);
    auto owned = std::make_unique<FakeChecker>();
    // The dashboard takes ownership, so this pointer is good only as long as the dashboard lives.
    FakeChecker* checker = owned.get();
    dashboard->setVersionChecker(std::move(owned));
    dashboard->resize(1400, 800);
    dashboard->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return checker->checks == 1; }, 5000)) << "no check after the first frame";
    // The system language is English here, so "zh" shows that the app's own preference decides.
    EXPECT_EQ(checker->language, QStringLiteral("zh"));
    EXPECT_TRUE(dashboard->checkingVersion());
    dashboard->checkForUpdates();
    EXPECT_EQ(checker->checks, 1) << "one check at a time";

    VersionCheckResult newer;
    newer.isUpdateAvailable = true;
    newer.latestVersionText = QStringLiteral("2.0.0");
    newer.latestBuild = 3;
    checker->answer(newer);
    EXPECT_FALSE(dashboard->checkingVersion());
    ASSERT_TRUE(dashboard->versionResult());
    QToolButton* update = dashboard->rail()->accountFooter()->updateButton();
    EXPECT_TRUE(update->isVisible());
    // Built from the version text and the build number: 2.0.0 and 3.
    EXPECT_EQ(update->toolTip(), QStringLiteral("发现新版本: 2.0.0 (3)"));

    struct Failure {
        std::exception_ptr error;
        VersionCheckError expected;
    };
    // A VersionCheckException keeps its own kind. Another exception, here a runtime_error, counts
    // as an invalid response.
    const Failure failures[] = {
        {std::make_exception_ptr(VersionCheckException(VersionCheckError::Network)), VersionCheckError::Network},
        {std::make_exception_ptr(std::runtime_error("bad json")), VersionCheckError::InvalidResponse},
    };
    for (const Failure& f : failures) {
        dashboard->checkForUpdates();
        EXPECT_EQ(dashboard->versionError(), std::nullopt) << "a new check clears the last failure";
        checker->answer(std::unexpected(f.error));
        ASSERT_TRUE(dashboard->versionError());
        EXPECT_EQ(dashboard->versionError()->error(), f.expected);
        EXPECT_TRUE(dashboard->versionResult()) << "the last result stays";
    }
    // Gone while a check runs: its answer is dropped.
    dashboard->checkForUpdates();
    dashboard.reset();
    // The checker was destroyed along with the dashboard.
    checker = nullptr;
}

TEST(Dashboard, LanguageSwitchRelabelsRailAndTitleInPlace) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    // Set before the app is built, so the first labels are English and the switch below has
    // something to change.
    appLanguagePreference().setValue(AppLanguagePreference::English);
    ScopedCoreResolver resolver(noCoreResolver());
    HalvoApp app;
    DashboardScreen* dashboard = app.dashboard();
    ASSERT_NE(dashboard, nullptr) << "a local build opens on the dashboard";
    app.resize(1400, 800);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    EXPECT_FALSE(dashboard->rail()->accountFooter()->isVisible()) << "no user";
    // Kept to show after the switch that the button was relabelled and not replaced.
    NavButton* servers = dashboard->rail()->button(AppSection::Servers);
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Halvo"));
    EXPECT_EQ(servers->text(), QStringLiteral("Servers"));
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    EXPECT_EQ(dashboard->rail()->button(AppSection::Servers), servers);
    // No loop turn runs between the change and this check, so the title and labels must follow at
    // once.
    EXPECT_EQ(app.windowTitle(), QStringLiteral("哈沃（Halvo）"));
    EXPECT_EQ(servers->text(), QStringLiteral("服务器"));
    EXPECT_EQ(dashboard->rail()->button(AppSection::Audit)->text(), QStringLiteral("操作日志"));
}
