/*
 * Builds the root window around one of two contents, chosen by the service address compiled in.
 * With no address the dashboard is made at once; with one, the gate gets a factory that makes a
 * dashboard when called. Exactly one of localDashboard_ and gate_ is set after construction, and
 * dashboard() relies on that.
 */
#include "app/app_root.h"

#include <QVBoxLayout>

#include "app/dashboard_screen.h"
#include "client/text/app_localizations.h"
#include "features/auth/auth_gate.h"
#include "ui/app_text_view.h"

// Compiled in, never read at run time: nothing outside the build may point
// the app, and the tokens it carries, at another service.
#ifndef HALVO_SERVICE_BASE_URL
#define HALVO_SERVICE_BASE_URL ""
#endif

std::optional<QUrl> builtInServiceUrl() {
    const QString url = QStringLiteral(HALVO_SERVICE_BASE_URL);
    if (url.isEmpty())
        return std::nullopt;
    return QUrl(url);
}

HalvoApp::HalvoApp(QWidget* parent) : QWidget(parent) {
    followLanguage(this, QStringLiteral("windowTitle"),
                   [this] { setWindowTitle(AppLocalizations::current().appTitle()); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const std::optional<QUrl> service = builtInServiceUrl();
    if (!service) {
        localDashboard_ = new DashboardScreen(std::nullopt, nullptr, this);
        layout->addWidget(localDashboard_);
        return;
    }
    // The factory can run after this constructor has returned, so it holds its own copy of the
    // address. A null user becomes nullopt.
    gate_ = new AuthGate(
        [service = *service](const AuthUser* user, std::function<void()> signOut) -> QWidget* {
            auto* dashboard = new DashboardScreen(user ? std::optional(*user) : std::nullopt, std::move(signOut));
            // The version checker is attached in this branch alone, as a local build has no
            // address to ask.
            dashboard->setVersionChecker(std::make_unique<HttpVersionChecker>(service));
            return dashboard;
        },
        *service, this);
    layout->addWidget(gate_);
}

DashboardScreen* HalvoApp::dashboard() const {
    if (localDashboard_)
        return localDashboard_;
    // The cast gives null while the gate's content is something other than a dashboard.
    return qobject_cast<DashboardScreen*>(gate_->content());
}
