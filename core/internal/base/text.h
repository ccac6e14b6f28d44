// Text helpers shared by every package.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvo {

// Strips leading and trailing Unicode white space (as Go's unicode.IsSpace).
std::string_view TrimSpace(std::string_view s);
std::string TrimSpaceCopy(std::string_view s);
bool IsUnicodeSpace(char32_t r);

// Decodes one UTF-8 sequence at s[i]; returns the rune and its length, or
// U+FFFD with length 1 for an invalid or incomplete byte.
struct DecodedRune {
    char32_t rune;
    std::size_t size;
    bool valid;
};
DecodedRune DecodeRune(std::string_view s, std::size_t i);
void AppendUtf8(std::string& out, char32_t r);
bool IsValidUtf8(std::string_view s);
// Length of an incomplete but so far valid UTF-8 sequence at the end of s
// (0 when s ends on a character boundary).
std::size_t IncompleteUtf8Tail(std::string_view s);

// Double-quoted with backslash escapes, as the core's "%q" texts show values.
std::string Quote(std::string_view s);

std::string ToLowerAscii(std::string_view s);

// The list-limit rule: 1..500 as given; anything else means 100.
int NormalizeLimit(std::int64_t limit);

}  // namespace halvo
