// Turns the palette and the language preference into what Qt shows: style,
// palette and style sheet on the application, locale, Qt's own translations
// and a LanguageChange to every widget.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QLocale>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>

#include "client/text/app_theme.h"

class QTranslator;

struct AppTheme {
    AppPalette colours;
    QPalette palette;
    QString styleSheet;
};

AppTheme buildDarkTheme();
AppTheme buildLightTheme();

// Fusion style, the theme's palette and style sheet on the application, and
// its colours registered for AppPalette::of.
void applyAppTheme(const AppTheme& theme);

// What the System mode goes by, read before the app replaces its palette.
struct SystemThemeReadings {
    HalvoCoreSearchHost::Platform platform = HalvoCoreSearchHost::Platform::Posix;
    std::optional<int> appsUseLightTheme;
    std::optional<int> platformWindowLightness;

    static SystemThemeReadings current();
    bool prefersDark() const;
};

// The locale a preference asks for: English or Chinese, or for System the
// first of the system's UI languages (none when it names none).
std::optional<QLocale> requestedLocale(AppLanguagePreference preference, const QStringList& systemUiLanguages);

// Keeps the application's look and language in step with appThemeMode and
// appLanguagePreference (and, for System, with the system's locale). One per
// application, made before the first window is shown.
class AppAppearance : public QObject {
    Q_OBJECT
public:
    // Reads the system's theme and UI languages of this machine.
    explicit AppAppearance(QObject* parent = nullptr);
    AppAppearance(SystemThemeReadings readings, std::function<QStringList()> systemUiLanguages,
                  QObject* parent = nullptr);
    ~AppAppearance() override;

    void applyTheme();
    // Resolves the locale, installs its typed texts, default locale and Qt's
    // own translations, then sends LanguageChange to every widget.
    void applyLanguage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SystemThemeReadings readings_;
    std::function<QStringList()> systemUiLanguages_;
    std::unique_ptr<QTranslator> qtTranslator_;
    QString qtTranslation_;
};
