// The root window. Whether the app signs in and looks for updates is fixed
// when it is built: with a sign-in and release service the window holds the
// sign-in gate around the dashboard; without one it holds the dashboard,
// with no user, no sign-out and no version check.
#pragma once

#include <optional>

#include <QUrl>
#include <QWidget>

class AuthGate;
class DashboardScreen;

// The sign-in and release service this build was made for; none for a
// local build.
std::optional<QUrl> builtInServiceUrl();

class HalvoApp : public QWidget {
    Q_OBJECT
public:
    explicit HalvoApp(QWidget* parent = nullptr);

    // The sign-in gate; null in a build without a service.
    AuthGate* gate() const { return gate_; }
    // The dashboard, when it is shown.
    DashboardScreen* dashboard() const;

private:
    AuthGate* gate_ = nullptr;
    DashboardScreen* localDashboard_ = nullptr;
};
