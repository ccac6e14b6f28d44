/*
 * Wraps a text into a limited number of lines and paints them one below the other. The wrapping is
 * a free function that needs no widget; the widget puts a one-entry cache around it, shared by
 * height queries and painting. Text and font are not part of the cache key, so a change to either
 * has to reset the cached width before the next query.
 */
#include "ui/widgets/clamped_text.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

ClampedText::ClampedText(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), text_(text), maxLines_(maxLines) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void ClampedText::setText(const QString& text) {
    text_ = text;
    cachedWidth_ = -1;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QStringList clampTextLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines;
    if (width <= 0)
        return lines;
    const QFontMetrics metrics(font);
    // Only the start can be shown: shaping a long output whole would cost
    // far more than the lines need (no line holds 500 characters).
    const QString shown = text.left(maxLines * 500);
    // Each paragraph wraps on its own; the count covers them all.
    const QStringList paragraphs = shown.split(QLatin1Char('\n'));
    for (int p = 0; p < paragraphs.size(); ++p) {
        QTextLayout layout(paragraphs[p], font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides how much text the line takes, so it has to be set before
            // textLength() is read or the next line is created.
            line.setLineWidth(width);
            if (lines.size() == maxLines - 1) {
                // The last line takes the rest of everything, cut.
                QString rest = paragraphs[p].mid(line.textStart());
                // Leftover line breaks become spaces: with maxLines 2, the paragraphs a, b and c
                // give "a" and then "b c", which elidedText() leaves whole if it fits.
                for (int q = p + 1; q < paragraphs.size(); ++q)
                    rest += QLatin1Char(' ') + paragraphs[q];
                lines.push_back(metrics.elidedText(rest, Qt::ElideRight, width));
                layout.endLayout();
                return lines;
            }
            lines.push_back(paragraphs[p].mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    return lines;
}

QStringList ClampedText::layoutLines(int width) const {
    // Measuring and painting share the entry: with side margins of 10, heightForWidth(200) and a
    // contents rect 200 - 20 wide both ask for 180.
    if (width != cachedWidth_) {
        cachedWidth_ = width;
        cachedLines_ = clampTextLines(text_, font(), width, maxLines_);
    }
    return cachedLines_;
}

QStringList ClampedText::shownLines() const { return layoutLines(contentsRect().width()); }

int ClampedText::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // A width without room yields no lines, and the widget still keeps the height of one.
    const int lines = std::max<qsizetype>(1, layoutLines(width - m.left() - m.right()).size());
    return lines * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

QSize ClampedText::sizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(text_.section(QLatin1Char('\n'), 0, 0)) + m.left() + m.right(),
            fontMetrics().lineSpacing() + m.top() + m.bottom()};
}

QSize ClampedText::minimumSizeHint() const { return {0, fontMetrics().lineSpacing()}; }

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    int y = area.top();
    for (const QString& line : shownLines()) {
        painter.drawText(QRect(area.left(), y, area.width(), fontMetrics().lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += fontMetrics().lineSpacing();
    }
}

void ClampedText::changeEvent(QEvent* event) {
    // Reset before the base class runs, since it asks for a new layout and a repaint, which must
    // wrap in the new font.
    if (event->type() == QEvent::FontChange)
        cachedWidth_ = -1;
    QWidget::changeEvent(event);
}
