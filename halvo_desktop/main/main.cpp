#include <memory>

#include <QApplication>

#include "app_appearance.h"
#include "app_localizations.h"
#include "app_start.h"
#include "app_theme.h"
#include "app_values.h"

#if HALVO_BENCH_HOOKS
#include <cstdio>

#include "dashboard_screen.h"
#endif

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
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
        // bench/app_start.sh: report the dashboard's first frame, then quit.
        if (QCoreApplication::arguments().contains(QStringLiteral("--bench-first-frame"))) {
            QObject::connect(
                window->dashboard(), &DashboardScreen::firstFramePainted, qApp,
                [] {
                    std::fputs("first-frame\n", stdout);
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
#endif
        window->resize(1440, 900);
        window->show();
    });
    const int code = app.exec();
    window.reset();
    return code;
}
