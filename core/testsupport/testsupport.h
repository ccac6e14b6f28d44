// Shared test fixtures: temp folders, the real core binary, the test sshd.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvo::testing {

// A fresh folder under the system temp folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str(const std::string& name = "") const;

private:
    std::filesystem::path path_;
};

// Points HOME, XDG_CONFIG_HOME, HALVO_VAULT_DIR and HALVO_AGENT_DIR (and on
// Windows APPDATA and LOCALAPPDATA) at a temp folder for the life of the
// object, so tests never touch the real home.
class IsolatedHome {
public:
    IsolatedHome();
    ~IsolatedHome();
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
    long max_rss_kib = 0;  // the process's peak resident memory
};

// Runs a program with `input` on stdin and extra environment entries;
// returns its exit code and captured output. On Windows a .cmd or .bat
// program runs through cmd.exe.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& env = {}, double timeout_seconds = 60);

// Runs the built halvo-core with the given stdin.
ProcessResult RunCore(const std::string& input, const std::map<std::string, std::string>& env);
std::string CoreBinary();

// The test sshd started by the test command (scripts/test-sshd.sh), read
// from the environment; nullopt when it is not running.
struct TestSshd {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string user;
    std::string password;
    std::string key_ed25519;  // path to a private key file
    std::string key_rsa;
    std::string dir;          // folder with keys and the env file
    int rsa_only_port = 0;    // a second server that accepts only ssh-rsa signatures
    int forced_port = 0;      // a third whose every session prints "forced command ran" and ends
};
std::optional<TestSshd> FindTestSshd();
// Skips the current test (with a clear message) when no test sshd runs,
// unless HALVO_REQUIRE_SSHD=1, in which case it fails.
#define HALVO_REQUIRE_TEST_SSHD(var)                                                        \
    auto var##_opt = ::halvo::testing::FindTestSshd();                                     \
    if (!var##_opt) {                                                                       \
        if (std::getenv("HALVO_REQUIRE_SSHD")) FAIL() << "test sshd required but not running"; \
        GTEST_SKIP() << "no test sshd (run through scripts/test.sh)";                       \
    }                                                                                       \
    const ::halvo::testing::TestSshd& var = *var##_opt

// Skips the current test when `condition` is false, with `what` as the
// reason; under the test command (HALVO_REQUIRE_SSHD set), where everything
// a test needs is there, it fails instead.
#define HALVO_REQUIRE(condition, what)                                              \
    if (!(condition)) {                                                             \
        if (std::getenv("HALVO_REQUIRE_SSHD")) FAIL() << "required but missing: " << (what); \
        GTEST_SKIP() << "missing: " << (what);                                      \
    }

// The environment of this process, as setenv/unsetenv (and _putenv_s on Windows).
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);
// This process's id.
int ProcessId();
// A pipe as two C runtime descriptors (read, write); binary on Windows, as
// the core's standard streams are. False on failure.
bool MakePipe(int fds[2]);

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& content);

}  // namespace halvo::testing
