#include "platform/env.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace halvo::platform {

std::string GetEnv(const char* name) {
    const std::wstring wname(name, name + std::char_traits<char>::length(name));
    const wchar_t* v = _wgetenv(wname.c_str());
    if (!v || !*v) return {};
    const int wlen = static_cast<int>(std::wcslen(v));
    const int len = WideCharToMultiByte(CP_UTF8, 0, v, wlen, nullptr, 0, nullptr, nullptr);
    std::string out(len > 0 ? len : 0, '\0');
    if (len > 0) WideCharToMultiByte(CP_UTF8, 0, v, wlen, out.data(), len, nullptr, nullptr);
    return out;
}

}  // namespace halvo::platform
