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

// What follows a text that was cut at a size limit.
inline constexpr std::string_view kCutMarker = "…（内容过长，已截断）";

// Cuts s to at most `limit` bytes, backing up so no UTF-8 character is split,
// and appends `marker`.
void CutUtf8(std::string& s, std::size_t limit, std::string_view marker = kCutMarker);

// Keeps the first `limit` bytes of what is appended and drops the rest, so
// outside input can be read to its end without growing the process.
class BoundedText {
public:
    explicit BoundedText(std::size_t limit) : limit_(limit) {}
    // False once anything had to be dropped.
    bool Append(std::string_view piece);
    // The kept text; cut with kCutMarker when anything was dropped.
    std::string Take();

private:
    std::size_t limit_;
    std::string text_;
    bool cut_ = false;
};

// Whether s holds a C0 control character (NUL, CR, LF, tab, ...) or DEL.
bool HasControlChar(std::string_view s);

// Double-quoted with backslash escapes, as the core's "%q" texts show values.
std::string Quote(std::string_view s);

std::string ToLowerAscii(std::string_view s);

// The list-limit rule: 1..500 as given; anything else means 100.
int NormalizeLimit(std::int64_t limit);

}  // namespace halvo
