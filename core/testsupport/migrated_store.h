// A store for tests: a SQLite file with every migration applied.
#pragma once

#include <memory>
#include <string>

#include "store/db.h"

namespace halvo::testing {

// Opens the store at `path` (its folders are created) and runs the
// migrations. A failure fails the running test and gives null: a set-up
// follows the call with ASSERT_TRUE.
std::shared_ptr<store::Store> OpenMigratedStore(const std::string& path);

}  // namespace halvo::testing
