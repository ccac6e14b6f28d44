/*
 * Makes and fingerprints keys inside the test process through libssh. The EXPECT checks record a
 * failure but let the function go on, so each pointer is tested before use and an incomplete
 * result comes back as empty strings. What libssh allocates is released before the return.
 */
#include "testkeys.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

namespace halvo::testing {

KeyPair NewKey(const std::string& type, const std::string& passphrase, bool pem) {
    (void)pem;
    // A type other than "rsa" and "ecdsa" ends up as Ed25519.
    const ssh_keytypes_e kind = type == "rsa"     ? SSH_KEYTYPE_RSA
                                : type == "ecdsa" ? SSH_KEYTYPE_ECDSA_P256
                                                  : SSH_KEYTYPE_ED25519;
    KeyPair out;
    ssh_key key = nullptr;
    // The size matters for RSA; the other two kinds have a fixed one, so 0 is passed.
    EXPECT_EQ(ssh_pki_generate(kind, type == "rsa" ? 2048 : 0, &key), SSH_OK) << type;
    if (!key) return out;
    char* text = nullptr;
    // An empty passphrase becomes null, which writes the key unencrypted.
    EXPECT_EQ(ssh_pki_export_privkey_base64(key, passphrase.empty() ? nullptr : passphrase.c_str(), nullptr, nullptr,
                                            &text),
              SSH_OK);
    if (text) out.private_key = text;
    ssh_string_free_char(text);
    char* b64 = nullptr;
    EXPECT_EQ(ssh_pki_export_pubkey_base64(key, &b64), SSH_OK);
    // The export gives the bare base64, so the type name is put in front to form the
    // authorized_keys line.
    if (b64) out.public_line = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64 + "\n";
    ssh_string_free_char(b64);
    ssh_key_free(key);
    return out;
}

std::string Fingerprint(const std::string& pub_path) {
    ssh_key key = nullptr;
    EXPECT_EQ(ssh_pki_import_pubkey_file(pub_path.c_str(), &key), SSH_OK) << pub_path;
    if (!key) return "";
    unsigned char* hash = nullptr;
    size_t len = 0;
    EXPECT_EQ(ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len), 0);
    // The raw hash becomes text with its "SHA256:" prefix here.
    char* fp = hash ? ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len) : nullptr;
    std::string out = fp ? fp : "";
    ssh_string_free_char(fp);
    ssh_clean_pubkey_hash(&hash);
    ssh_key_free(key);
    return out;
}

}  // namespace halvo::testing
