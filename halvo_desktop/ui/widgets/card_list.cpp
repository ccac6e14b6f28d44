/*
 * Draws list rows as rounded cards and keeps the list's geometry in step with its content.
 * CardDelegate supplies the card measures, the frame and an optional painted button per row;
 * CardListView does the scrolling or, when fitted, takes the height of its rows. The spacing
 * between cards is part of each row, so rowSize and cardRect must use the same margins. The view
 * emits rowsMoved after each layout or scroll, which tells listeners that row positions may have
 * changed.
 */
#include "ui/widgets/card_list.h"

#include <algorithm>

#include <QPainter>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"

// The gap lies to the right of and below the card, inside the row.
QRect CardDelegate::cardRect(const QRect& row) { return row.adjusted(0, 0, -kRightMargin, -kSpacing); }

int CardDelegate::cardWidth(const QStyleOptionViewItem& option) {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // The viewport is preferred because the option's rectangle need not be set while sizes are
    // being asked for. The result is never below 200, even in a narrower view.
    const int width = view ? view->viewport()->width() : option.rect.width();
    return std::max(200, width - kRightMargin);
}

// The reverse of cardRect: the margins it takes off are added back here.
QSize CardDelegate::rowSize(const QStyleOptionViewItem& option, int cardHeight) {
    return {cardWidth(option) + kRightMargin, cardHeight + kSpacing};
}

// Leaves the painter saved and moved, so that (0, 0) is the card's corner. The caller draws in
// card coordinates and must call restore() afterwards.
QRect CardDelegate::beginCard(QPainter& painter, const QStyleOptionViewItem& option) {
    const AppPalette c = AppPalette::of(option.widget);
    const QRect card = cardRect(option.rect);
    painter.save();
    painter.translate(card.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(c.borderSubtle, 1.0));
    painter.setBrush(c.card);
    // The half-pixel inset centres the one-pixel outline on whole pixels, so it stays sharp and
    // inside the card.
    painter.drawRoundedRect(QRectF(0, 0, card.width(), card.height()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    return card;
}

// An empty name means no button. The size is the side of a square.
void CardDelegate::setRowButton(const QString& chineseName, int size) {
    rowButton_ = chineseName;
    rowButtonSize_ = size;
}

QPoint CardDelegate::rowButtonPosition(const QRect& row, const QFont&) const { return cardRect(row).topRight(); }

QList<PaintedButton> CardDelegate::paintedButtons(const QModelIndex&, const QRect& row) const {
    if (rowButton_.isEmpty())
        return {};
    const auto* view = qobject_cast<const QWidget*>(parent());
    const QFont font = view ? view->font() : QFont();
    return {{AppStrings::translate(rowButton_), QRect(rowButtonPosition(row, font), QSize(rowButtonSize_, rowButtonSize_)),
             true}};
}

// A row has at most this one button, so the button number is not needed.
void CardDelegate::pressPaintedButton(const QModelIndex& index, int) { emit rowButtonPressed(index.row()); }

CardListView::CardListView(QWidget* parent) : QListView(parent) {
    markPaintedButtonView(this);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Heights follow the width.
    setResizeMode(QListView::Adjust);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    followTheme(this, QStringLiteral("card"), [this] { viewport()->update(); });
    // Labels are painted in the language shown; their widths change the heights.
    followLanguage(this, QStringLiteral("card-rows"), [this] {
        // Cached measures go first, or the new layout would reuse heights from the old language.
        if (auto* cards = qobject_cast<CardDelegate*>(itemDelegate()))
            cards->clearCache();
        doItemsLayout();
    });
}

void CardListView::setFitted(bool fitted) {
    fitted_ = fitted;
    setVerticalScrollBarPolicy(fitted ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    if (fitted) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Undoes the fixed height of fitted mode, which pins both the minimum and the maximum.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    doItemsLayout();
}

void CardListView::updateGeometries() {
    QListView::updateGeometries();
    if (fitted_) {
        // -1 before the first rows are laid out.
        const int height = std::max(0, contentsSize().height());
        // Resizing brings another geometry update, so an unchanged height is left alone and the
        // cycle ends.
        if (height != this->height())
            setFixedHeight(height);
    }
    emit rowsMoved();
}

void CardListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    emit rowsMoved();
}
