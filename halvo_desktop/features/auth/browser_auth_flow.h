// Sign-in in the default browser: a one-shot HTTP listener on the loopback
// address receives the service's redirect with the code to exchange.
#pragma once

#include <chrono>
#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "features/auth/auth_api.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace authtext {
inline const QString kBrowserFailed = QStringLiteral("无法打开浏览器，请允许 Halvo 打开默认浏览器后重试。");
inline const QString kSignInTimedOut = QStringLiteral("登录超时，请重新开始。");
inline const QString kCallbackRejected = QStringLiteral("登录回调校验失败，请重新开始。");
inline const QString kCallbackSocket = QStringLiteral("无法创建本地登录回调，请检查网络权限后重试。");
}  // namespace authtext

// The user ended a sign-in attempt; nothing to show for it.
class AuthCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "sign-in cancelled"; }
};

// One sign-in attempt; the listener lives until the attempt ends.
class DesktopBrowserAuthFlow : public QObject {
    Q_OBJECT
public:
    // Opens the URL in the browser as an external application; false when it
    // could not.
    using Launcher = std::function<bool(const QUrl&)>;
    static constexpr std::chrono::milliseconds kCallbackWait{std::chrono::seconds(300)};

    static const QByteArray kSuccessPage;
    static const QByteArray kFailurePage;

    // QDesktopServices::openUrl.
    static Launcher defaultLauncher();
    // 48 characters of [A-Za-z0-9-_] from the system's secure source.
    static QString randomState();

    DesktopBrowserAuthFlow(HttpAuthApi api, Launcher launcher, std::chrono::milliseconds callbackWait = kCallbackWait,
                           QObject* parent = nullptr);
    ~DesktopBrowserAuthFlow() override;

    // Once per flow. The handler runs once, unless receiver goes first.
    void authenticate(const QString& languageCode, QObject* receiver, AuthHandler<AuthResult> onDone);

    // The listener's port while it listens, else 0.
    quint16 listeningPort() const;
    // Ends the attempt now: the listener closes at once and the handler gets
    // AuthCancelled; a code exchange under way is dropped.
    void cancel();

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void onRequest(QTcpSocket* socket, const QByteArray& requestLine);
    void closeServer();
    void finish(const HalvoResult<AuthResult>& result);

    HttpAuthApi api_;
    Launcher launcher_;
    std::chrono::milliseconds callbackWait_;
    QString state_;
    QTcpServer* server_ = nullptr;
    QTimer* timer_ = nullptr;
    QPointer<QObject> receiver_;
    AuthHandler<AuthResult> onDone_;
    bool answered_ = false;
    bool finished_ = false;
};
