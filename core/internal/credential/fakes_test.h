// In-memory stand-ins for the Credential Manager and DPAPI.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "credential/windows_store.h"

namespace halvo::credential::testfakes {

// Fakes that let tests drive credential code without the real system services. FakeCredentials
// keeps its entries in a map, bumps a counter on each call before anything can fail, and returns a
// preset error from Write or Delete when one is set. FakeProtector seals bytes with a prefix plus
// a reversible scramble, and Unprotect undoes what Seal made. Tests read and change the public
// fields directly.
class FakeCredentials : public WindowsCredentialAPI {
public:
    struct Entry {
        std::string user_name;
        std::string blob;
    };

    Status Delete(std::string_view target) override {
        ++deletes;
        if (fail_delete) return Fail(*fail_delete);
        if (entries.erase(std::string(target)) == 0) return Fail(CredentialNotFound(target));
        return Ok();
    }
    Result<WindowsCredentialEntry> Read(std::string_view target) override {
        ++reads;
        auto it = entries.find(std::string(target));
        if (it == entries.end()) return Fail(CredentialNotFound(target));
        return WindowsCredentialEntry{it->second.user_name, SecretBytes(it->second.blob)};
    }
    Status Write(std::string_view target, std::string_view user_name, std::string_view blob) override {
        ++writes;
        // The hook runs before the error goes back, so a test can change state in the middle of a
        // failing write; entries stays as it was.
        if (fail_write) {
            if (on_failed_write) on_failed_write();
            return Fail(*fail_write);
        }
        entries[std::string(target)] = Entry{std::string(user_name), std::string(blob)};
        return Ok();
    }

    std::map<std::string, Entry> entries;
    std::optional<Error> fail_write;
    std::optional<Error> fail_delete;
    std::function<void()> on_failed_write;
    int reads = 0, writes = 0, deletes = 0;
};

// Reversible and length-changing, so a file that was not protected by it
// is recognised.
class FakeProtector : public DataProtector {
public:
    // Reverses the data and XORs each byte with 0x5a behind a ten-character prefix: "ab" becomes
    // "FAKEDPAPI:8;".
    static std::string Seal(std::string_view data) {
        std::string out = "FAKEDPAPI:";
        for (auto it = data.rbegin(); it != data.rend(); ++it) out += static_cast<char>(*it ^ 0x5a);
        return out;
    }

    Result<SecretBytes> Protect(std::string_view data) override {
        ++protects;
        return SecretBytes(Seal(data));
    }
    Result<SecretBytes> Unprotect(std::string_view data) override {
        ++unprotects;
        if (!data.starts_with("FAKEDPAPI:")) return Fail("the data is invalid");
        std::string out;
        // Stops ten bytes short of the front, which is the length of the prefix.
        for (auto it = data.rbegin(); it != data.rend() - 10; ++it) out += static_cast<char>(*it ^ 0x5a);
        return SecretBytes(out);
    }

    int protects = 0, unprotects = 0;
};

}  // namespace halvo::credential::testfakes
