/*
 * Pins down the base helpers by their exact results: error chains, contexts, text, time, ids and
 * JSON. Most tests are tables of input and wanted output. The larger JSON tests instead compare
 * two ways of producing the same text, such as a builder or a sink against EncodeJson on a plain
 * tree. Bulky, CollectingSink and Sample exist only to drive the list writer and the parameter
 * decoder. The tests share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/text.h"
#include "base/timeutil.h"

namespace halvo {
namespace {

// The sentinel sits two wraps deep, so Is has to follow the causes down to it, while the outermost
// message already holds the whole text.
TEST(Error, SentinelIsFoundThroughWrapping) {
    static const Error kSentinel = Error::Sentinel("sql: no rows in result set");
    Error wrapped = Error::Wrap("read server", Error::Wrap("query", kSentinel));
    EXPECT_EQ(wrapped.message(), "read server: query: sql: no rows in result set");
    EXPECT_TRUE(Is(wrapped, kSentinel));
    // Same text, other identity: not the sentinel.
    EXPECT_FALSE(Is(Error::New("sql: no rows in result set"), kSentinel));
}

// A wrapping link has no code of its own, so the search goes on to the inner error. A code of
// blanks counts as none and gives an empty result.
TEST(Error, FindCodeSkipsBlankCodes) {
    Error inner = Error::Coded("not_found", "x");
    EXPECT_EQ(Error::Wrap("outer", inner).findCode(), "not_found");
    EXPECT_EQ(Error::Coded("  ", "x").findCode(), "");
    EXPECT_EQ(Error::New("plain").findCode(), "");
}

// The child has an hour left, so only the parent's flag can end it. The zero timeout sets a
// deadline equal to the moment of creation, and since reaching the deadline already counts as past
// it, that context is expired from the start.
TEST(Context, CancelAndDeadlineReachChildren) {
    auto parent = Context::Background().WithCancel();
    auto child = parent.WithTimeout(std::chrono::hours(1));
    EXPECT_FALSE(child.Done());
    parent.Cancel();
    EXPECT_TRUE(Is(child.Err(), Context::Canceled()));
    auto expired = Context::Background().WithTimeout(std::chrono::milliseconds(0));
    EXPECT_TRUE(Is(expired.Err(), Context::DeadlineExceeded()));
}

// The ideographic, no-break and em spaces are trimmed like ASCII blanks. U+200B is not white space
// in Unicode, so it stays, and an invalid byte such as 0xff is kept as ordinary content rather
// than dropped or treated as an error.
TEST(Text, TrimSpaceHandlesUnicodeWhiteSpace) {
    struct Case { std::string in, want; } cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n x \v\f", "x"},
        {"\u3000全角\u3000", "全角"},
        {"\u00a0nbsp\u2003", "nbsp"},
        {"\u200b zero width stays", "\u200b zero width stays"},
        {"", ""},
        {"   ", ""},
        {"\xff bad ", "\xff bad"},
    };
    for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
}

// Valid non-ASCII text passes through unescaped, while a byte that is not valid UTF-8 is shown as
// a hex escape.
TEST(Text, QuoteEscapesLikePercentQ) {
    EXPECT_EQ(Quote(""), "\"\"");
    EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(Quote("line\nnext\t\x01"), "\"line\\nnext\\t\\x01\"");
    EXPECT_EQ(Quote("中文"), "\"中文\"");
    EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
}

// The result is the number of bytes at the end that begin a character but do not complete it: one
// or two bytes of a three-byte character count, a whole one gives 0. A lone continuation byte
// starts nothing, so it gives 0 too.
TEST(Text, IncompleteUtf8Tail) {
    const std::string zh = "中";  // 3 bytes
    EXPECT_EQ(IncompleteUtf8Tail("abc"), 0u);
    EXPECT_EQ(IncompleteUtf8Tail(zh), 0u);
    EXPECT_EQ(IncompleteUtf8Tail(zh.substr(0, 1)), 1u);
    EXPECT_EQ(IncompleteUtf8Tail("x" + zh.substr(0, 2)), 2u);
    EXPECT_EQ(IncompleteUtf8Tail("\x80"), 0u);
}

// A value outside 1 to 500 falls back to 100 and is not clamped to the nearest bound: 501 gives
// 100, not 500.
TEST(Text, LimitRule) {
    EXPECT_EQ(NormalizeLimit(0), 100);
    EXPECT_EQ(NormalizeLimit(-5), 100);
    EXPECT_EQ(NormalizeLimit(501), 100);
    EXPECT_EQ(NormalizeLimit(1), 1);
    EXPECT_EQ(NormalizeLimit(500), 500);
}

TEST(Time, NowStringAndDurations) {
    const auto now = NowString();
    // Twenty characters means whole seconds in UTC, as in 2025-03-01T08:05:09Z; a fraction or a
    // numeric offset would change the length.
    ASSERT_EQ(now.size(), 20u);
    EXPECT_EQ(now.back(), 'Z');
    EXPECT_TRUE(ParseRFC3339(now).has_value());

    // Differences in milliseconds. 10:00:00+02:00 is 08:00:00Z, so one second remains to
    // 08:00:01Z. In the last row 1.8999 ms becomes 1. Text that does not parse, including a day
    // that does not exist such as 30 February, gives nullopt rather than 0.
    struct Case { std::string a, b; std::optional<std::int64_t> want; } cases[] = {
        {"2025-03-01T08:05:09Z", "2025-03-01T08:05:10Z", 1000},
        {"2025-03-01T08:05:09.250Z", "2025-03-01T08:05:10.5Z", 1250},
        {"2025-03-01T10:00:00+02:00", "2025-03-01T08:00:01Z", 1000},
        {"2025-03-01T08:05:10Z", "2025-03-01T08:05:09Z", 0},  // never negative
        {"", "2025-03-01T08:05:09Z", std::nullopt},
        {"yesterday", "2025-03-01T08:05:09Z", std::nullopt},
        {"2025-02-30T00:00:00Z", "2025-03-01T08:05:09Z", std::nullopt},
        {"2025-03-01T08:05:09.0000001Z", "2025-03-01T08:05:09.0019Z", 1},  // truncated toward zero
    };
    for (const auto& c : cases) EXPECT_EQ(DurationBetween(c.a, c.b), c.want) << c.a << " -> " << c.b;
}

// Index 14 holds the version digit. Index 19 holds the variant, whose top two bits are 10, which
// leaves only 8, 9, a or b.
TEST(Ids, UuidShapeAndTraceId) {
    const auto id = NewUUID();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
    EXPECT_NE(NewUUID(), id);
    EXPECT_EQ(NewTraceID().rfind("rpc-", 0), 0u);
}

// Whole doubles lose their fraction, so 1.0 is written as 1. The characters <, > and & and the
// separators U+2028 and U+2029 are escaped, while other valid non-ASCII text stays raw. The last
// row shows that object keys keep their order of insertion: b stays before a.
TEST(Json, WriterMatchesWireRules) {
    struct Case { Json in; std::string want; } cases[] = {
        {Json(1.0), "1"},
        {Json(2222.0), "2222"},
        {Json(0.1), "0.1"},
        {Json(1e21), "1e+21"},
        {Json(1e-7), "1e-7"},
        {Json(-0.5), "-0.5"},
        {Json("<b>&</b>"), "\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\""},
        {Json("a\u2028b\u2029"), "\"a\\u2028b\\u2029\""},
        {Json(std::string("ok\xff\xfe!")), "\"ok\\ufffd\\ufffd!\""},
        {Json(std::string("\xe4\xb8")), "\"\\ufffd\\ufffd\""},  // a cut character: one U+FFFD per byte
        {Json("中文\n\"q\""), "\"中文\\n\\\"q\\\"\""},
        {Json::parse(R"({"b":1,"a":[true,null]})"), R"({"b":1,"a":[true,null]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeJson(c.in), c.want);
}

// Long plain stretches are scanned several bytes at a time: every byte
// value, at every place in such a stretch, is written as it is alone.
TEST(Json, EveryByteInALongTextIsWrittenAsAlone) {
    const std::string pad(40, 'a');
    for (int b = 0; b < 256; ++b) {
        const std::string alone = EncodeJson(Json(std::string(1, static_cast<char>(b))));
        // Drops the surrounding quotes, leaving just what the byte itself turns into. The
        // neighbours are all ASCII, so a byte from 0x80 up can never join them into a valid
        // character and must come out the same as alone.
        const std::string mid = alone.substr(1, alone.size() - 2);
        // Goes up to and including pad.size(), which puts the byte after the last pad character:
        // 41 places for each byte value.
        for (std::size_t at = 0; at <= pad.size(); ++at) {
            const std::string text = pad.substr(0, at) + static_cast<char>(b) + pad.substr(at);
            ASSERT_EQ(EncodeJson(Json(text)), "\"" + pad.substr(0, at) + mid + pad.substr(at) + "\"")
                << "byte " << b << " at " << at;
        }
    }
}

TEST(Json, PreEncodedValuesGoOutAsBuilt) {
    // Strings from the builder follow the writer's rules; the value is
    // written where it sits in a tree, byte for byte.
    const std::string texts[] = {"<b>&</b>", "a\u2028b", std::string("ok\xff!"), "中文\n\"q\"\t\x01", ""};
    WireBuilder b;
    b.Raw('[');
    for (const auto& t : texts) {
        b.String(t);
        // The comma after the last text is right because the number always follows; Raw adds no
        // separators by itself.
        b.Raw(',');
    }
    b.Int(-42);
    b.Raw(',');
    b.Bool(false);
    b.Raw(']');
    Json expected = Json::array();
    for (const auto& t : texts) expected.push_back(t);
    expected.push_back(-42);
    expected.push_back(false);
    // The builder is given up here: Take is called on an rvalue, so b is not used afterwards.
    const Json built = std::move(b).Take();
    EXPECT_EQ(EncodeJson(Json{{"id", 1}, {"result", built}}), EncodeJson(Json{{"id", 1}, {"result", expected}}));
    EXPECT_EQ(PreEncodedText(built), EncodeJson(expected));
    // Any other binary value is not wire text.
    EXPECT_FALSE(PreEncodedText(Json::binary({1, 2})));
    // A foreign binary value must still leave valid JSON behind, so it is written as null.
    EXPECT_EQ(EncodeJson(Json::binary({1, 2})), "null");
}

// A list element big enough that a few hundred fill several sink pieces;
// one marked `breaks` throws halfway through its own text.
struct Bulky {
    int n = 0;
    bool breaks = false;
};
// An element that breaks leaves an open object such as {"n":250 in the builder, which the list
// writer has to discard.
void AppendJson(WireBuilder& out, const Bulky& b) {
    out.Raw("{\"n\":");
    out.Int(b.n);
    if (b.breaks) throw std::runtime_error("element failed while written");
    out.Raw(",\"pad\":");
    out.String(std::string(500, 'x'));
    out.Raw('}');
}

// Counting the calls, besides joining the text, lets the test tell a list that was sent in pieces
// from one that never touched the sink.
struct CollectingSink : WireSink {
    std::string text;
    int puts = 0;
    void Put(std::string_view t) override {
        text += t;
        ++puts;
    }
};

TEST(Json, ListGoesToASinkInPiecesAndWhatWentOutIsAlwaysOneValue) {
    // count: elements offered; failAt/throwAt: the element whose turn fails
    // (a Status) or throws part-way through (-1: never).
    struct Case {
        int count, failAt, throwAt;
        bool spills;
    };
    // An element takes a little over 515 bytes, so 10 of them stay near 5 KB and are never sent,
    // while 400 come to about 207 KB and go out in several pieces.
    const Case cases[] = {
        {0, -1, -1, false}, {10, -1, -1, false}, {400, -1, -1, true},
        {400, 250, -1, true},  // failed after pieces went out
        {400, -1, 250, true},  // threw in the middle of an element
        {400, 5, -1, false},   // failed before anything went out
        {400, -1, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " " << c.failAt << " " << c.throwAt);
        // Offers elements in order and stops at the first error, its own or one returned by add.
        // The counter is local, so a second call starts again from the first element.
        auto forEach = [&](const auto& add) -> Status {
            for (int i = 0; i < c.count; ++i) {
                if (i == c.failAt) return Fail("read failed");
                if (auto s = add(Bulky{i, i == c.throwAt}); !s) return s;
            }
            return Ok();
        };
        // The number of complete elements that may appear. With a failure or throw at 250,
        // elements 0 to 249 remain, and the text must still be a closed list without a trace of
        // element 250.
        const int whole = c.failAt >= 0 ? c.failAt : c.throwAt >= 0 ? c.throwAt : c.count;
        Json expected = Json::array();
        for (int i = 0; i < whole; ++i) expected.push_back(Json{{"n", i}, {"pad", std::string(500, 'x')}});

        CollectingSink sink;
        // Stays empty when WireList throws, which keeps a thrown exception apart from a returned
        // error.
        std::optional<Result<Json>> got;
        bool threw = false;
        try {
            got = WireList<Bulky>(forEach, &sink);
        } catch (const std::runtime_error&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throwAt >= 0);
        EXPECT_EQ(sink.puts > 1, c.spills);
        if (c.spills) {
            // The pieces are the list a builder alone would have made
            // (compared whole: a diff of this size says nothing).
            EXPECT_TRUE(sink.text == EncodeJson(expected))
                << "sink: " << sink.text.size() << " bytes, ends " << sink.text.substr(sink.text.size() - 40);
            if (got && *got) {
                // After a spill the whole text has gone to the sink, so the returned value carries
                // none of it; otherwise the list would be written twice.
                EXPECT_EQ(PreEncodedText(**got), "");
            }
        } else {
            // A list that fails early must leave the sink untouched, so that the caller can still
            // answer with an error instead.
            EXPECT_EQ(sink.puts, 0);
            if (got && *got) {
                EXPECT_EQ(PreEncodedText(**got), EncodeJson(expected));
            }
        }
        if (got) {
            EXPECT_EQ(got->has_value(), c.failAt < 0);
        }

        // Without a sink the whole list is the value, as before.
        if (c.failAt < 0 && c.throwAt < 0) {
            auto alone = WireList<Bulky>(forEach);
            ASSERT_TRUE(alone);
            EXPECT_EQ(PreEncodedText(*alone), EncodeJson(expected));
        }
    }
}

// Read ties each key to a member and its type. The members' initial values are what remains when a
// key is absent or null.
struct Sample {
    std::string name;
    std::int64_t limit = 0;
    std::optional<std::int64_t> port;
    bool on = false;
    std::vector<std::string> tags;
    static void Read(FieldReader& r, Sample& s) {
        r.Text("name", s.name);
        r.Int("limit", s.limit);
        r.OptInt("port", s.port);
        r.Bool("on", s.on);
        r.Texts("tags", s.tags);
    }
};

TEST(Json, StrictParamsDecoding) {
    // A null pointer stands for parameters that are absent altogether, which is an error, unlike
    // the JSON text null, which decodes to the defaults.
    auto decode = [](const char* text) { return DecodeParams<Sample>(text ? RawParams(Json::parse(text)) : RawParams()); };
    auto ok = decode(R"({"name":"x","limit":5,"port":0,"on":true,"tags":["a"],"extra":{}})");
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->name, "x");
    // Compares the optional itself, so this also proves that a given 0 is kept as a value and not
    // taken for an absent port.
    EXPECT_EQ(ok->port, 0);
    EXPECT_EQ(ok->tags, std::vector<std::string>{"a"});

    auto nulls = decode(R"({"name":null,"port":null})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->name, "");
    EXPECT_FALSE(nulls->port);
    EXPECT_TRUE(decode("null"));

    // Nothing is converted between types. 1.0 is refused for an integer although its value is
    // whole, because it is written as a fraction.
    for (const char* bad : {R"({"name":5})", R"({"limit":"5"})", R"({"limit":1.5})", R"({"limit":1.0})",
                            R"({"on":"true"})", R"({"tags":"a"})", "5", "[]"}) {
        auto r = decode(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().findCode(), "bad_request");
        EXPECT_EQ(r.error().message().rfind("invalid params: ", 0), 0u) << r.error().message();
    }
    auto missing = decode(nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "invalid params: unexpected end of JSON input");
}

// Empty text and text cut off in the middle give the same message. Blanks around the value are
// accepted, but any other text after it is refused.
TEST(Json, ParseErrors) {
    EXPECT_EQ(ParseJson("").error().message(), "unexpected end of JSON input");
    EXPECT_EQ(ParseJson("{\"a\":").error().message(), "unexpected end of JSON input");
    EXPECT_FALSE(ParseJson("{} x"));
    EXPECT_TRUE(ParseJson(" {} "));
}

}  // namespace
}  // namespace halvo
