// The audit page: the newest operation-log records as cards, narrowed in the
// page by a search over their fields and six dropdowns.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "client/state/page_context_helper.h"
#include "features/audit/audit_page_state.h"
#include "ui/widgets/card_list.h"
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
class AuditLogModel : public CardListModel<OperationLogView> {
public:
    explicit AuditLogModel(QObject* parent = nullptr);

    const OperationLogView& logAt(int row) const { return recordAt(row); }
};

// Paints each record as a card.
class AuditRowDelegate : public CardDelegate {
    Q_OBJECT
public:
    explicit AuditRowDelegate(QObject* parent = nullptr);
    ~AuditRowDelegate() override;

    void clearCache() override;
    // The quick-prompt menu's top-left inside a row.
    static QPoint menuPosition(const QRect& row, const QFont& font);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    QPoint rowButtonPosition(const QRect& row, const QFont& font) const override { return menuPosition(row, font); }

private:
    struct Cache;
    // Layouts measure every row on each filter; the records do not change.
    std::unique_ptr<Cache> cache_;
};

class AuditLogList : public CardListView {
    Q_OBJECT
public:
    using CardListView::CardListView;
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
