// What the services page shows, without widgets: the loaded services, the
// server, type and search filters, the services that pass them, the counts,
// each dropdown's choices, the operation options and whether a load or an
// action runs. The page renders it and forwards input to it.
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "features/services/service_repository.h"

// The values trimmed, blanks dropped, each once, sorted by code units; a
// current choice the values lack is added, so it is still offered.
QStringList serviceOptions(const QStringList& values, const QString& current);

// Exact server and type filters (empty: any), then the search text,
// trimmed and lower-cased, within the service's eleven fields joined by
// single spaces, so a query may span two neighbouring fields.
bool matchesServiceFilters(const ManagedServiceView& service, const QString& serverFilter, const QString& typeFilter,
                           const QString& searchText);

// The operation options as numbers, once both are in range.
struct ServiceOperationLimits {
    int timeoutSeconds = 30;
    int lines = 200;
};

class ServicesPageState : public QObject {
    Q_OBJECT
public:
    // serverFilter is a server's name and searchText a service's name, each
    // empty for none.
    ServicesPageState(const QString& serverFilter, const QString& searchText, QObject* parent = nullptr);

    const ServiceRepository& repository() const { return repository_; }
    bool loading() const { return loading_; }
    bool operating() const { return operating_; }
    const std::optional<ServiceSnapshot>& snapshot() const { return snapshot_; }
    // How many snapshots have been applied: the same rows of a newer one are
    // other services.
    int snapshotCount() const { return snapshotCount_; }
    const std::optional<QString>& error() const { return error_; }
    // The snapshot's problem, else the last action's error.
    std::optional<QString> bannerText() const;

    const QString& serverFilter() const { return serverFilter_; }
    const QString& typeFilter() const { return typeFilter_; }
    const QString& searchText() const { return searchText_; }
    bool filtered() const;
    const QList<ManagedServiceView>& services() const;
    // Indexes into services() that pass the filters, in its order.
    const QList<int>& rows() const { return rows_; }
    QList<ManagedServiceView> shownServices() const;
    int shownCount() const { return int(rows_.size()); }
    int totalCount() const { return int(services().size()); }
    const QStringList& serverOptions() const { return serverOptions_; }
    const QStringList& typeOptions() const { return typeOptions_; }
    // The line under the title, in the source language.
    QString countText() const;
    // The service a user last acted on or hovered, by id; kept across
    // reloads while that service still exists.
    const QString& selectedId() const { return selectedId_; }
    void select(const QString& id);

    const QString& timeoutText() const { return timeoutText_; }
    const QString& logLinesText() const { return logLinesText_; }
    void setOperationOptions(const QString& timeoutSeconds, const QString& logLines);
    // Both options checked for every action, so nothing leaves with a bad
    // value; a bad one becomes the error.
    std::optional<ServiceOperationLimits> checkedLimits();

    // The host's inputs: when either differs from the last ones passed, both
    // become the server filter and the search text; the type filter stays.
    void setInputs(const QString& serverFilter, const QString& searchText);
    void setSearch(const QString& text);
    void setServerFilter(const QString& server);
    void setTypeFilter(const QString& type);
    void clearFilters();

    // Asks the core for the services; the filters and the selection stay.
    // then runs once the snapshot is applied.
    void reload(std::function<void()> then = {});
    // Data changed elsewhere: load now, or once more after the running load.
    void dataChanged();
    // What a load answers with.
    void applySnapshot(const ServiceSnapshot& snapshot);
    // A change is sent: the page waits as while loading.
    void beginMutation();
    void failMutation(const QString& error);
    void setOperating(bool operating);
    void setError(std::optional<QString> error);

signals:
    // Anything shown changed.
    void changed();
    // After every load has been applied.
    void snapshotApplied();

private:
    void refilter();

    ServiceRepository repository_;
    std::optional<ServiceSnapshot> snapshot_;
    bool loading_ = true;
    bool operating_ = false;
    bool changedDuringLoad_ = false;
    int snapshotCount_ = 0;
    std::optional<QString> error_;
    QString serverFilter_;
    QString typeFilter_;
    QString searchText_;
    QString inputServerFilter_;
    QString inputSearchText_;
    QString selectedId_;
    QString timeoutText_ = QStringLiteral("30");
    QString logLinesText_ = QStringLiteral("200");
    QList<int> rows_;
    QStringList serverOptions_;
    QStringList typeOptions_;
};
