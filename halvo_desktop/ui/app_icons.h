// The app's own line icons (SVG drawings compiled in), drawn in a palette
// colour so they follow the theme.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// name is the drawing's file name without ".svg" ("info", "close", ...).
// size is in device-independent pixels; the pixmap is sharp at dpr.
QPixmap tintedIcon(const QString& name, const QColor& colour, int size, qreal devicePixelRatio = 1.0);
QIcon tintedIconSet(const QString& name, const QColor& colour, int size);
