// The audit page: the newest operation-log records as cards, narrowed in the
// page by a search over their fields and six dropdowns.
#pragma once

#include <array>
#include <optional>

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>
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

// One record, painted as a whole: a list holds a hundred of these, and one
// widget per card keeps building, filtering and repainting cheap.
class AuditLogCard : public QWidget {
    Q_OBJECT
public:
    explicit AuditLogCard(const OperationLogView& log, QWidget* parent = nullptr);

    const OperationLogView& log() const { return log_; }
    // What the search looks through, made once.
    const QString& searchText() const { return searchText_; }
    // The command, else the paths; empty when neither is shown.
    QString commandText() const;
    // The operation, status and risk as shown, in the language shown.
    QString operationLabel() const;
    QString statusLabel() const;
    QString riskLabel() const;
    QStringList metaTexts() const;
    // "customer / project", or empty when the record has neither.
    QString bindingText() const;
    QuickPromptMenu* quickPromptMenu() const { return menu_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Meta {
        QString icon;
        QString text;
    };
    struct Box {
        QRect rect;
        QStringList lines;
    };
    // Where everything goes at one width.
    struct Geometry {
        int width = -1;
        int height = 0;
        QList<QRect> metaRects;
        QRect binding;
        Box command;
        QRect reason;
        Box output;
    };
    const Geometry& geometryFor(int width) const;
    QList<Meta> metas() const;
    void relabel();

    OperationLogView log_;
    QString searchText_;
    QuickPromptMenu* menu_;
    // Layouts ask at a few widths, over and over.
    mutable QList<Geometry> geometries_;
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
    QWidget* listPanel() const { return listArea_; }
    QList<AuditLogCard*> shownCards() const;

    void reload();
    void clearFilters();

signals:
    void snapshotApplied();

private:
    void buildCards();
    void applyFilters();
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
    QWidget* listArea_;
    QWidget* list_;
    QList<AuditLogCard*> cards_;
};
