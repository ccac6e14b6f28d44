// Drives the real halvo-core binary through its standard streams.
#include <gtest/gtest.h>

#include <sqlite3.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "testsupport.h"

namespace halvo {
namespace {

using halvo::testing::IsolatedHome;
using halvo::testing::RunCore;

// A line feed at the very end adds no empty element, so the size equals the number of replies. A
// carriage return would stay in its line and make comparisons fail.
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Each test gets a new fixture and so its own home folder and database. Several RunCore calls
// within one test share the same core.db.
class CoreProcess : public ::testing::Test {
protected:
    std::map<std::string, std::string> Env() { return {{"HALVO_DB", home_.dir().str("core.db")}}; }
    IsolatedHome home_;
};

// Compares whole reply lines, so key order and spacing count too, and uses a set so that the order
// of the replies does not. The id 1.0 comes back as 1, which shows that numbers are encoded again
// and not copied as text.
TEST_F(CoreProcess, HealthCheckAndIdEcho) {
    auto r = RunCore(R"({"id":7,"method":"health.check"})" "\n"
                     R"({"id":"abc","method":"health.check"})" "\r\n"
                     R"({"id":1.0,"method":"health.check"})",  // last line without a line feed
                     Env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    std::set<std::string> got(lines.begin(), lines.end());
    // The path goes through EncodeJson because a Windows path holds backslashes, which appear
    // escaped in the reply.
    const std::string result = R"("result":{"name":"halvo-core","version":"0.1.0-dev","db_path":)" +
                               EncodeJson(Json(home_.dir().str("core.db"))) + "}}";
    EXPECT_TRUE(got.count(R"({"id":7,)" + result));
    EXPECT_TRUE(got.count(R"({"id":"abc",)" + result));
    EXPECT_TRUE(got.count(R"({"id":1,)" + result));
    EXPECT_TRUE(r.err.empty());
}

// Tells two refusals apart. A line that does not decode to one request gives bad_request, while
// null and {} decode to a request with an empty method name and get as far as unknown_method. Two
// objects on one line are refused as a whole, so neither id is echoed.
TEST_F(CoreProcess, FramingOfBadLines) {
    struct Case { std::string line; std::string code; std::string message; } cases[] = {
        {"", "bad_request", "unexpected end of JSON input"},
        {"not json", "bad_request", ""},
        {"[1,2]", "bad_request", ""},
        {R"({"method":5})", "bad_request", ""},
        {R"({"id":1} {"id":2})", "bad_request", ""},
        {"null", "unknown_method", "unknown method \"\""},
        {"{}", "unknown_method", "unknown method \"\""},
    };
    for (const auto& c : cases) {
        auto r = RunCore(c.line + "\n", Env());
        ASSERT_EQ(r.exit_code, 0) << c.line;
        auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 1u) << c.line;
        auto reply = Json::parse(lines[0]);
        EXPECT_FALSE(reply.contains("id")) << c.line;
        EXPECT_FALSE(reply.contains("result")) << c.line;
        EXPECT_EQ(reply["error"]["code"], c.code) << c.line;
        // An empty message in the table means that the wording is not checked, only the code.
        if (!c.message.empty()) {
            EXPECT_EQ(reply["error"]["message"], c.message) << c.line;
        }
        EXPECT_EQ(reply["error"]["trace_id"].get<std::string>().rfind("rpc-", 0), 0u);
        EXPECT_EQ(lines[0].rfind(R"({"error":{"code":)", 0), 0u) << "the error is the only key";
    }
}

// Lines a hostile peer could send: each is answered like any undecodable
// line and the next request is still served.
TEST_F(CoreProcess, HostileLinesAreRefusedAndServingGoesOn) {
    // The request object is itself one level, so inner has levels - 1 arrays: nested(3, "id")
    // sends [[]] as the id.
    auto nested = [](int levels, const std::string& at) {
        // `levels` counts every array and object of the line, the request included.
        const std::string inner = std::string(levels - 1, '[') + std::string(levels - 1, ']');
        if (at == "id") return R"({"method":"health.check","id":)" + inner + "}";
        return R"({"id":1,"method":"health.check","params":)" + inner + "}";
    };
    // 1e400 is valid JSON grammar but too large for a double, which ends near 1.8e308. The depth
    // cases sit on both sides of the limit: 512 levels are served and 513 refused, wherever the
    // nesting is.
    struct Case { std::string name, line; bool refused; } cases[] = {
        {"1e400 as id", R"({"id":1e400,"method":"health.check"})", true},
        {"1e400 as params", R"({"id":1,"method":"health.check","params":1e400})", true},
        {"1e400 inside params", R"({"id":1,"method":"health.check","params":{"a":[-1e400]}})", true},
        {"1e400 alone", "1e400", true},
        {"id at 511 levels", nested(511, "id"), false},
        {"id at 512 levels", nested(512, "id"), false},
        {"id at 513 levels", nested(513, "id"), true},
        {"id at 100000 levels", nested(100000, "id"), true},
        {"params at 511 levels", nested(511, "params"), false},
        {"params at 512 levels", nested(512, "params"), false},
        {"params at 513 levels", nested(513, "params"), true},
        {"params at 100000 levels", nested(100000, "params"), true},
        {"brackets inside a text do not count", R"({"id":1,"method":"health.check","params":")" + std::string(600, '[') + "\"}", false},
    };
    for (const auto& c : cases) {
        // Both lines go to the same process, so a reply to "next" proves that it survived the
        // first one.
        auto r = RunCore(c.line + "\n" + R"({"id":"next","method":"health.check"})" "\n", Env());
        ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 2u) << c.name << ": " << r.out.substr(0, 300);
        bool sawNext = false;
        for (const auto& l : lines) {
            auto j = Json::parse(l);
            // The null default covers replies without an id, and an id that is a nested array
            // simply compares unequal. The replies may come in either order.
            if (j.value("id", Json()) == "next") {
                sawNext = true;
                EXPECT_TRUE(j.contains("result")) << c.name;
                continue;
            }
            if (c.refused) {
                // The id is left out even where it was readable, as in the cases that send 1 and
                // bad params.
                EXPECT_FALSE(j.contains("id")) << c.name;
                ASSERT_TRUE(j.contains("error")) << c.name << ": " << l.substr(0, 300);
                EXPECT_EQ(j["error"]["code"], "bad_request") << c.name;
                EXPECT_FALSE(j["error"]["message"].get<std::string>().empty()) << c.name;
            } else {
                EXPECT_TRUE(j.contains("result")) << c.name << ": " << l.substr(0, 300);
            }
        }
        EXPECT_TRUE(sawNext) << c.name;
    }
}

TEST_F(CoreProcess, HtmlInTextsIsEscaped) {
    auto r = RunCore(R"({"id":1,"method":"<b>&"})" "\n", Env());
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(R"(unknown method \"\u003cb\u003e\u0026\")"), std::string::npos) << r.out;
}

// line(total) is exactly total bytes long without its line feed; the 2 taken off are the closing
// quote and brace. 8,388,607 bytes plus the line feed make exactly 8 MiB and are served. One byte
// more ends the process with code 1 and a text on stderr. The unknown key pad does no harm.
TEST_F(CoreProcess, LineLengthLimit) {
    const std::string prefix = R"({"id":1,"method":"health.check","pad":")";
    auto line = [&](std::size_t total) { return prefix + std::string(total - prefix.size() - 2, 'x') + "\"}"; };
    auto ok = RunCore(line(8388607) + "\n", Env());
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_NE(ok.out.find("halvo-core"), std::string::npos);

    auto tooLong = RunCore(line(8388608) + "\n", Env());
    EXPECT_EQ(tooLong.exit_code, 1);
    EXPECT_FALSE(tooLong.err.empty());
}

TEST_F(CoreProcess, OpenFailureExitsOneWithTheError) {
    auto file = home_.dir().str("plainfile");
    halvo::testing::WriteFile(file, "x");
    // plainfile is a regular file, so no folder or database can exist below it.
    auto r = RunCore(R"({"id":1,"method":"health.check"})" "\n", {{"HALVO_DB", file + "/sub/core.db"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');

    // A file that is not a database fails migration.
    auto junk = home_.dir().str("junk.db");
    halvo::testing::WriteFile(junk, std::string(4096, 'j'));
    auto m = RunCore(R"({"id":1,"method":"health.check"})" "\n", {{"HALVO_DB", junk}});
    EXPECT_EQ(m.exit_code, 1);
    EXPECT_FALSE(m.err.empty());
}

TEST_F(CoreProcess, DefaultPathIsInTheUserConfigFolder) {
    // The user's configuration folder (%APPDATA% on Windows) is the isolated home's.
    auto r = RunCore(R"({"id":1,"method":"health.check"})" "\n", {{"HALVO_DB", ""}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto want = home_.dir().path() / "config" / "halvo" / "local.db";
    ASSERT_TRUE(std::filesystem::exists(want));
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    const std::string got = Json::parse(lines[0])["result"].value("db_path", "");
    // Compares the files themselves and not the spelling of their paths, so other separators or a
    // symbolic link on the way do not matter.
    EXPECT_TRUE(std::filesystem::equivalent(got, want)) << got;
}

// Several cores start at once on a fresh file: all succeed, each script is
// applied once.
TEST_F(CoreProcess, ConcurrentStartsMigrateOnce) {
    const auto db = home_.dir().str("shared.db");
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes only its own element and nothing moves. They
    // are read after the joins.
    std::vector<halvo::testing::ProcessResult> results(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] { results[i] = RunCore(R"({"id":1,"method":"health.check"})" "\n", {{"HALVO_DB", db}}); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("halvo-core"), std::string::npos);
    }
    sqlite3* conn = nullptr;
    // Opened read-only, so the check cannot create the file or change it.
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string names;
    char* error = nullptr;
    // SQLite calls the lambda once per row with &names as its first argument; returning 0 asks for
    // the next row. A script recorded twice would show up as a repeated name.
    sqlite3_exec(
        conn, "SELECT name FROM schema_migrations ORDER BY name;",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += std::string(values[0] ? values[0] : "NULL") + "\n";
            return 0;
        },
        &names, &error);
    EXPECT_EQ(error, nullptr) << error;
    sqlite3_free(error);
    sqlite3_close(conn);
    EXPECT_EQ(names,
              "001_init.sql\n002_agent_memories.sql\n004_server_auth.sql\n005_operation_log_server_label.sql\n"
              "006_list_indexes.sql\n");
}

// Closing stdin drains: every request gets its reply before exit 0.
TEST_F(CoreProcess, DrainsAtEndOfInput) {
    std::string input;
    for (int i = 0; i < 200; ++i) input += R"({"id":)" + std::to_string(i) + R"(,"method":"health.check"})" "\n";
    auto r = RunCore(input, Env());
    ASSERT_EQ(r.exit_code, 0);
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 200u);
    std::set<int> ids;
    for (const auto& l : lines) ids.insert(Json::parse(l)["id"].get<int>());
    EXPECT_EQ(ids.size(), 200u);
}

#ifndef _WIN32
// A reader that goes away must not kill the core with SIGPIPE mid-way; the
// store is still closed and the exit code is 0. (SIGPIPE is POSIX's.)
TEST_F(CoreProcess, ClosedStdoutIsIgnored) {
    // This pipe feeds the child's stdin. RunCore is not used, because the child needs a stdout
    // that nobody reads.
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        // The child must give up its copy of the write end, or it would hold its own stdin open
        // and never see the end of input.
        close(in[1]);
        int out[2];
        // 99 and 127 tell a failed setup and a failed exec apart from the core's own exit codes.
        // _exit leaves the test process's buffers and handlers alone.
        if (pipe(out) != 0) _exit(99);
        close(out[0]);  // nobody reads stdout
        dup2(out[1], 1);
        close(out[1]);
        // Has to come before execl, which passes on the environment as it stands.
        halvo::testing::SetEnv("HALVO_DB", home_.dir().str("pipe.db"));
        execl(halvo::testing::CoreBinary().c_str(), "halvo-core", nullptr);
        _exit(127);
    }
    close(in[0]);
    const std::string req = R"({"id":1,"method":"health.check"})" "\n";
    // 50 requests of 33 bytes make 1,650 bytes, which fit in the pipe's buffer, so the writes do
    // not wait for the child to read.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(write(in[1], req.data(), req.size()), static_cast<ssize_t>(req.size()));
    // This is the end of input that lets the core finish; without it waitpid would wait for ever.
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace halvo
