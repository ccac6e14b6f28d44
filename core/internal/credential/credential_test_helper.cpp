// Child process for the vault tests:
//   credential_test_helper master-key <unix-ns>  waits until then, prints the master key in hex
//   credential_test_helper write-loop <ref>      stores LoopValue(0), (1), ... until killed
// The vault folder comes from HALVO_VAULT_DIR.
#include <cstdio>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/ids.h"
#include "credential/credential_test_helper.h"
#include "credential/encrypted_store.h"
#include "platform/streams.h"

using halvo::credential::EncryptedFileStore;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s master-key <unix-ns> | write-loop <ref>\n", argv[0]);
        return 2;
    }
    // The key line ends in LF on Windows too.
    halvo::platform::PrepareStandardStreams();
    const std::string mode = argv[1];
    EncryptedFileStore store;
    if (mode == "master-key") {
        const long long start = std::stoll(argv[2]);
        while (halvo::UnixNanos() < start) std::this_thread::yield();
        auto key = store.MasterKey();
        if (!key) {
            std::fprintf(stderr, "%s\n", key.error().message().c_str());
            return 1;
        }
        for (std::size_t i = 0; i < key->size(); ++i) std::printf("%02x", key->data()[i]);
        std::printf("\n");
        return 0;
    }
    if (mode == "write-loop") {
        const auto ctx = halvo::Context::Background();
        for (long i = 0;; ++i) {
            if (auto st = store.SetSecret(ctx, argv[2], halvo::credential::testhelper::LoopValue(i)); !st) {
                std::fprintf(stderr, "%s\n", st.error().message().c_str());
                return 1;
            }
        }
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
