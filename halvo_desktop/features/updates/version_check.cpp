/*
 * Formats a version text, adding the build number when it is positive.
 */
#include "updates/version_check.h"

QString versionLabel(const QString& version, int buildNumber) {
    if (buildNumber < 1)
        return version;
    return QStringLiteral("%1 (%2)").arg(version).arg(buildNumber);
}
