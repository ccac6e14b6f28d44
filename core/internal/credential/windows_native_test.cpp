// The Credential Manager and DPAPI themselves (Windows, or Wine): the legacy
// store over the native pieces, for an inline and a file-backed secret.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/ids.h"
#include "credential/windows_store.h"
#include "testsupport.h"

namespace halvo::credential {
namespace {

namespace fs = std::filesystem;

const Context kCtx = Context::Background();

// Credential Manager entries outlive the test: each run uses names of its own.
std::string UniqueRef(const std::string& name) {
    return "server://halvo/native-test-" + std::to_string(halvo::testing::ProcessId()) + "-" +
           std::to_string(UnixNanos()) + "/" + name;
}

TEST(NativeWindowsStore, InlineAndProtectedSecretsRoundTrip) {
    halvo::testing::TempDir dir;
    auto creds = std::make_shared<NativeWindowsCredentials>();
    WindowsSecretStore store(creds, std::make_shared<NativeDPAPIProtector>(), dir.str("secrets"));
    std::string big;
    // Stops at the first line that takes the text past the limit, so the secret is only just too
    // big to be stored inline. The numbered lines give the test a piece of plaintext to search for
    // on disk.
    for (int i = 0; big.size() <= kWindowsCredentialLimit; ++i) big += "line " + std::to_string(i) + " \xe4\xb8\x89\n";
    // The middle case has exactly kWindowsCredentialLimit bytes and pins the boundary: that size
    // is still stored inline, without a file.
    struct Case {
        std::string name, secret, user_name;
        bool file;
    } cases[] = {
        {"inline", "short \xe4\xb8\x89 secret", std::string(kInlineSecretUserName), false},
        {"at the limit", std::string(kWindowsCredentialLimit, 'x'), std::string(kInlineSecretUserName), false},
        {"protected file", big, std::string(kProtectedSecretUserName), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index, from pointer distance; this works only because c is a reference into
        // the array.
        const std::string ref = UniqueRef(std::to_string(&c - cases));
        const fs::path file = dir.path() / "secrets" / SecretFileName(ref);

        auto missing = store.ReadSecret(kCtx, ref);
        ASSERT_FALSE(missing);
        EXPECT_TRUE(Is(missing.error(), ErrSecretNotFound())) << missing.error().message();

        ASSERT_TRUE(store.SetSecret(kCtx, ref, c.secret));
        // Reads the raw entry past the store, since its user name is what marks a secret as inline
        // or file-backed.
        auto entry = creds->Read(std::string(kWindowsTargetPrefix) + ref);
        ASSERT_TRUE(entry) << entry.error().message();
        EXPECT_EQ(entry->user_name, c.user_name);
        EXPECT_EQ(fs::exists(file), c.file);
        if (c.file) {
            // DPAPI's output, not the plaintext, is on disk.
            const std::string on_disk = halvo::testing::ReadFile(file);
            EXPECT_EQ(on_disk.find("line 1 "), std::string::npos);
        }
        auto got = store.ReadSecret(kCtx, ref);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, c.secret);

        ASSERT_TRUE(store.DeleteSecret(kCtx, ref));
        // Holds for each case: inline secrets had no file, and the protected one must lose its
        // file along with its entry.
        EXPECT_FALSE(fs::exists(file));
        auto gone = store.ReadSecret(kCtx, ref);
        ASSERT_FALSE(gone);
        EXPECT_TRUE(Is(gone.error(), ErrSecretNotFound())) << gone.error().message();
        // A second delete straight at the Credential Manager shows that the entry itself is gone,
        // and that the native error also carries the sentinel.
        auto again = creds->Delete(std::string(kWindowsTargetPrefix) + ref);
        ASSERT_FALSE(again);
        EXPECT_TRUE(Is(again.error(), ErrSecretNotFound())) << again.error().message();
    }
}

TEST(NativeWindowsStore, DpapiRoundTripsAndRefusesDamagedData) {
    NativeDPAPIProtector dpapi;
    const std::string plain("binary\0data \xff\xfe", 16);
    auto sealed = dpapi.Protect(plain);
    ASSERT_TRUE(sealed) << sealed.error().message();
    std::string blob(sealed->view());
    // The readable start of the plaintext must not show up in the protected bytes.
    EXPECT_EQ(blob.find("binary"), std::string::npos);
    auto opened = dpapi.Unprotect(blob);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(std::string(opened->view()), plain);

    // The blob ends in its signature.
    blob.back() ^= 0x20;
    // One flipped bit must lead to an error, not to altered plaintext.
    EXPECT_FALSE(dpapi.Unprotect(blob));
}

}  // namespace
}  // namespace halvo::credential
