/*
 * Reads the process environment, giving unset and empty variables the same result.
 */
#include "platform/env.h"

#include <cstdlib>

namespace halvo::platform {

std::string GetEnv(const char* name) {
    const char* v = std::getenv(name);
    // Copied at once, since a later change to the environment may invalidate the pointer.
    return v ? std::string(v) : std::string();
}

}  // namespace halvo::platform
