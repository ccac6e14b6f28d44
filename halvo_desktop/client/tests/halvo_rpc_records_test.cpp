// The reading rules over JSON literals, every reader's keys, and every
// writer's keys in order. The whole binary runs with a decimal comma in the
// C locale, as the app may.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "client/rpc/halvo_rpc_client.h"
#include "testing/rpc_test_support.h"

namespace {

// Reads `literal` as the value of key "v"; "absent" leaves the key out.
HalvoJson holding(const char* literal) {
    // The word absent is not valid JSON, so it is matched as text before anything is parsed. It
    // gives an empty object, which lets a case tell a missing key apart from a key whose value is
    // null.
    if (std::string_view(literal) == "absent")
        return HalvoJson::object();
    // The nested braces build an object with the single key "v". A malformed literal makes parse
    // throw, so a typing slip in a case table fails the test instead of passing as some other
    // value.
    return HalvoJson{{"v", HalvoJson::parse(literal)}};
}

// Turns the outcome of a read into one comparable string: the message of a HalvoFormatError, or
// "no error". Other exception types are not caught, so they escape to the test framework and fail
// the test there.
std::string formatErrorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const HalvoFormatError& e) {
        return e.message().toStdString();
    }
    // Reached when `read` returned normally. The tables below use this exact text as a marker, and
    // some loops branch on it, so changing the wording means changing them too.
    return "no error";
}

// Initialising this namespace-scope constant is what registers the environment, before main starts
// the tests. GoogleTest takes ownership of the object, so nothing here deletes it. Under a decimal
// comma a locale-bound function such as strtod would stop at the dot of "12.5" and give 12, so the
// fractional cases show up a reader that follows the C locale.
const auto* const kCommaLocale = ::testing::AddGlobalTestEnvironment(new CommaLocaleEnvironment);

}  // namespace

// ---- the rules --------------------------------------------------------------

TEST(ReadingRules, Text) {
    // A JSON string comes back without its quotes, a missing key and null both become empty text,
    // and other values come back as compact JSON. The object case puts "b" before "a" in both
    // columns, so sorting the keys on the way would fail it.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"("x y")", "x y"}, {R"("")", ""},         {"absent", ""},         {"null", ""},
        {"5", "5"},          {"-7", "-7"},          {"2.5", "2.5"},         {"true", "true"},
        {"false", "false"},  {R"(["a",1])", R"(["a",1])"}, {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
        {R"("中文")", "中文"},
    };
    for (const auto& [literal, expected] : cases) {
        const HalvoJson json = holding(literal);
        // The expected bytes are decoded as UTF-8, which the Chinese case depends on. The literal
        // is streamed so that a failure names its case, and EXPECT lets the remaining cases run.
        EXPECT_EQ(HalvoRecordReader(json).text("v"), QString::fromUtf8(expected)) << literal;
    }
}

TEST(ReadingRules, TruthIsOnlyTheLiteralTrue) {
    // No value is coerced to a boolean: the string "true" and the number 1 both read as false, the
    // same as a missing key.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"true", true}, {"false", false}, {R"("true")", false}, {"1", false},
        {"absent", false}, {"null", false}, {"{}", false},
    };
    for (const auto& [literal, expected] : cases) {
        const HalvoJson json = holding(literal);
        EXPECT_EQ(HalvoRecordReader(json).truth("v"), expected) << literal;
    }
}

TEST(ReadingRules, WholeNumberTakesOnlyIntegers) {
    // What counts is how the number is written, not whether its value is whole: 2222.0 and 1e3
    // parse as real numbers and give nothing. The largest accepted value is 2^63 - 1. One more
    // fits an unsigned 64-bit integer but must be refused, since a plain conversion to signed
    // would turn it negative.
    const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
        {"2222", 2222},
        {"-1", -1},
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"2222.0", std::nullopt},
        {"1e3", std::nullopt},
        {R"("2222")", std::nullopt},
        {"absent", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        // Beyond the signed range: read like a real number.
        {"9223372036854775808", std::nullopt},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& [literal, expected] : cases) {
        const HalvoJson json = holding(literal);
        EXPECT_EQ(HalvoRecordReader(json).wholeNumber("v"), expected) << literal;
    }
}

TEST(ReadingRules, NumberTakesAnyJsonNumber) {
    // Integers widen, so 12 reads as 12.0, but a quoted number gives nothing, and absent is kept
    // distinct from 0. The value 9223372036854775808 is 2^63, which a double holds exactly.
    const std::vector<std::pair<const char*, std::optional<double>>> cases = {
        {"12", 12.0},        {"12.5", 12.5},      {"-0.25", -0.25},     {"1e3", 1000.0},
        {"9223372036854775808", 9223372036854775808.0},
        {R"("12.5")", std::nullopt}, {"absent", std::nullopt}, {"null", std::nullopt}, {"true", std::nullopt},
    };
    for (const auto& [literal, expected] : cases) {
        const HalvoJson json = holding(literal);
        // Exact comparison works here because the listed values, such as 12.5 and -0.25, have
        // exact binary forms. A new case with a fraction like 0.1 would rest on the parser and the
        // compiler rounding it alike.
        EXPECT_EQ(HalvoRecordReader(json).number("v"), expected) << literal;
    }
}

TEST(ReadingRules, LenientIntegerAndReal) {
    // One literal feeds both lenient readers because they disagree on some inputs, and a shared
    // row makes the difference visible.
    struct Case {
        const char* literal;
        std::int64_t integer;
        double real;
    };
    // A bare 12.9 is cut to 12 as an integer, while the quoted "12.5" is no integer text and gives
    // 0, though it still reads as 12.5 when real. Spaces around a quoted number are accepted.
    // "1,5" gives 0 both ways even with a decimal comma in the locale. The largest unsigned value
    // is clamped to the signed maximum instead of wrapping to -1.
    const std::vector<Case> cases = {
        {"1024", 1024, 1024.0},       {R"("1024")", 1024, 1024.0}, {R"(" 7 ")", 7, 7.0},
        {"12.9", 12, 12.9},           {R"("12.5")", 0, 12.5},      {R"("1,5")", 0, 0.0},
        {R"("abc")", 0, 0.0},         {"absent", 0, 0.0},          {"null", 0, 0.0},
        {"true", 0, 0.0},             {"[1]", 0, 0.0},
        {"18446744073709551615", std::numeric_limits<std::int64_t>::max(), 18446744073709551615.0},
    };
    for (const Case& c : cases) {
        const HalvoJson json = holding(c.literal);
        const HalvoRecordReader r(json);
        EXPECT_EQ(r.lenientInt("v"), c.integer) << c.literal;
        // This comparison allows a few units in the last place, unlike the exact integer check
        // above it.
        EXPECT_DOUBLE_EQ(r.lenientReal("v"), c.real) << c.literal;
    }
}

TEST(ReadingRules, TextList) {
    // Elements follow their JSON text, so a null inside the list becomes the word "null", whereas
    // a null in place of the list gives an empty list. A value that is not an array also gives an
    // empty list: "a,b" is not split at the comma, and an object with the key "0" is not treated
    // as an array.
    const std::vector<std::pair<const char*, QStringList>> cases = {
        {R"(["a",5])", {"a", "5"}},
        {R"([null,true,1.5,{"k":1},[]])", {"null", "true", "1.5", R"({"k":1})", "[]"}},
        {"[]", {}},
        {"absent", {}},
        {"null", {}},
        {R"("a,b")", {}},
        {R"({"0":"a"})", {}},
    };
    for (const auto& [literal, expected] : cases) {
        const HalvoJson json = holding(literal);
        EXPECT_EQ(HalvoRecordReader(json).textList("v"), expected) << literal;
    }
}

TEST(ReadingRules, ObjectAndObjectListFailOnlyOnAWrongElement) {
    // The same literal is read once as a single object and once as a list of objects, because the
    // two readers differ in what they refuse. The size matters only where the list reads without
    // an error.
    struct Case {
        const char* literal;
        std::string objectError;  // "no error" when it reads
        std::string listError;
        qsizetype listSize;
    };
    // A single object is required, so a missing key is reported as null. The list reader accepts
    // null, text or an object as an empty list and fails only on an element inside a real array:
    // [{"key":"a"},5] throws at the 5, so the good first element is not returned either.
    const std::vector<Case> cases = {
        {R"({"key":"k"})", "no error", "no error", 0},
        {"absent", "Expected JSON object, got null", "no error", 0},
        {"null", "Expected JSON object, got null", "no error", 0},
        {R"("x")", "Expected JSON object, got string", "no error", 0},
        {"[]", "Expected JSON object, got array", "no error", 0},
        {R"([{"key":"a"},{}])", "Expected JSON object, got array", "no error", 2},
        {R"([{"key":"a"},5])", "Expected JSON object, got array", "Expected JSON object, got number", 0},
        {R"([true])", "Expected JSON object, got array", "Expected JSON object, got boolean", 0},
    };
    for (const Case& c : cases) {
        const HalvoJson json = holding(c.literal);
        const HalvoRecordReader r(json);
        // The record that is read gets dropped, since this line and the next compare just the
        // error text.
        EXPECT_EQ(formatErrorOf([&] { r.object<AppSettingDto>("v"); }), c.objectError) << c.literal;
        EXPECT_EQ(formatErrorOf([&] { r.objectList<AppSettingDto>("v"); }), c.listError) << c.literal;
        // The list is read again here outside formatErrorOf, so without this guard an expected
        // format error would leave the test body and skip the remaining cases.
        if (c.listError == "no error") {
            EXPECT_EQ(r.objectList<AppSettingDto>("v").size(), c.listSize) << c.literal;
        }
    }
}

TEST(ReadingRules, KeysReadInAnyOrderAndAgain) {
    const HalvoJson json = HalvoJson::parse(R"({"a":"1","b":"2","c":"3"})");
    // One reader serves all the lookups below, so anything it might carry from one lookup to the
    // next is put to the test.
    const HalvoRecordReader r(json);
    // The sequence goes to the last key, back to the first, repeats it, asks for a missing key and
    // then walks backwards. A lookup that searched only forward from the previous hit would fail
    // at the second read, and the miss on "zz" must not disturb the reads after it.
    const std::vector<std::pair<const char*, const char*>> reads = {
        {"c", "3"}, {"a", "1"}, {"a", "1"}, {"b", "2"}, {"zz", ""}, {"c", "3"}, {"b", "2"}, {"a", "1"},
    };
    for (const auto& [key, expected] : reads)
        EXPECT_EQ(r.text(key), QString::fromUtf8(expected)) << key;
}

// ---- parsing ------------------------------------------------------------------

namespace {

// Same value, same JSON type at every level (unsigned, signed and real
// numbers apart), same key order.
::testing::AssertionResult sameTree(const HalvoJson& a, const HalvoJson& b) {
    // The types are compared first because the library's == compares numbers across kinds: integer
    // 1 equals real 1.0, and signed 1 equals unsigned 1. Without this check a parser could store a
    // number in the wrong kind unnoticed, and wholeNumber would then treat it differently.
    if (a.type() != b.type())
        return ::testing::AssertionFailure() << "JSON types " << static_cast<int>(a.type()) << " against "
                                             << static_cast<int>(b.type()) << " at " << a.dump();
    // Containers are walked by hand, since a plain == on them would hide the same differences in
    // number type further down.
    if (a.is_object() || a.is_array()) {
        // Equal sizes are a precondition of the loop below, which tests only `j` for the end while
        // advancing `i` with it.
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << "sizes differ at " << a.dump();
        auto i = a.begin();
        for (auto j = b.begin(); j != b.end(); ++i, ++j) {
            // The library allows key() on object iterators only and throws for arrays, so
            // is_object must be tested before it. Pairing members by position is what makes a
            // changed key order count as a difference.
            if (a.is_object() && i.key() != j.key())
                return ::testing::AssertionFailure() << "key " << i.key() << " against " << j.key();
            // The first difference ends the walk and is passed up unchanged, so the message
            // describes the innermost spot. The recursion takes one call per nesting level, about
            // 3000 for the deep case further down.
            if (auto inner = sameTree(*i, *j); !inner)
                return inner;
        }
        return ::testing::AssertionSuccess();
    }
    // Negative zero equals zero under ==, so the sign bit is compared separately. This keeps -0.0
    // and 0.0 apart.
    if (a.is_number_float() && std::signbit(a.get<double>()) != std::signbit(b.get<double>()))
        return ::testing::AssertionFailure() << "signs differ at " << a.dump();
    // Besides the value, the written form must match, so two leaves that compare equal still
    // differ if they would be sent out differently.
    if (a != b || a.dump() != b.dump())
        return ::testing::AssertionFailure() << a.dump() << " against " << b.dump();
    return ::testing::AssertionSuccess();
}

// Uses the library's own parser as the reference, so the tables below list inputs without expected
// results. Both outcomes are covered: text the library rejects must be rejected, and text it
// accepts must give the same tree.
void expectParsedAsTheLibraryDoes(std::string_view text) {
    // The null argument means no parse callback, and false turns exceptions off, so invalid text
    // comes back as a discarded value that can be tested like the other result.
    const HalvoJson expected = HalvoJson::parse(text, nullptr, false);
    const HalvoJson got = parseHalvoJson(text);
    if (expected.is_discarded()) {
        EXPECT_TRUE(got.is_discarded()) << text << " gave " << got.dump();
        // A rejected text has no tree to compare, so the check ends here.
        return;
    }
    // A fatal assertion leaves only this helper, so a caller looping over cases goes on to the
    // next one. It also keeps sameTree from being run on a discarded value.
    ASSERT_FALSE(got.is_discarded()) << text;
    EXPECT_TRUE(sameTree(got, expected)) << text;
}

}  // namespace

TEST(Parsing, GivesWhatTheJsonLibraryGives) {
    using namespace std::string_view_literals;
    // The views carry their own length, which the two entries with the sv suffix need: as plain C
    // strings they would end at the embedded NUL, and the bytes after it would go untested. The
    // number rows sit on the edges where the library changes storage: 9223372036854775807 is the
    // last signed value, 18446744073709551615 the last unsigned one, and 18446744073709551616
    // becomes a real number. For repeated keys, whatever the library does is the expected result.
    const std::vector<std::string_view> cases = {
        // escapes and characters
        R"({"s":"\"\\\/\b\f\n\r\t","u":"\u00e9\u4e2d\u0041","raw":"中文 😀 é","del":"")"
        "\x7f"
        R"("})",
        R"({"pair":"\ud83d\ude00","upper":"\uD834\uDD1E","nul":"a\u0000b"})",
        R"({"lone_high":"\ud800"})", R"({"lone_low":"\udc00"})", R"({"high_then_letter":"\ud800\u0041"})",
        R"({"bad_escape":"\x"})", R"({"short_escape":"\u12"})",
        "{\"control\":\"a\x01b\"}", "{\"tab\":\"a\tb\"}",
        // numbers
        R"({"n":[0,-0,-0.0,0.0,-0e5,1,-1,2222,2222.0,1e2,1E+2,1.5e-3,-1.5E-7,0.1,1e-400,4.9e-324,2.2250738585072011e-308,1.7976931348623157e308]})",
        R"({"n":[9223372036854775807,9223372036854775808,18446744073709551615,-9223372036854775808]})",
        R"({"n":[18446744073709551616,-9223372036854775809,123456789012345678901234567890,-123456789012345678901234567890]})",
        "-0", "[-0]", R"({"a":-0})", R"({"a":-0 })", R"({"id":"2026-01-02","u":"5f0e-0a1b"})",
        R"({"n":1e400})", R"({"n":-1e400})", R"({"n":01})", R"({"n":1.})", R"({"n":.5})", R"({"n":+1})", R"({"n":-})",
        R"({"n":0x10})", R"({"n":NaN})", R"({"n":Infinity})",
        // null against absent, duplicates, shapes
        R"({"a":null})", "{}", "[]", R"({"a":{},"b":[],"c":[{}],"d":[[[]]]})",
        R"({"a":1,"b":2,"a":3})", R"({"a":{"x":1},"a":{"y":2}})", R"([{"k":1,"k":null}])",
        R"("text")", "5", "true", "false", "null", R"([1,"a",null,true,{"b":[]}])",
        " \t {\"a\" : [ 1 , 2 ] } \t ",
        // not JSON
        "", " ", "{", "}", R"({"a":1,})", "[1,2,]", R"({"a":1} x)", R"({"a":1}{"b":2})", R"({"a" 1})",
        R"({a:1})", R"({'a':1})", R"({"a":tru})", R"({"a":nul})", "[1]]", "/* c */ {}", "{} // c",
        "{\"a\":1}\0"sv, "\0{}"sv, "\xEF\xBB\xBF{\"bom\":1}",
    };
    for (const std::string_view text : cases)
        expectParsedAsTheLibraryDoes(text);

    // Nesting past the fast parser's depth limit.
    const std::string deep = std::string(3000, '[') + std::string(3000, ']');
    expectParsedAsTheLibraryDoes(deep);
    // One closing bracket is missing, so this text must be rejected at the same depth at which the
    // balanced one is accepted. Together they show that deep input is really parsed to its end.
    const std::string unclosed = std::string(3000, '[') + std::string(2999, ']');
    expectParsedAsTheLibraryDoes(unclosed);
}

TEST(Parsing, AListReplyAsTheCoreWritesIt) {
    HalvoJson servers = HalvoJson::array();
    for (int i = 0; i < 2000; ++i) {
        // Each record mixes what a long reply can contain. The id keeps a fixed width, as its tail
        // runs from 100000000000 to 100000001999. The name forces escapes for a quote, a backslash
        // and a tab beside multi-byte characters, and the cpu value gives real numbers with varied
        // digits, starting from 0.0.
        servers.push_back({{"id", "5f0e0a1b-0000-4000-8000-" + std::to_string(100000000000 + i)},
                           {"name", "服务器-" + std::to_string(i) + " \"q\" \\ \t"},
                           {"port", 22 + i},
                           {"cpu", i * 0.37},
                           {"monitor_enabled", i % 2 == 0},
                           {"note", nullptr},
                           {"tags", {"a", "b", "😀"}}});
    }
    const HalvoJson reply = {{"id", 7}, {"result", servers}};
    // The compact and the indented form hold the same data, so the second call adds line breaks
    // and spaces between the tokens at full size.
    expectParsedAsTheLibraryDoes(reply.dump());
    expectParsedAsTheLibraryDoes(reply.dump(2));
}

TEST(Parsing, StrictUtf8) {
    using namespace std::string_view_literals;
    // The accepted row ends with F4 8F BF BF, which is U+10FFFF, the last code point, and the
    // refused F4 90 80 80 is the one right after it. The final entry has a complete three-byte
    // character in its buffer but a view of 3 bytes, "x" plus two, so the check must stop at the
    // view's length and not look at the byte beyond.
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"", true},
        {"plain ascii {}", true},
        {"\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},
        {"a\0b"sv, true},
        {"\xC0\x80", false},          // overlong NUL
        {"\xE0\x80\xAF", false},      // overlong slash
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE4\xB8", false},          // cut short
        {"\x80", false},              // a lone continuation byte
        {"\xFF", false},
        {std::string_view("x\xE4\xB8\xAD", 3), false},
    };
    // The bytes are shown in hex on failure, because invalid sequences and NULs would not print
    // readably.
    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ(isStrictUtf8(bytes), valid) << QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toHex().toStdString();
}

// ---- inventory readers --------------------------------------------------------

TEST(InventoryReaders, EveryKeyLandsInItsField) {
    // The text values differ from one another, so two swapped text fields would fail the
    // comparison. Port 2201 is used because 22 is what a missing port reads as. The two timestamps
    // have no counterpart in the expected record: extra keys are ignored.
    const ServerDto server = ServerDto::fromJson(HalvoJson::parse(R"({
        "id":"s1","name":"web","host":"10.0.0.1","port":2201,"username":"ops","auth_type":"key",
        "has_auth_secret":true,"customer_id":"c1","customer_name":"客户","project_id":"p1",
        "project_name":"项目","environment":"prod","monitor_enabled":true,"tags":["a","b"],"note":"n",
        "created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z"})"));
    // Fields are named here, while most records below are filled by position. Those positional
    // lists depend on the declaration order of the members, so reordering two members of the same
    // type would shift values without a compile error. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(server, (ServerDto{.id = "s1", .name = "web", .host = "10.0.0.1", .port = 2201, .username = "ops",
                                 .authType = "key", .hasAuthSecret = true, .customerId = "c1",
                                 .customerName = "客户", .projectId = "p1", .projectName = "项目",
                                 .environment = "prod", .monitorEnabled = true, .tags = {"a", "b"}, .note = "n"}));

    EXPECT_EQ(CustomerDto::fromJson(HalvoJson::parse(R"({"id":"c","name":"n","contact":"t","note":"o"})")),
              (CustomerDto{"c", "n", "t", "o"}));
    EXPECT_EQ(ProjectDto::fromJson(HalvoJson::parse(
                  R"({"id":"p","customer_id":"c","customer_name":"cn","name":"n","description":"d"})")),
              (ProjectDto{"p", "c", "cn", "n", "d"}));
    EXPECT_EQ(ServiceDto::fromJson(HalvoJson::parse(R"({
        "id":"v","server_id":"s","server_name":"sn","name":"nginx","type":"systemd","port":443,
        "deploy_path":"/srv","log_path":"/var/log","status_command":"st","start_command":"sa",
        "stop_command":"so","restart_command":"re","note":"no"})")),
              (ServiceDto{"v", "s", "sn", "nginx", "systemd", 443, "/srv", "/var/log", "st", "sa", "so", "re", "no"}));
    EXPECT_EQ(AppSettingDto::fromJson(HalvoJson::parse(R"({"key":"k","value":"v","updated_at":"t"})")),
              (AppSettingDto{"k", "v", "t"}));
    EXPECT_EQ(OperationResultDto::fromJson(HalvoJson::parse(R"({"operation_id":"o","status":"s","message":"m"})")),
              (OperationResultDto{"o", "s", "m"}));
}

TEST(InventoryReaders, LenientDefaults) {
    struct Case {
        const char* json;
        std::int64_t port;
        QStringList tags;
        bool hasAuthSecret;
    };
    // The port falls back to 22 unless the JSON holds a true integer: "2222" and 2222.0 both give
    // 22, which matches the wholeNumber rule and not the lenient one. Tags follow the text list
    // rule, so the 5 becomes "5" and a plain string gives no tags.
    const std::vector<Case> cases = {
        {"{}", 22, {}, false},
        {R"({"port":"2222","tags":null,"has_auth_secret":"true"})", 22, {}, false},
        {R"({"port":2222.0,"tags":["a",5]})", 22, {"a", "5"}, false},
        {R"({"port":null,"tags":"a"})", 22, {}, false},
    };
    for (const Case& c : cases) {
        const ServerDto s = ServerDto::fromJson(HalvoJson::parse(c.json));
        EXPECT_EQ(s.port, c.port) << c.json;
        EXPECT_EQ(s.tags, c.tags) << c.json;
        EXPECT_EQ(s.hasAuthSecret, c.hasAuthSecret) << c.json;
        EXPECT_TRUE(s.customerId.isEmpty()) << c.json;
    }
    // A service without a port reads as 0, unlike a server, whose missing port reads as 22.
    EXPECT_EQ(ServiceDto::fromJson(HalvoJson::object()).port, 0);
    // Reading an empty object must give the same record as default construction, so the member
    // defaults and the reader's fallbacks have to be changed together.
    EXPECT_EQ(ServiceDto::fromJson(HalvoJson::object()), ServiceDto{});
    // Qt treats a null and an empty QString as equal, so this checks that the text is empty and
    // not which of the two it is.
    EXPECT_EQ(CustomerDto::fromJson(HalvoJson::parse(R"({"name":null})")).name, QString());
}

// ---- operation readers ----------------------------------------------------------

TEST(OperationReaders, ScansAndMetrics) {
    const HalvoJson job = HalvoJson::parse(R"({"id":"j","server_id":"s","server_name":"sn","scan_type":"manual",
        "status":"success","started_at":"a","finished_at":"b","duration_ms":1200,"error_message":"e"})");
    const ScanJobDto expectedJob{"j", "s", "sn", "manual", "success", "a", "b", 1200, "e"};
    EXPECT_EQ(ScanJobDto::fromJson(job), expectedJob);
    // A duration that is not an integer is dropped, not rounded to 12.
    EXPECT_EQ(ScanJobDto::fromJson(HalvoJson::parse(R"({"duration_ms":12.5})")).durationMs, std::nullopt);

    const HalvoJson snapshot = HalvoJson::parse(R"({"id":"m","server_id":"s","server_name":"sn","cpu_usage":12,
        "memory_total":8000,"memory_used":4000,"disk_total":100,"disk_used":50,"load_average":"0.1 0.2 0.3",
        "uptime":"3 days","collected_at":"c"})");
    // The cpu usage is written as the integer 12 and expected as 12.0, because that field takes
    // any JSON number, while the memory and disk fields take integers.
    const MetricSnapshotDto expectedSnapshot{"m", "s", "sn", 12.0, 8000, 4000, 100, 50, "0.1 0.2 0.3", "3 days", "c"};
    EXPECT_EQ(MetricSnapshotDto::fromJson(snapshot), expectedSnapshot);

    struct NumberCase {
        const char* json;
        std::optional<double> cpu;
        std::optional<std::int64_t> memoryTotal;
    };
    // Quoted numbers are refused for both kinds of field. A fraction is fine for the cpu, 12.5,
    // but leaves the memory total empty, as with 1.5.
    const std::vector<NumberCase> numbers = {
        {R"({"cpu_usage":12.5,"memory_total":1})", 12.5, 1},
        {R"({"cpu_usage":"12.5","memory_total":1.5})", std::nullopt, std::nullopt},
        {R"({"memory_total":"8000"})", std::nullopt, std::nullopt},
        {"{}", std::nullopt, std::nullopt},
    };
    for (const NumberCase& c : numbers) {
        const MetricSnapshotDto m = MetricSnapshotDto::fromJson(HalvoJson::parse(c.json));
        EXPECT_EQ(m.cpuUsage, c.cpu) << c.json;
        EXPECT_EQ(m.memoryTotal, c.memoryTotal) << c.json;
    }

    // Holds a JSON value already built, so the cases can combine the job and snapshot from above.
    // The snapshot flag counts only for rows that read without an error.
    struct ResultCase {
        HalvoJson json;
        std::string error;
        bool hasSnapshot;
    };
    // The job is required and the snapshot is optional: a snapshot that is null or missing gives
    // an empty optional, but one of the wrong type is an error and is not skipped. A missing job
    // and a null job give the same message.
    const std::vector<ResultCase> results = {
        {{{"job", job}, {"snapshot", snapshot}}, "no error", true},
        {{{"job", job}, {"snapshot", nullptr}}, "no error", false},
        {{{"job", job}}, "no error", false},
        {{{"job", job}, {"snapshot", "x"}}, "Expected JSON object, got string", false},
        {{{"snapshot", snapshot}}, "Expected JSON object, got null", false},
        {{{"job", nullptr}}, "Expected JSON object, got null", false},
    };
    for (const ResultCase& c : results) {
        EXPECT_EQ(formatErrorOf([&] { ScanResultDto::fromJson(c.json); }), c.error) << c.json.dump();
        if (c.error == "no error") {
            // The result is read a second time because formatErrorOf keeps only the error text.
            const ScanResultDto r = ScanResultDto::fromJson(c.json);
            EXPECT_EQ(r.job, expectedJob);
            EXPECT_EQ(r.snapshot.has_value(), c.hasSnapshot) << c.json.dump();
            if (c.hasSnapshot) {
                EXPECT_EQ(*r.snapshot, expectedSnapshot);
            }
        }
    }
}

TEST(OperationReaders, AuditLog) {
    const OperationLogDto log = OperationLogDto::fromJson(HalvoJson::parse(R"({"id":"l","actor_type":"agent",
        "actor_id":"a","agent_name":"HalvoAgent","task_id":"t","server_id":"s","server_name":"sn","customer_id":"c",
        "customer_name":"cn","project_id":"p","project_name":"pn","operation_type":"ssh.exec","command":"uptime",
        "source_path":"/a","target_path":"/b","exit_code":0,"stdout_summary":"out","stderr_summary":"err",
        "status":"success","risk_level":"low","reason":"r","started_at":"t0","finished_at":"t1","duration_ms":5})"));
    // The customer and project appear by name only: their ids "c" and "p" are in the JSON but not
    // in the expected record. The exit code 0 must arrive as a present value.
    EXPECT_EQ(log, (OperationLogDto{"l", "agent", "a", "HalvoAgent", "t", "s", "sn", "cn", "pn", "ssh.exec", "uptime",
                                    "/a", "/b", 0, "out", "err", "success", "low", "r", "t0", "t1", 5}));
    // With no keys at all, the exit code and duration stay empty. This matters because 0 is a real
    // exit code, and a default of 0 would look like a command that had finished successfully.
    const OperationLogDto bare = OperationLogDto::fromJson(HalvoJson::object());
    EXPECT_EQ(bare.exitCode, std::nullopt) << "absent, not 0";
    EXPECT_EQ(bare.durationMs, std::nullopt);
}

TEST(OperationReaders, ShellsAndEvents) {
    // Only the session id and the first output are kept from this reply, and the connection
    // details beside them are ignored.
    EXPECT_EQ(SSHShellOpenResultDto::fromJson(HalvoJson::parse(
                  R"({"session_id":"rpc-1","server_id":"s","server_name":"n","host":"h","port":22,"username":"u","output":"$ "})")),
              (SSHShellOpenResultDto{"rpc-1", "$ "}));
    // The closed flag follows the strict truth rule, so "true" in quotes leaves the shell open. An
    // empty object reads as a default record.
    const std::vector<std::pair<const char*, SSHShellOutputDto>> outputs = {
        {R"({"session_id":"rpc-1","output":"ls\r\n","closed":true,"error":"eof"})", {"rpc-1", "ls\r\n", true, "eof"}},
        {R"({"session_id":"rpc-1","closed":"true"})", {"rpc-1", "", false, ""}},
        {"{}", {}},
    };
    for (const auto& [json, expected] : outputs)
        EXPECT_EQ(SSHShellOutputDto::fromJson(HalvoJson::parse(json)), expected) << json;

    // Progress uses the lenient number rules: "1024" in quotes counts as 1024, the unreadable "x"
    // becomes 0, and "12.5" works for the percentage.
    const std::vector<std::pair<const char*, SFTPProgressDto>> progress = {
        {R"({"task_id":"t","bytes_transferred":512,"total_bytes":2048,"percent":25,"done":false})", {"t", 512, 2048, 25.0}},
        {R"({"task_id":"t","bytes_transferred":"1024","total_bytes":"x","percent":"12.5"})", {"t", 1024, 0, 12.5}},
        {R"({"task_id":"t"})", {"t", 0, 0, 0.0}},
    };
    for (const auto& [json, expected] : progress)
        EXPECT_EQ(SFTPProgressDto::fromJson(HalvoJson::parse(json)), expected) << json;
}

TEST(OperationReaders, SftpServiceActionsRiskAndTokens) {
    // The fallback "low" applies when the level is missing or null. An empty string is kept as it
    // is, so code that uses the level can still meet an empty one, and the number 2 becomes the
    // text "2".
    const std::vector<std::pair<const char*, const char*>> levels = {
        {"{}", "low"}, {R"({"level":null})", "low"}, {R"({"level":""})", ""}, {R"({"level":"high"})", "high"},
        {R"({"level":2})", "2"},
    };
    for (const auto& [json, level] : levels)
        EXPECT_EQ(CommandRiskDto::fromJson(HalvoJson::parse(json)).level, QString::fromUtf8(level)) << json;

    const HalvoJson sftp = HalvoJson::parse(R"({"operation_id":"o","server_id":"s","server_name":"sn",
        "operation":"ls","status":"success","risk":{"level":"medium","matched_rules":["x"],"confirmation_required":true},
        "source_path":"/a","target_path":"/b","message":"m",
        "entries":[{"name":"f","path":"/a/f","is_dir":false,"size":10,"mode":"-rw-r--r--","modified_at":"t"},
                   {"name":"d","path":"/a/d","is_dir":true,"mode":"drwxr-xr-x","modified_at":"t"}],
        "audit_log":{"id":"l"}})");
    const SFTPOperationResultDto read = SFTPOperationResultDto::fromJson(sftp);
    // The risk is reduced to its level. The directory entry has no size in the JSON and reads as
    // 0, so a size of 0 does not tell an empty file from an entry whose size was not sent.
    EXPECT_EQ(read, (SFTPOperationResultDto{"o", "sn", "ls", "success", {"medium"}, "/a", "/b", "m",
                                            {{"f", "/a/f", false, 10, "-rw-r--r--", "t"},
                                             {"d", "/a/d", true, 0, "drwxr-xr-x", "t"}}}));

    const HalvoJson service = HalvoJson::parse(R"({"operation_id":"o","server_id":"s","server_name":"sn",
        "service_id":"v","service_name":"nginx","action":"restart","command":"systemctl restart nginx",
        "status":"success","risk":{},"exit_code":0,"stdout":"out","stderr":"err","message":"m","audit_log":{}})");
    // The empty risk object is enough to read and gives "low". The exit code is in the JSON but
    // not in the expected record.
    EXPECT_EQ(ServiceOperationResultDto::fromJson(service),
              (ServiceOperationResultDto{"o", "sn", "nginx", "restart", "systemctl restart nginx", "success", {"low"},
                                         "out", "err", "m"}));

    // What a result needs to be read at all.
    struct Case {
        const char* name;
        std::function<void()> read;
        std::string error;
    };
    // The JSON is taken by value, so the change is made to a copy and the shared sample stays
    // intact for the cases that follow. The key is overwritten if present and added otherwise.
    const auto with = [](HalvoJson json, const char* key, HalvoJson value) {
        json[key] = std::move(value);
        return json;
    };
    const auto without = [](HalvoJson json, const char* key) {
        json.erase(key);
        return json;
    };
    // The lambdas run later, in the loop below, and refer to the samples and helpers of this test,
    // which are still alive there. The audit log must be an object although it does not appear in
    // the expected records above, so leaving it out makes the whole result unreadable. Null
    // entries, by contrast, read as an empty list.
    const std::vector<Case> cases = {
        {"sftp entries null", [&] { EXPECT_TRUE(SFTPOperationResultDto::fromJson(with(sftp, "entries", nullptr)).entries.isEmpty()); }, "no error"},
        {"sftp without audit_log", [&] { SFTPOperationResultDto::fromJson(without(sftp, "audit_log")); }, "Expected JSON object, got null"},
        {"sftp without risk", [&] { SFTPOperationResultDto::fromJson(without(sftp, "risk")); }, "Expected JSON object, got null"},
        {"sftp entry not an object", [&] { SFTPOperationResultDto::fromJson(with(sftp, "entries", HalvoJson::parse("[1]"))); }, "Expected JSON object, got number"},
        {"service without audit_log", [&] { ServiceOperationResultDto::fromJson(without(service, "audit_log")); }, "Expected JSON object, got null"},
        {"service risk a text", [&] { ServiceOperationResultDto::fromJson(with(service, "risk", "high")); }, "Expected JSON object, got string"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatErrorOf(c.read), c.error) << c.name;

    EXPECT_EQ(AuthTokenVaultDto::fromJson(HalvoJson::parse(R"({"exists":true,"access_token":"a","refresh_token":"r"})")),
              (AuthTokenVaultDto{true, "a", "r"}));
    // Without the "exists" key the vault reads as not existing even though a token is present, so
    // the flag is not derived from the tokens.
    EXPECT_EQ(AuthTokenVaultDto::fromJson(HalvoJson::parse(R"({"access_token":"a"})")), (AuthTokenVaultDto{false, "a", ""}));
}

// ---- agent readers --------------------------------------------------------------

TEST(AgentReaders, EnginesDiscoverySessionsMemories) {
    const AgentEngineListDto list = AgentEngineListDto::fromJson(HalvoJson::parse(R"({"engines":[
        {"id":"eng_1","label":"GPT","type":"api","protocol":"openai","base_url":"https://x","model":"m","cli_path":"",
         "has_key":true},{"id":"eng_2","type":"cli","cli_path":"/usr/bin/claude"}],"active_id":"eng_1"})"));
    // The second engine leaves out most keys, which read as empty text, and its missing key flag
    // as false. The active id is copied as text.
    EXPECT_EQ(list, (AgentEngineListDto{{{"eng_1", "GPT", "api", "openai", "https://x", "m", "", true},
                                         {"eng_2", "", "cli", "", "", "", "/usr/bin/claude", false}},
                                        "eng_1"}));
    // A null engine list is treated as empty, and the active id is still kept, so it can name an
    // engine that is not in the list.
    EXPECT_EQ(AgentEngineListDto::fromJson(HalvoJson::parse(R"({"engines":null,"active_id":"eng_1"})")),
              (AgentEngineListDto{{}, "eng_1"}));
    // A list element of the wrong type fails the whole reply and is not skipped.
    EXPECT_EQ(formatErrorOf([] { AgentEngineListDto::fromJson(HalvoJson::parse(R"({"engines":["eng_1"]})")); }),
              "Expected JSON object, got string");

    EXPECT_EQ(AgentEngineTestResultDto::fromJson(HalvoJson::parse(R"({"ok":"true","message":"m"})")),
              (AgentEngineTestResultDto{false, "m"}));
    EXPECT_EQ(DiscoverLocalResultDto::fromJson(HalvoJson::parse(
                  R"({"discovered":[{"name":"claude","path":"/bin/claude","version":"1.0","kind":"claude"}]})")),
              (DiscoverLocalResultDto{{{"/bin/claude", "1.0", "claude"}}}));
    EXPECT_TRUE(DiscoverLocalResultDto::fromJson(HalvoJson::object()).discovered.isEmpty());
    // The message count is text here and causes no error, and a missing session id reads as empty.
    EXPECT_EQ(AgentSessionInfoDto::fromJson(HalvoJson::parse(R"({"title":"t","message_count":"many"})")).sessionId,
              QString());
    EXPECT_EQ(AgentSessionInfoDto::fromJson(HalvoJson::parse(R"({"session_id":"sess_1"})")).sessionId,
              QStringLiteral("sess_1"));
    // Five of the seven keys are expected back. The memory's own id and its creation time are left
    // out of the record.
    EXPECT_EQ(AgentMemoryDto::fromJson(HalvoJson::parse(R"({"id":"x","server_id":"s","server_name":"sn","key":"k",
        "content":"c","created_at":"t0","updated_at":"t1"})")),
              (AgentMemoryDto{"s", "sn", "k", "c", "t1"}));
}

TEST(AgentReaders, EventsOfEveryType) {
    // Builds an expected event from the two fields that the cases share, then lets `fill` set what
    // is special to one type. Fields not set keep their defaults, so comparing whole records also
    // shows that nothing else was filled from the JSON.
    const auto event = [](const char* type, const std::function<void(AgentEventDto&)>& fill = {}) {
        AgentEventDto e;
        e.sessionId = QStringLiteral("sess_1");
        e.type = QString::fromUtf8(type);
        // The default argument is an empty std::function, and calling one throws, so event types
        // without extra fields need this test.
        if (fill)
            fill(e);
        return e;
    };
    // Keys without an expected field, such as the round, the arguments and the error's reason,
    // must not upset the read. In the proposed tool call, mutating is 1 and auto_approved is the
    // string "true". Both stay false under the strict truth rule, so a loosely typed flag does not
    // count as an approval.
    const std::vector<std::pair<const char*, AgentEventDto>> cases = {
        {R"({"session_id":"sess_1","type":"assistant_delta","text":"你好","round":1})",
         event("assistant_delta", [](auto& e) { e.text = QStringLiteral("你好"); })},
        {R"({"session_id":"sess_1","type":"tool_result","step_id":"step_2","status":"ok","content":"{\"a\":1}",
             "tool":"run_command","display":"uptime","command":"uptime","risk_level":"low","mutating":true,
             "auto_approved":true,"server_id":"s1"})",
         event("tool_result",
               [](auto& e) {
                   e.stepId = "step_2";
                   e.tool = "run_command";
                   e.display = "uptime";
                   e.command = "uptime";
                   e.riskLevel = "low";
                   e.mutating = true;
                   e.autoApproved = true;
                   e.status = "ok";
                   // The content arrives as a JSON string that itself holds JSON. One level of
                   // escaping is removed, and the inner text is kept as text and not parsed.
                   e.content = R"({"a":1})";
                   e.serverId = "s1";
               })},
        {R"({"session_id":"sess_1","type":"tool_proposed","mutating":1,"auto_approved":"true","arguments":{"x":1}})",
         event("tool_proposed")},
        {R"({"session_id":"sess_1","type":"error","message":"boom","reason":"r"})",
         event("error", [](auto& e) { e.message = "boom"; })},
        {R"({"session_id":"sess_1","type":"done","round":3})", event("done")},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(AgentEventDto::fromJson(HalvoJson::parse(json)), expected) << json;
}

// ---- writers ----------------------------------------------------------------------

TEST(Writers, EveryRequestWritesExactlyItsKeysInOrder) {
    // The requests are filled by position, so these lines also depend on the order in which the
    // members are declared.
    CreateServerRequest createServer{"web", "10.0.0.1", 2222, "ops", "password", "pw", "c1", "p1", "prod",
                                     {"a", "b"}, "n", true};
    // The host has spaces around it and is expected back with them: the writer does not trim.
    // Empty texts, an empty tag list and false flags are written out too, not left out.
    UpdateServerRequest updateServer{"s1", "web", " h ", 22, "ops", "key", "", false, "", "", "", {}, "", false};
    // Port 0 is expected in the output as 0 and not as null.
    CreateServiceRequest createService{"s1", "nginx", "systemd", 0, "/srv", "/log", "st", "sa", "so", "re", "n"};
    UpdateServiceRequest updateService{"v1", "s1", "nginx", "systemd", 443, "/srv", "/log", "st", "sa", "so", "re", "n"};
    // Only two fields are set here, to show the defaults of the others: unset texts are written as
    // "" and unset numbers as null. The scan after it fills those numbers, and they appear as
    // plain values.
    RecordScanRequest liveScan;
    liveScan.serverId = "s1";
    liveScan.scanType = "manual";
    RecordScanRequest explicitScan{"s1", "manual", "success", "t0", "t1", 5, "", 12.5, 1, 2, 3, 4, "0.1", "up", "t2"};
    SFTPOperationRequest sftp{"s1", "upload", "/r", "/l", "/t", "user", "u1", "", "task", "why", 600, true};
    ServiceOperationRequest service{"s1", "v1", "nginx", "logs", 200, "agent", "", "HalvoAgent", "sess_1", "", 3600, false};

    // The expected text fixes the order of the keys as well as their values, so reordering a
    // writer's keys fails here. The default filters show a limit of 100. In the shell input, the
    // C++ string holds a real carriage return, while the raw string holds the two characters of
    // its JSON escape. The cpu value 12.5 must keep its dot under the decimal comma.
    const std::vector<std::pair<HalvoJson, const char*>> cases = {
        {createServer.toJson(),
         R"({"name":"web","host":"10.0.0.1","port":2222,"username":"ops","auth_type":"password","secret":"pw","customer_id":"c1","project_id":"p1","environment":"prod","tags":["a","b"],"note":"n","monitor_enabled":true})"},
        {updateServer.toJson(),
         R"({"id":"s1","name":"web","host":" h ","port":22,"username":"ops","auth_type":"key","secret":"","clear_auth":false,"customer_id":"","project_id":"","environment":"","tags":[],"note":"","monitor_enabled":false})"},
        {DeleteServerRequest{"s1"}.toJson(), R"({"id":"s1"})"},
        {CreateCustomerRequest{"客户", "张三", ""}.toJson(), R"({"name":"客户","contact":"张三","note":""})"},
        {UpdateCustomerRequest{"c1", "n", "t", "o"}.toJson(), R"({"id":"c1","name":"n","contact":"t","note":"o"})"},
        {CreateProjectRequest{"c1", "n", "d"}.toJson(), R"({"customer_id":"c1","name":"n","description":"d"})"},
        {UpdateProjectRequest{"p1", "c1", "n", "d"}.toJson(), R"({"id":"p1","customer_id":"c1","name":"n","description":"d"})"},
        {createService.toJson(),
         R"({"server_id":"s1","name":"nginx","type":"systemd","port":0,"deploy_path":"/srv","log_path":"/log","status_command":"st","start_command":"sa","stop_command":"so","restart_command":"re","note":"n"})"},
        {updateService.toJson(),
         R"({"id":"v1","server_id":"s1","name":"nginx","type":"systemd","port":443,"deploy_path":"/srv","log_path":"/log","status_command":"st","start_command":"sa","stop_command":"so","restart_command":"re","note":"n"})"},
        {SetAppSettingRequest{"ui.language", "en"}.toJson(), R"({"key":"ui.language","value":"en"})"},
        {liveScan.toJson(),
         R"({"server_id":"s1","scan_type":"manual","status":"","started_at":"","finished_at":"","duration_ms":null,"error_message":"","cpu_usage":null,"memory_total":null,"memory_used":null,"disk_total":null,"disk_used":null,"load_average":"","uptime":"","collected_at":""})"},
        {explicitScan.toJson(),
         R"({"server_id":"s1","scan_type":"manual","status":"success","started_at":"t0","finished_at":"t1","duration_ms":5,"error_message":"","cpu_usage":12.5,"memory_total":1,"memory_used":2,"disk_total":3,"disk_used":4,"load_average":"0.1","uptime":"up","collected_at":"t2"})"},
        {ScanJobFilter{}.toJson(), R"({"server_id":"","scan_type":"","status":"","limit":100})"},
        {ScanJobFilter{"s1", "manual", "failed", 500}.toJson(), R"({"server_id":"s1","scan_type":"manual","status":"failed","limit":500})"},
        {MetricSnapshotFilter{}.toJson(), R"({"server_id":"","limit":100})"},
        {OperationLogFilter{}.toJson(),
         R"({"server_id":"","customer_id":"","project_id":"","actor_type":"","actor_id":"","agent_name":"","task_id":"","operation_type":"","status":"","risk_level":"","limit":100})"},
        {OperationLogFilter{"s", "c", "p", "at", "ai", "an", "t", "ot", "st", "rl", 7}.toJson(),
         R"({"server_id":"s","customer_id":"c","project_id":"p","actor_type":"at","actor_id":"ai","agent_name":"an","task_id":"t","operation_type":"ot","status":"st","risk_level":"rl","limit":7})"},
        {SSHShellOpenRequest{"s1", 120, 32, 20}.toJson(), R"({"server_id":"s1","cols":120,"rows":32,"timeout_seconds":20})"},
        {SSHShellWriteRequest{"rpc-1", "ls\r"}.toJson(), R"({"session_id":"rpc-1","input":"ls\r"})"},
        {SSHShellResizeRequest{"rpc-1", 80, 24}.toJson(), R"({"session_id":"rpc-1","cols":80,"rows":24})"},
        {SSHShellCloseRequest{"rpc-1"}.toJson(), R"({"session_id":"rpc-1"})"},
        {sftp.toJson(),
         R"({"server_id":"s1","operation":"upload","remote_path":"/r","local_path":"/l","target_path":"/t","actor_type":"user","actor_id":"u1","agent_name":"","task_id":"task","reason":"why","timeout_seconds":600,"confirm_risk":true})"},
        {service.toJson(),
         R"({"server_id":"s1","service_id":"v1","service_name":"nginx","action":"logs","lines":200,"actor_type":"agent","actor_id":"","agent_name":"HalvoAgent","task_id":"sess_1","reason":"","timeout_seconds":3600,"confirm_risk":false})"},
        {SetAgentEngineRequest{"", "GPT", "api", "openai", "https://x", "m", "", "sk-1"}.toJson(),
         R"({"id":"","label":"GPT","type":"api","protocol":"openai","base_url":"https://x","model":"m","cli_path":"","api_key":"sk-1"})"},
    };
    // The JSON is compared as written text, because comparing parsed values could let a change of
    // number type through.
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(json.dump(), expected);
}
