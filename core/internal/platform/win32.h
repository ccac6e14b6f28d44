// What the Windows implementations share: UTF-8 <-> UTF-16 text, the
// current user's SID and command-line quoting. Windows only.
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

// Appends one argument to a command line, quoted so that
// CommandLineToArgvW and the C runtime read it back as it was.
void AppendQuoted(std::wstring& cmd, const std::wstring& arg);

}  // namespace halvo::platform
