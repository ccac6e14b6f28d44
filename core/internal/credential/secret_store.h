// Secret stores: secrets addressed by a reference text, never kept in the
// database.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace halvo::credential {

// "secret not found". Stores return it or wrap it; callers test with
// Is(err, ErrSecretNotFound()), never by text.
const Error& ErrSecretNotFound();

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual Status DeleteSecret(const Context& ctx, std::string_view ref) = 0;
    virtual Result<std::string> ReadSecret(const Context& ctx, std::string_view ref) = 0;
    // Stores secret (byte for byte) under ref, replacing an earlier value.
    virtual Status SetSecret(const Context& ctx, std::string_view ref, std::string_view secret) = 0;
};

// The store of the service object: the vault, with the legacy Windows
// store behind it where there is one.
std::shared_ptr<SecretStore> DefaultStore();

// Rules every store applies first: a finished context fails with its
// error; the reference is trimmed and must not be empty. Returns the
// trimmed reference.
Result<std::string> CheckRef(const Context& ctx, std::string_view ref);
// CheckRef, then a non-empty secret.
Result<std::string> CheckRefAndSecret(const Context& ctx, std::string_view ref, std::string_view secret);

}  // namespace halvo::credential
