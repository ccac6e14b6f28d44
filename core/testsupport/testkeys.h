// Fresh SSH key pairs for the tests: OpenSSH's ssh-keygen on POSIX, libssh
// on Windows (where OpenSSH's tools do not run beside the tests).
#pragma once

#include <string>

namespace halvo::testing {

struct KeyPair {
    std::string private_key;  // the key file's text
    std::string public_line;  // "<type> <base64>\n", as in authorized_keys
};

// `type` "ed25519", "rsa" (2048 bits) or "ecdsa" (P-256); `pem` asks for the
// old PEM form instead of the OpenSSH one. libssh 0.10 writes Ed25519 keys in
// the OpenSSH form and the others in the PEM form, whatever `pem` says.
KeyPair NewKey(const std::string& type, const std::string& passphrase = "", bool pem = false);

// The SHA256 fingerprint of a public key file, as OpenSSH prints it ("SHA256:...").
std::string Fingerprint(const std::string& pub_path);

}  // namespace halvo::testing
