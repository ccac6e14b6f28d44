/*
 * Finds the user's home through a caller-supplied variable lookup and uses it as a default folder
 * and to expand a leading tilde.
 */
#include "client/runtime/platform_paths.h"

#include <QtGlobal>

EnvironmentLookup processEnvironment() {
    return [](const QString& name) -> std::optional<QString> {
        const QByteArray key = name.toLocal8Bit();
        if (!qEnvironmentVariableIsSet(key.constData()))
            return std::nullopt;
        return qEnvironmentVariable(key.constData());
    };
}

std::optional<QString> platformUserHome(const EnvironmentLookup& environment) {
    // HOME is asked first on every platform; a blank value counts as missing and lets USERPROFILE
    // decide.
    for (const QString& name : {QStringLiteral("HOME"), QStringLiteral("USERPROFILE")}) {
        if (const auto value = environment(name)) {
            const QString trimmed = value->trimmed();
            if (!trimmed.isEmpty())
                return trimmed;
        }
    }
    return std::nullopt;
}

QString defaultLocalSftpPath(const QString& fallback, const EnvironmentLookup& environment) {
    return platformUserHome(environment).value_or(fallback);
}

QString expandUserHomePath(const QString& path, const EnvironmentLookup& environment) {
    const auto home = platformUserHome(environment);
    if (!home)
        return path;
    if (path == u"~")
        return *home;
    // Only the tilde is replaced and the separator stays: with home "/home/u", "~/docs" becomes
    // "/home/u/docs", while "~other/docs" is returned unchanged.
    if (path.startsWith(u"~/") || path.startsWith(u"~\\"))
        return *home + path.mid(1);
    return path;
}
