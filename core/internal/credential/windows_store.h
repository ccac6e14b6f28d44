// The legacy store: Windows Credential Manager entries named "Halvo:" + the
// reference. A secret of up to 2,560 bytes sits in the credential itself;
// a larger one lies DPAPI-protected in a file named by the reference's
// digest, and the credential holds a manifest of that file. The core only
// reads and deletes these entries; writing is kept for its layouts.
//
// The logic here is portable and works over two small interfaces, so it is
// tested anywhere; the native implementations exist only on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "credential/crypto.h"
#include "credential/secret_store.h"

namespace halvo::credential {

inline constexpr std::size_t kWindowsCredentialLimit = 2560;
inline constexpr std::string_view kWindowsTargetPrefix = "Halvo:";
inline constexpr std::string_view kInlineSecretUserName = "Halvo:secret:inline:v1";
inline constexpr std::string_view kProtectedSecretUserName = "Halvo:secret:dpapi:v1";

struct WindowsCredentialEntry {
    std::string user_name;
    SecretBytes blob;
};

// The Credential Manager, one generic credential per target.
class WindowsCredentialAPI {
public:
    virtual ~WindowsCredentialAPI() = default;
    virtual Status Delete(std::string_view target) = 0;
    // A missing credential fails with CredentialNotFound(target).
    virtual Result<WindowsCredentialEntry> Read(std::string_view target) = 0;
    virtual Status Write(std::string_view target, std::string_view user_name, std::string_view blob) = 0;
};

// DPAPI, bound to the current user.
class DataProtector {
public:
    virtual ~DataProtector() = default;
    virtual Result<SecretBytes> Protect(std::string_view data) = 0;
    virtual Result<SecretBytes> Unprotect(std::string_view data) = 0;
};

// ErrSecretNotFound wrapped with the target: "secret not found: <target>".
Error CredentialNotFound(std::string_view target);

struct WindowsSecretManifest {
    std::int64_t version = 0;
    std::string backend;
    std::string file_name;
    std::int64_t size = 0;
    std::string sha256;

    static void Read(FieldReader& r, WindowsSecretManifest& m);
    Json ToJson() const;
};

class WindowsSecretStore : public SecretStore {
public:
    // Without credentials or protector the store is "not configured".
    WindowsSecretStore(std::shared_ptr<WindowsCredentialAPI> credentials, std::shared_ptr<DataProtector> protector,
                       std::string secret_dir);

    Status DeleteSecret(const Context& ctx, std::string_view ref) override;
    Result<std::string> ReadSecret(const Context& ctx, std::string_view ref) override;
    Status SetSecret(const Context& ctx, std::string_view ref, std::string_view secret) override;

    // The protected file of a trimmed reference.
    Result<std::string> SecretPath(std::string_view trimmed_ref) const;
    // Removes that file; a missing file, or no folder at all, is success.
    Status RemoveSecretFile(std::string_view trimmed_ref) const;

private:
    Status CheckConfigured() const;

    std::shared_ptr<WindowsCredentialAPI> credentials_;
    std::shared_ptr<DataProtector> protector_;
    std::string secret_dir_;
};

// Hex SHA-256 of the reference and ".bin": never a path of its own.
std::string SecretFileName(std::string_view trimmed_ref);
WindowsSecretManifest ManifestFor(std::string_view trimmed_ref, std::string_view plaintext);
// The manifest of a credential blob, checked before any file is touched.
Result<WindowsSecretManifest> DecodeManifest(std::string_view trimmed_ref, std::string_view raw);

// <LOCALAPPDATA>/Halvo/secrets, else <user cache>/Halvo/secrets, else "".
std::string DefaultWindowsSecretDir();

Status WriteSecretFileAtomically(const std::string& path, std::string_view data);
// Puts previous back, or removes path when there was no previous file.
Status RestoreSecretFile(const std::string& path, const SecretBytes& previous, bool had_previous);

#ifdef _WIN32
// The Credential Manager and DPAPI of the running user (windows_native.cpp).
// The system libraries are loaded from the system folder at the first call.
class NativeWindowsCredentials final : public WindowsCredentialAPI {
public:
    Status Delete(std::string_view target) override;
    Result<WindowsCredentialEntry> Read(std::string_view target) override;
    Status Write(std::string_view target, std::string_view user_name, std::string_view blob) override;
};

class NativeDPAPIProtector final : public DataProtector {
public:
    Result<SecretBytes> Protect(std::string_view data) override;
    Result<SecretBytes> Unprotect(std::string_view data) override;
};
#endif

}  // namespace halvo::credential
