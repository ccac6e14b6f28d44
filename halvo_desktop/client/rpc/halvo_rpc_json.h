// JSON values of the core's protocol and the app's rules for reading them:
// lenient conversions and one reader that every record class reads through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// Keeps key order and tells 2222.0 from 2222, which the protocol relies on.
using HalvoJson = nlohmann::ordered_json;

// ---- parsing ----------------------------------------------------------------

// The value of one JSON text, exactly as HalvoJson::parse(text, nullptr,
// false) gives it (a discarded value when the text is not JSON), built
// several times faster: list replies run to megabytes.
HalvoJson parseHalvoJson(std::string_view text);

// UTF-8 as the standard defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool isStrictUtf8(std::string_view bytes);

// Errors the client raises itself. what() is their text form, a short prefix
// naming the kind, then the message (for logs; users see halvoUserMessage).
class HalvoClientError : public std::exception {
public:
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return text_.c_str(); }

protected:
    HalvoClientError(const char* prefix, QString message);

private:
    QString message_;
    std::string text_;
};

// A value is not of the expected JSON shape.
class HalvoFormatError : public HalvoClientError {
public:
    explicit HalvoFormatError(QString message);
};

// ---- lenient conversions --------------------------------------------------

// A text as it is, null as the empty text, anything else as its compact JSON
// text (5 gives "5", true gives "true").
std::string halvoTextForm(const HalvoJson& value);

// Integers as they are, other numbers truncated, anything else parsed from its
// text as a decimal integer; 0 when nothing usable. Never locale dependent.
std::int64_t asInt(const HalvoJson& value);
// Real numbers as they are, integers converted, anything else parsed from its
// text; 0.0 when nothing usable.
double asDouble(const HalvoJson& value);
// The value itself when it is an object, else HalvoFormatError
// "Expected JSON object, got <type>".
const HalvoJson& asMap(const HalvoJson& value);

// ---- the reading rules ----------------------------------------------------

// Reads the keys of one record. An absent key reads like null; nothing here
// fails except the object rules. Integers beyond the signed 64-bit range are
// parsed by the JSON library as unsigned or real; they read like real numbers.
class HalvoRecordReader {
public:
    // `object` must be a JSON object (asMap of the raw value).
    explicit HalvoRecordReader(const HalvoJson& object) : object_(object) {}
    // The reader keeps a reference: no temporaries.
    explicit HalvoRecordReader(HalvoJson&&) = delete;

    const HalvoJson& value(const char* key) const;

    QString text(const char* key) const;
    // True only for the JSON literal true.
    bool truth(const char* key) const;
    // A JSON integer, else absent (texts of digits and real numbers included).
    std::optional<std::int64_t> wholeNumber(const char* key) const;
    std::int64_t wholeNumber(const char* key, std::int64_t fallback) const {
        return wholeNumber(key).value_or(fallback);
    }
    // Any JSON number as a real, else absent.
    std::optional<double> number(const char* key) const;
    std::int64_t lenientInt(const char* key) const { return asInt(value(key)); }
    double lenientReal(const char* key) const { return asDouble(value(key)); }
    // The text forms of an array's elements (null gives "null"), else empty.
    QStringList textList(const char* key) const;

    // The value read by T::fromJson; a value that is not an object fails the
    // whole reading.
    template <typename T>
    T object(const char* key) const {
        return T::fromJson(asMap(value(key)));
    }
    // Each element by the object rule; a value that is not an array is empty.
    template <typename T>
    QList<T> objectList(const char* key) const {
        return listOf<T>(value(key));
    }

    // The list rule of a whole reply or value.
    template <typename T>
    static QList<T> listOf(const HalvoJson& value) {
        QList<T> out;
        if (!value.is_array())
            return out;
        out.reserve(static_cast<qsizetype>(value.size()));
        for (const HalvoJson& element : value)
            out.push_back(T::fromJson(asMap(element)));
        return out;
    }

private:
    const HalvoJson& object_;
    // Where the next key is looked for first.
    mutable std::size_t next_ = 0;
};

// ---- writing --------------------------------------------------------------

// A JSON array of texts, in order.
HalvoJson halvoTextArray(const QStringList& texts);
