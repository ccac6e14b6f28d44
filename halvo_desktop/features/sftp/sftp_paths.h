// Text and path rules of the SFTP page, free of any widget or process, so
// both platforms' rules run anywhere.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "client/runtime/halvo_core_runtime.h"

using PathPlatform = HalvoCoreSearchHost::Platform;

// "1023 B", "1.5 KB", "10 KB", "5.0 GB": one decimal below 10; GB at most.
QString formatBytes(std::int64_t bytes);

// The last component; either slash separates. "C:\data\" gives "data", "/"
// gives "/". Takes a QString: a bare C string would reach the C library's
// basename instead.
QString basename(const QString& path);

QString joinRemote(const QString& folder, const QString& name);

// The name inside the folder, joined as written: "#", "?" and "%" are plain
// characters, and a trailing separator is not doubled.
QString joinLocal(const QString& folder, const QString& name, PathPlatform platform = PathPlatform::Posix);

// The platform this app is built for.
PathPlatform hostPathPlatform();

// The folder a remote path lists from "up"; none for "/" and "".
std::optional<QString> remoteParentPath(const QString& path);

// The folder a new tab lists first for a server's user name.
QString defaultRemotePath(const QString& username);

// A file name from a server's listing that may be written into a local
// folder: not empty, "." or "..", no separator of either kind, no NUL or
// other control character; on Windows also no ":", no reserved device name
// (CON, NUL, COM1, ... with or without an extension) and no trailing dot or
// space (Windows drops them, so ".. " would name the parent).
bool isSafeDownloadName(const QString& name, PathPlatform platform);

// joinLocal of a safe name whose parent is the folder itself; none otherwise.
std::optional<QString> safeDownloadPath(const QString& folder, const QString& name, PathPlatform platform);
