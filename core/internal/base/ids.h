// Identifiers: random version-4 UUIDs and trace ids.
#pragma once

#include <cstddef>
#include <string>

namespace halvo {

// Fills buf from the system's secure random source; aborts if it fails
// (the process cannot make ids or keys without it).
void SecureRandom(void* buf, std::size_t n);
std::string NewUUID();                 // 36-char lower-case v4 UUID
std::string NewTraceID();              // "rpc-" + Unix ns in base 36
std::string UnixNanosBase36();
long long UnixNanos();

}  // namespace halvo
