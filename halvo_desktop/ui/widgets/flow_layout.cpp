/*
 * Measures and arranges with the same pass: place() walks the items, wraps where the width ends
 * and returns the height used, and moves the items when apply is set. A height query thus follows
 * the same wrapping as the geometry set later. The layout owns its items until takeAt() hands one
 * over.
 */
#include "ui/widgets/flow_layout.h"

#include <QWidget>

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // takeAt(0) returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size())
        return nullptr;
    return items_.takeAt(index);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int FlowLayout::place(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    // The current line's placements, shifted right at its end when asked.
    QList<std::pair<QLayoutItem*, QRect>> line;
    const auto flush = [&] {
        // In a width of 300, two items of 100 with a gap of 8 end at 207, so the line moves right
        // by 299 - 207 = 92. An item wider than the area gives a negative shift, held at 0 below.
        const int shift = rightAligned_ && !line.isEmpty() ? area.right() + 1 - line.back().second.right() - 1 : 0;
        if (apply) {
            for (const auto& [item, box] : line)
                item->setGeometry(box.translated(std::max(0, shift), 0));
        }
        line.clear();
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        QSize hint = item->sizeHint();
        if (item->hasHeightForWidth())
            hint.setHeight(item->heightForWidth(hint.width()));
        // The first item of a line stays there however wide it is. right() is the last pixel
        // inside, hence the + 1: an item ending flush with the area still fits.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            flush();
            x = area.x();
            y += lineHeight + vSpacing_;
            lineHeight = 0;
        }
        line.push_back({item, QRect(QPoint(x, y), hint)});
        x += hint.width() + hSpacing_;
        lineHeight = std::max(lineHeight, hint.height());
    }
    flush();
    return y + lineHeight - rect.y() + contentsMargins().bottom();
}
