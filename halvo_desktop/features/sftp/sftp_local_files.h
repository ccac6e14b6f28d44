// The local side of the SFTP page: a folder's entries as this machine lists
// them. Headless.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include <QList>
#include <QString>

// One local directory entry; links are followed for the type and size.
struct LocalFileEntry {
    QString name;
    QString path;
    bool isDir = false;
    std::int64_t size = 0;
    bool operator==(const LocalFileEntry&) const = default;
};

using LocalEntries = std::shared_ptr<const QList<LocalFileEntry>>;

// Lists a local folder: every entry, hidden ones too, links followed;
// folders first, then by the names lower-cased, code unit by code unit.
// The failure's text when the folder cannot be listed.
std::variant<QList<LocalFileEntry>, QString> listLocalDirectory(const QString& folder);

// The parent of a local folder; a root stays itself.
QString localParentPath(const QString& folder);
