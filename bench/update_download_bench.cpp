// The update download's rate and memory: one download of URL into a fresh
// updates folder, then "MiB/s" and the growth of the peak resident set.
//
//   update_download_bench URL SHA256 SIZE [CA.pem]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include "features/update/update_service.h"

namespace {

// kB of a /proc/self/status line such as VmHWM.
long statusKb(const std::string& key) {
    // The kernel produces this text anew at each opening, so every call sees current figures. A
    // key that is not there gives 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon rules out longer names with the same beginning, and position 0 ties the match
        // to the line's start. stol skips blanks and stops at the unit, so "VmRSS:  2048 kB" gives
        // 2048.
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: update_download_bench URL SHA256 SIZE [CA.pem]\n");
        return 2;
    }
    // Extends the default certificate list rather than replacing it, and does so before the
    // service exists, so that its later connections can pick it up.
    if (argc > 4) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(argv[4])));
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    // Stands in for the user's data folder through LOCALAPPDATA, and is deleted with its contents
    // when main returns.
    QTemporaryDir home;
    QProcessEnvironment env;
    env.insert(QStringLiteral("LOCALAPPDATA"), home.path());
    WindowsUpdateService service(env, QStringLiteral("app"), 1, std::make_unique<LinuxUpdatePlatform>(), {});
    VersionCheckResult result;
    result.latestVersionText = QStringLiteral("9.9.9");
    result.downloadUrl = QUrl(QString::fromLocal8Bit(argv[1]));
    result.sha256 = QString::fromLatin1(argv[2]);
    result.fileSize = std::stoll(argv[3]);

    const long rssBefore = statusKb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    int status = 1;
    // The callback holds main's locals by reference, which stay alive while app.exec() runs. It
    // quits the loop after success and failure alike; status stays 1 unless the download
    // succeeded.
    service.download(result, &app, nullptr, [&](const WindowsUpdateService::Downloaded& outcome) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!outcome) {
            std::printf("download failed: %s\n", outcome.error().what());
        } else {
            std::printf("halvo download: %.1f MiB/s (%.2f s), peak RSS growth %.1f MiB\n",
                        double(*result.fileSize) / (1 << 20) / seconds, seconds,
                        double(statusKb("VmHWM") - rssBefore) / 1024);
            status = 0;
        }
        app.quit();
    });
    app.exec();
    return status;
}
