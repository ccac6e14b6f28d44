/*
 * Sends JSON requests to the sign-in service and turns each answer into a checked record or a
 * failure. The public calls build a path, token or body and hand them to HttpAuthApi::json, which
 * sends the request and returns at once. When the reply finishes, it is sorted into an HTTP answer
 * or a transport failure, and readAnswer reduces an answer to a JSON object. deliver then runs the
 * record's fromJson and passes the outcome to the caller's handler. Errors travel inside as
 * exceptions and reach the handler as a failed HalvoResult.
 */
#include "features/auth/auth_api.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>


// text_ is built from message_, not from the parameter, which has been moved from by then. This
// relies on message_ being declared before text_ in the class, as members are initialised in
// declaration order. what() returns a pointer into text_, so the UTF-8 copy has to live as long as
// the exception.
AuthException::AuthException(QString message, std::optional<int> statusCode)
    : message_(std::move(message)), statusCode_(statusCode), text_(message_.toStdString()) {}

namespace {

// The records are read strictly: a field of the wrong type means the service
// sent something we do not understand.
[[noreturn]] void invalidData() { throw AuthException(authtext::kInvalidData); }

// Returns a reference into json, so the caller's document must outlive it. A missing key and a
// value that is not an object end in the same exception.
const HalvoJson& objectAt(const HalvoJson& json, const char* key) {
    if (!json.is_object())
        invalidData();
    auto it = json.find(key);
    if (it == json.end() || !it->is_object())
        invalidData();
    return *it;
}

// An empty string passes: the type is checked, not the content.
QString requiredText(const HalvoJson& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        invalidData();
    return QString::fromStdString(it->get<std::string>());
}

// Absent and null differ here: a missing key gives nullopt, while a key present with null is not a
// string and throws.
std::optional<QString> optionalText(const HalvoJson& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end())
        return std::nullopt;
    if (!it->is_string())
        invalidData();
    return QString::fromStdString(it->get<std::string>());
}

bool isSocketError(QNetworkReply::NetworkError error) {
    // Connection, DNS, time-out and proxy failures: the service was not reached.
    return (error >= QNetworkReply::ConnectionRefusedError && error < QNetworkReply::SslHandshakeFailedError) ||
           (error > QNetworkReply::SslHandshakeFailedError && error < QNetworkReply::TooManyRedirectsError) ||
           error == QNetworkReply::UnknownNetworkError ||
           (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError);
}

// Qt reports a 4xx or 5xx answer as an error of its own (a 400 as a protocol
// error); what counts is that a complete answer with a status came back.
bool hasHttpStatus(QNetworkReply* reply) {
    // Both parts are needed. A connection that breaks midway through the body may already have a
    // status, but its error lies below ContentAccessDenied, so the truncated answer is treated as
    // a transport failure.
    const QNetworkReply::NetworkError error = reply->error();
    return (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied) &&
           reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Steps 4 to 6: the reply of a request that got an answer.
HalvoJson readAnswer(int status, const QByteArray& body, bool allowEmpty) {
    // Anything outside 200 to 299 is a refusal. A 403 with {"error":{"message":"No access"}}
    // throws AuthException("No access", 403); a 502 with an HTML page keeps the general text and
    // carries 502.
    if (status < 200 || status > 299) {
        QString message = authtext::kUnavailable;
        // With exceptions turned off, a body that does not parse yields a discarded value. That is
        // not an object, so the general message stays and no parse error hides the status.
        const HalvoJson json = HalvoJson::parse(body.toStdString(), nullptr, false);
        if (json.is_object()) {
            auto error = json.find("error");
            if (error != json.end() && error->is_object()) {
                auto text = error->find("message");
                if (text != error->end() && text->is_string())
                    message = QString::fromStdString(text->get<std::string>());
            }
        }
        throw AuthException(message, status);
    }
    // An empty body does not parse as JSON, so a 204 without content would end as invalid data
    // unless the caller allowed it.
    if (body.isEmpty() && allowEmpty)
        return HalvoJson::object();
    HalvoJson json = HalvoJson::parse(body.toStdString(), nullptr, false);
    if (!json.is_object())
        invalidData();
    return json;
}

// Called for replies without a usable HTTP status. TLS is tested first because it keeps Qt's own
// error text, where the other cases get a fixed one. A transfer that times out is aborted by Qt as
// OperationCanceledError, which falls in the socket range and so reads as unreachable.
std::exception_ptr failureOf(QNetworkReply* reply) {
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::SslHandshakeFailedError)
        return std::make_exception_ptr(AuthTlsError(reply->errorString()));
    if (isSocketError(error))
        return std::make_exception_ptr(AuthException(authtext::kUnreachable));
    // Protocol failures, refused or endless redirects and anything unknown.
    return std::make_exception_ptr(AuthException(authtext::kRequestFailed));
}

// Bridges the raw JSON result to a typed one. A failure is passed on with its exception unchanged;
// on success read builds the record, and what it throws for a malformed one becomes a failure, so
// it does not escape into Qt's event loop.
template <typename T>
void deliver(const HalvoResult<HalvoJson>& result, const AuthHandler<T>& onDone,
             const std::function<T(const HalvoJson&)>& read) {
    if (!result.ok()) {
        onDone(HalvoResult<T>::failure(result.error()));
        return;
    }
    try {
        onDone(HalvoResult<T>::success(read(result.value())));
    } catch (...) {
        onDone(HalvoResult<T>::failure(std::current_exception()));
    }
}

}  // namespace

// `id` and `role` are checked for type and then dropped. An absent `display_name` becomes a null
// QString, so callers cannot tell it from a missing name by any other sign.
AuthUser AuthUser::fromJson(const HalvoJson& json) {
    if (!json.is_object())
        invalidData();
    requiredText(json, "id");
    AuthUser user;
    user.email = requiredText(json, "email");
    user.displayName = optionalText(json, "display_name").value_or(QString());
    optionalText(json, "role");
    return user;
}

AuthTokens AuthTokens::fromJson(const HalvoJson& json) {
    if (!json.is_object())
        invalidData();
    return {requiredText(json, "access_token"), requiredText(json, "refresh_token")};
}

AuthResult AuthResult::fromJson(const HalvoJson& json) {
    return {AuthUser::fromJson(objectAt(json, "user")), AuthTokens::fromJson(objectAt(json, "tokens"))};
}

HttpAuthApi::HttpAuthApi(QUrl baseUrl, std::chrono::milliseconds transferTimeout)
    : baseUrl_(std::move(baseUrl)), transferTimeout_(transferTimeout) {}

void HttpAuthApi::json(const QByteArray& method, const QString& path, JsonOptions options, QObject* receiver,
                       AuthHandler<HalvoJson> onDone) const {
    // setPath replaces the whole path, so a path prefix in the base URL is lost; its scheme, host
    // and port are what carry over.
    QUrl url = baseUrl_;
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    QNetworkRequest request(url);
    request.setRawHeader("accept", "application/json");
    if (options.accessToken)
        request.setRawHeader("authorization", "Bearer " + options.accessToken->toUtf8());
    QByteArray payload;
    // A body-less POST still says so: servers may refuse one without a length.
    if (method != "GET" && !options.body)
        request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    if (options.body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
        payload = QByteArray::fromStdString(options.body->dump());
    }
    // The token must never follow a redirect to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Counts milliseconds without any bytes moving, not the total duration; the default of 30
    // seconds gives 30000.
    request.setTransferTimeout(static_cast<int>(transferTimeout_.count()));

    // One manager per request, owned by the receiver: its end (or the
    // receiver's) drops the connections with it.
    QObject* owner = receiver ? receiver : QCoreApplication::instance();
    auto* manager = new QNetworkAccessManager(owner);
    // A body goes out through sendCustomRequest whatever the method. The cast on nullptr picks the
    // QIODevice overload, since a bare nullptr would be ambiguous, and sends no body.
    QNetworkReply* reply = options.body ? manager->sendCustomRequest(request, method, payload)
                           : method == "GET" ? manager->get(request)
                                             : manager->sendCustomRequest(request, method, static_cast<QIODevice*>(nullptr));
    const bool allowEmpty = options.allowEmpty;
    QObject::connect(reply, &QNetworkReply::finished, manager, [manager, reply, allowEmpty, onDone] {
        const HalvoResult<HalvoJson> result = [&] {
            if (!hasHttpStatus(reply))
                return HalvoResult<HalvoJson>::failure(failureOf(reply));
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            try {
                return HalvoResult<HalvoJson>::success(readAnswer(status, reply->readAll(), allowEmpty));
            } catch (...) {
                return HalvoResult<HalvoJson>::failure(std::current_exception());
            }
        }();
        // The body is already held in result, so the reply can be closed. onDone comes last
        // because it may delete the receiver, and the manager and reply with it; nothing after it
        // may use them.
        reply->abort();
        manager->deleteLater();
        onDone(result);
    });
}

// Expects the record wrapped as {"user": {...}}, not at the top level.
void HttpAuthApi::me(const QString& accessToken, QObject* receiver, AuthHandler<AuthUser> onDone) const {
    json("GET", QStringLiteral("/v1/auth/me"), {accessToken, false, std::nullopt}, receiver,
         [onDone](const HalvoResult<HalvoJson>& result) {
             deliver<AuthUser>(result, onDone, [](const HalvoJson& json) { return AuthUser::fromJson(objectAt(json, "user")); });
         });
}

// The refresh token travels in the body and no authorization header is sent. The answer must hold
// both `user` and `tokens`, or the call fails as a whole.
void HttpAuthApi::refresh(const QString& refreshToken, QObject* receiver, AuthHandler<AuthResult> onDone) const {
    HalvoJson body = HalvoJson::object();
    body["refresh_token"] = refreshToken.toStdString();
    json("POST", QStringLiteral("/v1/auth/refresh"), {std::nullopt, false, std::move(body)}, receiver,
         [onDone](const HalvoResult<HalvoJson>& result) {
             deliver<AuthResult>(result, onDone, &AuthResult::fromJson);
         });
}

// An empty 2xx answer counts as success. A body that does arrive must still be a JSON object,
// though its fields are ignored.
void HttpAuthApi::logout(const QString& accessToken, QObject* receiver, AuthHandler<HalvoNothing> onDone) const {
    json("POST", QStringLiteral("/v1/auth/logout"), {accessToken, true, std::nullopt}, receiver,
         [onDone](const HalvoResult<HalvoJson>& result) {
             deliver<HalvoNothing>(result, onDone, [](const HalvoJson&) { return HalvoNothing{}; });
         });
}

void HttpAuthApi::exchangeDesktopCode(const QString& code, QObject* receiver, AuthHandler<AuthResult> onDone) const {
    HalvoJson body = HalvoJson::object();
    body["code"] = code.toStdString();
    json("POST", QStringLiteral("/v1/desktop/token"), {std::nullopt, false, std::move(body)}, receiver,
         [onDone](const HalvoResult<HalvoJson>& result) {
             deliver<AuthResult>(result, onDone, &AuthResult::fromJson);
         });
}

// Builds the address and sends nothing. The path and query of the base URL are replaced, as in
// json.
QUrl HttpAuthApi::desktopAuthorizationUrl(const QUrl& callbackUrl, const QString& languageCode,
                                          const QString& state) const {
    QUrl url = baseUrl_;
    url.setPath(QStringLiteral("/v1/desktop/auth"));
    url.setFragment(QString());
    QUrlQuery query;
    // Encoded by hand: QUrlQuery leaves "&", "=" and "+" of a value alone.
    auto encoded = [](const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    // The callback is itself a URL, so its own separators must not split the outer query: "a&b=c"
    // goes in as "a%26b%3Dc".
    query.addQueryItem(QStringLiteral("callback_url"), encoded(callbackUrl.toString(QUrl::FullyEncoded)));
    query.addQueryItem(QStringLiteral("state"), encoded(state));
    // Falls back to English: "ZH" gives "zh", while "de" or an empty code gives "en".
    query.addQueryItem(QStringLiteral("lang"),
                       languageCode.toLower() == QStringLiteral("zh") ? QStringLiteral("zh") : QStringLiteral("en"));
    // StrictMode takes the percent sequences as they are, so the values are not encoded a second
    // time.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}
