// Finding the AI command-line tools installed on this machine.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/records.h"

namespace halvo::agent {

struct Discovered {
    std::string name;
    std::string path;
    std::string version;  // trimmed output of the version call; empty when it failed
    std::string kind;
};

// Reads one environment variable ("" when unset).
using EnvReader = std::function<std::string(const std::string&)>;

// A tool that waits for a login must not hold the request for good.
inline constexpr std::chrono::milliseconds kVersionCallTimeout{10'000};

// Claude Code then Codex, each when found, with its version. Never fails.
std::vector<Discovered> DiscoverLocalCLIs(const Context& ctx, std::shared_ptr<Runner> runner,
                                          std::chrono::milliseconds versionTimeout = kVersionCallTimeout);

// The same for a given platform ("windows", "linux", ...; "amd64", "arm64", ...).
std::vector<Discovered> DiscoverLocalCLIsFor(const Context& ctx, std::shared_ptr<Runner> runner,
                                             const std::string& os, const std::string& arch, const EnvReader& env,
                                             std::chrono::milliseconds versionTimeout = kVersionCallTimeout);

// The variable's file, else the search path, else (Windows) the usual install places.
std::optional<std::string> DiscoverCLIPath(const std::string& name, const std::string& pathEnv, Runner& runner,
                                           const std::string& os, const EnvReader& env, const std::string& arch);

// Install candidates on Windows, in the order they are tried.
std::vector<std::string> WindowsCLIPaths(const std::string& name, const std::string& arch, const EnvReader& env,
                                         char separator = '\\');

// True when the path can be examined and is not a folder.
bool FileExists(const std::string& path);

// The platform this core is built for.
std::string BuildOS();
std::string BuildArch();

}  // namespace halvo::agent
