// Records shared by the store, the service and the agent, with their wire
// (JSON) forms. Each record family has its own header beside this one.
#pragma once

#include <string>

#include "base/json.h"

namespace halvo::model {

// The result of deletions, shell writes, resizes and closes, and agent
// acknowledgements.
struct OperationResult {
    std::string operation_id;
    std::string status;
    std::string message;
};
Json ToJson(const OperationResult& r);

}  // namespace halvo::model
