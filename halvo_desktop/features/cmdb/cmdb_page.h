// The customers and projects page: each customer with its projects, a search
// over both, and adding, editing and deleting them.
#pragma once

#include <functional>
#include <optional>

#include <QFrame>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "client/state/page_context_helper.h"
#include "features/cmdb/cmdb_repository.h"
#include "ui/widgets/page_parts.h"

class AppText;
class DarkCountSummary;
class DarkInfoBanner;
class ElidedText;
class IconButton;
class LoadingPanel;
class NoticeArea;
class PageButton;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QuickPromptMenu;
class QStackedWidget;
class ClampedText;

// What the search keeps of the loaded lists.
struct CmdbFilter {
    // Trimmed and lower-cased; empty means no search.
    QString query;

    explicit CmdbFilter(const QString& text);
    bool active() const { return !query.isEmpty(); }
    bool matchesCustomer(const CustomerView& customer) const;
    bool matchesProject(const ProjectView& project) const;
    QList<CustomerView> filteredCustomers(const std::optional<CmdbSnapshot>& snapshot) const;
    QList<ProjectView> projectsForCustomer(const std::optional<CmdbSnapshot>& snapshot,
                                           const CustomerView& customer) const;
    int filteredProjectCount(const std::optional<CmdbSnapshot>& snapshot) const;
};

class CmdbSearchBar : public QWidget {
    Q_OBJECT
public:
    explicit CmdbSearchBar(QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    IconButton* clearTextButton() const { return clearText_; }
    IconButton* clearFiltersButton() const { return clearFilters_; }
    DarkCountSummary* countSummary() const { return count_; }
    void setCounts(int shown, int total, bool filtered);
    // True while the controls stand beside the field.
    bool singleRow() const { return singleRow_; }

signals:
    void textChanged(const QString& text);
    void clearRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLineEdit* field_;
    IconButton* clearText_;
    IconButton* clearFilters_;
    DarkCountSummary* count_;
    QBoxLayout* layout_;
    bool singleRow_ = true;
};

class ProjectChip : public CardFrame {
    Q_OBJECT
public:
    explicit ProjectChip(const ProjectView& project, QWidget* parent = nullptr);

    const ProjectView& project() const { return project_; }
    IconButton* editButton() const { return edit_; }
    IconButton* deleteButton() const { return delete_; }
    QuickPromptMenu* quickPromptMenu() const { return menu_; }

signals:
    void editRequested();
    void deleteRequested();

private:
    ProjectView project_;
    IconButton* edit_;
    IconButton* delete_;
    QuickPromptMenu* menu_;
};

class CustomerSection : public CardFrame {
    Q_OBJECT
public:
    CustomerSection(const CustomerView& customer, const QList<ProjectView>& projects, QWidget* parent = nullptr);

    const CustomerView& customer() const { return customer_; }
    // Shows these projects (by id) and hides the others.
    void showProjects(const QList<ProjectView>& shown);
    QList<ProjectChip*> shownChips() const;
    QString countText() const;
    QLabel* noProjectsLine() const { return noProjects_; }
    IconButton* editButton() const { return edit_; }
    IconButton* deleteButton() const { return delete_; }
    QuickPromptMenu* quickPromptMenu() const { return menu_; }

signals:
    void editRequested();
    void deleteRequested();
    void editProjectRequested(const ProjectView& project);
    void deleteProjectRequested(const ProjectView& project);

private:
    CustomerView customer_;
    QList<ProjectChip*> chips_;
    AppText* count_;
    QLabel* noProjects_;
    QWidget* chipArea_;
    IconButton* edit_;
    IconButton* delete_;
    QuickPromptMenu* menu_;
};

class CmdbPage : public QWidget {
    Q_OBJECT
public:
    explicit CmdbPage(PageContextBus* bus, QWidget* parent = nullptr);
    ~CmdbPage() override;

    bool loading() const { return loading_; }
    const std::optional<CmdbSnapshot>& snapshot() const { return snapshot_; }
    const std::optional<QString>& error() const { return error_; }
    CmdbFilter filter() const;

    // The header's summary before translation.
    QString summarySource() const;
    CmdbSearchBar* searchBar() const { return searchBar_; }
    DarkInfoBanner* banner() const { return banner_; }
    NoticeArea* notices() const { return notices_; }
    PageButton* addCustomerButton() const { return addCustomer_; }
    PageButton* addProjectButton() const { return addProject_; }
    IconButton* refreshButton() const { return refresh_; }
    // The body shown: the loading, empty, filtered-empty panel or the list.
    QWidget* shownBody() const;
    QWidget* loadingPanel() const;
    QWidget* emptyPanel() const { return empty_; }
    QWidget* emptyFilteredPanel() const { return emptyFiltered_; }
    QWidget* listPanel() const { return listArea_; }
    QList<CustomerSection*> shownSections() const;

    void reload();
    void showAddCustomerDialog();
    void showEditCustomerDialog(const CustomerView& customer);
    void deleteCustomer(const CustomerView& customer);
    void showAddProjectDialog();
    void showEditProjectDialog(const ProjectView& project);
    void deleteProject(const ProjectView& project);
    void clearFilters();

signals:
    // After every load has been applied (tests wait on it).
    void snapshotApplied();

private:
    using Done = std::function<void(std::exception_ptr)>;
    using Action = std::function<void(Done)>;

    void loadSnapshot(std::function<void()> then = {});
    void runMutation(Action action, const QString& notice);
    void runCreate(Action action, const QString& kind);
    void buildSections();
    void applyFilter();
    void refreshChrome();

    PageContextPublisher publisher_;
    CmdbRepository repository_;
    std::optional<CmdbSnapshot> snapshot_;
    bool loading_ = true;
    std::optional<QString> error_;

    AppText* summary_;
    PageButton* addProject_;
    PageButton* addCustomer_;
    IconButton* refresh_;
    CmdbSearchBar* searchBar_;
    DarkInfoBanner* banner_;
    QStackedWidget* body_;
    LoadingPanel* loadingPanel_;
    QWidget* empty_;
    QWidget* emptyFiltered_;
    QWidget* listArea_;
    QWidget* list_;
    QList<CustomerSection*> sections_;
    NoticeArea* notices_;
};
