// Turns the palette and the language preference into what Qt shows: style,
// palette and style sheet on the application, locale, Qt's own translations
// and a LanguageChange to every widget.
#pragma once

#include <optional>

#include <QPalette>
#include <QString>

#include "app_theme.h"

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
