// What differs between systems when an update is installed: where the
// installer is kept, whether its signature is always checked, and the
// script that installs it once the app has quit. Both implementations are
// plain Qt and build everywhere; forThisSystem picks one.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Starts a program detached from the app, streams on the null device;
// false when it could not be started.
using DetachedStarter = std::function<bool(const QString& program, const QStringList& arguments)>;

bool startDetachedProcess(const QString& program, const QStringList& arguments);

class UpdatePlatform {
public:
    virtual ~UpdatePlatform() = default;

    // The updates folder for this environment, created if needed; the
    // failure's text otherwise.
    virtual std::expected<QString, QString> updateDirectory(const QProcessEnvironment& environment) const = 0;
    // Whether every installer's signature is checked, asked for or not.
    virtual bool alwaysVerifiesSignature() const = 0;
    // Writes the installer script beside the installer and starts it; the
    // script waits for appPid to end, installs, and restarts appExe. The
    // script is deleted again when it cannot be started.
    virtual std::expected<void, QString> launchInstaller(const QString& installer, const QString& appExe,
                                                         qint64 appPid) const = 0;

    static std::unique_ptr<UpdatePlatform> forThisSystem(DetachedStarter starter = &startDetachedProcess);
};

// Windows PowerShell runs the script; the updates folder is Halvo\updates
// under LOCALAPPDATA, else under the temporary folder.
class WindowsUpdatePlatform : public UpdatePlatform {
public:
    explicit WindowsUpdatePlatform(DetachedStarter starter = &startDetachedProcess) : starter_(std::move(starter)) {}

    std::expected<QString, QString> updateDirectory(const QProcessEnvironment& environment) const override;
    bool alwaysVerifiesSignature() const override { return true; }
    std::expected<void, QString> launchInstaller(const QString& installer, const QString& appExe,
                                                 qint64 appPid) const override;

    static QString scriptText();

private:
    DetachedStarter starter_;
};

// /bin/sh runs the script; the updates folder is private to the user.
class LinuxUpdatePlatform : public UpdatePlatform {
public:
    explicit LinuxUpdatePlatform(DetachedStarter starter = &startDetachedProcess) : starter_(std::move(starter)) {}

    std::expected<QString, QString> updateDirectory(const QProcessEnvironment& environment) const override;
    bool alwaysVerifiesSignature() const override { return false; }
    std::expected<void, QString> launchInstaller(const QString& installer, const QString& appExe,
                                                 qint64 appPid) const override;

    static QString scriptText();

private:
    DetachedStarter starter_;
};
