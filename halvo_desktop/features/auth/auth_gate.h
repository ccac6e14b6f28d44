// The window's home: restores the last sign-in, shows the sign-in screen
// while nobody is signed in, else the signed-in content with a sign-out
// action.
#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "features/auth/auth_api.h"

class AuthRepository;
class AuthScreen;

class AuthGate : public QWidget {
    Q_OBJECT
public:
    // The signed-in content; user is never null.
    using Builder = std::function<QWidget*(const AuthUser* user, std::function<void()> signOut)>;
    // Made at the gate's first need, parented to the gate.
    using RepositoryFactory = std::function<AuthRepository*(QObject* parent)>;

    // The given service and the core the app finds.
    static RepositoryFactory defaultRepositoryFactory(QUrl service);

    AuthGate(Builder builder, QUrl service, QWidget* parent = nullptr);
    AuthGate(Builder builder, RepositoryFactory repositoryFactory, QWidget* parent = nullptr);

    // What is shown: the restore screen, the sign-in screen or the content.
    bool isRestoring() const { return restoring_; }
    AuthScreen* screen() const;
    QWidget* content() const { return user_ ? shown_.data() : nullptr; }
    const std::optional<AuthUser>& user() const { return user_; }
    AuthRepository* repository();

    // Asks the repository to restore the session (also the screen's retry).
    void restore();
    // Signs out with the repository and shows the sign-in screen in any case;
    // a failure to clear the stored tokens is shown there.
    void signOut();

private:
    void present(QWidget* widget);
    void refresh(std::exception_ptr signOutError = nullptr);

    Builder builder_;
    RepositoryFactory repositoryFactory_;
    AuthRepository* repository_ = nullptr;
    std::optional<AuthUser> user_;
    std::exception_ptr error_;
    bool restoring_ = true;
    bool signingOut_ = false;
    int restoreGeneration_ = 0;
    QPointer<QWidget> shown_;
};

// The spinner and "正在恢复登录状态…" while a restore runs.
class AuthLoading : public QWidget {
    Q_OBJECT
public:
    explicit AuthLoading(QWidget* parent = nullptr);
};
