// Sign-in tokens of the desktop app, kept in the secret store under one
// fixed reference: auth.tokens.read, auth.tokens.write, auth.tokens.clear.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "credential/secret_store.h"

namespace halvo::api {

inline constexpr std::string_view kAuthTokensRef = "app://halvo/auth/tokens";

// Params of auth.tokens.write, and the stored value.
struct AuthTokensInput {
    std::string access_token;
    std::string refresh_token;

    static void Read(FieldReader& r, AuthTokensInput& in);
};

// {"exists":false} or {"exists":true,"access_token":...,"refresh_token":...}
Result<Json> ReadAuthTokens(credential::SecretStore& secrets, const Context& ctx);
// {"status":"stored"}
Result<Json> WriteAuthTokens(credential::SecretStore& secrets, const Context& ctx, const AuthTokensInput& in);
// {"status":"cleared"}; clearing nothing is no error.
Result<Json> ClearAuthTokens(credential::SecretStore& secrets, const Context& ctx);

}  // namespace halvo::api
