/*
 * Writes an operation result as JSON, keeping empty texts as "".
 */
#include "model/model.h"

namespace halvo::model {

Json ToJson(const OperationResult& r) {
    return Json{{"operation_id", r.operation_id}, {"status", r.status}, {"message", r.message}};
}

}  // namespace halvo::model
