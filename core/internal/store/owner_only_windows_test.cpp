#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/testing/owner_only_acl.h"
#include "store/db.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::store {
namespace {

using halvo::platform::testing::OwnerOnlyAclProblem;
using halvo::testing::OpenMigratedStore;
using halvo::testing::TempDir;

// The file holds the audit trail: the folders made for it, the database and
// SQLite's files beside it are owner-only (a DACL for the current user
// alone), while a folder that was there already keeps its DACL.
TEST(Store, FilesAndNewFoldersAreOwnerOnly) {
    TempDir dir;
    const auto path = dir.str("a/b/local.db");
    auto st = OpenMigratedStore(path);
    ASSERT_TRUE(st->Exec(Context::Background(), "INSERT INTO app_settings (key, value, updated_at) VALUES ('k', 'v', 'now')"));
    EXPECT_NE(OwnerOnlyAclProblem(dir.str("")), "") << "the existing folder was changed";
    EXPECT_EQ(OwnerOnlyAclProblem(dir.str("a")), "");
    EXPECT_EQ(OwnerOnlyAclProblem(dir.str("a/b")), "");
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(OwnerOnlyAclProblem(path + suffix), "") << suffix;
    ASSERT_TRUE(st->Close());

    // A file an earlier version left with the folder's DACL is narrowed on open.
    const auto old = dir.str("old.db");
    int fd = platform::OpenFile(old, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    platform::CloseFile(fd);
    ASSERT_NE(OwnerOnlyAclProblem(old), "");
    auto again = OpenMigratedStore(old);
    EXPECT_EQ(OwnerOnlyAclProblem(old), "");
}

}  // namespace
}  // namespace halvo::store
