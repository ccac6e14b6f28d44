// The operation (audit) log: one record per audited operation.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/operations.h"
#include "store/db.h"

namespace halvo::store {

// Maximum bytes kept of each output summary.
inline constexpr std::size_t kSummaryMaxBytes = 2000;

// Trims the text and keeps at most its first 2000 bytes. The cut counts
// bytes and may split a UTF-8 character; the JSON writer replaces the
// dangling bytes.
std::string Summarize(std::string_view text);

// Writes one record with its defaults filled in (actor "user", status
// "success", risk "low", times and duration, customer and project taken
// from the server) and returns it as read back.
Result<model::OperationLog> CreateOperationLog(const Context& ctx, Store& st, const model::CreateOperationLogInput& in);
// The record of an operation that has run: written even when its server,
// customer or project was deleted meanwhile. A gone binding is left empty;
// a gone server's server_label stands in for its name.
Result<model::OperationLog> RecordFinishedOperation(const Context& ctx, Store& st,
                                                    const model::CreateOperationLogInput& in);
// Newest first; empty filter texts mean no condition.
Status ForEachOperationLog(const Context& ctx, Store& st, const model::ListOperationLogsFilter& filter,
                           const std::function<Status(const model::OperationLog&)>& fn);
Result<std::vector<model::OperationLog>> ListOperationLogs(const Context& ctx, Store& st,
                                                           const model::ListOperationLogsFilter& filter);
Result<model::OperationLog> GetOperationLog(const Context& ctx, Store& st, std::string_view id);

}  // namespace halvo::store
