#include <gtest/gtest.h>

#include <sys/stat.h>

#include "store/db.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::store {
namespace {

using halvo::testing::OpenMigratedStore;
using halvo::testing::TempDir;

unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// The file holds the audit trail: owner-only whatever the umask, while a
// folder that was there already keeps its mode.
TEST(Store, FilesAndNewFoldersAreOwnerOnly) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.str("").c_str(), 0755), 0);
    const mode_t old = ::umask(0);
    const auto path = dir.str("a/b/local.db");
    auto st = OpenMigratedStore(path);
    ASSERT_TRUE(st->Exec(Context::Background(), "INSERT INTO app_settings (key, value, updated_at) VALUES ('k', 'v', 'now')"));
    ::umask(old);
    EXPECT_EQ(Mode(dir.str("")), 0755u);
    EXPECT_EQ(Mode(dir.str("a")), 0700u);
    EXPECT_EQ(Mode(dir.str("a/b")), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(Mode(path + suffix), 0600u) << suffix;
    ASSERT_TRUE(st->Close());

    // A file left world-readable by an earlier version is narrowed on open.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    auto again = OpenMigratedStore(path);
    EXPECT_EQ(Mode(path), 0600u);
}

}  // namespace
}  // namespace halvo::store
