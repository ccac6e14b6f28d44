#pragma once

#include <QRect>
#include <QSize>

// The main window's first and smallest size for a screen's available area.
struct WindowSizing {
    QSize initial;
    QSize minimum;
};

inline constexpr QSize kPreferredWindowSize{1440, 900};
// The smallest size the pages are laid out for; below it controls overlap.
inline constexpr QSize kMinimumWindowSize{1024, 700};
// Kept free around a window that does not fit at its preferred size.
inline constexpr int kWindowScreenMargin = 48;

WindowSizing windowSizingFor(const QSize& available);

// The centred first geometry on the screen with this available area.
QRect initialWindowGeometry(const QRect& available);
