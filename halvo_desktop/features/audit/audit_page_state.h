// What the audit page shows, without widgets: the loaded records, the search
// and six dropdown values, the rows that pass them, the counts and each
// dropdown's choices. The page renders it and forwards input to it.
#pragma once

#include <array>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "features/audit/audit_repository.h"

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

class AuditPageState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool loading() const { return loading_; }
    const std::optional<AuditSnapshot>& snapshot() const { return snapshot_; }
    // How many snapshots have been applied: the same rows of a newer one are
    // other records.
    int snapshotCount() const { return snapshotCount_; }
    const QList<OperationLogView>& logs() const;
    const AuditFilters& filters() const { return filters_; }
    // Indexes into logs() that pass the filters, in its order.
    const QList<int>& rows() const { return rows_; }
    const QStringList& options(AuditFilterField field) const { return options_[int(field)]; }
    int shownCount() const { return int(rows_.size()); }
    int totalCount() const { return int(logs().size()); }
    int failedCount() const { return snapshot_ ? snapshot_->failedCount() : 0; }
    int highRiskCount() const { return snapshot_ ? snapshot_->highRiskCount() : 0; }
    // The snapshot's problem, shown in the banner.
    std::optional<QString> message() const { return snapshot_ ? snapshot_->message : std::nullopt; }
    // The line under the title, in the source language.
    QString headerText() const;

    // Asks the core for the newest records; the filters stay.
    void reload();
    // What a reload answers with; the filters apply to it at once.
    void applySnapshot(const AuditSnapshot& snapshot);
    void setSearch(const QString& text);
    void setFilter(AuditFilterField field, const QString& value);
    void clearFilters();

signals:
    // Anything shown changed: loading, records, filters or rows.
    void changed();
    void snapshotApplied();

private:
    void refilter();
    void refreshOptions();

    AuditRepository repository_;
    std::optional<AuditSnapshot> snapshot_;
    bool loading_ = true;
    int snapshotCount_ = 0;
    AuditFilters filters_;
    // What the search looks through, made once per snapshot.
    QStringList searchTexts_;
    QList<int> rows_;
    std::array<QStringList, kAuditFilterCount> options_;
};
