/*
 * Handles UTF-8 text at the level of bytes and characters. DecodeRune is the base: validation,
 * trimming and quoting walk the text through it and move on by the size it returns. CutUtf8 and
 * IncompleteUtf8Tail work back from an end point and look only at the lead and continuation bits.
 * BoundedText is the one piece with state: Append gathers input up to a limit, and Take finishes a
 * cut text through CutUtf8.
 */
#include "base/text.h"

#include <algorithm>

#include <fmt/format.h>

namespace halvo {

bool IsUnicodeSpace(char32_t r) {
    switch (r) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

// i must be below s.size(). Each failure returns size 1, so a caller that adds the size always
// moves forward and tries again at the next byte.
DecodedRune DecodeRune(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    char32_t r;
    char32_t min;
    // C0, C1 and bytes above F4 cannot start a valid sequence, and a continuation byte in this
    // place is refused too.
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; r = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; r = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; r = b0 & 0x07; min = 0x10000; }
    else return {0xFFFD, 1, false};
    if (s.size() - i - 1 < need) return {0xFFFD, 1, false};  // cut short
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        r = (r << 6) | (b & 0x3F);
    }
    // min refuses overlong forms: E0 80 AF yields 0x2F, below the 0x800 that three bytes must
    // reach. Surrogates are not characters in UTF-8.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0xFFFD, 1, false};
    return {r, need + 1, true};
}

// The length steps match the min values in DecodeRune, so a valid code point written here decodes
// back to itself. r is not checked.
void AppendUtf8(std::string& out, char32_t r) {
    if (r < 0x80) {
        out.push_back(static_cast<char>(r));
    } else if (r < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (r >> 6)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (r >> 12)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (r >> 18)));
        out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    }
}

bool IsValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = DecodeRune(s, i);
        if (!d.valid) return false;
        i += d.size;
    }
    return true;
}

std::size_t IncompleteUtf8Tail(std::string_view s) {
    // Look back at most 3 bytes for a lead byte whose sequence is cut short.
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const auto b = static_cast<unsigned char>(s[s.size() - back]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: keep looking
        if (b < 0xC2 || b > 0xF4) return 0;
        // The lead byte tells the full length. For a text ending in E2 82, back is 2 and len is 3,
        // so 2 bytes are pending; with AC added, back is 3 and the result is 0.
        const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return len > back ? back : 0;
    }
    return 0;
}

// The marker is added even when s was within the limit, and its bytes come on top of the limit.
void CutUtf8(std::string& s, std::size_t limit, std::string_view marker) {
    std::size_t end = std::min(s.size(), limit);
    // Steps back while the first dropped byte is a continuation byte. For a, E2, 82, AC and limit
    // 3, end goes from 3 to 1 and only a is kept. Three steps suffice for valid text and bound the
    // loss on invalid text.
    for (int back = 0; back < 3 && end > 0 && end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80;
         ++back) {
        --end;
    }
    s.resize(end);
    s += marker;
}

bool BoundedText::Append(std::string_view piece) {
    // After a cut text_ is one byte over the limit; the min keeps the subtraction from wrapping
    // round.
    const std::size_t room = limit_ - std::min(text_.size(), limit_);
    if (piece.size() > room) {
        // One byte past the limit tells Take where a character was split.
        if (!cut_) text_.append(piece.substr(0, room + 1));
        cut_ = true;
        return false;
    }
    text_.append(piece);
    // After a cut only an empty piece gets here, and it still reports false.
    return !cut_;
}

// Moves the text out and leaves cut_ set, so this is the last call on the object.
std::string BoundedText::Take() {
    if (cut_) CutUtf8(text_, limit_);
    return std::move(text_);
}

bool HasControlChar(std::string_view s) {
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

// The result is a view into s. Invalid bytes are not white space, so they end the trimming on
// either side.
std::string_view TrimSpace(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        auto d = DecodeRune(s, start);
        if (!d.valid || !IsUnicodeSpace(d.rune)) break;
        start += d.size;
    }
    std::size_t end = s.size();
    while (end > start) {
        // step back to the start of the last rune
        std::size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
        auto d = DecodeRune(s, k);
        // The decoded character must end exactly at end. For a trailing U+3000, E3 80 80, k goes
        // back two bytes, the size is 3 and the character is dropped.
        if (!d.valid || k + d.size != end || !IsUnicodeSpace(d.rune)) break;
        end = k;
    }
    return s.substr(start, end - start);
}

std::string TrimSpaceCopy(std::string_view s) { return std::string(TrimSpace(s)); }

// Refuses characters that would be invisible or would reorder the text around them, such as
// zero-width spaces and direction marks, so Quote shows them as escapes.
static bool IsPrintable(char32_t r) {
    if (r < 0x20 || r == 0x7F) return false;
    if (r >= 0x80 && r <= 0x9F) return false;
    if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
    if (r >= 0x200B && r <= 0x200F) return false;
    if (r >= 0x202A && r <= 0x202E) return false;
    if (r >= 0x2060 && r <= 0x2064) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
    if (r == 0xFFFE || r == 0xFFFF) return false;
    return true;
}

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        auto d = DecodeRune(s, i);
        if (!d.valid) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
            i += 1;
            continue;
        }
        const char32_t r = d.rune;
        switch (r) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (IsPrintable(r)) {
                    out.append(s.substr(i, d.size));
                } else if (r < 0x80) {
                    out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
                } else if (r < 0x10000) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
                } else {
                    out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
                }
        }
        i += d.size;
    }
    out += '"';
    return out;
}

std::string ToLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Bytes of multi-byte characters lie outside A to Z and pass unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

int NormalizeLimit(std::int64_t limit) {
    // A limit that is too large gets the default, not the maximum: 501 gives 100.
    if (limit <= 0 || limit > 500) return 100;
    return static_cast<int>(limit);
}

}  // namespace halvo
