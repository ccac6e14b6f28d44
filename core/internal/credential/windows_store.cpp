/*
 * Keeps a secret in a Windows credential if it fits there, and otherwise in a DPAPI-protected file
 * whose manifest takes the secret's place in the credential. The credential's user name tells the
 * two forms apart. Target and file name both follow from the trimmed reference, so no index is
 * needed. For a large secret the file is written before the credential, and a delete removes the
 * file first; if the credential step then fails, the file is put back. Reads check the recovered
 * plaintext against the manifest's size and checksum.
 */
#include "credential/windows_store.h"

#include <fmt/format.h>

#include "base/text.h"
#include "credential/file_util.h"

namespace halvo::credential {

namespace {

constexpr std::string_view kTempPrefix = ".halvo-secret-";

std::string Target(std::string_view trimmed_ref) { return std::string(kWindowsTargetPrefix) + std::string(trimmed_ref); }

// A SHA-256 is 32 bytes, hence 64 digits. Both letter cases pass, so a comparison has to settle on
// one.
bool IsHex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// "step: cause; second step: other" keeping the first cause in the chain.
Error WithRollbackFailure(std::string_view step, const Error& cause, std::string_view rollback_step,
                          const Error& rollback) {
    // The rollback error survives only as text; Is() finds the first cause.
    return Error::WithCause(fmt::format("{}: {}; {}: {}", step, cause.message(), rollback_step, rollback.message()),
                            cause);
}

}  // namespace

// Carries the sentinel as its cause, so the target can be named in the message while Is() still
// matches.
Error CredentialNotFound(std::string_view target) {
    return Error::WithCause(fmt::format("{}: {}", ErrSecretNotFound().message(), target), ErrSecretNotFound());
}

// The keys must stay the same as in ToJson, since stored manifests are read back through them. The
// caller checks the reader for errors once, after all fields.
void WindowsSecretManifest::Read(FieldReader& r, WindowsSecretManifest& m) {
    r.Int("version", m.version);
    r.Text("backend", m.backend);
    r.Text("file_name", m.file_name);
    r.Int("size", m.size);
    r.Text("sha256", m.sha256);
}

Json WindowsSecretManifest::ToJson() const {
    Json j = Json::object();
    j["version"] = version;
    j["backend"] = backend;
    j["file_name"] = file_name;
    j["size"] = size;
    j["sha256"] = sha256;
    return j;
}

// Hashing gives a fixed length of 68 characters and none of the ':' and '/' of a reference, which
// a Windows file name cannot hold.
std::string SecretFileName(std::string_view trimmed_ref) { return Sha256Hex(trimmed_ref) + ".bin"; }

// Size and checksum describe the plaintext, not the protected file, so they can be checked only
// after Unprotect.
WindowsSecretManifest ManifestFor(std::string_view trimmed_ref, std::string_view plaintext) {
    WindowsSecretManifest m;
    m.version = 1;
    m.backend = "dpapi_file";
    m.file_name = SecretFileName(trimmed_ref);
    m.size = static_cast<std::int64_t>(plaintext.size());
    m.sha256 = Sha256Hex(plaintext);
    return m;
}

Result<WindowsSecretManifest> DecodeManifest(std::string_view trimmed_ref, std::string_view raw) {
    WindowsSecretManifest m;
    auto parsed = ParseJson(raw);
    if (!parsed) return Fail(Error::Wrap("decode protected secret manifest", parsed.error()));
    // A JSON null skips the fields and leaves m as constructed; the checks below then apply to it
    // like to any other.
    if (!parsed->is_null()) {
        if (!parsed->is_object()) {
            return Fail(Error::Wrap("decode protected secret manifest",
                                    Error::New(fmt::format("cannot decode {} into the manifest", parsed->type_name()))));
        }
        FieldReader r(&*parsed);
        WindowsSecretManifest::Read(r, m);
        if (!r.ok()) return Fail(Error::Wrap("decode protected secret manifest", r.error()));
    }
    if (m.version != 1 || m.backend != "dpapi_file") return Fail("unsupported protected secret manifest");
    // The name is derived again from the reference and compared, so a manifest copied from another
    // entry is refused.
    if (m.file_name != SecretFileName(TrimSpace(trimmed_ref))) {
        return Fail("protected secret manifest has an invalid file name");
    }
    // SetSecret turns down empty secrets, so a real manifest has a size of at least 1.
    if (m.size <= 0) return Fail("protected secret manifest has an invalid size");
    if (!IsHex64(m.sha256)) return Fail("protected secret manifest has an invalid checksum");
    return m;
}

// An empty result means that no folder is known. Inline secrets still work then, while SecretPath
// fails for protected ones.
std::string DefaultWindowsSecretDir() {
    const std::string local = GetEnv("LOCALAPPDATA");
    if (auto dir = TrimSpace(local); !dir.empty()) return JoinPath(JoinPath(dir, "Halvo"), "secrets");
    auto cache = UserCacheDir();
    if (!cache || TrimSpace(*cache).empty()) return {};
    return JoinPath(JoinPath(*cache, "Halvo"), "secrets");
}

Status WriteSecretFileAtomically(const std::string& path, std::string_view data) {
    return WriteFileAtomically(path, data, kTempPrefix, false);
}

// Undoes a file write: puts the earlier bytes back, or removes the file if there was none.
// previous is ignored when had_previous is false.
Status RestoreSecretFile(const std::string& path, const SecretBytes& previous, bool had_previous) {
    if (had_previous) return WriteSecretFileAtomically(path, previous.view());
    return RemoveFileIfExists(path);
}

WindowsSecretStore::WindowsSecretStore(std::shared_ptr<WindowsCredentialAPI> credentials,
                                       std::shared_ptr<DataProtector> protector, std::string secret_dir)
    : credentials_(std::move(credentials)), protector_(std::move(protector)), secret_dir_(std::move(secret_dir)) {}

Status WindowsSecretStore::CheckConfigured() const {
    if (!credentials_ || !protector_) return Fail("Windows secret store is not configured");
    return Ok();
}

Result<std::string> WindowsSecretStore::SecretPath(std::string_view trimmed_ref) const {
    if (TrimSpace(secret_dir_).empty()) return Fail("Windows local application data directory is unavailable");
    return JoinPath(secret_dir_, SecretFileName(trimmed_ref));
}

Status WindowsSecretStore::RemoveSecretFile(std::string_view trimmed_ref) const {
    // Without a folder no protected file can have been written.
    if (TrimSpace(secret_dir_).empty()) return Ok();
    auto path = SecretPath(trimmed_ref);
    if (!path) return Fail(path.error());
    return RemoveFileIfExists(*path);
}

Status WindowsSecretStore::SetSecret(const Context& ctx, std::string_view ref, std::string_view secret) {
    auto trimmed = CheckRefAndSecret(ctx, ref, secret);
    if (!trimmed) return Fail(trimmed.error());
    HALVO_TRY(CheckConfigured());
    const std::string target = Target(*trimmed);

    SecretBytes plain(secret);
    // The limit is inclusive. The credential is replaced before an old file is removed, because
    // until then the old manifest may still depend on that file.
    if (plain.size() <= kWindowsCredentialLimit) {
        if (auto st = credentials_->Write(target, kInlineSecretUserName, plain.view()); !st) {
            return Fail(Error::Wrap("write Windows credential", st.error()));
        }
        if (auto st = RemoveSecretFile(*trimmed); !st) {
            return Fail(Error::Wrap("remove previous protected secret file", st.error()));
        }
        return Ok();
    }

    // Protection, manifest and path are settled before anything is stored, so a failure in them
    // leaves the earlier secret untouched.
    auto protected_bytes = protector_->Protect(plain.view());
    if (!protected_bytes) return Fail(Error::Wrap("protect secret with DPAPI", protected_bytes.error()));

    const std::string manifest = EncodeJson(ManifestFor(*trimmed, plain.view()).ToJson());
    if (manifest.size() > kWindowsCredentialLimit) return Fail("protected secret manifest exceeds Windows credential limit");

    auto path = SecretPath(*trimmed);
    if (!path) return Fail(path.error());
    // The earlier file is kept in memory because an earlier manifest matches only its contents.
    // The flag is separate from the bytes, since an existing file could be empty.
    SecretBytes previous;
    bool had_previous = false;
    if (auto old = ReadWholeFile(*path)) {
        previous = std::move(*old);
        had_previous = true;
    } else if (!Is(old.error(), ErrFileNotExist())) {
        return Fail(Error::Wrap("read previous protected secret file", old.error()));
    }

    // The file goes first, so a new manifest is not stored before the data it describes.
    if (auto st = WriteSecretFileAtomically(*path, protected_bytes->view()); !st) {
        return Fail(Error::Wrap("write protected secret file", st.error()));
    }
    auto written = credentials_->Write(target, kProtectedSecretUserName, manifest);
    if (written) return Ok();
    // The old credential is still in place, so the old file has to return to match it.
    if (auto restored = RestoreSecretFile(*path, previous, had_previous); !restored) {
        return Fail(WithRollbackFailure("write Windows credential", written.error(),
                                        "restore previous protected secret file", restored.error()));
    }
    return Fail(Error::Wrap("write Windows credential", written.error()));
}

Result<std::string> WindowsSecretStore::ReadSecret(const Context& ctx, std::string_view ref) {
    auto trimmed = CheckRef(ctx, ref);
    if (!trimmed) return trimmed;
    HALVO_TRY(CheckConfigured());

    auto entry = credentials_->Read(Target(*trimmed));
    if (!entry) return Fail(Error::Wrap("read Windows credential", entry.error()));
    // Only the exact marker means a manifest. Entries with other user names are returned as the
    // secret itself.
    if (entry->user_name != kProtectedSecretUserName) return std::string(entry->blob.view());

    auto manifest = DecodeManifest(*trimmed, entry->blob.view());
    if (!manifest) return Fail(manifest.error());
    auto path = SecretPath(*trimmed);
    if (!path) return path;
    auto data = ReadWholeFile(*path);
    if (!data) return Fail(Error::Wrap("read protected secret file", data.error()));
    auto plain = protector_->Unprotect(data->view());
    if (!plain) return Fail(Error::Wrap("unprotect secret with DPAPI", plain.error()));

    if (static_cast<std::int64_t>(plain->size()) != manifest->size) {
        return Fail("protected secret length does not match manifest");
    }
    // IsHex64 lets upper-case digits through, so the manifest's checksum is lowered before the
    // comparison.
    if (Sha256Hex(plain->view()) != ToLowerAscii(manifest->sha256)) {
        return Fail("protected secret checksum does not match manifest");
    }
    return std::string(plain->view());
}

Status WindowsSecretStore::DeleteSecret(const Context& ctx, std::string_view ref) {
    auto trimmed = CheckRef(ctx, ref);
    if (!trimmed) return Fail(trimmed.error());
    HALVO_TRY(CheckConfigured());
    const std::string target = Target(*trimmed);

    // Reading first tells which form the secret has, and reports an absent entry as not found
    // before anything is removed.
    auto entry = credentials_->Read(target);
    if (!entry) return Fail(Error::Wrap("read Windows credential", entry.error()));

    if (entry->user_name != kProtectedSecretUserName) {
        if (auto st = credentials_->Delete(target); !st) {
            return Fail(Error::Wrap("delete Windows credential", st.error()));
        }
        // An inline entry needs no file, but one may remain from an earlier, larger secret whose
        // cleanup failed.
        if (auto st = RemoveSecretFile(*trimmed); !st) {
            return Fail(Error::Wrap("remove stale protected secret file", st.error()));
        }
        return Ok();
    }

    // Decoded before any removal, so an entry with an unusable manifest fails with both its parts
    // still in place.
    auto manifest = DecodeManifest(*trimmed, entry->blob.view());
    if (!manifest) return Fail(manifest.error());
    auto path = SecretPath(*trimmed);
    if (!path) return Fail(path.error());

    // Kept so the file can be put back if the credential cannot be deleted.
    // A file that is gone already leaves nothing to restore; the credential
    // must still be removable.
    SecretBytes kept;
    bool had_file = false;
    if (auto old = ReadWholeFile(*path)) {
        kept = std::move(*old);
        had_file = true;
    } else if (!Is(old.error(), ErrFileNotExist())) {
        return Fail(Error::Wrap("read protected secret file before deletion", old.error()));
    }
    if (had_file) {
        if (auto st = RemoveFileIfExists(*path); !st) {
            return Fail(Error::Wrap("remove protected secret file", st.error()));
        }
    }

    auto deleted = credentials_->Delete(target);
    if (deleted) return Ok();
    // The credential remains, so its file must be put back for later reads. If the file was
    // already missing there is nothing to undo, and only the delete error is reported.
    if (had_file) {
        if (auto restored = WriteSecretFileAtomically(*path, kept.view()); !restored) {
            return Fail(WithRollbackFailure("delete Windows credential", deleted.error(), "restore protected secret file",
                                            restored.error()));
        }
    }
    return Fail(Error::Wrap("delete Windows credential", deleted.error()));
}

}  // namespace halvo::credential
