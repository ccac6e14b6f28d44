#include "client/rpc/halvo_rpc_json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include <simdjson.h>

namespace {

const HalvoJson kNull;

std::string_view trimAscii(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// from_chars takes no "+"; a sign may be given once.
std::string_view stripPlus(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        return text.substr(1);
    return text;
}

std::int64_t truncateToInt(double value) {
    if (std::isnan(value))
        return 0;
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// The JSON library keeps integers above the signed range as unsigned.
bool isSignedInteger(const HalvoJson& value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

double realOf(const HalvoJson& value) {
    if (value.is_number_float())
        return value.get<double>();
    if (value.is_number_unsigned())
        return static_cast<double>(value.get<std::uint64_t>());
    return static_cast<double>(value.get<std::int64_t>());
}

// Copies one parsed value into `out`, which is null on entry. Depth is
// bounded by the parser (1024).
void build(simdjson::dom::element in, HalvoJson& out) {
    using simdjson::dom::element_type;
    switch (in.type()) {
    case element_type::ARRAY: {
        const simdjson::dom::array items = in.get_array().value_unsafe();
        out = HalvoJson::array();
        auto& array = out.get_ref<HalvoJson::array_t&>();
        array.reserve(items.size());
        for (const simdjson::dom::element item : items)
            build(item, array.emplace_back());
        break;
    }
    case element_type::OBJECT: {
        const simdjson::dom::object fields = in.get_object().value_unsafe();
        out = HalvoJson::object();
        auto& object = out.get_ref<HalvoJson::object_t&>();
        object.reserve(fields.size());
        for (const simdjson::dom::key_value_pair field : fields) {
            // A repeated key keeps its first place and takes the last value,
            // as the JSON library's own parser does.
            HalvoJson* slot = nullptr;
            for (auto& [key, value] : object) {
                if (key == field.key) {
                    slot = &value;
                    *slot = nullptr;
                    break;
                }
            }
            if (!slot)
                slot = &object.emplace_back(std::string(field.key), nullptr).second;
            build(field.value, *slot);
        }
        break;
    }
    case element_type::STRING:
        out = std::string(in.get_string().value_unsafe());
        break;
    case element_type::INT64: {
        // The JSON library keeps integers from 0 up as unsigned.
        const std::int64_t v = in.get_int64().value_unsafe();
        if (v < 0)
            out = v;
        else
            out = static_cast<std::uint64_t>(v);
        break;
    }
    case element_type::UINT64:
        out = in.get_uint64().value_unsafe();
        break;
    case element_type::DOUBLE:
        out = in.get_double().value_unsafe();
        break;
    case element_type::BOOL:
        out = in.get_bool().value_unsafe();
        break;
    case element_type::NULL_VALUE:
        break;
    }
}

// simdjson reads -0 as the integer 0, where the JSON library keeps it signed;
// a text that may hold it is left to the library. Dates and ids hold "-0"
// followed by a digit or letter, which a number cannot have.
bool mayHoldMinusZero(std::string_view text) {
    for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
        const std::size_t next = at + 2;
        if (next == text.size())
            return true;
        switch (text[next]) {
        case ',': case ']': case '}': case ' ': case '\t': case '\r': case '\n':
            return true;
        default:
            break;
        }
    }
    return false;
}

// Texts above this are parsed with a parser of their own, so that one huge
// reply does not keep its buffers for the life of the thread.
constexpr std::size_t kSharedParserBytes = 8 * 1024 * 1024;

}  // namespace

HalvoJson parseHalvoJson(std::string_view text) {
    thread_local simdjson::dom::parser shared;
    simdjson::dom::parser single;
    simdjson::dom::parser& parser = text.size() <= kSharedParserBytes ? shared : single;
    simdjson::dom::element root;
    // Whatever this parser refuses (integers beyond 64 bits, nesting deeper
    // than 1024, any error) goes to the library, which has the last word.
    if (mayHoldMinusZero(text) || parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS)
        return HalvoJson::parse(text, nullptr, false);
    HalvoJson out;
    build(root, out);
    return out;
}

bool isStrictUtf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

HalvoClientError::HalvoClientError(const char* prefix, QString message)
    : message_(std::move(message)), text_(prefix + message_.toStdString()) {}

HalvoFormatError::HalvoFormatError(QString message)
    : HalvoClientError("Format error: ", std::move(message)) {}

// ---- lenient conversions --------------------------------------------------

std::string halvoTextForm(const HalvoJson& value) {
    if (value.is_string())
        return value.get_ref<const std::string&>();
    if (value.is_null())
        return {};
    return value.dump();
}

std::int64_t asInt(const HalvoJson& value) {
    if (isSignedInteger(value))
        return value.get<std::int64_t>();
    if (value.is_number())
        return truncateToInt(realOf(value));
    const std::string text = halvoTextForm(value);
    const std::string_view digits = stripPlus(trimAscii(text));
    std::int64_t out = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    return out;
}

double asDouble(const HalvoJson& value) {
    if (value.is_number())
        return realOf(value);
    const std::string text = halvoTextForm(value);
    const std::string_view number = stripPlus(trimAscii(text));
    double out = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), out);
    if (error != std::errc() || end != number.data() + number.size())
        return 0.0;
    return out;
}

const HalvoJson& asMap(const HalvoJson& value) {
    if (!value.is_object())
        throw HalvoFormatError(QStringLiteral("Expected JSON object, got %1").arg(QLatin1String(value.type_name())));
    return value;
}

// ---- the reading rules ----------------------------------------------------

const HalvoJson& HalvoRecordReader::value(const char* key) const {
    if (!object_.is_object())
        return kNull;
    // Records are read in about the order the core writes their keys, so the
    // search starts after the key found last.
    const auto& fields = object_.get_ref<const HalvoJson::object_t&>();
    const std::string_view wanted(key);
    const auto* const entries = fields.data();
    const std::size_t n = fields.size();
    for (std::size_t i = 0, at = next_; i < n; ++i, ++at) {
        if (at == n)
            at = 0;
        if (entries[at].first == wanted) {
            next_ = at + 1;
            return entries[at].second;
        }
    }
    return kNull;
}

namespace {

// halvoTextForm as a QString, without copying a text first.
QString textOf(const HalvoJson& value) {
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    }
    return QString::fromStdString(halvoTextForm(value));
}

}  // namespace

QString HalvoRecordReader::text(const char* key) const { return textOf(value(key)); }

bool HalvoRecordReader::truth(const char* key) const {
    const HalvoJson& v = value(key);
    return v.is_boolean() && v.get<bool>();
}

std::optional<std::int64_t> HalvoRecordReader::wholeNumber(const char* key) const {
    const HalvoJson& v = value(key);
    if (!isSignedInteger(v))
        return std::nullopt;
    return v.get<std::int64_t>();
}

std::optional<double> HalvoRecordReader::number(const char* key) const {
    const HalvoJson& v = value(key);
    if (!v.is_number())
        return std::nullopt;
    return realOf(v);
}

QStringList HalvoRecordReader::textList(const char* key) const {
    const HalvoJson& v = value(key);
    QStringList out;
    if (!v.is_array())
        return out;
    out.reserve(static_cast<qsizetype>(v.size()));
    for (const HalvoJson& element : v)
        out.push_back(element.is_null() ? QStringLiteral("null") : textOf(element));
    return out;
}

HalvoJson halvoTextArray(const QStringList& texts) {
    HalvoJson out = HalvoJson::array();
    for (const QString& text : texts)
        out.push_back(text.toStdString());
    return out;
}
