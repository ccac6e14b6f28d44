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
#include "features/cmdb/cmdb_page_state.h"
#include "features/cmdb/cmdb_repository.h"
#include "ui/widgets/search_filter_bar.h"
#include "ui/widgets/page_parts.h"

class AppText;
class DarkInfoBanner;
class ElidedText;
class IconButton;
class ListPageScaffold;
class NoticeArea;
class PageButton;
class QLabel;
class QuickPromptMenu;
class ClampedText;

// The search row with no dropdowns of its own.
class CmdbSearchBar : public SearchFilterBar {
    Q_OBJECT
public:
    explicit CmdbSearchBar(QWidget* parent = nullptr);
};

// The edit and delete signals carry no project, so a receiver reads project() on the chip that
// sent them to learn which one is meant.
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
    // A copy held by value, so it stays readable after the state replaces its snapshot, but it
    // does not follow later changes to the project.
    ProjectView project_;
    IconButton* edit_;
    IconButton* delete_;
    QuickPromptMenu* menu_;
};

// One card for one customer, holding a chip per project. It repeats edit and delete requests in
// two forms: those about the customer carry nothing, since customer() tells which, while those
// about a project must name it because a section can hold several.
class CustomerSection : public CardFrame {
    Q_OBJECT
public:
    CustomerSection(const CustomerView& customer, const QList<ProjectView>& projects, QWidget* parent = nullptr);

    const CustomerView& customer() const { return customer_; }
    // Shows these projects (by id) and hides the others.
    void showProjects(const QList<ProjectView>& shown);
    // The chips left visible by the last showProjects(), as opposed to chips_, which also keeps
    // the hidden ones.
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

// The widget side of the page. Data, search text and busy flag live in CmdbPageState, and the
// accessors below forward to it, so the page holds no second copy that could drift from it.
class CmdbPage : public QWidget {
    Q_OBJECT
public:
    explicit CmdbPage(PageContextBus* bus, QWidget* parent = nullptr);
    ~CmdbPage() override;

    CmdbPageState* state() const { return state_; }
    // True from construction until the first snapshot is applied, because the state starts out
    // loading. It is also true while a change is being sent, not just during a load.
    bool loading() const { return state_->loading(); }
    // A reference into the state, whose content the next applied snapshot overwrites. Copy what
    // must outlive a reload.
    const std::optional<CmdbSnapshot>& snapshot() const { return state_->snapshot(); }
    // Set by a failed change. A failed load is not found here: it arrives as the message inside
    // snapshot().
    const std::optional<QString>& error() const { return state_->error(); }
    // Built anew from the search text on each call, so a filter kept by the caller does not follow
    // later typing.
    CmdbFilter filter() const { return state_->filter(); }

    // The header's summary before translation.
    QString summarySource() const;
    CmdbSearchBar* searchBar() const { return searchBar_; }
    DarkInfoBanner* banner() const;
    NoticeArea* notices() const { return notices_; }
    PageButton* addCustomerButton() const { return addCustomer_; }
    PageButton* addProjectButton() const { return addProject_; }
    IconButton* refreshButton() const { return refresh_; }
    // The body shown: the loading, empty, filtered-empty panel or the list.
    QWidget* shownBody() const;
    QWidget* loadingPanel() const;
    QWidget* emptyPanel() const;
    QWidget* emptyFilteredPanel() const;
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

    // The action is handed a callback to report through instead of returning a result, so the
    // outcome may come after this call has returned.
    void runMutation(Action action, const QString& notice);
    void runCreate(Action action, const QString& kind);
    void buildSections();
    void render();

    PageContextPublisher publisher_;
    CmdbPageState* state_;
    // Starts at 0 like the state's snapshotCount(), so the first applied snapshot, number 1,
    // already counts as newer than what is built.
    int builtSnapshot_ = 0;

    ListPageScaffold* scaffold_;
    PageButton* addProject_;
    PageButton* addCustomer_;
    IconButton* refresh_;
    CmdbSearchBar* searchBar_;
    QWidget* listArea_;
    QWidget* list_;
    QList<CustomerSection*> sections_;
    NoticeArea* notices_;
};
