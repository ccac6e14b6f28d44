/*
 * Opens a store and migrates it before handing it out; ADD_FAILURE does not end the test, so the
 * null return is what tells the caller to stop.
 */
#include "migrated_store.h"

#include <gtest/gtest.h>

namespace halvo::testing {

std::shared_ptr<store::Store> OpenMigratedStore(const std::string& path) {
    auto st = store::Store::Open(Context::Background(), path);
    if (!st) {
        ADD_FAILURE() << "open " << path << ": " << st.error().message();
        return nullptr;
    }
    if (auto m = (*st)->Migrate(Context::Background()); !m) {
        ADD_FAILURE() << "migrate " << path << ": " << m.error().message();
        return nullptr;
    }
    return *st;
}

}  // namespace halvo::testing
