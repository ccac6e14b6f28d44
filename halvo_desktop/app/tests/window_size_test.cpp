#include <gtest/gtest.h>

#include "app/window_size.h"

namespace {

struct SizingCase {
    QSize available;
    QSize initial;
    QSize minimum;
};

TEST(WindowSizing, FitsTheScreensAvailableArea) {
    const SizingCase cases[] = {
        // Room for the preferred size: it is used as is.
        {{1920, 1040}, {1440, 900}, {1024, 700}},
        {{1440, 900}, {1440, 900}, {1024, 700}},
        // Too small in one direction: the available size less a margin.
        {{1366, 728}, {1318, 700}, {1024, 700}},
        {{1280, 984}, {1232, 900}, {1024, 700}},
        // Only just room for the minimum: never below it.
        {{1050, 720}, {1024, 700}, {1024, 700}},
        // A screen smaller than the minimum: the window still fits it whole.
        {{800, 560}, {800, 560}, {800, 560}},
    };
    for (const SizingCase& c : cases) {
        const WindowSizing sizing = windowSizingFor(c.available);
        EXPECT_EQ(sizing.initial, c.initial) << c.available.width() << "x" << c.available.height();
        EXPECT_EQ(sizing.minimum, c.minimum) << c.available.width() << "x" << c.available.height();
        EXPECT_LE(sizing.initial.width(), c.available.width());
        EXPECT_LE(sizing.initial.height(), c.available.height());
    }
}

TEST(WindowSizing, FirstGeometryIsCentredInsideTheAvailableArea) {
    // A task bar on the left moves the available area's origin.
    const QRect available(60, 0, 1306, 728);
    const QRect frame = initialWindowGeometry(available);
    EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y();
    EXPECT_EQ(frame.center(), available.center());
}

}  // namespace
