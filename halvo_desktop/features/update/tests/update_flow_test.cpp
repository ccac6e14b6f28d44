// The whole update from the version card over https: download, "restart and
// update", the app quitting, the installer running after it and the app
// starting again. The Linux installer script runs for real; a sleeping
// process stands in for the app.
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/dashboard_screen.h"
#include "client/text/app_localizations.h"
#include "features/auth/tests/throwaway_ca.h"
#include "features/settings/settings_page.h"
#include "features/update/tests/update_test_support.h"
#include "features/update/version_cards.h"
#include "testing/fake_service_support.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"
#include "ui/shared_panels.h"

namespace {

using Json = nlohmann::ordered_json;

// One pretend installation: a temporary root holds the updates folder, a fake app script, the
// installer's log and a marker the app leaves when it starts. The constructor hands the dashboard
// a real update service bound to these paths and to the pid of a sleeping process. The tests then
// read the log, the marker and the quit counter to see how far an update got.
struct Flow {
    Flow() {
        // The tests look for the buttons and notices by their Chinese wording, so the language is
        // fixed before any test reads a text.
        appLanguagePreference().setValue(AppLanguagePreference::Chinese);
        folder = QDir(root.path()).filePath(QStringLiteral("local app data"));
        log = QDir(root.path()).filePath(QStringLiteral("installer.log"));
        appMarker = QDir(root.path()).filePath(QStringLiteral("app.started"));
        app = QDir(root.path()).filePath(QStringLiteral("halvo_desktop"));
        // Appends each argument on a line of its own. QString::arg fills only %1, so the %s is
        // left for printf.
        installer = QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n").arg(log).toUtf8();
        QFile script(app);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The restarted app does nothing but create the marker, so the marker's presence proves
        // that it was started.
        script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(appMarker).toUtf8());
        script.close();
        script.setPermissions(script.permissions() | QFile::ExeOwner);
        // The sleep has to outlast the download, since the service is given this pid and the
        // process should end by the quit callback, not by itself.
        standIn.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        EXPECT_TRUE(standIn.waitForStarted());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOCALAPPDATA"), folder);
        dashboard.setUpdateService(std::make_unique<WindowsUpdateService>(
            env, app, standIn.processId(), std::make_unique<LinuxUpdatePlatform>(), QStringList{}));
        // The app "quits": its stand-in ends.
        dashboard.setQuitApp([this] {
            // kill() doesn't wait. The ended child keeps its pid until QProcess collects it, which
            // happens while the test's next qWaitFor runs the event loop.
            ++quits;
            standIn.kill();
        });
        dashboard.resize(1400, 900);
        dashboard.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dashboard));
    }
    // A test in which the app never quits still has the sleeper running, and a QProcess should not
    // be destroyed with a live child.
    ~Flow() {
        standIn.kill();
        standIn.waitForFinished();
    }

    // Digest and size are computed from the installer's own bytes, so serving those bytes passes
    // both checks and a test need spoil only one field or the body.
    VersionCheckResult result(const QUrl& url) const {
        VersionCheckResult r;
        r.currentVersionText = QStringLiteral("0.1.0");
        r.latestVersionText = QStringLiteral("0.2.0");
        r.latestBuild = 5;
        r.isUpdateAvailable = true;
        r.downloadUrl = url;
        r.sha256 = QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
        r.fileSize = installer.size();
        return r;
    }
    // The settings page shows the result; its card starts the download.
    void checkAndOpenSettings(const VersionCheckResult& r) {
        // Calls the handler before check() returns, so no event loop is needed between asking and
        // having the answer.
        struct Immediate : VersionChecker {
            VersionCheckResult answer;
            void check(const QString&, QObject*, Handler onDone) override { onDone(answer); }
        };
        auto checker = std::make_unique<Immediate>();
        checker->answer = r;
        dashboard.setVersionChecker(std::move(checker));
        dashboard.checkForUpdates();
        dashboard.showSection(AppSection::Settings);
    }
    // Also empty when the folder doesn't exist, so an empty list alone doesn't show that a script
    // was ever written.
    QStringList scripts() const {
        return QDir(QDir(folder).filePath(QStringLiteral("Halvo/updates"))).entryList({QStringLiteral("halvo-update-*")});
    }

    AppAppearance appearance{SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; }};
    ScopedCoreResolver resolver{noCoreResolver()};
    QTemporaryDir root;
    QString folder, log, appMarker, app;
    QByteArray installer;
    QProcess standIn;
    int quits = 0;
    // Declared last, so it is built after the appearance and the resolver and destroyed before the
    // process and counter its quit callback uses.
    DashboardScreen dashboard{AuthUser{QString(), QStringLiteral("Ops")}, nullptr};
};

}  // namespace

TEST(UpdateFlow, DownloadRestartInstallAndStartAgainOverHttps) {
    ThrowawayCa ca;
    // Held in a variable for the whole test, because the trust has to be in place when the
    // download starts, long after this line.
    auto trust = ca.trust();
    Flow flow;
    FakeService service(Json{{"routes",
                              {{"GET /Halvo-setup.exe",
                                {{"status", 200}, {"body", flow.installer.toStdString()}, {"content_type", "application/octet-stream"}}}}}},
                        ca.certPath(), ca.keyPath());
    flow.checkAndOpenSettings(flow.result(service.url().resolved(QUrl(QStringLiteral("/Halvo-setup.exe")))));
    auto* card = flow.dashboard.findChild<VersionStatusCard*>();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->downloadButton()->isVisible());
    EXPECT_EQ(card->downloadButton()->text(), QStringLiteral("下载并安装"));
    QTest::mouseClick(card->downloadButton(), Qt::LeftButton);

    UpdateReadyDialog* ready = nullptr;
    // The predicate stores the dialog as it finds it, so ready is set once the wait succeeds. On a
    // timeout the current notice is printed, which usually tells why.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (ready = flow.dashboard.findChild<UpdateReadyDialog*>()) != nullptr; }, 20000))
        << flow.dashboard.notices()->sourceText().toStdString();
    EXPECT_EQ(flow.dashboard.findChild<UpdateProgressDialog*>(), nullptr) << "the progress dialog closed first";
    EXPECT_EQ(ready->restartButton()->text(), QStringLiteral("重启并更新"));
    QTest::mouseClick(ready->restartButton(), Qt::LeftButton);
    // Checked with no wait: the click itself must have launched the script and called the quit
    // callback before it returns.
    EXPECT_EQ(flow.quits, 1) << "the app quits after the launch";

    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(flow.appMarker); }, 15000)) << "the app starts again";
    // The log is appended to, so a second run of the installer would give eight lines and fail
    // here.
    EXPECT_EQ(QString::fromUtf8(readFile(flow.log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
                           QStringLiteral("/CLOSEAPPLICATIONS")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return flow.scripts().isEmpty(); }, 5000)) << "no script left";
}

TEST(UpdateFlow, AFailedDownloadShowsItsNoticeAndKeepsTheAppOpen) {
    Flow flow;
    struct Case {
        const char* name;
        Json step;
        std::function<void(VersionCheckResult&)> change;
        QString notice;
    };
    // The second body differs from the expected one in both length and digest. The last one
    // matches in both, so it gets as far as the signature check.
    const Case cases[] = {
        {"404", {{"status", 404}, {"body", "gone"}}, nullptr, QStringLiteral("更新下载失败，请稍后重试。")},
        {"other bytes", {{"status", 200}, {"body", "#!/bin/sh\nexit 7\n"}}, nullptr,
         QStringLiteral("更新包完整性校验失败，已删除下载文件。")},
        {"no digest", {{"status", 200}, {"body", "x"}}, [](VersionCheckResult& r) { r.sha256.reset(); },
         QStringLiteral("更新包完整性校验失败，已删除下载文件。")},
        {"signature required, no PowerShell", {{"status", 200}, {"body", flow.installer.toStdString()}},
         [](VersionCheckResult& r) { r.signatureRequired = true; }, QStringLiteral("更新下载失败，请稍后重试。")},
    };
    // One dashboard serves all the cases, so each must end with its dialogs closed and its notice
    // cleared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service(Json{{"routes", {{"GET /setup.exe", c.step}}}});
        VersionCheckResult r = flow.result(service.url().resolved(QUrl(QStringLiteral("/setup.exe"))));
        if (c.change)
            c.change(r);
        flow.dashboard.downloadAndInstallWindowsUpdate(r);
        EXPECT_NE(flow.dashboard.findChild<UpdateProgressDialog*>(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return flow.dashboard.notices()->sourceText() == c.notice; }, 15000))
            << flow.dashboard.notices()->sourceText().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return flow.dashboard.findChild<UpdateProgressDialog*>() == nullptr; }, 5000));
        EXPECT_EQ(flow.dashboard.findChild<UpdateReadyDialog*>(), nullptr);
        // Two neighbouring cases expect the same text. Without clearing it, "no digest" would be
        // satisfied at once by the notice "other bytes" left behind.
        flow.dashboard.notices()->showNotice(QString());
    }
    EXPECT_EQ(flow.quits, 0);
}
