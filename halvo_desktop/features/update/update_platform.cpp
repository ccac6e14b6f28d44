/*
 * Finds a folder for downloaded installers and hands a finished installer to a script that
 * outlives the app. updateDirectory() prepares the folder; launchInstaller() writes the script
 * beside the installer, so the installer's folder must already exist and be writable.
 * writeAndStart() joins the two steps, writing and starting, and turns a failure of either into
 * one error text. The starter is passed in, so the launch code does not depend on how a process is
 * really started. Once running, the script removes its own file.
 */
#include "features/update/update_platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// The QProcess only carries the settings: startDetached() leaves the child running after this
// local object is destroyed. True means the program was started, not that it did its work.
bool startDetachedProcess(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

// The choice is made when the code is compiled, so a build for any system but Windows gets the
// Linux class.
std::unique_ptr<UpdatePlatform> UpdatePlatform::forThisSystem(DetachedStarter starter) {
#ifdef Q_OS_WIN
    return std::make_unique<WindowsUpdatePlatform>(std::move(starter));
#else
    return std::make_unique<LinuxUpdatePlatform>(std::move(starter));
#endif
}

namespace {

// The effective user is the one that new files belong to, which is why
// LinuxUpdatePlatform::updateDirectory() compares it with a folder's owner.
uint ownUserId() {
#ifdef Q_OS_UNIX
    return ::geteuid();
#else
    return uint(-2);  // what QFileInfo::ownerId gives there
#endif
}

// The time in milliseconds keeps the scripts of successive launches apart: for /a/b/setup.exe at
// 1700000000000 with "sh" the result is /a/b/halvo-update-1700000000000.sh. absoluteDir() makes
// the result absolute even for a relative installer path.
QString scriptPath(const QString& installer, const char* extension) {
    const QString name = QStringLiteral("halvo-update-%1.%2")
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(QString::fromLatin1(extension));
    return QDir::toNativeSeparators(QFileInfo(installer).absoluteDir().filePath(name));
}

// QSaveFile writes to a temporary file and renames it in commit(), so the shell cannot find a
// half-written script at path.
std::expected<void, QString> writeScript(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(file.errorString());
    // The result needs no check here: QSaveFile remembers a failed write and commit() then returns
    // false.
    file.write(text.toUtf8());
    if (!file.commit())
        return std::unexpected(file.errorString());
    return {};
}

// Write the script, start it; on any failure the script goes again.
std::expected<void, QString> writeAndStart(const QString& path, const QString& text, const DetachedStarter& start,
                                           const QString& program, const QStringList& arguments) {
    std::expected<void, QString> written = writeScript(path, text);
    // A failed write skips the start, and its own error text is kept.
    if (written && !start(program, arguments))
        written = std::unexpected(QStringLiteral("cannot start ") + program);
    // After a successful start the file must stay, as the shell may not have read it yet.
    if (!written)
        QFile::remove(path);
    return written;
}

}  // namespace

// ---- Windows ----------------------------------------------------------------------

QString WindowsUpdatePlatform::scriptText() {
    // 'Stop' turns cmdlet errors into exceptions, so the inner catch can treat an app that has
    // already quit as a finished wait. -Wait with -PassThru makes the installer's exit code
    // available; the app is restarted only on 0. The finally block deletes the script after
    // success and failure alike.
    return QStringLiteral(R"ps1(param(
  [Parameter(Mandatory = $true)][int]$ParentPid,
  [Parameter(Mandatory = $true)][string]$Installer,
  [Parameter(Mandatory = $true)][string]$AppExe,
  [Parameter(Mandatory = $true)][string]$ScriptPath
)
$ErrorActionPreference = 'Stop'
try {
  try {
    Wait-Process -Id $ParentPid
  } catch [Microsoft.PowerShell.Commands.ProcessCommandException] {
    # The app is gone already.
  }
  $setup = Start-Process -FilePath $Installer -ArgumentList '/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART', '/CLOSEAPPLICATIONS' -Wait -PassThru
  if ($setup.ExitCode -eq 0 -and (Test-Path -LiteralPath $AppExe)) {
    Start-Process -FilePath $AppExe
  }
} finally {
  Remove-Item -LiteralPath $ScriptPath -Force -ErrorAction SilentlyContinue
}
)ps1");
}

std::expected<QString, QString> WindowsUpdatePlatform::updateDirectory(const QProcessEnvironment& environment) const {
    QString base = environment.value(QStringLiteral("LOCALAPPDATA"));
    // A value of blanks counts as unset, since it would otherwise become a relative folder name.
    if (base.trimmed().isEmpty())
        base = QDir::tempPath();
    const QString folder = QDir::toNativeSeparators(QDir(base).filePath(QStringLiteral("Halvo/updates")));
    // mkpath() also succeeds when the folder is already there.
    if (!QDir().mkpath(folder))
        return std::unexpected(QStringLiteral("cannot create ") + folder);
    return folder;
}

std::expected<void, QString> WindowsUpdatePlatform::launchInstaller(const QString& installer, const QString& appExe,
                                                                    qint64 appPid) const {
    const QString script = scriptPath(installer, "ps1");
    // PowerShell hands whatever follows -File to the script, so its own switches must come first.
    // The names after it must match the script's param block. The script path appears twice: once
    // to run it, once so that it can delete itself.
    return writeAndStart(script, scriptText(), starter_, QStringLiteral("powershell.exe"),
                         {QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                          QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"), QStringLiteral("-WindowStyle"),
                          QStringLiteral("Hidden"), QStringLiteral("-File"), script, QStringLiteral("-ParentPid"),
                          QString::number(appPid), QStringLiteral("-Installer"), installer,
                          QStringLiteral("-AppExe"), appExe, QStringLiteral("-ScriptPath"), script});
}

// ---- Linux ------------------------------------------------------------------------

QString LinuxUpdatePlatform::scriptText() {
    // Paths come as arguments, never in the text: nothing in them is run.
    return QStringLiteral(R"sh(#!/bin/sh
# Installs a downloaded update once the app has quit, then starts it again.
parent_pid=$1
installer=$2
app=$3
script=$4
trap 'rm -f -- "$script"' EXIT
trap 'exit 1' HUP INT TERM
while kill -0 "$parent_pid" 2>/dev/null; do
  sleep 0.2
done
"$installer" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS
status=$?
if [ "$status" -eq 0 ] && [ -f "$app" ]; then
  setsid "$app" </dev/null >/dev/null 2>&1 &
fi
exit "$status"
)sh");
}

// Takes the first base that is not blank, then creates and checks the two folders under it one at
// a time. With only HOME=/home/a set, the result is /home/a/.local/share/Halvo/updates.
std::expected<QString, QString> LinuxUpdatePlatform::updateDirectory(const QProcessEnvironment& environment) const {
    QString base = environment.value(QStringLiteral("LOCALAPPDATA"));
    if (base.trimmed().isEmpty()) {
        // Never the shared temporary folder: another user could swap the
        // verified installer there.
        base = environment.value(QStringLiteral("XDG_DATA_HOME"));
        if (base.trimmed().isEmpty())
            base = QDir(environment.value(QStringLiteral("HOME"), QDir::homePath())).filePath(QStringLiteral(".local/share"));
    }
    if (!QDir().mkpath(base))
        return std::unexpected(QStringLiteral("cannot create ") + base);
    QString folder = base;
    // The order matters: Halvo has passed its checks before updates is looked up or created inside
    // it.
    for (const QString& part : {QStringLiteral("Halvo"), QStringLiteral("updates")}) {
        folder = QDir(folder).filePath(part);
        const QFileInfo info(folder);
        // Tested before exists(), which follows links and reports a dangling one as missing.
        if (info.isSymLink())
            return std::unexpected(folder + QStringLiteral(" is a symbolic link"));
        // The mode is given at creation, so a new folder is not open to others until the later
        // setPermissions().
        if (!info.exists() && !QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return std::unexpected(QStringLiteral("cannot create ") + folder);
        // A new QFileInfo is needed because the first one may hold cached results from before
        // mkdir().
        const QFileInfo made(folder);
        if (!made.isDir() || made.isSymLink())
            return std::unexpected(folder + QStringLiteral(" is not a folder"));
        if (made.ownerId() != ownUserId())
            return std::unexpected(folder + QStringLiteral(" belongs to another user"));
    }
    // Ours: kept private whatever mode it had.
    if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return std::unexpected(QStringLiteral("cannot make ") + folder + QStringLiteral(" private"));
    return folder;
}

std::expected<void, QString> LinuxUpdatePlatform::launchInstaller(const QString& installer, const QString& appExe,
                                                                  qint64 appPid) const {
    // The installer was verified in a private folder; it runs as a program.
    QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString script = scriptPath(installer, "sh");
    // The script reads its arguments by position, so this order is fixed: after the script come $1
    // the process id, $2 the installer, $3 the app and $4 the script again, for its removal on
    // exit.
    return writeAndStart(script, scriptText(), starter_, QStringLiteral("/bin/sh"),
                         {script, QString::number(appPid), installer, appExe, script});
}
