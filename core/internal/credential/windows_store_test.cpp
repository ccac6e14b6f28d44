/*
 * Runs WindowsSecretStore over fake credentials, a fake protector and a real temporary folder, so
 * a case can inspect both the stored entry and the file behind it. Secrets go in through
 * SetSecret, or entries and files are planted by hand to give states the store would not write
 * itself. The failure cases make the credential call fail and then check that the file was rolled
 * back, which pins the order of file and credential work. The last part checks the default folder
 * under temporary environment variables.
 */
#include "credential/windows_store.h"

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "credential/fakes_test.h"
#include "testsupport.h"

namespace halvo::credential {
namespace {

namespace fs = std::filesystem;
using halvo::testing::ReadFile;
using halvo::testing::TempDir;
using halvo::testing::WriteFile;
using testfakes::FakeCredentials;
using testfakes::FakeProtector;

const Context kCtx = Context::Background();
const std::string kRef = "server://halvo/legacy-1/ssh";
// Built from kRef, which must stay above it: constants in one source file are initialised from top
// to bottom.
const std::string kTarget = "Halvo:" + kRef;

// A new fixture is built for each test, so no entry, counter or file carries over from one to the
// next.
class WindowsStoreTest : public ::testing::Test {
protected:
    WindowsStoreTest()
        : creds_(std::make_shared<FakeCredentials>()),
          protector_(std::make_shared<FakeProtector>()),
          store_(creds_, protector_, dir_.str("secrets")) {}

    // Works out the path on its own instead of asking SecretPath, so a change of the naming scheme
    // shows up here. The digest covers the text as given, so ref must already be trimmed.
    fs::path File(const std::string& ref) const { return dir_.path() / "secrets" / (Sha256Hex(ref) + ".bin"); }

    // A protected-file entry for ref whose file holds `file_plain` protected.
    void PutProtected(const std::string& ref, const std::string& manifest_plain, const std::string& file_plain) {
        // The manifest describes manifest_plain, so passing a different file_plain gives an entry
        // whose size or checksum disagrees with its file.
        creds_->entries["Halvo:" + ref] = {std::string(kProtectedSecretUserName),
                                           EncodeJson(ManifestFor(ref, manifest_plain).ToJson())};
        // The store may not have written anything yet, so the folder is made here; one that exists
        // already is no error.
        fs::create_directories(File(ref).parent_path());
        WriteFile(File(ref), FakeProtector::Seal(file_plain));
    }

    // The order of these members matters: they are built from top to bottom, and store_ needs the
    // folder's path and both fakes. They go in reverse, so the store is gone before its folder.
    TempDir dir_;
    std::shared_ptr<FakeCredentials> creds_;
    std::shared_ptr<FakeProtector> protector_;
    WindowsSecretStore store_;
};

TEST_F(WindowsStoreTest, InlineUpToTheCredentialLimitProtectedFileBeyond) {
    // The limit is inclusive: 2,560 bytes still fit in the credential, and 2,561 bytes below move
    // to a file.
    const std::string at_limit(2560, 'a');
    ASSERT_TRUE(store_.SetSecret(kCtx, kRef, at_limit));
    EXPECT_EQ(creds_->entries[kTarget].user_name, "Halvo:secret:inline:v1");
    EXPECT_EQ(creds_->entries[kTarget].blob, at_limit);
    EXPECT_FALSE(fs::exists(File(kRef)));
    EXPECT_EQ(store_.ReadSecret(kCtx, kRef).value(), at_limit);

    const std::string over(2561, 'b');
    // The blanks around the reference must be trimmed before use, or the entry and the file would
    // land under names other than those checked next.
    ASSERT_TRUE(store_.SetSecret(kCtx, "  " + kRef + " ", over));
    EXPECT_EQ(creds_->entries[kTarget].user_name, "Halvo:secret:dpapi:v1");
    // The whole text is compared, which fixes the order of the fields. Size and checksum are those
    // of the plaintext, not of the protected bytes in the file.
    EXPECT_EQ(creds_->entries[kTarget].blob,
              "{\"version\":1,\"backend\":\"dpapi_file\",\"file_name\":\"" + Sha256Hex(kRef) +
                  ".bin\",\"size\":2561,\"sha256\":\"" + Sha256Hex(over) + "\"}");
    EXPECT_EQ(ReadFile(File(kRef)), FakeProtector::Seal(over));
    EXPECT_EQ(store_.ReadSecret(kCtx, kRef).value(), over);

    // Back to a small secret: the protected file is cleared away.
    ASSERT_TRUE(store_.SetSecret(kCtx, kRef, "small"));
    // The replaced entry was a manifest; once the inline value takes its place nothing refers to
    // the file any more.
    EXPECT_EQ(creds_->entries[kTarget].user_name, "Halvo:secret:inline:v1");
    EXPECT_FALSE(fs::exists(File(kRef)));
}

// Only the exact name of the protected layout makes the store parse a manifest. Even a name ending
// in dpapi:v2 gives the blob back as the secret.
TEST_F(WindowsStoreTest, AnyOtherUserNameIsReadAsInline) {
    for (const char* user : {"", "Halvo:secret:inline:v1", "someone", "Halvo:secret:dpapi:v2"}) {
        creds_->entries[kTarget] = {user, "the secret"};
        EXPECT_EQ(store_.ReadSecret(kCtx, kRef).value(), "the secret") << user;
    }
    // An empty blob reads as an empty secret and not as an error, although SetSecret refuses to
    // write one.
    creds_->entries[kTarget] = {"x", ""};
    EXPECT_EQ(store_.ReadSecret(kCtx, kRef).value(), "");
}

TEST_F(WindowsStoreTest, ManifestChecksRunInOrderBeforeAnyFileIsRead) {
    const std::string name = Sha256Hex(kRef) + ".bin";
    // 64 valid hex digits. The last two cases cut this to 63, which fails on length, then add a
    // "g" to reach 64 again, which fails on the digit.
    const std::string good_sum(64, 'a');
    // Each manifest also breaks every later check, so only the order picks the text.
    struct Case {
        std::string manifest;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"not json", "decode protected secret manifest: "},
        {R"({"version":"1"})", "decode protected secret manifest: "},
        {"[1]", "decode protected secret manifest: "},
        {R"({"version":2,"backend":"dpapi_file","file_name":"x.bin","size":0,"sha256":"z"})",
         "unsupported protected secret manifest"},
        {R"({"version":1,"backend":"dpapi","file_name":"x.bin","size":0,"sha256":"z"})",
         "unsupported protected secret manifest"},
        {R"({"version":1,"backend":"dpapi_file","file_name":")" + Sha256Hex("server://halvo/other/ssh") +
             R"(.bin","size":0,"sha256":"z"})",
         "protected secret manifest has an invalid file name"},
        {R"({"version":1,"backend":"dpapi_file","file_name":")" + name + R"(","size":0,"sha256":"z"})",
         "protected secret manifest has an invalid size"},
        {R"({"version":1,"backend":"dpapi_file","file_name":")" + name + R"(","size":-5,"sha256":"z"})",
         "protected secret manifest has an invalid size"},
        {R"({"version":1,"backend":"dpapi_file","file_name":")" + name + R"(","size":3,"sha256":")" +
             good_sum.substr(1) + R"("})",
         "protected secret manifest has an invalid checksum"},
        {R"({"version":1,"backend":"dpapi_file","file_name":")" + name + R"(","size":3,"sha256":")" +
             good_sum.substr(1) + R"(g"})",
         "protected secret manifest has an invalid checksum"},
    };
    for (const auto& c : cases) {
        creds_->entries[kTarget] = {std::string(kProtectedSecretUserName), c.manifest};
        auto read = store_.ReadSecret(kCtx, kRef);
        ASSERT_FALSE(read) << c.manifest;
        EXPECT_TRUE(read.error().message().starts_with(c.want)) << c.manifest << " => " << read.error().message();
        // A wanted text ending in ": " is only a prefix, and the parser's own words must follow
        // it; the other texts must match in full.
        if (c.want.ends_with(": ")) EXPECT_GT(read.error().message().size(), c.want.size());
        else EXPECT_EQ(read.error().message(), c.want);

        // Deleting decodes the manifest by the same checks and stops at the same error, before it
        // removes anything.
        auto del = store_.DeleteSecret(kCtx, kRef);
        ASSERT_FALSE(del);
        EXPECT_EQ(del.error().message(), read.error().message());
        EXPECT_TRUE(creds_->entries.contains(kTarget)) << "credential kept";
    }
    // Covers all the reads and deletes above: a bad manifest is refused before any data reaches
    // the protector.
    EXPECT_EQ(protector_->unprotects, 0);
}

TEST_F(WindowsStoreTest, ChecksumInUpperCaseIsAccepted) {
    const std::string secret(3000, 's');
    ASSERT_TRUE(store_.SetSecret(kCtx, kRef, secret));
    // A reference into the fake's map, so the edit below changes the entry that the store reads
    // next.
    auto& blob = creds_->entries[kTarget].blob;
    const std::string sum = Sha256Hex(secret);
    std::string upper = sum;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The file name in the manifest is also a digest, but of the reference, so the search finds
    // the checksum field alone.
    blob.replace(blob.find(sum), sum.size(), upper);
    EXPECT_EQ(store_.ReadSecret(kCtx, kRef).value(), secret);
}

TEST_F(WindowsStoreTest, ProtectedFileMustMatchItsManifest) {
    const std::string secret(3000, 's');
    std::string other = secret;
    // Changes one byte and keeps the length at 3,000, so the length check passes and the checksum
    // has to catch it.
    other[1500] = 't';
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"one byte short", [&] { PutProtected(kRef, secret, secret.substr(1)); },
         "protected secret length does not match manifest"},
        {"other bytes", [&] { PutProtected(kRef, secret, other); }, "protected secret checksum does not match manifest"},
        {"not protected data",
         [&] {
             // Replaces the protected bytes with the plain secret, so Unprotect itself fails and
             // the manifest comparison is not reached.
             PutProtected(kRef, secret, secret);
             WriteFile(File(kRef), secret);
         },
         "unprotect secret with DPAPI: the data is invalid"},
        {"file missing",
         [&] {
             PutProtected(kRef, secret, secret);
             fs::remove(File(kRef));
         },
         "read protected secret file: open "},
    };
    for (const auto& c : cases) {
        // Each setup writes entry and file afresh, so the cases do not depend on their order.
        c.setup();
        auto got = store_.ReadSecret(kCtx, kRef);
        ASSERT_FALSE(got) << c.name;
        EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.name << " => " << got.error().message();
        // The credential exists, so a broken or missing file must not look like a secret that was
        // never stored.
        EXPECT_FALSE(Is(got.error(), ErrSecretNotFound())) << c.name;
    }
}

TEST_F(WindowsStoreTest, FailedCredentialWriteRollsTheFileBack) {
    const Error boom = Error::New("boom");
    // Both are above 2,560 bytes, so both take the file path and leave something to roll back.
    const std::string old_secret(2600, 'o'), new_secret(2700, 'n');

    // No earlier file: the new one is removed again.
    creds_->fail_write = boom;
    // The file is written before the credential. The other order could leave a manifest pointing
    // at a file that does not exist.
    auto st = store_.SetSecret(kCtx, kRef, new_secret);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "write Windows credential: boom");
    EXPECT_TRUE(Is(st.error(), boom));
    EXPECT_FALSE(fs::exists(File(kRef)));

    // An earlier file: it is put back, and the old entry still reads.
    creds_->fail_write.reset();
    ASSERT_TRUE(store_.SetSecret(kCtx, kRef, old_secret));
    const std::string old_file = ReadFile(File(kRef));
    creds_->fail_write = boom;
    st = store_.SetSecret(kCtx, kRef, new_secret);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "write Windows credential: boom");
    EXPECT_EQ(ReadFile(File(kRef)), old_file);
    // Reading works only if file and manifest still belong together, so this also shows that the
    // old entry was left alone.
    EXPECT_EQ(store_.ReadSecret(kCtx, kRef).value(), old_secret);

    // The rollback fails too: both are reported, the credential error stays the cause.
    creds_->on_failed_write = [&] {
        // Runs inside the failing write, after the new file is in place and before the rollback.
        // With a plain file where the folder was, the old file cannot be written back.
        fs::remove_all(dir_.path() / "secrets");
        WriteFile(dir_.path() / "secrets", "not a folder");
    };
    st = store_.SetSecret(kCtx, kRef, new_secret);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("write Windows credential: boom; restore previous protected secret file: "))
        << st.error().message();
    EXPECT_TRUE(Is(st.error(), boom));

    // Inline writes touch no file.
    fs::remove(dir_.path() / "secrets");
    // Without the hook the plain file removed above does not come back during the next failing
    // write.
    creds_->on_failed_write = nullptr;
    st = store_.SetSecret(kCtx, kRef, "small");
    ASSERT_FALSE(st);
    // The exact match shows that no restore message was added, as there was no file to put back.
    EXPECT_EQ(st.error().message(), "write Windows credential: boom");
}

TEST_F(WindowsStoreTest, DeleteRemovesCredentialAndFile) {
    // Inline, with a stale file of an earlier large secret.
    creds_->entries[kTarget] = {std::string(kInlineSecretUserName), "v"};
    fs::create_directories(File(kRef).parent_path());
    // These bytes are not protected data, yet the delete succeeds: for an inline entry the file is
    // removed unread.
    WriteFile(File(kRef), "stale");
    ASSERT_TRUE(store_.DeleteSecret(kCtx, kRef));
    EXPECT_FALSE(creds_->entries.contains(kTarget));
    EXPECT_FALSE(fs::exists(File(kRef)));

    // Protected file.
    ASSERT_TRUE(store_.SetSecret(kCtx, kRef, std::string(4000, 'p')));
    // The leading blank is trimmed on delete just as it is on write.
    ASSERT_TRUE(store_.DeleteSecret(kCtx, " " + kRef));
    EXPECT_FALSE(creds_->entries.contains(kTarget));
    EXPECT_FALSE(fs::exists(File(kRef)));

    // Protected file already gone: nothing to restore, the credential still goes.
    ASSERT_TRUE(store_.SetSecret(kCtx, kRef, std::string(4000, 'p')));
    fs::remove(File(kRef));
    auto st = store_.DeleteSecret(kCtx, kRef);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_FALSE(creds_->entries.contains(kTarget));

    // No credential: not found through the chain, and no file is touched.
    WriteFile(File(kRef), "unrelated");
    st = store_.DeleteSecret(kCtx, kRef);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrSecretNotFound()));
    // The store adds the first part; the rest is the text of CredentialNotFound, which names the
    // target and not the bare reference.
    EXPECT_EQ(st.error().message(), "read Windows credential: secret not found: " + kTarget);
    EXPECT_TRUE(fs::exists(File(kRef)));
}

TEST_F(WindowsStoreTest, FailedCredentialDeleteRestoresTheFile) {
    const Error boom = Error::New("access denied");
    const std::string secret(4000, 'p');
    ASSERT_TRUE(store_.SetSecret(kCtx, kRef, secret));
    const std::string file = ReadFile(File(kRef));

    creds_->fail_delete = boom;
    auto st = store_.DeleteSecret(kCtx, kRef);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "delete Windows credential: access denied");
    EXPECT_TRUE(Is(st.error(), boom));
    // The file is removed first and its bytes are written back when the credential stays, or the
    // manifest would be left without its file.
    EXPECT_EQ(ReadFile(File(kRef)), file);
    EXPECT_EQ(store_.ReadSecret(kCtx, kRef).value(), secret);

    // The restore fails as well: while the credential is being deleted a
    // folder appears where the file was, so it cannot be written back.
    class BlockingCreds : public FakeCredentials {
    public:
        fs::path block;
        Status Delete(std::string_view target) override {
            // This can only succeed because the store has removed the file before it calls Delete.
            // The inner folder keeps the new one from being empty, so a plain remove cannot clear
            // it.
            fs::create_directories(block / "inside");
            return FakeCredentials::Delete(target);
        }
    };
    auto blocker = std::make_shared<BlockingCreds>();
    // The copied entry lets the delete get past reading and checking the manifest, so that it
    // reaches the failing call.
    blocker->entries = creds_->entries;
    blocker->fail_delete = boom;
    blocker->block = File(kRef);
    WindowsSecretStore blocked(blocker, protector_, dir_.str("secrets"));
    st = blocked.DeleteSecret(kCtx, kRef);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("delete Windows credential: access denied; restore protected secret file: "))
        << st.error().message();
    EXPECT_TRUE(Is(st.error(), boom));
}

TEST_F(WindowsStoreTest, CommonRulesThenConfiguration) {
    WindowsSecretStore no_creds(nullptr, protector_, dir_.str("secrets"));
    WindowsSecretStore no_protector(creds_, nullptr, dir_.str("secrets"));
    for (WindowsSecretStore* s : {&no_creds, &no_protector}) {
        EXPECT_EQ(s->SetSecret(kCtx, kRef, "v").error().message(), "Windows secret store is not configured");
        EXPECT_EQ(s->ReadSecret(kCtx, kRef).error().message(), "Windows secret store is not configured");
        EXPECT_EQ(s->DeleteSecret(kCtx, kRef).error().message(), "Windows secret store is not configured");
        // The arguments are checked before the configuration, so even an unconfigured store names
        // the bad argument.
        EXPECT_EQ(s->SetSecret(kCtx, " ", "v").error().message(), "secret ref is required");
        EXPECT_EQ(s->SetSecret(kCtx, kRef, "").error().message(), "secret is required");
    }
    Context cancelled = kCtx.WithCancel();
    cancelled.Cancel();
    EXPECT_TRUE(Is(store_.ReadSecret(cancelled, kRef).error(), Context::Canceled()));
    // Counts the reads above as well: neither the store without a protector nor the cancelled call
    // got as far as the credentials.
    EXPECT_EQ(creds_->reads, 0);
}

TEST_F(WindowsStoreTest, WithoutAFolderOnlyInlineEntriesWork) {
    // A folder name of blanks counts as none.
    WindowsSecretStore store(creds_, protector_, "  ");
    creds_->entries[kTarget] = {std::string(kInlineSecretUserName), "inline"};
    EXPECT_EQ(store.ReadSecret(kCtx, kRef).value(), "inline");
    ASSERT_TRUE(store.SetSecret(kCtx, kRef, "inline 2"));
    ASSERT_TRUE(store.DeleteSecret(kCtx, kRef));

    // The manifest is valid for kRef, so the error comes from the lack of a folder and not from
    // the manifest checks.
    creds_->entries[kTarget] = {std::string(kProtectedSecretUserName),
                                EncodeJson(ManifestFor(kRef, "whatever").ToJson())};
    EXPECT_EQ(store.ReadSecret(kCtx, kRef).error().message(), "Windows local application data directory is unavailable");
    EXPECT_EQ(store.SetSecret(kCtx, kRef, std::string(3000, 'x')).error().message(),
              "Windows local application data directory is unavailable");
}

// Sets variables for one block and restores them at its end. The environment belongs to the whole
// process, so scopes must not overlap across threads.
class ScopedEnv {
public:
    // A null value unsets the variable. Name each variable once, since the old values are restored
    // from front to back.
    explicit ScopedEnv(std::vector<std::pair<const char*, const char*>> vars) {
        for (auto [name, value] : vars) {
            const char* old = std::getenv(name);
            // Copied at once, because a later change of the environment may invalidate the pointer
            // from getenv.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) halvo::testing::SetEnv(name, value);
            else halvo::testing::UnsetEnv(name);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) halvo::testing::SetEnv(name, *value);
            else halvo::testing::UnsetEnv(name);
        }
    }

private:
    // An empty optional means the variable was not set, which differs from being set to an empty
    // text.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DefaultWindowsSecretDirTest, LocalAppDataThenUserCacheThenNothing) {
    // Paths compared as paths: Windows joins them with backslashes.
    using Path = std::filesystem::path;
    {
        // LOCALAPPDATA wins although a cache folder is set too, and the blanks and tab around it
        // are trimmed.
        ScopedEnv env({{"LOCALAPPDATA", "  /data/local \t"}, {"XDG_CACHE_HOME", "/cache"}});
        EXPECT_EQ(Path(DefaultWindowsSecretDir()), Path("/data/local/Halvo/secrets"));
    }
    {
        ScopedEnv env({{"LOCALAPPDATA", "   "}, {"XDG_CACHE_HOME", "/cache"}});
#ifdef _WIN32
        // There the user's cache folder is %LocalAppData% itself.
        EXPECT_EQ(DefaultWindowsSecretDir(), "");
#else
        EXPECT_EQ(Path(DefaultWindowsSecretDir()), Path("/cache/Halvo/secrets"));
#endif
    }
    {
        // HOME goes as well, because a user cache folder can be derived from it when
        // XDG_CACHE_HOME is missing.
        ScopedEnv env({{"LOCALAPPDATA", nullptr}, {"XDG_CACHE_HOME", nullptr}, {"HOME", nullptr}});
        EXPECT_EQ(DefaultWindowsSecretDir(), "");
    }
}

}  // namespace
}  // namespace halvo::credential
