/*
 * Reads local folders for the SFTP page through std::filesystem and hands back plain Qt values.
 * Nothing here throws for a folder that cannot be read: error codes are turned into a text that
 * the caller tells apart from a listing by the variant's type. Paths cross between QString and
 * fs::path as UTF-16, so names outside the local code page survive the round trip.
 */
#include "features/sftp/sftp_local_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "features/sftp/sftp_paths.h"

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString& text) { return fs::path(text.toStdU16String()); }
QString fromPath(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

QString listingFailure(const QString& folder, const std::error_code& ec) {
    return QStringLiteral("Directory listing failed, path = '%1' (%2)").arg(folder, QString::fromLocal8Bit(ec.message()));
}

}  // namespace

// ---- local folders -------------------------------------------------------------------

std::variant<QList<LocalFileEntry>, QString> listLocalDirectory(const QString& folder) {
    std::error_code ec;
    fs::directory_iterator it(toPath(folder), ec);
    if (ec)
        return listingFailure(folder, ec);
    QList<LocalFileEntry> entries;
    // A failed increment turns the iterator into the end iterator, so the loop stops and the check
    // after it reports the error instead of returning a partial list.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return listingFailure(folder, ec);
        const fs::directory_entry& entry = *it;
        LocalFileEntry local;
        local.path = fromPath(entry.path());
        local.name = basename(local.path);
        std::error_code typeError;
        // status() follows links; a broken one is a file of size 0.
        local.isDir = fs::is_directory(entry.status(typeError));
        if (!local.isDir) {
            std::error_code sizeError;
            const std::uintmax_t size = fs::file_size(entry.path(), sizeError);
            local.size = sizeError ? 0 : static_cast<std::int64_t>(size);
        }
        entries.push_back(std::move(local));
    }
    if (ec)
        return listingFailure(folder, ec);
    // Folders "b", "D" and files "a", "C" come out as b, D, a, C. Names equal once lower-cased
    // keep the order of the directory read.
    std::stable_sort(entries.begin(), entries.end(), [](const LocalFileEntry& a, const LocalFileEntry& b) {
        if (a.isDir != b.isDir)
            return a.isDir;
        return QString::compare(a.name.toLower(), b.name.toLower(), Qt::CaseSensitive) < 0;
    });
    return entries;
}

QString localParentPath(const QString& folder) {
    // "/home/u/" is first trimmed to "/home/u" and then gives "/home"; a bare relative "docs" has
    // no parent and comes back unchanged.
    fs::path path = toPath(folder);
    // "a/b/" names the folder b.
    while (path.has_relative_path() && !path.has_filename())
        path = path.parent_path();
    if (!path.has_relative_path())
        return folder;
    const fs::path parent = path.parent_path();
    return parent.empty() ? folder : fromPath(parent);
}
