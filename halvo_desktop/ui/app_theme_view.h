// Views whose colours come from the app palette and follow theme changes.
#pragma once

#include <functional>

#include <QFont>
#include <QObject>
#include <QString>

class QWidget;

// Says that applyAppTheme has put a new theme in force. Qt's own palette
// events do not reach every widget once a style sheet is set, so views
// listen here.
class AppThemeNotifier : public QObject {
    Q_OBJECT
public:
    static AppThemeNotifier& instance();

signals:
    void applied();
};

// Runs apply now and again after every theme change of the application, as
// long as widget lives. A later call with the same role on the same widget
// replaces the earlier one. apply reads the colours with AppPalette::of.
void followTheme(QWidget* widget, const QString& role, std::function<void()> apply);

// Fixed-width text: the "monospace" family, with the hint that picks a
// fixed-width face where no font answers to that name (none does on Windows);
// a pixel size above 0 is set, else the default size stays.
QFont monospaceFont(int pixelSize = 0);
