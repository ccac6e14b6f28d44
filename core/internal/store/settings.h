// Application settings: the nine user settings with defaults and
// validation, and the raw settings the agent keeps in the same table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/operations.h"
#include "store/db.h"

namespace halvo::store {

struct AppSettingDefault {
    std::string_view key;
    std::string_view value;
};
// The nine user settings in list order.
std::span<const AppSettingDefault> DefaultAppSettings();

// Exactly the nine user settings in their order, stored values over defaults.
Result<std::vector<model::AppSetting>> ListAppSettings(const Context& ctx, Store& st);
// Validates and stores one user setting; returns it with its new time.
Result<model::AppSetting> SetAppSetting(const Context& ctx, Store& st, std::string_view key, std::string_view value);

// A raw value as stored; nullopt when the key has no row.
Result<std::optional<std::string>> GetRawSetting(const Context& ctx, Store& st, std::string_view key);
// Stores any key with the value as given (no trimming, no validation).
Status SetRawSetting(const Context& ctx, Store& st, std::string_view key, std::string_view value);
// The same on a connection the caller holds (inside a transaction).
Result<std::optional<std::string>> GetRawSetting(const Context& ctx, Conn& c, std::string_view key);
Status SetRawSetting(const Context& ctx, Conn& c, std::string_view key, std::string_view value);

bool IsUserConfigurableAppSetting(std::string_view key);
Status ValidateAppSettingValue(std::string_view key, std::string_view value);
// Only the canonical decimal form: optional minus, no plus, no leading zeros.
Result<std::int64_t> ParsePositiveInt(std::string_view value);

}  // namespace halvo::store
