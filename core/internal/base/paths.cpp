/*
 * Derives the user's folders from environment variables alone and creates nothing on disk.
 */
#include "base/paths.h"

#include "platform/env.h"

namespace halvo {

namespace {

std::string Env(const char* name) { return platform::GetEnv(name); }

#ifndef _WIN32
Result<std::string> XdgDir(const char* var, const char* fallback) {
    std::string dir = Env(var);
    // An empty variable counts as unset. With HOME=/root and the fallback .config, the result is
    // /root/.config.
    if (dir.empty()) {
        const std::string home = Env("HOME");
        if (home.empty()) return Fail(std::string("neither $") + var + " nor $HOME are defined");
        return home + "/" + fallback;
    }
    // A relative path is reported as an error and does not fall back to $HOME.
    if (dir[0] != '/') return Fail(std::string("path in $") + var + " is relative");
    return dir;
}
#endif

}  // namespace

Result<std::string> UserConfigDir() {
#ifdef _WIN32
    std::string dir = Env("APPDATA");
    if (dir.empty()) return Fail("%AppData% is not defined");
    return dir;
#else
    return XdgDir("XDG_CONFIG_HOME", ".config");
#endif
}

Result<std::string> UserCacheDir() {
#ifdef _WIN32
    std::string dir = Env("LOCALAPPDATA");
    if (dir.empty()) return Fail("%LocalAppData% is not defined");
    return dir;
#else
    return XdgDir("XDG_CACHE_HOME", ".cache");
#endif
}

}  // namespace halvo
