// Which core the app's tests let pages and repositories find: none at all, or
// the one HALVO_CORE_BIN names. A Debug build's developer search would
// otherwise find the source tree and build a core.
#pragma once

#include <optional>

#include <QString>

#include "client/runtime/core_resolver.h"
#include "client/runtime/halvo_core_runtime.h"

inline HalvoCoreSearchHost machineWithoutCore() {
    HalvoCoreSearchHost host;
    host.platform = HalvoCoreSearchHost::Platform::Posix;
    host.variable = [](const QString&) -> std::optional<QString> { return std::nullopt; };
    host.executablePath = QStringLiteral("/opt/halvo/bin/halvo_desktop");
    host.currentDirectory = QStringLiteral("/home/op");
    host.isFile = [](const QString&) { return false; };
    host.developerSearch = true;
    return host;
}

inline CoreResolver noCoreResolver() {
    return [] { return HalvoCoreRuntime::resolve(machineWithoutCore()); };
}

// HALVO_CORE_BIN as the process has it now, nothing else.
inline CoreResolver environmentCoreResolver() {
    return [] {
        HalvoCoreSearchHost host = machineWithoutCore();
        host.variable = [](const QString& name) -> std::optional<QString> {
            if (!qEnvironmentVariableIsSet(name.toUtf8().constData()))
                return std::nullopt;
            return qEnvironmentVariable(name.toUtf8().constData());
        };
        host.developerSearch = false;
        return HalvoCoreRuntime::resolve(host);
    };
}
