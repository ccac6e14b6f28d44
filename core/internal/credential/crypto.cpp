/*
 * Wraps OpenSSL's random source, SHA-256 and AES-256-GCM, and gives secrets a byte buffer that
 * wipes itself. GcmSeal and GcmOpen take the same path: check the sizes, make a context, let
 * GcmInit set key and nonce, feed the additional data, then the message, and last produce or check
 * the tag. A failure comes back as a GcmError naming the step, mostly with text that OpenslError
 * takes from the thread's error queue. Message bytes that a failed seal or open may have left in
 * the output are wiped before the error returns.
 */
#include "credential/crypto.h"

#include <climits>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

namespace halvo::credential {

void Cleanse(void* p, std::size_t n) {
    // The guard lets wipe() run on a default-constructed or moved-from buffer, whose pointer is
    // null and capacity 0.
    if (p && n) OPENSSL_cleanse(p, n);
}

void Cleanse(std::string& s) { Cleanse(s.data(), s.size()); }

// The trailing () zero-fills the array, so bytes not written yet read as 0. Size 0 allocates
// nothing and leaves data() null.
SecretBytes::SecretBytes(std::size_t size)
    : buf_(size ? new unsigned char[size]() : nullptr), size_(size), capacity_(size) {}

SecretBytes::SecretBytes(const void* data, std::size_t size) : SecretBytes(size) {
    // An empty input leaves buf_ null, and memcpy must not be given a null pointer even for 0
    // bytes.
    if (size) std::memcpy(buf_.get(), data, size);
}

SecretBytes::SecretBytes(std::string_view copy_of) : SecretBytes(copy_of.data(), copy_of.size()) {}

SecretBytes::~SecretBytes() { wipe(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : buf_(std::move(other.buf_)), size_(other.size_), capacity_(other.capacity_) {
    // The buffer has gone, so the sizes must drop too; otherwise other.view() would pair a null
    // pointer with the old length.
    other.size_ = other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // Has to come before the assignment below, which frees the old array unwiped. Without the
        // self check, this would destroy the very bytes being moved.
        wipe();
        buf_ = std::move(other.buf_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = other.capacity_ = 0;
    }
    return *this;
}

void SecretBytes::shrink(std::size_t size) {
    // A larger size is ignored, so the length can't grow past what was filled. capacity_ stays,
    // which is how wipe() still reaches the dropped tail.
    if (size < size_) size_ = size;
}

void SecretBytes::wipe() {
    // Goes by capacity_, not size_: a 32-byte buffer shrunk to 10 still has all 32 bytes
    // overwritten.
    Cleanse(buf_.get(), capacity_);
    buf_.reset();
    size_ = capacity_ = 0;
}

namespace {

// The newest OpenSSL error as text; clears the thread's queue.
Error OpensslError(std::string_view what) {
    unsigned long code = ERR_peek_last_error();
    std::string text(what);
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    // Entries left here could be blamed for a later, unrelated failure on the same thread.
    ERR_clear_error();
    return Error::New(std::move(text));
}

// Owns the context of one seal or open, so early returns free it too. If the allocation fails, ctx
// is null: GcmInit checks for that, and EVP_CIPHER_CTX_free accepts null.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }  // also wipes the key schedule
};

std::unexpected<GcmError> GcmFail(GcmStep step, Error cause) { return std::unexpected(GcmError{step, std::move(cause)}); }

// Works in stages because the nonce length must be fixed before the nonce is given: cipher and key
// first, then the length, then the nonce alone. The null arguments of the second init keep the
// cipher and key already set. nonce must point to kGcmNonceSize bytes.
std::expected<void, GcmError> GcmInit(CipherCtx& c, bool encrypt, const SecretBytes& key, const unsigned char* nonce) {
    if (!c.ctx) return GcmFail(GcmStep::kCipher, OpensslError("allocate cipher context"));
    // OpenSSL gets a bare pointer and reads 32 bytes from it, so a shorter key would be read past
    // its end.
    if (key.size() != kGcmKeySize) {
        return GcmFail(GcmStep::kCipher, Error::New(fmt::format("invalid key size {}", key.size())));
    }
    const int ok = encrypt ? EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr)
                           : EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    if (ok != 1) return GcmFail(GcmStep::kCipher, OpensslError("set AES-256 key"));
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) != 1) {
        return GcmFail(GcmStep::kAuthentication, OpensslError("set GCM nonce size"));
    }
    const int ok2 = encrypt ? EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, nullptr, nonce)
                            : EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, nullptr, nonce);
    if (ok2 != 1) return GcmFail(GcmStep::kAuthentication, OpensslError("set GCM nonce"));
    return {};
}

}  // namespace

Status RandomBytes(void* buf, std::size_t n) {
    // RAND_bytes counts in int, so a larger n would not survive the cast below. An n of 0 succeeds
    // without calling it.
    if (n > INT_MAX) return Fail("random request too large");
    if (n && RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(n)) != 1) {
        return Fail(OpensslError("read secure random source"));
    }
    return Ok();
}

std::string Sha256Hex(std::string_view data) {
    unsigned char digest[32];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != sizeof digest) {
        // Only a broken OpenSSL gets here; an empty digest never matches a name or a manifest.
        ERR_clear_error();
        return {};
    }
    static const char* kHex = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < sizeof digest; ++i) {
        // High half first: byte 0xBA gives 0xBA >> 4 = 11, 'b', then 0xBA & 0xF = 10, 'a', so
        // "ba".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return out;
}

std::expected<void, GcmError> GcmSeal(const SecretBytes& key, const unsigned char* nonce, std::string_view plaintext,
                                      std::string_view aad, unsigned char* out) {
    if (plaintext.size() > INT_MAX - 64 || aad.size() > INT_MAX) {
        return GcmFail(GcmStep::kSeal, Error::New("message too large"));
    }
    CipherCtx c;
    if (auto r = GcmInit(c, true, key, nonce); !r) return r;
    int len = 0;
    // A null output pointer marks the bytes as additional data, which is authenticated but not
    // encrypted. GCM needs all of it before the message.
    if (!aad.empty() && EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                          static_cast<int>(aad.size())) != 1) {
        return GcmFail(GcmStep::kSeal, OpensslError("add authenticated data"));
    }
    int written = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(c.ctx, out, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                              static_cast<int>(plaintext.size())) != 1) {
            Cleanse(out, plaintext.size());
            return GcmFail(GcmStep::kSeal, OpensslError("encrypt"));
        }
        written = len;
    }
    // The final step adds no bytes in GCM but completes the tag, so the tag can be fetched only
    // afterwards. For a 5-byte plaintext it lands at out + 5; for an empty one, at out itself.
    if (EVP_EncryptFinal_ex(c.ctx, out + written, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), out + plaintext.size()) != 1) {
        Cleanse(out, plaintext.size() + kGcmTagSize);
        return GcmFail(GcmStep::kSeal, OpensslError("finish encryption"));
    }
    return {};
}

std::expected<void, GcmError> GcmOpen(const SecretBytes& key, const unsigned char* nonce, std::string_view sealed,
                                      std::string_view aad, unsigned char* out) {
    // Keeps the subtraction below from wrapping. Exactly 16 bytes is a sealed empty message, with
    // n = 0.
    if (sealed.size() < kGcmTagSize) return GcmFail(GcmStep::kOpen, Error::New("message too short"));
    if (sealed.size() > INT_MAX - 64 || aad.size() > INT_MAX) {
        return GcmFail(GcmStep::kOpen, Error::New("message too large"));
    }
    const std::size_t n = sealed.size() - kGcmTagSize;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    CipherCtx c;
    if (auto r = GcmInit(c, false, key, nonce); !r) return r;
    unsigned char tag[kGcmTagSize];
    std::memcpy(tag, in + n, kGcmTagSize);
    int len = 0;
    // The expected tag has to be in the context before the final call, which compares it with the
    // computed one.
    bool ok = EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag) == 1;
    if (ok && !aad.empty()) {
        ok = EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                               static_cast<int>(aad.size())) == 1;
    }
    int written = 0;
    if (ok && n) {
        // This already puts plaintext into out, before the tag is checked. Callers must not use
        // out until GcmOpen has returned success.
        ok = EVP_DecryptUpdate(c.ctx, out, &len, in, static_cast<int>(n)) == 1;
        written = len;
    }
    if (ok) ok = EVP_DecryptFinal_ex(c.ctx, out + written, &len) == 1;
    if (!ok) {
        // Never hand out bytes of a record that did not authenticate.
        Cleanse(out, n);
        return GcmFail(GcmStep::kOpen, OpensslError("message authentication failed"));
    }
    return {};
}

}  // namespace halvo::credential
