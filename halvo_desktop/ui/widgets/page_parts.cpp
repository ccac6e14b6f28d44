/*
 * Builds small page pieces out of Qt widgets and ties their colours to the theme. Fonts, sizes and
 * layouts are set once when a piece is made; colours are looked up inside callbacks handed to
 * followTheme, or at paint time for a card. Those callbacks read the theme through the widget
 * itself instead of keeping a colour. Titles and the empty-state texts go through setTextStyle,
 * which turns a tone into palette colours.
 */
#include "ui/widgets/page_parts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/text/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"

namespace {

QColor toneColour(TextTone tone, const QObject* context) {
    switch (tone) {
    case TextTone::Primary:
        return textPrimaryOf(context);
    case TextTone::Secondary:
        return textSecondaryOf(context);
    case TextTone::Tertiary:
        return textTertiaryOf(context);
    case TextTone::Muted:
        return textMutedOf(context);
    }
    // Reached only by a value outside the enumerators, which then reads as primary text.
    return textPrimaryOf(context);
}

}  // namespace

// False for bold or mono leaves the font as it is and does not switch either off. setTitleStyle
// relies on this: it makes the font bold first, then calls here with the defaults just for the
// colour.
void setTextStyle(QWidget* widget, TextTone tone, bool bold, bool mono) {
    if (bold || mono) {
        QFont font = widget->font();
        if (bold)
            font.setBold(true);
        if (mono) {
            font.setFamily(QStringLiteral("monospace"));
            font.setStyleHint(QFont::Monospace);
        }
        widget->setFont(font);
    }
    // A palette, not a style sheet: lists hold hundreds of these.
    followTheme(widget, QStringLiteral("text-tone"), [widget, tone] {
        QPalette palette = widget->palette();
        const QColor colour = toneColour(tone, widget);
        palette.setColor(QPalette::WindowText, colour);
        palette.setColor(QPalette::Text, colour);
        widget->setPalette(palette);
    });
}

void setTitleStyle(QWidget* title) {
    QFont font = title->font();
    // Scales the current size, so 10 pt becomes 14.5 pt; a second call on the same widget would
    // enlarge it again.
    font.setPointSizeF(font.pointSizeF() * 1.45);
    font.setBold(true);
    title->setFont(font);
    setTextStyle(title, TextTone::Primary);
}

CardFrame::CardFrame(CardTone tone, QWidget* parent, qreal radius) : QFrame(parent), tone_(tone), radius_(radius) {
    // A repaint is enough, since paintEvent reads the palette afresh.
    followTheme(this, QStringLiteral("card"), [this] { update(); });
}

void CardFrame::paintEvent(QPaintEvent*) {
    const AppPalette c = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(c.borderSubtle, 1.0));
    painter.setBrush(tone_ == CardTone::Card ? c.card : c.surfaceMuted);
    // The 1 px pen is centred on the path, so half a pixel of inset keeps the outline whole: in a
    // 100 px wide card the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

QFrame* accentMark(QWidget* parent) {
    auto* mark = new QFrame(parent);
    mark->setFixedSize(4, 20);
    followTheme(mark, QStringLiteral("mark"), [mark] {
        mark->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(cssColour(accentOf(mark))));
    });
    return mark;
}

QWidget* emptyStatePanel(const QString& icon, const QString& title, const QString& text, QPushButton* button,
                         QWidget* parent) {
    auto* outer = new QWidget(parent);
    auto* outerLayout = new QVBoxLayout(outer);
    auto* box = new QFrame(outer);
    box->setObjectName(QStringLiteral("empty-state"));
    // 440 wide when there is room; narrower on a narrow page.
    box->setMaximumWidth(440);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(28, 26, 28, 26);
    column->setSpacing(10);
    auto* iconLabel = new QLabel(box);
    iconLabel->setAlignment(Qt::AlignCenter);
    auto* titleLabel = new AppText(title, box);
    titleLabel->setAlignment(Qt::AlignCenter);
    setTextStyle(titleLabel, TextTone::Primary, true);
    auto* textLabel = new AppText(text, box);
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setWordWrap(true);
    setTextStyle(textLabel, TextTone::Tertiary);
    column->addWidget(iconLabel);
    column->addWidget(titleLabel);
    column->addWidget(textLabel);
    if (button) {
        // The box takes over the caller's button, which from here on is deleted with it.
        button->setParent(box);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    followTheme(box, QStringLiteral("box"), [box, iconLabel, icon] {
        const AppPalette c = AppPalette::of(box);
        iconLabel->setPixmap(tintedIcon(icon, c.textTertiary, 34, box->devicePixelRatioF()));
        // The id selector keeps the border off the labels inside, which are frames too.
        box->setStyleSheet(QStringLiteral("#empty-state { background: %1; border: 1px solid %2; border-radius: 12px; }")
                               .arg(cssColour(c.card), cssColour(c.borderSubtle)));
    });
    // Centred between stretches, not by alignment: an aligned box gets its
    // preferred width but the height for the whole row, which cuts the
    // wrapped hint short on a narrow page.
    auto* centre = new QHBoxLayout;
    centre->addStretch(0);
    centre->addWidget(box, 1);
    centre->addStretch(0);
    // Spare height is split 1:2, so 300 px leaves 100 above the box and 200 below.
    outerLayout->addStretch(1);
    outerLayout->addLayout(centre);
    outerLayout->addStretch(2);
    return outer;
}
