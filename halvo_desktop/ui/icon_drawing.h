// Where the app's line icons come from: the SVG drawings, or, on a Qt
// without its Svg module (the Windows build), PNGs rendered from them at
// build time.
#pragma once

#include <QPainter>
#include <QRectF>
#include <QString>

// The compiled-in file of an icon, for QIcon: name without suffix ("globe").
QString iconFile(const QString& name);
// Draws the icon scaled into target.
void drawIcon(const QString& name, QPainter& painter, const QRectF& target);
