// The Anthropic-style engine: messages API, content blocks, SSE events.
#include <map>

#include <fmt/format.h>

#include "agent/http_engines.h"
#include "base/text.h"

namespace halvo::agent {

namespace {

using namespace detail;
using VT = Json::value_t;

// Passed to BaseURL together with the configured base URL. Chat appends "/v1/messages" to the
// result, so no path belongs here.
constexpr std::string_view kPublicEndpoint = "https://api.anthropic.com";

// Shared by StreamReader and DecodeAnswer, so unusable tool arguments read the same whether the
// answer was streamed or came whole. The parse error is wrapped as the cause.
Error ToolArgsError(const std::string& name, const Error& cause) {
    return Error::Wrap(fmt::format("anthropic tool args {}", Quote(name)), cause);
}

// Assembles server-sent events from the lines of a streamed answer.
class StreamReader {
public:
    // Keeps a reference to on_delta, so the caller's function must outlive the reader. The line
    // callback captures this, which ties it to one address: a copied or moved reader would still
    // call into the old object.
    explicit StreamReader(const std::function<void(const std::string&)>& on_delta)
        : on_delta_(on_delta), lines_([this](std::string_view line) { return OnLine(line); }) {}

    bool Feed(std::string_view piece) { return lines_.Feed(piece); }

    // Call once, after the last Feed: it moves the collected text and calls out. They hold what
    // content_block_stop events have closed, so a block still open at the end adds nothing to the
    // answer.
    Result<ChatResponse> Finish() {
        // A stream may end without the blank line that closes its last event. Data still waiting
        // is applied here, which may yet set stop_, add a call or set failure_, hence before both
        // error checks.
        if (lines_.Finish() && has_data_) HandleEvent();
        if (!lines_.error().empty()) return FailWrap("anthropic stream", lines_.error());
        if (!failure_.empty()) return Fail(failure_);
        ChatResponse out;
        out.text = std::move(text_);
        out.tool_calls = std::move(calls_);
        // A stop reason sent by the server wins. Without one it follows from the calls moved in
        // just above: one call gives "tool_use", none gives "end_turn".
        out.stop = !stop_.empty() ? stop_ : out.tool_calls.empty() ? "end_turn" : "tool_use";
        return out;
    }

private:
    // One content block between its start and stop events. kind, id and name come from the start
    // event; deltas then grow text or json, and kind decides at the stop which of the two is used.
    struct Pending {
        std::string kind, id, name, text, json;
    };

    // Gets one line without its ending. A blank line closes the event, and false is returned once
    // a failure is recorded, so that reading can stop.
    bool OnLine(std::string_view line) {
        if (line.empty()) {
            if (has_data_) HandleEvent();
            return failure_.empty();
        }
        // Lines such as "event:" or ":" comments can be skipped because the JSON data carries its
        // own "type".
        if (!line.starts_with("data:")) return true;
        // Several data lines in one event are joined by a newline, as the SSE format says: "data:
        // {" and "data: }" give "{\n}". The trim drops the space after the colon, which means
        // nothing to JSON.
        if (has_data_) data_ += '\n';
        data_ += TrimSpace(line.substr(5));
        has_data_ = true;
        return true;
    }

    void HandleEvent() {
        auto event = ParseJson(data_);
        // Cleared before the event is looked at, so one that does not parse or makes Apply throw
        // leaves nothing behind for the next.
        data_.clear();
        has_data_ = false;
        if (!event) return;
        try {
            Apply(*event);
        } catch (const DecodeError&) {
            // An event of an unexpected shape counts as one that did not parse.
        }
    }

    void Apply(const Json& ev) {
        const std::string type = TextField(ev, "type");
        const Json* idx = Field(ev, "index", VT::number_integer);
        // An event without an index counts as block 0.
        const int index = idx ? idx->get<int>() : 0;
        if (type == "content_block_start") {
            const Json& cb = ObjectOrEmpty(Field(ev, "content_block", VT::object));
            Pending p;
            p.kind = TextField(cb, "type");
            p.id = TextField(cb, "id");
            p.name = TextField(cb, "name");
            // A second start with the same index replaces the block that was open there.
            blocks_[index] = std::move(p);
        } else if (type == "content_block_delta") {
            const Json& delta = ObjectOrEmpty(Field(ev, "delta", VT::object));
            const std::string dtype = TextField(delta, "type");
            std::string text = TextField(delta, "text");
            std::string partial = TextField(delta, "partial_json");
            auto it = blocks_.find(index);
            // A delta for a block that never started or has already stopped is dropped, and the
            // callback does not see it.
            if (it == blocks_.end()) return;
            if (dtype == "text_delta") {
                it->second.text += text;
                // The callback gets each piece as it arrives, while text_ gets the block's whole
                // text at its stop. An empty std::function must not be called, as that throws.
                if (!text.empty() && on_delta_) on_delta_(text);
            } else if (dtype == "input_json_delta") {
                // Fragments are seldom JSON by themselves, for example {"cmd": followed by "ls"},
                // so they are just collected here and parsed when the block stops.
                it->second.json += partial;
            }
        } else if (type == "content_block_stop") {
            auto it = blocks_.find(index);
            if (it == blocks_.end()) return;
            // Taken out of the map before use, so a repeated stop finds nothing and the index is
            // free for a new block.
            Pending p = std::move(it->second);
            blocks_.erase(it);
            if (p.kind == "text") {
                // Text blocks "a" and "b" become "a\nb"; no newline is added while text_ is still
                // empty.
                if (!text_.empty()) text_ += '\n';
                text_ += p.text;
            } else if (p.kind == "tool_use") {
                // A tool without parameters may stream no fragments at all; that counts as an
                // empty argument object, not as a parse error.
                auto args = ParseArguments(p.json.empty() ? "{}" : p.json);
                if (!args) {
                    // Ends the turn: OnLine returns false from here on at each blank line, and
                    // Finish returns this error in place of the answer.
                    failure_ = ToolArgsError(p.name, args.error());
                    return;
                }
                calls_.push_back(ToolCall{.id = p.id, .name = p.name, .arguments = std::move(*args)});
            }
        } else if (type == "message_delta") {
            const Json& delta = ObjectOrEmpty(Field(ev, "delta", VT::object));
            // An event without a stop reason leaves an earlier one standing.
            if (std::string stop = TextField(delta, "stop_reason"); !stop.empty()) stop_ = std::move(stop);
        }
    }

    const std::function<void(const std::string&)>& on_delta_;
    LineReader lines_;
    std::string data_;
    bool has_data_ = false;
    std::map<int, Pending> blocks_;
    std::string text_;
    std::vector<ToolCall> calls_;
    std::string stop_;
    Error failure_;
};

// Works in two passes: the first reads the shape of all blocks, the second parses tool arguments.
// A misshapen last block is therefore reported even if an earlier tool call also has bad
// arguments.
Result<ChatResponse> DecodeAnswer(const std::string& body) {
    auto parsed = ParseJson(body);
    if (!parsed) return FailWrap("anthropic decode", parsed.error());
    struct Block {
        std::string type, text, id, name;
        // Points into parsed, which must stay alive and unchanged until the second pass is done;
        // null when the block has no "input".
        const Json* input;
    };
    std::string stop;
    std::vector<Block> blocks;
    try {
        // A body of null passes this check, while [] fails with "cannot decode array into an
        // object".
        if (!parsed->is_object() && !parsed->is_null()) {
            throw DecodeError{fmt::format("cannot decode {} into an object", parsed->type_name())};
        }
        stop = TextField(*parsed, "stop_reason");
        if (const Json* content = Field(*parsed, "content", VT::array)) {
            for (const Json& b : *content) {
                if (!b.is_object() && !b.is_null()) {
                    throw DecodeError{fmt::format("cannot decode {} into a content block", b.type_name())};
                }
                // The contains test must come first: operator[] on a const Json must not be given
                // a missing key.
                const Json* input = b.is_object() && b.contains("input") ? &b["input"] : nullptr;
                blocks.push_back({TextField(b, "type"), TextField(b, "text"), TextField(b, "id"), TextField(b, "name"), input});
            }
        }
    } catch (const DecodeError& e) {
        return FailWrap("anthropic decode", Error::New(e.message));
    }
    ChatResponse out;
    std::vector<std::string> texts;
    for (const Block& b : blocks) {
        if (b.type == "text") {
            texts.push_back(b.text);
        } else if (b.type == "tool_use") {
            // A block without "input" has nothing to parse, which is an error.
            auto args = ParseArguments(b.input ? b.input->dump() : std::string());
            if (!args) return Fail(ToolArgsError(b.name, args.error()));
            out.tool_calls.push_back(ToolCall{.id = b.id, .name = b.name, .arguments = std::move(*args)});
        }
    }
    out.text = fmt::format("{}", fmt::join(texts, "\n"));
    out.stop = !stop.empty() ? stop : out.tool_calls.empty() ? "end_turn" : "tool_use";
    return out;
}

// tool_use_id must repeat the id of the tool_use block being answered; the API pairs call and
// result by it.
Json ToolResultBlock(const ToolResult& r) {
    return {{"type", "tool_result"}, {"tool_use_id", r.call_id}, {"content", r.content}, {"is_error", r.is_error}};
}

class AnthropicEngine final : public HttpEngine {
public:
    using HttpEngine::HttpEngine;

    Result<ChatResponse> Chat(const Context& ctx, const ChatRequest& req) override {
        Json body = Json::object();
        body["model"] = cfg_.model;
        // The Messages API requires this field in each request.
        body["max_tokens"] = 4096;
        body["system"] = req.system;
        body["messages"] = AnthropicMessages(req.messages);
        // The key is left out when there are no tools, instead of sending an empty list.
        if (!req.tools.empty()) {
            Json tools = Json::array();
            for (const ToolSpec& t : req.tools) {
                tools.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", Json(t.schema)}});
            }
            body["tools"] = std::move(tools);
        }
        // Streaming is asked for when someone listens for deltas; otherwise the answer is one JSON
        // body.
        if (req.on_delta) body["stream"] = true;

        HttpRequest http;
        http.method = "POST";
        http.url = BaseURL(cfg_.base_url, kPublicEndpoint) + "/v1/messages";
        http.headers = {{"content-type", "application/json"},
                        {"x-api-key", cfg_.api_key},
                        {"anthropic-version", "2023-06-01"}};
        // Send is given both ways to read an answer: StreamReader for events, DecodeAnswer for a
        // whole body. Both end in the same ChatResponse.
        return Send<StreamReader>(ctx, req, "anthropic", std::move(http), body, DecodeAnswer);
    }
};

}  // namespace

// Roles other than the three handled here are skipped; system text travels in the request's own
// "system" field. An empty history gives [].
Json AnthropicMessages(const std::vector<Message>& messages) {
    Json out = Json::array();
    for (const Message& m : messages) {
        if (m.role == "user") {
            if (m.tool_results.empty()) {
                out.push_back({{"role", "user"}, {"content", m.text}});
                continue;
            }
            Json blocks = Json::array();
            if (!m.text.empty()) blocks.push_back({{"type", "text"}, {"text", m.text}});
            for (const ToolResult& r : m.tool_results) blocks.push_back(ToolResultBlock(r));
            out.push_back({{"role", "user"}, {"content", std::move(blocks)}});
        } else if (m.role == "tool") {
            Json blocks = Json::array();
            for (const ToolResult& r : m.tool_results) blocks.push_back(ToolResultBlock(r));
            out.push_back({{"role", "user"}, {"content", std::move(blocks)}});
        } else if (m.role == "assistant") {
            Json blocks = Json::array();
            if (!m.text.empty()) blocks.push_back({{"type", "text"}, {"text", m.text}});
            for (const ToolCall& c : m.tool_calls) {
                // A call's arguments may be absent, but "input" has to be an object, so they pass
                // through ArgumentsOrEmpty.
                blocks.push_back({{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", Json(ArgumentsOrEmpty(c))}});
            }
            out.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
        }
    }
    return out;
}

std::unique_ptr<Engine> NewAnthropicEngine(const Config& cfg, std::shared_ptr<HTTPDoer> doer) {
    return std::make_unique<AnthropicEngine>(cfg, std::move(doer));
}

}  // namespace halvo::agent
