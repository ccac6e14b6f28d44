// The vault in front of the legacy store: reads fall through to the legacy
// store and copy what they find into the vault.
#pragma once

#include <memory>

#include "credential/secret_store.h"

namespace halvo::credential {

class MigratingSecretStore : public SecretStore {
public:
    // legacy may be null: reads and deletes then never fall back.
    MigratingSecretStore(std::shared_ptr<SecretStore> primary, std::shared_ptr<SecretStore> legacy);

    Status DeleteSecret(const Context& ctx, std::string_view ref) override;
    Result<std::string> ReadSecret(const Context& ctx, std::string_view ref) override;
    Status SetSecret(const Context& ctx, std::string_view ref, std::string_view secret) override;

private:
    std::shared_ptr<SecretStore> primary_;
    std::shared_ptr<SecretStore> legacy_;
};

// False for references under "app://": the app's own secrets were never
// kept in the legacy store.
bool ShouldReadLegacy(std::string_view ref);

}  // namespace halvo::credential
