// The vault's files are owner-only on Windows as on Linux (0700 / 0600):
// a protected DACL that grants the current user alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "credential/encrypted_store.h"
#include "platform/files.h"
#include "platform/testing/owner_only_acl.h"
#include "testsupport.h"

namespace halvo::credential {
namespace {

using halvo::platform::testing::OwnerOnlyAclProblem;
using halvo::testing::TempDir;

TEST(VaultAcl, FolderKeyAndRecordsAreOwnerOnly) {
    TempDir dir;
    const std::string vault = dir.str() + "/保管库/vault";
    EncryptedFileStore store(vault);
    ASSERT_TRUE(store.SetSecret(Context::Background(), "server://halvo/s1/ssh", "secret"));
    auto record = store.RecordPath("server://halvo/s1/ssh");
    ASSERT_TRUE(record);
    for (const std::string& p : {vault, vault + "\\master.key", vault + "\\records", *record})
        EXPECT_EQ(OwnerOnlyAclProblem(p), "") << p;
    auto back = store.ReadSecret(Context::Background(), "server://halvo/s1/ssh");
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, "secret");

    // A key an earlier version left readable by others is narrowed on use.
    const std::string key = vault + "\\master.key";
    ASSERT_EQ(platform::RemoveFile(key), 0);
    int fd = platform::OpenFile(key, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::WriteFile(fd, "0123456789abcdef0123456789abcdef", 32), 32);
    platform::CloseFile(fd);
    ASSERT_NE(OwnerOnlyAclProblem(key), "");
    ASSERT_TRUE(store.SetSecret(Context::Background(), "server://halvo/s2/ssh", "other"));
    EXPECT_EQ(OwnerOnlyAclProblem(key), "");
}

}  // namespace
}  // namespace halvo::credential
