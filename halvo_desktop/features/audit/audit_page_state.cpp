/*
 * Holds the audit page's data and turns the filters into a list of row numbers. A reload marks the
 * state as loading and asks the repository; the answer replaces the snapshot, rebuilds the search
 * texts and choices, and filters again. Changes to the search or the dropdowns run the same filter
 * step over the records already held. That step ends in the changed signal, so derived data has to
 * be up to date before it runs.
 */
#include "features/audit/audit_page_state.h"

#include <algorithm>

bool AuditFilters::active() const {
    // A search of blanks alone counts as no filter, in line with refilter(), which trims the query
    // as well.
    return !search.trimmed().isEmpty() ||
           std::ranges::any_of(values, [](const QString& value) { return !value.isEmpty(); });
}

// Returns a reference into the record, so it is valid just as long as the record is. The return
// after the switch covers a number outside the enum.
const QString& auditFilterValue(const OperationLogView& log, AuditFilterField field) {
    switch (field) {
    case AuditFilterField::Actor:
        return log.actorType;
    case AuditFilterField::Customer:
        return log.customerName;
    case AuditFilterField::Project:
        return log.projectName;
    case AuditFilterField::Operation:
        return log.operationType;
    case AuditFilterField::Status:
        return log.status;
    case AuditFilterField::Risk:
        return log.riskLevel;
    }
    return log.actorType;
}

QString auditSearchText(const OperationLogView& log) {
    // The order matters for searches with a blank in them: command "ls" next to source path "/a"
    // is found by "ls /a". Two fields that are not neighbours do not match that way.
    return QStringList{log.id,
                       log.actorType,
                       log.actorId,
                       log.agentName,
                       log.actorLabel(),
                       log.taskId,
                       log.serverId,
                       log.serverName,
                       log.targetLabel(),
                       log.customerName,
                       log.projectName,
                       log.operationType,
                       log.command,
                       log.sourcePath,
                       log.targetPath,
                       log.exitCode ? QString::number(*log.exitCode) : QString(),
                       log.stdoutSummary,
                       log.stderrSummary,
                       log.status,
                       log.riskLevel,
                       log.reason,
                       log.startedAt,
                       log.finishedAt}
        .join(QLatin1Char(' '))
        .toLower();
}

namespace {

bool passesDropdowns(const OperationLogView& log, const AuditFilters& filters) {
    for (int i = 0; i < kAuditFilterCount; ++i) {
        const QString& wanted = filters.values[i];
        // An empty value means the dropdown does not restrict. The others must all match, exactly
        // and with case.
        if (!wanted.isEmpty() && auditFilterValue(log, AuditFilterField(i)) != wanted)
            return false;
    }
    return true;
}

}  // namespace

// Applies the same rule as refilter() to a single record, but builds the search text on each call.
// A change to the rule belongs in both places.
bool matchesAuditFilters(const OperationLogView& log, const AuditFilters& filters) {
    if (!passesDropdowns(log, filters))
        return false;
    const QString query = filters.search.trimmed().toLower();
    return query.isEmpty() || auditSearchText(log).contains(query);
}

QStringList auditOptions(const QList<OperationLogView>& logs, AuditFilterField field, const QString& selected) {
    QStringList options;
    for (const OperationLogView& log : logs) {
        const QString value = auditFilterValue(log, field).trimmed();
        if (!value.isEmpty())
            options.push_back(value);
    }
    // Keeps the choice selectable after a reload brings no record with it. Values b, a, b with c
    // selected give a, b, c.
    if (!selected.isEmpty())
        options.push_back(selected);
    // Sorting has to come first, because std::unique removes just neighbouring doubles.
    options.sort();
    options.erase(std::unique(options.begin(), options.end()), options.end());
    return options;
}

// ---- state ------------------------------------------------------------------------

const QList<OperationLogView>& AuditPageState::logs() const {
    // A static empty list, so the returned reference stays valid before the first snapshot
    // arrives.
    static const QList<OperationLogView> none;
    return snapshot_ ? snapshot_->logs : none;
}

QString AuditPageState::headerText() const {
    if (loading_)
        return QStringLiteral("正在加载操作日志...");
    // Just the first number follows the filters; the failed and high-risk counts cover the whole
    // snapshot in both forms.
    if (filters_.active())
        return QStringLiteral("%1 / %2 条记录 · 失败 %3 · 高风险 %4")
            .arg(shownCount())
            .arg(totalCount())
            .arg(failedCount())
            .arg(highRiskCount());
    return QStringLiteral("%1 条记录 · 失败 %2 · 高风险 %3").arg(totalCount()).arg(failedCount()).arg(highRiskCount());
}

void AuditPageState::reload() {
    loading_ = true;
    // Announced before the request, so the loading state is shown ahead of the answer. The
    // previous snapshot stays in place until then.
    emit changed();
    repository_.loadSnapshot(this, [this](const AuditSnapshot& snapshot) { applySnapshot(snapshot); });
}

void AuditPageState::applySnapshot(const AuditSnapshot& snapshot) {
    snapshot_ = snapshot;
    loading_ = false;
    // Raised before refilter() emits changed, because the page compares this count to notice new
    // records behind equal row numbers.
    ++snapshotCount_;
    // Entry i belongs to record i. refilter() indexes both lists together, so this must be
    // complete before it runs.
    searchTexts_.clear();
    for (const OperationLogView& log : snapshot_->logs)
        searchTexts_.push_back(auditSearchText(log));
    refreshOptions();
    refilter();
    emit snapshotApplied();
}

void AuditPageState::setSearch(const QString& text) {
    if (text == filters_.search)
        return;
    filters_.search = text;
    refilter();
}

void AuditPageState::setFilter(AuditFilterField field, const QString& value) {
    filters_.values[int(field)] = value;
    // The choices depend on the selected value, so they are rebuilt here; setSearch() can leave
    // them alone.
    refreshOptions();
    refilter();
}

// One pass for the whole clear, not one per field.
void AuditPageState::clearFilters() {
    filters_ = AuditFilters{};
    refreshOptions();
    refilter();
}

void AuditPageState::refreshOptions() {
    for (int i = 0; i < kAuditFilterCount; ++i)
        options_[i] = auditOptions(logs(), AuditFilterField(i), filters_.values[i]);
}

void AuditPageState::refilter() {
    const QString query = filters_.search.trimmed().toLower();
    const QList<OperationLogView>& all = logs();
    rows_.clear();
    for (int i = 0; i < all.size(); ++i) {
        if (passesDropdowns(all[i], filters_) && (query.isEmpty() || searchTexts_[i].contains(query)))
            rows_.push_back(i);
    }
    // Emitted even when the rows come out the same, since the loading flag, the choices or the
    // header may still have changed.
    emit changed();
}
