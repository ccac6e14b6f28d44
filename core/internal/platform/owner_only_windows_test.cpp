// Owner-only on Windows is a protected DACL that grants the current user alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/testing/owner_only_acl.h"
#include "testsupport.h"

namespace halvo::platform {
namespace {

using halvo::platform::testing::OwnerOnlyAclProblem;
using halvo::testing::TempDir;

TEST(OwnerOnly, NewFilesAndFoldersGetTheOwnersDaclAlone) {
    TempDir dir;
    // The temporary folder's DACL inherits grants for others (Administrators, SYSTEM).
    const std::string plain = dir.str("plain.txt");
    int fd = OpenFile(plain, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    CloseFile(fd);
    EXPECT_NE(OwnerOnlyAclProblem(plain), "") << "a 0644 file keeps the folder's inherited DACL";

    const std::string secret = dir.str() + "/秘密.key";
    fd = OpenFile(secret, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    CloseFile(fd);
    EXPECT_EQ(OwnerOnlyAclProblem(secret), "");

    ASSERT_EQ(SetMode(plain, 0600), 0);
    EXPECT_EQ(OwnerOnlyAclProblem(plain), "");

    const std::string folder = dir.str("vault");
    std::filesystem::create_directory(FsPath(folder));
    ASSERT_EQ(SetMode(folder, 0700), 0);
    EXPECT_EQ(OwnerOnlyAclProblem(folder), "");
}

}  // namespace
}  // namespace halvo::platform
