/*
 * Applies the light and then the dark theme and checks the application palette and the colour
 * lookups made without a widget, so colours left over from the first theme would fail.
 */
#include "app_appearance.h"

#include <QApplication>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

TEST(AppAppearance, ThemeSetsPaletteAndRegistersColours) {
    applyAppTheme(buildLightTheme());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppPalette::light().bg);
    EXPECT_EQ(AppPalette::of(nullptr), AppPalette::light());
    applyAppTheme(buildDarkTheme());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppPalette::dark().bg);
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), AppPalette::dark().card);
    EXPECT_EQ(bgOf(nullptr), AppPalette::dark().bg);
}

}  // namespace
