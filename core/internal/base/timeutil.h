// Timestamps: UTC RFC 3339 with whole seconds and "Z"; durations in ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo {

using SysTime = std::chrono::system_clock::time_point;

std::string FormatTime(SysTime t);  // 2025-03-01T08:05:09Z
std::string NowString();
// RFC 3339 with optional fractional seconds and any zone offset.
std::optional<SysTime> ParseRFC3339(std::string_view s);
// Whole ms from start to finish, truncated, never negative; absent unless
// both parse.
std::optional<std::int64_t> DurationBetween(std::string_view startedAt, std::string_view finishedAt);

}  // namespace halvo
