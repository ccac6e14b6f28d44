/*
 * Runs one browser sign-in attempt from opening the page to handing over the tokens.
 * authenticate() listens on a loopback port the system picks, starts the timeout and launches the
 * browser with that port and a random state in the URL. The first complete request passes from
 * onConnection() through onReadable() to onRequest(), which checks path, code and state, answers
 * with a page and then exchanges the code. Success, failure, timeout and cancel end in finish(),
 * where finished_ lets only the first of them reach the handler.
 */
#include "features/auth/browser_auth_flow.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace {

// Enough for any browser's request head; a longer one is answered as it is.
constexpr qsizetype kMaxRequestHead = 16 * 1024;

// The optionals keep a parameter that is absent apart from one that is present but empty.
struct Callback {
    QString path;
    std::optional<QString> code;
    std::optional<QString> state;
};

// The request line's target only: path, and the query decoded as a form
// ("+" is a space).
Callback readCallback(const QByteArray& requestLine) {
    const QList<QByteArray> parts = requestLine.split(' ');
    Callback callback;
    // A line without a target yields an empty path, which onRequest() then rejects.
    if (parts.size() < 2)
        return callback;
    const QByteArray target = parts.at(1);
    const qsizetype mark = target.indexOf('?');
    callback.path = QString::fromUtf8(target.left(mark < 0 ? target.size() : mark));
    if (mark < 0)
        return callback;
    QByteArray query = target.mid(mark + 1);
    // QUrlQuery leaves "+" alone, so it is turned into an encoded space before parsing. An encoded
    // plus is untouched by this: "a+b%2Bc" reads as "a b+c".
    query.replace('+', "%20");
    const QUrlQuery items(QString::fromUtf8(query));
    if (items.hasQueryItem(QStringLiteral("code")))
        callback.code = items.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (items.hasQueryItem(QStringLiteral("state")))
        callback.state = items.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    return callback;
}

// The length is counted in bytes of the encoded body, as HTTP requires, so a page with non-ASCII
// text would still be framed correctly.
QByteArray htmlResponse(const QByteArray& body) {
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: ") +
           QByteArray::number(body.size()) + QByteArrayLiteral("\r\nconnection: close\r\n\r\n") + body;
}

}  // namespace

const QByteArray DesktopBrowserAuthFlow::kSuccessPage =
    QByteArrayLiteral("<h1>Halvo sign-in complete</h1><p>You can return to the desktop app.</p>");
const QByteArray DesktopBrowserAuthFlow::kFailurePage =
    QByteArrayLiteral("<h1>Halvo sign-in failed</h1><p>Please return to the desktop app and try again.</p>");

DesktopBrowserAuthFlow::Launcher DesktopBrowserAuthFlow::defaultLauncher() {
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QString DesktopBrowserAuthFlow::randomState() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString state;
    state.reserve(48);
    QRandomGenerator* source = QRandomGenerator::system();
    // The alphabet has 26 + 26 + 10 + 2 = 64 characters and bounded(64) gives 0 to 63, so the
    // array's closing NUL is never picked. Changing the alphabet means changing the bound with it.
    for (int i = 0; i < 48; ++i)
        state.append(QLatin1Char(kAlphabet[source->bounded(64)]));
    return state;
}

DesktopBrowserAuthFlow::DesktopBrowserAuthFlow(HttpAuthApi api, Launcher launcher,
                                               std::chrono::milliseconds callbackWait, QObject* parent)
    : QObject(parent), api_(std::move(api)), launcher_(std::move(launcher)), callbackWait_(callbackWait) {}

// Closes the listener and the sockets without calling the handler, unlike cancel().
DesktopBrowserAuthFlow::~DesktopBrowserAuthFlow() { closeServer(); }

quint16 DesktopBrowserAuthFlow::listeningPort() const {
    return server_ && server_->isListening() ? server_->serverPort() : 0;
}

void DesktopBrowserAuthFlow::authenticate(const QString& languageCode, QObject* receiver,
                                          AuthHandler<AuthResult> onDone) {
    // finish() drops the result when receiver_ is null, so a caller that passes no receiver gets
    // the application object in its place.
    receiver_ = receiver ? receiver : QCoreApplication::instance();
    onDone_ = std::move(onDone);
    // Early failures are queued, so the handler does not run while the caller is still inside
    // authenticate(). If the flow is destroyed first, the queued call goes with it.
    auto failLater = [this](std::exception_ptr error) {
        QMetaObject::invokeMethod(
            this, [this, error] { finish(HalvoResult<AuthResult>::failure(error)); }, Qt::QueuedConnection);
    };

    server_ = new QTcpServer(this);
    // Port 0 lets the system choose a free port; the callback URL below can be built only once
    // listen() has succeeded. On failure timer_ is still null, which is why closeServer() checks
    // it.
    if (!server_->listen(QHostAddress::LocalHost, 0)) {
        failLater(std::make_exception_ptr(std::runtime_error(server_->errorString().toStdString())));
        return;
    }
    connect(server_, &QTcpServer::newConnection, this, &DesktopBrowserAuthFlow::onConnection);

    state_ = randomState();
    QUrl callback;
    callback.setScheme(QStringLiteral("http"));
    callback.setHost(QStringLiteral("127.0.0.1"));
    callback.setPort(server_->serverPort());
    callback.setPath(QStringLiteral("/callback"));

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        finish(HalvoResult<AuthResult>::failure(std::make_exception_ptr(AuthException(authtext::kSignInTimedOut))));
    });
    timer_->start(callbackWait_);

    // The listener and the timer are ready before the launcher runs, because the browser may call
    // back at once.
    if (!launcher_ || !launcher_(api_.desktopAuthorizationUrl(callback, languageCode, state_)))
        failLater(std::make_exception_ptr(AuthException(authtext::kBrowserFailed)));
}

void DesktopBrowserAuthFlow::onConnection() {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        socket->setParent(this);
        // A browser may open spare connections that never send anything:
        // the first complete request wins, whichever connection brings it.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void DesktopBrowserAuthFlow::onReadable(QTcpSocket* socket) {
    if (answered_ || finished_)
        return;
    // A request may arrive in pieces. Each socket keeps what it has received so far in its own
    // property, so parallel connections don't mix.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    const qsizetype lineEnd = head.indexOf("\r\n");
    if (lineEnd < 0 && head.size() < kMaxRequestHead)
        return;
    // Waits for the blank line that ends the head, even though only the first line is used. At
    // 16384 bytes the waiting stops, and without any line break the whole buffer is taken as the
    // request line.
    if (!head.contains("\r\n\r\n") && head.size() < kMaxRequestHead)
        return;
    onRequest(socket, head.left(lineEnd < 0 ? head.size() : lineEnd));
}

void DesktopBrowserAuthFlow::onRequest(QTcpSocket* socket, const QByteArray& requestLine) {
    // Set first, so data on another connection can't start a second answer. The timer limits only
    // the wait for the callback; the code exchange that follows is not under it.
    answered_ = true;
    timer_->stop();
    const Callback callback = readCallback(requestLine);
    // A missing state compares unequal to state_, so it is rejected just like a wrong one.
    const bool accepted =
        callback.path == QStringLiteral("/callback") && callback.code && callback.state == state_;

    const QByteArray response = htmlResponse(accepted ? kSuccessPage : kFailurePage);
    // Handed to the system at once, so closing the socket later loses nothing.
    const bool written =
        socket->state() == QAbstractSocket::ConnectedState && socket->write(response) == response.size();
    socket->flush();
    socket->disconnectFromHost();
    // No second request: the listener and every other connection go now.
    server_->close();
    // abort() leads to deleteLater() through the disconnected signal, so the sockets in this list
    // stay valid during the loop.
    for (QTcpSocket* other : findChildren<QTcpSocket*>()) {
        if (other != socket)
            other->abort();
    }
    // Checked before accepted: if the page could not be written, the attempt ends with the socket
    // error even when the code and state were right.
    if (!written) {
        finish(HalvoResult<AuthResult>::failure(std::make_exception_ptr(AuthException(authtext::kCallbackSocket))));
        return;
    }
    if (!accepted) {
        finish(HalvoResult<AuthResult>::failure(std::make_exception_ptr(AuthException(authtext::kCallbackRejected))));
        return;
    }
    // The flow itself is the receiver, so destroying it drops the reply. After cancel() a late
    // reply may still get here, and finish() ignores it.
    api_.exchangeDesktopCode(*callback.code, this, [this](const HalvoResult<AuthResult>& result) { finish(result); });
}

void DesktopBrowserAuthFlow::cancel() {
    finish(HalvoResult<AuthResult>::failure(std::make_exception_ptr(AuthCancelled())));
}

// Also runs from the destructor, possibly before authenticate() has created anything, hence the
// null checks.
void DesktopBrowserAuthFlow::closeServer() {
    if (timer_)
        timer_->stop();
    if (server_)
        server_->close();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        socket->abort();
}

void DesktopBrowserAuthFlow::finish(const HalvoResult<AuthResult>& result) {
    if (finished_)
        return;
    // Set before the sockets are aborted, so anything that triggers meanwhile finds the attempt
    // already over.
    finished_ = true;
    closeServer();
    // The handler is moved out of the member before the call, so its captures are released when
    // finish() returns, and finish() touches no member after calling it.
    AuthHandler<AuthResult> onDone = std::move(onDone_);
    if (receiver_ && onDone)
        onDone(result);
}
