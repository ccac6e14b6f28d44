// The sign-in tokens kept by the core, and the one object the sign-in
// screens use: restore, browser sign-in and sign-out.
#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "client/runtime/halvo_core_runtime.h"
#include "features/auth/auth_api.h"
#include "features/auth/browser_auth_flow.h"

// The access and refresh tokens in the core's encrypted store, with an
// in-memory copy. Each call that reaches the core starts and ends a core
// process of its own.
class AppEncryptedAuthTokenStore : public QObject {
    Q_OBJECT
public:
    explicit AppEncryptedAuthTokenStore(HalvoCoreRuntime runtime, QObject* parent = nullptr);

    void readAccessToken(QObject* receiver, AuthHandler<std::optional<QString>> onDone);
    void readRefreshToken(QObject* receiver, AuthHandler<std::optional<QString>> onDone);
    void write(const AuthTokens& tokens, QObject* receiver, AuthHandler<HalvoNothing> onDone);
    void clear(QObject* receiver, AuthHandler<HalvoNothing> onDone);

    // Whether the copy reflects the stored state.
    bool loaded() const { return loaded_; }

private:
    void readTokens(QObject* receiver, AuthHandler<std::optional<AuthTokens>> onDone);
    // A client parented here; without a core, null, and onMissing gets the
    // state error on a later turn.
    HalvoRpcClient* startClient(const std::function<void(std::exception_ptr)>& onMissing);

    HalvoCoreRuntime runtime_;
    std::optional<AuthTokens> cache_;
    bool loaded_ = false;
};

class AuthRepository : public QObject {
    Q_OBJECT
public:
    AuthRepository(QUrl baseUrl, HalvoCoreRuntime runtime, QObject* parent = nullptr);

    // None: the user must sign in.
    void restoreSession(QObject* receiver, AuthHandler<std::optional<AuthUser>> onDone);
    void loginWithBrowser(const QString& languageCode, QObject* receiver, AuthHandler<AuthUser> onDone);
    // Ends the browser sign-in under way, if any: its listener closes now and
    // its handler gets AuthCancelled.
    void cancelBrowserLogin();
    // The loopback port the browser sign-in under way listens on, else 0.
    quint16 browserLoginPort() const { return flow_ ? flow_->listeningPort() : 0; }
    // Clears the stored tokens even when the service refuses the sign-out;
    // fails with the service's failure after clearing, or with the failure
    // to clear.
    void logout(QObject* receiver, AuthHandler<HalvoNothing> onDone);

    const HttpAuthApi& api() const { return api_; }
    AppEncryptedAuthTokenStore& tokenStore() { return store_; }

    // The browser and the wait of the sign-in flow; tests play the browser.
    void setBrowserLauncher(DesktopBrowserAuthFlow::Launcher launcher) { launcher_ = std::move(launcher); }
    void setCallbackWait(std::chrono::milliseconds wait) { callbackWait_ = wait; }

private:
    HttpAuthApi api_;
    AppEncryptedAuthTokenStore store_;
    DesktopBrowserAuthFlow::Launcher launcher_;
    std::chrono::milliseconds callbackWait_ = DesktopBrowserAuthFlow::kCallbackWait;
    QPointer<DesktopBrowserAuthFlow> flow_;
};
