#include "sftp/sftp_paths.h"

#include <cmath>

QString formatBytes(std::int64_t bytes) {
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    static const char* const units[] = {" KB", " MB", " GB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 2) {
        value /= 1024.0;
        ++unit;
    }
    const QString number = value < 10.0 ? QString::number(value, 'f', 1) : QString::number(value, 'f', 0);
    return number + QLatin1String(units[unit]);
}

QString basename(const QString& path) {
    QString normalised = path;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (normalised.size() > 1 && normalised.endsWith(QLatin1Char('/')))
        normalised.chop(1);
    const qsizetype slash = normalised.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return normalised;
    const QString last = normalised.mid(slash + 1);
    return last.isEmpty() ? normalised : last;
}

QString joinRemote(const QString& folder, const QString& name) {
    if (folder.isEmpty() || folder == QStringLiteral("/"))
        return QStringLiteral("/") + name;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString joinLocal(const QString& folder, const QString& name, PathPlatform platform) {
    const bool windows = platform == PathPlatform::Windows;
    const QChar separator = windows ? QLatin1Char('\\') : QLatin1Char('/');
    if (folder.isEmpty())
        return name;
    const bool endsWithSeparator =
        folder.endsWith(separator) || (windows && folder.endsWith(QLatin1Char('/')));
    return endsWithSeparator ? folder + name : folder + separator + name;
}

PathPlatform hostPathPlatform() {
#ifdef Q_OS_WIN
    return PathPlatform::Windows;
#else
    return PathPlatform::Posix;
#endif
}

std::optional<QString> remoteParentPath(const QString& path) {
    if (path.isEmpty() || path == QStringLiteral("/"))
        return std::nullopt;
    QString trimmed = path;
    if (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}

QString defaultRemotePath(const QString& username) {
    const QString user = username.trimmed();
    if (user.isEmpty())
        return QStringLiteral(".");
    if (user == QStringLiteral("root"))
        return QStringLiteral("/root");
    return QStringLiteral("/home/") + user;
}
