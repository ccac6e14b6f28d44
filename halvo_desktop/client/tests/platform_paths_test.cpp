/*
 * Checks how the user's home is picked from environment variables, how a leading tilde is expanded
 * with it, and which folder local SFTP starts in. The functions take a lookup instead of reading
 * the environment themselves, so the table feeds them plain maps. Only the last test touches the
 * real process environment.
 */
#include "client/runtime/platform_paths.h"

#include <map>

#include <gtest/gtest.h>

namespace {

// The lookup owns its map, so it stays valid after this call returns. Blank values are returned as
// they are, leaving it to the tested code to treat them as unset.
EnvironmentLookup environment(std::map<QString, QString> variables) {
    return [variables = std::move(variables)](const QString& name) -> std::optional<QString> {
        const auto it = variables.find(name);
        if (it == variables.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(PlatformPaths, Cases) {
    const QString h = QStringLiteral("HOME");
    const QString u = QStringLiteral("USERPROFILE");
    struct Case {
        const char* name;
        std::map<QString, QString> env;
        QString path;
        std::optional<QString> home;
        QString expanded;
        QString sftp;
    };
    const QString fallback = QStringLiteral("/work/current");
    // A tilde expands only when it is the whole path or is followed by a slash or backslash: with
    // home C:\Users\ann, "~\keys\id_rsa" becomes "C:\Users\ann\keys\id_rsa", but "~bob/.ssh" and "
    // ~/id" stay as they are. With no usable home, the path is unchanged and SFTP gets the
    // fallback.
    const Case cases[] = {
        {"home wins", {{h, "/home/ann"}, {u, "C:\\Users\\ann"}}, "~/.ssh/id_ed25519", "/home/ann",
         "/home/ann/.ssh/id_ed25519", "/home/ann"},
        {"home trimmed", {{h, "  /home/ann \n"}}, "~", "/home/ann", "/home/ann", "/home/ann"},
        {"blank home gives profile", {{h, "   "}, {u, " C:\\Users\\ann "}}, "~\\keys\\id_rsa", "C:\\Users\\ann",
         "C:\\Users\\ann\\keys\\id_rsa", "C:\\Users\\ann"},
        {"empty home gives profile", {{h, ""}, {u, "C:\\Users\\ann"}}, "~", "C:\\Users\\ann", "C:\\Users\\ann",
         "C:\\Users\\ann"},
        {"neither set", {}, "~/.ssh/id_rsa", std::nullopt, "~/.ssh/id_rsa", fallback},
        {"both blank", {{h, " "}, {u, "\t"}}, "~", std::nullopt, "~", fallback},
        {"tilde and a name", {{h, "/home/ann"}}, "~bob/.ssh", "/home/ann", "~bob/.ssh", "/home/ann"},
        {"tilde inside", {{h, "/home/ann"}}, "/keys/~/id", "/home/ann", "/keys/~/id", "/home/ann"},
        {"not trimmed", {{h, "/home/ann"}}, " ~/id", "/home/ann", " ~/id", "/home/ann"},
        {"empty path", {{h, "/home/ann"}}, "", "/home/ann", "", "/home/ann"},
    };
    for (const Case& c : cases) {
        const auto env = environment(c.env);
        EXPECT_EQ(platformUserHome(env), c.home) << c.name;
        EXPECT_EQ(expandUserHomePath(c.path, env), c.expanded) << c.name;
        EXPECT_EQ(defaultLocalSftpPath(fallback, env), c.sftp) << c.name;
    }
}

TEST(PlatformPaths, ProcessEnvironmentTellsUnsetFromEmpty) {
    qputenv("HALVO_PATHS_TEST_EMPTY", "");
    qunsetenv("HALVO_PATHS_TEST_UNSET");
    const auto env = processEnvironment();
    // An unset variable would give nullopt, which equals no QString, so this passes only for a
    // variable that is found and empty.
    EXPECT_EQ(env(QStringLiteral("HALVO_PATHS_TEST_EMPTY")), QString());
    EXPECT_FALSE(env(QStringLiteral("HALVO_PATHS_TEST_UNSET")).has_value());
}

}  // namespace
