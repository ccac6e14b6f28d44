/*
 * Draws a named icon in one colour and keeps the pixmap in QPixmapCache, so a repeated request for
 * the same name, colour, pixel size and ratio is not drawn again while cached.
 */
#include "ui/app_icons.h"

#include <QPainter>
#include <QPixmapCache>

#include "ui/icon_drawing.h"

QPixmap tintedIcon(const QString& name, const QColor& colour, int size, qreal devicePixelRatio) {
    // Logical size times ratio: 18 at 1.5 gives 27. At least 1, as a null pixmap cannot be painted
    // on.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    // Lists of cards ask for the same few icons over and over.
    const QString key = QStringLiteral("halvo-icon:%1:%2:%3:%4")
                            .arg(name, colour.name(QColor::HexArgb))
                            .arg(pixels)
                            .arg(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = QPixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawIcon(name, painter, QRectF(0, 0, pixels, pixels));
    // The drawings are black on transparent: keep their shape, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    // Set after painting, which works in raw pixels; a 40-pixel pixmap at 2.0 then lays out as 20.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon tintedIconSet(const QString& name, const QColor& colour, int size) {
    QIcon icon;
    icon.addPixmap(tintedIcon(name, colour, size, 1.0));
    icon.addPixmap(tintedIcon(name, colour, size, 2.0));
    return icon;
}
