/*
 * Looks variables up in the wide environment, converting the name on the way in and the value on
 * the way out.
 */
#include "platform/env.h"

#include <cstdlib>

#include "platform/win32.h"

namespace halvo::platform {

std::string GetEnv(const char* name) {
    const wchar_t* v = _wgetenv(Wide(name).c_str());
    if (!v || !*v) return {};
    return Narrow(v);
}

}  // namespace halvo::platform
