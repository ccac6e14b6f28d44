/*
 * Maps two fixed palettes, dark and light, onto terminal themes through one shared build(), so a
 * change to the mapping reaches both.
 */
#include "terminal_theme.h"

namespace {

// The palette colours the terminal takes, in the app palette's ARGB values.
struct PaletteColors {
    QRgb bg, surfaceMuted, textPrimary, textTertiary, accent, accentSoft, warn, danger, info, agentColor;
};

constexpr PaletteColors kDark{0xFF0B0F13, 0xFF0D1014, 0xFFF0F6FC, 0xFF8B949E, 0xFF3FB950,
                              0xFF6EE787, 0xFFD29922, 0xFFF85149, 0xFF58A6FF, 0xFFA371F7};
constexpr PaletteColors kLight{0xFFF6F8FA, 0xFFFAFBFC, 0xFF0D1014, 0xFF6E7781, 0xFF1A7F37,
                               0xFF2DA44E, 0xFFBF8700, 0xFFCF222E, 0xFF0969DA, 0xFF8250DF};

TerminalTheme build(const PaletteColors& p) {
    const auto c = [](QRgb v) { return QColor::fromRgba(v); };
    TerminalTheme t;
    t.cursor = c(p.accentSoft);
    t.selection = c(p.accent);
    // Must follow the assignment above, which brings in the palette's opaque alpha; 0.4 lets the
    // cells beneath show through.
    t.selection.setAlphaF(0.4f);
    t.foreground = c(p.textPrimary);
    t.background = c(p.bg);
    // ANSI order, eight normal colours then eight bright. Only the first slot differs between the
    // halves, and info serves as both blue and cyan.
    t.ansi = {c(p.surfaceMuted), c(p.danger), c(p.accentSoft), c(p.warn),
              c(p.info),         c(p.agentColor), c(p.info),  c(p.textPrimary),
              c(p.textTertiary), c(p.danger), c(p.accentSoft), c(p.warn),
              c(p.info),         c(p.agentColor), c(p.info),  c(p.textPrimary)};
    return t;
}

} // namespace

TerminalTheme darkTerminalTheme() { return build(kDark); }
TerminalTheme lightTerminalTheme() { return build(kLight); }
