/*
 * Turns JSON values into the C++ and Qt types the client works with, under two policies. asInt and
 * asDouble are lenient: they also parse text, and give zero when that fails. The HalvoRecordReader
 * methods judge by JSON type instead and answer a mismatch with an empty optional, false or an
 * empty list. They fetch through value(), which makes a missing key look the same as a JSON null.
 */
#include "halvo_rpc_json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace {

// value() returns this by reference for a missing key, so it has to outlive every reader.
const HalvoJson kNull;

std::string_view trimAscii(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // All-blank input has already returned, so the second search finds a character and the length
    // is at least 1.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// from_chars takes no "+"; a sign may be given once.
std::string_view stripPlus(std::string_view text) {
    // "+5" becomes "5"; "+-5" stays whole, so from_chars rejects it and the caller falls back to
    // zero.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        return text.substr(1);
    return text;
}

std::int64_t truncateToInt(double value) {
    if (std::isnan(value))
        return 0;
    // 2^63 is exact as a double, but the largest int64 is not, hence >= here. The lower test is a
    // plain < because -2^63 itself fits. Casting a value outside the range would be undefined.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// The JSON library keeps integers above the signed range as unsigned.
bool isSignedInteger(const HalvoJson& value) {
    // Must come first: is_number_integer() is also true for unsigned values, including those too
    // large for int64.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

// Callers check is_number() first. Integers beyond 2^53 may be rounded.
double realOf(const HalvoJson& value) {
    if (value.is_number_float())
        return value.get<double>();
    if (value.is_number_unsigned())
        return static_cast<double>(value.get<std::uint64_t>());
    return static_cast<double>(value.get<std::int64_t>());
}

}  // namespace

// text_ reads message_, and members are initialised in declaration order, so message_ must be
// declared before text_.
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

// Numbers are truncated and clamped, while text must be one whole integer in range: the number
// 42.9 gives 42, the text " +42 " gives 42, the text "42.9" gives 0.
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
    const auto it = object_.find(key);
    return it == object_.end() ? kNull : *it;
}

QString HalvoRecordReader::text(const char* key) const {
    return QString::fromStdString(halvoTextForm(value(key)));
}

bool HalvoRecordReader::truth(const char* key) const {
    const HalvoJson& v = value(key);
    return v.is_boolean() && v.get<bool>();
}

// A float yields nothing even when it is whole, such as 3.0, and so does an integer above the
// int64 maximum.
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
    // A null element becomes the word "null", unlike text(), which gives an empty string for null.
    for (const HalvoJson& element : v)
        out.push_back(QString::fromStdString(element.is_null() ? std::string("null") : halvoTextForm(element)));
    return out;
}

HalvoJson halvoTextArray(const QStringList& texts) {
    HalvoJson out = HalvoJson::array();
    for (const QString& text : texts)
        out.push_back(text.toStdString());
    return out;
}
