/*
 * Keeps each secret in a sealed file of its own and makes the shared master key on demand. A write
 * checks its input, gets the key, seals the secret under a new nonce and hands the record to
 * WriteFileAtomically; a read looks for the record first and asks for the key after that.
 * Processes that share a vault meet only in the file system, where publishing the key without
 * replacing settles who made it. Within a store, the set of tidied folders is the only state that
 * changes, and tidy_mu_ guards it.
 */
#include "credential/encrypted_store.h"

#include <cstring>

#include "base/text.h"
#include "credential/file_util.h"

namespace halvo::credential {

namespace {

constexpr char kMagic[4] = {'H', 'L', 'V', '1'};
constexpr std::size_t kHeaderSize = sizeof kMagic + kGcmNonceSize;
// 4 + 12 + 16 = 32 bytes, the length of a record whose plaintext is empty.
constexpr std::size_t kMinRecordSize = kHeaderSize + kGcmTagSize;
// Used for key and record files alike, so TidyOnce can find the leftovers of both by one prefix.
constexpr std::string_view kTempPrefix = ".halvo-vault-";

// Puts the vault's words in front of the failed GCM step. kOpen is built with WithCause instead of
// Wrap: the tests expect its message to be the fixed sentence, without the cause's text.
Error CipherError(const GcmError& e) {
    switch (e.step) {
        case GcmStep::kCipher: return Error::Wrap("initialize vault cipher", e.cause);
        case GcmStep::kAuthentication: return Error::Wrap("initialize vault authentication", e.cause);
        case GcmStep::kSeal: return Error::Wrap("seal encrypted vault record", e.cause);
        case GcmStep::kOpen: break;
    }
    return Error::WithCause("encrypted vault record authentication failed", e.cause);
}

// kTaken tells the caller that its own key was not stored and must not be used.
enum class NewKey { kReady, kTaken };

// Writes key to a temporary file and publishes it as path unless a key is
// there already. Readers therefore never see a partly written key.
Result<NewKey> PublishMasterKey(const std::string& dir, const std::string& path, const SecretBytes& key) {
    auto tmp = CreateTempFile(dir, kTempPrefix);
    if (!tmp) return Fail(Error::Wrap("create vault master key", tmp.error()));
    if (auto st = tmp->Write(key.view()); !st) {
        tmp->Discard();
        return Fail(Error::Wrap("write vault master key", st.error()));
    }
    // Synced before the file gets its final name. The other way round, a crash could leave a
    // master.key with bytes missing, which MasterKey then refuses.
    if (auto st = tmp->Sync(); !st) {
        tmp->Discard();
        return Fail(Error::Wrap("sync vault master key", st.error()));
    }
    if (auto st = tmp->Close(); !st) {
        tmp->Discard();
        return Fail(Error::Wrap("close vault master key", st.error()));
    }
    auto published = PublishNoReplace(tmp->path(), path);
    // Runs on success and failure alike, since the temporary file has served its purpose; the
    // outcome is already held in published.
    tmp->Discard();
    if (!published) return Fail(Error::Wrap("create vault master key", published.error()));
    return *published == PublishOutcome::kPublished ? NewKey::kReady : NewKey::kTaken;
}

}  // namespace

// The caller must trim first: "a" and "a " hash to different names.
std::string RecordFileName(std::string_view trimmed_ref) { return Sha256Hex(trimmed_ref) + ".bin"; }

EncryptedFileStore::EncryptedFileStore(std::string dir) : dir_(std::move(dir)) {}

// The first source that isn't blank wins, and one made up of white space counts as blank. Only the
// lookup of the user's configuration folder can fail.
Result<std::string> EncryptedFileStore::VaultDir() const {
    if (!TrimSpace(dir_).empty()) return CleanPath(dir_);
    const std::string env = GetEnv("HALVO_VAULT_DIR");
    if (auto v = TrimSpace(env); !v.empty()) return CleanPath(v);
    auto config = UserConfigDir();
    if (!config) return Fail(Error::Wrap("resolve user configuration directory", config.error()));
    return JoinPath(JoinPath(*config, "halvo"), "vault");
}

Result<std::string> EncryptedFileStore::RecordPath(std::string_view trimmed_ref) const {
    auto dir = VaultDir();
    if (!dir) return dir;
    return JoinPath(JoinPath(*dir, "records"), RecordFileName(trimmed_ref));
}

void EncryptedFileStore::TidyOnce(const std::string& vault_dir) const {
    {
        std::lock_guard lock(tidy_mu_);
        // insert yields false for a folder seen before, so one thread per folder goes on. The lock
        // ends with this block, before the file work, so other threads don't wait for the cleanup.
        if (!tidied_.insert(vault_dir).second) return;
    }
    constexpr std::chrono::seconds kStale{60};
    RemoveStaleTempFiles(vault_dir, kTempPrefix, kStale);
    RemoveStaleTempFiles(JoinPath(vault_dir, "records"), kTempPrefix, kStale);
}

// Loops until a key is read or published. If processes A and B both find no file and A publishes
// first, B gets kTaken, goes round again and returns A's 32 bytes; B's own candidate is wiped as
// it leaves scope.
Result<SecretBytes> EncryptedFileStore::MasterKey() const {
    for (;;) {
        auto dir = VaultDir();
        if (!dir) return Fail(dir.error());
        if (auto st = MakeDirs(*dir); !st) return Fail(Error::Wrap("create vault directory", st.error()));
        SetModeIgnoringErrors(*dir, 0700);
        TidyOnce(*dir);
        const std::string path = JoinPath(*dir, "master.key");

        auto existing = ReadWholeFile(path);
        if (existing) {
            // An error, not a reason to make a new key: records sealed under the old one could not
            // be opened with it.
            if (existing->size() != kGcmKeySize) return Fail("vault master key has an invalid length");
            SetModeIgnoringErrors(path, 0600);
            return existing;
        }
        // Only a missing file leads on to a new key. After any other failure, such as denied
        // access, a key may well be there.
        if (!Is(existing.error(), ErrFileNotExist())) {
            return Fail(Error::Wrap("read vault master key", existing.error()));
        }

        SecretBytes key(kGcmKeySize);
        if (auto st = RandomBytes(key.data(), key.size()); !st) {
            return Fail(Error::Wrap("generate vault master key", st.error()));
        }
        auto outcome = PublishMasterKey(*dir, path, key);
        if (!outcome) return Fail(outcome.error());
        if (*outcome == NewKey::kReady) return key;
        // Another process published its key first: use that one.
    }
}

Status EncryptedFileStore::SetSecret(const Context& ctx, std::string_view ref, std::string_view secret) {
    auto trimmed = CheckRefAndSecret(ctx, ref, secret);
    if (!trimmed) return Fail(trimmed.error());

    auto key = MasterKey();
    if (!key) return Fail(key.error());

    SecretBytes plain(secret);
    // A 5-byte secret needs 16 + 5 + 16 = 37 bytes. The nonce is drawn straight into offset 4 and
    // the seal written at offset 16.
    SecretBytes record(kHeaderSize + plain.size() + kGcmTagSize);
    std::memcpy(record.data(), kMagic, sizeof kMagic);
    unsigned char* nonce = record.data() + sizeof kMagic;
    // GCM fails badly if a nonce repeats under one key, and the records share the master key. So
    // each write draws a new one, even for an unchanged secret.
    if (auto st = RandomBytes(nonce, kGcmNonceSize); !st) {
        return Fail(Error::Wrap("generate vault nonce", st.error()));
    }
    if (auto sealed = GcmSeal(*key, nonce, plain.view(), *trimmed, record.data() + kHeaderSize); !sealed) {
        return Fail(CipherError(sealed.error()));
    }

    auto path = RecordPath(*trimmed);
    if (!path) return Fail(path.error());
    if (auto st = WriteFileAtomically(*path, record.view(), kTempPrefix, true); !st) {
        return Fail(Error::Wrap("write encrypted vault record", st.error()));
    }
    return Ok();
}

Result<std::string> EncryptedFileStore::ReadSecret(const Context& ctx, std::string_view ref) {
    auto trimmed = CheckRef(ctx, ref);
    if (!trimmed) return trimmed;

    auto path = RecordPath(*trimmed);
    if (!path) return path;
    auto record = ReadWholeFile(*path);
    if (!record) {
        // Reported before the key is touched, so reading never creates a vault.
        if (Is(record.error(), ErrFileNotExist())) return Fail(ErrSecretNotFound());
        return Fail(Error::Wrap("read encrypted vault record", record.error()));
    }

    auto key = MasterKey();
    if (!key) return Fail(key.error());

    // The length is tested first, as memcmp, substr and the subtraction below all rely on at least
    // 32 bytes.
    if (record->size() < kMinRecordSize || std::memcmp(record->data(), kMagic, sizeof kMagic) != 0) {
        return Fail("encrypted vault record has an invalid format");
    }
    const std::string_view sealed = record->view().substr(kHeaderSize);
    SecretBytes plain(sealed.size() - kGcmTagSize);
    if (auto opened = GcmOpen(*key, record->data() + sizeof kMagic, sealed, *trimmed, plain.data()); !opened) {
        return Fail(CipherError(opened.error()));
    }
    // Looks again after the file work, so a cancellation that arrived meanwhile yields its error
    // and not the secret.
    if (Error e = ctx.Err(); !e.empty()) return Fail(std::move(e));
    return std::string(plain.view());
}

// Never asks for the master key, so a delete makes no vault and still works when the key is
// damaged.
Status EncryptedFileStore::DeleteSecret(const Context& ctx, std::string_view ref) {
    auto trimmed = CheckRef(ctx, ref);
    if (!trimmed) return Fail(trimmed.error());
    auto path = RecordPath(*trimmed);
    if (!path) return Fail(path.error());
    if (auto st = RemoveFile(*path); !st) {
        if (Is(st.error(), ErrFileNotExist())) return Fail(ErrSecretNotFound());
        return Fail(Error::Wrap("delete encrypted vault record", st.error()));
    }
    return Ok();
}

}  // namespace halvo::credential
