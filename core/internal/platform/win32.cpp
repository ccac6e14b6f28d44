/*
 * Converts text between UTF-8 and UTF-16, fetches the current user's SID and quotes command-line
 * arguments. Both conversions call the system twice, first for the length and then for the text.
 * The SID is kept for the life of the process, while the other functions hold no state.
 */
#include "platform/win32.h"

#include <windows.h>

#include <mutex>
#include <vector>

namespace halvo::platform {

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // A failed length call gives 0, so the result is an empty string.
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), s.data(), n, nullptr, nullptr);
    return s;
}

void* CurrentUserSid() {
    static std::vector<unsigned char> buf;
    static std::once_flag once;
    std::call_once(once, [] {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD len = 0;
        // Called without a buffer only to learn the size; it fails by design and sets `len`.
        GetTokenInformation(token, TokenUser, nullptr, 0, &len);
        std::vector<unsigned char> info(len);
        if (len && GetTokenInformation(token, TokenUser, info.data(), len, &len)) {
            PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
            // The SID points into `info`, which ends with this lambda, so its bytes are copied to
            // the static buffer.
            buf.assign(static_cast<unsigned char*>(sid), static_cast<unsigned char*>(sid) + GetLengthSid(sid));
        }
        CloseHandle(token);
    });
    return buf.empty() ? nullptr : buf.data();
}

void AppendQuoted(std::wstring& cmd, const std::wstring& arg) {
    if (!cmd.empty()) cmd += L' ';
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: a\"b is written "a\\\"b", while those
        // in C:\my dir stay single.
        if (c == L'"') cmd.append(slashes * 2 + 1, L'\\');
        else cmd.append(slashes, L'\\');
        slashes = 0;
        cmd += c;
    }
    // A trailing run is doubled so that it does not escape the closing quote.
    cmd.append(slashes * 2, L'\\');
    cmd += L'"';
}

}  // namespace halvo::platform
