/*
 * Keeps settings in the app_settings table with two levels of access. The user level accepts only
 * keys listed in kDefaults, checks values before storing them and lists defaults overlaid with
 * stored rows. The raw level reads and writes any non-blank key without those checks. Both write
 * through the same upsert, so a raw write to a user key also shows up in ListAppSettings.
 */
#include "store/settings.h"

#include <charconv>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "base/timeutil.h"

namespace halvo::store {

namespace {

// Serves as the list of permitted user keys, the source of defaults and the output order of
// ListAppSettings. A key added here also needs a branch in ValidateAppSettingValue, which
// otherwise accepts any value for it.
constexpr AppSettingDefault kDefaults[] = {
    {"scan.enabled", "true"},
    {"scan.interval_seconds", "300"},
    {"scan.max_concurrency", "3"},
    {"alerts.usage_warning_percent", "75"},
    {"alerts.usage_critical_percent", "90"},
    {"risk.high_command_policy", "confirm"},
    {"agent.confirm_policy", "always"},
    {"ui.theme_mode", "system"},
    {"ui.language", "system"},
};

// One row per key: a second write replaces value and time, where "excluded" names the row the
// insert tried to add. Parameters are bound as key, value, time.
constexpr std::string_view kUpsertSetting =
    "INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";

// Matches exactly and by case, so "True" is refused where "true" is accepted.
Status OneOf(std::string_view value, std::initializer_list<std::string_view> accepted, const char* message) {
    for (auto a : accepted) {
        if (value == a) return Ok();
    }
    return Fail(message);
}

// Both ends are inclusive. The parser lets zero and negative numbers through, so it is the lower
// bound that rejects them. A parse failure and a value out of range give the same message.
Status InRange(std::string_view value, std::int64_t lo, std::int64_t hi, const char* message) {
    auto n = ParsePositiveInt(value);
    if (!n || *n < lo || *n > hi) return Fail(message);
    return Ok();
}

}  // namespace

std::span<const AppSettingDefault> DefaultAppSettings() { return kDefaults; }

bool IsUserConfigurableAppSetting(std::string_view key) {
    for (const auto& d : kDefaults) {
        if (d.key == key) return true;
    }
    return false;
}

Result<std::int64_t> ParsePositiveInt(std::string_view value) {
    if (value.empty()) return Fail("empty integer");
    std::int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Three checks: from_chars must succeed, which rules out overflow and a leading plus; it must
    // consume the whole text, so "12abc" fails; and printing the number must give the input back,
    // so "007" fails because it prints as "7", and "-0" because it prints as "0".
    if (ec != std::errc() || ptr != value.data() + value.size() || fmt::format("{}", n) != value) {
        return Failf("invalid integer {}", Quote(value));
    }
    return n;
}

Status ValidateAppSettingValue(std::string_view key, std::string_view rawValue) {
    const std::string_view v = TrimSpace(rawValue);
    if (key == "scan.enabled") return OneOf(v, {"true", "false"}, "scan.enabled must be true or false");
    if (key == "scan.interval_seconds") {
        return InRange(v, 30, 8640, "scan.interval_seconds must be between 30 and 8640");
    }
    if (key == "scan.max_concurrency") return InRange(v, 1, 20, "scan.max_concurrency must be between 1 and 20");
    if (key == "alerts.usage_warning_percent") {
        return InRange(v, 1, 99, "alerts.usage_warning_percent must be between 1 and 99");
    }
    if (key == "alerts.usage_critical_percent") {
        return InRange(v, 1, 100, "alerts.usage_critical_percent must be between 1 and 100");
    }
    if (key == "risk.high_command_policy") {
        return OneOf(v, {"confirm", "audit_only", "block"},
                     "risk.high_command_policy must be confirm, audit_only, or block");
    }
    if (key == "agent.confirm_policy") return OneOf(v, {"always", "smart"}, "agent.confirm_policy must be always or smart");
    if (key == "ui.theme_mode") return OneOf(v, {"light", "dark", "system"}, "ui.theme_mode must be light, dark, or system");
    if (key == "ui.language") return OneOf(v, {"zh", "en", "system"}, "ui.language must be zh, en, or system");
    // Unknown keys pass, so a caller has to check IsUserConfigurableAppSetting first, as
    // SetAppSetting does.
    return Ok();
}

Result<std::vector<model::AppSetting>> ListAppSettings(const Context& ctx, Store& st) {
    std::map<std::string, model::AppSetting, std::less<>> byKey;
    // Seeding each user key first means the lookup in the output loop always finds an entry. A
    // setting with no stored row keeps an empty updated_at.
    for (const auto& d : kDefaults) byKey[std::string(d.key)] = {std::string(d.key), std::string(d.value), ""};
    auto rows = st.Query(ctx, "SELECT key, value, updated_at FROM app_settings ORDER BY key ASC",
                         +[](const Row& r) { return model::AppSetting{r.Text(0), r.Text(1), r.Text(2)}; });
    if (!rows) return Fail(rows.error());
    // Stored rows replace the defaults as they are, without validation. Raw keys land in the map
    // too, but the loop over kDefaults leaves them out of the result. The move happens only after
    // operator[] has used row.key.
    for (auto& row : *rows) byKey[row.key] = std::move(row);
    std::vector<model::AppSetting> out;
    out.reserve(std::size(kDefaults));
    for (const auto& d : kDefaults) out.push_back(byKey.find(d.key)->second);
    return out;
}

Result<model::AppSetting> SetAppSetting(const Context& ctx, Store& st, std::string_view key, std::string_view value) {
    const std::string k = TrimSpaceCopy(key);
    if (k.empty()) return Fail("setting key is required");
    if (!IsUserConfigurableAppSetting(k)) return Failf("setting key {} is not user configurable", Quote(k));
    HALVO_TRY(ValidateAppSettingValue(k, value));
    // Validation looked at the trimmed value, so the trimmed form is also what gets stored and
    // returned.
    model::AppSetting s{k, TrimSpaceCopy(value), NowString()};
    auto r = st.Exec(ctx, kUpsertSetting, s.key, s.value, s.updated_at);
    if (!r) return Fail(r.error());
    return s;
}

// Has three outcomes: an error, nullopt for a missing row, or the stored text, which may itself be
// empty. Only ErrNoRows is turned into nullopt; other query errors are passed on.
Result<std::optional<std::string>> GetRawSetting(const Context& ctx, Conn& c, std::string_view key) {
    const std::string k = TrimSpaceCopy(key);
    if (k.empty()) return Fail("setting key is required");
    auto v = c.QueryRow(ctx, "SELECT value FROM app_settings WHERE key = ?", +[](const Row& r) { return r.Text(0); }, k);
    if (!v) {
        if (Is(v.error(), ErrNoRows())) return std::optional<std::string>();
        return Fail(v.error());
    }
    return std::optional<std::string>(std::move(*v));
}

Status SetRawSetting(const Context& ctx, Conn& c, std::string_view key, std::string_view value) {
    const std::string k = TrimSpaceCopy(key);
    if (k.empty()) return Fail("setting key is required");
    // The key is trimmed as in GetRawSetting, so both address the same row, while the value goes
    // in untouched.
    auto r = c.Exec(ctx, kUpsertSetting, k, value, NowString());
    if (!r) return Fail(r.error());
    return Ok();
}

Result<std::optional<std::string>> GetRawSetting(const Context& ctx, Store& st, std::string_view key) {
    // Passing a Conn selects the overload above, so this does not call itself. Code already
    // holding a connection should use that overload directly, to stay within its own transaction.
    return st.With([&](Conn& c) { return GetRawSetting(ctx, c, key); });
}

Status SetRawSetting(const Context& ctx, Store& st, std::string_view key, std::string_view value) {
    return st.With([&](Conn& c) { return SetRawSetting(ctx, c, key, value); });
}

}  // namespace halvo::store
