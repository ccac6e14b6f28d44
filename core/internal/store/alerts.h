// Alerts: conditions on a server or service that someone should look at.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/operations.h"
#include "store/db.h"

namespace halvo::store {

// Severity "warning" and status "open" unless given; first seen now and
// last seen at first seen unless given.
Result<model::Alert> CreateAlert(const Context& ctx, Store& st, const model::CreateAlertInput& in);
// Newest last_seen_at first; empty filter texts mean no condition.
Result<std::vector<model::Alert>> ListAlerts(const Context& ctx, Store& st, const model::ListAlertsFilter& filter);
// Whatever the current status; an unknown id is ErrNoRows.
Result<model::Alert> AckAlert(const Context& ctx, Store& st, std::string_view id, std::string_view acknowledgedBy);
Result<model::Alert> ResolveAlert(const Context& ctx, Store& st, std::string_view id);
Result<model::Alert> GetAlert(const Context& ctx, Store& st, std::string_view id);

}  // namespace halvo::store
