/*
 * Writes operation records and reads them back with the current names of their server, customer
 * and project. Both creating functions go through WriteOperationLog, which fills in defaults,
 * settles the three bindings and inserts inside one transaction, then reads the record back after
 * the commit. Listing builds a query shaped to the indexes and streams its rows through one reused
 * record; ListOperationLogs collects copies from that stream. The column list, the scanner's
 * positions and the numbered parameters have to stay in step.
 */
#include "store/audit.h"

#include <fmt/format.h>

#include "base/ids.h"
#include "base/text.h"
#include "base/timeutil.h"

namespace halvo::store {

namespace {

// A column's place here is the index ScanOperationLogInto reads. The server's present name wins;
// the stored server_label shows only when the join finds no name, as after the server is deleted.
constexpr std::string_view kOperationLogColumns = R"(SELECT o.id, o.actor_type, o.actor_id, o.agent_name, o.task_id,
       o.server_id, COALESCE(s.name, o.server_label), o.customer_id, c.name, o.project_id, p.name,
       o.operation_type, o.command, o.source_path, o.target_path, o.exit_code,
       o.stdout_summary, o.stderr_summary, o.status, o.risk_level, o.reason,
       o.started_at, o.finished_at, o.duration_ms
)";
// Kept apart from the columns because the FROM clause goes between them. LEFT JOIN keeps records
// that have no server, customer or project.
constexpr std::string_view kOperationLogJoins = R"(LEFT JOIN servers s ON s.id = o.server_id
LEFT JOIN customers c ON c.id = o.customer_id
LEFT JOIN projects p ON p.id = o.project_id
)";

// Into a record kept across rows: its texts keep their buffers.
void ScanOperationLogInto(const Row& r, model::OperationLog& o) {
    // All 24 columns are assigned for each row, and a NULL text empties its field, so no value of
    // the previous row shows through in a reused record.
    r.TextTo(0, o.id);
    r.TextTo(1, o.actor_type);
    r.TextTo(2, o.actor_id);
    r.TextTo(3, o.agent_name);
    r.TextTo(4, o.task_id);
    r.TextTo(5, o.server_id);
    r.TextTo(6, o.server_name);
    r.TextTo(7, o.customer_id);
    r.TextTo(8, o.customer_name);
    r.TextTo(9, o.project_id);
    r.TextTo(10, o.project_name);
    r.TextTo(11, o.operation_type);
    r.TextTo(12, o.command);
    r.TextTo(13, o.source_path);
    r.TextTo(14, o.target_path);
    // NULL stays an empty optional, which keeps "no exit code" apart from exit code 0.
    o.exit_code = r.OptInt(15);
    r.TextTo(16, o.stdout_summary);
    r.TextTo(17, o.stderr_summary);
    r.TextTo(18, o.status);
    r.TextTo(19, o.risk_level);
    r.TextTo(20, o.reason);
    r.TextTo(21, o.started_at);
    r.TextTo(22, o.finished_at);
    o.duration_ms = r.OptInt(23);
}

model::OperationLog ScanOperationLog(const Row& r) {
    model::OperationLog o;
    ScanOperationLogInto(r, o);
    return o;
}

// The customer and project a server row points to; a NULL column reads as empty text.
struct ServerPlacement {
    std::string customer_id;
    std::string project_id;
};

}  // namespace

std::string Summarize(std::string_view text) {
    const std::string_view t = TrimSpace(text);
    // Trimming comes first, so leading blanks do not use up the allowance: 10 blanks followed by
    // 2500 bytes of text keep the first 2000 bytes of that text.
    return std::string(t.substr(0, std::min(t.size(), kSummaryMaxBytes)));
}

namespace {

// With bindingsMayBeGone false, a server lookup that finds no row fails the call. With it true,
// each binding given is looked up and a missing one is cleared, so the record is still written.
Result<model::OperationLog> WriteOperationLog(const Context& ctx, Store& st, const model::CreateOperationLogInput& in,
                                              bool bindingsMayBeGone) {
    const std::string operationType = TrimSpaceCopy(in.operation_type);
    if (operationType.empty()) return Fail("operation type is required");

    auto orDefault = [](std::string_view v, std::string def) {
        std::string t = TrimSpaceCopy(v);
        return t.empty() ? def : t;
    };
    const std::string actorType = orDefault(in.actor_type, "user");
    const std::string status = orDefault(in.status, "success");
    const std::string riskLevel = orDefault(in.risk_level, "low");
    const std::string startedAt = orDefault(in.started_at, NowString());
    std::string finishedAt = TrimSpaceCopy(in.finished_at);
    // A running operation keeps an empty finish time, stored as NULL; with another status, a
    // missing one becomes the current time.
    if (finishedAt.empty() && status != "running") finishedAt = NowString();
    // The test is for presence, not value, so a given duration of 0 is kept rather than derived
    // from the two times.
    const std::optional<std::int64_t> durationMs =
        in.duration_ms ? in.duration_ms : DurationBetween(startedAt, finishedAt);

    // Not const: the transaction below may fill in or clear these three before they are bound.
    std::string serverId = TrimSpaceCopy(in.server_id);
    std::string customerId = TrimSpaceCopy(in.customer_id);
    std::string projectId = TrimSpaceCopy(in.project_id);
    const std::string id = NewUUID();
    // One write transaction, so nothing is deleted between the look and the
    // insert.
    auto written = st.Transaction(ctx, [&](Conn& c) -> Status {
        // The lookup supplies a missing customer or project and, with bindingsMayBeGone, also
        // tells whether the server still exists. That is why it then runs even when both ids are
        // given.
        if (!serverId.empty() && (bindingsMayBeGone || customerId.empty() || projectId.empty())) {
            // The record is filed where its server is filed unless the caller says otherwise.
            auto placement = c.QueryRow(
                ctx, "SELECT customer_id, project_id FROM servers WHERE id = ?",
                +[](const Row& r) { return ServerPlacement{r.Text(0), r.Text(1)}; }, serverId);
            if (placement) {
                // Only blanks are filled: a caller's customer A with no project, on a server filed
                // under customer B and project P, is recorded as A and P.
                if (customerId.empty()) customerId = placement->customer_id;
                if (projectId.empty()) projectId = placement->project_id;
            } else if (bindingsMayBeGone && Is(placement.error(), ErrNoRows())) {
                serverId.clear();
            } else {
                return Fail(placement.error());
            }
        }
        // Comes after the server step so that ids taken from the server are checked too. The
        // pointers let clear() reach the strings bound in the insert, and the table names come
        // from this fixed list because SQL cannot bind them.
        for (auto [table, value] : {std::pair{"customers", &customerId}, std::pair{"projects", &projectId}}) {
            if (!bindingsMayBeGone || value->empty()) continue;
            auto found = c.QueryRow(ctx, fmt::format("SELECT 1 FROM {} WHERE id = ?", table),
                                    +[](const Row& r) { return r.Int(0); }, *value);
            if (found) continue;
            // Only a missing row counts as gone. Another database error says nothing about the
            // binding, so it fails the write and rolls it back instead of dropping the id.
            if (!Is(found.error(), ErrNoRows())) return Fail(found.error());
            value->clear();
        }
        auto ins = c.Exec(ctx,
                          "INSERT INTO operation_logs (id, actor_type, actor_id, agent_name, task_id, server_id, "
                          "customer_id, project_id, operation_type, command, source_path, target_path, exit_code, "
                          "stdout_summary, stderr_summary, status, risk_level, reason, started_at, finished_at, "
                          "duration_ms, server_label) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                          "?, ?, ?)",
                          id, actorType, TrimSpaceCopy(in.actor_id), TrimSpaceCopy(in.agent_name),
                          TrimSpaceCopy(in.task_id), NullIfEmpty{serverId}, NullIfEmpty{customerId},
                          NullIfEmpty{projectId}, operationType, TrimSpaceCopy(in.command),
                          TrimSpaceCopy(in.source_path), TrimSpaceCopy(in.target_path), in.exit_code,
                          Summarize(in.stdout_summary), Summarize(in.stderr_summary), status, riskLevel,
                          TrimSpaceCopy(in.reason), startedAt, NullIfEmpty{finishedAt}, durationMs,
                          TrimSpaceCopy(in.server_label));
        if (!ins) return Fail(ins.error());
        return Ok();
    }, /*immediate=*/true);
    if (!written) return Fail(written.error());
    // Runs after the commit: an error here does not mean that the record was not written.
    return GetOperationLog(ctx, st, id);
}

}  // namespace

Result<model::OperationLog> CreateOperationLog(const Context& ctx, Store& st, const model::CreateOperationLogInput& in) {
    return WriteOperationLog(ctx, st, in, false);
}

Result<model::OperationLog> RecordFinishedOperation(const Context& ctx, Store& st,
                                                    const model::CreateOperationLogInput& in) {
    return WriteOperationLog(ctx, st, in, true);
}

Status ForEachOperationLog(const Context& ctx, Store& st, const model::ListOperationLogsFilter& f,
                           const std::function<Status(const model::OperationLog&)>& fn) {
    // Fixed fragments with numbered placeholders: every filter value is
    // bound, the used ones are referenced, the others bound but unused.
    static constexpr const char* kColumns[] = {"server_id", "customer_id", "project_id", "actor_type",
                                               "actor_id",  "agent_name",  "task_id",    "operation_type",
                                               "status",    "risk_level"};
    // Same order as kColumns, and kBySelectivity, kStatus and kRiskLevel index into both; value i
    // is parameter i + 1.
    const std::string values[] = {TrimSpaceCopy(f.server_id),  TrimSpaceCopy(f.customer_id),
                                  TrimSpaceCopy(f.project_id), TrimSpaceCopy(f.actor_type),
                                  TrimSpaceCopy(f.actor_id),   TrimSpaceCopy(f.agent_name),
                                  TrimSpaceCopy(f.task_id),    TrimSpaceCopy(f.operation_type),
                                  TrimSpaceCopy(f.status),     TrimSpaceCopy(f.risk_level)};
    // Every column has an index on (column, started_at), so the first filter
    // given, in this order of selectivity (task, server, project, customer,
    // actor id, operation, agent, status, risk, actor type), reads its matches
    // newest first and stops at the limit; status leads together with the
    // risk level when both are given (one index holds the pair). The others
    // are checked on those rows only: "+" keeps them off their own indexes,
    // which would read in the wrong order or far more. Unfiltered, the
    // started_at index serves.
    static constexpr int kBySelectivity[] = {6, 0, 2, 1, 4, 7, 5, 8, 9, 3};
    constexpr int kStatus = 8, kRiskLevel = 9;
    std::string where;
    int leading = -1;
    // Server and status give "WHERE o.server_id = ?1 AND +o.status = ?9", led by the server.
    // Status and risk level alone give "WHERE o.status = ?9 AND o.risk_level = ?10", both left
    // open to the shared index.
    for (const int i : kBySelectivity) {
        if (values[i].empty()) continue;
        if (leading < 0) leading = i;
        const bool indexed = i == leading || (i == kRiskLevel && leading == kStatus);
        where += where.empty() ? "WHERE " : " AND ";
        where += fmt::format("{}o.{} = ?{}", indexed ? "" : "+", kColumns[i], i + 1);
    }
    // Records that started in the same second come in the order they were
    // written, whichever index serves the list.
    const std::string sql = fmt::format("{}FROM operation_logs o\n{}{} ORDER BY o.started_at DESC, o.rowid LIMIT ?11",
                                        kOperationLogColumns, kOperationLogJoins, where);
    // One record serves the whole walk, so fn must copy what it wants to keep beyond its call.
    model::OperationLog record;
    return st.With([&](Conn& c) {
        return c.Each(
            ctx, sql,
            [&](const Row& r) {
                ScanOperationLogInto(r, record);
                // An error returned by fn ends the walk early and becomes the result.
                return fn(record);
            },
            values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], values[8],
            values[9], static_cast<std::int64_t>(NormalizeLimit(f.limit)));
    });
}

Result<std::vector<model::OperationLog>> ListOperationLogs(const Context& ctx, Store& st,
                                                           const model::ListOperationLogsFilter& f) {
    std::vector<model::OperationLog> out;
    auto s = ForEachOperationLog(ctx, st, f, [&](const model::OperationLog& o) -> Status {
        // A copy is needed, since the next row overwrites the record behind this reference.
        out.push_back(o);
        return Ok();
    });
    // A failure partway discards the rows already collected; the caller gets the error alone.
    if (!s) return Fail(s.error());
    return out;
}

// A blank id fails before a query is made; an unknown one comes back as ErrNoRows.
Result<model::OperationLog> GetOperationLog(const Context& ctx, Store& st, std::string_view id) {
    const std::string trimmed = TrimSpaceCopy(id);
    if (trimmed.empty()) return Fail("operation log id is required");
    const std::string sql =
        fmt::format("{}FROM operation_logs o\n{}WHERE o.id = ?", kOperationLogColumns, kOperationLogJoins);
    return st.QueryRow(ctx, sql, &ScanOperationLog, trimmed);
}

}  // namespace halvo::store
