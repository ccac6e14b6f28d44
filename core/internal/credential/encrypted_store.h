// The vault: one AES-256-GCM sealed file per secret under one master key.
//
// Layout of the vault folder:
//   master.key         32 raw key bytes
//   records/<hex>.bin  "HLV1" | 12-byte nonce | ciphertext | 16-byte tag
// where <hex> is the SHA-256 of the trimmed reference, which is also the
// additional data of the seal. Names are digests, so a reference can never
// point outside the records folder.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "credential/crypto.h"
#include "credential/secret_store.h"

namespace halvo::credential {

class EncryptedFileStore : public SecretStore {
public:
    // A blank dir means: resolve the folder on every operation
    // (HALVO_VAULT_DIR, else <user config>/halvo/vault).
    explicit EncryptedFileStore(std::string dir = {});

    Status DeleteSecret(const Context& ctx, std::string_view ref) override;
    Result<std::string> ReadSecret(const Context& ctx, std::string_view ref) override;
    Status SetSecret(const Context& ctx, std::string_view ref, std::string_view secret) override;

    Result<std::string> VaultDir() const;
    // The record file of a trimmed reference.
    Result<std::string> RecordPath(std::string_view trimmed_ref) const;
    // The master key, made on first use. Every process that races to make
    // it ends up with the one key that was published first.
    Result<SecretBytes> MasterKey() const;

private:
    // Once per folder and store: removes the temporary files of writers that
    // were killed (older than a minute).
    void TidyOnce(const std::string& vault_dir) const;

    std::string dir_;
    mutable std::mutex tidy_mu_;
    mutable std::set<std::string> tidied_;
};

// The record file name of a trimmed reference: hex SHA-256 and ".bin".
std::string RecordFileName(std::string_view trimmed_ref);

}  // namespace halvo::credential
