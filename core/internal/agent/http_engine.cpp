/*
 * Carries one request of either chat engine through the doer and turns the outcome into text or an
 * error, with helpers that read the answers' JSON leniently. Exchange relies on the doer reporting
 * the status before any body, since that status decides whether a piece goes to the capped error
 * text, the stream callback or the collected body. Field throws DecodeError on a wrong type, while
 * ParseArguments returns its errors as results.
 */
#include <fmt/format.h>

#include "agent/http_engines.h"
#include "base/text.h"

namespace halvo::agent {

ChatRequest ProbeRequest() {
    ChatRequest req;
    req.system = "你是连通性自检助手，只回复 OK。";
    Message ping;
    ping.role = "user";
    ping.text = "ping";
    req.messages.push_back(std::move(ping));
    return req;
}

namespace detail {

// Runs a complete unstreamed turn through the engine's own Chat and drops the answer, so a probe
// fails with the same messages as a real call.
Status HttpEngine::Probe(const Context& ctx) {
    auto r = Chat(ctx, ProbeRequest());
    if (!r) return Fail(r.error());
    return Ok();
}

std::string BaseURL(const std::string& configured, std::string_view fallback) {
    std::string_view base = configured;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base.empty() ? fallback : base);
}

Result<std::string> Exchange(const Context& ctx, HTTPDoer& doer, const HttpRequest& req, std::string_view provider,
                             const std::function<bool(std::string_view)>& stream) {
    int status = 0;
    bool got_status = false;
    std::string body;
    // An error page is only shown to the user: past the limit the transfer
    // is stopped rather than read into memory.
    BoundedText error_body(kMaxErrorBody);
    auto success = [&] { return status >= 200 && status <= 299; };
    HttpReceiver rx{
        .on_status =
            [&](int s) {
                got_status = true;
                status = s;
            },
        .on_body =
            [&](std::string_view piece) {
                if (!success()) return error_body.Append(piece);
                if (stream) return stream(piece);
                body.append(piece);
                return true;
            },
    };
    auto done = doer.Do(ctx, req, rx);
    // Without a status the error already names the request, so it goes back without the provider's
    // prefix.
    if (!done && !got_status) return Fail(done.error());
    // An error status reports what arrived of its body, even if cut short.
    if (!success()) return Failf("{} http {}: {}", provider, status, TrimSpace(error_body.Take()));
    if (!done) {
        return FailWrap(fmt::format("{} {}", provider, stream ? "stream" : "read body"), done.error());
    }
    return body;
}

const Json* Field(const Json& obj, const char* key, Json::value_t type) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    // The JSON library stores a parsed 5 as unsigned and -5 as signed, so an integer field has to
    // accept both.
    const bool ok = it->type() == type ||
                    (type == Json::value_t::number_integer && it->is_number_unsigned());
    if (!ok) throw DecodeError{fmt::format("cannot decode {} into field \"{}\"", it->type_name(), key)};
    return &*it;
}

std::string TextField(const Json& obj, const char* key) {
    const Json* j = Field(obj, key, Json::value_t::string);
    return j ? j->get<std::string>() : std::string();
}

const Json& ObjectOrEmpty(const Json* j) {
    // Static because the function returns a reference, which must stay valid after the call.
    static const Json empty = Json::object();
    return j ? *j : empty;
}

Result<std::optional<JsonMap>> ParseArguments(std::string_view text) {
    auto parsed = ParseJson(text);
    if (!parsed) return Fail(parsed.error());
    if (parsed->is_null()) return std::optional<JsonMap>();
    if (!parsed->is_object()) {
        return Failf("cannot decode {} into an object", parsed->type_name());
    }
    return std::optional<JsonMap>(JsonMap(*parsed));
}

JsonMap ArgumentsOrEmpty(const ToolCall& call) {
    return call.arguments ? *call.arguments : JsonMap::object();
}

}  // namespace detail
}  // namespace halvo::agent
