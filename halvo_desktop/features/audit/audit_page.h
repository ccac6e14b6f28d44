// The audit page: the newest operation-log records as cards, narrowed in the
// page by a search over their fields and six dropdowns.
#pragma once

#include <array>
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
#include "features/audit/audit_repository.h"
#include "ui/widgets/search_filter_bar.h"

class AppText;
class DarkCountSummary;
class DarkFilterDropdown;
class DarkInfoBanner;
class IconButton;
class LoadingPanel;
class QBoxLayout;
class QLineEdit;
class QuickPromptMenu;
class QStackedWidget;

// The six dropdowns, in the bar's order.
enum class AuditFilterField { Actor, Customer, Project, Operation, Status, Risk };
inline constexpr int kAuditFilterCount = 6;

struct AuditFilters {
    QString search;
    std::array<QString, kAuditFilterCount> values;

    bool active() const;
};

// The record's field a dropdown compares with.
const QString& auditFilterValue(const OperationLogView& log, AuditFilterField field);
// The 23 searched texts, joined with blanks and lower-cased.
QString auditSearchText(const OperationLogView& log);
bool matchesAuditFilters(const OperationLogView& log, const AuditFilters& filters);
// One field's values over the records, trimmed, without blanks or doubles,
// sorted; a chosen value stays among them.
QStringList auditOptions(const QList<OperationLogView>& logs, AuditFilterField field, const QString& selected);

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
    using QStyledItemDelegate::QStyledItemDelegate;

    // The gap below each card and the room kept right of it.
    static constexpr int kSpacing = 10;
    static constexpr int kRightMargin = 4;
    // The card's rect inside its row.
    static QRect cardRect(const QRect& row);
    // The quick-prompt menu's top-left inside a row.
    static QPoint menuPosition(const QRect& row, const QFont& font);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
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

    bool loading() const { return loading_; }
    const std::optional<AuditSnapshot>& snapshot() const { return snapshot_; }
    const AuditFilters& filters() const { return filters_; }
    QString headerSource() const;
    AuditFilterBar* filterBar() const { return filterBar_; }
    DarkInfoBanner* banner() const { return banner_; }
    IconButton* refreshButton() const { return refresh_; }
    QWidget* shownBody() const;
    QWidget* loadingPanel() const;
    QWidget* emptyPanel() const { return empty_; }
    QWidget* emptyFilteredPanel() const { return emptyFiltered_; }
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
    void applyFilters();
    void placeMenu();
    void refreshOptions();
    void refreshChrome();

    PageContextPublisher publisher_;
    AuditRepository repository_;
    QString initialQuery_;
    std::optional<AuditSnapshot> snapshot_;
    bool loading_ = true;
    std::optional<QString> error_;
    AuditFilters filters_;
    std::array<QStringList, kAuditFilterCount> options_;
    int shownCount_ = 0;

    AppText* header_;
    IconButton* refresh_;
    AuditFilterBar* filterBar_;
    DarkInfoBanner* banner_;
    QStackedWidget* body_;
    LoadingPanel* loadingPanel_;
    QWidget* empty_;
    QWidget* emptyFiltered_;
    AuditLogList* list_;
    AuditLogModel* model_;
    QuickPromptMenu* menu_;
    int menuRow_ = 0;
    // What the search looks through, made once per snapshot.
    QStringList searchTexts_;
};
