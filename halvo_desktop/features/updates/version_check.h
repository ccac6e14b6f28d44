// What the app knows of newer releases, and the interface of whatever asks
// the release service.
#pragma once

#include <exception>
#include <expected>
#include <functional>

#include <QObject>
#include <QString>

struct VersionCheckResult {
    bool updateAvailable = false;
    QString latestVersion;
    int latestBuildNumber = 0;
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

// The version text alone for a build number below 1, else "1.2.0 (42)".
QString versionLabel(const QString& version, int buildNumber);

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
