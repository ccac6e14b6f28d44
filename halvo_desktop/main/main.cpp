#include <QApplication>
#include <QMainWindow>

#include "app_appearance.h"
#include "app_localizations.h"
#include "app_text_view.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Before any window: it reads the platform's own palette first.
    AppAppearance appearance;
    QMainWindow window;
    followLanguage(&window, QStringLiteral("windowTitle"),
                   [&window] { window.setWindowTitle(AppLocalizations::current().appTitle()); });
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
