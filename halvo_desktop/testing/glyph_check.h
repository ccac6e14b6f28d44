// Whether a font draws every character of a text: glyph 0 is its "missing" box.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QString>
#include <QTextLayout>

inline bool everyGlyphPresent(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    if (runs.isEmpty())
        return false;
    for (const QGlyphRun& run : runs) {
        for (const quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0)
                return false;
        }
    }
    return true;
}
