// Shared by the update tests: a fake powershell.exe first on PATH, a
// folder per test, and a download that is waited for.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "features/update/update_service.h"

inline void writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// PATH starts with a folder holding a fake powershell.exe for the life of
// this object. The fake logs its arguments (and the script of -File) and,
// for -Command, prints FAKE_PS_STATUS and FAKE_PS_THUMB and exits with
// FAKE_PS_EXIT, after checking HALVO_UPDATE_FILE names a file.
class FakePowerShell {
public:
    explicit FakePowerShell(bool present = true) : oldPath_(qgetenv("PATH")) {
        EXPECT_TRUE(dir_.isValid());
        if (present) {
            writeFile(dir_.filePath(QStringLiteral("powershell.exe")), QByteArrayLiteral(R"(#!/bin/sh
log="$FAKE_PS_LOG"
[ -n "$log" ] || log="$(dirname "$0")/log"
printf '%s\n' "$@" > "$log.args"
while [ $# -gt 0 ]; do
  if [ "$1" = "-File" ]; then cp "$2" "$log.script"; exit 0; fi
  shift
done
printf '%s' "$HALVO_UPDATE_FILE" > "$log.file"
[ -f "$HALVO_UPDATE_FILE" ] || exit 3
printf '%s\r\n%s\r\n' "$FAKE_PS_STATUS" "$FAKE_PS_THUMB"
exit "${FAKE_PS_EXIT:-0}"
)"),
                      true);
        }
        qputenv("PATH", dir_.path().toLocal8Bit() + ':' + oldPath_);
    }
    ~FakePowerShell() { qputenv("PATH", oldPath_); }

    QString log(const char* suffix) const { return dir_.filePath(QStringLiteral("log.") + QLatin1String(suffix)); }
    QStringList arguments() const {
        QString text = QString::fromUtf8(readFile(log("args")));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    bool ran() const { return QFile::exists(log("args")); }

    // The environment a service is made with: this PATH, and what the fake
    // should answer.
    QProcessEnvironment environment(const QString& status, const QString& thumbprint, int exitCode = 0) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FAKE_PS_STATUS"), status);
        env.insert(QStringLiteral("FAKE_PS_THUMB"), thumbprint);
        env.insert(QStringLiteral("FAKE_PS_EXIT"), QString::number(exitCode));
        env.insert(QStringLiteral("FAKE_PS_LOG"), dir_.filePath(QStringLiteral("log")));
        return env;
    }

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

struct DownloadRun {
    std::optional<WindowsUpdateService::Downloaded> outcome;
    std::vector<std::pair<qint64, qint64>> progress;

    const WindowsUpdateService::Downloaded& wait(int ms = 20000) {
        EXPECT_TRUE(QTest::qWaitFor([this] { return outcome.has_value(); }, ms)) << "no outcome";
        if (!outcome)
            outcome = std::unexpected(WindowsUpdateException(WindowsUpdateError::downloadFailed, QStringLiteral("none")));
        return *outcome;
    }
    std::optional<WindowsUpdateError> error() {
        const auto& o = wait();
        return o ? std::nullopt : std::optional(o.error().error());
    }
};

inline DownloadRun& startDownload(const WindowsUpdateService& service, const VersionCheckResult& result,
                                  QObject* receiver, DownloadRun& run) {
    service.download(
        result, receiver, [&run](qint64 received, qint64 expected) { run.progress.emplace_back(received, expected); },
        [&run](const WindowsUpdateService::Downloaded& o) {
            EXPECT_FALSE(run.outcome.has_value()) << "ended twice";
            run.outcome = o;
        });
    return run;
}
