// Downloads the installer a version check named, checks its size, digest
// and signature, and hands it to the platform's installer script.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "features/update/installer_fetch.h"
#include "features/update/update_platform.h"
#include "features/update/version_check.h"

enum class WindowsUpdateError {
    downloadFailed,
    sizeMismatch,
    checksumMismatch,
    missingIntegrityMetadata,
    invalidSignature,
    updaterLaunchFailed,
};

class WindowsUpdateException : public std::exception {
public:
    explicit WindowsUpdateException(WindowsUpdateError error, std::optional<QString> detail = std::nullopt);

    WindowsUpdateError error() const { return error_; }
    const std::optional<QString>& detail() const { return detail_; }
    // "WindowsUpdateException(WindowsUpdateError.sizeMismatch, Expected ...)"
    QString toString() const;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    WindowsUpdateError error_;
    std::optional<QString> detail_;
    std::string text_;
};

// The user's text for an error kind, in the active language.
QString windowsUpdateErrorMessage(WindowsUpdateError error);

class WindowsUpdateService {
public:
    using Progress = std::function<void(qint64 received, qint64 expected)>;
    using Downloaded = std::expected<QString, WindowsUpdateException>;
    using DownloadDone = std::function<void(const Downloaded&)>;
    using Verified = std::function<void(const std::optional<WindowsUpdateException>& failure)>;

    // signers: the upper-case hex thumbprints of certificates whose
    // signatures are accepted; none accepts no signature.
    WindowsUpdateService(QProcessEnvironment environment, QString appExe, qint64 appPid,
                         std::unique_ptr<UpdatePlatform> platform, QStringList signers = builtInSigners(),
                         UpdateTimeouts timeouts = {});

    // The verified installer's path, or the failure. Runs on receiver's
    // thread and is dropped (the download aborted) when receiver goes.
    void download(const VersionCheckResult& result, QObject* receiver, Progress progress, DownloadDone onDone) const;
    // Deletes the file unless PowerShell calls its signature valid and made
    // by one of the signers.
    void verifyAuthenticode(const QString& file, QObject* receiver, Verified onDone) const;
    std::expected<void, WindowsUpdateException> launchInstaller(const QString& installer) const;
    std::expected<QString, QString> updateDirectory() const { return platform_->updateDirectory(environment_); }

    static QString installerName(const VersionCheckResult& result);
    static QStringList builtInSigners();
    // The signature check's PowerShell command: status, then thumbprint.
    static QString signatureCommand();

private:
    QProcessEnvironment environment_;
    QString appExe_;
    qint64 appPid_;
    std::shared_ptr<UpdatePlatform> platform_;
    QStringList signers_;
    UpdateTimeouts timeouts_;
};
