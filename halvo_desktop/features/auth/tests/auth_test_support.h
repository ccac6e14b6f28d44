// Shared by the sign-in tests: the real core's stored tokens, a core that is
// not there, and a browser that follows the service's redirect.
#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "features/auth/auth_repository.h"
#include "testing/rpc_test_support.h"

// The pair the core holds now, read by a core of its own.
inline std::optional<AuthTokenVaultDto> storedTokens() {
    auto client = HalvoCoreRuntime::resolve().createClient();
    QObject receiver;
    Awaited<std::optional<AuthTokenVaultDto>> read;
    client->readAuthTokens(&receiver, read.handler());
    const std::optional<AuthTokenVaultDto> tokens = read.value();
    client->close();
    return tokens;
}

inline void storeTokens(const QString& access, const QString& refresh) {
    auto client = HalvoCoreRuntime::resolve().createClient();
    QObject receiver;
    Awaited<HalvoNothing> written;
    client->writeAuthTokens(access, refresh, &receiver, written.handler());
    EXPECT_TRUE(written.result().ok()) << written.result().errorText().toStdString();
    client->close();
}

// What the search finds on a machine without any core.
inline HalvoCoreRuntime missingCore() {
    HalvoCoreSearchHost host;
    host.variable = [](const QString&) { return std::optional<QString>(); };
    host.executablePath = QStringLiteral("/nowhere/bin/halvo_desktop");
    host.currentDirectory = QStringLiteral("/nowhere");
    host.isFile = [](const QString&) { return false; };
    return HalvoCoreRuntime::resolve(host);
}

// A browser: opens the URL and follows redirects, also from https to the
// app's plain http loopback callback (as browsers do). Counts what it was
// asked to open.
struct TestBrowser {
    int opened = 0;
    QUrl lastUrl;
    QNetworkAccessManager manager;

    void visit(const QUrl& url, int hopsLeft) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = manager.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, hopsLeft] {
            reply->deleteLater();
            const QUrl next = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (next.isValid() && hopsLeft > 0)
                visit(reply->url().resolved(next), hopsLeft - 1);
        });
    }

    DesktopBrowserAuthFlow::Launcher launcher() {
        return [this](const QUrl& url) {
            ++opened;
            lastUrl = url;
            QTimer::singleShot(0, &manager, [this, url] { visit(url, 5); });
            return true;
        };
    }
};
