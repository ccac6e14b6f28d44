/*
 * Downloads an installer, checks it and starts it through the UpdatePlatform. download() refuses
 * unusable metadata and URLs, then a DownloadJob fetches into a ".part" file and compares size and
 * SHA-256. Where a signature is wanted, verifyAuthenticode() asks PowerShell next, and only then
 * is the file renamed to its final name and reported. The steps are chained by callbacks that use
 * the service, so it must outlive a running download. launchInstaller() is a separate call that
 * repeats none of these checks.
 */
#include "features/update/update_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>

#include "client/text/app_localizations.h"

#ifndef HALVO_UPDATE_SIGNER_THUMBPRINTS
// A build can define the list itself; builtInSigners() takes thumbprints separated by blanks,
// commas or semicolons.
#define HALVO_UPDATE_SIGNER_THUMBPRINTS ""
#endif

namespace {

// These names become part of WindowsUpdateException::toString(). There is no default case, so a
// compiler can point out an enumerator that was added but not handled.
const char* errorName(WindowsUpdateError error) {
    switch (error) {
    case WindowsUpdateError::downloadFailed:
        return "downloadFailed";
    case WindowsUpdateError::sizeMismatch:
        return "sizeMismatch";
    case WindowsUpdateError::checksumMismatch:
        return "checksumMismatch";
    case WindowsUpdateError::missingIntegrityMetadata:
        return "missingIntegrityMetadata";
    case WindowsUpdateError::invalidSignature:
        return "invalidSignature";
    case WindowsUpdateError::updaterLaunchFailed:
        return "updaterLaunchFailed";
    }
    return "downloadFailed";
}

// Shared by the failures without an error value of their own, such as a refused URL, a folder that
// cannot be made or a PowerShell that does not start.
WindowsUpdateException failed(const QString& detail) {
    return WindowsUpdateException(WindowsUpdateError::downloadFailed, detail);
}

// https, or plain http to a loopback address written as an IP literal.
bool isAllowedUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QStringLiteral("https"))
        return true;
    QHostAddress address;
    return url.scheme() == QStringLiteral("http") && address.setAddress(url.host()) && address.isLoopback();
}

// One download: the transfer, then the size and digest checks. Lives
// under the caller's receiver and goes with it.
class DownloadJob : public QObject {
public:
    // Both optionals are dereferenced unchecked, so the caller must have made sure they are set,
    // as download() does. The digest is lowered once here because onFetched() compares the strings
    // exactly.
    DownloadJob(const VersionCheckResult& result, QString installer, UpdateTimeouts timeouts,
                WindowsUpdateService::Progress progress, std::function<void(const QString& part)> verified,
                WindowsUpdateService::DownloadDone onDone, QObject* parent)
        : QObject(parent),
          expectedSize_(*result.fileSize),
          sha256_(result.sha256->toLower()),
          part_(installer + QStringLiteral(".part")),
          progress_(std::move(progress)),
          verified_(std::move(verified)),
          onDone_(std::move(onDone)),
          fetch_(new InstallerFetch(result.downloadUrl, part_, expectedSize_, timeouts, this)) {}

    void start() {
        fetch_->start(
            [this](qint64 received) {
                // The callback may be empty. The total it gets is the size from the metadata, not
                // one reported by the server.
                if (progress_)
                    progress_(received, expectedSize_);
            },
            [this](const InstallerFetchResult& fetched) { onFetched(fetched); });
    }

    // Ends the job with a failure: the partial file goes.
    void fail(const WindowsUpdateException& error) {
        // deleteLater() keeps a finished job alive for a while, so a late failure can still
        // arrive. It must not report twice.
        if (done_)
            return;
        QFile::remove(part_);
        finish(std::unexpected(error));
    }

    void succeed(const QString& installer) { finish(installer); }

private:
    // A broken transfer is reported as such first, since its size and digest would mismatch
    // anyway. With 1000 bytes expected and 990 received, the result is sizeMismatch and the digest
    // is not looked at.
    void onFetched(const InstallerFetchResult& fetched) {
        if (fetched.failure)
            return fail(failed(*fetched.failure));
        if (fetched.tooLong || fetched.received != expectedSize_)
            return fail(WindowsUpdateException(
                WindowsUpdateError::sizeMismatch,
                QStringLiteral("Expected %1 bytes, received %2.").arg(expectedSize_).arg(fetched.received)));
        if (fetched.sha256 != sha256_)
            return fail(WindowsUpdateException(WindowsUpdateError::checksumMismatch));
        // The job stays open here: it ends when the steps behind verified_ call fail() or
        // succeed().
        verified_(part_);
    }

    // done_ is set before the callback, so a fail() called from inside it does nothing. Deletion
    // waits for the event loop, which keeps onDone_ valid while it runs.
    void finish(const WindowsUpdateService::Downloaded& outcome) {
        done_ = true;
        deleteLater();
        onDone_(outcome);
    }

    // Members are initialised in this order, and fetch_ is built from part_ and expectedSize_, so
    // it must stay below them.
    qint64 expectedSize_;
    QString sha256_;
    QString part_;
    WindowsUpdateService::Progress progress_;
    std::function<void(const QString&)> verified_;
    WindowsUpdateService::DownloadDone onDone_;
    InstallerFetch* fetch_;
    bool done_ = false;
};

}  // namespace

// text_ is built by toString(), which reads error_ and detail_. The class must therefore declare
// those two before text_, whatever the order in this list.
WindowsUpdateException::WindowsUpdateException(WindowsUpdateError error, std::optional<QString> detail)
    : error_(error), detail_(std::move(detail)), text_(toString().toStdString()) {}

// With a detail the text reads like "WindowsUpdateException(WindowsUpdateError.sizeMismatch,
// Expected 1000 bytes, received 990.)"; without one it closes right after the error name.
QString WindowsUpdateException::toString() const {
    QString text = QStringLiteral("WindowsUpdateException(WindowsUpdateError.") + QString::fromLatin1(errorName(error_));
    if (detail_)
        text += QStringLiteral(", ") + *detail_;
    return text + QLatin1Char(')');
}

// The user sees one message for the three integrity errors; which of them it was shows only in
// toString().
QString windowsUpdateErrorMessage(WindowsUpdateError error) {
    const AppLocalizations& t = AppLocalizations::current();
    switch (error) {
    case WindowsUpdateError::sizeMismatch:
    case WindowsUpdateError::checksumMismatch:
    case WindowsUpdateError::missingIntegrityMetadata:
        return t.updateIntegrityFailed();
    case WindowsUpdateError::invalidSignature:
        return t.updateSignatureFailed();
    case WindowsUpdateError::updaterLaunchFailed:
        return t.updateLaunchFailed();
    case WindowsUpdateError::downloadFailed:
        break;
    }
    return t.updateDownloadFailed();
}

// platform must not be null: download() and launchInstaller() use it without a check.
WindowsUpdateService::WindowsUpdateService(QProcessEnvironment environment, QString appExe, qint64 appPid,
                                           std::unique_ptr<UpdatePlatform> platform, QStringList signers,
                                           UpdateTimeouts timeouts)
    : environment_(std::move(environment)),
      appExe_(std::move(appExe)),
      appPid_(appPid),
      platform_(std::move(platform)),
      signers_(std::move(signers)),
      timeouts_(timeouts) {}

// Version 1.2.0 with build 45 gives Halvo-1.2.0+45-windows-x64-setup.exe, on Linux too. The same
// version and build give the same name, so download() has to deal with files left from an earlier
// run.
QString WindowsUpdateService::installerName(const VersionCheckResult& result) {
    return QStringLiteral("Halvo-%1+%2-windows-x64-setup.exe").arg(result.latestVersionText).arg(result.latestBuild);
}

// "ab12, cd34;ef56" gives AB12, CD34 and EF56. Upper case is needed because verifyAuthenticode()
// raises the signer's thumbprint the same way and compares exactly.
QStringList WindowsUpdateService::builtInSigners() {
    QStringList signers;
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    for (const QString& thumbprint :
         QString::fromLatin1(HALVO_UPDATE_SIGNER_THUMBPRINTS).split(separators, Qt::SkipEmptyParts))
        signers << thumbprint.toUpper();
    return signers;
}

// Prints the status on the first line and, if there is a certificate, its thumbprint on the
// second; verifyAuthenticode() reads them by position. The path comes through the environment, so
// it needs no quoting in the command.
QString WindowsUpdateService::signatureCommand() {
    return QStringLiteral(
        "$s = Get-AuthenticodeSignature -LiteralPath $env:HALVO_UPDATE_FILE; $s.Status.ToString(); "
        "if ($s.SignerCertificate) { $s.SignerCertificate.Thumbprint }");
}

void WindowsUpdateService::download(const VersionCheckResult& result, QObject* receiver, Progress progress,
                                    DownloadDone onDone) const {
    QObject* owner = receiver ? receiver : QCoreApplication::instance();
    // Early refusals are queued, so onDone does not run before download() has returned. They are
    // dropped if the owner is destroyed first.
    auto later = [owner, onDone](const Downloaded& outcome) {
        QMetaObject::invokeMethod(owner, [onDone, outcome] { onDone(outcome); }, Qt::QueuedConnection);
    };
    // Must come before the DownloadJob is built, whose constructor dereferences both values.
    if (!result.sha256 || !result.fileSize)
        return later(std::unexpected(WindowsUpdateException(WindowsUpdateError::missingIntegrityMetadata)));
    if (!isAllowedUrl(result.downloadUrl))
        return later(std::unexpected(failed(QStringLiteral("The update URL must use HTTPS."))));
    const std::expected<QString, QString> folder = updateDirectory();
    if (!folder)
        return later(std::unexpected(failed(folder.error())));
    const QString installer = QDir::toNativeSeparators(QDir(*folder).filePath(installerName(result)));
    const QString part = installer + QStringLiteral(".part");
    // An interrupted run may have left a partial file of the same name; the new transfer must not
    // begin with its bytes in place.
    if (QFileInfo::exists(part) && !QFile::remove(part))
        return later(std::unexpected(failed(QStringLiteral("cannot remove ") + part)));

    // The metadata can ask for a check but cannot switch off the platform's own: on Windows a
    // signature is checked either way, on Linux only when signatureRequired is set.
    const bool verify = result.signatureRequired || platform_->alwaysVerifiesSignature();
    // The job is gone once it has finished; the checks after the body talk
    // to it through this pointer.
    auto job = std::make_shared<QPointer<DownloadJob>>();
    // The job needs this callback and the callback needs the job, so the shared pointer is
    // captured while still empty and filled below, before start().
    auto afterBody = [this, owner, job, installer, verify](const QString& partPath) {
        auto install = [job, installer, partPath] {
            // If the job went away during the signature check, nobody is left to tell and the file
            // is not installed.
            if (!*job)
                return;
            // QFile::rename() does not overwrite, so an installer from an earlier download has to
            // go first.
            if (QFileInfo::exists(installer) && !QFile::remove(installer))
                return (*job)->fail(failed(QStringLiteral("cannot replace ") + installer));
            if (!QFile::rename(partPath, installer))
                return (*job)->fail(failed(QStringLiteral("cannot rename ") + partPath));
            (*job)->succeed(installer);
        };
        if (!verify)
            return install();
        verifyAuthenticode(partPath, owner, [job, install](const std::optional<WindowsUpdateException>& failure) {
            if (!*job)
                return;
            // fail() also removes the partial file, which matters when PowerShell could not start:
            // verifyAuthenticode() leaves the file in place then.
            if (failure)
                return (*job)->fail(*failure);
            install();
        });
    };
    *job = new DownloadJob(result, installer, timeouts_, std::move(progress), afterBody, std::move(onDone), owner);
    (*job)->start();
}

void WindowsUpdateService::verifyAuthenticode(const QString& file, QObject* receiver, Verified onDone) const {
    QObject* owner = receiver ? receiver : QCoreApplication::instance();
    auto* process = new QProcess(owner);
    // A copy, so the variable reaches this one process and not the service's stored environment.
    QProcessEnvironment environment = environment_;
    environment.insert(QStringLiteral("HALVO_UPDATE_FILE"), QFileInfo(file).absoluteFilePath());
    process->setProcessEnvironment(environment);
    process->setProgram(QStringLiteral("powershell.exe"));
    process->setArguments({QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                           QStringLiteral("-Command"), signatureCommand()});
    process->setStandardInputFile(QProcess::nullDevice());
    // Shared by the two handlers below, so whichever comes first reports and the other stays
    // silent.
    auto ended = std::make_shared<bool>(false);
    QObject::connect(process, &QProcess::errorOccurred, owner, [process, ended, onDone](QProcess::ProcessError error) {
        // Other errors, a crash for instance, are left to finished(), which follows them and gives
        // the verdict.
        if (error != QProcess::FailedToStart || *ended)
            return;
        // Not a verdict on the file: the check could not run at all.
        *ended = true;
        process->deleteLater();
        onDone(failed(QStringLiteral("cannot start powershell.exe: ") + process->errorString()));
    });
    const QStringList signers = signers_;
    QObject::connect(process, &QProcess::finished, owner,
                     [process, ended, onDone, file, signers](int exitCode, QProcess::ExitStatus status) {
                         if (*ended)
                             return;
                         *ended = true;
                         process->deleteLater();
                         const QStringList lines = QString::fromLocal8Bit(process->readAllStandardOutput())
                                                       .split(QLatin1Char('\n'));
                         // Windows ends lines with \r\n, so after the split "Valid\r" still needs
                         // trimming. value() gives an empty string for a missing line, as when the
                         // file has no certificate.
                         const QString verdict = lines.value(0).trimmed();
                         const QString signer = lines.value(1).trimmed().toUpper();
                         // A valid signature is not enough: its certificate must also be among the
                         // signers. A crash, another exit code or unexpected output counts as a
                         // refusal.
                         if (status == QProcess::NormalExit && exitCode == 0 &&
                             verdict == QStringLiteral("Valid") && signers.contains(signer))
                             return onDone(std::nullopt);
                         // The file is deleted before the caller hears of it, so a refused
                         // installer is no longer there to be started.
                         QFile::remove(file);
                         onDone(WindowsUpdateException(WindowsUpdateError::invalidSignature));
                     });
    // Started after both connections, because a failure to start can be signalled during this very
    // call.
    process->start();
}

// Success means that the script was started, not that the update is installed. The script waits
// for appPid_ to end, so the app must quit afterwards for the installation to begin.
std::expected<void, WindowsUpdateException> WindowsUpdateService::launchInstaller(const QString& installer) const {
    const std::expected<void, QString> launched = platform_->launchInstaller(installer, appExe_, appPid_);
    if (!launched)
        return std::unexpected(WindowsUpdateException(WindowsUpdateError::updaterLaunchFailed, launched.error()));
    return {};
}
