/*
 * Runs ssh-keygen to make key pairs and print fingerprints, so the program must be on PATH. A
 * failed run is recorded as a test failure without ending the test, and the functions still
 * return.
 */
#include "testkeys.h"

#include <gtest/gtest.h>

#include "base/ids.h"
#include "testsupport.h"

namespace halvo::testing {

KeyPair NewKey(const std::string& type, const std::string& passphrase, bool pem) {
    TempDir dir;
    const std::string path = dir.str("key-" + NewUUID());
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-f", path};
    if (type == "rsa") argv.insert(argv.end(), {"-b", "2048"});
    if (pem) argv.insert(argv.end(), {"-m", "PEM"});
    auto r = RunProcess(argv, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Both files are read into strings before `dir` goes out of scope and deletes them.
    return {ReadFile(path), ReadFile(path + ".pub")};
}

std::string Fingerprint(const std::string& pub_path) {
    auto fp = RunProcess({"ssh-keygen", "-l", "-E", "sha256", "-f", pub_path}, "");
    EXPECT_EQ(fp.exit_code, 0) << fp.err;
    // From "256 SHA256:abc name (ED25519)" this keeps "SHA256:abc", up to the next space.
    const auto at = fp.out.find("SHA256:");
    if (at == std::string::npos) return "";
    return fp.out.substr(at, fp.out.find(' ', at) - at);
}

}  // namespace halvo::testing
