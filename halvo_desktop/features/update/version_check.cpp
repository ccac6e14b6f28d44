/*
 * Asks the release service whether a newer version exists and turns its JSON answer into a checked
 * VersionCheckResult. check() builds the address with versionUrl(), sends the request under a time
 * limit per step, and passes the finished reply to answerOf(), which sorts it by HTTP status
 * before fromJson() validates the members. Failures travel as exceptions inside this code and
 * reach the handler as the error side of the outcome, so a caller has one place to look. Known
 * kinds are VersionCheckException; anything else arrives as another exception type.
 */
#include "features/update/version_check.h"

#include <memory>
#include <stdexcept>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QUrlQuery>

#include "client/text/app_localizations.h"

#ifndef HALVO_APP_VERSION
// Used when the build defines no version. Together with build number 0 it is labelled "0.0.0", and
// it still has the three-number form.
#define HALVO_APP_VERSION "0.0.0"
#endif
#ifndef HALVO_BUILD_NUMBER
#define HALVO_BUILD_NUMBER "0"
#endif

QString versionLabel(const QString& version, qint64 buildNumber) {
    // A build number below 1 means there is none to show: "1.4.2" with 37 gives "1.4.2 (37)", with
    // 0 just "1.4.2".
    if (buildNumber < 1)
        return version;
    return QStringLiteral("%1 (%2)").arg(version).arg(buildNumber);
}

QString versionCheckErrorMessage(VersionCheckError error) {
    const AppLocalizations& t = AppLocalizations::current();
    switch (error) {
    case VersionCheckError::Network:
        return t.versionCheckNetworkError();
    case VersionCheckError::Service:
        return t.versionCheckServiceError();
    case VersionCheckError::InvalidResponse:
        return t.versionCheckInvalidResponse();
    case VersionCheckError::UnsupportedPlatform:
        return t.versionCheckUnsupportedPlatform();
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return t.versionCheckInvalidResponse();
}

PackageInfo PackageInfo::ofThisBuild() {
    return {QStringLiteral(HALVO_APP_VERSION), QStringLiteral(HALVO_BUILD_NUMBER)};
}

namespace {

[[noreturn]] void invalid() { throw VersionCheckException(VersionCheckError::InvalidResponse); }

// The comparison is exact, so "Windows" is not known. It guards both the platform sent and the one
// in the answer.
bool isKnownPlatform(const QString& name) {
    return name == QStringLiteral("macos") || name == QStringLiteral("windows") || name == QStringLiteral("linux");
}

// A member's textual form: a text as it is, any other value as JSON writes
// it; absent or null is empty.
QString textOf(const HalvoJson& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

QString versionText(const HalvoJson& json, const char* key) {
    // ASCII digits only, and nothing after the last group (not even a line end).
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+\\.[0-9]+\\.[0-9]+")));
    // A missing member gives an empty text, which fails the pattern too, so the version is
    // mandatory. "1.2.3" passes; "1.2" and "1.2.3-beta" do not.
    const QString text = textOf(json, key);
    if (!form.match(text).hasMatch())
        invalid();
    return text;
}

// A JSON integer (7.0 is a float and refused) of at least `least`.
qint64 integerOf(const HalvoJson& json, const char* key, qint64 least) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer())
        invalid();
    // The parser may hold a large positive number as unsigned. One above INT64_MAX would not fit
    // the signed type read below, so it is refused before the conversion.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        invalid();
    const qint64 value = it->get<std::int64_t>();
    if (value < least)
        invalid();
    return value;
}

bool booleanOf(const HalvoJson& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_boolean())
        invalid();
    return it->get<bool>();
}

bool absent(const HalvoJson& json, const char* key) {
    auto it = json.find(key);
    return it == json.end() || it->is_null();
}

// Connection, DNS, time-out, proxy and HTTP protocol failures: the service
// was not reached or did not answer as HTTP.
bool isNetworkFailure(QNetworkReply::NetworkError error) {
    using E = QNetworkReply;
    // The handshake error lies inside the numeric range tested next, so it has to be excluded
    // first. It then reaches the caller as a general error with Qt's text, not as a network
    // failure.
    if (error == E::SslHandshakeFailedError)
        return false;
    return (error >= E::ConnectionRefusedError && error <= E::InsecureRedirectError) ||
           error == E::UnknownNetworkError ||
           (error >= E::ProxyConnectionRefusedError && error <= E::UnknownProxyError) ||
           error == E::ProtocolUnknownError || error == E::ProtocolInvalidOperationError ||
           error == E::ProtocolFailure;
}

VersionCheckResult answerOf(int status, const QByteArray& body) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    // The decoder records errors while it converts, so this test must follow the conversion. It
    // applies to any status, ahead of the sorting below.
    if (decoder.hasError())
        throw std::runtime_error("the version answer is not UTF-8");
    // With exceptions turned off, a malformed body yields a discarded value. A failed status can
    // then still be reported as a service error when its body is not JSON.
    const HalvoJson json = HalvoJson::parse(text.toStdString(), nullptr, false);
    const bool isObject = !json.is_discarded() && json.is_object();
    if (status < 200 || status > 299) {
        if (isObject) {
            auto error = json.find("error");
            if (error != json.end() && error->is_object() &&
                textOf(*error, "code") == QStringLiteral("platform_not_released"))
                throw VersionCheckException(VersionCheckError::UnsupportedPlatform);
        }
        throw VersionCheckException(VersionCheckError::Service);
    }
    if (!isObject)
        invalid();
    return VersionCheckResult::fromJson(json);
}

}  // namespace

VersionCheckResult VersionCheckResult::fromJson(const HalvoJson& json) {
    if (!json.is_object())
        invalid();
    VersionCheckResult result;
    const QUrl url(textOf(json, "download_url"), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty())
        invalid();
    result.downloadUrl = url;
    if (!isKnownPlatform(textOf(json, "platform")))
        invalid();
    result.currentVersionText = versionText(json, "current_version");
    result.currentBuild = integerOf(json, "current_build", 0);
    result.latestVersionText = versionText(json, "latest_version");
    result.latestBuild = integerOf(json, "latest_build", 0);
    // Called for its check alone: the member must be a valid version, but the value is not kept.
    versionText(json, "minimum_version");
    result.isUpdateAvailable = booleanOf(json, "update_available");
    result.isRequired = booleanOf(json, "required");
    // Lower-cased first, so a digest in capitals is accepted and stored in one form. An absent,
    // null or empty digest leaves the field as it was; any other text must be exactly 64 hex
    // digits.
    const QString sha256 = textOf(json, "sha256").toLower();
    if (!sha256.isEmpty()) {
        static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
        if (!hex.match(sha256).hasMatch())
            invalid();
        result.sha256 = sha256;
    }
    // Absent and null both leave the field at its default, but a size that is present must be at
    // least 1.
    if (!absent(json, "file_size"))
        result.fileSize = integerOf(json, "file_size", 1);
    if (!absent(json, "signature_required"))
        result.signatureRequired = booleanOf(json, "signature_required");
    // published_at is informational: neither kept nor checked.
    result.notes = textOf(json, "notes");
    return result;
}

HttpVersionChecker::HttpVersionChecker(QUrl baseUrl, std::function<PackageInfo()> packageInfo,
                                       std::function<QString()> platform, std::chrono::milliseconds stepTimeout)
    : baseUrl_(std::move(baseUrl)),
      packageInfo_(std::move(packageInfo)),
      platform_(std::move(platform)),
      stepTimeout_(stepTimeout) {
    if (!platform_)
        platform_ = [] { return QStringLiteral("windows"); };
}

QUrl HttpVersionChecker::versionUrl(const QString& languageCode) const {
    const PackageInfo info = packageInfo_();
    bool ok = false;
    const qint64 build = info.buildNumber.toLongLong(&ok);
    QUrl url = baseUrl_;
    // Replaces any path of the base address, as setQuery() below replaces its query; scheme, host
    // and port remain.
    url.setPath(QStringLiteral("/v1/desktop/version"));
    url.setFragment(QString());
    // Encoded by hand: QUrlQuery leaves "&", "=" and "+" of a value alone.
    auto encoded = [](const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), encoded(platform_()));
    query.addQueryItem(QStringLiteral("current_version"), encoded(info.version));
    query.addQueryItem(QStringLiteral("build_number"), QString::number(ok ? build : 0));
    query.addQueryItem(QStringLiteral("lang"),
                       languageCode.toLower() == QStringLiteral("zh") ? QStringLiteral("zh") : QStringLiteral("en"));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

void HttpVersionChecker::check(const QString& languageCode, QObject* receiver, Handler onDone) {
    QObject* owner = receiver ? receiver : QCoreApplication::instance();
    auto fail = [owner, onDone](std::exception_ptr error) {
        // Queued so that the handler does not run inside check() even for an immediate refusal,
        // just as with a real reply. The call is dropped if the owner is destroyed first.
        QMetaObject::invokeMethod(owner, [onDone, error] { onDone(std::unexpected(error)); }, Qt::QueuedConnection);
    };
    if (!isKnownPlatform(platform_()))
        return fail(std::make_exception_ptr(VersionCheckException(VersionCheckError::UnsupportedPlatform)));

    QNetworkRequest request(versionUrl(languageCode));
    request.setRawHeader("accept", "application/json");

    // One manager per check, owned by the receiver: its end (or the
    // receiver's) drops the connection with it.
    auto* manager = new QNetworkAccessManager(owner);
    QNetworkReply* reply = manager->get(request);
    // Each step up to the response head gets its own limit; the body none.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(stepTimeout_);
    auto timedOut = std::make_shared<bool>(false);
    // The flag is set before abort(), because abort() emits finished() and the handler below reads
    // it.
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    // start() restarts a running timer, so the limit applies to one step, not their sum: with 10
    // seconds, 8 to connect and 8 more for the answer still pass.
    const auto nextStep = [timer] { timer->start(); };
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, timer, nextStep);
    QObject::connect(reply, &QNetworkReply::requestSent, timer, nextStep);
    QObject::connect(reply, &QNetworkReply::redirected, timer, nextStep);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, [reply, timer] {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            timer->stop();
    });
    // Covers the wait before the first of the signals above.
    timer->start();

    QObject::connect(reply, &QNetworkReply::finished, manager, [manager, reply, timedOut, onDone] {
        const Outcome outcome = [&]() -> Outcome {
            try {
                if (*timedOut)
                    throw VersionCheckException(VersionCheckError::Network);
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                const QNetworkReply::NetworkError error = reply->error();
                // Qt flags a 4xx or 5xx answer as an error of its own; a
                // complete answer with a status is what counts.
                if (status.isValid() && (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied))
                    return answerOf(status.toInt(), reply->readAll());
                if (isNetworkFailure(error))
                    throw VersionCheckException(VersionCheckError::Network);
                throw std::runtime_error(reply->errorString().toStdString());
            } catch (...) {
                return std::unexpected(std::current_exception());
            }
        }();
        // The body has been read by now, so the reply can be closed. The handler runs last because
        // it may destroy the receiver, and the manager with it; nothing here touches either
        // afterwards.
        reply->abort();
        manager->deleteLater();
        onDone(outcome);
    });
}
