// Platforms without the Credential Manager: the vault alone.
#include "credential/encrypted_store.h"
#include "credential/migrating_store.h"

namespace halvo::credential {

std::shared_ptr<SecretStore> DefaultStore() {
    return std::make_shared<MigratingSecretStore>(std::make_shared<EncryptedFileStore>(), nullptr);
}

}  // namespace halvo::credential
