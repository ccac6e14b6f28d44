// What the app knows of newer releases, and the client that asks the
// release service.
#pragma once

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QUrl>

#include "client/rpc/halvo_rpc_json.h"

// The version text alone for a build number below 1, else "1.2.0 (42)".
QString versionLabel(const QString& version, qint64 buildNumber);

struct VersionCheckResult {
    QString currentVersionText;
    qint64 currentBuild = 0;
    QString latestVersionText;
    qint64 latestBuild = 0;
    bool isUpdateAvailable = false;
    // The installed build is below the lowest one still supported.
    bool isRequired = false;
    QUrl downloadUrl;
    QString notes;
    // 64 lower-case hex digits.
    std::optional<QString> sha256;
    std::optional<qint64> fileSize;
    bool signatureRequired = false;

    QString currentLabel() const { return versionLabel(currentVersionText, currentBuild); }
    QString latestLabel() const { return versionLabel(latestVersionText, latestBuild); }

    // The service's answer, read strictly; VersionCheckException
    // (InvalidResponse) at the first field that breaks its rule.
    static VersionCheckResult fromJson(const HalvoJson& json);
};

enum class VersionCheckError { Network, Service, InvalidResponse, UnsupportedPlatform };

class VersionCheckException : public std::exception {
public:
    explicit VersionCheckException(VersionCheckError error) : error_(error) {}
    VersionCheckError error() const { return error_; }
    const char* what() const noexcept override { return "version check failed"; }

private:
    VersionCheckError error_;
};

// The user's text for an error kind, in the active language.
QString versionCheckErrorMessage(VersionCheckError error);

class VersionChecker {
public:
    // The result, or the error that ended the check.
    using Outcome = std::expected<VersionCheckResult, std::exception_ptr>;
    using Handler = std::function<void(const Outcome&)>;

    virtual ~VersionChecker() = default;
    // onDone runs once, later, on receiver's thread; it is dropped once
    // receiver is gone.
    virtual void check(const QString& languageCode, QObject* receiver, Handler onDone) = 0;
};

// The app's own version and build number texts, as the build set them.
struct PackageInfo {
    QString version;
    QString buildNumber;

    static PackageInfo ofThisBuild();
};

// One GET of /v1/desktop/version per check. Failures to reach the service
// come back as Network; a TLS failure or a body that is not UTF-8 comes back
// as an error of its own, which the caller records as it sees fit.
class HttpVersionChecker : public VersionChecker {
public:
    static constexpr std::chrono::milliseconds kStepTimeout{std::chrono::seconds(8)};

    explicit HttpVersionChecker(QUrl baseUrl, std::function<PackageInfo()> packageInfo = &PackageInfo::ofThisBuild,
                                std::function<QString()> platform = {},
                                std::chrono::milliseconds stepTimeout = kStepTimeout);

    void check(const QString& languageCode, QObject* receiver, Handler onDone) override;

    // The request's address for a language code.
    QUrl versionUrl(const QString& languageCode) const;

private:
    QUrl baseUrl_;
    std::function<PackageInfo()> packageInfo_;
    std::function<QString()> platform_;
    std::chrono::milliseconds stepTimeout_;
};
