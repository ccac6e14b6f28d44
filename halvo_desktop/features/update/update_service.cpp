#include "update/update_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <openssl/evp.h>

#include "app_localizations.h"

#ifndef HALVO_UPDATE_SIGNER_THUMBPRINTS
#define HALVO_UPDATE_SIGNER_THUMBPRINTS ""
#endif

namespace {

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

// One download: the reply, the partial file and the running digest. Lives
// under the caller's receiver and goes with it.
class DownloadJob : public QObject {
public:
    DownloadJob(const VersionCheckResult& result, QString installer, UpdateTimeouts timeouts,
                WindowsUpdateService::Progress progress, std::function<void(const QString& part)> verified,
                WindowsUpdateService::DownloadDone onDone, QObject* parent)
        : QObject(parent),
          expectedSize_(*result.fileSize),
          sha256_(result.sha256->toLower()),
          installer_(std::move(installer)),
          part_(installer_ + QStringLiteral(".part")),
          timeouts_(timeouts),
          progress_(std::move(progress)),
          verified_(std::move(verified)),
          onDone_(std::move(onDone)),
          manager_(new QNetworkAccessManager(this)),
          timer_(new QTimer(this)),
          file_(part_),
          digest_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr);
        timer_->setSingleShot(true);
        connect(timer_, &QTimer::timeout, this, [this] { fail(failed(QStringLiteral("Timed out: ") + phase_)); });
    }

    const QString& partPath() const { return part_; }

    void start(const QUrl& url) {
        QNetworkRequest request(url);
        // Never from https down to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        reply_ = manager_->get(request);
        // Bounded: the body is written out as it comes, never held whole.
        reply_->setReadBufferSize(256 << 10);
        arm(timeouts_.connect, QStringLiteral("connecting"));
        connect(reply_, &QNetworkReply::socketStartedConnecting, this,
                [this] { arm(timeouts_.open, QStringLiteral("opening the request")); });
        connect(reply_, &QNetworkReply::requestSent, this,
                [this] { arm(timeouts_.head, QStringLiteral("waiting for the response")); });
        connect(reply_, &QNetworkReply::metaDataChanged, this, &DownloadJob::onHead);
        connect(reply_, &QNetworkReply::readyRead, this, &DownloadJob::onBody);
        connect(reply_, &QNetworkReply::finished, this, &DownloadJob::onFinished);
    }

    // Ends the job with a failure: the partial file goes.
    void fail(const WindowsUpdateException& error) {
        if (done_)
            return;
        closeNetwork();
        file_.close();
        QFile::remove(part_);
        finish(std::unexpected(error));
    }

    void succeed(const QString& installer) { finish(installer); }

private:
    void arm(std::chrono::milliseconds limit, const QString& phase) {
        phase_ = phase;
        timer_->start(limit);
    }

    void onHead() {
        if (headSeen_ || done_)
            return;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        const int code = status.toInt();
        // A redirect is followed; its head is not the answer.
        if (code >= 300 && code < 400 && !reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull())
            return;
        headSeen_ = true;
        if (code != 200)
            return fail(failed(QStringLiteral("HTTP %1").arg(code)));
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(failed(file_.errorString()));
        arm(timeouts_.stall, QStringLiteral("receiving the body"));
    }

    void onBody() {
        if (done_ || !headSeen_)
            return;
        bool any = false;
        // One buffer for every chunk: a fresh large block per read costs
        // more in page faults than the copy itself.
        if (chunk_.isEmpty())
            chunk_.resize(1 << 20);
        while (reply_->bytesAvailable() > 0) {
            const qint64 read = reply_->read(chunk_.data(), chunk_.size());
            if (read <= 0)
                break;
            any = true;
            received_ += read;
            // More than announced is already wrong: stop before the disk fills.
            if (received_ > expectedSize_)
                return sizeMismatch();
            if (file_.write(chunk_.constData(), read) != read)
                return fail(failed(file_.errorString()));
            EVP_DigestUpdate(digest_.get(), chunk_.constData(), std::size_t(read));
        }
        if (!any)
            return;
        arm(timeouts_.stall, QStringLiteral("receiving the body"));
        if (progress_)
            progress_(received_, expectedSize_);
    }

    void onFinished() {
        if (done_)
            return;
        onHead();
        if (done_)
            return;
        if (reply_->error() != QNetworkReply::NoError || !headSeen_)
            return fail(failed(reply_->errorString()));
        onBody();
        if (done_)
            return;
        closeNetwork();
        const bool flushed = file_.flush();
        file_.close();
        if (!flushed)
            return fail(failed(file_.errorString()));
        if (received_ != expectedSize_)
            return sizeMismatch();
        if (hexDigest() != sha256_)
            return fail(WindowsUpdateException(WindowsUpdateError::checksumMismatch));
        verified_(part_);
    }

    QString hexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(digest_.get(), digest, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    }

    void sizeMismatch() {
        fail(WindowsUpdateException(WindowsUpdateError::sizeMismatch,
                                    QStringLiteral("Expected %1 bytes, received %2.").arg(expectedSize_).arg(received_)));
    }

    void closeNetwork() {
        timer_->stop();
        if (reply_) {
            reply_->disconnect(this);
            reply_->abort();
        }
    }

    void finish(const WindowsUpdateService::Downloaded& outcome) {
        done_ = true;
        timer_->stop();
        deleteLater();
        onDone_(outcome);
    }

    qint64 expectedSize_;
    QString sha256_;
    QString installer_;
    QString part_;
    UpdateTimeouts timeouts_;
    WindowsUpdateService::Progress progress_;
    std::function<void(const QString&)> verified_;
    WindowsUpdateService::DownloadDone onDone_;
    QNetworkAccessManager* manager_;
    QTimer* timer_;
    QPointer<QNetworkReply> reply_;
    QFile file_;
    // OpenSSL's SHA-256 uses the CPU's SHA instructions; Qt's own does not
    // keep up with a loopback download.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest_;
    QString phase_;
    QByteArray chunk_;
    qint64 received_ = 0;
    bool headSeen_ = false;
    bool done_ = false;
};

}  // namespace

WindowsUpdateException::WindowsUpdateException(WindowsUpdateError error, std::optional<QString> detail)
    : error_(error), detail_(std::move(detail)), text_(toString().toStdString()) {}

QString WindowsUpdateException::toString() const {
    QString text = QStringLiteral("WindowsUpdateException(WindowsUpdateError.") + QString::fromLatin1(errorName(error_));
    if (detail_)
        text += QStringLiteral(", ") + *detail_;
    return text + QLatin1Char(')');
}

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

WindowsUpdateService::WindowsUpdateService(QProcessEnvironment environment, QString appExe, qint64 appPid,
                                           std::unique_ptr<UpdatePlatform> platform, QStringList signers,
                                           UpdateTimeouts timeouts)
    : environment_(std::move(environment)),
      appExe_(std::move(appExe)),
      appPid_(appPid),
      platform_(std::move(platform)),
      signers_(std::move(signers)),
      timeouts_(timeouts) {}

QString WindowsUpdateService::installerName(const VersionCheckResult& result) {
    return QStringLiteral("Halvo-%1+%2-windows-x64-setup.exe").arg(result.latestVersionText).arg(result.latestBuild);
}

QStringList WindowsUpdateService::builtInSigners() {
    QStringList signers;
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    for (const QString& thumbprint :
         QString::fromLatin1(HALVO_UPDATE_SIGNER_THUMBPRINTS).split(separators, Qt::SkipEmptyParts))
        signers << thumbprint.toUpper();
    return signers;
}

QString WindowsUpdateService::signatureCommand() {
    return QStringLiteral(
        "$s = Get-AuthenticodeSignature -LiteralPath $env:HALVO_UPDATE_FILE; $s.Status.ToString(); "
        "if ($s.SignerCertificate) { $s.SignerCertificate.Thumbprint }");
}

void WindowsUpdateService::download(const VersionCheckResult& result, QObject* receiver, Progress progress,
                                    DownloadDone onDone) const {
    QObject* owner = receiver ? receiver : QCoreApplication::instance();
    auto later = [owner, onDone](const Downloaded& outcome) {
        QMetaObject::invokeMethod(owner, [onDone, outcome] { onDone(outcome); }, Qt::QueuedConnection);
    };
    if (!result.sha256 || !result.fileSize)
        return later(std::unexpected(WindowsUpdateException(WindowsUpdateError::missingIntegrityMetadata)));
    if (!isAllowedUrl(result.downloadUrl))
        return later(std::unexpected(failed(QStringLiteral("The update URL must use HTTPS."))));
    const std::expected<QString, QString> folder = updateDirectory();
    if (!folder)
        return later(std::unexpected(failed(folder.error())));
    const QString installer = QDir::toNativeSeparators(QDir(*folder).filePath(installerName(result)));
    const QString part = installer + QStringLiteral(".part");
    if (QFileInfo::exists(part) && !QFile::remove(part))
        return later(std::unexpected(failed(QStringLiteral("cannot remove ") + part)));

    const bool verify = result.signatureRequired || platform_->alwaysVerifiesSignature();
    // The job is gone once it has finished; the checks after the body talk
    // to it through this pointer.
    auto job = std::make_shared<QPointer<DownloadJob>>();
    auto afterBody = [this, owner, job, installer, verify](const QString& partPath) {
        auto install = [job, installer, partPath] {
            if (!*job)
                return;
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
            if (failure)
                return (*job)->fail(*failure);
            install();
        });
    };
    *job = new DownloadJob(result, installer, timeouts_, std::move(progress), afterBody, std::move(onDone), owner);
    (*job)->start(result.downloadUrl);
}

void WindowsUpdateService::verifyAuthenticode(const QString& file, QObject* receiver, Verified onDone) const {
    QObject* owner = receiver ? receiver : QCoreApplication::instance();
    auto* process = new QProcess(owner);
    QProcessEnvironment environment = environment_;
    environment.insert(QStringLiteral("HALVO_UPDATE_FILE"), QFileInfo(file).absoluteFilePath());
    process->setProcessEnvironment(environment);
    process->setProgram(QStringLiteral("powershell.exe"));
    process->setArguments({QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                           QStringLiteral("-Command"), signatureCommand()});
    process->setStandardInputFile(QProcess::nullDevice());
    auto ended = std::make_shared<bool>(false);
    QObject::connect(process, &QProcess::errorOccurred, owner, [process, ended, onDone](QProcess::ProcessError error) {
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
                         const QString verdict = lines.value(0).trimmed();
                         const QString signer = lines.value(1).trimmed().toUpper();
                         if (status == QProcess::NormalExit && exitCode == 0 &&
                             verdict == QStringLiteral("Valid") && signers.contains(signer))
                             return onDone(std::nullopt);
                         QFile::remove(file);
                         onDone(WindowsUpdateException(WindowsUpdateError::invalidSignature));
                     });
    process->start();
}

std::expected<void, WindowsUpdateException> WindowsUpdateService::launchInstaller(const QString& installer) const {
    const std::expected<void, QString> launched = platform_->launchInstaller(installer, appExe_, appPid_);
    if (!launched)
        return std::unexpected(WindowsUpdateException(WindowsUpdateError::updaterLaunchFailed, launched.error()));
    return {};
}
