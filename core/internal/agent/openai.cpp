// The OpenAI-style engine: chat completions, function tools, SSE chunks.
#include <map>

#include <fmt/format.h>

#include "agent/http_engines.h"
#include "base/text.h"

namespace halvo::agent {

namespace {

using namespace detail;
using VT = Json::value_t;

constexpr std::string_view kPublicEndpoint = "https://api.openai.com/v1";

Error ToolArgsError(const std::string& name, const Error& cause) {
    return Error::Wrap(fmt::format("openai tool args {}", Quote(name)), cause);
}

// Reads the chunks of a streamed answer as their lines arrive.
class StreamReader {
public:
    // on_delta is held by reference, so the caller's function must outlive the reader. The line
    // callback captures this, so a copied or moved reader would still call back into the old
    // object.
    explicit StreamReader(const std::function<void(const std::string&)>& on_delta)
        : on_delta_(on_delta), lines_([this](std::string_view line) { return OnLine(line); }) {}

    // Turns false once the end marker or an overlong line has stopped the line reader; later
    // pieces are then ignored.
    bool Feed(std::string_view piece) { return lines_.Feed(piece); }

    // Call it once, after the last Feed: it first flushes a final line that had no newline, then
    // moves the gathered text out.
    Result<ChatResponse> Finish() {
        lines_.Finish();
        if (!lines_.error().empty()) return FailWrap("openai stream", lines_.error());
        ChatResponse out;
        out.text = std::move(text_);
        // Calls come out in the order their indexes first appeared, which the map alone would
        // lose: indexes arriving as 2, 0 put call 2 first.
        for (int index : order_) {
            Pending& p = calls_[index];
            // A call that never received a name is dropped, and its arguments are not parsed.
            if (p.name.empty()) continue;
            ToolCall call{.id = p.id, .name = p.name, .arguments = JsonMap::object()};
            // Only now are the joined fragments a whole JSON text. Empty ones leave the empty
            // object set above, while a parse error fails the whole answer.
            if (!p.args.empty()) {
                auto args = ParseArguments(p.args);
                if (!args) return Fail(ToolArgsError(p.name, args.error()));
                call.arguments = std::move(*args);
            }
            out.tool_calls.push_back(std::move(call));
        }
        // Either sign is enough for "tool_use": the provider's finish reason or a call that made
        // it into the list.
        out.stop = finish_ == "tool_calls" || !out.tool_calls.empty() ? "tool_use" : "end_turn";
        return out;
    }

private:
    struct Pending {
        std::string id;
        std::string name;
        std::string args;
    };

    bool OnLine(std::string_view line) {
        line = TrimSpace(line);
        // Other SSE fields, comment lines and the blank lines between events are skipped. Each
        // data line is taken as one whole event.
        if (!line.starts_with("data:")) return true;
        const std::string_view payload = TrimSpace(line.substr(5));
        // Returning false stops the line reader without setting an error, so whatever follows the
        // marker is ignored and Finish still succeeds.
        if (payload == "[DONE]") return false;
        auto chunk = ParseJson(payload);
        if (!chunk) return true;
        try {
            Apply(*chunk);
        } catch (const DecodeError&) {
            // A chunk of an unexpected shape counts as one that did not parse.
        }
        return true;
    }

    // Merges one chunk into the state that Finish reads. A call's id and name are overwritten when
    // the chunk has them, while argument text is appended: for index 0, the fragments {"x": and 1}
    // join into {"x":1}.
    void Apply(const Json& chunk) {
        // Decode the whole chunk before applying any of it.
        struct CallDelta {
            int index;
            std::string id, name, args;
        };
        struct ChoiceDelta {
            std::string content, finish;
            std::vector<CallDelta> calls;
        };
        // Reading can throw DecodeError halfway through. As text_ and calls_ are touched only
        // after this list is complete, a bad chunk leaves no half-applied text or call behind.
        std::vector<ChoiceDelta> choices;
        if (const Json* list = Field(chunk, "choices", VT::array)) {
            for (const Json& c : *list) {
                ChoiceDelta d;
                d.finish = TextField(c, "finish_reason");
                const Json& delta = ObjectOrEmpty(Field(c, "delta", VT::object));
                d.content = TextField(delta, "content");
                if (const Json* calls = Field(delta, "tool_calls", VT::array)) {
                    for (const Json& tc : *calls) {
                        const Json* idx = Field(tc, "index", VT::number_integer);
                        const Json& fn = ObjectOrEmpty(Field(tc, "function", VT::object));
                        // A delta without an index counts as call 0, so its fragments still join
                        // up across chunks.
                        d.calls.push_back({idx ? idx->get<int>() : 0, TextField(tc, "id"), TextField(fn, "name"),
                                           TextField(fn, "arguments")});
                    }
                }
                choices.push_back(std::move(d));
            }
        }
        for (ChoiceDelta& d : choices) {
            if (!d.content.empty()) {
                text_ += d.content;
                if (on_delta_) on_delta_(d.content);
            }
            for (CallDelta& cd : d.calls) {
                auto [it, fresh] = calls_.try_emplace(cd.index);
                if (fresh) order_.push_back(cd.index);
                if (!cd.id.empty()) it->second.id = cd.id;
                if (!cd.name.empty()) it->second.name = cd.name;
                it->second.args += cd.args;
            }
            if (!d.finish.empty()) finish_ = d.finish;
        }
    }

    const std::function<void(const std::string&)>& on_delta_;
    LineReader lines_;
    std::string text_;
    std::map<int, Pending> calls_;
    std::vector<int> order_;
    std::string finish_;
};

// Reads an answer that came as one body, taking the first choice only. Shapes are checked inside
// the try block; argument texts are parsed after it, so that their errors carry the tool's name.
Result<ChatResponse> DecodeAnswer(const std::string& body) {
    auto parsed = ParseJson(body);
    if (!parsed) return FailWrap("openai decode", parsed.error());
    struct RawCall {
        std::string id, name, args;
    };
    std::string content;
    std::vector<RawCall> calls;
    try {
        if (!parsed->is_object() && !parsed->is_null()) {
            throw DecodeError{fmt::format("cannot decode {} into an object", parsed->type_name())};
        }
        const Json* choices = Field(*parsed, "choices", VT::array);
        if (!choices || choices->empty()) return Fail("openai: empty choices");
        const Json& first = (*choices)[0];
        // The value is dropped: the stop reason below depends only on whether the answer holds
        // tool calls.
        Field(first, "finish_reason", VT::string);
        const Json& msg = ObjectOrEmpty(Field(first, "message", VT::object));
        content = TextField(msg, "content");
        if (const Json* list = Field(msg, "tool_calls", VT::array)) {
            for (const Json& tc : *list) {
                const Json& fn = ObjectOrEmpty(Field(tc, "function", VT::object));
                calls.push_back({TextField(tc, "id"), TextField(fn, "name"), TextField(fn, "arguments")});
            }
        }
    } catch (const DecodeError& e) {
        return FailWrap("openai decode", Error::New(e.message));
    }
    ChatResponse out;
    out.text = std::move(content);
    for (RawCall& rc : calls) {
        auto args = ParseArguments(rc.args);
        if (!args) return Fail(ToolArgsError(rc.name, args.error()));
        out.tool_calls.push_back(ToolCall{.id = rc.id, .name = rc.name, .arguments = std::move(*args)});
    }
    out.stop = out.tool_calls.empty() ? "end_turn" : "tool_use";
    return out;
}

class OpenAIEngine final : public HttpEngine {
public:
    using HttpEngine::HttpEngine;

    Result<ChatResponse> Chat(const Context& ctx, const ChatRequest& req) override {
        Json body = Json::object();
        body["model"] = cfg_.model;
        body["messages"] = OpenAIMessages(req.system, req.messages);
        // Without tools the key is left out altogether, not sent as an empty array.
        if (!req.tools.empty()) {
            Json tools = Json::array();
            for (const ToolSpec& t : req.tools) {
                tools.push_back({{"type", "function"},
                                 {"function", {{"name", t.name}, {"description", t.description}, {"parameters", Json(t.schema)}}}});
            }
            body["tools"] = std::move(tools);
        }
        if (req.on_delta) body["stream"] = true;

        HttpRequest http;
        http.method = "POST";
        http.url = BaseURL(cfg_.base_url, kPublicEndpoint) + "/chat/completions";
        http.headers = {{"content-type", "application/json"}, {"Authorization", "Bearer " + cfg_.api_key}};
        // Send gets a reader for both forms of answer: StreamReader for streamed chunks and
        // DecodeAnswer for a whole body.
        return Send<StreamReader>(ctx, req, "openai", std::move(http), body, DecodeAnswer);
    }
};

}  // namespace

// Keeps the order of the history, with a non-empty system prompt as the first entry. A message
// with an unknown role adds nothing.
Json OpenAIMessages(const std::string& system, const std::vector<Message>& messages) {
    Json out = Json::array();
    if (!system.empty()) out.push_back({{"role", "system"}, {"content", system}});
    for (const Message& m : messages) {
        if (m.role == "user") {
            out.push_back({{"role", "user"}, {"content", m.text}});
        } else if (m.role == "assistant") {
            Json entry = {{"role", "assistant"}, {"content", m.text}};
            if (!m.tool_calls.empty()) {
                Json calls = Json::array();
                for (const ToolCall& c : m.tool_calls) {
                    // Arguments travel as a string that holds JSON, not as a nested object, so
                    // they are encoded here once before the body itself is encoded.
                    calls.push_back({{"id", c.id},
                                     {"type", "function"},
                                     {"function", {{"name", c.name}, {"arguments", EncodeJson(Json(ArgumentsOrEmpty(c)))}}}});
                }
                entry["tool_calls"] = std::move(calls);
            }
            out.push_back(std::move(entry));
        } else if (m.role == "tool") {
            // Each result becomes an entry of its own, tied to its call by tool_call_id: a message
            // with two results gives two entries. The is_error flag is not sent, so only the
            // content can tell the model of a failure.
            for (const ToolResult& r : m.tool_results) {
                out.push_back({{"role", "tool"}, {"tool_call_id", r.call_id}, {"content", r.content}});
            }
        }
    }
    return out;
}

std::unique_ptr<Engine> NewOpenAIEngine(const Config& cfg, std::shared_ptr<HTTPDoer> doer) {
    return std::make_unique<OpenAIEngine>(cfg, std::move(doer));
}

}  // namespace halvo::agent
