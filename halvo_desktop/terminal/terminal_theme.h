// The colours a terminal view paints with, built from the app's palette.
#pragma once

#include <array>

#include <QColor>

#include "client/text/app_theme.h"

struct TerminalTheme {
    QColor cursor;
    QColor selection;
    QColor foreground;
    QColor background;
    // black, red, green, yellow, blue, magenta, cyan, white, then the bright eight
    std::array<QColor, 16> ansi;
};

// Black and bright black are at least this far from the ground: programs
// print hints and prompts in them.
inline constexpr double kMinGreyContrast = 3.0;

TerminalTheme terminalTheme(const AppPalette& palette);

// The contrast ratio of two opaque colours by their relative luminance
// (WCAG 2), from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);
