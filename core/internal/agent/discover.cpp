/*
 * Finds the claude and codex command-line tools and asks each one found for its version.
 * DiscoverLocalCLIs supplies the real environment and the build's platform names and hands over to
 * DiscoverLocalCLIsFor, which walks a fixed table, gets a path for each row from DiscoverCLIPath
 * and runs the version call through the Runner. Below that entry point the system name,
 * architecture and environment are arguments, so the Windows search can also be run on another
 * system. Nothing is cached: each call searches again.
 */
#include "agent/discover.h"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>

#include "agent/cli.h"
#include "base/text.h"

namespace halvo::agent {

namespace {

// The row order of the table below is the order of the results. WindowsCLIPaths compares the name
// with "codex" to add places that no other tool gets.
struct KnownCLI {
    const char* name;
    const char* kind;
    const char* versionArg;
    const char* pathEnv;
};
constexpr KnownCLI kKnownCLIs[] = {
    {"claude", "claude", "--version", "CLAUDE_CLI_PATH"},
    {"codex", "codex", "--version", "CODEX_CLI_PATH"},
};

std::string Join(std::initializer_list<std::string_view> parts, char sep) {
    std::string out;
    for (auto p : parts) {
        // The separator is added only once something has been written: {"", "a"} gives "a", while
        // {"a", ""} gives "a/".
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

std::string WithSeparator(std::string s, char sep) {
    for (char& c : s) {
        if (c == '/') c = sep;
    }
    return s;
}

}  // namespace

bool FileExists(const std::string& path) {
    std::error_code ec;
    // Paths are UTF-8 on every platform.
    const auto st = std::filesystem::status(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
    // The error_code overload reports failures without throwing. Links are followed, so a dangling
    // one counts as missing; permission to execute is not tested.
    return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

std::string BuildOS() {
#ifdef _WIN32
    return "windows";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "linux";
#endif
}

std::string BuildArch() {
#if defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#else
    return "amd64";
#endif
}

// Builds the list without touching the disk. A variable that is unset or blank drops the rows
// built on it, so no candidate starts at an empty root.
std::vector<std::string> WindowsCLIPaths(const std::string& name, const std::string& arch, const EnvReader& env,
                                         char sep) {
    const std::string home = TrimSpaceCopy(env("USERPROFILE"));
    const std::string appData = TrimSpaceCopy(env("APPDATA"));
    std::vector<std::string> out;
    if (name == "codex") {
        if (!home.empty()) {
            out.push_back(Join({home, ".codex", "packages", "standalone", "current", "codex.exe"}, sep));
            out.push_back(Join({home, ".codex", "packages", "standalone", "current", "bin", "codex.exe"}, sep));
            out.push_back(Join({home, ".codex", "bin", "codex.exe"}, sep));
        }
        if (!appData.empty()) {
            std::vector<std::string> platforms = {"x86_64-pc-windows-msvc", "aarch64-pc-windows-msvc"};
            // Both builds stay in the list and only their order changes: on arm64 the aarch64 one
            // is tried first and the x64 one second.
            if (arch == "arm64") std::swap(platforms[0], platforms[1]);
            for (const auto& platform : platforms) {
                // The npm package name contains a slash itself; with '\\' as separator
                // "@openai/codex-win32-x64" becomes "@openai\codex-win32-x64".
                const std::string package = WithSeparator(
                    platform.starts_with("aarch64") ? "@openai/codex-win32-arm64" : "@openai/codex-win32-x64", sep);
                out.push_back(Join({appData, "npm", "node_modules", "@openai", "codex", "node_modules", package,
                                    "vendor", platform, "codex", "codex.exe"},
                                   sep));
            }
        }
    }
    auto npmShapes = [&](const std::string& root) {
        out.push_back(Join({root, name + ".exe"}, sep));
        out.push_back(Join({root, name + ".cmd"}, sep));
        out.push_back(Join({root, "bin", name + ".exe"}, sep));
        out.push_back(Join({root, "bin", name + ".cmd"}, sep));
    };
    if (!appData.empty()) npmShapes(Join({appData, "npm"}, sep));
    // The prefix is used as the root directly, whereas under APPDATA the root is its "npm" folder.
    if (const std::string prefix = TrimSpaceCopy(env("NPM_CONFIG_PREFIX")); !prefix.empty()) npmShapes(prefix);
    return out;
}

std::optional<std::string> DiscoverCLIPath(const std::string& name, const std::string& pathEnv, Runner& runner,
                                           const std::string& os, const EnvReader& env, const std::string& arch) {
    // A variable that is blank or does not name a file is no error; the search simply goes on.
    if (const std::string fromEnv = TrimSpaceCopy(env(pathEnv)); !fromEnv.empty() && FileExists(fromEnv)) {
        return fromEnv;
    }
    if (auto found = runner.LookPath(name)) return found;
    if (os == "windows") {
        // This is the separator of the running build, not of the os argument, so the candidates
        // can be opened even when "windows" is passed elsewhere. On Windows it is a wide
        // character, hence the cast.
        const auto sep = static_cast<char>(std::filesystem::path::preferred_separator);
        for (const auto& candidate : WindowsCLIPaths(name, arch, env, sep)) {
            if (FileExists(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::vector<Discovered> DiscoverLocalCLIsFor(const Context& ctx, std::shared_ptr<Runner> runner, const std::string& os,
                                             const std::string& arch, const EnvReader& env,
                                             std::chrono::milliseconds versionTimeout) {
    if (!runner) runner = DefaultRunner();
    std::vector<Discovered> found;
    for (const auto& cli : kKnownCLIs) {
        auto path = DiscoverCLIPath(cli.name, cli.pathEnv, *runner, os, env, arch);
        if (!path) continue;
        // Only the version call ever runs here, and never for longer than the bound.
        auto [out, err] = runner->Run(ctx.WithTimeout(versionTimeout), *path, {cli.versionArg}, "");
        // Despite its name, err tests true when the call succeeded. A tool whose version call
        // fails or times out is still listed, with an empty version.
        found.push_back(Discovered{cli.name, *path, err ? TrimSpaceCopy(out.stdout_text) : "", cli.kind});
    }
    return found;
}

std::vector<Discovered> DiscoverLocalCLIs(const Context& ctx, std::shared_ptr<Runner> runner,
                                          std::chrono::milliseconds versionTimeout) {
    const EnvReader env = [](const std::string& name) {
#ifdef _WIN32
        // The narrow environment is in the ANSI code page; paths are UTF-8 here.
        namespace fs = std::filesystem;
        const wchar_t* v = ::_wgetenv(fs::path(std::u8string(name.begin(), name.end())).c_str());
        if (!v) return std::string();
        const std::u8string u8 = fs::path(v).u8string();
        return std::string(u8.begin(), u8.end());
#else
        // getenv returns null for an unset variable, which EnvReader must report as "".
        const char* v = std::getenv(name.c_str());
        return std::string(v ? v : "");
#endif
    };
    return DiscoverLocalCLIsFor(ctx, std::move(runner), BuildOS(), BuildArch(), env, versionTimeout);
}

}  // namespace halvo::agent
