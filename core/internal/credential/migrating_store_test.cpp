/*
 * Runs the migrating store over an encrypted file vault and a Windows legacy store whose
 * credentials and data protection are fakes. Most tests seed one or both backends directly, act
 * through the combined store, then look at the vault folder or at the fake's entries and call
 * counters to learn which backend did the work. The last test asks for the default store instead.
 * Each test has its own isolated home folder, which must exist before any store is built.
 */
#include "credential/migrating_store.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "credential/encrypted_store.h"
#include "credential/fakes_test.h"
#include "credential/windows_store.h"
#include "testsupport.h"

namespace halvo::credential {
namespace {

namespace fs = std::filesystem;
using halvo::testing::IsolatedHome;
using testfakes::FakeCredentials;
using testfakes::FakeProtector;

const Context kCtx = Context::Background();
const std::string kRef = "server://halvo/7f0c/ssh";

class MigratingStoreTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so home_ is ready when legacy_ asks it
    // for a folder. The test keeps its own pointers to both backends to seed and inspect them
    // behind the combined store's back.
    MigratingStoreTest()
        : vault_(std::make_shared<EncryptedFileStore>()),
          creds_(std::make_shared<FakeCredentials>()),
          legacy_(std::make_shared<WindowsSecretStore>(creds_, std::make_shared<FakeProtector>(),
                                                       home_.dir().str("legacy-files"))),
          store_(vault_, legacy_) {}

    // Looks for the record file on disk instead of reading through a store, so the check itself
    // cannot cause a copy. The name is the hash of the trimmed reference, so ref must come without
    // surrounding spaces.
    bool InVault(const std::string& ref) const {
        return fs::exists(home_.dir().path() / "vault" / "records" / (Sha256Hex(ref) + ".bin"));
    }

    // Stays the first member: the stores below live in its folder, and it is destroyed after them.
    IsolatedHome home_;
    std::shared_ptr<EncryptedFileStore> vault_;
    std::shared_ptr<FakeCredentials> creds_;
    std::shared_ptr<WindowsSecretStore> legacy_;
    MigratingSecretStore store_;
};

TEST_F(MigratingStoreTest, LegacySecretIsCopiedIntoTheVaultOnFirstRead) {
    const std::string big(5000, 'k');  // a protected-file entry
    ASSERT_TRUE(legacy_->SetSecret(kCtx, kRef, "hunter2"));
    ASSERT_TRUE(legacy_->SetSecret(kCtx, "agent.engine.eng_1.api_key", big));

    // The leading spaces must be trimmed before the lookup, or "Halvo:" plus the reference would
    // not match the seeded entry.
    EXPECT_EQ(store_.ReadSecret(kCtx, "  " + kRef).value(), "hunter2");
    EXPECT_EQ(store_.ReadSecret(kCtx, "agent.engine.eng_1.api_key").value(), big);
    EXPECT_TRUE(InVault(kRef));
    EXPECT_EQ(vault_->ReadSecret(kCtx, "agent.engine.eng_1.api_key").value(), big);
    EXPECT_TRUE(creds_->entries.contains("Halvo:" + kRef)) << "copied, not moved";

    // Once the legacy entry is gone, the vault still answers.
    ASSERT_TRUE(legacy_->DeleteSecret(kCtx, kRef));
    // Taken after the delete, which reads the credential too. An unchanged count later shows that
    // the vault answered alone.
    const int reads = creds_->reads;
    EXPECT_EQ(store_.ReadSecret(kCtx, kRef).value(), "hunter2");
    EXPECT_EQ(creds_->reads, reads);
}

TEST_F(MigratingStoreTest, AppReferencesNeverReachTheLegacyStore) {
    // Planted in the fake directly, so a read that did fall through would find a value and the
    // miss below would fail.
    creds_->entries["Halvo:app://halvo/auth/tokens"] = {std::string(kInlineSecretUserName), "old tokens"};
    auto got = store_.ReadSecret(kCtx, " app://halvo/auth/tokens");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error() == ErrSecretNotFound());
    EXPECT_TRUE(store_.DeleteSecret(kCtx, "app://halvo/auth/tokens").error() == ErrSecretNotFound());
    EXPECT_EQ(creds_->reads, 0);
    EXPECT_EQ(creds_->deletes, 0);

    // Five characters are not the prefix.
    creds_->entries["Halvo:app:/"] = {std::string(kInlineSecretUserName), "short"};
    EXPECT_EQ(store_.ReadSecret(kCtx, "app:/").value(), "short");
    EXPECT_TRUE(ShouldReadLegacy("APP://x"));
    // Leading white space, here a tab, is trimmed before the prefix is compared.
    EXPECT_FALSE(ShouldReadLegacy("\tapp://x"));
}

TEST_F(MigratingStoreTest, SecretInNeitherStoreIsNotFoundFromTheLegacyStore) {
    auto got = store_.ReadSecret(kCtx, " " + kRef + " ");
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrSecretNotFound()));
    // The legacy store's error comes through whole: its step name, then the sentinel text, then
    // the target. The spaces around the reference are gone from it.
    EXPECT_EQ(got.error().message(), "read Windows credential: secret not found: Halvo:" + kRef);
    EXPECT_FALSE(InVault(kRef));

    auto del = store_.DeleteSecret(kCtx, kRef);
    ASSERT_FALSE(del);
    EXPECT_TRUE(Is(del.error(), ErrSecretNotFound()));
}

TEST_F(MigratingStoreTest, WritesGoToTheVaultAndDeletesPreferIt) {
    ASSERT_TRUE(legacy_->SetSecret(kCtx, kRef, "legacy value"));
    ASSERT_TRUE(store_.SetSecret(kCtx, kRef, "vault value"));
    EXPECT_EQ(creds_->entries["Halvo:" + kRef].blob, "legacy value") << "legacy store is never written";
    EXPECT_EQ(store_.ReadSecret(kCtx, kRef).value(), "vault value");

    // Deleting removes the vault record only; the next read migrates the legacy value again.
    ASSERT_TRUE(store_.DeleteSecret(kCtx, kRef));
    EXPECT_FALSE(InVault(kRef));
    EXPECT_TRUE(creds_->entries.contains("Halvo:" + kRef));
    EXPECT_EQ(store_.ReadSecret(kCtx, kRef).value(), "legacy value");
    EXPECT_TRUE(InVault(kRef));

    // A legacy-only entry is deleted from the legacy store.
    ASSERT_TRUE(vault_->DeleteSecret(kCtx, kRef));
    ASSERT_TRUE(store_.DeleteSecret(kCtx, kRef));
    EXPECT_FALSE(creds_->entries.contains("Halvo:" + kRef));
}

TEST_F(MigratingStoreTest, VaultFailuresOtherThanMissingAreReturnedAsTheyAre) {
    ASSERT_TRUE(legacy_->SetSecret(kCtx, kRef, "legacy value"));
    ASSERT_TRUE(store_.SetSecret(kCtx, kRef, "vault value"));
    // Another key of 32 bytes makes the existing record fail authentication, which is a different
    // failure from a missing record.
    halvo::testing::WriteFile(home_.dir().path() / "vault" / "master.key", std::string(32, 'z'));
    const int reads = creds_->reads;
    auto got = store_.ReadSecret(kCtx, kRef);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "encrypted vault record authentication failed");
    // No legacy read may follow a damaged record: falling back would return the outdated "legacy
    // value" as if it were current.
    EXPECT_EQ(creds_->reads, reads);
}

TEST_F(MigratingStoreTest, FailedCopyIntoTheVaultFailsTheRead) {
    // Passes reads and deletes on to the vault and refuses each write, so the legacy lookup works
    // and only the copy step fails.
    class NoWrites : public SecretStore {
    public:
        explicit NoWrites(std::shared_ptr<SecretStore> inner) : inner_(std::move(inner)) {}
        Status DeleteSecret(const Context& c, std::string_view r) override { return inner_->DeleteSecret(c, r); }
        Result<std::string> ReadSecret(const Context& c, std::string_view r) override { return inner_->ReadSecret(c, r); }
        Status SetSecret(const Context&, std::string_view, std::string_view) override { return Fail("disk full"); }

    private:
        std::shared_ptr<SecretStore> inner_;
    };
    ASSERT_TRUE(legacy_->SetSecret(kCtx, kRef, "legacy value"));
    MigratingSecretStore store(std::make_shared<NoWrites>(vault_), legacy_);
    auto got = store.ReadSecret(kCtx, kRef);
    ASSERT_FALSE(got);
    // The value was found, yet the caller gets the copy error, with no prefix added.
    EXPECT_EQ(got.error().message(), "disk full");
}

// On Windows the Credential Manager behind the vault answers the miss, with
// the entry's name added to the same error.
TEST(DefaultStoreTest, NewSecretsGoToTheVault) {
    // Set up before DefaultStore() is called, so that the vault's files land in the temporary
    // home, as the last check confirms.
    IsolatedHome home;
    auto store = DefaultStore();
    ASSERT_TRUE(store);
    auto missing = store->ReadSecret(kCtx, kRef);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(Is(missing.error(), ErrSecretNotFound())) << missing.error().message();
    ASSERT_TRUE(store->SetSecret(kCtx, kRef, "v"));
    EXPECT_EQ(store->ReadSecret(kCtx, kRef).value(), "v");
    EXPECT_TRUE(fs::exists(home.dir().path() / "vault" / "master.key"));
}

}  // namespace
}  // namespace halvo::credential
