/*
 * Tests the shell code in two layers. The UTF-8 and locale helpers run on fixed input without a
 * server; the rest use the test sshd and mostly judge what the remote programs print. Two helpers
 * carry those tests: ReadUntil polls Read until a text shows up, and CollectUntilEnd takes
 * NextOutput events up to the end. Markers such as END are typed as EN''D, because the terminal
 * echoes the command: the joined word can then only come from the command having run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "base/context.h"
#include "base/ids.h"
#include "sshx/shell.h"
#include "testkeys.h"
#include "testsupport.h"

namespace halvo::sshx {
namespace {

using halvo::testing::ReadFile;
using halvo::testing::RunProcess;
using halvo::testing::TempDir;
using halvo::testing::TestSshd;
using namespace std::chrono_literals;

// Checks lead bytes and the number of continuation bytes, which is enough to find a cut; an
// overlong form such as E0 80 80 passes as well.
bool ValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                  : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        // n is 0 for a byte that cannot start a character; i + n beyond the end means that the
        // last character is cut off.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// ---- helpers, no server ----

TEST(ShellUtf8Test, IncompleteTail) {
    const std::string zh = "\xe4\xb8\xad";  // 中
    const std::string emoji = "\xf0\x9f\x98\x80";
    EXPECT_EQ(IncompleteUtf8Tail(""), 0u);
    EXPECT_EQ(IncompleteUtf8Tail("abc"), 0u);
    EXPECT_EQ(IncompleteUtf8Tail("a" + zh), 0u);
    EXPECT_EQ(IncompleteUtf8Tail("a" + zh.substr(0, 1)), 1u);
    EXPECT_EQ(IncompleteUtf8Tail("a" + zh.substr(0, 2)), 2u);
    // The longest possible tail: the lead byte F0 announces 4 bytes and 3 are there.
    EXPECT_EQ(IncompleteUtf8Tail(emoji.substr(0, 3)), 3u);
    EXPECT_EQ(IncompleteUtf8Tail(emoji), 0u);
    EXPECT_EQ(IncompleteUtf8Tail("\x80\x80\x80\x80"), 0u);  // stray continuation bytes pass
    EXPECT_EQ(IncompleteUtf8Tail("a\xff"), 0u);             // not a lead byte
}

TEST(ShellUtf8Test, SplitChunksNeverCutsACharacter) {
    std::string text;
    // Seven steps make a group of 1 + 6 * 3 = 19 bytes. Byte 4096 is 215 * 19 + 11, the second
    // byte of a character, so the first chunk has to end at 4095.
    for (int i = 0; i < 5000; ++i) text += (i % 7 == 0) ? "x" : "\xe4\xb8\xad";
    auto chunks = SplitChunks(text, 4096);
    std::string joined;
    for (const auto& c : chunks) {
        EXPECT_LE(c.size(), 4096u);
        EXPECT_TRUE(ValidUtf8(c));
        joined += c;
    }
    EXPECT_EQ(joined, text);
    // Bytes that are not UTF-8 are cut at the limit.
    std::string junk(10000, '\x80');
    auto j = SplitChunks(junk, 4096);
    // 4096 + 4096 + 1808 bytes: no lead byte is found within three steps back, so each cut stays
    // at the limit.
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0].size(), 4096u);
}

TEST(ShellUtf8Test, KeepNewestStartsOnACharacter) {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\xe4\xb8\xad";
    // Dropping 200 of the 300 bytes would start on the third byte of a character, so one more goes
    // and 99 remain. The lower bound is 98 because a cut three-byte character leaves at most two
    // continuation bytes.
    KeepNewest(s, 100);
    EXPECT_LE(s.size(), 100u);
    EXPECT_GE(s.size(), 98u);
    EXPECT_TRUE(ValidUtf8(s));
    std::string small = "abc";
    KeepNewest(small, 10);
    EXPECT_EQ(small, "abc");
}

TEST(ShellEnvTest, LocaleEnvironmentTakesLangAndTheLocaleVariablesThatAreSet) {
    // LC_ALL is set but empty, while LANGUAGE, PATH and LC_ALLX are not on the list of names; the
    // last one would get through if names were matched by prefix.
    const std::map<std::string, std::string> set = {
        {"LANG", "zh_CN.UTF-8"}, {"LC_ALL", ""},         {"LC_CTYPE", "C.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"},
        {"LANGUAGE", "zh_CN:en"}, {"PATH", "/usr/bin"}, {"LC_ALLX", "x"},
    };
    auto got = LocaleEnvironment([&](const char* name) {
        auto it = set.find(name);
        return it == set.end() ? std::string() : it->second;
    });
    const std::vector<std::pair<std::string, std::string>> want = {
        {"LANG", "zh_CN.UTF-8"}, {"LC_CTYPE", "C.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(LocaleEnvironment([](const char*) { return std::string(); }).empty());
}

// ---- against the test sshd ----

Target PasswordTarget(const TestSshd& s) { return {s.host, s.port, s.user, "password", s.password}; }
Target KeyTarget(const TestSshd& s) { return {s.host, s.port, s.user, "ssh_key", ReadFile(s.key_ed25519)}; }

// Reads with Read until the accumulated output contains `want`.
std::string ReadUntil(Shell& sh, const std::string& want, std::chrono::milliseconds limit = 10s) {
    // Each Read empties the buffer, so the pieces are joined here; a text split over two reads is
    // found as well.
    std::string all;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        auto r = sh.Read();
        all += r.output;
        // Looked for before closed is tested, because the last output can come together with the
        // closed flag.
        if (all.find(want) != std::string::npos) return all;
        if (r.closed) break;
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "did not see " << want << " in: " << all;
    return all;
}

struct Collected {
    std::vector<std::string> chunks;
    std::string all;
    bool ended = false;
    std::string error;
};

// Takes events with NextOutput until the end (on a helper thread, so a
// hang fails the test instead of blocking it).
Collected CollectUntilEnd(const std::shared_ptr<Shell>& sh, std::chrono::milliseconds limit = 20s) {
    auto result = std::make_shared<Collected>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([sh, result, done] {
        while (true) {
            auto ev = sh->NextOutput();
            if (ev.ended) {
                result->ended = true;
                result->error = ev.error;
                break;
            }
            result->chunks.push_back(ev.output);
            result->all += ev.output;
        }
        *done = true;
    });
    auto end = std::chrono::steady_clock::now() + limit;
    while (!*done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    if (!*done) {
        (void)sh->Close();  // ends the wait
        // The join can return because Close makes the I/O task publish an end, which NextOutput
        // then hands to the helper thread.
        t.join();
        ADD_FAILURE() << "no end within the limit; output: " << result->all;
        return *result;
    }
    t.join();
    return *result;
}

TEST(ShellTest, OpensWithDefaultSizeAndResizes) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    // The zeros ask for the defaults: 120 columns, 32 rows and the default time-out.
    auto sh = OpenShell(Context::Background(), PasswordTarget(sshd), 0, 0, 0, {dir.str("known_hosts")});
    ASSERT_TRUE(sh) << sh.error().message();
    Shell& shell = **sh;
    ASSERT_TRUE(shell.Write("stty size; echo TERM=$TERM\n"));
    // The echoed command reads TERM=$TERM, so the expanded value has to come from the shell. By
    // then stty has printed its line too.
    std::string out = ReadUntil(shell, "TERM=xterm-256color");
    EXPECT_NE(out.find("32 120"), std::string::npos) << out;

    // Resize takes columns first, while stty size prints rows first, hence 40 100 below.
    ASSERT_TRUE(shell.Resize(100, 40));
    ASSERT_TRUE(shell.Write("stty size\n"));
    ReadUntil(shell, "40 100");

    ASSERT_TRUE(shell.Resize(0, -1));  // back to 120 x 32
    ASSERT_TRUE(shell.Write("stty size\n"));
    // The first 32 120 was taken out of the buffer by the first ReadUntil, so a match has to come
    // from the new size.
    ReadUntil(shell, "32 120\r\n");
    EXPECT_TRUE(shell.Close());
}

TEST(ShellTest, OpensWithTheGivenSize) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    auto sh = OpenShell(Context::Background(), KeyTarget(sshd), 90, 25, 5, {dir.str("known_hosts")});
    ASSERT_TRUE(sh) << sh.error().message();
    ASSERT_TRUE((*sh)->Write("stty size\n"));
    ReadUntil(**sh, "25 90");
    (void)(*sh)->Close();
}

TEST(ShellTest, OutputComesInOrderAndTheEndComesLast) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    auto sh = OpenShell(Context::Background(), PasswordTarget(sshd), 0, 0, 0, {dir.str("known_hosts")});
    ASSERT_TRUE(sh) << sh.error().message();
    ASSERT_TRUE((*sh)->Write("stty -echo; for i in $(seq 1 3000); do echo line$i; done; exit 5\n"));
    Collected c = CollectUntilEnd(*sh);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.error, "Process exited with status 5");
    std::size_t pos = 0;
    for (int i = 1; i <= 3000; ++i) {
        // The terminal turns each newline into CR LF; with both in the pattern, line1 cannot match
        // the start of line10. Searching on from pos enforces the order.
        std::string want = "line" + std::to_string(i) + "\r\n";
        auto at = c.all.find(want, pos);
        ASSERT_NE(at, std::string::npos) << "line " << i << " missing or out of order";
        pos = at + want.size();
    }
    for (const auto& chunk : c.chunks) EXPECT_FALSE(chunk.empty());
    // The end is handed out again, and Read no longer reports it.
    auto again = (*sh)->NextOutput();
    EXPECT_TRUE(again.ended);
    // NextOutput has already handed out the end with status 5, so Read reports the closing without
    // the error.
    auto r = (*sh)->Read();
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE((*sh)->Write("echo x\n"));
    EXPECT_TRUE((*sh)->Close());
}

TEST(ShellTest, CleanLogoutEndsWithoutError) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    auto sh = OpenShell(Context::Background(), PasswordTarget(sshd), 0, 0, 0, {dir.str("known_hosts")});
    ASSERT_TRUE(sh) << sh.error().message();
    // A bare exit passes on the status of the last command, and status 0 gives an empty end error.
    ASSERT_TRUE((*sh)->Write("exit\n"));
    Collected c = CollectUntilEnd(*sh);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.error, "");
}

// A key whose authorized_keys line forces a command: the login ends at once.
std::string ForcedCommandKey(const TestSshd& sshd, const TempDir& dir, const std::string& command) {
    (void)dir;
    const auto key = halvo::testing::NewKey("ed25519");
    // Appended, so the keys already listed stay in place. The command is put between double quotes
    // without escaping, so it must contain none itself.
    std::ofstream keys(sshd.dir + "/authorized_keys", std::ios::app | std::ios::binary);
    keys << "command=\"" << command << "\" " << key.public_line;
    keys.close();
    return key.private_key;
}

TEST(ShellTest, LoginThatExitsAtOnce) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    HALVO_REQUIRE(!sshd.dir.empty(), "SSHD_DIR");
    TempDir dir;
    // sshd runs the forced command in place of the login shell, so output, status and close may
    // arrive right behind the shell request. This exercises the callbacks being in place before
    // the channel opens.
    Target t{sshd.host, sshd.port, sshd.user, "ssh_key", ForcedCommandKey(sshd, dir, "echo bye; exit 3")};

    // With a consumer of the output: the chunks, then the end.
    auto sh = OpenShell(Context::Background(), t, 0, 0, 5, {dir.str("known_hosts")});
    ASSERT_TRUE(sh) << sh.error().message();
    Collected c = CollectUntilEnd(*sh);
    EXPECT_NE(c.all.find("bye"), std::string::npos) << c.all;
    EXPECT_EQ(c.error, "Process exited with status 3");
    EXPECT_TRUE((*sh)->Closed());
    EXPECT_TRUE((*sh)->Close());

    // Without one: Read reports the end and its error.
    auto sh2 = OpenShell(Context::Background(), t, 0, 0, 5, {dir.str("known_hosts")});
    ASSERT_TRUE(sh2) << sh2.error().message();
    std::string out;
    Shell::ReadResult r;
    // Waits up to 500 * 10 ms = 5 s. Nobody calls NextOutput on this shell, so the end is not
    // taken and Read carries its error.
    for (int i = 0; i < 500; ++i) {
        r = (*sh2)->Read();
        out += r.output;
        if (r.closed) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.error, "Process exited with status 3");
    out += (*sh2)->Read().output;
    EXPECT_NE(out.find("bye"), std::string::npos) << out;
    auto empty = (*sh2)->Read();
    EXPECT_EQ(empty.output, "");
    EXPECT_TRUE(empty.closed);
    EXPECT_EQ((*sh2)->Write("x").error().message(), "ssh shell is not open");
    EXPECT_EQ((*sh2)->Resize(1, 1).error().message(), "ssh shell is not open");
    (void)(*sh2)->Close();
}

TEST(ShellTest, CloseTwiceAndUseAfterClose) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    auto sh = OpenShell(Context::Background(), PasswordTarget(sshd), 0, 0, 0, {dir.str("known_hosts")});
    ASSERT_TRUE(sh) << sh.error().message();
    EXPECT_TRUE((*sh)->Close());
    EXPECT_TRUE((*sh)->Close());
    EXPECT_TRUE((*sh)->Closed());
    EXPECT_EQ((*sh)->Write("echo x\n").error().message(), "ssh shell is not open");
    EXPECT_EQ((*sh)->Resize(80, 24).error().message(), "ssh shell is not open");
    // Close returns before the teardown is done; the end event comes only when the I/O task has
    // finished it, so it is waited for.
    Collected c = CollectUntilEnd(*sh, 5s);
    EXPECT_TRUE(c.ended);
    EXPECT_EQ(c.error, "");  // closed here: no end error
    auto r = (*sh)->Read();
    EXPECT_TRUE(r.closed);
}

TEST(ShellTest, ChineseOutputIsNeverCutInsideACharacter) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    auto sh = OpenShell(Context::Background(), PasswordTarget(sshd), 0, 0, 0, {dir.str("known_hosts")});
    ASSERT_TRUE(sh) << sh.error().message();
    // 1 + 3 * 40000 bytes: chunk edges fall inside characters unless carried.
    ASSERT_TRUE((*sh)->Write("stty -echo; s=$(printf '\xe4\xb8\xad%.0s' $(seq 1 1000)); printf 'ST''ARTx'; "
                             "for i in $(seq 1 40); do printf %s \"$s\"; done; echo; exit\n"));
    Collected c = CollectUntilEnd(*sh);
    ASSERT_TRUE(c.ended);
    std::size_t zh = 0;
    for (const auto& chunk : c.chunks) {
        // A slow reader may get merged chunks larger than 4096 bytes; none may
        // end inside a character.
        EXPECT_TRUE(ValidUtf8(chunk)) << "chunk of " << chunk.size() << " bytes is cut";
    }
    // The echoed command line contains the character too, but stands before STARTx, so counting
    // from here takes the printed ones alone: 40 rounds of 1000.
    std::size_t start = c.all.find("STARTx");
    ASSERT_NE(start, std::string::npos);
    for (std::size_t p = start; (p = c.all.find("\xe4\xb8\xad", p)) != std::string::npos; p += 3) ++zh;
    EXPECT_EQ(zh, 40000u);
}

// The test server accepts LANG and LC_* only: a refused variable neither
// fails the open nor keeps the ones after it from arriving. Without a
// UTF-8 locale, ls shows a Chinese name as escaped bytes.
TEST(ShellTest, LocaleReachesTheRemoteShellSoChineseNamesListAsNames) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        std::string shown;  // what the shell prints for its variables
        bool listed;        // ls shows the name as characters
    };
    // The second case is the control: with no variables sent, the same ls must not show the name
    // as characters, which ties the first result to the locale.
    const Case cases[] = {
        {"refused variable, then the locale", {{"HALVO_NOT_ACCEPTED", "x"}, {"LANG", "C.UTF-8"}, {"LC_TIME", "C"}},
         "LANG=[C.UTF-8] LC_TIME=[C] OTHER=[]", true},
        {"nothing sent", {}, "LANG=[] LC_TIME=[] OTHER=[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellOptions opts;
        opts.env = c.env;
        auto sh = OpenShellWithOptions(Context::Background(), PasswordTarget(sshd), 0, 0, 0, {dir.str("known_hosts")},
                                       opts);
        ASSERT_TRUE(sh) << sh.error().message();
        ASSERT_TRUE((*sh)->Write("d=$(mktemp -d); touch \"$d/\xe9\x83\xa8\xe7\xbd\xb2.txt\"; "
                                 "echo \"LANG=[$LANG] LC_TIME=[$LC_TIME] OTHER=[$HALVO_NOT_ACCEPTED]\"; ls \"$d\"; "
                                 "rm -r \"$d\"; echo EN''D\n"));
        std::string out = ReadUntil(**sh, "END");
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        // The echoed command has the file name in it as well; the line breaks on both sides limit
        // the match to the line printed by ls.
        EXPECT_EQ(out.find("\r\n\xe9\x83\xa8\xe7\xbd\xb2.txt\r\n") != std::string::npos, c.listed) << out;
        (void)(*sh)->Close();
    }
}

TEST(ShellTest, FullQueueMergesInsteadOfDropping) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    ShellOptions opts;
    opts.queue_slots = 4;  // fills at once while nobody takes output
    auto sh = OpenShellWithOptions(Context::Background(), PasswordTarget(sshd), 0, 0, 0, {dir.str("known_hosts")},
                                   opts);
    ASSERT_TRUE(sh) << sh.error().message();
    ASSERT_TRUE((*sh)->Write("stty -echo; seq 1 50000; exit\n"));
    // Wait for the session to end before taking anything.
    for (int i = 0; i < 1000 && !(*sh)->EndError(); ++i) std::this_thread::sleep_for(10ms);
    // The end is set behind the last Emit, so from here on the queue has its final content and the
    // chunk count does not depend on timing.
    ASSERT_TRUE((*sh)->EndError());
    Collected c = CollectUntilEnd(*sh);
    EXPECT_LE(c.chunks.size(), 4u);
    std::string want;
    // The numbers make 338,894 bytes, far below the 4 MiB queue limit, so the oldest output is not
    // discarded and the whole run must be there without a gap.
    for (int i = 1; i <= 50000; ++i) want += std::to_string(i) + "\r\n";
    EXPECT_NE(c.all.find(want), std::string::npos) << "output lost: " << c.all.size() << " bytes";
}

TEST(ShellTest, BufferKeepsTheNewestBytes) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    ShellOptions opts;
    // The buffer is trimmed once it exceeds 64 + 16 = 80 KiB and then goes back to 64 KiB. The
    // size checks at the end use these two values; the output is ASCII, so trimming drops no extra
    // bytes.
    opts.buffer_byte_limit = 64 * 1024;
    auto sh = OpenShellWithOptions(Context::Background(), PasswordTarget(sshd), 0, 0, 0, {dir.str("known_hosts")},
                                   opts);
    ASSERT_TRUE(sh) << sh.error().message();
    // The events are taken (as by the forwarder); nobody reads the buffer.
    ASSERT_TRUE((*sh)->Write("stty -echo; seq 1 200000; echo EN''D; exit\n"));
    Collected c = CollectUntilEnd(*sh);
    ASSERT_NE(c.all.find("200000\r\nEND"), std::string::npos);
    // The numbers alone make 1,488,895 bytes. The queue side delivers them while the buffer keeps
    // only the end, which shows that the two limits work independently.
    EXPECT_GT(c.all.size(), 1000000u);
    auto r = (*sh)->Read();
    EXPECT_LE(r.output.size(), 64u * 1024 + 16 * 1024);
    EXPECT_GE(r.output.size(), 64u * 1024);
    EXPECT_NE(r.output.find("200000\r\nEND"), std::string::npos);
}

TEST(ShellTest, KeepAliveKeepsTheShellUsable) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    ShellOptions opts;
    opts.keepalive_interval = 50ms;
    auto sh = OpenShellWithOptions(Context::Background(), PasswordTarget(sshd), 0, 0, 0, {dir.str("known_hosts")},
                                   opts);
    ASSERT_TRUE(sh) << sh.error().message();
    // Leaves room for several keep-alives at 50 ms before the shell is used again.
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE((*sh)->Write("echo AL''IVE\n"));
    ReadUntil(**sh, "ALIVE");
    EXPECT_FALSE((*sh)->Closed());
    (void)(*sh)->Close();
}

TEST(ShellTest, FailedOpenKeepsNothing) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    TempDir dir;
    Target t = PasswordTarget(sshd);
    t.secret = "wrong";
    auto sh = OpenShell(Context::Background(), t, 0, 0, 5, {dir.str("known_hosts")});
    ASSERT_FALSE(sh);
    EXPECT_NE(sh.error().message().find("server refused the password"), std::string::npos) << sh.error().message();
    // An empty user name is turned down before a connection is tried.
    auto no_user = OpenShell(Context::Background(), {sshd.host, sshd.port, "", "password", "x"}, 0, 0, 5,
                             {dir.str("known_hosts")});
    ASSERT_FALSE(no_user);
    EXPECT_EQ(no_user.error().message(), "ssh username is required");
}

}  // namespace
}  // namespace halvo::sshx
