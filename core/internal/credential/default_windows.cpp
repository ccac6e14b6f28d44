// Windows: the vault, with the legacy Credential Manager store behind it.
#include "credential/encrypted_store.h"
#include "credential/migrating_store.h"
#include "credential/windows_store.h"

namespace halvo::credential {

std::shared_ptr<SecretStore> DefaultStore() {
    auto legacy = std::make_shared<WindowsSecretStore>(std::make_shared<NativeWindowsCredentials>(),
                                                       std::make_shared<NativeDPAPIProtector>(),
                                                       DefaultWindowsSecretDir());
    return std::make_shared<MigratingSecretStore>(std::make_shared<EncryptedFileStore>(), std::move(legacy));
}

}  // namespace halvo::credential
