// What the customers and projects page shows, without widgets: the loaded
// lists, the search, the customers and projects that pass it, the counts and
// whether a load runs. The page renders it and forwards input to it.
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include "features/cmdb/cmdb_repository.h"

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

class CmdbPageState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const CmdbRepository& repository() const { return repository_; }
    bool loading() const { return loading_; }
    const std::optional<CmdbSnapshot>& snapshot() const { return snapshot_; }
    // How many snapshots have been applied: a newer one is rebuilt.
    int snapshotCount() const { return snapshotCount_; }
    const std::optional<QString>& error() const { return error_; }
    // The snapshot's problem, else the last change's error.
    std::optional<QString> bannerText() const;
    const QString& searchText() const { return searchText_; }
    CmdbFilter filter() const { return CmdbFilter(searchText_); }

    // The customers the search keeps, and the projects shown under one.
    QList<CustomerView> shownCustomers() const;
    QList<ProjectView> shownProjects(const CustomerView& customer) const;
    int customerTotal() const;
    int projectTotal() const;
    int shownCustomerCount() const { return shownCustomers_; }
    int shownProjectCount() const { return shownProjects_; }
    // The line beside the title, in the source language.
    QString summaryText() const;

    void setSearch(const QString& text);
    // Asks the core for both lists; the search stays. then runs once the
    // snapshot is applied.
    void reload(std::function<void()> then = {});
    void applySnapshot(const CmdbSnapshot& snapshot);
    // A change is sent: the page waits as while loading.
    void beginMutation();
    void failMutation(const QString& error);

signals:
    // Anything shown changed.
    void changed();
    // After every load has been applied.
    void snapshotApplied();

private:
    void recount();

    CmdbRepository repository_;
    std::optional<CmdbSnapshot> snapshot_;
    bool loading_ = true;
    int snapshotCount_ = 0;
    std::optional<QString> error_;
    QString searchText_;
    int shownCustomers_ = 0;
    int shownProjects_ = 0;
};
