/*
 * Stores the outcome of a server scan as a job row, plus a metric row when the input holds
 * measurements, and reads both kinds back. RecordScan fills in missing fields, inserts the job,
 * then rereads it through GetScanJob, so the caller gets the stored row with the server name
 * joined in. The snapshot takes the same route through GetMetricSnapshot. Single reads and lists
 * share one SELECT text and one row mapper per table, which must agree on column order.
 */
#include "store/scans.h"

#include <fmt/format.h>

#include "base/ids.h"
#include "base/text.h"
#include "base/timeutil.h"

namespace halvo::store {

namespace {

// Column order is a contract with ScanScanJob, which reads by index. The LEFT JOIN keeps a job in
// the results even when no servers row matches its server_id. The trailing newline lets callers
// append a WHERE or ORDER BY clause directly.
constexpr std::string_view kSelectScanJob = R"(SELECT j.id, j.server_id, s.name, j.scan_type, j.status,
       j.started_at, j.finished_at, j.duration_ms, j.error_message
FROM scan_jobs j
LEFT JOIN servers s ON s.id = j.server_id
)";

constexpr std::string_view kSelectSnapshot = R"(SELECT m.id, m.server_id, s.name, m.cpu_usage,
       m.memory_total, m.memory_used, m.disk_total, m.disk_used, m.load_average, m.uptime, m.collected_at
FROM server_metric_snapshots m
LEFT JOIN servers s ON s.id = m.server_id
)";

// Indexes follow the select list of kSelectScanJob, so a column inserted in the middle there
// shifts each later index here.
model::ScanJob ScanScanJob(const Row& r) {
    model::ScanJob j;
    j.id = r.Text(0);
    j.server_id = r.Text(1);
    j.server_name = r.Text(2);
    j.scan_type = r.Text(3);
    j.status = r.Text(4);
    j.started_at = r.Text(5);
    j.finished_at = r.Text(6);
    j.duration_ms = r.OptInt(7);
    j.error_message = r.Text(8);
    return j;
}

// Pairs with kSelectSnapshot in the same way: index 2 is the joined server name, and 3 to 9 are
// the measurements.
model::ServerMetricSnapshot ScanMetricSnapshot(const Row& r) {
    model::ServerMetricSnapshot m;
    m.id = r.Text(0);
    m.server_id = r.Text(1);
    m.server_name = r.Text(2);
    m.cpu_usage = r.OptDouble(3);
    m.memory_total = r.OptInt(4);
    m.memory_used = r.OptInt(5);
    m.disk_total = r.OptInt(6);
    m.disk_used = r.OptInt(7);
    m.load_average = r.Text(8);
    m.uptime = r.Text(9);
    m.collected_at = r.Text(10);
    return m;
}

}  // namespace

// A text made only of blanks counts as absent, so an input whose sole content is a load_average of
// "  " gives false and RecordScan writes no snapshot.
bool HasScanMetricPayload(const model::RecordScanInput& in) {
    return in.cpu_usage || in.memory_total || in.memory_used || in.disk_total || in.disk_used ||
           !TrimSpace(in.load_average).empty() || !TrimSpace(in.uptime).empty();
}

Result<model::ScanResult> RecordScan(const Context& ctx, Store& st, const model::RecordScanInput& in) {
    const std::string serverId = TrimSpaceCopy(in.server_id);
    if (serverId.empty()) return Fail("server id is required");
    std::string scanType = TrimSpaceCopy(in.scan_type);
    if (scanType.empty()) scanType = "manual";
    std::string status = TrimSpaceCopy(in.status);
    if (status.empty()) status = "success";
    // The start is settled before the finish, because the duration and the snapshot time are both
    // derived from these two values.
    std::string startedAt = TrimSpaceCopy(in.started_at);
    if (startedAt.empty()) startedAt = NowString();
    std::string finishedAt = TrimSpaceCopy(in.finished_at);
    // A running job keeps an empty finish, which NullIfEmpty marks for the insert below. The
    // comparison is exact, so any other status text gets the current time.
    if (finishedAt.empty() && status != "running") finishedAt = NowString();
    // A duration given by the caller wins, even 0; otherwise it is worked out from the two times.
    const std::optional<std::int64_t> durationMs =
        in.duration_ms ? in.duration_ms : DurationBetween(startedAt, finishedAt);

    const std::string jobId = NewUUID();
    auto ins = st.Exec(ctx,
                       "INSERT INTO scan_jobs (id, server_id, scan_type, status, started_at, finished_at, "
                       "duration_ms, error_message) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       jobId, serverId, scanType, status, startedAt, NullIfEmpty{finishedAt}, durationMs,
                       TrimSpaceCopy(in.error_message));
    if (!ins) return Fail(ins.error());
    auto job = GetScanJob(ctx, st, jobId);
    if (!job) return Fail(job.error());

    model::ScanResult result{std::move(*job), std::nullopt};
    if (!HasScanMetricPayload(in)) return result;

    std::string collectedAt = TrimSpaceCopy(in.collected_at);
    // Falls back from the given time to the finish, then to the start. A running job without
    // collected_at or finished_at therefore gets its start time here.
    if (collectedAt.empty()) collectedAt = finishedAt.empty() ? startedAt : finishedAt;
    const std::string snapshotId = NewUUID();
    auto snap = st.Exec(ctx,
                        "INSERT INTO server_metric_snapshots (id, server_id, cpu_usage, memory_total, memory_used, "
                        "disk_total, disk_used, load_average, uptime, collected_at) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        snapshotId, serverId, in.cpu_usage, in.memory_total, in.memory_used, in.disk_total,
                        in.disk_used, TrimSpaceCopy(in.load_average), TrimSpaceCopy(in.uptime), collectedAt);
    if (!snap) return Fail(snap.error());
    auto stored = GetMetricSnapshot(ctx, st, snapshotId);
    if (!stored) return Fail(stored.error());
    result.snapshot = std::move(*stored);
    return result;
}

// Builds the WHERE clause from the filters that are set, numbering each placeholder by its fixed
// position rather than by how many conditions came before. With only status given, the clause is
// "WHERE j.status = ?3"; with server_id as well, it is "WHERE j.server_id = ?1 AND j.status = ?3".
// Only names from kColumns enter the SQL text, while the filter values are bound.
Result<std::vector<model::ScanJob>> ListScanJobs(const Context& ctx, Store& st, const model::ListScanJobsFilter& f) {
    static constexpr const char* kColumns[] = {"server_id", "scan_type", "status"};
    const std::string values[] = {TrimSpaceCopy(f.server_id), TrimSpaceCopy(f.scan_type), TrimSpaceCopy(f.status)};
    std::string where;
    for (std::size_t i = 0; i < std::size(values); ++i) {
        if (values[i].empty()) continue;
        where += where.empty() ? "WHERE " : " AND ";
        where += fmt::format("j.{} = ?{}", kColumns[i], i + 1);
    }
    const std::string sql = std::string(kSelectScanJob) + where + " ORDER BY j.started_at DESC LIMIT ?4";
    // All three values are bound even when their condition was left out, which keeps the limit at
    // ?4. The order here must match kColumns.
    return st.Query(ctx, sql, &ScanScanJob, values[0], values[1], values[2],
                    static_cast<std::int64_t>(NormalizeLimit(f.limit)));
}

Result<model::ScanJob> GetScanJob(const Context& ctx, Store& st, std::string_view id) {
    const std::string t = TrimSpaceCopy(id);
    if (t.empty()) return Fail("scan job id is required");
    return st.QueryRow(ctx, std::string(kSelectScanJob) + "WHERE j.id = ?", &ScanScanJob, t);
}

Result<std::vector<model::ServerMetricSnapshot>> ListMetricSnapshots(const Context& ctx, Store& st,
                                                                     const model::ListMetricSnapshotsFilter& f) {
    const std::string serverId = TrimSpaceCopy(f.server_id);
    // The limit stays ?2 with or without the server condition, so one argument list serves both
    // forms of the query.
    const std::string sql = std::string(kSelectSnapshot) + (serverId.empty() ? "" : "WHERE m.server_id = ?1") +
                            " ORDER BY m.collected_at DESC LIMIT ?2";
    return st.Query(ctx, sql, &ScanMetricSnapshot, serverId, static_cast<std::int64_t>(NormalizeLimit(f.limit)));
}

Result<model::ServerMetricSnapshot> GetMetricSnapshot(const Context& ctx, Store& st, std::string_view id) {
    const std::string t = TrimSpaceCopy(id);
    if (t.empty()) return Fail("metric snapshot id is required");
    return st.QueryRow(ctx, std::string(kSelectSnapshot) + "WHERE m.id = ?", &ScanMetricSnapshot, t);
}

}  // namespace halvo::store
