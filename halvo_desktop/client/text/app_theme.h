// The app's nineteen named colours in a dark and a light variant, the lookup
// of the palette in force, and the process-wide theme mode.
#pragma once

#include <array>
#include <optional>

#include <QColor>
#include <QMetaType>
#include <QVariant>

#include "client/runtime/halvo_core_runtime.h"
#include "client/state/app_values.h"

class QObject;

struct AppPalette {
    QColor bg;            // page background
    QColor card;          // cards, menus, input fills
    QColor surfaceMuted;  // dialog background, active count summaries
    QColor surfaceHover;  // selected navigation buttons, tabs and options
    QColor navSurface;    // navigation rail, sign-in panels
    QColor textPrimary;
    QColor textSecondary;
    QColor textTertiary;
    QColor textMuted;     // hints, helper texts, disabled items
    QColor border;        // dividers, rail edge, resize handle at rest
    QColor borderSubtle;  // outlines of dialogs, menus, inputs and chips
    QColor borderFocus;   // resize handle while dragged, emphasised outlines
    QColor accent;        // primary actions, focused input border, selection
    QColor accentSoft;    // selected navigation icon, text cursor
    QColor warn;
    QColor danger;
    QColor info;
    QColor agentColor;
    QColor shadow;

    static const AppPalette& dark();
    static const AppPalette& light();

    // Every colour, in declaration order.
    static constexpr std::array<QColor AppPalette::*, 19> colours() {
        return {&AppPalette::bg,           &AppPalette::card,          &AppPalette::surfaceMuted,
                &AppPalette::surfaceHover, &AppPalette::navSurface,    &AppPalette::textPrimary,
                &AppPalette::textSecondary, &AppPalette::textTertiary, &AppPalette::textMuted,
                &AppPalette::border,       &AppPalette::borderSubtle,  &AppPalette::borderFocus,
                &AppPalette::accent,       &AppPalette::accentSoft,    &AppPalette::warn,
                &AppPalette::danger,       &AppPalette::info,          &AppPalette::agentColor,
                &AppPalette::shadow};
    }

    // Per-channel blend towards other: t = 0 gives this palette, 1 gives other.
    AppPalette lerp(const AppPalette& other, double t) const;
    // The same for a value that may hold no palette at all: then this palette.
    AppPalette lerp(const QVariant& other, double t) const;

    // The palette registered on context or its nearest ancestor, else the one
    // registered on the application, else the dark palette.
    static AppPalette of(const QObject* context = nullptr);
    // Registers palette on target (the application when null); a view below
    // it then finds it through of().
    static void registerOn(QObject* target, const AppPalette& palette);

    bool operator==(const AppPalette&) const = default;
};

Q_DECLARE_METATYPE(AppPalette)

QColor bgOf(const QObject* context = nullptr);
QColor cardOf(const QObject* context = nullptr);
QColor surfaceMutedOf(const QObject* context = nullptr);
QColor surfaceHoverOf(const QObject* context = nullptr);
QColor navSurfaceOf(const QObject* context = nullptr);
QColor textPrimaryOf(const QObject* context = nullptr);
QColor textSecondaryOf(const QObject* context = nullptr);
QColor textTertiaryOf(const QObject* context = nullptr);
QColor textMutedOf(const QObject* context = nullptr);
QColor borderOf(const QObject* context = nullptr);
QColor borderSubtleOf(const QObject* context = nullptr);
QColor borderFocusOf(const QObject* context = nullptr);
QColor accentOf(const QObject* context = nullptr);
QColor accentSoftOf(const QObject* context = nullptr);
QColor warnOf(const QObject* context = nullptr);
QColor dangerOf(const QObject* context = nullptr);
QColor infoOf(const QObject* context = nullptr);
QColor agentColorOf(const QObject* context = nullptr);

// Light, dark or the system's choice; starts at System.
ThemeModeValue& appThemeMode();

// What the system asks for when the mode is System. Windows: the
// AppsUseLightTheme value (0 is dark). Elsewhere: the lightness (0-255) of the
// platform's window colour, read before the app replaces its palette. Light
// when the reading is missing.
bool systemPrefersDark(HalvoCoreSearchHost::Platform platform, std::optional<int> appsUseLightTheme,
                       std::optional<int> platformWindowLightness);

// Whether mode comes out dark with those readings.
bool themeModeIsDark(AppThemeMode mode, bool systemDark);
