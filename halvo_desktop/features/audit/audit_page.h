// The audit page: the newest operation-log records as cards, narrowed in the
// page by a search over their fields and six dropdowns.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include <QAbstractListModel>
#include <QFrame>
#include <QList>
#include <QListView>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include "client/state/page_context_helper.h"
#include "features/audit/audit_page_state.h"
#include "ui/widgets/search_filter_bar.h"

class DarkCountSummary;
class DarkFilterDropdown;
class DarkInfoBanner;
class IconButton;
class ListPageScaffold;
class QBoxLayout;
class QLineEdit;
class QuickPromptMenu;

// What a record shows besides its labels: the command, else the paths
// (empty when neither is set); the meta line's texts; "customer / project",
// or empty when the record has neither.
QString auditCommandText(const OperationLogView& log);
QStringList auditMetaTexts(const OperationLogView& log);
QString auditBindingText(const OperationLogView& log);
// The painted texts for assistive tools: operation, status and risk as the
// name, the rest as the description.
QString auditRecordName(const OperationLogView& log);
QString auditRecordDescription(const OperationLogView& log);

// The shown records: rows of the snapshot, in its order.
class AuditLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(const QList<OperationLogView>* logs, QList<int> rows);
    const OperationLogView& logAt(int row) const { return (*logs_)[rows_[row]]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const QList<OperationLogView>* logs_ = nullptr;
    QList<int> rows_;
};

// Paints each record as a card; one view for the whole list keeps building,
// filtering and repainting a hundred records cheap.
class AuditRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit AuditRowDelegate(QObject* parent = nullptr);
    ~AuditRowDelegate() override;

    // Forgets the measured cards: the records, language or font changed.
    void clearCache();

    // The gap below each card and the room kept right of it.
    static constexpr int kSpacing = 10;
    static constexpr int kRightMargin = 4;
    // The card's rect inside its row.
    static QRect cardRect(const QRect& row);
    // The quick-prompt menu's top-left inside a row.
    static QPoint menuPosition(const QRect& row, const QFont& font);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    struct Cache;
    // Layouts measure every row on each filter; the records do not change.
    std::unique_ptr<Cache> cache_;
};

// The list that lays the cards out at its width; it tells the page when rows
// move so the hover menu can follow.
class AuditLogList : public QListView {
    Q_OBJECT
public:
    explicit AuditLogList(QWidget* parent = nullptr);

signals:
    void rowsMoved();

protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
};

class AuditFilterBar : public SearchFilterBar {
    Q_OBJECT
public:
    explicit AuditFilterBar(QWidget* parent = nullptr);

    DarkFilterDropdown* dropdown(AuditFilterField field) const { return dropdowns_[int(field)]; }

signals:
    void filterChosen(AuditFilterField field, const QString& value);

private:
    std::array<DarkFilterDropdown*, kAuditFilterCount> dropdowns_{};
};

class AuditPage : public QWidget {
    Q_OBJECT
public:
    explicit AuditPage(PageContextBus* bus, QWidget* parent = nullptr, const QString& initialQuery = {});
    ~AuditPage() override;

    // A different query replaces the search text; the dropdowns stay.
    void setInitialQuery(const QString& query);

    AuditPageState* state() const { return state_; }
    bool loading() const { return state_->loading(); }
    const std::optional<AuditSnapshot>& snapshot() const { return state_->snapshot(); }
    const AuditFilters& filters() const { return state_->filters(); }
    QString headerSource() const;
    AuditFilterBar* filterBar() const { return filterBar_; }
    DarkInfoBanner* banner() const;
    IconButton* refreshButton() const { return refresh_; }
    QWidget* shownBody() const;
    QWidget* loadingPanel() const;
    QWidget* emptyPanel() const;
    QWidget* emptyFilteredPanel() const;
    QWidget* listPanel() const { return list_; }
    AuditLogList* listView() const { return list_; }
    // The shown records, empty unless the list is shown.
    QList<OperationLogView> shownLogs() const;
    // One menu for the list, over the row under the pointer.
    QuickPromptMenu* quickPromptMenu() const { return menu_; }

    void reload();
    void clearFilters();

signals:
    void snapshotApplied();

private:
    void render();
    void placeMenu();

    PageContextPublisher publisher_;
    AuditPageState* state_;
    QString initialQuery_;
    // What the dropdowns hold, so an unchanged list is not rebuilt.
    std::array<QStringList, kAuditFilterCount> options_;
    QList<int> shownRows_;
    int shownSnapshot_ = 0;

    ListPageScaffold* scaffold_;
    IconButton* refresh_;
    AuditFilterBar* filterBar_;
    AuditLogList* list_;
    AuditLogModel* model_;
    AuditRowDelegate* delegate_;
    QuickPromptMenu* menu_;
    int menuRow_ = 0;
};
