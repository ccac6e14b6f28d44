#include <memory>

#include <QApplication>
#include <QScreen>

#include "app/app_root.h"
#include "app/app_start.h"
#include "app/window_size.h"
#include "client/state/app_values.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "ui/accessible_buttons.h"
#include "ui/app_appearance.h"

#if HALVO_BENCH_HOOKS
#include <cstdio>

#include "app/dashboard_screen.h"
#include "features/auth/auth_screen.h"

namespace {

// bench/app_start.sh: reports the first screen's first frame (the sign-in
// screen, or the dashboard of a build without a service), then quits.
class FirstFrameReporter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !reported_ &&
            (qobject_cast<AuthScreen*>(watched) || qobject_cast<DashboardScreen*>(watched))) {
            reported_ = true;
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    std::fputs("first-frame\n", stdout);
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool reported_ = false;
};

}  // namespace
#endif

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    installAccessibleButtons();
    // Before any window: it reads the platform's own palette first.
    AppAppearance appearance;
    std::unique_ptr<HalvoApp> window;
    // The window waits for the stored theme and language, so its first frame
    // is already right; the event loop runs meanwhile.
    loadInitialPreferences(&app, [&window](const InitialPreferences& preferences) {
        appThemeMode().setValue(preferences.themeMode);
        appLanguagePreference().setValue(preferences.language);
        window = std::make_unique<HalvoApp>();
#if HALVO_BENCH_HOOKS
        if (QCoreApplication::arguments().contains(QStringLiteral("--bench-first-frame")))
            qApp->installEventFilter(new FirstFrameReporter());
#endif
        const QRect available = window->screen()->availableGeometry();
        window->setMinimumSize(windowSizingFor(available.size()).minimum);
        window->setGeometry(initialWindowGeometry(available));
        window->show();
    });
    const int code = app.exec();
    window.reset();
    return code;
}
