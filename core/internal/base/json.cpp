/*
 * Writes Json values as wire text and reads such text back. EncodeJson and EncodeJsonLine share
 * one recursive writer and differ in how they treat the binary values that WireBuilder::Take tags:
 * the first copies the bytes into its output, the second notes an offset and a view, which
 * JsonLine::Pieces later weaves into the text. ParseJson turns away blank and too deeply nested
 * text before nlohmann sees it. FieldReader holds one error for all its reads: the first failure
 * stays, and every read after it leaves its target alone.
 */
#include "base/json.h"

#include <array>
#include <charconv>
#include <bit>
#include <cmath>

#include <fmt/format.h>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "base/text.h"

namespace halvo {

namespace {

// Bytes written as they are: printable ASCII but for the escaped ones.
constexpr auto kPlain = [] {
    // Entries from 0x80 up stay false, so those bytes go through DecodeRune. 0x7F counts as plain
    // here and in the SSE2 test of PlainRunEnd; the two must agree, or output would depend on
    // where a byte falls in the text.
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return t;
}();

// Marks a binary value as wire text (PreEncoded); nothing else in the core
// makes binary values.
constexpr std::uint64_t kPreEncodedSubtype = 0x4A;

// Appends bytes to the text being written.
void Put(std::string& out, std::string_view s) { out.append(s); }
void Put(std::string& out, char c) { out.push_back(c); }
void Put(std::vector<std::uint8_t>& out, std::string_view s) {
    // As bytes, so the copy is one memmove rather than a loop converting chars.
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    // Both pointers being of the vector's own element type is what allows the bulk copy.
    out.insert(out.end(), p, p + s.size());
}
void Put(std::vector<std::uint8_t>& out, char c) { out.push_back(static_cast<std::uint8_t>(c)); }

// The end of the plain run that starts at i: sixteen bytes a step where
// SSE2 is there (every x86-64), then one at a time.
std::size_t PlainRunEnd(std::string_view s, std::size_t i) {
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                  lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
    // The bound keeps each 16-byte load inside the text; a remainder of up to 15 bytes is left to
    // the table loop below.
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        // Signed: bytes from 0x80 up are negative, so they are below the space too.
        __m128i odd = _mm_cmplt_epi8(v, space);
        odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, quote));
        odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, backslash));
        odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, lt));
        odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, gt));
        odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, amp));
        if (const int mask = _mm_movemask_epi8(odd)) {
            // Bit k of the mask stands for byte k of the block, so the lowest set bit is the first
            // byte to escape: with i = 32 and that byte at offset 5, the result is 37.
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        }
    }
#endif
    while (i < s.size() && kPlain[static_cast<unsigned char>(s[i])]) ++i;
    return i;
}

// Out is a std::string or the builder's byte vector; the Put overloads hide the difference, so
// both outputs get the same escaping.
template <class Out>
void EncodeString(Out& out, std::string_view s) {
    static const char* kHex = "0123456789abcdef";
    Put(out, '"');
    for (std::size_t i = 0; i < s.size();) {
        // Plain ASCII goes out in runs: long lists are mostly that.
        const std::size_t run = PlainRunEnd(s, i);
        // An empty run means s[i] itself needs an escape or decoding, which the rest of the loop
        // body handles.
        if (run > i) {
            Put(out, s.substr(i, run - i));
            i = run;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': Put(out, "\\\""); break;
                case '\\': Put(out, "\\\\"); break;
                case '\n': Put(out, "\\n"); break;
                case '\r': Put(out, "\\r"); break;
                case '\t': Put(out, "\\t"); break;
                case '<': Put(out, "\\u003c"); break;
                case '>': Put(out, "\\u003e"); break;
                case '&': Put(out, "\\u0026"); break;
                default: {
                    // Control characters; every other byte below 0x80 is plain.
                    const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                    Put(out, std::string_view(esc, sizeof esc));
                }
            }
            ++i;
            continue;
        }
        const auto d = DecodeRune(s, i);
        if (!d.valid) {
            Put(out, "\\ufffd");
            // Moving on by one byte gives each bad byte its own replacement: a text ending in the
            // cut sequence E2 82 gets two of them.
            i += 1;
            continue;
        }
        if (d.rune == 0x2028 || d.rune == 0x2029) {
            Put(out, d.rune == 0x2028 ? "\\u2028" : "\\u2029");
        } else {
            Put(out, s.substr(i, d.size));
        }
        i += d.size;
    }
    Put(out, '"');
}

// JSON has no NaN or infinity, so those become null.
void EncodeDouble(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    const double a = std::fabs(v);
    std::to_chars_result r;
    // Zero is kept out of the exponent form, where it would read 0e+00. The bounds also keep the
    // fixed form short enough for buf: 1e20 is written as 21 digits, while 1e21 becomes 1e+21.
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        // e-07 -> e-7, as the reference formatting prints exponents
        auto e = s.find('e');
        // e + 2 is the first exponent digit, after the sign. to_chars writes at least two digits,
        // so dropping one leading zero is enough, and 1e+21 stays as it is.
        if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
        out += s;
        return;
    }
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
}

// splices, when given, receives the WireBuilder texts instead of out.
void Encode(std::string& out, const Json& v, std::vector<JsonLine::Splice>* splices) {
    // Arrays and objects call back into this function once per level, passing splices down so that
    // wire texts at any depth are collected in one list.
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += fmt::format("{}", v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: out += fmt::format("{}", v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: EncodeDouble(out, v.get<double>()); break;
        case Json::value_t::string: EncodeString(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                Encode(out, e, splices);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                // Keys are escaped like string values.
                EncodeString(out, it.key());
                out += ':';
                Encode(out, it.value(), splices);
            }
            out += '}';
            break;
        }
        case Json::value_t::binary:
            if (auto wire = PreEncodedText(v); wire && splices) {
                // An offset is stored because out may reallocate as it grows. Since out only
                // grows, the offsets come in ascending order, which Pieces relies on. The view
                // points into v, so v must outlive the splice.
                splices->push_back({out.size(), *wire});
            } else if (wire) {
                out += *wire;
            } else {
                // A binary value without the tag has no wire form.
                out += "null";
            }
            break;
        case Json::value_t::discarded: out += "null"; break;
    }
}

}  // namespace

// Nothing is escaped or checked here, so the caller must supply valid JSON punctuation and keys,
// commas included.
void WireBuilder::Raw(std::string_view text) { Put(bytes_, text); }
void WireBuilder::Raw(char c) { Put(bytes_, c); }
void WireBuilder::String(std::string_view text) { EncodeString(bytes_, text); }
void WireBuilder::Int(std::int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    char digits[24];
    Put(bytes_, std::string_view(digits, std::to_chars(digits, digits + sizeof digits, v).ptr));
}
// The subtype is what PreEncodedText recognises; without it Encode would write null in place of
// the text.
Json WireBuilder::Take() && { return Json::binary(std::move(bytes_), kPreEncodedSubtype); }

// The view borrows the bytes held by value and is good only while they stay unchanged.
std::optional<std::string_view> PreEncodedText(const Json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& b = value.get_binary();
    if (!b.has_subtype() || b.subtype() != kPreEncodedSubtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string EncodeJson(const Json& value) {
    std::string out;
    Encode(out, value, nullptr);
    return out;
}

JsonLine EncodeJsonLine(const Json& value) {
    JsonLine line;
    Encode(line.text, value, &line.splices);
    // The line feed is added after all offsets have been noted, so it shifts none of them.
    line.text.push_back('\n');
    return line;
}

// For an object with key a and a wire value, text is {"a":} plus the line feed and the splice sits
// at 5, so the pieces are {"a":, the wire text, and } with the line feed. The pieces point into
// this JsonLine and the encoded value. When the whole value is wire text, the first piece is
// empty.
std::vector<std::string_view> JsonLine::Pieces() const {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    for (const auto& s : splices) {
        out.push_back(std::string_view(text).substr(at, s.at - at));
        out.push_back(s.wire);
        at = s.at;
    }
    out.push_back(std::string_view(text).substr(at));
    return out;
}

namespace {

// True when arrays and objects nest deeper than kMaxJsonDepth anywhere in
// text. Checked before parsing: copying, comparing and writing a value
// recurse once per level, so a deep enough line would end the process.
bool NestsTooDeep(std::string_view text) {
    // Brackets inside strings are not nesting, hence inString. This is a count, not a syntax
    // check: mismatched brackets are left for the parser to refuse.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Level 512 still passes; opening level 513 stops the scan.
            if (++depth > kMaxJsonDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

Result<Json> ParseJson(std::string_view text) {
    // Text of nothing but white space is reported like empty text.
    if (TrimSpace(text).empty()) return Fail("unexpected end of JSON input");
    if (NestsTooDeep(text)) return Fail(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        // nlohmann prefixes "[json.exception.parse_error.101] "; keep the
        // description. Numbers outside the double range end up here too.
        std::string msg = e.what();
        if (auto p = msg.find("] "); p != std::string::npos) msg = msg.substr(p + 2);
        // Text that breaks off inside a value, such as {"a":, gets the same message as empty text.
        if (msg.find("unexpected end of input") != std::string::npos) return Fail("unexpected end of JSON input");
        return Fail(msg);
    }
}

Error InvalidParams(std::string_view description) {
    return Error::Coded("bad_request", "invalid params: " + std::string(description));
}

// A null object, an earlier failure, a missing key and a null value all give nullptr, so callers
// need one test to leave their target untouched. The pointer refers into the object being read.
const Json* FieldReader::Find(const char* key) const {
    if (!obj_ || !ok()) return nullptr;
    auto it = obj_->find(key);
    if (it == obj_->end() || it->is_null()) return nullptr;
    return &*it;
}

// Keeps an error already set, so the message names the first field that failed.
void FieldReader::Mismatch(const char* key, const Json& v, const char* want) {
    if (ok()) err_ = Error::New(fmt::format("cannot decode {} into field \"{}\" of type {}", v.type_name(), key, want));
}

void FieldReader::Text(const char* key, std::string& out) {
    if (const Json* v = Find(key)) {
        if (!v->is_string()) return Mismatch(key, *v, "string");
        out = v->get<std::string>();
    }
}

void FieldReader::Int(const char* key, std::int64_t& out) {
    if (const Json* v = Find(key)) {
        if (v->is_number_integer()) {
            out = v->get<std::int64_t>();
        } else if (v->is_number_unsigned()) {
            if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return Mismatch(key, *v, "integer");
            out = static_cast<std::int64_t>(v->get<std::uint64_t>());
        } else if (v->is_number_float()) {
            // A float is refused even when it is whole: 5.0 fails, and the message shows it as 5.
            if (ok()) err_ = Error::New(fmt::format("cannot decode number {} into field \"{}\" of type integer",
                                                    EncodeJson(*v), key));
        } else {
            Mismatch(key, *v, "integer");
        }
    }
}

void FieldReader::Int(const char* key, int& out) {
    // Starting from the current value means a missing key passes the range check and writes the
    // same number back.
    std::int64_t v = out;
    Int(key, v);
    if (!ok()) return;
    // The value is checked while still 64 bits wide: 3000000000 is reported as an overflow instead
    // of being narrowed.
    if (v < INT32_MIN || v > INT32_MAX) {
        err_ = Error::New(fmt::format("number {} overflows field \"{}\"", v, key));
        return;
    }
    out = static_cast<int>(v);
}

// Looks the key up first, so that a missing key leaves out as it was instead of setting it to 0.
// The local v keeps a failed read from reaching out; OptNumber and OptBool work the same way.
void FieldReader::OptInt(const char* key, std::optional<std::int64_t>& out) {
    if (Find(key)) {
        std::int64_t v = 0;
        Int(key, v);
        if (ok()) out = v;
    }
}

void FieldReader::Number(const char* key, double& out) {
    if (const Json* v = Find(key)) {
        // Integers are accepted as well, so 3 is read as 3.0.
        if (!v->is_number()) return Mismatch(key, *v, "number");
        out = v->get<double>();
    }
}

void FieldReader::OptNumber(const char* key, std::optional<double>& out) {
    if (Find(key)) {
        double v = 0;
        Number(key, v);
        if (ok()) out = v;
    }
}

void FieldReader::Bool(const char* key, bool& out) {
    if (const Json* v = Find(key)) {
        if (!v->is_boolean()) return Mismatch(key, *v, "bool");
        out = v->get<bool>();
    }
}

void FieldReader::OptBool(const char* key, std::optional<bool>& out) {
    if (Find(key)) {
        bool v = false;
        Bool(key, v);
        if (ok()) out = v;
    }
}

void FieldReader::Texts(const char* key, std::vector<std::string>& out) {
    if (const Json* v = Find(key)) {
        if (!v->is_array()) return Mismatch(key, *v, "array of strings");
        // Collected apart and moved in at the end: a wrong element leaves out unchanged, and
        // success replaces the old contents rather than adding to them.
        std::vector<std::string> items;
        for (const auto& e : *v) {
            if (e.is_null()) {
                // A null element becomes an empty string, so positions in the list are kept.
                items.emplace_back();
                continue;
            }
            if (!e.is_string()) return Mismatch(key, e, "string");
            items.push_back(e.get<std::string>());
        }
        out = std::move(items);
    }
}

// Does its own lookup because Find treats null as missing; here an explicit null is copied to out.
void FieldReader::Any(const char* key, Json& out) {
    if (!obj_ || !ok()) return;
    auto it = obj_->find(key);
    if (it != obj_->end()) out = *it;
}

}  // namespace halvo
