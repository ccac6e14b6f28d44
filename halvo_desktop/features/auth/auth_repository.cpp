/*
 * Keeps the session's token pair in the core with a copy in memory, and runs session restore,
 * browser sign-in and sign-out as chains of callbacks. The caller's handler is wrapped once by
 * guarded() and carried down the chain, while the steps in between use the repository or the store
 * as their receiver. A failure at one step is rewrapped by failed() for the result type the caller
 * expects. The store changes its copy after the core has confirmed a read, write or clear, and a
 * freshly issued pair is written before its user is reported.
 */
#include "features/auth/auth_repository.h"

#include <memory>

namespace {

// Runs onDone only while receiver lives; the repository's own steps use the
// repository as their receiver, so nothing runs after it is gone.
template <typename T>
AuthHandler<T> guarded(QObject* receiver, AuthHandler<T> onDone) {
    // A null receiver falls back to the application object, so the handler then stays live as long
    // as the application does. QPointer turns null when its object is destroyed, which makes a
    // late result vanish without any call.
    QPointer<QObject> alive(receiver ? receiver : QCoreApplication::instance());
    return [alive, onDone = std::move(onDone)](const HalvoResult<T>& result) {
        if (alive)
            onDone(result);
    };
}

// Carries an error from a step with one result type into a result of another, for example from a
// token read into a HalvoResult of an optional AuthUser.
template <typename T>
HalvoResult<T> failed(std::exception_ptr error) {
    return HalvoResult<T>::failure(std::move(error));
}

// An exception_ptr has to be rethrown to learn its type. Rethrowing a null one is undefined, so
// ask only about a failed result. An AuthException with any status but 401 counts as an ordinary
// failure, as does every other exception type.
bool isUnauthorized(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AuthException& e) {
        return e.statusCode() == 401;
    } catch (...) {
        return false;
    }
}

}  // namespace

// ---- token store ----------------------------------------------------------------

AppEncryptedAuthTokenStore::AppEncryptedAuthTokenStore(HalvoCoreRuntime runtime, QObject* parent)
    : QObject(parent), runtime_(std::move(runtime)) {}

HalvoRpcClient* AppEncryptedAuthTokenStore::startClient(const std::function<void(std::exception_ptr)>& onMissing) {
    try {
        // Until release() the unique_ptr owns the client, so a throw on the way does not leak it.
        // From then on the store is its Qt parent, and the caller ends it with endClient() once
        // the answer is in.
        std::unique_ptr<HalvoRpcClient> client = runtime_.createClient();
        client->setParent(this);
        return client.release();
    } catch (...) {
        // Later, like every other outcome.
        QMetaObject::invokeMethod(
            this, [onMissing, error = std::current_exception()] { onMissing(error); }, Qt::QueuedConnection);
        return nullptr;
    }
}

namespace {

// Called from inside the client's own result callback, so the object has to outlive the current
// call; deleteLater() leaves the deletion to the event loop.
void endClient(HalvoRpcClient* client) {
    client->close();
    client->deleteLater();
}

}  // namespace

// Both public readers come through here. A cached answer is posted to the event loop, so the
// handler does not run inside this call and callers can finish their own setup first.
void AppEncryptedAuthTokenStore::readTokens(QObject* receiver, AuthHandler<std::optional<AuthTokens>> onDone) {
    AuthHandler<std::optional<AuthTokens>> done = guarded(receiver, std::move(onDone));
    auto later = [this, done](HalvoResult<std::optional<AuthTokens>> result) {
        QMetaObject::invokeMethod(this, [done, result] { done(result); }, Qt::QueuedConnection);
    };
    // loaded_ is kept apart from cache_ because an empty cache_ is also a valid answer: no tokens
    // are stored. Testing cache_ alone would start a core process at each read while signed out.
    if (loaded_) {
        later(HalvoResult<std::optional<AuthTokens>>::success(cache_));
        return;
    }
    HalvoRpcClient* client =
        startClient([done](std::exception_ptr error) { done(failed<std::optional<AuthTokens>>(error)); });
    // startClient() has already queued the failure for the handler, so returning here loses
    // nothing.
    if (!client)
        return;
    client->readAuthTokens(this, [this, client, done](const HalvoResult<std::optional<AuthTokenVaultDto>>& result) {
        endClient(client);
        // A failed read leaves cache_ and loaded_ as they were, so a store that has not loaded yet
        // asks the core again next time.
        if (!result.ok()) {
            done(failed<std::optional<AuthTokens>>(result.error()));
            return;
        }
        std::optional<AuthTokens> tokens;
        if (result.value())
            tokens = AuthTokens{result.value()->accessToken, result.value()->refreshToken};
        cache_ = tokens;
        loaded_ = true;
        done(HalvoResult<std::optional<AuthTokens>>::success(tokens));
    });
}

// Narrows the pair to its access token. Having no pair is a success holding nullopt, not a
// failure. The handler is not wrapped here because readTokens() guards it with the same receiver.
void AppEncryptedAuthTokenStore::readAccessToken(QObject* receiver, AuthHandler<std::optional<QString>> onDone) {
    readTokens(receiver, [onDone](const HalvoResult<std::optional<AuthTokens>>& result) {
        if (!result.ok())
            return onDone(failed<std::optional<QString>>(result.error()));
        const std::optional<AuthTokens>& tokens = result.value();
        onDone(HalvoResult<std::optional<QString>>::success(tokens ? std::optional(tokens->accessToken) : std::nullopt));
    });
}

// Shares the cache with readAccessToken(), so once one of them has succeeded the other needs no
// core process.
void AppEncryptedAuthTokenStore::readRefreshToken(QObject* receiver, AuthHandler<std::optional<QString>> onDone) {
    readTokens(receiver, [onDone](const HalvoResult<std::optional<AuthTokens>>& result) {
        if (!result.ok())
            return onDone(failed<std::optional<QString>>(result.error()));
        const std::optional<AuthTokens>& tokens = result.value();
        onDone(HalvoResult<std::optional<QString>>::success(tokens ? std::optional(tokens->refreshToken) : std::nullopt));
    });
}

void AppEncryptedAuthTokenStore::write(const AuthTokens& tokens, QObject* receiver, AuthHandler<HalvoNothing> onDone) {
    AuthHandler<HalvoNothing> done = guarded(receiver, std::move(onDone));
    HalvoRpcClient* client = startClient([done](std::exception_ptr error) { done(failed<HalvoNothing>(error)); });
    if (!client)
        return;
    // The tokens are captured by value: the caller's reference may be gone when the answer
    // arrives.
    client->writeAuthTokens(tokens.accessToken, tokens.refreshToken, this,
                            [this, client, tokens, done](const HalvoResult<HalvoNothing>& result) {
                                endClient(client);
                                // After a failed write the copy keeps its earlier value, which is
                                // still the last state the core confirmed.
                                if (result.ok()) {
                                    cache_ = tokens;
                                    loaded_ = true;
                                }
                                done(result);
                            });
}

void AppEncryptedAuthTokenStore::clear(QObject* receiver, AuthHandler<HalvoNothing> onDone) {
    AuthHandler<HalvoNothing> done = guarded(receiver, std::move(onDone));
    HalvoRpcClient* client = startClient([done](std::exception_ptr error) { done(failed<HalvoNothing>(error)); });
    if (!client)
        return;
    client->clearAuthTokens(this, [this, client, done](const HalvoResult<HalvoNothing>& result) {
        endClient(client);
        // The copy stays loaded but empty, so the next read answers "no tokens" without starting
        // the core.
        if (result.ok()) {
            cache_.reset();
            loaded_ = true;
        }
        done(result);
    });
}

// ---- repository ---------------------------------------------------------------------

AuthRepository::AuthRepository(QUrl baseUrl, HalvoCoreRuntime runtime, QObject* parent)
    : QObject(parent),
      api_(std::move(baseUrl)),
      store_(std::move(runtime), this),
      launcher_(DesktopBrowserAuthFlow::defaultLauncher()) {}

// Tries the access token first and falls back to the refresh token when it is absent, empty or
// answered with 401. Other failures are reported with the stored pair untouched, so a later retry
// can still use it.
void AuthRepository::restoreSession(QObject* receiver, AuthHandler<std::optional<AuthUser>> onDone) {
    using Result = HalvoResult<std::optional<AuthUser>>;
    AuthHandler<std::optional<AuthUser>> done = guarded(receiver, std::move(onDone));

    auto withRefreshToken = [this, done] {
        store_.readRefreshToken(this, [this, done](const HalvoResult<std::optional<QString>>& token) {
            if (!token.ok())
                return done(failed<std::optional<AuthUser>>(token.error()));
            if (!token.value() || token.value()->isEmpty())
                return done(Result::success(std::nullopt));
            api_.refresh(*token.value(), this, [this, done](const HalvoResult<AuthResult>& refreshed) {
                if (refreshed.ok()) {
                    const AuthResult result = refreshed.value();
                    // The service has issued a new pair, which must be stored before the user is
                    // reported. If the write fails, the restore fails too, although the refresh
                    // itself went through.
                    store_.write(result.tokens, this, [done, user = result.user](const HalvoResult<HalvoNothing>& stored) {
                        done(stored.ok() ? Result::success(user) : failed<std::optional<AuthUser>>(stored.error()));
                    });
                } else if (isUnauthorized(refreshed.error())) {
                    // The refresh token was refused, so the stored pair is of no more use. Once it
                    // is cleared the outcome is a success without a user, which leads to signing
                    // in again, not to an error.
                    store_.clear(this, [done](const HalvoResult<HalvoNothing>& cleared) {
                        done(cleared.ok() ? Result::success(std::nullopt)
                                          : failed<std::optional<AuthUser>>(cleared.error()));
                    });
                } else {
                    done(failed<std::optional<AuthUser>>(refreshed.error()));
                }
            });
        });
    };

    store_.readAccessToken(this, [this, done, withRefreshToken](const HalvoResult<std::optional<QString>>& token) {
        if (!token.ok())
            return done(failed<std::optional<AuthUser>>(token.error()));
        if (!token.value() || token.value()->isEmpty())
            return withRefreshToken();
        api_.me(*token.value(), this, [done, withRefreshToken](const HalvoResult<AuthUser>& user) {
            if (user.ok())
                return done(Result::success(user.value()));
            // A 401 here moves on to the refresh token, while a 503, for example, ends the restore
            // as a failure.
            if (isUnauthorized(user.error()))
                return withRefreshToken();
            done(failed<std::optional<AuthUser>>(user.error()));
        });
    });
}

void AuthRepository::loginWithBrowser(const QString& languageCode, QObject* receiver, AuthHandler<AuthUser> onDone) {
    AuthHandler<AuthUser> done = guarded(receiver, std::move(onDone));
    // Each sign-in gets a flow of its own, built with the launcher and wait set at this moment.
    // flow_ is a QPointer, so it clears itself when the flow is deleted and needs no reset here.
    auto* flow = new DesktopBrowserAuthFlow(api_, launcher_, callbackWait_, this);
    flow_ = flow;
    flow->authenticate(languageCode, this, [this, flow, done](const HalvoResult<AuthResult>& result) {
        // The flow may still be on the call stack while it reports, so it is deleted from the
        // event loop.
        flow->deleteLater();
        if (!result.ok())
            return done(failed<AuthUser>(result.error()));
        const AuthResult signedIn = result.value();
        store_.write(signedIn.tokens, this, [done, user = signedIn.user](const HalvoResult<HalvoNothing>& stored) {
            done(stored.ok() ? HalvoResult<AuthUser>::success(user) : failed<AuthUser>(stored.error()));
        });
    });
}

void AuthRepository::cancelBrowserLogin() {
    if (flow_)
        flow_->cancel();
}

void AuthRepository::logout(QObject* receiver, AuthHandler<HalvoNothing> onDone) {
    AuthHandler<HalvoNothing> done = guarded(receiver, std::move(onDone));
    // A null serviceFailure means there was no token to send or the service accepted the sign-out.
    // If the service fails and the clear succeeds, the handler gets the service's error; if both
    // fail, it gets the clear's error.
    auto clearThen = [this, done](std::exception_ptr serviceFailure) {
        store_.clear(this, [done, serviceFailure](const HalvoResult<HalvoNothing>& cleared) {
            if (!cleared.ok())
                return done(cleared);
            done(serviceFailure ? failed<HalvoNothing>(serviceFailure) : cleared);
        });
    };
    store_.readAccessToken(this, [this, done, clearThen](const HalvoResult<std::optional<QString>>& token) {
        if (!token.ok())
            return done(failed<HalvoNothing>(token.error()));
        if (!token.value() || token.value()->isEmpty())
            return clearThen(nullptr);
        api_.logout(*token.value(), this, [clearThen](const HalvoResult<HalvoNothing>& result) {
            // Passed on for success as well, which relies on error() being null in a successful
            // result.
            clearThen(result.error());
        });
    });
}
