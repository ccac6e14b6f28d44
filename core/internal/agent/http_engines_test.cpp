// The HTTP engines against the fake chat server, through the real libcurl doer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "agent/engine.h"
#include "agent/http.h"
#include "agent/http_engines.h"
#include "base/text.h"
#include "fake_chat.h"

namespace halvo::agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeChatServer;
using testing::FakeToolCall;
using testing::Script;
using detail::kMaxErrorBody;
using nlohmann::json;

// Builds an "api_key" engine without handing Build a doer, so calls travel over real HTTP to the
// fake server. If Build fails, the EXPECT records it and the caller gets a null pointer.
std::unique_ptr<Engine> MakeEngine(const std::string& protocol, const std::string& base_url,
                                   const std::string& key = "sk-test") {
    Config cfg;
    cfg.id = "eng_1";
    cfg.label = "Test engine";
    cfg.type = "api_key";
    cfg.protocol = protocol;
    cfg.base_url = base_url;
    cfg.model = "model-x";
    cfg.api_key = key;
    auto built = Build(nullptr, nullptr, cfg);
    EXPECT_TRUE(built.has_value());
    return built ? std::move(*built) : nullptr;
}

// The base URL each engine is given for the fake.
std::string BaseFor(const FakeChatServer& fake, const std::string& protocol) {
    // The OpenAI engine appends "/chat/completions" to its base and the Anthropic engine
    // "/v1/messages", so "/v1" belongs in the base of the first alone.
    return protocol == "openai" ? fake.url() + "/v1" : fake.url();
}

// Keeps deltas in order of arrival. Tests that care how the text was divided compare `deltas`;
// those that care about the text alone use Joined().
struct Collected {
    std::vector<std::string> deltas;
    std::string Joined() const {
        std::string s;
        for (const auto& d : deltas) s += d;
        return s;
    }
};

// Setting on_delta is what makes the engine stream. The callback holds `c` by reference, so `c`
// must outlive the Chat call. Without messages a single "hi" is sent, so the request has a user
// turn.
ChatRequest Streamed(Collected& c, std::vector<Message> messages = {}) {
    ChatRequest req;
    req.system = "sys";
    req.messages = std::move(messages);
    if (req.messages.empty()) req.messages.push_back(Message{"user", "hi", {}, {}});
    req.on_delta = [&c](const std::string& d) { c.deltas.push_back(d); };
    return req;
}

// Leaves on_delta unset, which sends the engine down the path that collects the whole body and
// decodes it at the end.
ChatRequest Plain() {
    ChatRequest req;
    req.messages.push_back(Message{"user", "hi", {}, {}});
    return req;
}

// Absent arguments become JSON null, which differs from an empty object, so a comparison with
// json::object() also proves that arguments were present.
json Args(const ToolCall& c) { return c.arguments ? *c.arguments : json(); }

// A history exercising every mapping rule, shared by both engines' request tests.
std::vector<Message> History() {
    std::vector<Message> h;
    h.push_back(Message{"user", "first", {}, {}});
    // Text and a tool result in one user message: the Anthropic request carries both as content
    // blocks, while the OpenAI request keeps the text and leaves call_0 out.
    h.push_back(Message{"user", "second", {}, {ToolResult{"call_0", "carried", false}}});
    // An assistant turn without text but with two calls, the second lacking arguments; both
    // request tests expect that one to go out as an empty object.
    h.push_back(Message{"assistant", "",
                        {ToolCall{"call_1", "list_servers", json{{"limit", 5}, {"customer", "acme"}}},
                         ToolCall{"cli_0", "run_command", std::nullopt}},
                        {}});
    // Two results in one message become two "tool" messages for OpenAI and one user message with
    // two blocks for Anthropic. Only the Anthropic form carries the error flag.
    h.push_back(Message{"tool", "", {}, {ToolResult{"call_1", "{\"ok\":true}", false}, ToolResult{"cli_0", "denied", true}}});
    h.push_back(Message{"user", "next", {}, {}});
    // A system message inside the history appears in neither expected request; the system prompt
    // travels in ChatRequest::system.
    h.push_back(Message{"system", "ignored", {}, {}});
    // An assistant message with nothing in it keeps its place: as "" for OpenAI and as an empty
    // content list for Anthropic.
    h.push_back(Message{"assistant", "", {}, {}});
    return h;
}

std::vector<ToolSpec> Tools() {
    return {ToolSpec{"list_servers", "Lists servers", json{{"type", "object"}, {"properties", json::object()}}}};
}

// Pieces of streams.
std::string OpenAIChunk(const json& delta, const json& finish = nullptr, int index = 0) {
    // The extra braces make "choices" a list holding one object. With the default argument,
    // finish_reason is sent as null, as in a chunk that does not end the answer.
    return testing::SseData({{"choices", {{{"index", index}, {"delta", delta}, {"finish_reason", finish}}}}});
}
// One fragment of a streamed call. Empty `id` and `name` are left out rather than sent as "", so
// CallDelta(0, "", "", ":1}") yields a fragment with just an index and more argument text, to be
// merged by that index.
json CallDelta(int index, const std::string& id, const std::string& name, const std::string& args) {
    json fn = json::object();
    if (!name.empty()) fn["name"] = name;
    fn["arguments"] = args;
    json d = {{"index", index}, {"function", fn}};
    if (!id.empty()) d["id"] = id;
    return {{"tool_calls", {d}}};
}

std::string Event(const json& ev) { return testing::SseEvent(ev); }
// Opens a content block. `id` and `name` are meant for tool_use blocks and are omitted when empty,
// so a text block carries just its type.
json BlockStart(int index, const std::string& type, const std::string& id = "", const std::string& name = "") {
    json cb = {{"type", type}};
    if (!id.empty()) cb["id"] = id;
    if (!name.empty()) cb["name"] = name;
    return {{"type", "content_block_start"}, {"index", index}, {"content_block", cb}};
}
json TextDelta(int index, const std::string& text) {
    return {{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", text}}}};
}
// `part` is a slice of JSON text and need not be valid by itself; the slices of a block make sense
// once joined, up to its content_block_stop.
json JsonDelta(int index, const std::string& part) {
    return {{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "input_json_delta"}, {"partial_json", part}}}};
}
json BlockStop(int index) { return {{"type", "content_block_stop"}, {"index", index}}; }

// ---- requests

// History() unstreamed, then "hi" streamed with a system prompt and Tools().
std::vector<testing::RecordedRequest> SendHistoryThenStreamed(FakeChatServer& fake, Engine& engine) {
    // The caller must have queued two replies in the engine's format, an unstreamed one first and
    // a streamed one second. The returned requests keep that order, so index 0 is the history and
    // index 1 the streamed turn.
    ChatRequest plain;
    plain.messages = History();
    auto r = engine.Chat(Context::Background(), plain);
    // The streamed message is evaluated only when the check fails, so error() is not touched on a
    // result that holds a value.
    EXPECT_TRUE(r.has_value()) << r.error().message();
    Collected c;
    ChatRequest streamed = Streamed(c);
    streamed.tools = Tools();
    r = engine.Chat(Context::Background(), streamed);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return fake.Requests();
}

TEST(OpenAIEngine, RequestShape) {
    FakeChatServer fake;
    fake.Push(testing::OpenAIJson("ok"));
    fake.Push(testing::OpenAIStream({"ok"}));
    // The trailing slashes test the trimming: the path checked below has a single "/" between "v1"
    // and "chat". The empty key checks that the authorization header is not dropped along with its
    // value.
    auto engine = MakeEngine("openai", fake.url() + "/v1//", "");

    const auto reqs = SendHistoryThenStreamed(fake, *engine);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
    EXPECT_EQ(reqs[0].Header("content-type"), "application/json");
    EXPECT_EQ(reqs[0].Header("authorization"), "Bearer");  // the empty key still sends the header
    // Compared for inequality rather than absence, because libcurl adds an Accept header of its
    // own when the request sets none.
    EXPECT_NE(reqs[0].Header("accept"), "text/event-stream");
    EXPECT_EQ(reqs[0].Header("expect"), std::nullopt);
    // The whole body is compared, so an unexpected "stream", "tools" or system message would fail
    // too. "arguments" is a string containing JSON, with "customer" before "limit" although
    // History() builds them the other way round, because the JSON library sorts object keys.
    const json expected = {
        {"model", "model-x"},
        {"messages",
         {{{"role", "user"}, {"content", "first"}},
          {{"role", "user"}, {"content", "second"}},
          {{"role", "assistant"},
           {"content", ""},
           {"tool_calls",
            {{{"id", "call_1"},
              {"type", "function"},
              {"function", {{"name", "list_servers"}, {"arguments", R"({"customer":"acme","limit":5})"}}}},
             {{"id", "cli_0"}, {"type", "function"}, {"function", {{"name", "run_command"}, {"arguments", "{}"}}}}}}},
          {{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "{\"ok\":true}"}},
          {{"role", "tool"}, {"tool_call_id", "cli_0"}, {"content", "denied"}},
          {{"role", "user"}, {"content", "next"}},
          {{"role", "assistant"}, {"content", ""}}}}};
    EXPECT_EQ(json::parse(reqs[0].body), expected);

    EXPECT_EQ(reqs[1].Header("accept"), "text/event-stream");
    const json body = json::parse(reqs[1].body);
    EXPECT_EQ(body["stream"], true);
    // The system prompt has no field of its own in this protocol; it becomes the first entry of
    // the message list.
    EXPECT_EQ(body["messages"][0], (json{{"role", "system"}, {"content", "sys"}}));
    EXPECT_EQ(body["tools"], (json{{{"type", "function"},
                                    {"function",
                                     {{"name", "list_servers"},
                                      {"description", "Lists servers"},
                                      {"parameters", {{"properties", json::object()}, {"type", "object"}}}}}}}));
}

TEST(AnthropicEngine, RequestShape) {
    FakeChatServer fake;
    fake.Push(testing::AnthropicJson("ok"));
    fake.Push(testing::AnthropicStream({"ok"}));
    // All three slashes must go, or the path below would not start with a plain "/v1/messages".
    auto engine = MakeEngine("anthropic", fake.url() + "///", "");

    const auto reqs = SendHistoryThenStreamed(fake, *engine);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/v1/messages");
    EXPECT_EQ(reqs[0].Header("x-api-key"), "");  // sent although empty
    EXPECT_EQ(reqs[0].Header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(reqs[0].Header("content-type"), "application/json");
    EXPECT_NE(reqs[0].Header("accept"), "text/event-stream");
    // Builds an expected tool_result block. The error flag is written out even when false, since
    // the comparison covers every key.
    auto result = [](const char* id, const char* content, bool err) {
        return json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", content}, {"is_error", err}};
    };
    // Unlike the OpenAI body, this one has "max_tokens" and a "system" field even though the
    // request set no prompt. Tool input is a real JSON object here rather than a string, so its
    // key order does not matter to the comparison.
    const json expected = {
        {"model", "model-x"},
        {"max_tokens", 4096},
        {"system", ""},
        {"messages",
         {{{"role", "user"}, {"content", "first"}},
          {{"role", "user"}, {"content", {{{"type", "text"}, {"text", "second"}}, result("call_0", "carried", false)}}},
          {{"role", "assistant"},
           {"content",
            {{{"type", "tool_use"}, {"id", "call_1"}, {"name", "list_servers"}, {"input", {{"customer", "acme"}, {"limit", 5}}}},
             // A call without arguments goes out as an empty object, never null.
             {{"type", "tool_use"}, {"id", "cli_0"}, {"name", "run_command"}, {"input", json::object()}}}}},
          {{"role", "user"}, {"content", {result("call_1", "{\"ok\":true}", false), result("cli_0", "denied", true)}}},
          {{"role", "user"}, {"content", "next"}},
          {{"role", "assistant"}, {"content", json::array()}}}}};
    EXPECT_EQ(json::parse(reqs[0].body), expected);

    EXPECT_EQ(reqs[1].Header("accept"), "text/event-stream");
    const json body = json::parse(reqs[1].body);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["system"], "sys");
    // The same schema as in the OpenAI test, but under "input_schema" and without the surrounding
    // "function" object.
    EXPECT_EQ(body["tools"], (json{{{"name", "list_servers"},
                                    {"description", "Lists servers"},
                                    {"input_schema", {{"properties", json::object()}, {"type", "object"}}}}}));
}

// Probes one engine twice: the first reply is a normal answer, the second a 401. The failure text
// must match what Chat reports, because Probe passes Chat's error on unchanged.
TEST(HTTPEngines, ProbeSendsTheProbeRequestUnstreamed) {
    for (const std::string protocol : {"openai", "anthropic"}) {
        SCOPED_TRACE(protocol);
        FakeChatServer fake;
        fake.Push(protocol == "openai" ? testing::OpenAIJson("OK") : testing::AnthropicJson("OK"));
        fake.Push(testing::Reply(401, "{\"error\":\"bad key\"}"));
        auto engine = MakeEngine(protocol, BaseFor(fake, protocol));
        EXPECT_EQ(engine->Name(), "Test engine");
        ASSERT_TRUE(engine->Probe(Context::Background()).has_value());
        auto failed = engine->Probe(Context::Background());
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().message(), protocol + " http 401: {\"error\":\"bad key\"}");
        const json body = json::parse(fake.Requests()[0].body);
        // A probe sets neither on_delta nor tools, so neither key may be present, not even as
        // false or an empty list.
        EXPECT_FALSE(body.contains("stream"));
        EXPECT_FALSE(body.contains("tools"));
        const json ping = {{"role", "user"}, {"content", "ping"}};
        if (protocol == "openai") {
            EXPECT_EQ(body["messages"], (json{{{"role", "system"}, {"content", "你是连通性自检助手，只回复 OK。"}}, ping}));
        } else {
            EXPECT_EQ(body["system"], "你是连通性自检助手，只回复 OK。");
            // Written with json::array because json{ping} may copy the object instead of wrapping
            // it in a list, depending on the compiler.
            EXPECT_EQ(body["messages"], json::array({ping}));
        }
    }
}

// libcurl would ask a large body to wait for "100 Continue", which servers
// need not send; the doer turns that off.
TEST(HTTPEngines, LargeBodyGoesWithoutExpect) {
    FakeChatServer fake;
    fake.Push(testing::AnthropicJson("ok"));
    ChatRequest req;
    // 3 << 20 is 3,145,728 bytes of text. The JSON around it makes the body strictly larger, which
    // the last check uses to show that all of it was sent.
    req.messages.push_back(Message{"user", std::string(3 << 20, 'x'), {}, {}});
    auto r = MakeEngine("anthropic", fake.url())->Chat(Context::Background(), req);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const auto sent = fake.Requests().at(0);
    EXPECT_EQ(sent.Header("expect"), std::nullopt);
    EXPECT_GT(sent.body.size(), std::size_t{3 << 20});
}

// ---- non-streamed answers

TEST(HTTPEngines, NonStreamedAnswers) {
    // Three replies are queued on one server and taken in order: the first by the OpenAI engine,
    // the other two by the Anthropic engine. Moving a Chat call would hand an engine the other
    // protocol's answer.
    FakeChatServer fake;
    fake.Push(testing::OpenAIJson("hello", {{"c1", "a", R"({"x":1})"}, {"c2", "b", "null"}}));
    fake.Push(testing::AnthropicJson("", {}, "max_tokens"));
    fake.Push(testing::Reply(200, R"({"content":[{"type":"text","text":"one"},{"type":"thinking","text":"no"},
        {"type":"tool_use","id":"t1","name":"f","input":{"k":"v"}},{"type":"text","text":"two"}]})"));

    auto r = MakeEngine("openai", BaseFor(fake, "openai"))->Chat(Context::Background(), Plain());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->text, "hello");
    EXPECT_EQ(r->stop, "tool_use");
    ASSERT_EQ(r->tool_calls.size(), 2u);
    EXPECT_EQ(r->tool_calls[0].id, "c1");
    EXPECT_EQ(Args(r->tool_calls[0]), (json{{"x", 1}}));
    EXPECT_FALSE(r->tool_calls[1].arguments.has_value());  // "null": no arguments

    auto anthropic = MakeEngine("anthropic", BaseFor(fake, "anthropic"));
    r = anthropic->Chat(Context::Background(), Plain());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->text, "");
    // Without tool calls the provider's own stop reason comes through unchanged, even with an
    // empty text.
    EXPECT_EQ(r->stop, "max_tokens");

    r = anthropic->Chat(Context::Background(), Plain());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // Text blocks are joined with a newline and the "thinking" block between them is left out,
    // although it has a "text" field too.
    EXPECT_EQ(r->text, "one\ntwo");
    // The third reply has no stop_reason at all; the presence of a tool call is enough for
    // "tool_use".
    EXPECT_EQ(r->stop, "tool_use");
    ASSERT_EQ(r->tool_calls.size(), 1u);
    EXPECT_EQ(r->tool_calls[0].name, "f");
    EXPECT_EQ(Args(r->tool_calls[0]), (json{{"k", "v"}}));
}

TEST(HTTPEngines, NonStreamedFailures) {
    // One bad answer per case, each on a fresh server. A trailing "*" marks errors that end in a
    // detail this test does not pin down, such as the JSON parser's own words.
    struct Case {
        std::string protocol;
        Script answer;
        std::string error;  // the whole text, or its start when it ends in "*"
    };
    // Both an empty choices list and a bare null count as "empty choices", because null reads as
    // an absent value, while a string in place of the list is a decode error. Argument errors name
    // the tool. Error bodies lose the whitespace around them but not inside.
    const std::vector<Case> cases = {
        {"openai", testing::Reply(200, "not json"), "openai decode: *"},
        {"openai", testing::Reply(200, R"({"choices":[]})"), "openai: empty choices"},
        {"openai", testing::Reply(200, "null"), "openai: empty choices"},
        {"openai", testing::Reply(200, R"({"choices":"x"})"), "openai decode: *"},
        {"openai", testing::OpenAIJson("", {{"c1", "run", ""}}), "openai tool args \"run\": unexpected end of JSON input"},
        {"openai", testing::OpenAIJson("", {{"c1", "run", "{bad"}}), "openai tool args \"run\": *"},
        {"openai", testing::OpenAIJson("", {{"c1", "run", "[1]"}}), "openai tool args \"run\": *"},
        {"openai", testing::Reply(401, "  \n {\"error\": \"invalid key\"} \n\t", "text/plain"),
         "openai http 401: {\"error\": \"invalid key\"}"},
        {"anthropic", testing::Reply(200, "not json"), "anthropic decode: *"},
        {"anthropic", testing::Reply(200, R"({"content":[{"type":"tool_use","id":"t","name":"f"}]})"),
         "anthropic tool args \"f\": unexpected end of JSON input"},
        {"anthropic", testing::Reply(200, R"({"content":[{"type":"tool_use","id":"t","name":"f","input":[1]}]})"),
         "anthropic tool args \"f\": *"},
        {"anthropic", testing::Reply(529, "\n overloaded \n"), "anthropic http 529: overloaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        FakeChatServer fake;
        fake.Push(c.answer);
        auto r = MakeEngine(c.protocol, BaseFor(fake, c.protocol))->Chat(Context::Background(), Plain());
        ASSERT_FALSE(r.has_value());
        if (c.error.ends_with("*")) {
            EXPECT_TRUE(r.error().message().starts_with(c.error.substr(0, c.error.size() - 1))) << r.error().message();
            // Checks that a detail follows the prefix. "openai decode: *" has 16 characters, so
            // the message needs at least 17, which is two or more past the 15-character prefix.
            EXPECT_GT(r.error().message().size(), c.error.size());
        } else {
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

// An error page is read to 64 KiB, cut between characters, and the rest is
// never fetched: a huge one ends the call as soon as the limit is reached.
TEST(HTTPEngines, ErrorBodiesAreCutAt64KiB) {
    const std::string cjk = "错误";  // 6 bytes: 64 KiB ends inside a character
    // The longest run of whole characters that fits. The offset size % 6 alternates between 0 and
    // 3, picking the two 3-byte characters in turn. 65,536 is 3 × 21,845 + 1, so 65,535 bytes are
    // kept and the odd last byte is given up.
    const std::string kept = [&] {
        std::string s;
        while (s.size() + 3 <= kMaxErrorBody) s += cjk.substr(s.size() % 6, 3);
        return s;
    }();
    struct Case {
        std::string name;
        Script answer;
        std::string text;
    };
    const std::string exact(kMaxErrorBody, 'e');
    // A body of exactly the limit comes back without the cut marker, and one more byte brings it.
    // The large cases send 2048 pieces of 64 KiB, which is 128 MiB, once with the default framing
    // and once chunked.
    const std::vector<Case> cases = {
        {"exactly the limit", testing::Reply(500, exact), exact},
        {"one byte over", testing::Reply(500, exact + "!"), exact + std::string(kCutMarker)},
        {"cut inside a character", testing::Repeated(500, cjk, kMaxErrorBody), kept + std::string(kCutMarker)},
        {"128 MiB", testing::Repeated(502, std::string(64 * 1024, 'x'), 2048), std::string(kMaxErrorBody, 'x') + std::string(kCutMarker)},
        {"128 MiB chunked", testing::Repeated(502, std::string(64 * 1024, 'x'), 2048).With(testing::Framing::kChunked),
         std::string(kMaxErrorBody, 'x') + std::string(kCutMarker)},
    };
    for (const std::string protocol : {"openai", "anthropic"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(protocol + " " + c.name);
            FakeChatServer fake;
            fake.Push(c.answer);
            Collected col;
            // Streamed or not, an error status is read the same way.
            auto r = MakeEngine(protocol, BaseFor(fake, protocol))->Chat(Context::Background(), Streamed(col));
            ASSERT_FALSE(r.has_value());
            const std::string prefix = fmt::format("{} http {}: ", protocol, c.answer.status);
            ASSERT_TRUE(r.error().message().starts_with(prefix)) << r.error().message().substr(0, 80);
            // Compares inside EXPECT_TRUE so that a failure prints the size and the last 40 bytes
            // rather than two texts of 64 KiB.
            EXPECT_TRUE(r.error().message().substr(prefix.size()) == c.text)
                << r.error().message().size() << " bytes, ends " << r.error().message().substr(r.error().message().size() - 40);
            // Exchange checks the status before it looks at the stream callback, so an error page
            // must not reach on_delta even on a streamed request.
            EXPECT_TRUE(col.deltas.empty());
        }
    }
}

// A key, base URL or model with a control character fails the call before
// anything is sent; the doer refuses such a header on its own as well.
TEST(HTTPEngines, ControlCharactersNeverReachTheWire) {
    struct Case {
        std::string field;
        std::string value;
        std::string error;
    };
    std::vector<Case> cases;
    // Covers a CRLF with a header behind it, a NUL, 0x1f, DEL and a tab. The NUL case gives its
    // length of 3, because a plain literal would end at the "k".
    const std::vector<std::string> bads = {"\r\nX-Injected: 1", std::string("k\0x", 3), "k\x1f", "k\x7f", "k\t"};
    for (const std::string& bad : bads) {
        cases.push_back({"api_key", "sk" + bad, "API Key 含有非法字符"});
        cases.push_back({"model", "m" + bad, "模型名称含有非法字符"});
        cases.push_back({"base_url", bad, "base URL 含有非法字符"});
    }
    for (const std::string protocol : {"openai", "anthropic"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(protocol + " " + c.field + " " + Quote(c.value));
            FakeChatServer fake;
            fake.Push(testing::Reply(200, "{}"));
            Config cfg{"e", "E", "api_key", protocol, BaseFor(fake, protocol), "m", "", "sk"};
            if (c.field == "api_key") cfg.api_key = c.value;
            if (c.field == "model") cfg.model = c.value;
            // Appended to the fake's real address rather than replacing it, so a request that
            // slipped past the check could arrive there and show up in Requests().
            if (c.field == "base_url") cfg.base_url += c.value;
            auto engine = Build(nullptr, nullptr, cfg);
            // Build accepts these values; the refusal comes from the check that runs at the start
            // of each send, before the body is encoded.
            ASSERT_TRUE(engine.has_value());
            auto r = (*engine)->Chat(Context::Background(), Plain());
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), c.error);
            // Probe goes through Chat, so it meets the same check and gives the same text.
            EXPECT_EQ((*engine)->Probe(Context::Background()).error().message(), c.error);
            EXPECT_TRUE(fake.Requests().empty());
        }
    }

    // From here the doer is called directly, without an engine's check in front of it. The
    // receiver's callbacks are empty, because a refused request has no status or body to deliver.
    FakeChatServer fake;
    HttpRequest req{"POST", fake.url() + "/v1/messages", {{"x-api-key", "k\r\nX-Injected: 1"}}, "{}"};
    auto done = DefaultHTTPDoer()->Do(Context::Background(), req, HttpReceiver{});
    ASSERT_FALSE(done.has_value());
    // The message names the header but does not repeat its value, which for this header would be a
    // key.
    EXPECT_EQ(done.error().message(), "Post " + Quote(req.url) + ": invalid header field value for \"x-api-key\"");
    // The bad header is removed first, so the second refusal can come from the URL alone.
    req.headers.clear();
    req.url += "\r\nHost: elsewhere";
    done = DefaultHTTPDoer()->Do(Context::Background(), req, HttpReceiver{});
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().message().ends_with(": invalid control character in URL")) << done.error().message();
    EXPECT_TRUE(fake.Requests().empty());
}

TEST(HTTPEngines, TransportFailuresAndUnknownPaths) {
    FakeChatServer fake;
    // Without "/v1" the OpenAI-style path is unknown to the server.
    auto r = MakeEngine("openai", fake.url())->Chat(Context::Background(), Plain());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "openai http 404: 404 page not found");
    EXPECT_EQ(fake.Requests().at(0).path, "/chat/completions");

    // The inner scope destroys the server before its port is used, which leaves an address where
    // nothing should be listening.
    int port;
    {
        FakeChatServer gone;
        port = gone.port();
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    r = MakeEngine("anthropic", base)->Chat(Context::Background(), Plain());
    ASSERT_FALSE(r.has_value());
    // Just the start is compared, since the cause that follows is libcurl's description. No
    // provider prefix appears, because the failure came before any status.
    EXPECT_TRUE(r.error().message().starts_with("Post \"" + base + "/v1/messages\": ")) << r.error().message();

    // The connection lost inside a body: a failure of reading it, named by the engine.
    fake.Push(testing::Reply(200, "{\"choices\":").Drop());
    // A 200 status arrived before the connection broke, so the error takes the provider's prefix
    // and the words "read body" rather than the "Post" form.
    r = MakeEngine("openai", fake.url() + "/v1")->Chat(Context::Background(), Plain());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("openai read body: transfer closed")) << r.error().message();
    fake.Push(testing::SseParts({Event(BlockStart(0, "text")), Event(TextDelta(0, "partial"))}).Drop());
    Collected c;
    r = MakeEngine("anthropic", fake.url())->Chat(Context::Background(), Streamed(c));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("anthropic stream: transfer closed")) << r.error().message();
    // The delta was handed on before the connection broke, so the caller has seen text from a turn
    // that then fails.
    EXPECT_EQ(c.deltas, std::vector<std::string>{"partial"});

    // Cancelled before Chat is called. With no status received it is reported like a transport
    // failure, yet the context's error is kept inside, so both the text and Is() match.
    auto cancelled = Context::Background().WithCancel();
    cancelled.Cancel();
    r = MakeEngine("openai", fake.url() + "/v1")->Chat(cancelled, Plain());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(Is(r.error(), Context::Canceled()));
    EXPECT_EQ(r.error().message(), "Post \"" + fake.url() + "/v1/chat/completions\": context canceled");
    // The three are the 404 and the two dropped answers; the call to the closed port went
    // elsewhere, and the cancelled one must not add a fourth.
    EXPECT_EQ(fake.Requests().size(), 3u);  // nothing sent
}

// ---- streams

TEST(OpenAIEngine, StreamEdgeCases) {
    // Queues four streams, consumed in order by the four Chat calls further down, so scripts and
    // calls have to be added or moved together.
    FakeChatServer fake;
    // Calls merged by index in order of first appearance; nameless calls
    // dropped unparsed; comments, event names and broken data skipped.
    fake.Push(testing::SseParts({
        ": keep-alive comment\n",
        "event: chunk\n",
        OpenAIChunk({{"role", "assistant"}, {"content", ""}}),
        OpenAIChunk({{"content", "Hel"}}),
        "data: {broken json\n\n",
        "data: {\"choices\":\"not a list\",\"x\":1}\n\n",
        OpenAIChunk(CallDelta(1, "call_b", "second", "")),
        OpenAIChunk({{"content", "lo"}}),
        OpenAIChunk(CallDelta(0, "call_a", "first", "{\"a\"")),
        OpenAIChunk(CallDelta(1, "", "", "")),
        OpenAIChunk(CallDelta(0, "", "", ":1}")),
        OpenAIChunk(CallDelta(2, "call_c", "", "{not json")),
        "data:" + json{{"choices", {{{"delta", {{"content", "!"}}}, {"finish_reason", "tool_calls"}}}}}.dump() + "\n\n",
        "data: [DONE]\n\n",
    }));
    // Finish reason "tool_calls" without a named call; no [DONE], the body just ends.
    fake.Push(testing::SseParts({OpenAIChunk({{"content", "x"}}), OpenAIChunk(json::object(), "tool_calls")}));
    // Plain end of turn.
    fake.Push(testing::SseParts({OpenAIChunk({{"content", "done"}}), OpenAIChunk(json::object(), "stop"), "data: [DONE]\n\n"}));
    // Arguments that do not parse fail the turn.
    fake.Push(testing::SseParts({OpenAIChunk(CallDelta(0, "c", "f", "{bad")), "data: [DONE]\n\n"}));

    // One engine serves all four turns. Send makes a new stream reader for each, so text or
    // half-built calls from one stream must not show up in the next.
    auto engine = MakeEngine("openai", BaseFor(fake, "openai"));
    Collected c;
    auto r = engine->Chat(Context::Background(), Streamed(c));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->text, "Hello!");
    // The opening chunk with empty content produces no delta, and the last piece arrives on a
    // "data:" line without a space after the colon.
    EXPECT_EQ(c.deltas, (std::vector<std::string>{"Hel", "lo", "!"}));
    EXPECT_EQ(r->stop, "tool_use");
    ASSERT_EQ(r->tool_calls.size(), 2u);
    // Index 1 appears in the stream before index 0, so call_b comes first. The call at index 2 has
    // no name and is dropped before its broken arguments could fail the turn.
    EXPECT_EQ(r->tool_calls[0].id, "call_b");
    EXPECT_EQ(r->tool_calls[0].name, "second");
    // A streamed call whose argument text stays empty counts as having an empty object, whereas
    // the unstreamed case with "" is an error.
    EXPECT_EQ(Args(r->tool_calls[0]), json::object());
    EXPECT_EQ(r->tool_calls[1].id, "call_a");
    // Two fragments with the same index, {"a" and :1}, join to {"a":1}; the chunk for index 1
    // between them must not interfere.
    EXPECT_EQ(Args(r->tool_calls[1]), (json{{"a", 1}}));

    Collected c2;
    r = engine->Chat(Context::Background(), Streamed(c2));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->text, "x");
    // The finish reason alone decides here, although no call was collected.
    EXPECT_EQ(r->stop, "tool_use");
    EXPECT_TRUE(r->tool_calls.empty());

    Collected c3;
    r = engine->Chat(Context::Background(), Streamed(c3));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->stop, "end_turn");

    Collected c4;
    r = engine->Chat(Context::Background(), Streamed(c4));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("openai tool args \"f\": ")) << r.error().message();
}

TEST(AnthropicEngine, StreamEdgeCases) {
    // Three streams for three turns: a long one mixing odd events with good ones, one with an
    // error event and an unfinished last event, and one whose tool arguments are broken.
    FakeChatServer fake;
    fake.Push(testing::SseParts({
        Event({{"type", "message_start"}, {"message", {{"id", "m"}}}}),
        Event(BlockStart(0, "text")),
        Event(TextDelta(0, "Hello")),
        Event(TextDelta(7, "never started")),
        Event(BlockStop(9)),
        Event(TextDelta(0, "")),
        ": comment\nid: 4\n",
        Event(BlockStop(0)),
        Event(BlockStart(1, "tool_use", "tu_1", "run")),
        Event(JsonDelta(1, "{\"cmd\"")),
        Event(JsonDelta(1, ":\"up")),
        Event(JsonDelta(1, "time\"}")),
        Event(BlockStop(1)),
        Event(BlockStart(2, "tool_use", "tu_2", "noargs")),
        Event(BlockStop(2)),
        Event(BlockStart(3, "thinking")),
        Event(TextDelta(3, "ignored kind")),
        Event(BlockStop(3)),
        Event(BlockStart(4, "text")),
        Event(TextDelta(4, "second")),
        Event(BlockStop(4)),
        Event(BlockStart(5, "text")),
        Event(TextDelta(5, " unfinished")),
        "data: {not json\n\n",
        Event({{"type", "message_delta"}, {"delta", {{"stop_reason", "max_tokens"}}}}),
        Event({{"type", "message_delta"}, {"delta", {{"stop_reason", ""}}}}),
        Event({{"type", "message_stop"}}),
    }));
    // An error event is no error of the turn; the last event has no blank line.
    fake.Push(testing::SseParts({
        Event(BlockStart(0, "tool_use", "tu", "f")),
        Event(BlockStop(0)),
        Event(BlockStart(1, "text")),
        Event(TextDelta(1, "cut")),
        "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n\n",
        "data: {\"type\":\"content_block_stop\",\n",
        "data: \"index\":1}",
    }));
    // The arguments of block 0 cannot parse. The turn fails there, and the text block behind it
    // must have no effect.
    fake.Push(testing::SseParts({Event(BlockStart(0, "tool_use", "tu", "f")), Event(JsonDelta(0, "{bad")),
                                 Event(BlockStop(0)), Event(BlockStart(1, "text")), Event(TextDelta(1, "after"))}));

    auto engine = MakeEngine("anthropic", BaseFor(fake, "anthropic"));
    Collected c;
    auto r = engine->Chat(Context::Background(), Streamed(c));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // Deltas for block 7, which was never opened, and empty ones are dropped. Text from the
    // "thinking" block and from the unclosed block 5 does reach on_delta, so the deltas can hold
    // more than the final text.
    EXPECT_EQ(c.deltas, (std::vector<std::string>{"Hello", "ignored kind", "second", " unfinished"}));
    // The final text takes only text blocks that were closed, joined with a newline: blocks 0 and
    // 4, but not 3 (thinking) or 5 (no stop event).
    EXPECT_EQ(r->text, "Hello\nsecond");
    // The later message_delta with an empty stop_reason must not erase the earlier one, and the
    // collected tool calls do not turn an explicit reason into "tool_use".
    EXPECT_EQ(r->stop, "max_tokens");
    ASSERT_EQ(r->tool_calls.size(), 2u);
    EXPECT_EQ(r->tool_calls[0].id, "tu_1");
    // The slices {"cmd", :"up and time"} cut through a string value, so they are parsed only after
    // being joined.
    EXPECT_EQ(Args(r->tool_calls[0]), (json{{"cmd", "uptime"}}));
    EXPECT_EQ(r->tool_calls[1].name, "noargs");
    // A tool block that closes without any input delta gets an empty object.
    EXPECT_EQ(Args(r->tool_calls[1]), json::object());

    Collected c2;
    r = engine->Chat(Context::Background(), Streamed(c2));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->text, "cut");  // the two data lines of the last event joined
    // This stream gives no stop_reason, so the finished tool call decides.
    EXPECT_EQ(r->stop, "tool_use");
    EXPECT_EQ(r->tool_calls.size(), 1u);

    Collected c3;
    r = engine->Chat(Context::Background(), Streamed(c3));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("anthropic tool args \"f\": ")) << r.error().message();
    EXPECT_TRUE(c3.deltas.empty());  // reading stopped at the failure
}

// Both engines' standard streams, delivered in the ways a network may:
// CRLF, close-delimited, cut inside a line and inside a UTF-8 character.
TEST(HTTPEngines, StreamFramings) {
    // The deltas mix ASCII, 2-byte and 3-byte characters, which gives the variants below something
    // to cut in half.
    const std::vector<std::string> deltas = {"Grüße ", "aus ", "服务器"};
    const std::vector<FakeToolCall> calls = {{"c1", "run", R"({"cmd":"df -h"})"}};
    struct Variant {
        std::string name;
        // Changes the finished script in place before it is queued, so every variant carries the
        // same events and differs in how the bytes travel.
        std::function<void(Script&)> apply;
    };
    const std::vector<Variant> variants = {
        {"chunked", [](Script&) {}},
        {"crlf", [](Script& s) { s.Crlf(); }},
        {"close-delimited", [](Script& s) { s.With(testing::Framing::kClose); }},
        {"split", [](Script& s) {
             // The cuts fall after the "a" of "aus", after the first and second bytes of the
             // 3-byte "服", and between "d" and "f" in the tool arguments. They are looked up in
             // the body because the two protocols place the text at different offsets.
             const std::string body = s.Body();
             const std::size_t line = body.find("aus");
             const std::size_t cjk = body.find("服");
             s.Resplit({line + 1, cjk + 1, cjk + 2, body.find("df") + 1});
         }},
        {"split-crlf", [](Script& s) {
             // Line ends are converted first, since that shifts the offsets. One cut then falls
             // between "\r" and "\n", the other between the two bytes of "ü".
             s.Crlf();
             const std::string body = s.Body();
             s.Resplit({body.find("\r\n") + 1, body.find("ü") + 1});
         }},
    };
    for (const std::string protocol : {"openai", "anthropic"}) {
        for (const auto& v : variants) {
            SCOPED_TRACE(protocol + " " + v.name);
            FakeChatServer fake;
            Script s = protocol == "openai" ? testing::OpenAIStream(deltas, calls) : testing::AnthropicStream(deltas, calls);
            v.apply(s);
            fake.Push(s);
            Collected c;
            auto r = MakeEngine(protocol, BaseFor(fake, protocol))->Chat(Context::Background(), Streamed(c));
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(r->text, "Grüße aus 服务器");
            // Compares the list rather than the joined text: the framing may neither merge two
            // deltas nor split one.
            EXPECT_EQ(c.deltas, deltas);
            ASSERT_EQ(r->tool_calls.size(), 1u);
            EXPECT_EQ(Args(r->tool_calls[0]), (json{{"cmd", "df -h"}}));
            EXPECT_EQ(r->stop, "tool_use");
        }
    }
}

TEST(HTTPEngines, OverLongLineEndsTheStream) {
    for (const std::string protocol : {"openai", "anthropic"}) {
        SCOPED_TRACE(protocol);
        FakeChatServer fake;
        const std::string huge = "data: " + std::string(LineReader::kMaxLine, 'x') + "\n\n";
        fake.Push(testing::SseParts({protocol == "openai" ? OpenAIChunk({{"content", "a"}}) : Event(BlockStart(0, "text")), huge}));
        Collected c;
        auto r = MakeEngine(protocol, BaseFor(fake, protocol))->Chat(Context::Background(), Streamed(c));
        ASSERT_FALSE(r.has_value());
        // When the reader asks to stop, the doer ends without an error and Exchange succeeds. The
        // failure therefore has to be returned by the stream reader's Finish.
        EXPECT_EQ(r.error().message(), protocol + " stream: line longer than 4 MiB");
    }
}

TEST(OpenAIEngine, DoneEndsReadingOnAnOpenConnection) {
    FakeChatServer fake;
    // The server keeps the connection open after the last part, so the end of the body cannot end
    // the call; "[DONE]" has to. The chunk behind it must be ignored even if it arrives in the
    // same piece.
    fake.Push(testing::SseParts({OpenAIChunk({{"content", "kept"}}), "data: [DONE]\n\n", OpenAIChunk({{"content", "junk"}})})
                  .With(testing::Hang::kAfterParts));
    Collected c;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = MakeEngine("openai", BaseFor(fake, "openai"))->Chat(Context::Background(), Streamed(c));
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->text, "kept");
    EXPECT_EQ(c.deltas, std::vector<std::string>{"kept"});
    EXPECT_LT(took, 1s);
    // Returning early is not enough: the client must also close its connection, or the server
    // would go on holding it.
    EXPECT_TRUE(fake.WaitClientsGone(1, 5s));
}

// The first delta reaches OnDelta while the server still holds the rest.
TEST(HTTPEngines, DeltasArriveBeforeTheRest) {
    for (const std::string protocol : {"openai", "anthropic"}) {
        SCOPED_TRACE(protocol);
        FakeChatServer fake;
        Script s = protocol == "openai" ? testing::OpenAIStream({"first", "second"}) : testing::AnthropicStream({"first", "second"});
        auto gate = std::make_shared<testing::Gate>();
        // The first delta sits in part 1 of the OpenAI stream and part 2 of the Anthropic one, so
        // the gate is placed on part 2 or 3. These numbers depend on the order of parts in the
        // fake's standard streams.
        const std::size_t first = protocol == "openai" ? 2 : 3;  // the part after the first delta
        s.parts[first].gate = gate;
        fake.Push(s);
        bool gate_closed_at_first = false;
        std::vector<std::string> seen;
        ChatRequest req = Plain();
        req.on_delta = [&](const std::string& d) {
            if (seen.empty()) {
                // The state is read before the gate is opened. This callback is the one place in
                // the test that opens it, so a closed gate here means the delta arrived while the
                // rest was still held back.
                gate_closed_at_first = !gate->IsOpen();
                gate->Open();
            }
            seen.push_back(d);
        };
        auto r = MakeEngine(protocol, BaseFor(fake, protocol))->Chat(Context::Background(), req);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_TRUE(gate_closed_at_first);
        // Both deltas belong to one piece of text, so no newline is put between them.
        EXPECT_EQ(r->text, "firstsecond");
    }
}

// Cancelling ends Chat promptly whether the server is silent before its
// headers or after a first delta, and the server sees the client leave.
TEST(HTTPEngines, CancelEndsHangingCalls) {
    for (const std::string protocol : {"openai", "anthropic"}) {
        for (const auto hang : {testing::Hang::kBeforeHeaders, testing::Hang::kAfterParts}) {
            const bool after = hang == testing::Hang::kAfterParts;
            SCOPED_TRACE(protocol + (after ? " after a delta" : " before headers"));
            FakeChatServer fake;
            Script s = protocol == "openai" ? testing::OpenAIStream({"only"}) : testing::AnthropicStream({"only"});
            // Cuts the script so that the stream falls silent with the answer unfinished. A stream
            // that had run to its normal end could finish the turn before the cancel arrives.
            s.parts.resize(protocol == "openai" ? 2 : 4);  // up to the first delta
            fake.Push(s.With(hang));
            auto ctx = Context::Background().WithCancel();
            std::vector<std::string> seen;
            testing::Gate delta_seen;
            ChatRequest req = Plain();
            req.on_delta = [&](const std::string& d) {
                seen.push_back(d);
                delta_seen.Open();
            };
            std::chrono::steady_clock::time_point cancelled_at;
            // Waits until the request has reached the server, so the cancel hits a call in
            // progress. For the later hang it also waits for the delta; cancelling sooner could
            // produce the transport message instead of the stream one. Each wait is limited to 10
            // s.
            std::thread canceller([&] {
                fake.WaitForRequests(1, 10s);
                if (after) delta_seen.WaitOpen(10s);
                // Taken just before Cancel, so the measured time covers the whole reaction. The
                // main thread reads it after join(), which makes the access free of a race.
                cancelled_at = std::chrono::steady_clock::now();
                ctx.Cancel();
            });
            auto r = MakeEngine(protocol, BaseFor(fake, protocol))->Chat(ctx, req);
            // Taken before join(), so waiting for the other thread does not count against the 2 s
            // limit.
            const auto ended = std::chrono::steady_clock::now();
            canceller.join();
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(Is(r.error(), Context::Canceled())) << r.error().message();
            EXPECT_LT(ended - cancelled_at, 2s);
            if (after) {
                EXPECT_EQ(seen, std::vector<std::string>{"only"});
                // The status had arrived, so Exchange adds the provider and "stream". In the other
                // branch nothing had arrived and the doer's message comes back unchanged.
                EXPECT_EQ(r.error().message(), protocol + " stream: context canceled");
            } else {
                EXPECT_EQ(r.error().message(), "Post \"" + BaseFor(fake, protocol) +
                                                   (protocol == "openai" ? "/chat/completions" : "/v1/messages") +
                                                   "\": context canceled");
            }
            EXPECT_TRUE(fake.WaitClientsGone(1, 5s));
        }
    }
}

// The scenarios the SDK check also reads must come out of our engines alike.
TEST(HTTPEngines, ConformanceCases) {
    // Each case brings its protocol, server script and expected answer. It runs streamed or plain
    // as the case says, and both must give the same kind of result.
    for (auto& c : testing::ConformanceCases()) {
        SCOPED_TRACE(c.name);
        FakeChatServer fake;
        fake.Push(c.script);
        Collected col;
        ChatRequest req = c.stream ? Streamed(col) : Plain();
        auto r = MakeEngine(c.protocol, BaseFor(fake, c.protocol))->Chat(Context::Background(), req);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->text, c.text);
        if (c.stream) {
            // Compares the joined text, as a case states the full answer and not how it was
            // divided into deltas.
            EXPECT_EQ(col.Joined(), c.text);
        }
        // An ASSERT rather than an EXPECT, because the loop below indexes both lists by the same
        // counter.
        ASSERT_EQ(r->tool_calls.size(), c.calls.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(r->tool_calls[i].id, c.calls[i].id);
            EXPECT_EQ(r->tool_calls[i].name, c.calls[i].name);
            // Compared as serialized text, so a case must write its arguments in the JSON
            // library's compact form with sorted keys.
            EXPECT_EQ(Args(r->tool_calls[i]).dump(), c.calls[i].arguments);
        }
        // What the SDK check compares the SDKs' requests with.
        const auto req0 = fake.Requests().at(0);
        EXPECT_EQ(req0.path, c.protocol == "openai" ? "/v1/chat/completions" : "/v1/messages");
        if (c.protocol == "openai") {
            EXPECT_EQ(req0.Header("authorization"), "Bearer sk-test");
        } else {
            EXPECT_EQ(req0.Header("x-api-key"), "sk-test");
            EXPECT_EQ(req0.Header("anthropic-version"), "2023-06-01");
        }
    }
}

// ---- factory

TEST(Build, Factory) {
    struct Case {
        std::string type, protocol, base_url;
        std::string want;  // "openai", "anthropic", "cli" or the error text
    };
    // An exact "openai" or "anthropic" protocol wins over the base URL. Any other value, including
    // "OpenAI" with capitals, falls back to the URL, where "openai" is matched regardless of case
    // and "anthropic" wins when both occur. With no hint at all the result is "anthropic". The
    // type is matched exactly, so "API_KEY" is refused, and quotes in it are escaped in the
    // message.
    const std::vector<Case> cases = {
        {"api_key", "openai", "", "openai"},
        {"api_key", "anthropic", "https://api.openai.com/v1", "anthropic"},
        {"api_key", "OpenAI", "https://example.com", "anthropic"},
        {"api_key", "", "https://GATEWAY.OpenAI.example/v1", "openai"},
        {"api_key", "other", "https://openai-anthropic.example", "anthropic"},
        {"api_key", "", "", "anthropic"},
        {"cli", "", "", "cli"},
        {"API_KEY", "openai", "", "unknown engine type \"API_KEY\""},
        {"", "", "", "unknown engine type \"\""},
        {"api\"key", "", "", "unknown engine type \"api\\\"key\""},
    };
    // A doer that answers nothing: the request's URL tells the engine kind.
    struct Recorder : HTTPDoer {
        std::string url;
        // Notes the URL and fails without touching the receiver, so no case opens a connection,
        // not even those with public addresses.
        Status Do(const Context&, const HttpRequest& req, const HttpReceiver&) override {
            url = req.url;
            return Fail("recorded");
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + "/" + c.protocol + "/" + c.base_url);
        Config cfg;
        cfg.type = c.type;
        cfg.protocol = c.protocol;
        cfg.base_url = c.base_url;
        cfg.label = "L";
        auto doer = std::make_shared<Recorder>();
        auto built = Build(doer, nullptr, cfg);
        if (c.want.starts_with("unknown")) {
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error().message(), c.want);
            continue;
        }
        ASSERT_TRUE(built.has_value()) << built.error().message();
        // A command-line engine sends no HTTP request, so there is no URL to inspect; for it the
        // test ends with a successful Build.
        if (c.want == "cli") continue;
        EXPECT_EQ(ResolveProtocol(cfg), c.want);
        // The probe is expected to fail with the recorder's error; it runs just to make the engine
        // form its URL. Only the path's end is compared, as an empty base URL is replaced by the
        // engine's own default.
        ASSERT_FALSE((*built)->Probe(Context::Background()).has_value());
        EXPECT_TRUE(doer->url.ends_with(c.want == "openai" ? "/chat/completions" : "/v1/messages")) << doer->url;
    }
}

// ---- line reader

TEST(LineReader, JoinsPiecesAtEveryCut) {
    const std::string body = "data: héllo 服务器\r\n\r\nlast line";
    const std::vector<std::string> want = {"data: héllo 服务器", "", "last line"};
    // Includes 0 and the full length, where one of the two pieces is empty. In between, the cut
    // falls inside each multi-byte character and between "\r" and "\n", and the result must be the
    // same each time.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        std::vector<std::string> got;
        LineReader lr([&](std::string_view l) {
            // Copies the line, since the view is not promised to stay valid after the callback
            // returns.
            got.emplace_back(l);
            return true;
        });
        ASSERT_TRUE(lr.Feed(std::string_view(body).substr(0, cut)));
        ASSERT_TRUE(lr.Feed(std::string_view(body).substr(cut)));
        // "last line" has no line end, so it is delivered here and not by Feed. The blank line
        // before it is kept as an empty string, which is what separates events in a stream.
        ASSERT_TRUE(lr.Finish());
        EXPECT_EQ(got, want) << "cut at " << cut;
    }
}

TEST(LineReader, LimitAndStop) {
    std::size_t longest = 0;
    int lines = 0;
    LineReader ok([&](std::string_view l) {
        longest = std::max(longest, l.size());
        // Accepts the first line and asks to stop at the second.
        return ++lines < 2;
    });
    const std::string at_limit(LineReader::kMaxLine, 'a');
    EXPECT_TRUE(ok.Feed(at_limit.substr(0, 1000)));
    // The buffer now holds one byte more than kMaxLine, but the last is a "\r" that may belong to
    // the line end, so it must not count as too long yet.
    EXPECT_TRUE(ok.Feed(at_limit.substr(1000) + "\r"));
    // The "\n" completes the first line at exactly 4,194,304 bytes without its "\r". "b" is the
    // second line, and "never" must not be delivered, which the count of 2 confirms.
    EXPECT_TRUE(ok.Feed("\nb\nnever\n") == false);  // the second line asked to stop
    EXPECT_EQ(longest, LineReader::kMaxLine);
    EXPECT_EQ(lines, 2);
    // A stop requested by the callback is no failure; error() is set for an over-long line, which
    // is how a caller tells the two apart.
    EXPECT_TRUE(ok.error().empty());

    LineReader over([](std::string_view) { return true; });
    // One ordinary byte over the limit with no line end fails at once, without waiting for the
    // line to finish.
    EXPECT_FALSE(over.Feed(at_limit + "a"));
    EXPECT_EQ(over.error().message(), "line longer than 4 MiB");
}

}  // namespace
}  // namespace halvo::agent
