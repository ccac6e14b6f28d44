// Renders the app's SVG line icons to PNGs for the Windows build, whose Qt
// has no Svg module. Built and run on the build machine with its own Qt.
// Usage: render_icons OUT_DIR PIXELS FILE.svg...
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: render_icons OUT_DIR PIXELS FILE.svg...\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const int pixels = QString::fromLocal8Bit(argv[2]).toInt();
    for (int i = 3; i < argc; ++i) {
        const QString svg = QString::fromLocal8Bit(argv[i]);
        QSvgRenderer renderer(svg);
        if (!renderer.isValid()) {
            std::fprintf(stderr, "render_icons: cannot read %s\n", argv[i]);
            return 1;
        }
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        painter.end();
        const QString png = outDir + QLatin1Char('/') + QFileInfo(svg).completeBaseName() + QStringLiteral(".png");
        if (!image.save(png)) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(png));
            return 1;
        }
    }
    return 0;
}
