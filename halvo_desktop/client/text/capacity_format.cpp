/*
 * Shortens byte counts by dividing by 1024 until the value fits a unit.
 */
#include "client/text/capacity_format.h"

#include <array>

QString formatCapacity(std::int64_t bytes) {
    static constexpr std::array<const char*, 6> kUnits{"B", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit < kUnits.size() - 1) {
        value /= 1024;
        ++unit;
    }
    // 5632 bytes become 5.5 and keep one decimal, "5.5 KB"; 10240 become 10 and keep none, "10
    // KB".
    const int decimals = (value >= 10 || unit == 0) ? 0 : 1;
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString capacitySummary(std::optional<std::int64_t> used, std::optional<std::int64_t> total) {
    // A used count of 0 is still shown.
    if (!used || !total || *total <= 0)
        return {};
    return formatCapacity(*used) + QStringLiteral(" / ") + formatCapacity(*total);
}
