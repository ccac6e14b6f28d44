/*
 * Maps sections to their route texts and back; parsing searches with sectionName, so both
 * directions share one table.
 */
#include "app/app_section.h"

QString sectionName(AppSection section) {
    switch (section) {
    case AppSection::Servers: return QStringLiteral("servers");
    case AppSection::Cmdb: return QStringLiteral("cmdb");
    case AppSection::Services: return QStringLiteral("services");
    case AppSection::Scan: return QStringLiteral("scan");
    case AppSection::Ssh: return QStringLiteral("ssh");
    case AppSection::Sftp: return QStringLiteral("sftp");
    case AppSection::Settings: return QStringLiteral("settings");
    case AppSection::Audit: return QStringLiteral("audit");
    }
    // Reached for a value outside the enum, which gets an empty name.
    return {};
}

std::optional<AppSection> parseSection(const QString& text) {
    // The comparison is case-sensitive: "ssh" gives Ssh, "SSH" gives nullopt. A section missing
    // from kAppSections could not be parsed.
    for (AppSection section : kAppSections) {
        if (sectionName(section) == text)
            return section;
    }
    return std::nullopt;
}
