#include "ui/icon_drawing.h"

#include <QImage>

QString iconFile(const QString& name) {
    return QStringLiteral(":/icons/%1.png").arg(name);
}

void drawIcon(const QString& name, QPainter& painter, const QRectF& target) {
    // Rendered large at build time: scaling down keeps the lines smooth.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, QImage(iconFile(name)));
    painter.restore();
}
