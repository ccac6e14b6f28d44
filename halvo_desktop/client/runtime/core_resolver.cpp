/*
 * Holds one process-wide resolver that resolveCore() consults on each call; scoped replacements
 * nest, so they must end in the reverse order of their creation.
 */
#include "client/runtime/core_resolver.h"

#include <utility>

namespace {

CoreResolver& installed() {
    static CoreResolver resolver;
    return resolver;
}

}  // namespace

HalvoCoreRuntime resolveCore() {
    const CoreResolver& resolver = installed();
    return resolver ? resolver() : HalvoCoreRuntime::resolve();
}

ScopedCoreResolver::ScopedCoreResolver(CoreResolver resolver)
    : previous_(std::exchange(installed(), std::move(resolver))) {}

ScopedCoreResolver::~ScopedCoreResolver() { installed() = std::move(previous_); }
