// Environment variables as UTF-8 text (Windows keeps them in UTF-16; the
// narrow C runtime view would mangle a user name outside the code page).
#pragma once

#include <string>

namespace halvo::platform {

// The variable's value; empty when unset.
std::string GetEnv(const char* name);

}  // namespace halvo::platform
