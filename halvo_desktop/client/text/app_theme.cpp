/*
 * Supplies palette colours to the views and decides whether the app shows dark. A palette travels
 * as a dynamic property on a QObject: registerOn stores it, and of() climbs the parent chain to
 * find it, so the per-colour helpers follow whatever is registered nearest to their context. The
 * theme mode is separate process-wide state; themeModeIsDark combines a mode with the system
 * reading from systemPrefersDark. Nothing here links the mode to a registered palette, so a caller
 * has to register the matching one.
 */
#include "client/text/app_theme.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QObject>

namespace {

constexpr const char* kPaletteProperty = "halvoAppPalette";

// fromRgba keeps the alpha byte, which the QColor(QRgb) constructor would drop; the shadow colours
// depend on it.
QColor argb(QRgb value) { return QColor::fromRgba(value); }

// Rounds to nearest, halves away from zero: 11 to 246 at t = 0.5 gives 128.5, so 129. The clamp
// keeps a t outside 0 to 1 within a valid channel: the same pair at 1.2 gives 293, so 255.
int blend(int from, int to, double t) {
    return std::clamp(static_cast<int>(std::lround(from + (to - from) * t)), 0, 255);
}

std::optional<AppPalette> registeredOn(const QObject* object) {
    if (!object)
        return std::nullopt;
    // An object without the property yields an invalid QVariant, which fails the conversion test
    // below.
    const QVariant value = object->property(kPaletteProperty);
    if (!value.canConvert<AppPalette>())
        return std::nullopt;
    return value.value<AppPalette>();
}

}  // namespace

const AppPalette& AppPalette::dark() {
    // The values are positional and must follow the field order of AppPalette; swapping two would
    // still compile.
    static const AppPalette palette{
        argb(0xFF0B0F13), argb(0xFF11161D), argb(0xFF0D1014), argb(0xFF12351F), argb(0xFF05080C),
        argb(0xFFF0F6FC), argb(0xFFC9D1D9), argb(0xFF8B949E), argb(0xFF566270), argb(0xFF1F2730),
        argb(0xFF27313D), argb(0xFF31D158), argb(0xFF3FB950), argb(0xFF6EE787), argb(0xFFD29922),
        argb(0xFFF85149), argb(0xFF58A6FF), argb(0xFFA371F7), argb(0x66000000)};
    return palette;
}

const AppPalette& AppPalette::light() {
    static const AppPalette palette{
        argb(0xFFF6F8FA), argb(0xFFFFFFFF), argb(0xFFFAFBFC), argb(0xFFEAFCE9), argb(0xFFECEFF3),
        argb(0xFF0D1014), argb(0xFF57606A), argb(0xFF6E7781), argb(0xFF8C959F), argb(0xFFD0D7DE),
        argb(0xFFE6EBF0), argb(0xFF1A7F37), argb(0xFF1A7F37), argb(0xFF2DA44E), argb(0xFFBF8700),
        argb(0xFFCF222E), argb(0xFF0969DA), argb(0xFF8250DF), argb(0x1A000000)};
    return palette;
}

AppPalette AppPalette::lerp(const AppPalette& other, double t) const {
    AppPalette result = *this;
    // Walks the fields through colours(), so a field missing from that list would keep this
    // palette's value at every t.
    for (const auto colour : colours()) {
        const QColor& a = this->*colour;
        const QColor& b = other.*colour;
        result.*colour = QColor(blend(a.red(), b.red(), t), blend(a.green(), b.green(), t),
                                blend(a.blue(), b.blue(), t), blend(a.alpha(), b.alpha(), t));
    }
    return result;
}

AppPalette AppPalette::lerp(const QVariant& other, double t) const {
    if (other.metaType() != QMetaType::fromType<AppPalette>())
        return *this;
    return lerp(other.value<AppPalette>(), t);
}

AppPalette AppPalette::of(const QObject* context) {
    for (const QObject* object = context; object; object = object->parent()) {
        // The context itself is tried first, so its own palette overrides those of its ancestors.
        if (auto palette = registeredOn(object))
            return *palette;
    }
    // Asked separately because a parent chain need not end at the application object.
    if (auto palette = registeredOn(QCoreApplication::instance()))
        return *palette;
    return dark();
}

void AppPalette::registerOn(QObject* target, const AppPalette& palette) {
    if (!target)
        target = QCoreApplication::instance();
    // Stores a copy, so later changes to the caller's palette need another call. Without an
    // application object, a null target leaves nothing registered.
    if (target)
        target->setProperty(kPaletteProperty, QVariant::fromValue(palette));
}

// Each of these helpers repeats the whole lookup; code needing several colours can call of() once.
QColor bgOf(const QObject* context) { return AppPalette::of(context).bg; }
QColor cardOf(const QObject* context) { return AppPalette::of(context).card; }
QColor surfaceMutedOf(const QObject* context) { return AppPalette::of(context).surfaceMuted; }
QColor surfaceHoverOf(const QObject* context) { return AppPalette::of(context).surfaceHover; }
QColor navSurfaceOf(const QObject* context) { return AppPalette::of(context).navSurface; }
QColor textPrimaryOf(const QObject* context) { return AppPalette::of(context).textPrimary; }
QColor textSecondaryOf(const QObject* context) { return AppPalette::of(context).textSecondary; }
QColor textTertiaryOf(const QObject* context) { return AppPalette::of(context).textTertiary; }
QColor textMutedOf(const QObject* context) { return AppPalette::of(context).textMuted; }
QColor borderOf(const QObject* context) { return AppPalette::of(context).border; }
QColor borderSubtleOf(const QObject* context) { return AppPalette::of(context).borderSubtle; }
QColor borderFocusOf(const QObject* context) { return AppPalette::of(context).borderFocus; }
QColor accentOf(const QObject* context) { return AppPalette::of(context).accent; }
QColor accentSoftOf(const QObject* context) { return AppPalette::of(context).accentSoft; }
QColor warnOf(const QObject* context) { return AppPalette::of(context).warn; }
QColor dangerOf(const QObject* context) { return AppPalette::of(context).danger; }
QColor infoOf(const QObject* context) { return AppPalette::of(context).info; }
QColor agentColorOf(const QObject* context) { return AppPalette::of(context).agentColor; }

ThemeModeValue& appThemeMode() {
    static ThemeModeValue value(AppThemeMode::System);
    return value;
}

bool systemPrefersDark(HalvoCoreSearchHost::Platform platform, std::optional<int> appsUseLightTheme,
                       std::optional<int> platformWindowLightness) {
    if (platform == HalvoCoreSearchHost::Platform::Windows)
        return appsUseLightTheme.has_value() && *appsUseLightTheme == 0;
    // The midpoint splits the range: 127 is dark, 128 is light.
    return platformWindowLightness.has_value() && *platformWindowLightness < 128;
}

bool themeModeIsDark(AppThemeMode mode, bool systemDark) {
    switch (mode) {
    case AppThemeMode::Light:
        return false;
    case AppThemeMode::Dark:
        return true;
    // Only System leaves the switch and takes the system reading; the explicit modes ignore it.
    case AppThemeMode::System:
        break;
    }
    return systemDark;
}
