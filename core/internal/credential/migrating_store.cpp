/*
 * Puts a primary secret store in front of an optional legacy one. Writes go to the primary alone,
 * while a read that misses there may fall back to the legacy store and copy the value over.
 */
#include "credential/migrating_store.h"

#include "base/text.h"
#include "credential/crypto.h"

namespace halvo::credential {

MigratingSecretStore::MigratingSecretStore(std::shared_ptr<SecretStore> primary, std::shared_ptr<SecretStore> legacy)
    : primary_(std::move(primary)), legacy_(std::move(legacy)) {}

bool ShouldReadLegacy(std::string_view ref) { return !TrimSpace(ref).starts_with("app://"); }

Status MigratingSecretStore::SetSecret(const Context& ctx, std::string_view ref, std::string_view secret) {
    return primary_->SetSecret(ctx, ref, secret);
}

Result<std::string> MigratingSecretStore::ReadSecret(const Context& ctx, std::string_view ref) {
    auto value = primary_->ReadSecret(ctx, ref);
    // Only a not-found error leads on to the legacy store; other primary failures go straight back
    // to the caller.
    if (value || !Is(value.error(), ErrSecretNotFound())) return value;
    if (!legacy_ || !ShouldReadLegacy(ref)) return value;
    auto legacy = legacy_->ReadSecret(ctx, ref);
    if (!legacy) return legacy;
    // The legacy entry stays; later reads come from the vault.
    if (auto st = primary_->SetSecret(ctx, ref, *legacy); !st) {
        // Wipes the plain secret, since the caller gets only the error.
        Cleanse(*legacy);
        return Fail(st.error());
    }
    return legacy;
}

Status MigratingSecretStore::DeleteSecret(const Context& ctx, std::string_view ref) {
    auto st = primary_->DeleteSecret(ctx, ref);
    if (!st && Is(st.error(), ErrSecretNotFound()) && legacy_ && ShouldReadLegacy(ref)) {
        return legacy_->DeleteSecret(ctx, ref);
    }
    return st;
}

}  // namespace halvo::credential
