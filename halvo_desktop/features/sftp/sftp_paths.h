// Text and path rules of the SFTP page, free of any widget or process, so
// both platforms' rules run anywhere.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "halvo_core_runtime.h"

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
