// Credentials to authentication methods.
#include <openssl/crypto.h>

#include "base/text.h"
#include "sshx/sshx.h"

namespace halvo::sshx {

Target::~Target() {
    // Runs before the member strings are destroyed, while the buffer still holds the secret.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

namespace {

// A NUL-terminated copy of secret text that is wiped on every way out.
class WipedText {
public:
    // The extra byte holds the terminator: a 3-byte text gets a 4-byte buffer. Sizing it once
    // means no reallocation leaves an unwiped copy behind.
    explicit WipedText(std::string_view s) : buf_(s.size() + 1, '\0') { s.copy(buf_.data(), s.size()); }
    ~WipedText() { OPENSSL_cleanse(buf_.data(), buf_.size()); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    const char* c_str() const { return buf_.data(); }

private:
    std::vector<char> buf_;
};

// Called by libssh (and through it OpenSSL) when the key is encrypted.
// Refusing here is what keeps OpenSSL from prompting on the terminal.
int RefusePassphrase(const char*, char* buf, size_t len, int, int, void* userdata) {
    if (buf && len > 0) buf[0] = '\0';
    *static_cast<bool*>(userdata) = true;
    // A negative result makes the import fail; the flag set above lets PrivateKeySigner tell this
    // failure from a malformed key.
    return -1;
}

}  // namespace

Signer::Signer(std::shared_ptr<ssh_key_struct> key, std::vector<std::string> algorithms)
    : key_(std::move(key)), algorithms_(std::move(algorithms)) {}

std::string Signer::type() const {
    const char* t = ssh_key_type_to_char(ssh_key_type(key_.get()));
    return t ? t : "";
}

halvo::Result<Signer> PrivateKeySigner(std::string_view key_text) {
    WipedText text(key_text);
    bool asked_passphrase = false;
    ssh_key key = nullptr;
    int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, RefusePassphrase, &asked_passphrase, &key);
    if (rc != SSH_OK || key == nullptr) {
        if (key) ssh_key_free(key);
        // Tested before the text itself, since an encrypted PEM key also has a BEGIN line and
        // would otherwise be reported as malformed.
        if (asked_passphrase) return Fail("private key is protected by a pass phrase");
        if (key_text.find("-----BEGIN ") == std::string_view::npos) return Fail("no key found");
        return Fail("unsupported or malformed private key");
    }
    // Copies of the Signer share this one key, and the last to go frees it. The raw pointer stays
    // usable below because owned, or the Signer it moves into, keeps the key alive.
    std::shared_ptr<ssh_key_struct> owned(key, ssh_key_free);
    std::vector<std::string> algorithms;
    // Authenticate tries these in order, so the SHA-1 based ssh-rsa comes last. Other key types
    // leave the list empty, which gives one attempt with the key's own algorithm.
    if (ssh_key_type(key) == SSH_KEYTYPE_RSA) algorithms = {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
    return Signer(std::move(owned), std::move(algorithms));
}

Authentication Authentication::Password(std::string_view password) {
    Authentication a;
    // Copies of the Authentication share one string, wiped when the last is gone. The const_cast
    // is legal because the string was created non-const.
    a.password_ = std::shared_ptr<const std::string>(new std::string(password), [](const std::string* s) {
        OPENSSL_cleanse(const_cast<char*>(s->data()), s->size());
        delete s;
    });
    return a;
}

Authentication Authentication::Key(Signer signer) {
    Authentication a;
    a.signer_ = std::make_shared<const Signer>(std::move(signer));
    return a;
}

halvo::Result<Authentication> AuthMethod(std::string_view credential_type, std::string_view secret) {
    if (secret.empty()) return Fail("ssh secret is required");
    // An empty type means a key, so a password has to be declared as such.
    if (credential_type == "ssh_key" || credential_type == "private_key" || credential_type.empty()) {
        auto signer = PrivateKeySigner(secret);
        if (!signer) return FailWrap("parse ssh private key", signer.error());
        return Authentication::Key(std::move(*signer));
    }
    if (credential_type == "password") return Authentication::Password(secret);
    return Failf("unsupported credential type {}", Quote(credential_type));
}

// Connection::Open does not make these checks, so callers run them first.
Status CheckTarget(const Target& target) {
    if (target.host.empty()) return Fail("ssh host is required");
    if (target.username.empty()) return Fail("ssh username is required");
    return Ok();
}

}  // namespace halvo::sshx
