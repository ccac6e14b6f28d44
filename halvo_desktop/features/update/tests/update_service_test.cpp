// The installer download against the fake service over http on 127.0.0.1,
// the signature check with a fake powershell.exe, the updates folder rules
// and both installer launches.
#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include "features/auth/tests/throwaway_ca.h"
#include "features/update/tests/update_test_support.h"
#include "testing/fake_service_support.h"

namespace {

using Json = nlohmann::ordered_json;

// 26 + 70000 + 3 = 70029 bytes, long enough to be cut at 30000 or paused after 1000, and the
// distinct ending makes a lost tail show.
const QByteArray kInstaller = QByteArrayLiteral("MZ pretend installer body ") + QByteArray(70000, 'x') + "end";
const QString kPinned = QStringLiteral("AB12CD34EF56AB12CD34EF56AB12CD34EF56AB12");

QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Version 1.4.0 and build 37 reappear in the file name Rig::installer() expects, so the two must
// change together. Size and digest describe the given body, which need not be the one served.
VersionCheckResult resultFor(const QUrl& url, const QByteArray& body) {
    VersionCheckResult r;
    r.latestVersionText = QStringLiteral("1.4.0");
    r.latestBuild = 37;
    r.isUpdateAvailable = true;
    r.downloadUrl = url;
    r.sha256 = sha256Of(body);
    r.fileSize = body.size();
    return r;
}

// The keys of extra are merged over the plain 200 answer, which is how a test adds a delay, a
// stall or a short body. The route must stay the one setupUrl() asks for.
Json serving(const QByteArray& body, Json extra = Json::object()) {
    Json step = {{"status", 200}, {"body", body.toStdString()}, {"content_type", "application/octet-stream"}};
    step.update(extra);
    return {{"routes", {{"GET /setup.exe", step}}}};
}

// One test's folders and a service on the Linux platform (no signature
// unless asked) or the Windows one (always, pinned).
struct Rig {
    explicit Rig(bool windows = false, QProcessEnvironment env = QProcessEnvironment::systemEnvironment(),
                 UpdateTimeouts timeouts = {}) {
        EXPECT_TRUE(home.isValid());
        // Set on the rig's own copy of the environment and over any value already there, so each
        // rig downloads into its own temporary home.
        env.insert(QStringLiteral("LOCALAPPDATA"), home.path());
        std::unique_ptr<UpdatePlatform> platform;
        if (windows)
            platform = std::make_unique<WindowsUpdatePlatform>();
        else
            platform = std::make_unique<LinuxUpdatePlatform>();
        // The pid 1 is only a filler: rigs are used for downloads, and the launch tests build
        // their own service with a meaningful pid.
        service = std::make_unique<WindowsUpdateService>(env, QStringLiteral("/opt/halvo/halvo_desktop"), 1,
                                                         std::move(platform), QStringList{kPinned}, timeouts);
    }
    QString folder() const { return QDir(home.path()).filePath(QStringLiteral("Halvo/updates")); }
    // Spelled out here rather than asked of the service, so a change of its naming fails the
    // tests. The Linux platform uses the same windows-x64 name.
    QString installer() const { return QDir(folder()).filePath(QStringLiteral("Halvo-1.4.0+37-windows-x64-setup.exe")); }
    QString part() const { return installer() + QStringLiteral(".part"); }

    // Members are destroyed in reverse order: first the receiver, then the service, and the folder
    // last, when nothing should be writing into it.
    QTemporaryDir home;
    std::unique_ptr<WindowsUpdateService> service;
    QObject receiver;
};

QUrl setupUrl(const FakeService& service) { return service.url().resolved(QUrl(QStringLiteral("/setup.exe"))); }

}  // namespace

// Starts from a dirty folder, with a stale partial file and an older installer of the same name,
// and expects both to give way to the new download.
TEST(UpdateDownload, StoresTheVerifiedInstallerAndReportsProgress) {
    FakeService service(serving(kInstaller));
    Rig rig;
    ASSERT_TRUE(QDir().mkpath(rig.folder()));
    writeFile(rig.part(), "left over from a crash");
    writeFile(rig.installer(), "an older download");
    VersionCheckResult result = resultFor(setupUrl(service), kInstaller);
    // The service must compare digests without regard to case, as the fetch itself yields
    // lower-case hex.
    result.sha256 = result.sha256->toUpper();
    DownloadRun run;
    const auto& outcome = startDownload(*rig.service, result, &rig.receiver, run).wait();
    ASSERT_TRUE(outcome) << outcome.error().toString().toStdString();
    EXPECT_EQ(*outcome, rig.installer());
    EXPECT_EQ(readFile(rig.installer()), kInstaller) << "replaced, whole";
    EXPECT_FALSE(QFile::exists(rig.part()));
    ASSERT_FALSE(run.progress.empty());
    // Each pair is bytes received and bytes expected, so the last report has to be 70029 of 70029
    // even though progress is limited to once a frame.
    EXPECT_EQ(run.progress.back(), std::make_pair(qint64(kInstaller.size()), qint64(kInstaller.size())));
    // Strictly greater: a report that repeats the previous count fails too.
    for (std::size_t i = 1; i < run.progress.size(); ++i)
        EXPECT_GT(run.progress[i].first, run.progress[i - 1].first);
    // mkpath made this folder beforehand with ordinary permissions, so the service has to narrow
    // an existing folder as well as one it creates.
    EXPECT_EQ(QFileInfo(rig.folder()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

// Each case breaks one thing about an otherwise good download. Whatever the error, the installer
// from an earlier download must stay as it was, since the new one replaces it only after passing
// the checks.
TEST(UpdateDownload, FailuresLeaveNoPartialFileAndAnEarlierInstallerAlone) {
    struct Case {
        const char* name;
        Json scenario;
        std::function<void(VersionCheckResult&)> change;
        WindowsUpdateError error;
        QString detail;
    };
    // "pretend" and "PRETEND" are equally long, so the size still matches at 70029 bytes and only
    // the digest can tell the bodies apart.
    const QByteArray other = QByteArray(kInstaller).replace("pretend", "PRETEND");
    const Case cases[] = {
        {"404", {{"routes", {{"GET /setup.exe", {{"status", 404}, {"body", "gone"}}}}}}, nullptr,
         WindowsUpdateError::downloadFailed, QStringLiteral("HTTP 404")},
        {"one byte short", serving(kInstaller.left(kInstaller.size() - 1)), nullptr, WindowsUpdateError::sizeMismatch,
         QStringLiteral("Expected %1 bytes, received %2.").arg(kInstaller.size()).arg(kInstaller.size() - 1)},
        {"one byte more", serving(kInstaller + "!"), nullptr, WindowsUpdateError::sizeMismatch, {}},
        {"other bytes", serving(other), nullptr, WindowsUpdateError::checksumMismatch, {}},
        {"dropped mid-body", serving(kInstaller, {{"short_body", 30000}}), nullptr, WindowsUpdateError::downloadFailed,
         {}},
        {"no sha256", serving(kInstaller), [](VersionCheckResult& r) { r.sha256.reset(); },
         WindowsUpdateError::missingIntegrityMetadata, {}},
        {"no size", serving(kInstaller), [](VersionCheckResult& r) { r.fileSize.reset(); },
         WindowsUpdateError::missingIntegrityMetadata, {}},
        {"http://localhost", serving(kInstaller),
         [](VersionCheckResult& r) { r.downloadUrl.setHost(QStringLiteral("localhost")); },
         WindowsUpdateError::downloadFailed, QStringLiteral("The update URL must use HTTPS.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service(c.scenario);
        Rig rig;
        ASSERT_TRUE(QDir().mkpath(rig.folder()));
        writeFile(rig.part(), "left over");
        writeFile(rig.installer(), "an earlier download");
        VersionCheckResult result = resultFor(setupUrl(service), kInstaller);
        if (c.change)
            c.change(result);
        DownloadRun run;
        startDownload(*rig.service, result, &rig.receiver, run);
        // Must be an ASSERT: the next check reads outcome->error(), which is valid only if the
        // download did fail.
        ASSERT_EQ(run.error(), c.error) << (run.outcome->has_value() ? "" : run.outcome->error().toString().toStdString());
        if (!c.detail.isEmpty())
            EXPECT_EQ(run.outcome->error().detail(), c.detail);
        // Refused before the folder is touched, or after the partial file went.
        const bool early = c.error == WindowsUpdateError::missingIntegrityMetadata ||
                           c.detail.startsWith(QStringLiteral("The update URL"));
        // Compares both ways: an early refusal leaves even the stale partial file in place, while
        // a download that began must have removed it.
        EXPECT_EQ(QFile::exists(rig.part()), early);
        EXPECT_EQ(readFile(rig.installer()), QByteArray("an earlier download"));
        if (early)
            EXPECT_TRUE(service.requests().empty()) << "nothing requested";
    }
}

TEST(UpdateDownload, AStalledBodyFailsAfterTheLimit) {
    // The body pauses for 3000 ms after 1000 bytes, well past the 400 ms allowed below, so the
    // limit strikes before the rest arrives.
    FakeService service(serving(kInstaller, {{"stall_after", 1000}, {"stall_ms", 3000}}));
    UpdateTimeouts quick;
    quick.stall = std::chrono::milliseconds(400);
    Rig rig(false, QProcessEnvironment::systemEnvironment(), quick);
    DownloadRun run;
    startDownload(*rig.service, resultFor(setupUrl(service), kInstaller), &rig.receiver, run);
    EXPECT_EQ(run.error(), WindowsUpdateError::downloadFailed);
    EXPECT_TRUE(run.outcome->error().detail()->startsWith(QStringLiteral("Timed out")));
    EXPECT_FALSE(QFile::exists(rig.part()));
}

// Runs one download per case against shared servers, changing only the address, the trust in the
// test authority and the wait for the head. Redirects may stay on loopback http but may not lead
// from https to http.
TEST(UpdateDownload, CertificatesRedirectsAndTheWaitForTheHead) {
    ThrowawayCa ca;
    FakeService tls(serving(kInstaller), ca.certPath(), ca.keyPath());
    FakeService plain(serving(kInstaller));
    const QUrl plainSetup = setupUrl(plain);
    auto redirectTo = [](const QUrl& target) {
        return Json{{"routes", {{"GET /moved.exe", {{"redirect", target.toString().toStdString()}}}}}};
    };
    // Both redirects point at the same plain server, so only the scheme they start from differs.
    FakeService tlsMoved(redirectTo(plainSetup), ca.certPath(), ca.keyPath());
    FakeService plainMoved(redirectTo(plainSetup));
    // Ten times the 500 ms its case allows, so the head is sure to be late.
    FakeService late(serving(kInstaller, {{"delay_ms", 5000}}));
    auto moved = [](const FakeService& s) { return s.url().resolved(QUrl(QStringLiteral("/moved.exe"))); };

    struct Case {
        const char* name;
        QUrl url;
        bool trusted;
        // Three meanings: no value expects success, an empty string expects a failure with any
        // text, and other text must match exactly.
        std::optional<QString> detail;  // none: the download succeeds
        std::chrono::milliseconds head = UpdateTimeouts().head;
    };
    const Case cases[] = {
        {"https, trusted", setupUrl(tls), true, std::nullopt},
        {"https, unknown issuer", setupUrl(tls), false, QString()},
        {"https redirected to http", moved(tlsMoved), true, QString()},
        {"http redirected on loopback", moved(plainMoved), false, std::nullopt},
        {"head later than its limit", setupUrl(late), false, QStringLiteral("Timed out: waiting for the response"),
         std::chrono::milliseconds(500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain server lives through all the cases and its list of requests grows, so a case
        // can only compare with the count at its own start.
        const std::size_t plainRequests = plain.requests().size();
        // Ends with the iteration, so the trust given to one case does not carry over to the
        // "unknown issuer" case after it.
        std::unique_ptr<ThrowawayCa::Trust> trust = c.trusted ? ca.trust() : nullptr;
        UpdateTimeouts timeouts;
        timeouts.head = c.head;
        Rig rig(false, QProcessEnvironment::systemEnvironment(), timeouts);
        DownloadRun run;
        const auto& outcome = startDownload(*rig.service, resultFor(c.url, kInstaller), &rig.receiver, run).wait();
        EXPECT_FALSE(QFile::exists(rig.part()));
        if (!c.detail) {
            ASSERT_TRUE(outcome) << outcome.error().toString().toStdString();
            EXPECT_EQ(readFile(rig.installer()), kInstaller);
            continue;
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().error(), WindowsUpdateError::downloadFailed);
        if (!c.detail->isEmpty())
            EXPECT_EQ(outcome.error().detail(), c.detail);
        // The rig is new for each case, so an installer here could only have come from this failed
        // download.
        EXPECT_FALSE(QFile::exists(rig.installer()));
        // In the https to http case the redirect names this server. An unchanged count shows that
        // it was refused before a request was sent, not after the answer.
        EXPECT_EQ(plain.requests().size(), plainRequests) << "never from https down to http";
    }
}

// Destroys the receiver while the body is stalled. That alone has to end the transfer, remove its
// file and keep the callback from running.
TEST(UpdateDownload, AReceiverGoneMidBodyStopsTheTransfer) {
    FakeService service(serving(kInstaller, {{"stall_after", 1000}, {"stall_ms", 5000}}));
    Rig rig;
    // A receiver of its own, because the rig's would live until the end of the test.
    auto receiver = std::make_unique<QObject>();
    DownloadRun run;
    startDownload(*rig.service, resultFor(setupUrl(service), kInstaller), receiver.get(), run);
    // The partial file shows that the transfer has begun. Destroying the receiver sooner might
    // test only a download that never got going.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(rig.part()); }, 10000));
    receiver.reset();
    // Checked with no event loop in between: stopping the thread and removing the file must be
    // finished when reset() returns.
    EXPECT_FALSE(QFile::exists(rig.part())) << "the partial file goes with the download";
    // Gives a callback that was already queued the chance to arrive, so that its absence means
    // something.
    QTest::qWait(200);
    EXPECT_FALSE(run.outcome.has_value()) << "no answer to a receiver that is gone";
}

TEST(UpdateDownload, ExceptionText) {
    // Without a detail the comma goes as well, so the text never ends in an empty part.
    EXPECT_EQ(WindowsUpdateException(WindowsUpdateError::sizeMismatch).toString(),
              QStringLiteral("WindowsUpdateException(WindowsUpdateError.sizeMismatch)"));
    EXPECT_EQ(WindowsUpdateException(WindowsUpdateError::downloadFailed, QStringLiteral("HTTP 500")).toString(),
              QStringLiteral("WindowsUpdateException(WindowsUpdateError.downloadFailed, HTTP 500)"));
}

// Each case passes the size and digest checks, so the fake PowerShell's answer alone decides. The
// installer gets its final name only on exit code 0, the verdict "Valid" and a pinned thumbprint
// together.
TEST(UpdateSignature, WindowsChecksEveryInstallerAgainstThePinnedSigner) {
    struct Case {
        const char* name;
        QString status;
        QString thumbprint;
        int exitCode;
        std::optional<WindowsUpdateError> error;
    };
    // Blanks around the verdict are ignored but its case is not: "Valid  " passes and "valid"
    // fails. Thumbprints match in either case. Exit code 1 overrules a good verdict and a pinned
    // signer.
    const Case cases[] = {
        {"valid, pinned", QStringLiteral("Valid"), kPinned, 0, std::nullopt},
        {"valid with blanks, pinned in lower case", QStringLiteral("Valid  "), kPinned.toLower(), 0, std::nullopt},
        {"lower-case verdict", QStringLiteral("valid"), kPinned, 0, WindowsUpdateError::invalidSignature},
        {"exit 1", QStringLiteral("Valid"), kPinned, 1, WindowsUpdateError::invalidSignature},
        {"another signer", QStringLiteral("Valid"), QStringLiteral("0000000000000000000000000000000000000000"), 0,
         WindowsUpdateError::invalidSignature},
        {"no signer", QStringLiteral("NotSigned"), QString(), 0, WindowsUpdateError::invalidSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service(serving(kInstaller));
        FakePowerShell powershell;
        Rig rig(true, powershell.environment(c.status, c.thumbprint, c.exitCode));
        // Not asked for: Windows checks anyway.
        VersionCheckResult result = resultFor(setupUrl(service), kInstaller);
        result.signatureRequired = false;
        DownloadRun run;
        startDownload(*rig.service, result, &rig.receiver, run);
        EXPECT_EQ(run.error(), c.error);
        // The file's path is not among the arguments. The fake logs it separately under "file", so
        // the command text is the same for every installer.
        EXPECT_EQ(powershell.arguments(),
                  (QStringList{QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                               QStringLiteral("-Command"), WindowsUpdateService::signatureCommand()}));
        // The check comes before the renaming, so a file that fails it never appears under the
        // installer's name.
        EXPECT_EQ(QString::fromUtf8(readFile(powershell.log("file"))), rig.part()) << "the partial file is checked";
        EXPECT_EQ(QFile::exists(rig.installer()), !c.error.has_value());
        EXPECT_FALSE(QFile::exists(rig.part()));
    }
}

// A missing PowerShell matters only where a check is due: on Linux when the result asks for it, on
// Windows for every download. It is reported as downloadFailed, not as invalidSignature, since no
// verdict was reached.
TEST(UpdateSignature, WithoutPowerShellARequiredCheckFailsClosed) {
    FakeService service(serving(kInstaller));
    FakePowerShell absent(false);
    {
        Rig linux;
        VersionCheckResult result = resultFor(setupUrl(service), kInstaller);
        DownloadRun run;
        startDownload(*linux.service, result, &linux.receiver, run);
        EXPECT_TRUE(run.wait()) << "not asked for on Linux: no check";
        result.signatureRequired = true;
        DownloadRun required;
        startDownload(*linux.service, result, &linux.receiver, required);
        EXPECT_EQ(required.error(), WindowsUpdateError::downloadFailed);
        // The first download's installer is still in this folder, so only the partial file can be
        // checked here.
        EXPECT_FALSE(QFile::exists(linux.part()));
    }
    Rig windows(true);
    DownloadRun run;
    startDownload(*windows.service, resultFor(setupUrl(service), kInstaller), &windows.receiver, run);
    EXPECT_EQ(run.error(), WindowsUpdateError::downloadFailed);
    EXPECT_FALSE(QFile::exists(windows.installer()));
}

// The verdict is "Valid" and the thumbprint is the one other tests pin, so the refusal comes from
// the empty list alone. An empty list means that no signer is accepted, not that any is.
TEST(UpdateSignature, NoPinnedSignerAcceptsNothing) {
    FakeService service(serving(kInstaller));
    FakePowerShell powershell;
    QTemporaryDir home;
    QProcessEnvironment env = powershell.environment(QStringLiteral("Valid"), kPinned);
    env.insert(QStringLiteral("LOCALAPPDATA"), home.path());
    // Built by hand because a Rig always pins a signer.
    WindowsUpdateService unpinned(env, QStringLiteral("app"), 1, std::make_unique<WindowsUpdatePlatform>(), {});
    QObject receiver;
    DownloadRun run;
    startDownload(unpinned, resultFor(setupUrl(service), kInstaller), &receiver, run);
    EXPECT_EQ(run.error(), WindowsUpdateError::invalidSignature);
}

// Follows the choice of folder from one fallback to the next: a LOCALAPPDATA of blanks counts as
// unset, then XDG_DATA_HOME is used, then .local/share under HOME.
TEST(UpdateFolder, LinuxKeepsItPrivateWhenLocalAppDataIsBlank) {
    QTemporaryDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOCALAPPDATA"), QStringLiteral("  "));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    LinuxUpdatePlatform linux;
    const auto folder = linux.updateDirectory(env);
    ASSERT_TRUE(folder) << folder.error().toStdString();
    EXPECT_EQ(*folder, QDir(data.path()).filePath(QStringLiteral("Halvo/updates")));
    struct stat info {};
    ASSERT_EQ(::stat(folder->toLocal8Bit().constData(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: the owner has full access, the
    // group and others none.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // No XDG_DATA_HOME: the home's .local/share.
    QTemporaryDir home;
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.insert(QStringLiteral("HOME"), home.path());
    EXPECT_EQ(linux.updateDirectory(env).value_or(QString()),
              QDir(home.path()).filePath(QStringLiteral(".local/share/Halvo/updates")));

    // Windows keeps the temporary folder.
    QTemporaryDir temp;
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // Set for the whole process, because QDir::tempPath() reads TMPDIR there and not from the
    // environment passed to updateDirectory().
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    EXPECT_EQ(WindowsUpdatePlatform().updateDirectory(env).value_or(QString()),
              QDir::toNativeSeparators(QDir(temp.path()).filePath(QStringLiteral("Halvo/updates"))));
    qputenv("TMPDIR", oldTemp);
}

// Puts first a link and then a foreign folder at the very path the service would use. Both must be
// refused with a reason instead of being used or repaired.
TEST(UpdateFolder, ASymbolicLinkOrSomeoneElsesFolderIsRefused) {
    QTemporaryDir data;
    QTemporaryDir elsewhere;
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("Halvo")));
    const QString updates = QDir(data.path()).filePath(QStringLiteral("Halvo/updates"));
    // The link leads to an existing, usable folder, so the refusal is due to the link itself and
    // not to a missing target.
    ASSERT_TRUE(QFile::link(elsewhere.path(), updates));
    LinuxUpdatePlatform linux;
    auto folder = linux.updateDirectory(env);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().contains(QStringLiteral("symbolic link")));

    // Removes only the link, not the folder it points to, and so frees the path for a real
    // directory.
    ASSERT_TRUE(QFile::remove(updates));
    ASSERT_TRUE(QDir().mkdir(updates));
    // Another user's: the tests run as root, which may hand it to nobody.
    ASSERT_EQ(::geteuid(), 0u) << "the ownership case needs root";
    ASSERT_EQ(::chown(updates.toLocal8Bit().constData(), 65534, 65534), 0);
    folder = linux.updateDirectory(env);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().contains(QStringLiteral("another user")));

    // And the download says so as a failed download.
    FakeService service(serving(kInstaller));
    env.insert(QStringLiteral("LOCALAPPDATA"), QString());
    WindowsUpdateService updater(env, QStringLiteral("app"), 1, std::make_unique<LinuxUpdatePlatform>(), {});
    QObject receiver;
    DownloadRun run;
    startDownload(updater, resultFor(setupUrl(service), kInstaller), &receiver, run);
    EXPECT_EQ(run.error(), WindowsUpdateError::downloadFailed);
    // The folder is settled before the network is touched, so a refused folder costs no request.
    EXPECT_TRUE(service.requests().empty());
}

// Runs a fake PowerShell that records its arguments and the script it was given. This checks the
// command line and the script's text, not what the script would do.
TEST(UpdateLaunch, WindowsStartsPowerShellWithTheScript) {
    QTemporaryDir dir;
    FakePowerShell powershell;
    const QString installer = QDir(dir.path()).filePath(QStringLiteral("Halvo-1.4.0+37-windows-x64-setup.exe"));
    writeFile(installer, "x");
    WindowsUpdateService service(powershell.environment({}, {}), QStringLiteral("C:/Program Files/Halvo/halvo.exe"),
                                 4242, std::make_unique<WindowsUpdatePlatform>(), {});
    const auto launched = service.launchInstaller(installer);
    ASSERT_TRUE(launched) << launched.error().toString().toStdString();
    // The launched process works on its own, so its log may appear some time after
    // launchInstaller() has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(powershell.log("script")); }, 10000));
    const QStringList args = powershell.arguments();
    // Must be an ASSERT, since args[8] is read next: eight entries from -NoLogo to -File come
    // before the script's path.
    ASSERT_EQ(args.size(), 17);
    const QString script = args[8];
    EXPECT_TRUE(QFileInfo(script).fileName().startsWith(QStringLiteral("halvo-update-")));
    EXPECT_TRUE(script.endsWith(QStringLiteral(".ps1")));
    // The script is written beside the installer, here the test's folder and in use the private
    // updates folder.
    EXPECT_EQ(QFileInfo(script).absolutePath(), dir.path());
    EXPECT_EQ(args, (QStringList{QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                                 QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"), QStringLiteral("-WindowStyle"),
                                 QStringLiteral("Hidden"), QStringLiteral("-File"), script, QStringLiteral("-ParentPid"),
                                 QStringLiteral("4242"), QStringLiteral("-Installer"), installer, QStringLiteral("-AppExe"),
                                 QStringLiteral("C:/Program Files/Halvo/halvo.exe"), QStringLiteral("-ScriptPath"), script}));
    EXPECT_EQ(QString::fromUtf8(readFile(powershell.log("script"))), WindowsUpdatePlatform::scriptText());

    // A start that fails takes the script with it.
    WindowsUpdateService failing(QProcessEnvironment::systemEnvironment(), QStringLiteral("app"), 1,
                                 std::make_unique<WindowsUpdatePlatform>([](const QString&, const QStringList&) {
                                     // Stands in for starting the process and reports failure,
                                     // after the service has already written its script.
                                     return false;
                                 }),
                                 {});
    const auto refused = failing.launchInstaller(installer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error(), WindowsUpdateError::updaterLaunchFailed);
    // Both launches write into this folder, and the fake never runs the first script, which
    // therefore stays. Exactly one name means that the failed launch removed its own.
    const QStringList left = QDir(dir.path()).entryList({QStringLiteral("halvo-update-*")});
    EXPECT_EQ(left, QStringList{QFileInfo(script).fileName()}) << "only the first launch's script";
}

namespace {

// The Linux script for real: an installer that logs its arguments and the
// time, and a sleeping stand-in for the app.
struct LinuxLaunch {
    // The folder name comes from the test so that it can hold blanks and quotes. The log and the
    // marker stay in the plain root, because they are pasted between single quotes in the scripts
    // below.
    explicit LinuxLaunch(const QString& folderName, int installerExit) {
        EXPECT_TRUE(root.isValid());
        folder = QDir(root.path()).filePath(folderName);
        EXPECT_TRUE(QDir().mkpath(folder));
        installer = QDir(folder).filePath(QStringLiteral("Halvo-1.4.0+37-windows-x64-setup.exe"));
        // A blank, a double quote and an apostrophe in one name: the update script must pass the
        // path on unharmed to restart the app.
        app = QDir(folder).filePath(QStringLiteral("halvo desk\"top'"));
        log = QDir(root.path()).filePath(QStringLiteral("installer.log"));
        appMarker = QDir(root.path()).filePath(QStringLiteral("app.started"));
        // The first line logged is the time in nanoseconds, then one line follows per argument.
        // The first arg() fills both %1 with the log's path and the second fills %2, so an
        // installerExit of 1 ends the script with "exit 1". %s and %N are not arg() markers and
        // reach the shell as they are.
        writeFile(installer, QStringLiteral("#!/bin/sh\ndate +%s%N >> '%1'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\nexit %2\n")
                                 .arg(log)
                                 .arg(installerExit)
                                 .toUtf8());
        writeFile(app, QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(appMarker).toUtf8(), true);
        // Must live well beyond the 700 ms during which the test watches the installer being held
        // back.
        stand_in.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        EXPECT_TRUE(stand_in.waitForStarted());
    }
    ~LinuxLaunch() {
        stand_in.kill();
        stand_in.waitForFinished();
    }
    QStringList scripts() const { return QDir(folder).entryList({QStringLiteral("halvo-update-*")}); }

    QTemporaryDir root;
    QString folder, installer, app, log, appMarker;
    QProcess stand_in;
};

}  // namespace

// Runs the real script twice, once with an installer that succeeds and once with one that exits
// with 1. In both cases the script waits for the app's end and removes itself, but only success
// starts the app again.
TEST(UpdateLaunch, LinuxInstallsAfterTheAppEndedAndRestartsIt) {
    struct Case {
        const char* name;
        int installerExit;
        bool restarted;
    };
    for (const Case& c : {Case{"installed", 0, true}, Case{"installer failed", 1, false}}) {
        SCOPED_TRACE(c.name);
        LinuxLaunch l(QStringLiteral("up dates \"quoted\" it's"), c.installerExit);
        WindowsUpdateService service(QProcessEnvironment::systemEnvironment(), l.app, l.stand_in.processId(),
                                     std::make_unique<LinuxUpdatePlatform>(), {});
        const auto launched = service.launchInstaller(l.installer);
        ASSERT_TRUE(launched) << launched.error().toString().toStdString();
        ASSERT_EQ(l.scripts().size(), 1);
        EXPECT_TRUE(l.scripts().first().endsWith(QStringLiteral(".sh")));
        // The app is still alive during this wait, so a script that didn't watch its pid would
        // have run the installer and created the log.
        QTest::qWait(700);
        EXPECT_FALSE(QFile::exists(l.log)) << "the installer waits for the app";
        // Taken before the kill, so it is a lower bound for the time at which the installer may
        // run.
        const qint64 ended = QDateTime::currentMSecsSinceEpoch();
        l.stand_in.kill();
        // Also collects the ended child. Until then its pid would still exist and the script could
        // take the app for running.
        l.stand_in.waitForFinished();
        // The script goes only when it is done with the installer, so the log is complete when it
        // is read below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return l.scripts().isEmpty(); }, 10000)) << "the script removes itself";
        const QStringList lines = QString::fromUtf8(readFile(l.log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One time and four arguments. A second run would append five more lines.
        ASSERT_EQ(lines.size(), 5);
        // Nanoseconds divided by 1000000 give milliseconds, the unit of ended. The 50 ms are slack
        // between the two clock readings.
        EXPECT_GE(lines[0].toLongLong() / 1000000, ended - 50) << "ran after the app's pid was gone";
        EXPECT_EQ(lines.mid(1), (QStringList{QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
                                             QStringLiteral("/NORESTART"), QStringLiteral("/CLOSEAPPLICATIONS")}));
        if (c.restarted) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(l.appMarker); }, 5000)) << "the app started again";
        } else {
            // There is no event to wait for when nothing should happen, so a wrongly started app
            // gets 300 ms to leave its marker.
            QTest::qWait(300);
            EXPECT_FALSE(QFile::exists(l.appMarker));
        }
    }
}
