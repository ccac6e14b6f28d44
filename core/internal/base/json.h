// JSON values, the line writer and the strict params decoder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace halvo {

// Records keep their keys in field order; maps are built in ascending key
// order by their callers.
using Json = nlohmann::ordered_json;

// One JSON value as the wire writes it: no indentation, keys as stored,
// <, >, &, U+2028 and U+2029 escaped, invalid UTF-8 bytes replaced by
// U+FFFD, doubles in shortest round-trip form (1.0 is written as 1).
std::string EncodeJson(const Json& value);

// Deepest nesting of arrays and objects ParseJson accepts.
inline constexpr int kMaxJsonDepth = 512;

// Takes a long result's wire text in pieces while the rest is still being
// made, so a list of thousands of records never lies whole in memory.
class WireSink {
public:
    virtual ~WireSink() = default;
    virtual void Put(std::string_view text) = 0;
};

// Builds a value already in wire form (as EncodeJson would write it), which
// travels through a reply untouched: long lists are written straight from
// their rows instead of through a tree of values.
class WireBuilder {
public:
    // Address space, not memory: only the pages written are ever backed, and
    // a list of thousands of records never copies itself while it grows.
    WireBuilder() : WireBuilder(8 * 1024 * 1024) {}
    explicit WireBuilder(std::size_t reserve) { bytes_.reserve(reserve); }
    void Raw(std::string_view text);  // punctuation and keys, as they are
    void Raw(char c);
    void String(std::string_view text);  // a JSON string
    void Int(std::int64_t v);
    void Bool(bool v) { Raw(v ? "true" : "false"); }
    std::string_view Text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
    // Keeps the first `size` bytes; the memory stays for what comes next.
    void Truncate(std::size_t size) { bytes_.resize(std::min(size, bytes_.size())); }
    // The value built; the builder is spent.
    Json Take() &&;

private:
    // The byte vector a binary value holds, handed over without a copy.
    std::vector<std::uint8_t> bytes_;
};

// How much of a list WireList holds before it hands it to a sink: the same
// memory is written again for each piece instead of fresh pages.
inline constexpr std::size_t kWireChunk = 64 * 1024;

// A list written by WireBuilder: forEach(add) calls add once per element,
// and AppendJson(WireBuilder&, element) writes each.
//
// With a sink, the text goes to it in pieces of about kWireChunk once it
// grows past one, and then the value returned is an empty wire text: the
// whole list is in the sink. Should forEach fail or throw after a piece
// went out, the elements written whole are closed into an array in the
// sink before the failure goes on, so what was sent stays one value.
template <class T, class ForEach>
Result<Json> WireList(ForEach&& forEach, WireSink* sink = nullptr) {
    WireBuilder out = sink ? WireBuilder(2 * kWireChunk) : WireBuilder();
    out.Raw('[');
    std::size_t whole = 1;  // bytes of out that hold whole elements
    bool spilled = false;
    auto closeSpilled = [&] {
        if (!spilled) return;
        out.Truncate(whole);
        out.Raw(']');
        sink->Put(out.Text());
        out.Truncate(0);
    };
    bool first = true;
    Status s;
    try {
        s = forEach([&](const T& v) -> Status {
            if (!first) out.Raw(',');
            first = false;
            AppendJson(out, v);
            whole = out.Text().size();
            if (sink && whole >= kWireChunk) {
                sink->Put(out.Text());
                out.Truncate(0);
                whole = 0;
                spilled = true;
            }
            return Ok();
        });
    } catch (...) {
        closeSpilled();
        throw;
    }
    if (spilled) {
        closeSpilled();
    } else {
        out.Raw(']');
    }
    if (!s) return Fail(s.error());
    return std::move(out).Take();
}

// The wire text of a value made by WireBuilder; nullopt for any other value.
std::optional<std::string_view> PreEncodedText(const Json& value);

// One value as a line (line feed included) for a gathering write: the texts
// of WireBuilder values stay where they are, so a long list is not copied
// again. Valid while the value lives.
struct JsonLine {
    struct Splice {
        std::size_t at;         // position in text where wire goes
        std::string_view wire;  // a WireBuilder text inside the value
    };
    std::string text;
    std::vector<Splice> splices;
    // text and the splices in order; together they are EncodeJson + "\n".
    std::vector<std::string_view> Pieces() const;
};
JsonLine EncodeJsonLine(const Json& value);

// Parses one JSON text; on failure the error text is the reader's
// description ("unexpected end of JSON input" for empty input). Texts that
// nest deeper than kMaxJsonDepth or hold a number outside the double range
// fail too.
Result<Json> ParseJson(std::string_view text);

// Optional record fields with the omit rules of the wire format.
inline void PutOmitEmpty(Json& j, const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
}
template <class T>
void PutOptional(Json& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
}

// Reads fields of a params object strictly: a missing key or null leaves the
// field as it was; a value of the wrong JSON type is a decoding failure.
class FieldReader {
public:
    explicit FieldReader(const Json* object) : obj_(object) {}

    void Text(const char* key, std::string& out);
    void Int(const char* key, std::int64_t& out);
    void Int(const char* key, int& out);
    void OptInt(const char* key, std::optional<std::int64_t>& out);
    void Number(const char* key, double& out);
    void OptNumber(const char* key, std::optional<double>& out);
    void Bool(const char* key, bool& out);
    void OptBool(const char* key, std::optional<bool>& out);
    void Texts(const char* key, std::vector<std::string>& out);
    void Any(const char* key, Json& out);  // any value, kept as given

    bool ok() const { return err_.empty(); }
    const Error& error() const { return err_; }

private:
    const Json* Find(const char* key) const;
    void Mismatch(const char* key, const Json& v, const char* want);

    const Json* obj_;
    Error err_;
};

// Raw params of a request: absent (no key) or any JSON value.
using RawParams = std::optional<Json>;

// Decodes params into T through `static void T::Read(FieldReader&, T&)`.
// Failures are "invalid params: <description>" with code bad_request.
Error InvalidParams(std::string_view description);

template <class T>
Result<T> DecodeParams(const RawParams& raw) {
    T out{};
    if (!raw) return Fail(InvalidParams("unexpected end of JSON input"));
    if (raw->is_null()) return out;
    if (!raw->is_object()) {
        return Fail(InvalidParams(std::string("cannot decode ") + raw->type_name() + " into an object"));
    }
    FieldReader r(&*raw);
    T::Read(r, out);
    if (!r.ok()) return Fail(InvalidParams(r.error().message()));
    return out;
}

}  // namespace halvo
