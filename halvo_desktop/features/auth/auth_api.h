// The sign-in service's HTTP client and the records it reads.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include "client/rpc/halvo_rpc_client.h"
#include "client/rpc/halvo_rpc_json.h"

// A refusal or failure of the sign-in service, shown by its message.
class AuthException : public std::exception {
public:
    explicit AuthException(QString message, std::optional<int> statusCode = std::nullopt);

    const QString& message() const { return message_; }
    // The HTTP status of a refused request.
    const std::optional<int>& statusCode() const { return statusCode_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    QString message_;
    std::optional<int> statusCode_;
    std::string text_;
};

// A TLS failure of a request, passed on with the platform's own text.
class AuthTlsError : public std::runtime_error {
public:
    explicit AuthTlsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct AuthUser {
    QString email;
    QString displayName;

    // `id` and `email` must be texts; `display_name` and `role` texts or
    // absent. Throws HalvoFormatError otherwise.
    static AuthUser fromJson(const HalvoJson& json);
    bool operator==(const AuthUser&) const = default;
};

struct AuthTokens {
    QString accessToken;
    QString refreshToken;

    static AuthTokens fromJson(const HalvoJson& json);
    bool operator==(const AuthTokens&) const = default;
};

struct AuthResult {
    AuthUser user;
    AuthTokens tokens;

    static AuthResult fromJson(const HalvoJson& json);
    bool operator==(const AuthResult&) const = default;
};

namespace authtext {
inline const QString kUnavailable = QStringLiteral("认证服务暂时不可用。");
inline const QString kInvalidData = QStringLiteral("认证服务返回了无效数据。");
inline const QString kUnreachable = QStringLiteral("无法连接认证服务，请检查网络后重试。");
inline const QString kRequestFailed = QStringLiteral("认证服务请求失败，请稍后重试。");
}  // namespace authtext

// Every call runs on the event loop and ends once through its handler, which
// is dropped (and the request aborted) when the receiver goes first.
template <typename T>
using AuthHandler = std::function<void(const HalvoResult<T>&)>;

class HttpAuthApi {
public:
    static constexpr std::chrono::milliseconds kTransferTimeout{std::chrono::seconds(30)};

    explicit HttpAuthApi(QUrl baseUrl, std::chrono::milliseconds transferTimeout = kTransferTimeout);

    const QUrl& baseUrl() const { return baseUrl_; }

    void me(const QString& accessToken, QObject* receiver, AuthHandler<AuthUser> onDone) const;
    void refresh(const QString& refreshToken, QObject* receiver, AuthHandler<AuthResult> onDone) const;
    void logout(const QString& accessToken, QObject* receiver, AuthHandler<HalvoNothing> onDone) const;
    void exchangeDesktopCode(const QString& code, QObject* receiver, AuthHandler<AuthResult> onDone) const;
    QUrl desktopAuthorizationUrl(const QUrl& callbackUrl, const QString& languageCode, const QString& state) const;

    struct JsonOptions {
        std::optional<QString> accessToken;
        bool allowEmpty = false;
        std::optional<HalvoJson> body;
    };
    // The one routine behind every request: the reply's JSON object, or the
    // failure as AuthException (AuthTlsError for TLS).
    void json(const QByteArray& method, const QString& path, JsonOptions options, QObject* receiver,
              AuthHandler<HalvoJson> onDone) const;

private:
    QUrl baseUrl_;
    std::chrono::milliseconds transferTimeout_;
};
