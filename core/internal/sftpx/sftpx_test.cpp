/*
 * Checks the SFTP helpers first without a server (mode text, path joining, connect time-out,
 * progress percentages, JSON form of an entry), then runs each operation against a live test sshd.
 * The fixture gives every server test its own remote folder, named with a fresh UUID, and its own
 * local temporary folder. Operations go through Exec, which uses the SFTP executor, while files
 * are prepared and results verified through Run, which sends shell commands over separate SSH
 * connections. A wrong SFTP answer is thus compared with what the server's own tools see. TearDown
 * removes the remote folder again.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/context.h"
#include "base/ids.h"
#include "sftpx/pipeline.h"
#include "sftpx/sftpx.h"
#include "sshx/sshx.h"
#include "testsupport.h"

namespace {

// As sha256sum prints it.
std::string Sha256Hex(const std::string& data) {
    // The digest bytes have to be unsigned: each half of a byte indexes the hex table, and a
    // negative char would index before its start. The high half goes first, so the byte 0x4f
    // becomes "4f".
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace

namespace halvo::sftpx {
namespace {

using halvo::testing::ReadFile;
using halvo::testing::TempDir;
using halvo::testing::TestSshd;
using halvo::testing::WriteFile;
namespace fs = std::filesystem;

// ---- helpers, no server ----

TEST(ModeTextTest, FlagsThenPermissions) {
    // Modes as SFTP carries them (the POSIX values, whatever the local system).
    struct Case {
        // The values are octal, so the leading 0 matters. In 0102750 the type 0100000 (a regular
        // file) adds no flag, 02000 adds "g" and 750 gives "rwxr-x---". A type and a special bit
        // can both show, as in 041777: "d" and then "t".
        std::uint32_t mode;
        std::string want;
    } cases[] = {
        {040755, "drwxr-xr-x"},
        {0100644, "-rw-r--r--"},
        {0120777, "Lrwxrwxrwx"},
        {041777, "dtrwxrwxrwx"},
        {0104755, "urwxr-xr-x"},
        {0102750, "grwxr-x---"},
        {0107700, "ugtrwx------"},
        {010600, "prw-------"},
        {0140755, "Srwxr-xr-x"},
        {060660, "Drw-rw----"},
        {020666, "Dcrw-rw-rw-"},
        {0, "----------"},
        {0644, "-rw-r--r--"},  // no type bits: a plain file
    };
    // The mode is printed in octal on failure so that it can be found in the table above. EXPECT
    // rather than ASSERT lets the remaining rows run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(ModeText(c.mode), c.want) << std::oct << c.mode;
}

TEST(PathTest, JoinAndClean) {
    EXPECT_EQ(JoinRemotePath("/", "etc"), "/etc");
    EXPECT_EQ(JoinRemotePath("/home/", "alice"), "/home/alice");
    EXPECT_EQ(JoinRemotePath("/var/log/", "app.log"), "/var/log/app.log");
    // Joining gives "/var//log/./x/../app.log"; cleaning then drops the empty part and ".", and
    // ".." cancels "x".
    EXPECT_EQ(JoinRemotePath("/var//log/./x/..", "app.log"), "/var/log/app.log");
    EXPECT_EQ(JoinRemotePath("logs", "a"), "logs/a");
    EXPECT_EQ(JoinRemotePath(".", "a"), "a");
    EXPECT_EQ(JoinRemotePath("/", ".."), "/..");  // "/" itself is never cleaned
    EXPECT_EQ(CleanPath(""), ".");
    EXPECT_EQ(CleanPath("/"), "/");
    EXPECT_EQ(CleanPath("/.."), "/");
    // The first ".." has nothing before it to cancel and stays, "a" is cancelled by the second,
    // and the third stays as well, which leaves "../../b". In a rooted path such a leading ".." is
    // dropped instead, as "/.." shows.
    EXPECT_EQ(CleanPath("../a/../../b/"), "../../b");
    // When every part cancels out, the result is "." and not an empty string.
    EXPECT_EQ(CleanPath("a/b/../.."), ".");
}

TEST(TimeoutTest, ConnectTimeoutIsAtMost30) {
    // Zero and negative values mean "not given" and take the default of 30, while 600 is cut down
    // to 30 by the upper limit.
    EXPECT_EQ(ConnectTimeoutSeconds(0), 30);
    EXPECT_EQ(ConnectTimeoutSeconds(-3), 30);
    EXPECT_EQ(ConnectTimeoutSeconds(5), 5);
    EXPECT_EQ(ConnectTimeoutSeconds(600), 30);
}

TEST(ProgressTest, PercentRules) {
    std::vector<ProgressEvent> got;
    // The fields are given by position: name, remote path, local path, rename target, task id,
    // callback. The callback appends to got by reference, so each event is there as soon as
    // ReportProgress returns.
    Operation op{"upload", "/r", "/l", "", "task-1", [&](const ProgressEvent& e) { got.push_back(e); }};
    ReportProgress(0, 200, false, op);
    ReportProgress(50, 200, false, op);
    ReportProgress(300, 200, false, op);  // a file that grew: capped
    ReportProgress(199, 200, true, op);   // done: exactly 100
    ReportProgress(5, 0, false, op);      // unknown size: 0
    ReportProgress(0, 0, true, op);
    // Fatal on a mismatch, because the lines below index got without checking its length.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].percent, 0);
    EXPECT_EQ(got[1].percent, 25);
    EXPECT_EQ(got[2].percent, 100);
    // 199 of 200 would be 99.5; done lifts it to 100.
    EXPECT_EQ(got[3].percent, 100);
    EXPECT_TRUE(got[3].done);
    EXPECT_EQ(got[4].percent, 0);
    // An unknown or empty total wins over done: the percentage stays 0 even in the final report.
    EXPECT_EQ(got[5].percent, 0);
    EXPECT_EQ(got[1].task_id, "task-1");
    EXPECT_EQ(got[1].operation, "upload");
    EXPECT_EQ(got[1].remote_path, "/r");
    EXPECT_EQ(got[1].local_path, "/l");
    EXPECT_EQ(got[1].bytes_transferred, 50);
    EXPECT_EQ(got[1].total_bytes, 200);

    // Each of the two calls lacks just one condition: first the callback is set but the task id is
    // empty, then the id is set but the callback is null. Calling an empty std::function would
    // throw std::bad_function_call, so the second call also shows that it is tested before use.
    got.clear();
    op.task_id = "";
    ReportProgress(1, 2, false, op);
    op.task_id = "t";
    op.progress = nullptr;
    ReportProgress(1, 2, false, op);
    EXPECT_TRUE(got.empty());
}

TEST(SFTPFileEntryTest, WireKeysInOrder) {
    model::SFTPFileEntry e{"a", "/x/a", true, 4096, "drwxr-xr-x", "2025-01-02T03:04:05Z"};
    // Comparing the encoded text rather than parsed values fixes the key names, their order and
    // the absence of spaces.
    EXPECT_EQ(EncodeJson(model::ToJson(e)),
              R"({"name":"a","path":"/x/a","is_dir":true,"size":4096,"mode":"drwxr-xr-x","modified_at":"2025-01-02T03:04:05Z"})");
}

// ---- against the test sshd ----

class SftpTest : public ::testing::Test {
protected:
    // Both FAIL and GTEST_SKIP return from SetUp at once, and GoogleTest then leaves out the test
    // body but still calls TearDown. The environment variable turns a missing server from a skip
    // into a failure, for runs in which these tests must not be passed over.
    void SetUp() override {
        auto s = halvo::testing::FindTestSshd();
        if (!s) {
            if (std::getenv("HALVO_REQUIRE_SSHD")) FAIL() << "test sshd required but not running";
            GTEST_SKIP() << "no test sshd (run through scripts/test.sh)";
        }
        sshd_ = *s;
        target_ = {sshd_.host, sshd_.port, sshd_.user, "ssh_key", ReadFile(sshd_.key_ed25519)};
        options_ = {dir_.str("known_hosts")};
        // Set only once a server has been found; TearDown takes an empty name to mean that there
        // is nothing to remove.
        remote_ = "halvo-sftpx-" + NewUUID();  // relative: in the test user's home
        Run("mkdir " + remote_);
    }
    void TearDown() override {
        // Write permission is given back first because rm cannot empty a folder its owner may not
        // write to. The semicolon lets rm run even if chmod fails.
        if (!remote_.empty()) Run("chmod -R u+w " + remote_ + " 2>/dev/null; rm -rf " + remote_);
    }
    // A shell command on the server (set-up and checks only).
    std::string Run(const std::string& command) {
        // Goes through the sshx executor and not the one under test, so a fault in the SFTP code
        // can't hide itself in the checks. A failure is recorded with EXPECT, since ASSERT can't
        // be used in a function that returns a value. Output keeps its line end, which is why
        // callers compare with "yes\n".
        sshx::ClientExecutor exec(options_);
        auto out = exec.Exec(Context::Background(), target_, command, 20);
        EXPECT_TRUE(out.ok()) << command << ": " << out.error.message();
        return out.result.stdout_text;
    }
    halvo::Result<Result> Exec(Operation op, TransferOptions t = {}) {
        // A new executor for each call, so tests can vary the transfer options freely. The result
        // is returned unchecked because many tests expect a failure and inspect its error.
        ClientExecutor exec(options_, t);
        return exec.Exec(Context::Background(), target_, op, 20);
    }
    // The line end that pwd prints is removed, as it would otherwise become part of the paths
    // built from this.
    std::string Home() {
        std::string h = Run("pwd");
        while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
        return h;
    }
    static std::string RandomBytes(std::size_t n, unsigned seed) {
        // The same seed gives the same bytes on every run, so a failure can be repeated. Random
        // content also makes swapped or misplaced chunks visible, which a file of equal bytes
        // would not.
        std::mt19937_64 rng(seed);
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    }

    TestSshd sshd_;
    TempDir dir_;
    sshx::Target target_;
    sshx::ConnectOptions options_;
    std::string remote_;
};

TEST_F(SftpTest, ListGivesModesAndPaths) {
    // Modes are set explicitly because the server's umask would otherwise decide them. The touch
    // that sets the time comes last, since writing to f.txt would change it again. printf adds no
    // line end, so the size is 5.
    Run("cd " + remote_ + " && mkdir sub && chmod 755 sub && printf hello > f.txt && chmod 644 f.txt && "
        "ln -s sub link && mkdir sticky && chmod 1777 sticky && touch -d '2024-05-06 07:08:09 UTC' f.txt");
    // The folder is given with a trailing slash, yet the entry paths below must hold a single one.
    auto r = Exec({"ls", remote_ + "/"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->message, "4 remote entries");
    std::map<std::string, model::SFTPFileEntry> by;
    for (const auto& e : r->entries) by[e.name] = e;
    // Checked before the lookups, because operator[] adds an empty entry for a name that isn't
    // there.
    ASSERT_EQ(by.size(), 4u);
    EXPECT_EQ(by["sub"].mode, "drwxr-xr-x");
    EXPECT_TRUE(by["sub"].is_dir);
    EXPECT_EQ(by["sub"].path, remote_ + "/sub");
    EXPECT_EQ(by["f.txt"].mode, "-rw-r--r--");
    EXPECT_FALSE(by["f.txt"].is_dir);
    EXPECT_EQ(by["f.txt"].size, 5);
    EXPECT_EQ(by["f.txt"].modified_at, "2024-05-06T07:08:09Z");
    // A listing describes the link itself: although it points to a folder, it is not marked as
    // one. Delete differs here, as it follows the link to choose the kind of removal.
    EXPECT_EQ(by["link"].mode, "Lrwxrwxrwx");
    EXPECT_FALSE(by["link"].is_dir);
    EXPECT_EQ(by["sticky"].mode, "dtrwxrwxrwx");

    // The root needs its own check: joining with a plain "/" between would give "//etc".
    auto root = Exec({"ls", "/"});
    ASSERT_TRUE(root) << root.error().message();
    bool etc = false;
    for (const auto& e : root->entries) {
        EXPECT_NE(e.name, ".");
        EXPECT_NE(e.name, "..");
        EXPECT_EQ(e.path, "/" + e.name);
        if (e.name == "etc") etc = e.is_dir && e.path == "/etc";
    }
    EXPECT_TRUE(etc);

    auto missing = Exec({"ls", remote_ + "/nope"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("read remote folder " + remote_ + "/nope"), std::string::npos)
        << missing.error().message();
}

TEST_F(SftpTest, MkdirMakesParentsAndAcceptsAnExistingFolder) {
    auto r = Exec({"mkdir", remote_ + "/a/b/c"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->message, "remote directory created");
    EXPECT_TRUE(r->entries.empty());
    EXPECT_EQ(Run("test -d " + remote_ + "/a/b/c && echo yes"), "yes\n");
    // The folder now exists and the path ends in a slash; neither may turn the call into an error.
    auto again = Exec({"mkdir", remote_ + "/a/b/c/"});
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->message, "remote directory created");
    // Absolute paths too.
    auto abs = Exec({"mkdir", Home() + "/" + remote_ + "/x/y"});
    ASSERT_TRUE(abs) << abs.error().message();
    Run("touch " + remote_ + "/file");
    // A regular file stands where a parent folder is needed, so accepting existing paths must not
    // go as far as accepting this one.
    auto blocked = Exec({"mkdir", remote_ + "/file/sub"});
    ASSERT_FALSE(blocked);
}

TEST_F(SftpTest, DeleteFilesAndFolders) {
    Run("cd " + remote_ + " && touch f && mkdir empty full && touch full/x && ln -s full dirlink");
    auto f = Exec({"delete", remote_ + "/f"});
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->message, "remote file deleted");
    auto d = Exec({"delete", remote_ + "/empty"});
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->message, "remote directory deleted");
    // Removal is not recursive: the file x inside makes the server refuse.
    auto full = Exec({"delete", remote_ + "/full"});
    ASSERT_FALSE(full);
    EXPECT_NE(full.error().message().find("remove remote folder"), std::string::npos) << full.error().message();
    // A link to a folder is tried as a folder removal, which the server refuses.
    auto link = Exec({"delete", remote_ + "/dirlink"});
    ASSERT_FALSE(link);
    EXPECT_NE(link.error().message().find("remove remote folder"), std::string::npos) << link.error().message();
    // Both refused deletions must have left their targets in place. tr turns line ends into
    // spaces, hence the one at the end.
    EXPECT_EQ(Run("cd " + remote_ + " && ls -A | sort | tr '\\n' ' '"), "dirlink full ");
    auto missing = Exec({"delete", remote_ + "/none"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("SSH_FX_NO_SUCH_FILE"), std::string::npos) << missing.error().message();
}

TEST_F(SftpTest, Rename) {
    Run("echo data > " + remote_ + "/old");
    // The empty third value is the local path, which a rename doesn't use; the new name is the
    // fourth.
    auto r = Exec({"rename", remote_ + "/old", "", remote_ + "/new"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->message, "remote path renamed");
    EXPECT_EQ(Run("cat " + remote_ + "/new"), "data\n");
    auto missing = Exec({"rename", remote_ + "/old", "", remote_ + "/x"});
    EXPECT_FALSE(missing);
}

TEST_F(SftpTest, UnsupportedOperation) {
    // Operation names are case-sensitive, so "LS" is not taken as "ls".
    auto r = Exec({"LS", remote_});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsupported sftp operation \"LS\"");
}

void CheckProgress(const std::vector<ProgressEvent>& ev, std::int64_t size, const std::string& name) {
    // Returns from this helper only, not from the calling test, but keeps front() and back() from
    // being used on an empty vector.
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev.front().bytes_transferred, 0);
    EXPECT_EQ(ev.front().percent, 0);
    EXPECT_FALSE(ev.front().done);
    EXPECT_TRUE(ev.back().done);
    EXPECT_EQ(ev.back().bytes_transferred, size);
    EXPECT_EQ(ev.back().percent, size > 0 ? 100 : 0);
    std::int64_t last = 0;
    for (std::size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i].operation, name);
        EXPECT_EQ(ev[i].total_bytes, size);
        // Equal counts are allowed because the final done report repeats the total already reached
        // by the last chunk.
        EXPECT_GE(ev[i].bytes_transferred, last);
        EXPECT_GE(ev[i].percent, 0);
        EXPECT_LE(ev[i].percent, 100);
        if (i + 1 < ev.size()) {
            EXPECT_FALSE(ev[i].done);
        }
        last = ev[i].bytes_transferred;
    }
}

TEST_F(SftpTest, UploadAndDownloadWithProgress) {
    // That is 5255225 bytes: 40 full chunks of 128 KiB and a tail of 12345, so the last request is
    // a partial one.
    const std::string data = RandomBytes(5 * 1024 * 1024 + 12345, 7);
    WriteFile(dir_.str("src.bin"), data);
    std::vector<ProgressEvent> up;
    Operation op{"upload", remote_ + "/up.bin", dir_.str("src.bin"), "", "task-up",
                 [&](const ProgressEvent& e) { up.push_back(e); }};
    auto r = Exec(op);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->message, "uploaded " + std::to_string(data.size()) + " bytes");
    CheckProgress(up, static_cast<std::int64_t>(data.size()), "upload");
    EXPECT_GT(up.size(), 10u);
    EXPECT_EQ(up.front().remote_path, remote_ + "/up.bin");
    EXPECT_EQ(up.front().local_path, dir_.str("src.bin"));
    // Read from standard input, sha256sum prints "-" in place of a file name; cut keeps just the
    // 64 hex digits and the line end.
    EXPECT_EQ(Run("sha256sum < " + remote_ + "/up.bin | cut -c1-64"), Sha256Hex(data) + "\n");

    std::vector<ProgressEvent> down;
    Operation dop{"download", remote_ + "/up.bin", dir_.str("back.bin"), "", "task-down",
                  [&](const ProgressEvent& e) { down.push_back(e); }};
    auto d = Exec(dop);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->message, "downloaded " + std::to_string(data.size()) + " bytes");
    CheckProgress(down, static_cast<std::int64_t>(data.size()), "download");
    EXPECT_TRUE(ReadFile(dir_.str("back.bin")) == data);

    // Uploading over an existing file empties it first.
    WriteFile(dir_.str("small.bin"), "tiny");
    // Without emptying, the four new bytes would be followed by the rest of the old 5 MB. No task
    // id is given, so this transfer reports no progress.
    ASSERT_TRUE(Exec({"upload", remote_ + "/up.bin", dir_.str("small.bin")}));
    EXPECT_EQ(Run("cat " + remote_ + "/up.bin"), "tiny");
}

TEST_F(SftpTest, OddChunksAndShortReads) {
    const std::string data = RandomBytes(3 * 1024 * 1024 + 1, 11);
    WriteFile(dir_.str("src.bin"), data);
    // Chunks of 7001 bytes, 3 reads and 5 writes in flight. The 3145729 bytes make 449 full chunks
    // and a tail of 2280, so chunk edges never fall on a power-of-two block size after the start.
    TransferOptions small{7001, 3, 5};
    ASSERT_TRUE(Exec({"upload", remote_ + "/odd.bin", dir_.str("src.bin")}, small));
    ASSERT_TRUE(Exec({"download", remote_ + "/odd.bin", dir_.str("odd.bin")}, small));
    EXPECT_TRUE(ReadFile(dir_.str("odd.bin")) == data);
    // The server answers at most 255 KiB per read: every answer is short.
    TransferOptions big{400 * 1024, 8, 8};
    std::vector<ProgressEvent> ev;
    Operation op{"download", remote_ + "/odd.bin", dir_.str("big.bin"), "", "t",
                 [&](const ProgressEvent& e) { ev.push_back(e); }};
    auto r = Exec(op, big);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(ReadFile(dir_.str("big.bin")) == data);
    CheckProgress(ev, static_cast<std::int64_t>(data.size()), "download");
    ASSERT_TRUE(Exec({"upload", remote_ + "/big-up.bin", dir_.str("src.bin")}, big));
    EXPECT_EQ(Run("stat -c %s " + remote_ + "/big-up.bin"), std::to_string(data.size()) + "\n");
}

TEST_F(SftpTest, DownloadsLongerThanTheReceiveBufferAndCutOffMidway) {
    // Replies run past the end of the reader's buffer several times.
    const std::string data = RandomBytes(2 * PipelinedReader::kReceiveBuffer + 4 * 1024 * 1024 + 7, 13);
    WriteFile(dir_.str("src.bin"), data);
    ASSERT_TRUE(Exec({"upload", remote_ + "/long.bin", dir_.str("src.bin")}));
    ASSERT_TRUE(Exec({"download", remote_ + "/long.bin", dir_.str("long.bin")}));
    EXPECT_TRUE(ReadFile(dir_.str("long.bin")) == data);

    // A download cancelled after its first chunk leaves every request still
    // in flight; their replies are taken off the channel before the file
    // and the session are closed, so the call ends with the cancellation.
    const Context ctx = Context::Background().WithCancel();
    Operation op{"download", remote_ + "/long.bin", dir_.str("cut.bin"), "", "t", [&](const ProgressEvent& e) {
                     // The report with 0 bytes comes before any data, so cancelling waits for the
                     // first one above zero.
                     if (e.bytes_transferred > 0) ctx.Cancel();
                 }};
    ClientExecutor exec(options_);
    auto r = exec.Exec(ctx, target_, op, 20);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), Context::Canceled())) << r.error().message();
}

TEST_F(SftpTest, EmptyFileAndNoTaskId) {
    Run("touch " + remote_ + "/empty");
    std::vector<ProgressEvent> ev;
    Operation op{"download", remote_ + "/empty", dir_.str("empty"), "", "t",
                 [&](const ProgressEvent& e) { ev.push_back(e); }};
    auto r = Exec(op);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->message, "downloaded 0 bytes");
    // With no chunks to report, just the opening report and the done report remain.
    ASSERT_EQ(ev.size(), 2u);
    for (const auto& e : ev) {
        EXPECT_EQ(e.total_bytes, 0);
        EXPECT_EQ(e.percent, 0);
    }
    EXPECT_TRUE(ev.back().done);
    // The local file must appear even though no byte was ever written to it.
    EXPECT_TRUE(fs::exists(dir_.str("empty")));

    ev.clear();
    WriteFile(dir_.str("x"), std::string(100000, 'x'));
    // The callback is set but the task id is empty: the upload has to succeed without a single
    // report.
    op = {"upload", remote_ + "/x", dir_.str("x"), "", "", [&](const ProgressEvent& e) { ev.push_back(e); }};
    ASSERT_TRUE(Exec(op));
    EXPECT_TRUE(ev.empty());
}

TEST_F(SftpTest, MissingLocalFileFailsBeforeAnythingRemote) {
    auto r = Exec({"upload", remote_ + "/never", dir_.str("missing.bin"), "", "t", [](const ProgressEvent&) {
                       // Even the opening report with 0 bytes would fail the test, so the local
                       // file must be opened before progress starts.
                       ADD_FAILURE() << "no progress expected";
                   }});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "open local file " + dir_.str("missing.bin") + ": No such file or directory");
    EXPECT_EQ(Run("test -e " + remote_ + "/never && echo exists || echo none"), "none\n");
}

TEST_F(SftpTest, DownloadOfAVanishedRemoteFile) {
    Run("echo x > " + remote_ + "/gone && rm " + remote_ + "/gone");
    auto r = Exec({"download", remote_ + "/gone", dir_.str("gone")});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("open remote file " + remote_ + "/gone"), std::string::npos)
        << r.error().message();
    // A failed open on the server must not leave an empty local file behind.
    EXPECT_FALSE(fs::exists(dir_.str("gone")));
}

TEST_F(SftpTest, DownloadOfAFileCutShortMeanwhile) {
    Run("head -c 8000000 /dev/urandom > " + remote_ + "/shrinks");
    bool cut = false;
    std::vector<ProgressEvent> ev;
    Operation op{"download", remote_ + "/shrinks", dir_.str("shrinks"), "", "t", [&](const ProgressEvent& e) {
                     ev.push_back(e);
                     // The transfer waits while this callback runs, so the file is cut over a
                     // second connection at a known point. The flag keeps it to one cut.
                     if (!cut && e.bytes_transferred > 0) {
                         cut = true;
                         Run("truncate -s 300000 " + remote_ + "/shrinks");
                     }
                 }};
    // Small requests keep the transfer far from the end at the time of the cut: four of 32 KiB
    // cover 131072 bytes, less than the 300000 that remain.
    TransferOptions slow{32 * 1024, 4, 4};
    auto r = Exec(op, slow);
    ASSERT_TRUE(r) << r.error().message();
    auto size = fs::file_size(dir_.str("shrinks"));
    // A range and not an exact size, as the test allows for data read before the cut. Reaching the
    // new end early counts as success, and the done report must match the size on disk.
    EXPECT_GE(size, 300000u);
    EXPECT_LT(size, 8000000u);
    EXPECT_TRUE(ev.back().done);
    EXPECT_EQ(ev.back().bytes_transferred, static_cast<std::int64_t>(size));
}

// A download that fails leaves an existing local file as it was and no
// partial file beside it; one that completes replaces it, mode kept.
TEST_F(SftpTest, FailedDownloadKeepsTheOldLocalFile) {
    Run("mkdir -p " + remote_ + "/folder && head -c 3000000 /dev/urandom > " + remote_ + "/big");
    fs::create_directory(dir_.str("dl"));
    const auto local = dir_.str("dl/keep.txt");
    // Counts whatever lies beside keep.txt, such as a partial download; each comparison adds 1 or
    // 0.
    auto leftovers = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_.str("dl"))) n += e.path().filename() != "keep.txt";
        return n;
    };
    // The mode the old file had: 0640 here, only the read-only bit on Windows.
    fs::perms kept{};
    struct Case {
        std::string name;
        Operation op;
    } cases[] = {
        {"remote folder", {"download", remote_ + "/folder", local}},
        {"cancelled mid-way", {"download", remote_ + "/big", local}},
    };
    for (auto& c : cases) {
        WriteFile(local, "old content");
        ASSERT_EQ(::chmod(local.c_str(), 0640), 0);
        kept = fs::status(local).permissions() & fs::perms::all;
        // Made anew for each case, because a cancelled context would stop the next one before it
        // began.
        Context cctx = Context::Background().WithCancel();
        if (c.name == "cancelled mid-way") {
            c.op.task_id = "t";
            // The lambda holds its own copy of the context, and cancelling through it has to reach
            // the Exec call below.
            c.op.progress = [cctx](const ProgressEvent& e) {
                if (e.bytes_transferred > 0) cctx.Cancel();
            };
        }
        // Two requests of 32 KiB against 3000000 bytes: about 92 chunks are needed, so cancelling
        // after the first leaves most of the file unread.
        ClientExecutor exec(options_, TransferOptions{32 * 1024, 2, 2});
        auto r = exec.Exec(cctx, target_, c.op, 30);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(halvo::testing::ReadFile(local), "old content") << c.name;
        EXPECT_EQ(leftovers(), 0) << c.name;
    }

    // The counterpart to the failures: the same destination is now replaced, and the mode recorded
    // in the last round must survive.
    ASSERT_TRUE(Exec({"download", remote_ + "/big", local}));
    EXPECT_EQ(fs::file_size(local), 3000000u);
    EXPECT_EQ(fs::status(local).permissions() & fs::perms::all, kept);
#ifndef _WIN32
    EXPECT_EQ(kept, fs::perms(0640));
#endif
    EXPECT_EQ(leftovers(), 0);
}

// Over an existing local file, in a folder and under a name outside ASCII:
// the new content replaces the old in one step and nothing is left beside it.
TEST_F(SftpTest, DownloadReplacesAnExistingLocalFile) {
    Run("printf 'new content' > " + remote_ + "/report");
    const std::string folder = dir_.str() + "/下载-ü";
    // Built from char8_t so that the name is read as UTF-8; on Windows a path made from a plain
    // char string would be read in the local code page.
    fs::create_directory(fs::path(std::u8string(reinterpret_cast<const char8_t*>(folder.data()), folder.size())));
    const std::string local = folder + "/报告.txt";
    const fs::path local_fs(std::u8string(reinterpret_cast<const char8_t*>(local.data()), local.size()));
    // The first old content is 27 bytes against 11 new ones, so writing over it without replacing
    // it would leave a visible tail. The second starts from an empty file.
    for (const std::string old : {"an older and longer content", ""}) {
        WriteFile(local_fs, old);
        auto r = Exec({"download", remote_ + "/report", local});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->message, "downloaded 11 bytes");
        EXPECT_EQ(ReadFile(local_fs), "new content");
        // One entry in the folder means that the temporary file is gone and the name was not
        // garbled into a second file.
        EXPECT_EQ(std::distance(fs::directory_iterator(local_fs.parent_path()), fs::directory_iterator{}), 1);
    }
}

TEST_F(SftpTest, LocalDestinationThatCannotBeCreated) {
    Run("echo x > " + remote_ + "/f");
    auto r = Exec({"download", remote_ + "/f", dir_.str("no-such-dir/f")});
    ASSERT_FALSE(r);
    // The message must name the path the caller asked for, not that of the temporary file beside
    // it.
    EXPECT_EQ(r.error().message(), "create local file " + dir_.str("no-such-dir/f") + ": No such file or directory");
}

TEST_F(SftpTest, ConnectionErrorsPassThrough) {
    // A copy, so that target_ keeps the working key that TearDown needs.
    sshx::Target bad = target_;
    bad.credential_type = "password";
    bad.secret = "wrong";
    ClientExecutor exec(options_);
    auto r = exec.Exec(Context::Background(), bad, {"ls", "/"}, 5);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("server refused the password"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace halvo::sftpx
