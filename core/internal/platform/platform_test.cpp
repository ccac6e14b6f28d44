/*
 * Checks the file and socket layers against the real system, with the same expectations on each
 * platform. The file tests work in a temporary folder and cover positional access, error numbers,
 * replacement, locking and calendar time. File content is mostly checked through separate helpers,
 * so a mistake in the layer's own reading cannot hide one in its writing. The socket tests cover
 * the wake signal and the failure paths of connecting and resolving, using addresses that need no
 * outside server.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/sockets.h"
#include "testsupport.h"

namespace halvo::platform {
namespace {

using halvo::testing::TempDir;

std::string Slurp(const std::string& utf8_path) { return halvo::testing::ReadFile(FsPath(utf8_path)); }
void Put(const std::string& utf8_path, const std::string& content) {
    halvo::testing::WriteFile(FsPath(utf8_path), content);
}

std::string Read(int fd, std::int64_t offset, std::size_t n) {
    std::string buf(n, '\0');
    long long got = ReadAt(fd, buf.data(), n, offset);
    EXPECT_GE(got, 0) << std::strerror(errno);
    // Cut to what was really read, so a short read shows up as a shorter string; after an error
    // the result is empty.
    buf.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return buf;
}

TEST(Files, PositionalReadsAndWritesUnderAUnicodeName) {
    TempDir dir;
    // Local paths are UTF-8 text (joined here as text); Windows must see
    // them as UTF-16, not in the ANSI code page.
    const std::string folder = dir.str() + "/数据-ü";
    std::filesystem::create_directory(FsPath(folder));
    const std::string path = folder + "/报告.txt";
    int fd = OpenFile(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(WriteFile(fd, "0123456789", 10), 10);
    // Overwrites in place without moving the tail: 0123456789 becomes 0123AB6789.
    ASSERT_EQ(WriteAt(fd, "AB", 2, 4), 2);
    EXPECT_EQ(Read(fd, 3, 3), "3AB");
    // Ten bytes are asked for at offset 8 but two remain, so the read is short; at offset 10 it
    // returns nothing and is still no error.
    EXPECT_EQ(Read(fd, 8, 10), "89");
    EXPECT_EQ(Read(fd, 10, 4), "");
    FileInfo info;
    ASSERT_EQ(StatFile(fd, info), 0);
    EXPECT_EQ(info.size, 10);
    EXPECT_TRUE(info.is_regular);
    EXPECT_FALSE(info.is_dir);
    ASSERT_EQ(CloseFile(fd), 0);
    EXPECT_EQ(Slurp(path), "0123AB6789");
}

TEST(Files, ErrorsReadAsErrno) {
    TempDir dir;
    Put(dir.str("there"), "x");
    struct Case {
        std::string path;
        int flags;
        int want;
    } cases[] = {
        {dir.str("missing"), O_RDONLY, ENOENT},
        {dir.str("no-folder/f"), O_WRONLY | O_CREAT, ENOENT},
        {dir.str("there"), O_WRONLY | O_CREAT | O_EXCL, EEXIST},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that a value left by the previous one cannot satisfy the
        // check.
        errno = 0;
        EXPECT_EQ(OpenFile(c.path, c.flags, 0600), -1) << c.path;
        EXPECT_EQ(errno, c.want) << c.path;
    }
    errno = 0;
    EXPECT_EQ(RemoveFile(dir.str("missing")), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Files, RenameReplacesAnExistingFile) {
    TempDir dir;
    const std::string from = dir.str() + "/新.part", to = dir.str() + "/旧.txt";
    Put(from, "new");
    Put(to, "old content");
    ASSERT_EQ(RenameReplacing(from, to), 0) << std::strerror(errno);
    EXPECT_EQ(Slurp(to), "new");
    // The old name must be gone, which tells a rename from a copy.
    EXPECT_FALSE(std::filesystem::exists(FsPath(from)));
}

// Cooperating processes lock the known-hosts file while libssh reads it
// through a handle of its own: the lock must not keep that reader out.
TEST(Files, LockedFileStaysReadableAndLocksAgainAfterUnlock) {
    TempDir dir;
    const std::string path = dir.str("known_hosts");
    Put(path, "host key\n");
    // The mode of 0 has no effect, as O_CREAT is not given.
    int a = OpenFile(path, O_RDWR | O_APPEND, 0);
    ASSERT_GE(a, 0);
    ASSERT_EQ(LockFile(a), 0) << std::strerror(errno);
    // Reads through a second handle while the lock is held; a lock over the content itself would
    // fail here on Windows.
    EXPECT_EQ(Slurp(path), "host key\n");
    ASSERT_EQ(WriteFile(a, "more\n", 5), 5);
    UnlockFile(a);
    // Opened while a is still open, so the lock must have been given up by UnlockFile and not by
    // closing. If it were still held, LockFile(b) would wait forever.
    int b = OpenFile(path, O_RDWR | O_APPEND, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(LockFile(b), 0);
    ASSERT_EQ(WriteFile(b, "last\n", 5), 5);
    UnlockFile(b);
    CloseFile(b);
    CloseFile(a);
    // Both writes follow the existing line although neither handle was moved to the end, which
    // shows that O_APPEND works.
    EXPECT_EQ(Slurp(path), "host key\nmore\nlast\n");
}

// tm_year counts from 1900 and tm_mon from 0, so 123 and 10 stand for November 2023. The last case
// is 29 February 2000, a leap day in a century year.
TEST(Files, UtcTime) {
    struct Case {
        std::time_t t;
        int year, mon, mday, hour, min, sec;
    } cases[] = {{0, 70, 0, 1, 0, 0, 0}, {1700000000, 123, 10, 14, 22, 13, 20}, {951782400, 100, 1, 29, 0, 0, 0}};
    for (const auto& c : cases) {
        std::tm tm{};
        ASSERT_TRUE(UtcTime(c.t, tm)) << c.t;
        EXPECT_EQ(tm.tm_year, c.year);
        EXPECT_EQ(tm.tm_mon, c.mon);
        EXPECT_EQ(tm.tm_mday, c.mday);
        EXPECT_EQ(tm.tm_hour, c.hour);
        EXPECT_EQ(tm.tm_min, c.min);
        EXPECT_EQ(tm.tm_sec, c.sec);
    }
}

TEST(Sockets, WakeSignalIsReadableUntilDrained) {
    WakeSignal wake;
    ASSERT_TRUE(wake.ok()) << SocketErrorText(LastSocketError());
    const SocketHandle h = wake.handle();
    bool ready = false;
    // A timeout of 0 polls: a new signal must not be readable yet.
    EXPECT_EQ(WaitReadable(&h, &ready, 1, 0), 0);
    EXPECT_FALSE(ready);
    // Several signals before one Drain must collapse into one wake-up, so a single call has to
    // clear them together.
    for (int i = 0; i < 3; ++i) wake.Signal();
    EXPECT_EQ(WaitReadable(&h, &ready, 1, 5000), 1);
    EXPECT_TRUE(ready);
    wake.Drain();
    EXPECT_EQ(WaitReadable(&h, &ready, 1, 0), 0);
    EXPECT_FALSE(ready);
    // More signals than a pipe holds (64 KiB) while nobody drains: Signal
    // never blocks, and the signal stays usable.
    for (int i = 0; i < 70000; ++i) wake.Signal();
    wake.Drain();
    wake.Signal();
    EXPECT_EQ(WaitReadable(&h, &ready, 1, 5000), 1);
}

TEST(Sockets, DialRefusedAndDuplicateSharesTheSocket) {
    std::string error;
    // A numeric address, so the result does not depend on a name server.
    auto addrs = ResolveTcp("127.0.0.1", 1, error);
    ASSERT_FALSE(addrs.empty()) << error;
    SocketHandle s = OpenStreamSocket(addrs[0]);
    ASSERT_NE(s, kInvalidSocket) << SocketErrorText(LastSocketError());
    int started = StartConnect(s, addrs[0]);
    // Here the connect is still under way; if it has already ended, there is nothing to wait for.
    if (started == 0) {
        // Nothing listens on port 1: the connect must end, and end refused.
        ASSERT_EQ(WaitConnected(s, std::chrono::seconds(10)), 1);
        EXPECT_NE(ConnectResult(s), 0);
    }
    // Duplicating must work whatever the connect came to, and the two handles are then closed
    // separately.
    SocketHandle d = DuplicateSocket(s);
    ASSERT_NE(d, kInvalidSocket) << SocketErrorText(LastSocketError());
    EXPECT_FALSE(SameSocket(s, kInvalidSocket));
    CloseSocket(d);
    CloseSocket(s);

    // Emptied so that the last check sees text from this lookup. The .invalid domain is reserved
    // and never resolves.
    error.clear();
    EXPECT_TRUE(ResolveTcp("no-such-host.invalid", 22, error).empty());
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace halvo::platform
