// The scan jobs as painted cards: server and status, type, start, duration
// and the error, with one quick-prompt menu over the hovered row.
#pragma once

#include <memory>

#include <QHash>
#include <QString>
#include <QStringList>

#include "features/scan/scan_records.h"
#include "ui/widgets/card_list.h"

// Rows of the state's jobs, in order.
class ScanJobModel : public CardListModel<ScanJobView> {
public:
    explicit ScanJobModel(QObject* parent = nullptr);

    const ScanJobView& jobAt(int row) const { return recordAt(row); }
};

// The painted texts for assistive tools: server and status as the name,
// the detail lines and the error as the description.
QString scanJobName(const ScanJobView& job);
QString scanJobDescription(const ScanJobView& job);
// What a job's quick prompts fill in.
QHash<QString, QString> scanJobPromptValues(const ScanJobView& job);

// Paints each job as a card: server and status, type, start, duration and
// the error in danger.
class ScanJobDelegate : public CardDelegate {
    Q_OBJECT
public:
    explicit ScanJobDelegate(QObject* parent = nullptr);
    ~ScanJobDelegate() override;

    void clearCache() override;
    // The quick-prompt menu's top-left inside a row.
    static QPoint menuPosition(const QRect& row, const QFont& font);
    // The error's wrapped lines in a card of this width; none without one.
    static QStringList errorLines(const ScanJobView& job, const QFont& font, int cardWidth);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    QPoint rowButtonPosition(const QRect& row, const QFont& font) const override { return menuPosition(row, font); }

private:
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

class ScanJobList : public CardListView {
    Q_OBJECT
public:
    using CardListView::CardListView;
};
