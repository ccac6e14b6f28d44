/*
 * Converts between SysTime and RFC 3339 text. Writing gives UTC in whole seconds with a Z, while
 * reading also takes fractions and numeric offsets, which it folds into UTC. DurationBetween
 * builds on the reader and passes its failures on as nullopt.
 */
#include "base/timeutil.h"

#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "platform/files.h"

namespace halvo {

std::string FormatTime(SysTime t) {
    // Any fraction of a second is dropped before the split into calendar fields.
    const std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
    platform::UtcTime(secs, tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string NowString() {
    // Truncate (not round) to whole seconds.
    return FormatTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

namespace {

// Reads exactly n digits, with no sign or space allowed. After a failure out may hold part of the
// number, so callers must not use it.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

std::int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
    // Counts years from March, which puts the leap day last, so January and February belong to the
    // year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The result counts from 1970-01-01: for that date y is 1969, era 4, yoe 369, doy 306 and doe
    // 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<SysTime> ParseRFC3339(std::string_view s) {
    int year, mon, day, hh, mm, ss;
    // The length test comes before the first separator is indexed; 20 is the shortest form, with a
    // bare Z.
    if (!Digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mon) || s[7] != '-' ||
        !Digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, hh) || s[13] != ':' ||
        !Digits(s, 14, 2, mm) || s[16] != ':' || !Digits(s, 17, 2, ss)) {
        return std::nullopt;
    }
    // A leap second, written as 60, is refused.
    if (mon < 1 || mon > 12 || day < 1 || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[mon - 1] + (mon == 2 && leap ? 1 : 0)) return std::nullopt;

    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
            // Digits past the ninth are read but dropped, without rounding.
            if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction up to nanoseconds: .5 becomes 500000000.
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    if (pos >= s.size()) return std::nullopt;
    std::int64_t offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59) {
            return std::nullopt;
        }
        // The offset is later subtracted from the local time: 12:00+02:00 has offset 7200 and
        // means 10:00 UTC.
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Anything after the zone makes the whole text invalid.
    if (pos != s.size()) return std::nullopt;
    const std::int64_t secs = DaysFromCivil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day)) * 86400 +
                              hh * 3600 + mm * 60 + ss - offset;
    return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(secs) +
                                                                  std::chrono::nanoseconds(nanos)));
}

std::optional<std::int64_t> DurationBetween(std::string_view startedAt, std::string_view finishedAt) {
    if (startedAt.empty() || finishedAt.empty()) return std::nullopt;
    auto a = ParseRFC3339(startedAt);
    auto b = ParseRFC3339(finishedAt);
    if (!a || !b) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*b - *a).count();
    // A finish before the start counts as 0, not as a negative duration.
    return ms < 0 ? 0 : ms;
}

}  // namespace halvo
