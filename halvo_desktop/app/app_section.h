// The dashboard's sections; a section's name is its text in routes.
#pragma once

#include <array>
#include <optional>

#include <QString>

enum class AppSection { Servers, Cmdb, Services, Scan, Ssh, Sftp, Settings, Audit };

inline constexpr std::array<AppSection, 8> kAppSections = {
    AppSection::Servers, AppSection::Cmdb,     AppSection::Services, AppSection::Scan,
    AppSection::Ssh,     AppSection::Sftp,     AppSection::Settings, AppSection::Audit};

QString sectionName(AppSection section);
// The section whose name is exactly text.
std::optional<AppSection> parseSection(const QString& text);
