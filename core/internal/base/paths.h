// The user's configuration and cache folders, as the platform names them.
#pragma once

#include <string>

#include "base/error.h"

namespace halvo {

// %APPDATA% on Windows; $XDG_CONFIG_HOME or ~/.config elsewhere.
Result<std::string> UserConfigDir();
// %LOCALAPPDATA% on Windows; $XDG_CACHE_HOME or ~/.cache elsewhere.
Result<std::string> UserCacheDir();

}  // namespace halvo
