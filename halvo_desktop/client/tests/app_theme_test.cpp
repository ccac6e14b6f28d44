/*
 * Checks the palette colours and the choice between light and dark. AppPalette has two fixed
 * variants that can be blended, or registered on a QObject, where of() finds them by walking up
 * the parents. systemPrefersDark() turns raw platform readings into a yes or no, and
 * themeModeIsDark() combines that answer with the chosen mode. Both get plain values here, so no
 * real registry or window is involved.
 */
#include "client/text/app_theme.h"

#include <QObject>

#include <gtest/gtest.h>

namespace {

using Platform = HalvoCoreSearchHost::Platform;

TEST(AppPalette, VariantsHoldTheirColours) {
    const AppPalette& dark = AppPalette::dark();
    const AppPalette& light = AppPalette::light();
    EXPECT_EQ(dark.bg, QColor::fromRgba(0xFF0B0F13));
    EXPECT_EQ(light.bg, QColor::fromRgba(0xFFF6F8FA));
    EXPECT_EQ(dark.agentColor, QColor::fromRgba(0xFFA371F7));
    EXPECT_EQ(light.textPrimary, QColor::fromRgba(0xFF0D1014));
    // fromRgba() reads 0xAARRGGBB, so the dark shadow is black with alpha 0x66, 102 of 255 or 40
    // percent, and the light one has 0x1A, 26 or about 10 percent.
    EXPECT_EQ(dark.shadow, QColor::fromRgba(0x66000000));
    EXPECT_EQ(light.shadow, QColor::fromRgba(0x1A000000));
    // Light shares one colour for focus and accent; dark does not.
    EXPECT_EQ(light.borderFocus, light.accent);
    EXPECT_NE(dark.borderFocus, dark.accent);
}

TEST(AppPalette, LerpEndsAndMiddle) {
    const AppPalette& dark = AppPalette::dark();
    const AppPalette& light = AppPalette::light();
    EXPECT_EQ(dark.lerp(light, 0), dark);
    EXPECT_EQ(dark.lerp(light, 1), light);
    EXPECT_EQ(dark.lerp(QVariant::fromValue(light), 1), light);
    // Anything that is not a palette leaves this one as it is.
    EXPECT_EQ(dark.lerp(QVariant(), 1), dark);
    EXPECT_EQ(dark.lerp(QVariant(QColor(Qt::red)), 1), dark);

    const AppPalette middle = dark.lerp(light, 0.5);
    for (const auto colour : AppPalette::colours()) {
        const QColor& a = dark.*colour;
        const QColor& b = light.*colour;
        const QColor& m = middle.*colour;
        // The exact middle can end in .5, and rounding then misses it by 0.5 either way. For bg,
        // red 11 and 246 give 128.5, so 128 and 129 both pass.
        EXPECT_NEAR(m.red(), (a.red() + b.red()) / 2.0, 0.51);
        EXPECT_NEAR(m.green(), (a.green() + b.green()) / 2.0, 0.51);
        EXPECT_NEAR(m.blue(), (a.blue() + b.blue()) / 2.0, 0.51);
        EXPECT_NEAR(m.alpha(), (a.alpha() + b.alpha()) / 2.0, 0.51);
    }
}

TEST(AppPalette, LookupFindsNearestRegistrationElseDark) {
    QObject root;
    // Declared after root and so destroyed first. In the other order root would delete a child
    // that lives on the stack.
    QObject child(&root);
    EXPECT_EQ(AppPalette::of(&child), AppPalette::dark());
    EXPECT_EQ(bgOf(&child), AppPalette::dark().bg);
    EXPECT_EQ(AppPalette::of(nullptr), AppPalette::dark());

    AppPalette::registerOn(&root, AppPalette::light());
    EXPECT_EQ(AppPalette::of(&child), AppPalette::light());
    EXPECT_EQ(accentOf(&child), AppPalette::light().accent);
    EXPECT_EQ(AppPalette::of(nullptr), AppPalette::dark());
}

TEST(AppTheme, SystemChoice) {
    struct Case {
        Platform platform;
        std::optional<int> appsUseLightTheme;
        std::optional<int> windowLightness;
        bool dark;
    };
    // Each platform listens to its own reading only, and without that reading the answer is light.
    // On Posix the border lies between 127, dark, and 128, light.
    const Case cases[] = {
        {Platform::Windows, 0, std::nullopt, true},
        {Platform::Windows, 1, std::nullopt, false},
        {Platform::Windows, std::nullopt, 20, false},  // the platform palette does not count there
        {Platform::Windows, std::nullopt, std::nullopt, false},
        {Platform::Posix, std::nullopt, 20, true},
        {Platform::Posix, std::nullopt, 127, true},
        {Platform::Posix, std::nullopt, 128, false},
        {Platform::Posix, 0, 240, false},  // the registry value does not count there
        {Platform::Posix, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(systemPrefersDark(c.platform, c.appsUseLightTheme, c.windowLightness), c.dark)
            << (c.platform == Platform::Windows ? "windows " : "posix ") << c.appsUseLightTheme.value_or(-1)
            << " " << c.windowLightness.value_or(-1);
    }
    // The second argument is the system's answer and counts only in System mode.
    EXPECT_TRUE(themeModeIsDark(AppThemeMode::System, true));
    EXPECT_FALSE(themeModeIsDark(AppThemeMode::System, false));
    EXPECT_TRUE(themeModeIsDark(AppThemeMode::Dark, false));
    EXPECT_FALSE(themeModeIsDark(AppThemeMode::Light, true));
}

TEST(AppTheme, ModeStartsAtSystem) { EXPECT_EQ(appThemeMode().value(), AppThemeMode::System); }

}  // namespace
