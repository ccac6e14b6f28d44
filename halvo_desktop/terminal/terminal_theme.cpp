#include "terminal/terminal_theme.h"

#include <algorithm>
#include <cmath>

namespace {

double channel(int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// `color` moved toward `toward` in small steps until it stands off the
// ground; the palette's colour itself when it already does. The light
// palette's muted surface, which black takes, is all but the ground itself.
QColor standingOff(const QColor& color, const QColor& ground, const QColor& toward) {
    constexpr int kSteps = 64;
    for (int step = 0; step <= kSteps; ++step) {
        const double t = static_cast<double>(step) / kSteps;
        const auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
        const QColor mixed(mix(color.red(), toward.red()), mix(color.green(), toward.green()),
                           mix(color.blue(), toward.blue()));
        if (contrastRatio(mixed, ground) >= kMinGreyContrast)
            return mixed;
    }
    return toward;
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TerminalTheme terminalTheme(const AppPalette& p) {
    TerminalTheme t;
    t.cursor = p.accentSoft;
    t.selection = p.accent;
    t.selection.setAlphaF(0.4f);
    t.foreground = p.textPrimary;
    t.background = p.bg;
    t.ansi = {p.surfaceMuted, p.danger, p.accentSoft, p.warn, p.info, p.agentColor, p.info, p.textPrimary,
              p.textTertiary, p.danger, p.accentSoft, p.warn, p.info, p.agentColor, p.info, p.textPrimary};
    t.ansi[0] = standingOff(t.ansi[0], t.background, t.foreground);
    t.ansi[8] = standingOff(t.ansi[8], t.background, t.foreground);
    return t;
}
