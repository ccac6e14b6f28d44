// The services page on the real core against the test sshd: inspections,
// a confirmed stop and its audit record, an unreachable server, a slow
// action longer than the client's usual 30 s, and the page's screenshots.
#include <algorithm>
#include <iterator>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "features/audit/audit_repository.h"
#include "features/audit/audit_widgets.h"
#include "features/services/service_cards.h"
#include "features/services/service_dialogs.h"
#include "features/services/services_page.h"
#include "features/services/tests/services_test_support.h"
#include "testing/page_test_support.h"
#include "testsupport.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

// GoogleTest finds this overload through QString's own namespace, the global one, so failed
// comparisons print readable text. Inside the anonymous namespace below it would not be found that
// way.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Runs the page against the real core with a test sshd behind it. Servers and services are created
// directly through the client and the repository, then the page is driven through its cards and
// dialogs, and the audit log is read back to check what the core recorded. Members are built in
// the order declared and destroyed in reverse, so home exists before core and repository and
// outlasts them.
class ServicesCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() keeps the test body from running, so the helpers can
        // dereference sshd unchecked.
        sshd = halvo::testing::FindTestSshd();
        // Never skipped: the test command always starts the test sshd.
        ASSERT_TRUE(sshd) << "no test sshd (run through scripts/test.sh)";
        ASSERT_FALSE(qEnvironmentVariable("HALVO_REAL_CORE").isEmpty());
    }

    // Host, user and key are those of the test sshd and only name and port vary, so another port
    // is enough to make a server unreachable.
    QString addServer(const QString& name, int port) {
        auto client = resolveCore().createClient();
        CreateServerRequest request;
        request.name = name;
        request.host = QString::fromStdString(sshd->host);
        request.port = port;
        request.username = QString::fromStdString(sshd->user);
        request.authType = QStringLiteral("ssh_key");
        request.secret = QString::fromStdString(halvo::testing::ReadFile(sshd->key_ed25519));
        Awaited<ServerDto> created;
        client->createServer(request, &receiver, created.handler());
        return created.value().id;
    }

    // Goes past the page, and the pages here get no data bus, so call it before the page is built
    // for its first load to include the service.
    void addService(const CreateServiceDraft& draft) {
        Awaited<ManagedServiceView> created;
        repository.createService(draft, &receiver, created.handler());
        EXPECT_FALSE(created.value().id.isEmpty());
    }

    QList<OperationLogView> auditLogs() {
        std::optional<AuditSnapshot> snapshot;
        AuditRepository().loadSnapshot(&receiver, [&](const AuditSnapshot& s) { snapshot = s; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return snapshot.has_value(); }, 20000));
        // The streamed text is evaluated only when the check fails, that is, when there is a
        // message to dereference. The same holds for the page.error() checks below.
        EXPECT_FALSE(snapshot && snapshot->message) << snapshot->message->toStdString();
        // A load that times out has already failed the test above, and the empty list lets the
        // caller go on without a crash.
        return snapshot ? snapshot->logs : QList<OperationLogView>{};
    }

    // Runs the action through the card and hands the inspection dialog to
    // look before it is closed.
    void inspect(ServicesPage& page, ServiceCard* card, int button, std::function<void(ServiceInspectionDialog*)> look,
                 int boundMs = 30000) {
        // If no dialog opens, look never runs and its checks would be skipped silently; this flag
        // turns that into a failure.
        bool seen = false;
        whenModal<ServiceInspectionDialog>(
            [&](ServiceInspectionDialog* d) {
                seen = true;
                look(d);
                d->closeButton()->click();
            },
            boundMs);
        // The dialog handler has to be registered before this click, because the click is what
        // leads to the dialog.
        card->actionButtons()[button]->click();
        // Waits 5 s longer than the dialog handler is given, 35 s by default. A failure here
        // leaves this helper but not the calling test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.operating(); }, boundMs + 5000));
        EXPECT_TRUE(seen) << "no inspection dialog";
    }

    std::optional<halvo::testing::TestSshd> sshd;
    TemporaryCoreEnvironment home;
    UseCore core{"HALVO_REAL_CORE"};
    ServiceRepository repository;
    QObject receiver;
};

// Where the named service's card is painted, in the list's viewport.
QRect cardRectOf(ServicesPage& page, const QString& name) {
    ServiceCard* card = cardOf(page, name);
    // A missing card gives a null rect, which the caller has to check before it compares
    // positions.
    return card ? card->geometry() : QRect();
}

QString screenshotFolder() {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    // mkpath also succeeds when the folder already exists, so each screenshot can ask for it
    // again.
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
}

// The page with the open menu painted where it stands on screen.
QImage pageWithMenu(ServicesPage& page, QMenu* menu) {
    // An open menu is a window of its own, so grabbing the page leaves it out and it has to be
    // painted in separately.
    QImage shot = page.grab().toImage();
    QPainter painter(&shot);
    const QPoint at = page.mapFromGlobal(menu->pos()) * shot.devicePixelRatio();
    painter.drawImage(at, menu->grab().toImage());
    return shot;
}

}  // namespace

TEST_F(ServicesCoreTest, InspectsStopsAndAuditsOnTheTestServer) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    // Fixed theme and language keep the screenshots dark and the compared labels Chinese, whatever
    // the machine is set to.
    appThemeMode().setValue(AppThemeMode::Dark);
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    const QString web = addServer(QStringLiteral("web-01"), sshd->port);
    const QString dead = addServer(QStringLiteral("dead-01"), 1);
    ASSERT_FALSE(web.isEmpty());
    ASSERT_FALSE(dead.isEmpty());
    // The seventh value is the status command, the one that button 0 of the card runs; the other
    // commands and both paths stay empty.
    addService({dead, "cache", "docker", 6379, "", "", "echo pong", "", "", "", ""});

    PageContextBus bus;
    ServicesPage page({}, {}, nullptr, &bus);
    page.resize(1100, 760);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 20000));

    // Added through the dialog.
    whenModal<AddServiceDialog>([&](AddServiceDialog* d) {
        const int web = d->serverBox()->findText(QStringLiteral("web-01"));
        d->serverBox()->setCurrentIndex(web);
        // Qt emits activated only for a user's choice, not for setCurrentIndex(), so the test
        // sends it by hand for handlers that listen to it.
        emit d->serverBox()->activated(web);
        d->nameEdit()->setText(QStringLiteral("app"));
        d->portEdit()->setText(QStringLiteral("8080"));
        d->deployPathEdit()->setText(QStringLiteral("/etc"));
        // The log inspection below expects three lines of output, so this has to be a readable
        // file on the server with at least three lines.
        d->logPathEdit()->setText(QStringLiteral("/etc/os-release"));
        // The shell works out 6*7, so the dialog has to show this command unchanged but the output
        // app-42 active. Text merely echoed back without running could not pass both checks.
        d->statusCommandEdit()->setText(QStringLiteral("echo app-$((6*7)) active"));
        d->startCommandEdit()->setText(QStringLiteral("echo starting"));
        d->stopCommandEdit()->setText(QStringLiteral("echo stopping app"));
        d->restartCommandEdit()->setText(QStringLiteral("echo restarted"));
        // Taken before the save button is clicked, while the dialog is still open and filled in.
        EXPECT_TRUE(d->grab().toImage().save(screenshotFolder() + QStringLiteral("/services-add-dialog.png")));
        d->saveButton()->click();
    });
    page.addButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 20000));
    EXPECT_FALSE(page.error().has_value()) << page.error()->toStdString();
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("已新增服务"));
    // The page has one live card that moves between rows, so cache's rect is kept as a copy before
    // app is looked up.
    const QRect cacheRect = cardRectOf(page, "cache");
    ServiceCard* app = cardOf(page, "app");
    ASSERT_NE(app, nullptr);
    ASSERT_FALSE(cacheRect.isNull());
    EXPECT_EQ(page.countSource(), QStringLiteral("2 个服务"));

    // The grid with the risk menu open.
    QMenu* menu = app->riskMenuButton()->riskMenu();
    // popup, not the button's own exec, which would hold this test in its loop.
    menu->popup(app->riskMenuButton()->mapToGlobal(QPoint(0, app->riskMenuButton()->height())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    QTest::qWait(50);
    QStringList entries;
    for (QAction* action : menu->actions())
        entries.push_back(action->text());
    EXPECT_EQ(entries, (QStringList{"启动服务", "停止服务", "重启服务"}));
    // These are the list's tile height and greatest width, and the 12 below is its gap, written as
    // plain numbers so that a changed constant fails here. With cache at x 0 and 340 wide, app
    // would have to start at 352.
    EXPECT_EQ(app->height(), 232);
    EXPECT_LE(app->width(), 420);
    // dead-01 sorts first: cache, then app, on one row.
    EXPECT_EQ(app->x() - cacheRect.x() - cacheRect.width(), 12);
    EXPECT_EQ(app->y(), cacheRect.y());
    EXPECT_TRUE(pageWithMenu(page, menu).save(screenshotFolder() + QStringLiteral("/services-grid-menu.png")));
    menu->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 5000));

    // Inspections, each audited by the core.
    inspect(page, app, 0, [](ServiceInspectionDialog* d) {
        EXPECT_EQ(d->headingLabel()->text(), QStringLiteral("app · 状态"));
        EXPECT_EQ(d->statusBadge()->value(), QStringLiteral("success"));
        EXPECT_EQ(d->commandLine()->text(), QStringLiteral("echo app-$((6*7)) active"));
        EXPECT_EQ(d->outputBox()->toPlainText().trimmed(), QStringLiteral("app-42 active"));
        EXPECT_EQ(d->outputColour(), textSecondaryOf(d));
        EXPECT_TRUE(d->grab().toImage().save(screenshotFolder() + QStringLiteral("/services-inspection.png")));
    });
    // The line count reaches the command: 3 here becomes tail -n 3, with the log path in single
    // quotes, where the default would ask for 200.
    page.setOperationOptions(QStringLiteral("30"), QStringLiteral("3"));
    inspect(page, app, 1, [](ServiceInspectionDialog* d) {
        EXPECT_EQ(d->headingLabel()->text(), QStringLiteral("app · 日志"));
        EXPECT_EQ(d->statusBadge()->value(), QStringLiteral("success"));
        EXPECT_EQ(d->commandLine()->text(), QStringLiteral("tail -n 3 '/etc/os-release'"));
        EXPECT_EQ(d->outputBox()->toPlainText().trimmed().split('\n').size(), 3);
    });
    // Counted before the stop so that later checks can compare against it. The expected 2 leaves
    // no room for records from creating the two servers and two services.
    const qsizetype before = auditLogs().size();
    EXPECT_EQ(before, 2) << "both inspections are audited";

    // Cancelling the stop leaves the log alone; confirming writes one record.
    QString asked;
    whenModal<RiskConfirmationDialog>([&](RiskConfirmationDialog* d) {
        asked = d->titleLabel()->text() + '|' + d->messageLabel()->text();
        d->cancelButton()->click();
    });
    // Entry 1 is the stop, as in the order start, stop, restart checked above. Triggering the
    // action does the same as choosing it, without opening the menu.
    app->riskMenuButton()->entries()[1]->trigger();
    // Read with no wait in between, so the dialog has to be answered before trigger() returns.
    EXPECT_EQ(asked, QStringLiteral("确认高风险服务操作|即将停止 web-01 上的 app。"));
    EXPECT_EQ(auditLogs().size(), before);
    whenModal<RiskConfirmationDialog>([](RiskConfirmationDialog* d) { d->confirmButton()->click(); });
    app->riskMenuButton()->entries()[1]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.operating(); }, 30000));
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("app stop：success"));
    const QList<OperationLogView> logs = auditLogs();
    ASSERT_EQ(logs.size(), before + 1);
    // Records of one second keep their writing order: look the stop up.
    QList<OperationLogView> stops;
    std::ranges::copy_if(logs, std::back_inserter(stops),
                         [](const OperationLogView& log) { return log.operationType == u"service.stop"; });
    // Fatal, because first() on an empty list is undefined.
    ASSERT_EQ(stops.size(), 1);
    const OperationLogView& stop = stops.first();
    EXPECT_EQ(stop.operationType, QStringLiteral("service.stop"));
    EXPECT_EQ(stop.riskLevel, QStringLiteral("high"));
    EXPECT_EQ(stop.reason, QStringLiteral("从服务清单执行 stop"));
    EXPECT_EQ(stop.actorType, QStringLiteral("user"));
    EXPECT_EQ(stop.status, QStringLiteral("success"));
    EXPECT_EQ(stop.serverName, QStringLiteral("web-01"));

    // Nothing listens on port 1: the action fails, in the danger colour.
    inspect(page, cardOf(page, "cache"), 0, [](ServiceInspectionDialog* d) {
        EXPECT_EQ(d->headingLabel()->text(), QStringLiteral("cache · 状态"));
        EXPECT_EQ(d->statusBadge()->value(), QStringLiteral("failed"));
        EXPECT_EQ(d->statusBadge()->colour(), dangerOf(d));
        // The successful status inspection expects the secondary text colour at this place, so the
        // two checks together show that the colour follows the result.
        EXPECT_EQ(d->outputColour(), dangerOf(d));
        // The wording of a connection error can vary, so the check asks just for some text.
        EXPECT_FALSE(d->outputBox()->toPlainText().isEmpty());
    });
    const QList<OperationLogView> after = auditLogs();
    // The failed attempt has to be audited too, and it is looked up by server, operation and
    // status, not by its place in the log.
    EXPECT_TRUE(std::ranges::any_of(after, [](const OperationLogView& log) {
        return log.serverName == u"dead-01" && log.operationType == u"service.status" && log.status == u"failed";
    }));
    // A failed inspection is reported in its dialog alone and does not become the page's error.
    EXPECT_FALSE(page.error().has_value());
}

// The client waits the action's own time-out and 30 s more: a 35 s action
// with a 60 s time-out ends as the core reports it, not cut off at 30 s.
TEST_F(ServicesCoreTest, ASlowActionWithALongTimeoutSucceedsThroughThePage) {
    const QString web = addServer(QStringLiteral("web-01"), sshd->port);
    // The echo runs after the sleep, so slow-done in the output shows that the command reached its
    // end.
    addService({web, "slow", "script", 0, "", "", "sleep 35; echo slow-done", "", "", "", ""});
    PageContextBus bus;
    ServicesPage page({}, {}, nullptr, &bus);
    page.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 20000));
    whenModal<ServiceOptionsDialog>([](ServiceOptionsDialog* d) {
        d->timeoutEdit()->setText(QStringLiteral("60"));
        EXPECT_TRUE(d->grab().toImage().save(screenshotFolder() + QStringLiteral("/services-options-dialog.png")));
        d->saveButton()->click();
    });
    page.optionsButton()->click();
    // Checked without waiting, so the dialog's values have to be in the state by the time click()
    // returns. The line count was not touched and keeps its default.
    EXPECT_EQ(page.timeoutText(), QStringLiteral("60"));
    ServiceCard* slow = cardOf(page, "slow");
    ASSERT_NE(slow, nullptr);
    QElapsedTimer clock;
    // Started before the click, so the measured time takes in the whole 35 s sleep.
    clock.start();
    // The 70 s bound replaces the default 30 s, which would give up on the dialog before the sleep
    // ends; the wait for the page to finish grows with it to 75 s.
    inspect(
        page, slow, 0,
        [](ServiceInspectionDialog* d) {
            EXPECT_EQ(d->statusBadge()->value(), QStringLiteral("success"));
            EXPECT_EQ(d->outputBox()->toPlainText().trimmed(), QStringLiteral("slow-done"));
        },
        70000);
    // A lower bound, so an action that reported success without sleeping would fail here.
    EXPECT_GE(clock.elapsed(), 35000);
    EXPECT_FALSE(page.error().has_value()) << page.error()->toStdString();
    const QList<OperationLogView> logs = auditLogs();
    // The fixture is built anew for each test, so the one inspection is the only record expected,
    // and first() needs it to be there.
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs.first().status, QStringLiteral("success"));
}
