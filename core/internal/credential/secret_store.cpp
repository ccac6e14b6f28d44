/*
 * Holds the shared not-found error and the argument checks that stores run before touching a
 * backend; the check for a secret builds on the one for a reference, so a bad reference is
 * reported before an empty secret.
 */
#include "credential/secret_store.h"

#include "base/text.h"

namespace halvo::credential {

const Error& ErrSecretNotFound() {
    static const Error e = Error::Sentinel("secret not found");
    return e;
}

Result<std::string> CheckRef(const Context& ctx, std::string_view ref) {
    if (Error e = ctx.Err(); !e.empty()) return Fail(std::move(e));
    std::string trimmed(TrimSpace(ref));
    if (trimmed.empty()) return Fail("secret ref is required");
    return trimmed;
}

Result<std::string> CheckRefAndSecret(const Context& ctx, std::string_view ref, std::string_view secret) {
    auto trimmed = CheckRef(ctx, ref);
    if (!trimmed) return trimmed;
    if (secret.empty()) return Fail("secret is required");
    return trimmed;
}

}  // namespace halvo::credential
