/*
 * Gives tests throwaway folders, a redirected environment and access to the core binary and test
 * sshd. IsolatedHome builds on TempDir and changes variables of the whole process, so its objects
 * must be nested, not overlapped: each puts back what it found.
 */
#include "testsupport.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace halvo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        auto p = fs::temp_directory_path() / ("halvo-test-" + std::to_string(rd()) + std::to_string(ProcessId()));
        std::error_code ec;
        // create_directory gives false when the folder already exists, so a name in use leads to
        // another try with a new random number; after 100 tries the process aborts.
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    std::abort();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

// The empty name is treated apart because joining it would add a trailing separator.
std::string TempDir::str(const std::string& name) const { return name.empty() ? path_.string() : (path_ / name).string(); }

IsolatedHome::IsolatedHome() {
    const std::pair<const char*, std::string> vars[] = {
        {"HOME", dir_.str("home")},
        {"XDG_CONFIG_HOME", dir_.str("config")},
        {"HALVO_VAULT_DIR", dir_.str("vault")},
        {"HALVO_AGENT_DIR", dir_.str("agent")},
#ifdef _WIN32
        // Where Windows programs keep their configuration and local data.
        {"APPDATA", dir_.str("config")},
        {"LOCALAPPDATA", dir_.str("local")},
#endif
    };
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name);
        // The old value is copied before SetEnv changes it. nullopt records that the variable was
        // unset, which differs from set but empty.
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        fs::create_directories(dir_.str("home"));
        SetEnv(name, value);
    }
}

// This body runs before dir_ is destroyed, so the variables stop pointing at the folder before it
// is removed.
IsolatedHome::~IsolatedHome() {
    for (const auto& [name, value] : saved_) {
        if (value) SetEnv(name, *value);
        else UnsetEnv(name);
    }
}

std::string CoreBinary() {
    // An empty variable counts as unset and gives the path compiled in.
    if (const char* b = std::getenv("HALVO_CORE_BIN"); b && *b) return b;
    return HALVO_CORE_BIN_PATH;
}

ProcessResult RunCore(const std::string& input, const std::map<std::string, std::string>& env) {
    return RunProcess({CoreBinary()}, input, env);
}

std::optional<TestSshd> FindTestSshd() {
    const char* port = std::getenv("SSHD_PORT");
    // SSHD_PORT alone decides whether a server is there; the other variables may be missing.
    if (!port || !*port) return std::nullopt;
    TestSshd s;
    s.port = std::atoi(port);
    auto get = [](const char* n) { const char* v = std::getenv(n); return std::string(v ? v : ""); };
    s.user = get("SSHD_USER");
    s.password = get("SSHD_PASS");
    s.key_ed25519 = get("SSHD_KEY_ED25519");
    s.key_rsa = get("SSHD_KEY_RSA");
    s.dir = get("SSHD_DIR");
    // An unset variable becomes "" and then port 0, the same as the field's default.
    s.rsa_only_port = std::atoi(get("SSHD_RSA_ONLY_PORT").c_str());
    s.forced_port = std::atoi(get("SSHD_FORCED_PORT").c_str());
    return s;
}

std::string ReadFile(const fs::path& p) {
    // Binary mode keeps line endings as they are on Windows.
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path& p, const std::string& content) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
}

}  // namespace halvo::testing
