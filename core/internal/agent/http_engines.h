// The two HTTP engines and what they share: one exchange with the doer and
// lenient readers for the providers' JSON.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/engine.h"
#include "agent/http.h"
#include "agent/records.h"
#include "base/json.h"

namespace halvo::agent {

std::unique_ptr<Engine> NewOpenAIEngine(const Config& cfg, std::shared_ptr<HTTPDoer> doer);
std::unique_ptr<Engine> NewAnthropicEngine(const Config& cfg, std::shared_ptr<HTTPDoer> doer);

// The request's message lists as each provider wants them.
Json OpenAIMessages(const std::string& system, const std::vector<Message>& messages);
Json AnthropicMessages(const std::vector<Message>& messages);

// The request both engines send for a probe.
ChatRequest ProbeRequest();

namespace detail {

// The base URL without its trailing "/"s, or `fallback` when that is empty.
std::string BaseURL(const std::string& configured, std::string_view fallback);

// The most of an error status's body that is read; a longer one is cut with
// kCutMarker.
inline constexpr std::size_t kMaxErrorBody = 64 * 1024;

// One POST through the doer. A status outside 200..299 fails with
// "<provider> http <status>: <trimmed body>". With `stream` set, a 2xx
// body goes to it piece by piece (false stops reading) and "" comes back;
// otherwise the whole body comes back. Transport failures come back
// unchanged; failures while reading a 2xx body as "<provider> stream: ..."
// or "<provider> read body: ...".
Result<std::string> Exchange(const Context& ctx, HTTPDoer& doer, const HttpRequest& req, std::string_view provider,
                             const std::function<bool(std::string_view)>& stream);

// What both HTTP engines share: the configuration, the doer, the probe and
// sending one turn.
class HttpEngine : public Engine {
public:
    HttpEngine(Config cfg, std::shared_ptr<HTTPDoer> doer) : cfg_(std::move(cfg)), doer_(std::move(doer)) {}
    std::string Name() const override { return cfg_.label; }
    Status Probe(const Context& ctx) override;

protected:
    // Sends `body` and reads the answer: with OnDelta as a stream through a
    // StreamReader (constructed from OnDelta; Feed and Finish), otherwise
    // whole through `decode`.
    template <class StreamReader, class Decode>
    Result<ChatResponse> Send(const Context& ctx, const ChatRequest& req, std::string_view provider, HttpRequest http,
                              const Json& body, Decode decode) {
        // Checked again here: an engine stored before the check, or a key
        // changed in the secret store, must not reach a header either.
        if (auto fields = CheckEngineFields(cfg_.api_key, cfg_.base_url, cfg_.model); !fields) {
            return Fail(fields.error());
        }
        try {
            http.body = EncodeJson(body);
        } catch (const std::exception& e) {
            return FailWrap(std::string(provider) + " marshal", Error::New(e.what()));
        }
        if (!req.on_delta) {
            auto answer = Exchange(ctx, *doer_, http, provider, nullptr);
            if (!answer) return Fail(answer.error());
            return decode(*answer);
        }
        http.headers.emplace_back("accept", "text/event-stream");
        StreamReader reader(req.on_delta);
        auto done = Exchange(ctx, *doer_, http, provider, [&](std::string_view piece) { return reader.Feed(piece); });
        if (!done) return Fail(done.error());
        return reader.Finish();
    }

    Config cfg_;
    std::shared_ptr<HTTPDoer> doer_;
};

// Reading the providers' answers: absent and null fields are empty; a field
// of another JSON type throws DecodeError.
struct DecodeError {
    std::string message;
};
const Json* Field(const Json& obj, const char* key, Json::value_t type);
std::string TextField(const Json& obj, const char* key);
const Json& ObjectOrEmpty(const Json* j);

// A tool call's arguments from JSON text: an object, or absent for "null";
// anything else is an error.
Result<std::optional<JsonMap>> ParseArguments(std::string_view text);

// Arguments as sent back to a provider: absent ones as an empty object,
// which providers accept where they refuse null.
JsonMap ArgumentsOrEmpty(const ToolCall& call);

}  // namespace detail
}  // namespace halvo::agent
