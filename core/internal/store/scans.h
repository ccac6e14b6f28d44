// Scan jobs and metric snapshots: what each scan of a server left behind.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/operations.h"
#include "store/db.h"

namespace halvo::store {

// Writes the job and, when the input carries measurements, a snapshot.
// Two separate inserts: a failure after the job leaves the job stored.
Result<model::ScanResult> RecordScan(const Context& ctx, Store& st, const model::RecordScanInput& in);
// Newest started_at first; empty filter texts mean no condition.
Result<std::vector<model::ScanJob>> ListScanJobs(const Context& ctx, Store& st, const model::ListScanJobsFilter& filter);
Result<model::ScanJob> GetScanJob(const Context& ctx, Store& st, std::string_view id);
// Newest collected_at first; an empty server id lists every server.
Result<std::vector<model::ServerMetricSnapshot>> ListMetricSnapshots(const Context& ctx, Store& st,
                                                                     const model::ListMetricSnapshotsFilter& filter);
Result<model::ServerMetricSnapshot> GetMetricSnapshot(const Context& ctx, Store& st, std::string_view id);

// True when any measurement is present (a present 0 counts).
bool HasScanMetricPayload(const model::RecordScanInput& in);

}  // namespace halvo::store
