// Byte counts as the server and scan views show them.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

// "0 B", "1023 B", "1.0 KB", "10 KB", "5.5 GB"; PB is the last unit.
QString formatCapacity(std::int64_t bytes);

// "used / total", or "" when either is absent or the total is not positive.
QString capacitySummary(std::optional<std::int64_t> used, std::optional<std::int64_t> total);
