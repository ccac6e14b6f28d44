// Byte buffers that are wiped when they go away, and the few primitives the
// stores need (random bytes, SHA-256, AES-256-GCM). The OpenSSL calls stay in
// crypto.cpp so the rest of the package compiles without its headers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvo::credential {

// Overwrites n bytes in a way the compiler may not drop.
void Cleanse(void* p, std::size_t n);
void Cleanse(std::string& s);

// A fixed-capacity byte buffer, zeroed on destruction and on move-from.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);
    explicit SecretBytes(std::string_view copy_of);
    SecretBytes(const void* data, std::size_t size);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() { return buf_.get(); }
    const unsigned char* data() const { return buf_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {reinterpret_cast<const char*>(buf_.get()), size_}; }
    // Drops the tail (it stays allocated and is wiped with the rest).
    void shrink(std::size_t size);

private:
    void wipe();
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Fills buf from the secure random source.
Status RandomBytes(void* buf, std::size_t n);

// Lower-case hexadecimal SHA-256 of data.
std::string Sha256Hex(std::string_view data);

inline constexpr std::size_t kGcmKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// Failures of the GCM helpers say which step broke, so the stores can put
// their own words in front.
enum class GcmStep { kCipher, kAuthentication, kSeal, kOpen };
struct GcmError {
    GcmStep step;
    Error cause;
};

// Seals plaintext into out (ciphertext followed by the tag); out must hold
// plaintext.size() + kGcmTagSize bytes.
std::expected<void, GcmError> GcmSeal(const SecretBytes& key, const unsigned char* nonce, std::string_view plaintext,
                                      std::string_view aad, unsigned char* out);
// Opens sealed (ciphertext followed by the tag) into out, which must hold
// sealed.size() - kGcmTagSize bytes. kOpen means the record did not
// authenticate.
std::expected<void, GcmError> GcmOpen(const SecretBytes& key, const unsigned char* nonce, std::string_view sealed,
                                      std::string_view aad, unsigned char* out);

}  // namespace halvo::credential
