// Draws the app's wordmark: the product name in the app's own text colour
// of each theme, on a transparent ground, at twice the size the rail shows.
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>

namespace {

// Returns false when the image cannot be saved, for example because the folder does not exist.
bool draw(const QString& text, const QColor& colour, const QString& path) {
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(52);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    const QFontMetricsF metrics(font);
    const int height = 80;
    // Four pixels of margin on either side, matching the x of drawText: an advance of 151.3 gives
    // 152 + 8 = 160.
    const int width = qCeil(metrics.horizontalAdvance(text)) + 8;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be filled before drawing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(colour);
    // Centres the span from ascent to descent. With an ascent of 48 and a descent of 12 the
    // baseline is (80 + 48 - 12) / 2 = 58, leaving 10 px above and below.
    const qreal baseline = (height + metrics.ascent() - metrics.descent()) / 2.0;
    painter.drawText(QPointF(4, baseline), text);
    painter.end();
    return image.save(path);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_wordmark OUTPUT_FOLDER\n");
        return 2;
    }
    // Must exist before draw uses fonts.
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // textPrimary of the light and the dark palette.
    const QColor onLight(0x0D, 0x10, 0x14);
    const QColor onDark(0xF0, 0xF6, 0xFC);
    const QString chinese = QStringLiteral("哈沃 Halvo");
    const QString english = QStringLiteral("Halvo");
    // The chain stops at the first failure; files already written stay in place.
    const bool ok = draw(chinese, onLight, folder + QStringLiteral("/logo_text_light.png")) &&
                    draw(chinese, onDark, folder + QStringLiteral("/logo_text_dark.png")) &&
                    draw(english, onLight, folder + QStringLiteral("/logo_text_light_en.png")) &&
                    draw(english, onDark, folder + QStringLiteral("/logo_text_dark_en.png"));
    return ok ? 0 : 1;
}
