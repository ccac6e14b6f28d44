#include "features/sftp/sftp_paths.h"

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

namespace {

bool isWindowsDeviceName(const QString& name) {
    // The part before the first dot, trailing spaces dropped, is what Windows compares.
    QString stem = name.section(QLatin1Char('.'), 0, 0);
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    stem = stem.toUpper();
    static const QStringList fixed{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                   QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (fixed.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QStringLiteral("COM")) || stem.startsWith(QStringLiteral("LPT")))) {
        const QChar digit = stem.at(3);
        // COM0 to COM9 and the superscript digits Windows also reserves.
        return (digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9) ||
               digit == QChar(0x00B2) || digit == QChar(0x00B3);
    }
    return false;
}

}  // namespace

bool isSafeDownloadName(const QString& name, PathPlatform platform) {
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.isNull() || c.category() == QChar::Other_Control)
            return false;
    }
    if (platform != PathPlatform::Windows)
        return true;
    if (name.contains(QLatin1Char(':')) || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    return !isWindowsDeviceName(name);
}

std::optional<QString> safeDownloadPath(const QString& folder, const QString& name, PathPlatform platform) {
    if (!isSafeDownloadName(name, platform))
        return std::nullopt;
    const QString joined = joinLocal(folder, name, platform);
    const bool windows = platform == PathPlatform::Windows;
    const auto normalised = [windows](QString path) {
        if (windows)
            path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')) && !(windows && path.size() == 3 && path[1] == QLatin1Char(':')))
            path.chop(1);
        return windows ? path.toLower() : path;
    };
    const QString path = normalised(joined);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    QString parent = path.left(slash);
    if (parent.isEmpty() || (windows && parent.size() == 2 && parent[1] == QLatin1Char(':')))
        parent += QLatin1Char('/');
    if (parent != normalised(folder) || path.mid(slash + 1) != (windows ? name.toLower() : name))
        return std::nullopt;
    return joined;
}
