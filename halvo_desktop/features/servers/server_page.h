// The servers section: counts, search and add in the top bar, status chips,
// dropdowns and the view switch in the filter bar, the banner, the workspace
// and, over it, the drawer of one server. The page owns only its filters,
// search, view and drawer; it renders the servers state (the list, the
// selection) and hands every action that changes data to it.
#pragma once

#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "client/state/page_context_helper.h"
#include "features/servers/server_records.h"
#include "features/servers/server_workspace.h"

class DarkFilterDropdown;
class DarkInfoBanner;
class DarkServerDetailDrawer;
class AppText;
class IconButton;
class PageButton;
class QAction;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class ServersState;

// "正常", "注意", "异常", "离线": the filter's values and the searched words.
QString serverStatusLabel(ServerStatus status);

// Name, host, user, customer, project, environment, system, status label,
// tags and each service's name, type and port, joined by blanks and
// lower-cased.
QString serverSearchText(const ServerView& server);

struct ServerFilters {
    QString search;
    QString customer;
    QString project;
    QString environment;
    QString status;

    // The search trimmed and lower-cased.
    QString query() const { return search.trimmed().toLower(); }
    bool hasActive() const;
    // searchText: serverSearchText of the server, computed once per list.
    bool matches(const ServerView& server, const QString& searchText) const;
};

// One dropdown's options: trimmed, without empties and repeats, sorted by
// code units, with the current value kept.
QStringList serverFilterOptions(const QStringList& values, const QString& current);

// A status chip: a dot, the label, two blanks and the count.
class DarkStatusFilterChip : public QAbstractButton {
    Q_OBJECT
public:
    DarkStatusFilterChip(const QString& label, QColor (*dot)(const QObject*), QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    int count() const { return count_; }
    void setCount(int count);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    // As shown: the translated label, two blanks, the count.
    QString shownText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The page decides which chip is selected; a click only asks.
    void nextCheckState() override {}

private:
    QString label_;
    QColor (*dot_)(const QObject*);
    int count_ = 0;
    bool selected_ = false;
};

// The three-way view switch.
class PrototypeViewMode : public QWidget {
    Q_OBJECT
public:
    explicit PrototypeViewMode(QWidget* parent = nullptr);

    void setView(ServerOverviewView view);
    ServerOverviewView view() const { return view_; }
    QAbstractButton* segment(ServerOverviewView view) const;

signals:
    void viewChosen(ServerOverviewView view);

private:
    ServerOverviewView view_ = ServerOverviewView::cards;
    QList<QAbstractButton*> segments_;
};

// What the page shows of the servers state.
struct ServerPageInputs {
    std::shared_ptr<const LoadServersResult> result;
    bool loading = false;
    std::optional<QString> errorText;
    // The selected server (the selected id, else the first).
    std::optional<QString> selectedServerId;
    std::optional<QString> refreshingServerId;
    // Add and edit show only once a server dialog exists.
    bool canEditServers = false;
};

class ServerPage : public QWidget {
    Q_OBJECT
public:
    // Shows `state` as it changes and forwards reload, selection, scan, add,
    // edit and delete to it; the open-elsewhere requests stay signals.
    ServerPage(ServersState* state, PageContextBus* bus, QWidget* parent = nullptr);
    // Fed by hand through setInputs; every request is only a signal.
    explicit ServerPage(PageContextBus* bus, QWidget* parent = nullptr);
    ~ServerPage() override;

    void setInputs(const ServerPageInputs& inputs);
    const ServerPageInputs& inputs() const { return inputs_; }
    PageContextBus* pageContextBus() const { return publisher_.pageContextBus(); }

    // ---- state and parts, for tests ----
    const ServerFilters& filters() const { return filters_; }
    ServerOverviewView view() const { return view_; }
    const std::optional<QString>& detailServerId() const { return detailServerId_; }
    const QList<const ServerView*>& filteredServers() const { return filtered_; }
    void setFilter(QString ServerFilters::*field, const QString& value);
    void setView(ServerOverviewView view);
    void selectServerForDetail(const QString& id);
    void clearFilters();

    QLineEdit* searchField() const { return search_; }
    QAction* searchClearAction() const { return searchClear_; }
    AppText* countText() const { return count_; }
    IconButton* addButton() const { return add_; }
    PageButton* reloadButton() const { return reload_; }
    const QList<DarkStatusFilterChip*>& statusChips() const { return chips_; }
    DarkFilterDropdown* customerDropdown() const { return customer_; }
    DarkFilterDropdown* projectDropdown() const { return project_; }
    DarkFilterDropdown* environmentDropdown() const { return environment_; }
    QLabel* matchCount() const { return matchCount_; }
    IconButton* clearFiltersButton() const { return clearFilters_; }
    PrototypeViewMode* viewSwitch() const { return viewSwitch_; }
    DarkInfoBanner* messageBanner() const { return banner_; }
    ServerWorkspace* workspace() const { return workspace_; }
    // Null while no drawer shows.
    DarkServerDetailDrawer* drawer() const { return drawer_; }
    QWidget* scrim() const { return scrim_; }

signals:
    void reloadRequested();
    void addServerRequested();
    void selectServerRequested(const QString& serverId);
    void editServerRequested(const QString& serverId);
    void deleteServerRequested(const QString& serverId);
    void refreshStatusRequested(const QString& serverId);
    void openScanRequested(const QString& serverId);
    void openSshRequested(const QString& serverId);
    void openSftpRequested(const QString& serverId);
    void openAuditRequested(const QString& serverId);
    void openServiceRequested(const QString& serverId, const QString& serviceName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showState();
    QWidget* buildTopBar();
    QWidget* buildFilterBar();
    // One line while everything fits, else the search and the filter tools
    // move to a second line; dropdowns that still do not fit fold into a menu.
    void fitToWidth();
    void showFilterMenu();
    void redraw();
    void redrawDrawer();
    void placeDrawer();
    void closeDrawer();
    void pushContext();
    const QList<ServerView>& servers() const;

    PageContextPublisher publisher_;
    // Outlives the page (the dashboard keeps it across sections).
    ServersState* state_ = nullptr;
    ServerPageInputs inputs_;
    int generation_ = 0;
    // Of the whole list, worked out once per list: each server's
    // serverSearchText, the status counts and the dropdowns' options.
    QStringList searchTexts_;
    int statusCounts_[5] = {};
    QStringList customerOptions_, projectOptions_, environmentOptions_;
    ServerFilters filters_;
    ServerOverviewView view_ = ServerOverviewView::cards;
    std::optional<QString> detailServerId_;
    QList<const ServerView*> filtered_;

    QLineEdit* search_ = nullptr;
    QAction* searchClear_ = nullptr;
    AppText* count_ = nullptr;
    IconButton* add_ = nullptr;
    PageButton* reload_ = nullptr;
    QList<DarkStatusFilterChip*> chips_;
    DarkFilterDropdown* customer_ = nullptr;
    DarkFilterDropdown* project_ = nullptr;
    DarkFilterDropdown* environment_ = nullptr;
    QLabel* matchCount_ = nullptr;
    IconButton* clearFilters_ = nullptr;
    PrototypeViewMode* viewSwitch_ = nullptr;
    PageButton* filterMenu_ = nullptr;
    QWidget* filterTools_ = nullptr;
    QWidget* chipStrip_ = nullptr;
    QWidget* title_ = nullptr;
    QHBoxLayout* topLine_ = nullptr;
    QHBoxLayout* searchLine_ = nullptr;
    QHBoxLayout* filterLine_ = nullptr;
    QHBoxLayout* toolsLine_ = nullptr;
    DarkInfoBanner* banner_ = nullptr;
    QWidget* stage_ = nullptr;
    ServerWorkspace* workspace_ = nullptr;
    QWidget* scrim_ = nullptr;
    DarkServerDetailDrawer* drawer_ = nullptr;
};
