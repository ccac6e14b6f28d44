// What the Windows implementations share: UTF-8 <-> UTF-16 text and the
// current user's SID. Windows only.
#pragma once

#include <string>
#include <string_view>

namespace halvo::platform {

// UTF-8 to UTF-16 and back (invalid sequences become U+FFFD).
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The current user's SID (a PSID), read once from the process token; null
// when the token cannot be read.
void* CurrentUserSid();

}  // namespace halvo::platform
