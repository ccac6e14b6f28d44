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

TerminalTheme terminalTheme(const AppPalette& palette);
