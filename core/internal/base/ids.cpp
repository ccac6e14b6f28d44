/*
 * Makes random UUIDs from OpenSSL's generator and trace ids from the system clock.
 */
#include "base/ids.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <openssl/rand.h>

namespace halvo {

void SecureRandom(void* buf, std::size_t n) {
    // The length is passed as an int, so n must fit in one.
    if (RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(n)) != 1) {
        std::fputs("secure random source failed\n", stderr);
        std::abort();
    }
}

std::string NewUUID() {
    unsigned char b[16];
    SecureRandom(b, sizeof b);
    // Sets the version to 4 and the variant bits to 10: a random 0xff becomes 0x4f here and 0xbf
    // in byte 8.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                       b[15]);
}

long long UnixNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string UnixNanosBase36() {
    unsigned long long v = static_cast<unsigned long long>(UnixNanos());
    // Zero would skip the loop and give an empty string.
    if (v == 0) return "0";
    std::string out;
    while (v > 0) {
        // Digits come out lowest first, so each goes in front: 38 gives 2, then 12.
        out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
        v /= 36;
    }
    return out;
}

std::string NewTraceID() { return "rpc-" + UnixNanosBase36(); }

}  // namespace halvo
