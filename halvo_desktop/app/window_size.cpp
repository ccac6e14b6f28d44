/*
 * Works out a window's first size, minimum size and centred position from a screen's available
 * area; the geometry takes its size from the sizing function.
 */
#include "app/window_size.h"

#include <algorithm>

WindowSizing windowSizingFor(const QSize& available) {
    if (available.isEmpty())
        return {kPreferredWindowSize, kMinimumWindowSize};
    // A screen smaller than the minimum still gets a window it can show whole.
    const QSize minimum = kMinimumWindowSize.boundedTo(available);
    QSize initial = kPreferredWindowSize;
    if (initial.width() > available.width() || initial.height() > available.height()) {
        // Both sides lose the margin, even if only one was too long: 1366x728 leaves 1318x680, and
        // the minimum lifts the height to 700.
        const QSize roomy = available - QSize(kWindowScreenMargin, kWindowScreenMargin);
        initial = kPreferredWindowSize.boundedTo(roomy).expandedTo(minimum);
    }
    return {initial, minimum};
}

QRect initialWindowGeometry(const QRect& available) {
    const WindowSizing sizing = windowSizingFor(available.size());
    QRect frame(QPoint(0, 0), sizing.initial);
    frame.moveCenter(available.center());
    return frame;
}
