// Credential Manager and DPAPI through procedures looked up at their first
// call, from libraries loaded out of the system folder only (never from the
// program's folder or the search path).
#ifndef _WIN32
#error "windows_native.cpp is built on Windows only"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "credential/windows_store.h"

namespace halvo::credential {

namespace {

// Our own declarations of the few system records and procedures we call.
struct FileTime {
    // Two 32-bit halves, as in the system's FILETIME.
    DWORD low;
    DWORD high;
};

// Must match the layout of the system's CREDENTIALW in field order and width, since CredWriteW
// reads it and CredReadW returns a block in this form.
struct CredentialW {
    DWORD flags;
    DWORD type;
    wchar_t* target_name;
    wchar_t* comment;
    FileTime last_written;
    // Counted in bytes, not characters; the blob has no terminator.
    DWORD credential_blob_size;
    unsigned char* credential_blob;
    DWORD persist;
    DWORD attribute_count;
    void* attributes;
    wchar_t* target_alias;
    wchar_t* user_name;
};

// Same layout as DPAPI's DATA_BLOB. When DPAPI fills one in, the buffer belongs to the caller, who
// must release it with LocalFree.
struct DataBlob {
    DWORD size;
    unsigned char* data;
};

using CredWriteWFn = BOOL(WINAPI*)(CredentialW* credential, DWORD flags);
using CredReadWFn = BOOL(WINAPI*)(const wchar_t* target, DWORD type, DWORD flags, CredentialW** credential);
using CredDeleteWFn = BOOL(WINAPI*)(const wchar_t* target, DWORD type, DWORD flags);
using CredFreeFn = void(WINAPI*)(void* buffer);
using CryptProtectDataFn = BOOL(WINAPI*)(DataBlob* in, const wchar_t* description, DataBlob* entropy, void* reserved,
                                         void* prompt, DWORD flags, DataBlob* out);
using CryptUnprotectDataFn = BOOL(WINAPI*)(DataBlob* in, wchar_t** description, DataBlob* entropy, void* reserved,
                                           void* prompt, DWORD flags, DataBlob* out);
using LocalFreeFn = void*(WINAPI*)(void* mem);

// These constants repeat values fixed by Windows and must not be changed on their own.
constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;
constexpr DWORD kCredTypeGeneric = 1;
// The entry outlasts the logon session and is seen by the same user's later sessions on this
// computer, but does not roam to others.
constexpr DWORD kCredPersistLocalMachine = 2;
// DPAPI fails instead of showing a prompt, which a process without a desktop could not answer.
constexpr DWORD kCryptProtectUiForbidden = 0x1;
// The code for an absent credential. Read and Delete turn it into the shared not-found error and
// report other codes as call failures.
constexpr DWORD kErrorNotFound = 1168;
constexpr DWORD kErrorProcNotFound = 127;

// The step through void (*)() avoids the warning some compilers give for a cast between unlike
// function types. A null address stays null, so callers can test for a missing procedure.
template <class Fn>
Fn CastProc(FARPROC p) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
}

// Procedures of one library; the library is loaded when the first of them
// is needed and stays loaded.
struct Advapi32 {
    // Zero once the library has loaded. A null pointer below then means that the procedure itself
    // is missing, and MissingProcError tells the two cases apart.
    DWORD load_error = 0;
    CredWriteWFn cred_write = nullptr;
    CredReadWFn cred_read = nullptr;
    CredDeleteWFn cred_delete = nullptr;
    CredFreeFn cred_free = nullptr;
};
struct Crypt32 {
    DWORD load_error = 0;
    CryptProtectDataFn protect = nullptr;
    CryptUnprotectDataFn unprotect = nullptr;
};
struct Kernel32 {
    DWORD load_error = 0;
    LocalFreeFn local_free = nullptr;
};

// Sets error only on failure, so a caller that starts from 0 keeps 0 on success. The handle is not
// released, because the procedure addresses are valid only while the library stays loaded.
HMODULE LoadSystemLibrary(const wchar_t* name, DWORD& error) {
    HMODULE h = LoadLibraryExW(name, nullptr, kLoadLibrarySearchSystem32);
    if (!h) error = GetLastError();
    return h;
}

// The static is filled once, at the first call, and concurrent first callers wait for it. A failed
// load is remembered too: later calls report the same load_error and do not try again.
const Advapi32& Advapi() {
    static const Advapi32 lib = [] {
        Advapi32 a;
        if (HMODULE h = LoadSystemLibrary(L"advapi32.dll", a.load_error)) {
            a.cred_write = CastProc<CredWriteWFn>(GetProcAddress(h, "CredWriteW"));
            a.cred_read = CastProc<CredReadWFn>(GetProcAddress(h, "CredReadW"));
            a.cred_delete = CastProc<CredDeleteWFn>(GetProcAddress(h, "CredDeleteW"));
            a.cred_free = CastProc<CredFreeFn>(GetProcAddress(h, "CredFree"));
        }
        return a;
    }();
    return lib;
}

const Crypt32& Crypt() {
    static const Crypt32 lib = [] {
        Crypt32 c;
        if (HMODULE h = LoadSystemLibrary(L"crypt32.dll", c.load_error)) {
            c.protect = CastProc<CryptProtectDataFn>(GetProcAddress(h, "CryptProtectData"));
            c.unprotect = CastProc<CryptUnprotectDataFn>(GetProcAddress(h, "CryptUnprotectData"));
        }
        return c;
    }();
    return lib;
}

// Needed only for LocalFree, which releases the buffers that DPAPI returns.
const Kernel32& Kernel() {
    static const Kernel32 lib = [] {
        Kernel32 k;
        if (HMODULE h = LoadSystemLibrary(L"kernel32.dll", k.load_error)) {
            k.local_free = CastProc<LocalFreeFn>(GetProcAddress(h, "LocalFree"));
        }
        return k;
    }();
    return lib;
}

// Turns a system error code into UTF-8 text. Inserts are ignored because no arguments for them are
// passed. If the system has no text for the code, or it does not fit the buffer, n is 0 and the
// numbered fallback below is used.
std::string SystemMessage(DWORD code) {
    wchar_t buf[512];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                                   static_cast<DWORD>(sizeof buf / sizeof buf[0]), nullptr);
    std::string text;
    for (DWORD i = 0; i < n; ++i) {
        char32_t c = buf[i];
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The test of i + 1 keeps the look-ahead inside the n units written.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && buf[i + 1] >= 0xDC00 && buf[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(buf[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Half a pair has no valid UTF-8 form, so it becomes the replacement character.
            c = 0xFFFD;
        }
        AppendUtf8(text, c);
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = fmt::format("Windows error {}", code);
    return text;
}

// "<name> failed: <system error>", or "<name> failed" without one.
Error WindowsCallError(std::string_view name, DWORD code) {
    // Formatting code 0 would append the system's text for success to a failure.
    if (code == 0) return Error::New(fmt::format("{} failed", name));
    return Error::Wrap(fmt::format("{} failed", name), Error::New(SystemMessage(code)));
}

// The library's load failure, or "procedure not found", for a missing procedure.
DWORD MissingProcError(DWORD load_error) { return load_error ? load_error : kErrorProcNotFound; }

// NUL-terminated UTF-16; a NUL inside the text cannot be passed on.
Result<std::wstring> ToUtf16(std::string_view s) {
    std::wstring out;
    out.reserve(s.size() + 1);
    for (std::size_t i = 0; i < s.size();) {
        // Windows would stop at the NUL, so "a\0b" would address the entry "a"; such text is
        // refused instead.
        if (s[i] == '\0') return Fail("invalid argument");
        const auto d = DecodeRune(s, i);
        char32_t r = d.valid ? d.rune : 0xFFFD;
        // Beyond the 16-bit range a rune needs two units: 0x1F600 less 0x10000 is 0xF600, whose
        // upper bits give D83D and whose lower ten bits give DE00.
        if (r >= 0x10000) {
            r -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (r >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (r & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(r));
        }
        i += d.size;
    }
    return out;
}

// The reverse of ToUtf16 for text ending in NUL; a null pointer gives an empty string.
std::string FromUtf16(const wchar_t* s) {
    std::string out;
    if (!s) return out;
    for (std::size_t i = 0; s[i] != 0; ++i) {
        char32_t c = static_cast<char16_t>(s[i]);
        // Reading s[i + 1] stays in bounds: s[i] is not the terminator, so the next unit is at
        // worst the terminator, which fails the range test.
        if (c >= 0xD800 && c <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Shared by Write, Read and Delete so that a bad target gives the same error in all three, before
// the library is looked up.
Result<std::wstring> EncodeTarget(std::string_view target) {
    auto w = ToUtf16(target);
    if (!w) return Fail(Error::Wrap("encode credential target", w.error()));
    return w;
}

// Copies what DPAPI returned and gives its buffer back, wiped first since
// it may hold plaintext.
SecretBytes CopyAndFreeDataBlob(DataBlob& blob) {
    SecretBytes out;
    if (blob.data && blob.size) {
        out = SecretBytes(blob.data, blob.size);
        Cleanse(blob.data, blob.size);
    }
    // Tests the pointer alone, so a buffer with size 0 is released as well.
    if (blob.data) {
        if (auto local_free = Kernel().local_free) local_free(blob.data);
    }
    // Leaves the caller's record without a pointer to released memory.
    blob = DataBlob{0, nullptr};
    return out;
}

}  // namespace

// Creates the entry or replaces the one with the same target and type. The converted strings are
// locals that must live until the call returns, as the record only points into them.
Status NativeWindowsCredentials::Write(std::string_view target, std::string_view user_name, std::string_view blob) {
    auto wtarget = EncodeTarget(target);
    if (!wtarget) return Fail(wtarget.error());
    auto wuser = ToUtf16(user_name);
    if (!wuser) return Fail(Error::Wrap("encode credential user name", wuser.error()));
    const auto& lib = Advapi();
    if (!lib.cred_write) return Fail(WindowsCallError("CredWriteW", MissingProcError(lib.load_error)));

    CredentialW cred{};
    cred.flags = 0;
    cred.type = kCredTypeGeneric;
    cred.target_name = wtarget->data();
    cred.comment = nullptr;
    cred.last_written = FileTime{0, 0};
    cred.credential_blob_size = static_cast<DWORD>(blob.size());
    // The field is not const, but CredWriteW only reads the blob, so casting const away changes
    // nothing for the caller.
    cred.credential_blob = blob.empty() ? nullptr : reinterpret_cast<unsigned char*>(const_cast<char*>(blob.data()));
    cred.persist = kCredPersistLocalMachine;
    cred.attribute_count = 0;
    cred.attributes = nullptr;
    cred.target_alias = nullptr;
    cred.user_name = wuser->data();
    if (!lib.cred_write(&cred, 0)) return Fail(WindowsCallError("CredWriteW", GetLastError()));
    return Ok();
}

Result<WindowsCredentialEntry> NativeWindowsCredentials::Read(std::string_view target) {
    auto wtarget = EncodeTarget(target);
    if (!wtarget) return Fail(wtarget.error());
    const auto& lib = Advapi();
    if (!lib.cred_read) return Fail(WindowsCallError("CredReadW", MissingProcError(lib.load_error)));

    // Set by the system on success only. It is one block holding the record and its strings, so
    // everything needed is copied out before CredFree.
    CredentialW* cred = nullptr;
    if (!lib.cred_read(wtarget->c_str(), kCredTypeGeneric, 0, &cred)) {
        const DWORD err = GetLastError();
        // Keeps the sentinel in the error chain, so callers can tell an absent entry from a
        // failing Credential Manager.
        if (err == kErrorNotFound) return Fail(CredentialNotFound(target));
        return Fail(WindowsCallError("CredReadW", err));
    }
    WindowsCredentialEntry entry;
    entry.user_name = FromUtf16(cred->user_name);
    if (cred->credential_blob && cred->credential_blob_size) {
        entry.blob = SecretBytes(cred->credential_blob, cred->credential_blob_size);
        // Wiped after the copy, so the block is not given back with the secret still in it.
        Cleanse(cred->credential_blob, cred->credential_blob_size);
    }
    if (lib.cred_free) lib.cred_free(cred);
    return entry;
}

// Deleting an absent entry is a failure with the not-found error, not a silent success.
Status NativeWindowsCredentials::Delete(std::string_view target) {
    auto wtarget = EncodeTarget(target);
    if (!wtarget) return Fail(wtarget.error());
    const auto& lib = Advapi();
    if (!lib.cred_delete) return Fail(WindowsCallError("CredDeleteW", MissingProcError(lib.load_error)));
    if (!lib.cred_delete(wtarget->c_str(), kCredTypeGeneric, 0)) {
        const DWORD err = GetLastError();
        if (err == kErrorNotFound) return Fail(CredentialNotFound(target));
        return Fail(WindowsCallError("CredDeleteW", err));
    }
    return Ok();
}

Result<SecretBytes> NativeDPAPIProtector::Protect(std::string_view data) {
    const auto& lib = Crypt();
    if (!lib.protect) return Fail(WindowsCallError("CryptProtectData", MissingProcError(lib.load_error)));
    // The input is only read. Casting away const is needed because the system's record has no
    // const form.
    DataBlob in{static_cast<DWORD>(data.size()), reinterpret_cast<unsigned char*>(const_cast<char*>(data.data()))};
    DataBlob out{0, nullptr};
    // Without a machine-wide flag the result is bound to the current user. The description travels
    // with the protected data, and no extra entropy is given, so Unprotect must give none either.
    if (!lib.protect(&in, L"Halvo secret", nullptr, nullptr, nullptr, kCryptProtectUiForbidden, &out)) {
        return Fail(WindowsCallError("CryptProtectData", GetLastError()));
    }
    return CopyAndFreeDataBlob(out);
}

Result<SecretBytes> NativeDPAPIProtector::Unprotect(std::string_view data) {
    const auto& lib = Crypt();
    if (!lib.unprotect) return Fail(WindowsCallError("CryptUnprotectData", MissingProcError(lib.load_error)));
    DataBlob in{static_cast<DWORD>(data.size()), reinterpret_cast<unsigned char*>(const_cast<char*>(data.data()))};
    DataBlob out{0, nullptr};
    // The description is not asked for, which leaves the plaintext as the only buffer to release.
    // Altered data, or data protected for another user, fails here.
    if (!lib.unprotect(&in, nullptr, nullptr, nullptr, nullptr, kCryptProtectUiForbidden, &out)) {
        return Fail(WindowsCallError("CryptUnprotectData", GetLastError()));
    }
    return CopyAndFreeDataBlob(out);
}

}  // namespace halvo::credential
