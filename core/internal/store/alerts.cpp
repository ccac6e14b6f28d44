/*
 * Stores alerts in SQLite and reads them back joined with the names of their server and service.
 * Creating, acknowledging and resolving each run one write and then return the row through
 * GetAlert, so the caller sees what the table holds rather than what it sent. The write and its
 * read-back are separate statements with no transaction around them. Reads share one SELECT prefix
 * and one row scanner, which must agree on column positions.
 */
#include "store/alerts.h"

#include <fmt/format.h>

#include "base/ids.h"
#include "base/text.h"
#include "base/timeutil.h"

namespace halvo::store {

namespace {

// LEFT JOIN keeps alerts whose server or service is unset or no longer found; the name then comes
// back empty. The text ends in a newline so that a WHERE can follow it directly.
constexpr std::string_view kSelectAlert = R"(SELECT a.id, a.server_id, s.name, a.service_id, sv.name,
       a.type, a.severity, a.status, a.message, a.first_seen_at, a.last_seen_at,
       a.acknowledged_at, a.acknowledged_by
FROM alerts a
LEFT JOIN servers s ON s.id = a.server_id
LEFT JOIN services sv ON sv.id = a.service_id
)";

// Reads by position in kSelectAlert, so a column added or moved there must shift the numbers here
// too. NULL columns become empty text.
model::Alert ScanAlert(const Row& r) {
    model::Alert a;
    a.id = r.Text(0);
    a.server_id = r.Text(1);
    a.server_name = r.Text(2);
    a.service_id = r.Text(3);
    a.service_name = r.Text(4);
    a.type = r.Text(5);
    a.severity = r.Text(6);
    a.status = r.Text(7);
    a.message = r.Text(8);
    a.first_seen_at = r.Text(9);
    a.last_seen_at = r.Text(10);
    a.acknowledged_at = r.Text(11);
    a.acknowledged_by = r.Text(12);
    return a;
}

Result<std::string> RequireAlertID(std::string_view id) {
    std::string t = TrimSpaceCopy(id);
    if (t.empty()) return Fail("alert id is required");
    return t;
}

}  // namespace

Result<model::Alert> CreateAlert(const Context& ctx, Store& st, const model::CreateAlertInput& in) {
    const std::string type = TrimSpaceCopy(in.type);
    const std::string severity = TrimSpaceCopy(in.severity);
    const std::string message = TrimSpaceCopy(in.message);
    if (type.empty()) return Fail("alert type is required");
    if (message.empty()) return Fail("alert message is required");
    const std::string status = TrimSpaceCopy(in.status);
    std::string firstSeen = TrimSpaceCopy(in.first_seen_at);
    if (firstSeen.empty()) firstSeen = NowString();
    std::string lastSeen = TrimSpaceCopy(in.last_seen_at);
    // Falls back to the first sighting, not to the clock: with only first_seen_at given, both
    // times are equal.
    if (lastSeen.empty()) lastSeen = firstSeen;
    const std::string serverId = TrimSpaceCopy(in.server_id);
    const std::string serviceId = TrimSpaceCopy(in.service_id);

    const std::string id = NewUUID();
    // A blank server or service id is stored as NULL, not as empty text.
    auto ins = st.Exec(ctx,
                       "INSERT INTO alerts (id, server_id, service_id, type, severity, status, message, "
                       "first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       id, NullIfEmpty{serverId}, NullIfEmpty{serviceId}, type,
                       severity.empty() ? std::string("warning") : severity,
                       status.empty() ? std::string("open") : status, message, firstSeen, lastSeen);
    if (!ins) return Fail(ins.error());
    return GetAlert(ctx, st, id);
}

Result<std::vector<model::Alert>> ListAlerts(const Context& ctx, Store& st, const model::ListAlertsFilter& f) {
    // Fixed fragments; every value is bound (unused ones are simply not referenced).
    static constexpr const char* kColumns[] = {"server_id", "service_id", "type", "severity", "status"};
    // Same order as kColumns: the value at index i is bound as parameter i + 1.
    const std::string values[] = {TrimSpaceCopy(f.server_id), TrimSpaceCopy(f.service_id), TrimSpaceCopy(f.type),
                                  TrimSpaceCopy(f.severity), TrimSpaceCopy(f.status)};
    std::string where;
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // Filtering on type and status alone gives "WHERE a.type = ?3 AND a.status = ?5"; skipped
        // filters do not renumber the others.
        if (values[i].empty()) continue;
        where += where.empty() ? "WHERE " : " AND ";
        where += fmt::format("a.{} = ?{}", kColumns[i], i + 1);
    }
    // ?6 is the highest number, so the statement has six parameters even when no filter is used,
    // and binding all the values stays valid.
    const std::string sql = std::string(kSelectAlert) + where + " ORDER BY a.last_seen_at DESC LIMIT ?6";
    return st.Query(ctx, sql, &ScanAlert, values[0], values[1], values[2], values[3], values[4],
                    static_cast<std::int64_t>(NormalizeLimit(f.limit)));
}

// Acknowledging again replaces both the earlier time and the earlier name.
Result<model::Alert> AckAlert(const Context& ctx, Store& st, std::string_view id, std::string_view acknowledgedBy) {
    auto alertId = RequireAlertID(id);
    if (!alertId) return Fail(alertId.error());
    // An unknown id changes nothing and fails in the read-back.
    auto r = st.Exec(ctx,
                     "UPDATE alerts SET status = 'acknowledged', acknowledged_at = ?, acknowledged_by = ? WHERE id = ?",
                     NowString(), TrimSpaceCopy(acknowledgedBy), *alertId);
    if (!r) return Fail(r.error());
    return GetAlert(ctx, st, *alertId);
}

Result<model::Alert> ResolveAlert(const Context& ctx, Store& st, std::string_view id) {
    auto alertId = RequireAlertID(id);
    if (!alertId) return Fail(alertId.error());
    // Leaves acknowledged_at and acknowledged_by alone, so a resolved alert still shows who
    // acknowledged it.
    auto r = st.Exec(ctx, "UPDATE alerts SET status = 'resolved' WHERE id = ?", *alertId);
    if (!r) return Fail(r.error());
    return GetAlert(ctx, st, *alertId);
}

Result<model::Alert> GetAlert(const Context& ctx, Store& st, std::string_view id) {
    auto alertId = RequireAlertID(id);
    if (!alertId) return Fail(alertId.error());
    return st.QueryRow(ctx, std::string(kSelectAlert) + "WHERE a.id = ?", &ScanAlert, *alertId);
}

}  // namespace halvo::store
