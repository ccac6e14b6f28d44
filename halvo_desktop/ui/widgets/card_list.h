// Long lists of records painted as cards: one view, a model over the shown
// rows of a record list, and a delegate that measures each card once per
// width and font. Building, filtering and repainting hundreds of records
// stays cheap, where a widget per record does not.
#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QList>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>

#include "ui/accessible_buttons.h"

class QPainter;

// The shown rows of a record list, in order. The painted texts reach
// assistive tools as the item's name and description.
template <typename Record>
class CardListModel : public QAbstractListModel {
public:
    using Text = QString (*)(const Record&);

    CardListModel(Text name, Text description, QObject* parent = nullptr)
        : QAbstractListModel(parent), name_(name), description_(description) {}

    // The list must outlive the rows or the next call.
    void setRows(const QList<Record>* records, QList<int> rows) {
        beginResetModel();
        records_ = records;
        rows_ = std::move(rows);
        endResetModel();
    }
    const Record& recordAt(int row) const { return (*records_)[rows_[row]]; }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rows_.size())
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return name_(recordAt(index.row()));
        case Qt::AccessibleDescriptionRole:
            return description_(recordAt(index.row()));
        default:
            return {};
        }
    }

private:
    Text name_;
    Text description_;
    const QList<Record>* records_ = nullptr;
    QList<int> rows_;
};

// Each record's measured card, kept while its width and font hold. Keyed by
// the record's address: clear it when the list is rebuilt.
template <typename Record, typename Geometry>
class CardGeometryCache {
public:
    using Measure = Geometry (*)(const Record&, const QFont&, int width);

    explicit CardGeometryCache(Measure measure) : measure_(measure) {}

    const Geometry& of(const Record& record, const QFont& font, int width) {
        Entry& entry = entries_[&record];
        if (entry.width != width || entry.font != font) {
            entry.width = width;
            entry.font = font;
            entry.geometry = measure_(record, font, width);
        }
        return entry.geometry;
    }
    void clear() { entries_.clear(); }

private:
    struct Entry {
        int width = -1;
        QFont font;
        Geometry geometry;
    };
    Measure measure_;
    QHash<const Record*, Entry> entries_;
};

// A card fills its row less the gap below it and the room kept right of it.
// A button the page places over the hovered card only (a quick-prompt menu)
// is offered to assistive tools on every card as the row button.
class CardDelegate : public QStyledItemDelegate, public PaintedButtonSource {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The row button's Chinese name and square size; an empty name offers none.
    void setRowButton(const QString& chineseName, int size);
    QList<PaintedButton> paintedButtons(const QModelIndex& index, const QRect& row) const override;
    void pressPaintedButton(const QModelIndex& index, int button) override;

    static constexpr int kSpacing = 10;
    static constexpr int kRightMargin = 4;
    static QRect cardRect(const QRect& row);

    // Forgets the measured cards: the records, language or font changed.
    virtual void clearCache() = 0;

signals:
    void rowButtonPressed(int row);

protected:
    // The row button's top-left inside a row shown in this font.
    virtual QPoint rowButtonPosition(const QRect& row, const QFont& font) const;

    // The width of a card in the option's view.
    static int cardWidth(const QStyleOptionViewItem& option);
    // The row's size for a card of this height.
    static QSize rowSize(const QStyleOptionViewItem& option, int cardHeight);
    // Paints the card's ground and moves the painter to its top-left (after
    // saving it: the caller restores). Returns the card's rect in the row.
    static QRect beginCard(QPainter& painter, const QStyleOptionViewItem& option);

private:
    QString rowButton_;
    int rowButtonSize_ = 0;
};

// The view of a card list; it says when rows move so a hover control can
// follow. Fitted, it is as tall as its rows and leaves scrolling to the
// page around it.
class CardListView : public QListView {
    Q_OBJECT
public:
    explicit CardListView(QWidget* parent = nullptr);

    void setFitted(bool fitted);

signals:
    void rowsMoved();

protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    bool fitted_ = false;
};
