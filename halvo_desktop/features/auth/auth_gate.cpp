/*
 * Decides which of three views fills the widget: the loading view, the sign-in screen or the
 * signed-in content. restore, signOut and a successful sign-in change restoring_, user_ and
 * error_, then call refresh, which builds a new view from that state and hands it to present to
 * replace the old one. Repository answers arrive through callbacks with the gate as receiver, and
 * restores are numbered so that a late answer cannot overwrite a newer one.
 */
#include "features/auth/auth_gate.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "client/runtime/core_resolver.h"
#include "client/text/app_theme.h"
#include "features/auth/auth_repository.h"
#include "features/auth/auth_screen.h"

// resolveCore() runs when the factory is called, not when it is made, so finding the core waits
// until a repository is needed.
AuthGate::RepositoryFactory AuthGate::defaultRepositoryFactory(QUrl service) {
    return [service](QObject* parent) { return new AuthRepository(service, resolveCore(), parent); };
}

AuthGate::AuthGate(Builder builder, QUrl service, QWidget* parent)
    : AuthGate(std::move(builder), defaultRepositoryFactory(std::move(service)), parent) {}

AuthGate::AuthGate(Builder builder, RepositoryFactory repositoryFactory, QWidget* parent)
    : QWidget(parent), builder_(std::move(builder)), repositoryFactory_(std::move(repositoryFactory)) {
    // The layout must exist before restore(), which shows the loading view through it at once.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    restore();
}

AuthScreen* AuthGate::screen() const { return qobject_cast<AuthScreen*>(shown_.data()); }

AuthRepository* AuthGate::repository() {
    if (!repository_)
        repository_ = repositoryFactory_(this);
    return repository_;
}

void AuthGate::restore() {
    restoring_ = true;
    error_ = nullptr;
    refresh();
    // Answers to an earlier restore are dropped by number: if a second call raises the count from
    // 1 to 2, the callback holding 1 returns without touching the state.
    const int generation = ++restoreGeneration_;
    repository()->restoreSession(this, [this, generation](const HalvoResult<std::optional<AuthUser>>& result) {
        if (generation != restoreGeneration_)
            return;
        // Success may still hold no user, which leads to the sign-in screen without an error.
        if (result.ok())
            user_ = result.value();
        else
            error_ = result.error();
        restoring_ = false;
        refresh();
    });
}

void AuthGate::signOut() {
    if (signingOut_)
        return;
    signingOut_ = true;
    repository()->logout(this, [this](const HalvoResult<HalvoNothing>& result) {
        signingOut_ = false;
        // The service's refusal changes nothing for the user (the tokens are
        // gone); tokens that could not be cleared would sign in again at the
        // next start, so that is shown.
        std::exception_ptr notCleared;
        // An exception_ptr reveals its type only by being rethrown.
        if (!result.ok()) {
            try {
                std::rethrow_exception(result.error());
            } catch (const AuthException&) {
            } catch (...) {
                notCleared = result.error();
            }
        }
        user_.reset();
        error_ = nullptr;
        // Handed over as an argument, not kept in error_, so a later refresh does not show it
        // again.
        refresh(notCleared);
    });
}

// Takes over the new view: adding it to the layout makes the gate its parent. A null from the
// builder becomes a blank widget.
void AuthGate::present(QWidget* widget) {
    if (!widget)
        widget = new QWidget(this);
    // Later: the old view may be the one whose callback brought us here.
    if (shown_) {
        shown_->hide();
        shown_->deleteLater();
    }
    shown_ = widget;
    layout()->addWidget(widget);
    widget->show();
}

// restoring_ is tested first, so the loading view wins even while a user is set.
void AuthGate::refresh(std::exception_ptr signOutError) {
    if (restoring_) {
        present(new AuthLoading(this));
        return;
    }
    if (!user_) {
        auto* screen = new AuthScreen(repository(), nullptr, error_, [this] { restore(); }, this);
        // Only the screen on show may sign the user in.
        screen->setOnAuthenticated([this, screen](const AuthUser& user) {
            if (shown_ != screen || restoring_)
                return;
            user_ = user;
            refresh();
        });
        if (signOutError)
            screen->setError(signOutError);
        present(screen);
        return;
    }
    // The builder gets a pointer to this local copy, valid only until refresh returns; content
    // that needs the user later must copy it.
    const AuthUser user = *user_;
    // The content may keep this action longer than the gate lives; the QPointer then turns it into
    // a no-op.
    present(builder_(&user, [gate = QPointer<AuthGate>(this)] {
        if (gate)
            gate->signOut();
    }));
}

AuthLoading::AuthLoading(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* spinner = new QProgressBar(this);
    // An equal minimum and maximum of 0 makes Qt show a busy indicator instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(160, 4);
    spinner->setAccessibleName(QStringLiteral("正在恢复登录状态…"));
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    // The same text in either language.
    auto* text = new QLabel(QStringLiteral("正在恢复登录状态…"), this);
    text->setAlignment(Qt::AlignCenter);
    // The colour is written into the style text once, at construction.
    text->setStyleSheet(QStringLiteral("color: %1;").arg(textSecondaryOf(this).name()));
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch();
}
