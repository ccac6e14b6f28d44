/*
 * Keeps the access and refresh token together as one JSON text under a single key of the secret
 * store. Reading and writing both demand that neither token is blank, so a half-filled pair is
 * refused on either side. An absent secret is a normal state: reading reports it as not existing
 * and clearing counts it as done.
 */
#include "api/auth_tokens.h"

#include "base/text.h"
#include "credential/crypto.h"

namespace halvo::api {

namespace {

// Wipes a text holding tokens when it goes out of scope.
struct WipeOnExit {
    // Holds a reference, so declare the guard after its string: locals are destroyed in reverse
    // order, and the wipe must run while the string still lives.
    std::string& text;
    ~WipeOnExit() { credential::Cleanse(text); }
};

Result<AuthTokensInput> DecodeStored(const std::string& raw) {
    auto parsed = ParseJson(raw);
    if (!parsed) return Fail(parsed.error());
    AuthTokensInput out;
    // A stored JSON null decodes to two empty tokens, which ReadAuthTokens then reports as
    // incomplete rather than invalid.
    if (parsed->is_null()) return out;
    if (!parsed->is_object()) return Fail("not an object");
    FieldReader r(&*parsed);
    AuthTokensInput::Read(r, out);
    if (!r.ok()) return Fail(r.error());
    return out;
}

}  // namespace

void AuthTokensInput::Read(FieldReader& r, AuthTokensInput& in) {
    r.Text("access_token", in.access_token);
    r.Text("refresh_token", in.refresh_token);
}

Result<Json> ReadAuthTokens(credential::SecretStore& secrets, const Context& ctx) {
    auto raw = secrets.ReadSecret(ctx, kAuthTokensRef);
    if (!raw) {
        if (Is(raw.error(), credential::ErrSecretNotFound())) return Json{{"exists", false}};
        return Fail(raw.error());
    }
    WipeOnExit wipe{*raw};
    auto tokens = DecodeStored(*raw);
    // A fixed text replaces the decoder's error, so no parsing detail from the stored secret
    // reaches the caller.
    if (!tokens) return Fail("stored authentication tokens are invalid");
    if (TrimSpace(tokens->access_token).empty() || TrimSpace(tokens->refresh_token).empty()) {
        return Fail("stored authentication tokens are incomplete");
    }
    Json out = Json::object();
    out["exists"] = true;
    PutOmitEmpty(out, "access_token", tokens->access_token);
    PutOmitEmpty(out, "refresh_token", tokens->refresh_token);
    return out;
}

Result<Json> WriteAuthTokens(credential::SecretStore& secrets, const Context& ctx, const AuthTokensInput& in) {
    // Trimming serves only the blank check; the tokens are stored exactly as given.
    if (TrimSpace(in.access_token).empty()) return Fail("access token is required");
    if (TrimSpace(in.refresh_token).empty()) return Fail("refresh token is required");
    Json stored = Json::object();
    stored["access_token"] = in.access_token;
    stored["refresh_token"] = in.refresh_token;
    std::string text = EncodeJson(stored);
    WipeOnExit wipe{text};
    if (auto st = secrets.SetSecret(ctx, kAuthTokensRef, text); !st) return Fail(st.error());
    return Json{{"status", "stored"}};
}

Result<Json> ClearAuthTokens(credential::SecretStore& secrets, const Context& ctx) {
    if (auto st = secrets.DeleteSecret(ctx, kAuthTokensRef); !st && !Is(st.error(), credential::ErrSecretNotFound())) {
        return Fail(st.error());
    }
    return Json{{"status", "cleared"}};
}

}  // namespace halvo::api
