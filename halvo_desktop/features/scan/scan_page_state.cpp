/*
 * Keeps the server choice, the filters and the merged lists behind the scan page, and tells
 * listeners by signals when they change. A loaded snapshot or a finished manual scan is stored
 * first, then the lists and their search texts are rebuilt from the last result and the snapshot,
 * and then the filters are run over them. Filtering keeps row numbers into the lists instead of
 * copies, so a filter change leaves the lists and texts alone. The free functions before the class
 * hold the matching, option and fallback rules that the state's methods apply.
 */
#include "features/scan/scan_page_state.h"

#include <algorithm>

#include <QCoreApplication>
#include <QPointer>

// ---- rules ------------------------------------------------------------------------

bool ScanFilters::active() const {
    // A search of blanks alone does not count as active, in line with searchHits, which trims the
    // query and then lets every text through.
    return !search.trimmed().isEmpty() || !server.isEmpty() || !type.isEmpty() || !status.isEmpty();
}

QString serverLabel(const QString& name, const QString& id) { return name.isEmpty() ? id : name; }

// Values " web", "", "db" and "web" with the current choice "api" give api, db, web. The current
// choice is added as it stands, without trimming.
QStringList scanOptions(const QStringList& values, const QString& current) {
    QStringList options;
    options.reserve(values.size() + 1);
    for (const QString& value : values) {
        const QString trimmed = value.trimmed();
        if (!trimmed.isEmpty())
            options.push_back(trimmed);
    }
    // The chosen value stays offered even when no record carries it.
    if (!current.isEmpty())
        options.push_back(current);
    // Code-unit order, as QString's operator< compares.
    options.sort();
    // std::unique drops only neighbouring equals, so the sort has to come first.
    options.erase(std::unique(options.begin(), options.end()), options.end());
    return options;
}

QString scanJobSearchText(const ScanJobView& job) {
    return QStringList{job.id,
                       job.serverId,
                       job.serverName,
                       job.scanType,
                       job.status,
                       job.startedAt,
                       job.finishedAt,
                       job.durationMs ? QString::number(*job.durationMs) : QString(),
                       job.errorMessage}
        .join(QLatin1Char(' '))
        .toLower();
}

// An absent number becomes an empty string but keeps its place in the join. CPU usage is written
// with one decimal, so 42 is found as "42.0", while the memory and disk percentages are whole
// numbers.
QString metricSearchText(const MetricSnapshotView& metric) {
    const auto whole = [](std::optional<int> v) { return v ? QString::number(*v) : QString(); };
    return QStringList{metric.id,
                       metric.serverId,
                       metric.serverName,
                       metric.cpuUsage ? QString::number(*metric.cpuUsage, 'f', 1) : QString(),
                       whole(metric.memoryPercent()),
                       whole(metric.diskPercent()),
                       metric.loadAverage,
                       metric.uptime,
                       metric.collectedAt}
        .join(QLatin1Char(' '))
        .toLower();
}

namespace {

// The text must already be lower-cased, since only the query is lowered here. The query is one
// substring, not a set of words: "manual failed" hits a job of that type and status because the
// two fields are joined in this order, but "failed manual" does not.
bool searchHits(const QString& searchText, const ScanFilters& filters) {
    const QString query = filters.search.trimmed().toLower();
    return query.isEmpty() || searchText.contains(query);
}

bool jobPassesDropdowns(const ScanJobView& job, const ScanFilters& filters) {
    return (filters.server.isEmpty() || serverLabel(job.serverName, job.serverId) == filters.server) &&
           (filters.type.isEmpty() || job.scanType == filters.type) &&
           (filters.status.isEmpty() || job.status == filters.status);
}

bool metricPassesDropdowns(const MetricSnapshotView& metric, const ScanFilters& filters) {
    return filters.server.isEmpty() || serverLabel(metric.serverName, metric.serverId) == filters.server;
}

}  // namespace

// Builds the search text on each call; refilter applies the same two tests with the texts kept per
// row.
bool matchesScanJobFilters(const ScanJobView& job, const ScanFilters& filters) {
    return jobPassesDropdowns(job, filters) && searchHits(scanJobSearchText(job), filters);
}

bool matchesMetricFilters(const MetricSnapshotView& metric, const ScanFilters& filters) {
    return metricPassesDropdowns(metric, filters) && searchHits(metricSearchText(metric), filters);
}

std::optional<QString> resolveManualScanServerId(const QList<ServerView>& servers,
                                                 const std::optional<QString>& manualServerId,
                                                 const std::optional<QString>& presetServerId) {
    if (servers.isEmpty())
        return std::nullopt;
    // The order of this list is the priority. With servers a and b, a manual choice x that is not
    // listed and a preset b give b; without the preset the result is a.
    for (const std::optional<QString>& wanted : {manualServerId, presetServerId}) {
        if (wanted && std::ranges::any_of(servers, [&](const ServerView& s) { return s.id == *wanted; }))
            return wanted;
    }
    return servers.first().id;
}

// ---- state --------------------------------------------------------------------------

ScanPageState::ScanPageState(QObject* parent) : QObject(parent) {}

// The former snapshot and lists stay in place while the load runs; only the flag and the error
// change before the first signal.
void ScanPageState::reload() {
    loading_ = true;
    error_.reset();
    emit changed();
    repository_.loadSnapshot(this, [this](const ScanSnapshot& snapshot) { applySnapshot(snapshot); });
}

void ScanPageState::applySnapshot(const ScanSnapshot& snapshot) {
    snapshot_ = snapshot;
    manualServerId_ = resolveManualScanServerId(snapshot.servers, manualServerId_, presetServerId_);
    // Must be cleared before rebuildItems, which ends in changed: listeners reading headerText
    // then would otherwise still get the loading text.
    loading_ = false;
    rebuildItems();
    emit snapshotApplied();
}

void ScanPageState::recordManualScan() {
    const std::optional<ServerView> server = selectedManualScanServer();
    // Without a server no scan starts, so recording_ stays as it was and scanFinished is not
    // emitted.
    if (!server) {
        error_ = QStringLiteral("请选择要扫描的服务器。");
        emit changed();
        return;
    }
    recording_ = true;
    error_.reset();
    emit changed();
    const ScanRecordDraft draft{server->id, serverLabel(server->name, server->id), manualScanType_};
    // The application, not the page, owns the scan: leaving the section does
    // not kill the core mid-scan, so the job is still recorded. Its answer
    // is dropped once the state is gone.
    repository_.recordManualScan(draft, qApp,
                                 [self = QPointer<ScanPageState>(this)](const HalvoResult<ScanRecordResultView>& r) {
                                     if (self)
                                         self->applyScanResult(r);
                                 });
}

void ScanPageState::applyScanResult(const HalvoResult<ScanRecordResultView>& r) {
    recording_ = false;
    // A failed scan leaves the lists, the filters and the previous result untouched.
    if (!r.ok()) {
        error_ = r.userMessage();
        emit changed();
        emit scanFinished();
        return;
    }
    const ScanRecordResultView& result = r.value();
    lastResult_ = result;
    // Set before rebuildItems so that its filter pass already uses them. Search and status are
    // emptied because either could hide the job just recorded.
    filters_ = ScanFilters{QString(), serverLabel(result.job.serverName, result.job.serverId), result.job.scanType,
                           QString()};
    emit scanRecorded(result.notice());
    rebuildItems();
    emit scanFinished();
}

void ScanPageState::setPresetServerId(const std::optional<QString>& id) {
    // Passing the same preset again must not undo a later choice: with preset a and b then chosen
    // by hand, another a leaves b. A null id clears the preset but keeps the manual choice.
    if (id == presetServerId_)
        return;
    presetServerId_ = id;
    if (id)
        setManualServerId(*id);
}

// The id is not checked against the servers, so it may be set before a snapshot arrives;
// applySnapshot later replaces an id that is not listed.
void ScanPageState::setManualServerId(const QString& id) {
    manualServerId_ = id;
    emit changed();
}

void ScanPageState::setManualScanType(const QString& type) {
    if (type.isEmpty())
        return;
    manualScanType_ = type;
    emit changed();
}

void ScanPageState::setSearch(const QString& text) {
    if (text == filters_.search)
        return;
    filters_.search = text;
    refilter();
}

void ScanPageState::setServerFilter(const QString& value) {
    filters_.server = value;
    refilter();
}

void ScanPageState::setTypeFilter(const QString& value) {
    filters_.type = value;
    refilter();
}

void ScanPageState::setStatusFilter(const QString& value) {
    filters_.status = value;
    refilter();
}

// Resets all four filters before a single refilter, so listeners get one changed signal rather
// than four.
void ScanPageState::clearFilters() {
    filters_ = ScanFilters{};
    refilter();
}

std::optional<ServerView> ScanPageState::selectedManualScanServer() const {
    if (!snapshot_ || snapshot_->servers.isEmpty() || !manualServerId_)
        return std::nullopt;
    for (const ServerView& server : snapshot_->servers) {
        if (server.id == *manualServerId_)
            return server;
    }
    return snapshot_->servers.first();
}

void ScanPageState::rebuildItems() {
    jobs_.clear();
    metrics_.clear();
    if (lastResult_) {
        jobs_.push_back(lastResult_->job);
        if (lastResult_->snapshot)
            metrics_.push_back(*lastResult_->snapshot);
    }
    if (snapshot_) {
        jobs_ += snapshot_->scanJobs;
        metrics_ += snapshot_->metrics;
    }
    // Text n belongs to item n; refilter reads both by the same row, so lists and texts must be
    // rebuilt together.
    jobTexts_.clear();
    for (const ScanJobView& job : jobs_)
        jobTexts_.push_back(scanJobSearchText(job));
    metricTexts_.clear();
    for (const MetricSnapshotView& metric : metrics_)
        metricTexts_.push_back(metricSearchText(metric));
    // At this signal the shown rows still index the former lists. Listeners should wait for
    // changed, emitted by refilter, before using them.
    emit itemsChanged();
    refilter();
}

void ScanPageState::refilter() {
    shownJobRows_.clear();
    for (int row = 0; row < jobs_.size(); ++row) {
        // The dropdown comparison comes first, so the substring search runs only for rows that
        // pass it.
        if (jobPassesDropdowns(jobs_[row], filters_) && searchHits(jobTexts_[row], filters_))
            shownJobRows_.push_back(row);
    }
    shownMetricRows_.clear();
    for (int row = 0; row < metrics_.size(); ++row) {
        if (metricPassesDropdowns(metrics_[row], filters_) && searchHits(metricTexts_[row], filters_))
            shownMetricRows_.push_back(row);
    }
    emit changed();
}

QList<ScanJobView> ScanPageState::filteredScanJobs() const {
    QList<ScanJobView> jobs;
    for (int row : shownJobRows_)
        jobs.push_back(jobs_[row]);
    return jobs;
}

QList<MetricSnapshotView> ScanPageState::filteredMetrics() const {
    QList<MetricSnapshotView> metrics;
    for (int row : shownMetricRows_)
        metrics.push_back(metrics_[row]);
    return metrics;
}

int ScanPageState::failedCount() const { return snapshot_ ? snapshot_->failedCount() : 0; }

int ScanPageState::historyCount() const {
    return snapshot_ ? int(snapshot_->scanJobs.size() + snapshot_->metrics.size()) : 0;
}

// Jobs and snapshots add their servers too, so one that has left the server list can still be
// picked for its history.
QStringList ScanPageState::serverOptions() const {
    QStringList values;
    if (snapshot_) {
        for (const ServerView& server : snapshot_->servers)
            values.push_back(serverLabel(server.name, server.id));
    }
    for (const ScanJobView& job : jobs_)
        values.push_back(serverLabel(job.serverName, job.serverId));
    if (snapshot_) {
        for (const MetricSnapshotView& metric : snapshot_->metrics)
            values.push_back(serverLabel(metric.serverName, metric.serverId));
    }
    return scanOptions(values, filters_.server);
}

// Reads the full job list, not the shown rows, so choosing one type does not remove the others
// from the dropdown. The member pointer lets type and status share this code.
QStringList ScanPageState::jobOptions(QString ScanJobDto::*field, const QString& current) const {
    QStringList values;
    for (const ScanJobView& job : jobs_)
        values.push_back(job.*field);
    return scanOptions(values, current);
}

QStringList ScanPageState::typeOptions() const { return jobOptions(&ScanJobDto::scanType, filters_.type); }

QStringList ScanPageState::statusOptions() const { return jobOptions(&ScanJobDto::status, filters_.status); }

// Loading takes precedence over the counts. With 3 of 12 jobs and 2 of 40 snapshots let through,
// the filtered form shows 3 / 12 and 2 / 40.
QString ScanPageState::headerText() const {
    if (loading_)
        return QStringLiteral("正在加载扫描缓存...");
    if (filters_.active())
        return QStringLiteral("%1 / %2 次扫描 · %3 / %4 条指标")
            .arg(shownJobRows_.size())
            .arg(totalJobs())
            .arg(shownMetricRows_.size())
            .arg(totalMetrics());
    return QStringLiteral("%1 次扫描 · 失败 %2 · %3 条指标快照").arg(totalJobs()).arg(failedCount()).arg(totalMetrics());
}

std::optional<QString> ScanPageState::message() const {
    return snapshot_ && snapshot_->message ? snapshot_->message : error_;
}
