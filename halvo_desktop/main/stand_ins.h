// What the dashboard creates beside its pages before the real ones exist:
// each keeps the real one's shape (inputs, actions, lifetime) and does nothing
// the app could not back.
#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app_values.h"

// The link between the SSH terminals and the agent panel; empty until there
// are terminals.
class SshAgentBus : public QObject {
    Q_OBJECT
public:
    explicit SshAgentBus(QObject* parent = nullptr);
};

struct AuthUser {
    QString displayName;
    QString email;
};

// Builds the signed-in content at once, with no user: there is no sign-in
// yet. The sign-out action does nothing.
class AuthGate : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(const AuthUser* user, std::function<void()> signOut)>;

    explicit AuthGate(Builder builder, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

private:
    QWidget* content_ = nullptr;
};
