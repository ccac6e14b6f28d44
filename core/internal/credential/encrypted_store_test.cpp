/*
 * Runs the vault against real files, then checks the bytes, names and modes left on disk. The
 * fixture works out the paths of key and records for itself, so a test can damage a file and see
 * how the next call answers. Many error texts are compared in full, so rewording one in the store
 * means changing it here too. Later tests bring in a helper program that races to make the key or
 * is killed while writing. Tests that depend on POSIX modes or file size limits are left out on
 * Windows.
 */
#include "credential/encrypted_store.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/ids.h"
#include "credential/credential_test_helper.h"
#include "credential/crypto.h"
#include "testsupport.h"

namespace halvo::credential {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using halvo::testing::IsolatedHome;
using halvo::testing::ReadFile;
using halvo::testing::WriteFile;

const Context kCtx = Context::Background();

#ifndef _WIN32
// 07777 drops the file type and keeps the permission bits with setuid, setgid and sticky, so the
// result compares directly with 0700u. If stat fails, the test is marked failed and the zeroed
// struct gives 0.
unsigned Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}
#endif

std::vector<std::string> FileNames(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error_code, a missing folder gives an empty list instead of an exception. The order
    // of entries is unspecified, hence the sort below.
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class VaultTest : public ::testing::Test {
protected:
    fs::path Vault() const { return home_.dir().path() / "vault"; }
    // Builds the name without RecordFileName, so a change to the naming scheme shows up as failing
    // tests. ref must already be trimmed.
    fs::path Record(const std::string& ref) const { return Vault() / "records" / (Sha256Hex(ref) + ".bin"); }

    // Declared before store_, so it is set up first and torn down last. store_ has no folder of
    // its own and depends on the environment pointing it at Vault().
    IsolatedHome home_;
    EncryptedFileStore store_;
};

TEST(CryptoTest, Sha256KnownVector) {
    // A standard test value, so digit order and letter case are checked against something other
    // than this code.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(VaultTest, RoundTripWritesTheDocumentedLayout) {
    const std::string ref = "server://halvo/11111111-2222-4333-8444-555555555555/ssh";
    // The s suffix keeps the zero byte in the middle, where a plain literal would be cut off. With
    // the line breaks and multi-byte characters, it shows that secrets are handled as raw bytes.
    const std::string secret = "-----BEGIN KEY-----\nп\0ароль ✓\n"s;
    // Stored with white space around the reference and read without it: both must come down to one
    // record.
    ASSERT_TRUE(store_.SetSecret(kCtx, "  " + ref + "\t", secret));

    auto got = store_.ReadSecret(kCtx, ref);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, secret);

    EXPECT_EQ(ReadFile(Vault() / "master.key").size(), 32u);
    EXPECT_EQ(FileNames(Vault() / "records"), std::vector<std::string>{Sha256Hex(ref) + ".bin"});
    const std::string first = ReadFile(Record(ref));
    // Ciphertext is as long as its plaintext, so the extra 32 bytes are magic 4, nonce 12 and tag
    // 16.
    ASSERT_EQ(first.size(), secret.size() + 32);
    EXPECT_EQ(first.substr(0, 4), "HLV1");
    EXPECT_EQ(first.find(secret), std::string::npos);

    // Same value again: new nonce, new bytes, same plaintext.
    ASSERT_TRUE(store_.SetSecret(kCtx, ref, secret));
    const std::string second = ReadFile(Record(ref));
    // Bytes 4 to 15 hold the nonce.
    EXPECT_NE(first.substr(4, 12), second.substr(4, 12));
    EXPECT_NE(first, second);

    ASSERT_TRUE(store_.SetSecret(kCtx, ref, "newer"));
    EXPECT_EQ(store_.ReadSecret(kCtx, " " + ref + " ").value(), "newer");
    EXPECT_EQ(FileNames(Vault() / "records").size(), 1u) << "no temporary files left behind";

    ASSERT_TRUE(store_.DeleteSecret(kCtx, ref));
    EXPECT_FALSE(fs::exists(Record(ref)));
    EXPECT_TRUE(fs::exists(Vault() / "records")) << "folders stay";
}

TEST_F(VaultTest, InputChecksComeFirstAndTouchNothing) {
    Context cancelled = kCtx.WithCancel();
    cancelled.Cancel();
    struct Case {
        const char* name;
        std::function<Error()> call;
        std::string want;
    };
    // These two turn success into an empty Error, so a call that wrongly succeeds fails the
    // comparison of messages instead of reading an error that isn't there.
    auto err = [](const Status& s) { return s ? Error() : s.error(); };
    auto rerr = [](const Result<std::string>& r) { return r ? Error() : r.error(); };
    // U+3000 is the ideographic space: a reference of Unicode white space must count as blank too,
    // not just ASCII.
    const std::vector<Case> cases = {
        {"blank ref set", [&] { return err(store_.SetSecret(kCtx, " \t\u3000", "x")); }, "secret ref is required"},
        {"blank ref read", [&] { return rerr(store_.ReadSecret(kCtx, "")); }, "secret ref is required"},
        {"blank ref delete", [&] { return err(store_.DeleteSecret(kCtx, "  ")); }, "secret ref is required"},
        {"empty secret", [&] { return err(store_.SetSecret(kCtx, "ref", "")); }, "secret is required"},
        {"cancelled set", [&] { return err(store_.SetSecret(cancelled, "ref", "x")); }, "context canceled"},
        {"cancelled read", [&] { return rerr(store_.ReadSecret(cancelled, "ref")); }, "context canceled"},
        {"cancelled delete", [&] { return err(store_.DeleteSecret(cancelled, "ref")); }, "context canceled"},
    };
    for (const auto& c : cases) {
        const Error e = c.call();
        EXPECT_EQ(e.message(), c.want) << c.name;
    }
    EXPECT_TRUE(Is(err(store_.SetSecret(cancelled, "ref", "x")), Context::Canceled()));
    // The cancelled calls had valid input, so they must have stopped before MasterKey, which
    // creates the folder.
    EXPECT_FALSE(fs::exists(Vault())) << "no folder or key made";
}

TEST_F(VaultTest, MissingSecretIsTheSentinelItselfAndMakesNoKey) {
    auto read = store_.ReadSecret(kCtx, "agent.engine.eng_1.api_key");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error() == ErrSecretNotFound());
    auto del = store_.DeleteSecret(kCtx, "agent.engine.eng_1.api_key");
    ASSERT_FALSE(del);
    EXPECT_TRUE(del.error() == ErrSecretNotFound());
    // ReadSecret gives up at the missing record before it asks for the key, and DeleteSecret
    // doesn't ask at all.
    EXPECT_FALSE(fs::exists(Vault() / "master.key"));

    // Also once the vault exists.
    ASSERT_TRUE(store_.SetSecret(kCtx, "other", "v"));
    // Now the records folder exists and just the one file is absent, which must give the same
    // answer as no vault.
    EXPECT_TRUE(store_.ReadSecret(kCtx, "agent.engine.eng_1.api_key").error() == ErrSecretNotFound());
}

TEST_F(VaultTest, DamagedRecordsAndWrongKeysNeverYieldPlaintext) {
    const std::string ref = "server://halvo/a/ssh";
    const std::string secret = "correct horse battery staple";
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string want;
    };
    // Offsets follow the layout: 0-3 magic, 4-15 nonce, ciphertext from 16, the last 16 bytes tag.
    // So r[5] is in the nonce, r[16] is the first ciphertext byte, and erasing byte 20 shortens
    // the 28-byte ciphertext to 27. 31 bytes is one under the minimum, while "HLV2" plus 36 makes
    // 40, long enough to fail on the magic alone.
    const std::vector<Case> cases = {
        {"31 bytes", [&] { WriteFile(Record(ref), ReadFile(Record(ref)).substr(0, 31)); },
         "encrypted vault record has an invalid format"},
        {"other magic", [&] { WriteFile(Record(ref), "HLV2" + std::string(36, 'a')); },
         "encrypted vault record has an invalid format"},
        {"nonce byte flipped", [&] { auto r = ReadFile(Record(ref)); r[5] ^= 1; WriteFile(Record(ref), r); },
         "encrypted vault record authentication failed"},
        {"ciphertext byte flipped", [&] { auto r = ReadFile(Record(ref)); r[16] ^= 0x80; WriteFile(Record(ref), r); },
         "encrypted vault record authentication failed"},
        {"tag byte flipped", [&] { auto r = ReadFile(Record(ref)); r.back() ^= 1; WriteFile(Record(ref), r); },
         "encrypted vault record authentication failed"},
        {"truncated ciphertext", [&] { auto r = ReadFile(Record(ref)); r.erase(20, 1); WriteFile(Record(ref), r); },
         "encrypted vault record authentication failed"},
        {"record of another reference",
         [&] {
             // Same key and same secret, so the reference in the additional data is all that can
             // make the copied record fail.
             ASSERT_TRUE(store_.SetSecret(kCtx, "server://halvo/b/ssh", secret));
             // Not fs::copy_file: MinGW's takes any two files on one drive for the same file.
             WriteFile(Record(ref), ReadFile(Record("server://halvo/b/ssh")));
         },
         "encrypted vault record authentication failed"},
        {"wrong master key", [&] { WriteFile(Vault() / "master.key", std::string(32, '\x42')); },
         "encrypted vault record authentication failed"},
        {"master key deleted", [&] { fs::remove(Vault() / "master.key"); },
         "encrypted vault record authentication failed"},
    };
    for (const auto& c : cases) {
        // Every case starts without a vault, so a wrong key from one can't affect the next.
        fs::remove_all(Vault());
        ASSERT_TRUE(store_.SetSecret(kCtx, ref, secret));
        c.damage();
        auto got = store_.ReadSecret(kCtx, ref);
        // *got is evaluated only if the assertion fails, which is when there is a value.
        ASSERT_FALSE(got) << c.name << " returned " << *got;
        EXPECT_EQ(got.error().message(), c.want) << c.name;
        // Damage must stay distinct from absence, or a caller could take a stored secret for one
        // that was never set.
        EXPECT_FALSE(Is(got.error(), ErrSecretNotFound())) << c.name;
    }
    // Deleting the key made a new one; old records stay unreadable under it.
    EXPECT_EQ(ReadFile(Vault() / "master.key").size(), 32u);
}

TEST_F(VaultTest, MasterKeyOfWrongLengthIsNeverReplaced) {
    // An empty file, then one byte to either side of the valid 32.
    for (std::size_t len : {0u, 31u, 33u}) {
        fs::remove_all(Vault());
        ASSERT_TRUE(store_.SetSecret(kCtx, "ref", "value"));
        const std::string bad(len, '\x07');
        WriteFile(Vault() / "master.key", bad);

        auto set = store_.SetSecret(kCtx, "ref2", "value");
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().message(), "vault master key has an invalid length") << len;
        auto read = store_.ReadSecret(kCtx, "ref");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), "vault master key has an invalid length") << len;
        // Neither the write nor the read may touch the file, since the right key might still be
        // restored from elsewhere.
        EXPECT_EQ(ReadFile(Vault() / "master.key"), bad) << len;
    }
}

TEST_F(VaultTest, FolderComesFromFieldThenEnvironmentThenUserConfig) {
    const fs::path base = home_.dir().path();
    // Padding, "x/.." and a trailing slash must all go. x is not created here, so the path has to
    // be cleaned as text.
    halvo::testing::SetEnv("HALVO_VAULT_DIR", "  " + (base / "x" / ".." / "env-vault").string() + "/ \t");
    // store_ was built before the variable changed, which shows that the folder is looked up per
    // call.
    EXPECT_EQ(store_.VaultDir().value(), (base / "env-vault").string());
    ASSERT_TRUE(store_.SetSecret(kCtx, "ref", "v"));
    EXPECT_TRUE(fs::exists(base / "env-vault" / "master.key"));

    EncryptedFileStore explicit_dir((base / "field-vault//").string());
    EXPECT_EQ(explicit_dir.VaultDir().value(), (base / "field-vault").string());

    // A variable of nothing but spaces counts as unset, so the lookup moves on to the user's
    // configuration folder.
    halvo::testing::SetEnv("HALVO_VAULT_DIR", "   ");
    EXPECT_EQ(store_.VaultDir().value(), (base / "config" / "halvo" / "vault").string());
    EncryptedFileStore blank_field("  ");
    EXPECT_EQ(blank_field.VaultDir().value(), (base / "config" / "halvo" / "vault").string());

#ifdef _WIN32
    const std::string appData = std::getenv("APPDATA");
    halvo::testing::UnsetEnv("APPDATA");
    auto none = store_.VaultDir();
    halvo::testing::SetEnv("APPDATA", appData);
#else
    ASSERT_EQ(unsetenv("XDG_CONFIG_HOME"), 0);
    // Without XDG_CONFIG_HOME the folder falls back to .config under HOME. Once HOME is gone as
    // well, nothing is left to build a path from and VaultDir must fail.
    EXPECT_EQ(store_.VaultDir().value(), (base / "home" / ".config" / "halvo" / "vault").string());

    // Copied into a string, as the pointer from getenv may not outlive a change to the
    // environment.
    const std::string home = getenv("HOME");
    ASSERT_EQ(unsetenv("HOME"), 0);
    auto none = store_.VaultDir();
    // Put back before the assertions, which can leave the test early.
    setenv("HOME", home.c_str(), 1);
#endif
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message().starts_with("resolve user configuration directory: ")) << none.error().message();
}

// Modes, umask and file size limits are POSIX's; on Windows the vault is
// owner-only through its access list, tested with the platform layer.
#ifndef _WIN32
TEST_F(VaultTest, OwnerOnlyPermissionsWhateverTheUmask) {
    // With 0, nothing is masked and the modes must come from the store; 022 is a usual setting;
    // 0777 strips every bit, so even the owner's access has to be set explicitly.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0777)}) {
        fs::remove_all(Vault());
        const mode_t old = umask(mask);
        auto st = store_.SetSecret(kCtx, "ref", "value");
        // The umask belongs to the whole process, so it is restored before an assertion can
        // return.
        umask(old);
        ASSERT_TRUE(st) << st.error().message();
        EXPECT_EQ(Mode(Vault()), 0700u) << mask;
        EXPECT_EQ(Mode(Vault() / "records"), 0700u) << mask;
        EXPECT_EQ(Mode(Vault() / "master.key"), 0600u) << mask;
        EXPECT_EQ(Mode(Record("ref")), 0600u) << mask;
    }
    // Loosened modes are put back on the next use.
    fs::permissions(Vault(), fs::perms(0755));
    fs::permissions(Vault() / "records", fs::perms(0755));
    fs::permissions(Vault() / "master.key", fs::perms(0644));
    // MasterKey resets the modes of the vault folder and of an existing key. The records folder
    // isn't handled there, so its mode has to be restored by the record write.
    ASSERT_TRUE(store_.SetSecret(kCtx, "ref", "value"));
    EXPECT_EQ(Mode(Vault()), 0700u);
    EXPECT_EQ(Mode(Vault() / "records"), 0700u);
    EXPECT_EQ(Mode(Vault() / "master.key"), 0600u);
}

TEST_F(VaultTest, FailedWriteKeepsTheOldRecordAndNoTemporaryFile) {
    ASSERT_TRUE(store_.SetSecret(kCtx, "ref", "old"));
    const std::string before = ReadFile(Record("ref"));

    // The write step fails: files may not grow past 40 bytes.
    struct sigaction ignore {}, saved {};
    // Crossing the size limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write returns an error instead.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved);
    rlimit old_limit {};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit is lowered, so it can be raised again without privileges. The new record
    // needs 100 + 32 = 132 bytes; the key exists already and is just read.
    small.rlim_cur = 40;
    setrlimit(RLIMIT_FSIZE, &small);
    auto st = store_.SetSecret(kCtx, "ref", std::string(100, 'n'));
    // Lifted before the assertions, whose output could hit the limit too if it goes to a file.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &saved, nullptr);

    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("write encrypted vault record: ")) << st.error().message();
    EXPECT_EQ(ReadFile(Record("ref")), before);
    EXPECT_EQ(store_.ReadSecret(kCtx, "ref").value(), "old");
    // The old record is the sole entry, so the failed write removed its temporary file.
    EXPECT_EQ(FileNames(Vault() / "records"), std::vector<std::string>{Sha256Hex("ref") + ".bin"});

    // The rename step fails: a folder sits where the record goes.
    fs::create_directories(Record("blocked") / "inside");
    auto st2 = store_.SetSecret(kCtx, "blocked", "v");
    ASSERT_FALSE(st2);
    EXPECT_TRUE(st2.error().message().starts_with("write encrypted vault record: rename ")) << st2.error().message();
    // The folder made above is in this listing as well, so the check is on the prefix and not on
    // the whole list.
    for (const auto& name : FileNames(Vault() / "records")) EXPECT_FALSE(name.starts_with(".halvo-vault-")) << name;
}

// --- several processes ---

#endif  // !_WIN32

std::string Hex(const std::string& bytes) {
    std::string out;
    // Unsigned, so that 0xff prints as "ff" and not as a negative number. The form must match the
    // helper's "%02x".
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

TEST_F(VaultTest, ProcessesCreatingTheVaultAtOnceShareOneKey) {
    constexpr int kProcesses = 8;
    for (int round = 0; round < 10; ++round) {
        // A new folder per round, as the race exists only while there is no key.
        const std::string dir = home_.dir().str("race-" + std::to_string(round));
        // 0.3 seconds ahead. Each helper waits for this moment, which evens out start-up times and
        // brings the MasterKey calls close together.
        const std::string start = std::to_string(UnixNanos() + 300'000'000);
        std::vector<halvo::testing::ProcessResult> results(kProcesses);
        std::vector<std::thread> threads;
        for (int i = 0; i < kProcesses; ++i) {
            // i is captured by value because the loop changes it. Each thread writes its own slot
            // of results, sized beforehand, so no lock is needed.
            threads.emplace_back([&, i] {
                results[i] = halvo::testing::RunProcess({CREDENTIAL_TEST_HELPER, "master-key", start}, "",
                                                        {{"HALVO_VAULT_DIR", dir}});
            });
        }
        for (auto& t : threads) t.join();
        const std::string on_disk = Hex(ReadFile(fs::path(dir) / "master.key"));
        ASSERT_EQ(on_disk.size(), 64u);
        for (int i = 0; i < kProcesses; ++i) {
            ASSERT_EQ(results[i].exit_code, 0) << "round " << round << ": " << results[i].err;
            // Each process must print the key on disk, including those whose own candidate lost
            // and had to read the winner's.
            EXPECT_EQ(results[i].out, on_disk + "\n") << "round " << round << " process " << i;
        }
        for (const auto& name : FileNames(dir)) EXPECT_FALSE(name.starts_with(".halvo-vault-")) << name;
    }
}

// Temporary files of a writer killed mid-way are removed once they are over a
// minute old; younger ones may belong to a writer still at work.
TEST_F(VaultTest, StaleTemporaryFilesAreRemovedWhenTheVaultOpens) {
    ASSERT_TRUE(store_.SetSecret(kCtx, "server://halvo/a/ssh", "kept"));
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    for (const fs::path& dir : {Vault(), Vault() / "records"}) {
        for (const char* name : {".halvo-vault-stale", ".halvo-vault-fresh", "other-old"}) {
            std::ofstream(dir / name) << "x";
            // The fresh file keeps its present time and "other-old" lacks the prefix, so each
            // fails one of the two conditions for removal; the stale one meets both.
            if (std::string(name) != ".halvo-vault-fresh") fs::last_write_time(dir / name, old);
        }
    }
    // Needs a new store: store_ has already marked this folder as tidied and would skip it. The
    // read below reaches MasterKey, which does the tidying.
    EncryptedFileStore reopened;
    auto got = reopened.ReadSecret(kCtx, "server://halvo/a/ssh");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, "kept");
    for (const fs::path& dir : {Vault(), Vault() / "records"}) {
        EXPECT_FALSE(fs::exists(dir / ".halvo-vault-stale")) << dir;
        EXPECT_TRUE(fs::exists(dir / ".halvo-vault-fresh")) << dir;
        EXPECT_TRUE(fs::exists(dir / "other-old")) << dir;  // not ours
    }
}

TEST_F(VaultTest, KillDuringWritesLeavesOldOrNewValue) {
    const std::string ref = "server://halvo/kill/ssh";
    ASSERT_TRUE(store_.SetSecret(kCtx, ref, "seed"));
    std::set<std::string> valid = {"seed"};
    // Must cover whatever the writer can reach before it is killed; each run starts again at
    // LoopValue(0). Lengths vary with i: for 100, 3700 % 3000 gives 700 letters of filler.
    for (long i = 0; i < 5000; ++i) valid.insert(testhelper::LoopValue(i));

    // The fixed seed repeats the same delays on each run, though where a kill lands still depends
    // on the machine.
    std::mt19937 rng(12345);
    for (int round = 0; round < 30; ++round) {
#ifdef _WIN32
        // Ended with TerminateProcess when its time is up. A process takes
        // longer to start here, so it gets longer to write.
        const double seconds = (100000 + rng() % 400000) / 1e6;
        // seconds lies between 0.1 and just under 0.5.
        const auto writer = halvo::testing::RunProcess({CREDENTIAL_TEST_HELPER, "write-loop", ref}, "", {}, seconds);
        // The helper prints to stderr before it returns an error, so empty output means that it
        // was still writing.
        ASSERT_EQ(writer.err, "") << "writer stopped by itself, status " << writer.exit_code;
#else
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(CREDENTIAL_TEST_HELPER, CREDENTIAL_TEST_HELPER, "write-loop", ref.c_str(), nullptr);
            // Reached only if execl fails. _exit ends the child without running exit handlers or
            // flushing buffers copied from the parent.
            _exit(127);
        }
        // From 2 to just under 32 milliseconds, so kills can fall before the first write as well
        // as in the midst of one.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 30000));
        kill(pid, SIGKILL);
        int status = 0;
        // Reaps the child, so the writer is certainly gone before the record is read.
        waitpid(pid, &status, 0);
        // An exit of its own, such as 127 after a failed execl or 1 after a failed SetSecret, is
        // no death by signal and fails here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself, status " << status;
#endif

        auto got = store_.ReadSecret(kCtx, ref);
        ASSERT_TRUE(got) << "round " << round << ": " << got.error().message();
        // A value from an earlier round is fine too: if the kill came before the first write, the
        // previous record still stands.
        EXPECT_TRUE(valid.contains(*got)) << "round " << round << " read a value never written";
    }
}

}  // namespace
}  // namespace halvo::credential
