#include "terminal/terminal_theme.h"

TerminalTheme terminalTheme(const AppPalette& p) {
    TerminalTheme t;
    t.cursor = p.accentSoft;
    t.selection = p.accent;
    t.selection.setAlphaF(0.4f);
    t.foreground = p.textPrimary;
    t.background = p.bg;
    t.ansi = {p.surfaceMuted, p.danger, p.accentSoft, p.warn, p.info, p.agentColor, p.info, p.textPrimary,
              p.textTertiary, p.danger, p.accentSoft, p.warn, p.info, p.agentColor, p.info, p.textPrimary};
    return t;
}
