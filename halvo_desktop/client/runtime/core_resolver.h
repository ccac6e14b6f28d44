// The one place pages and repositories ask which core to start. Tests swap
// in a made-up machine: a Debug build's developer search would otherwise
// find the source tree and build a core.
#pragma once

#include <functional>

#include "client/runtime/halvo_core_runtime.h"

using CoreResolver = std::function<HalvoCoreRuntime()>;

// HalvoCoreRuntime::resolve() unless replaced.
HalvoCoreRuntime resolveCore();

// Replaces the resolver for its own lifetime, then puts the previous one back.
class ScopedCoreResolver {
public:
    explicit ScopedCoreResolver(CoreResolver resolver);
    ~ScopedCoreResolver();
    ScopedCoreResolver(const ScopedCoreResolver&) = delete;
    ScopedCoreResolver& operator=(const ScopedCoreResolver&) = delete;

private:
    CoreResolver previous_;
};
