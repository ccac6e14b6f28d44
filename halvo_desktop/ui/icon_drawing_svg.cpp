/*
 * Finds an icon's compiled-in SVG by name and parses it afresh for each drawing.
 */
#include "ui/icon_drawing.h"

#include <QSvgRenderer>

QString iconFile(const QString& name) {
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

void drawIcon(const QString& name, QPainter& painter, const QRectF& target) {
    QSvgRenderer renderer(iconFile(name));
    renderer.render(&painter, target);
}
