// The user's home folder and what the app does with it: the starting folder
// of local file panes and "~" at the start of a path.
#pragma once

#include <functional>
#include <optional>

#include <QString>

// An environment variable by name; nullopt when unset.
using EnvironmentLookup = std::function<std::optional<QString>(const QString&)>;

// The environment of this process.
EnvironmentLookup processEnvironment();

// HOME, else USERPROFILE, trimmed; the first that is not blank.
std::optional<QString> platformUserHome(const EnvironmentLookup& environment);

// The home folder, else fallback.
QString defaultLocalSftpPath(const QString& fallback, const EnvironmentLookup& environment);

// "~" alone, or "~/" or "~\" at the start, with the home folder in place of
// the tilde (the separator typed stays). Anything else as it is.
QString expandUserHomePath(const QString& path, const EnvironmentLookup& environment);
