// Small looks the pages share: text tones, titles, cards, the accent mark
// and the centred empty-state box.
#pragma once

#include <QFrame>
#include <QString>

class QPushButton;
class QWidget;

enum class TextTone { Primary, Secondary, Tertiary, Muted };
enum class CardTone { Card, Muted };

// A rounded box in card (or surfaceMuted) with a borderSubtle outline,
// painted with the theme's colours (cheaper than a style sheet per card).
class CardFrame : public QFrame {
public:
    explicit CardFrame(CardTone tone, QWidget* parent = nullptr, qreal radius = 10.0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CardTone tone_;
    qreal radius_;
};

// Colours follow the theme.
void setTextStyle(QWidget* widget, TextTone tone, bool bold = false, bool mono = false);
void setTitleStyle(QWidget* title);
// A short upright bar in accent.
QFrame* accentMark(QWidget* parent);
// A centred box 440 wide: icon, title, text and an optional button.
QWidget* emptyStatePanel(const QString& icon, const QString& title, const QString& text, QPushButton* button,
                         QWidget* parent);
