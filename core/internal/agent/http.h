// The one HTTP call the chat engines make, and the line reader both of their
// streams share.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace halvo::agent {

struct HttpRequest {
    std::string method;
    std::string url;
    // Sent in this order; a header with an empty value is still sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Where a response goes: the status once, before any of the body, then each
// piece of the body as it arrives.
struct HttpReceiver {
    std::function<void(int status)> on_status;
    // Returning false stops reading; the call then ends without an error.
    std::function<bool(std::string_view piece)> on_body;
};

class HTTPDoer {
public:
    virtual ~HTTPDoer() = default;
    // Sends `req` and hands the response to `rx`. There is no overall
    // time-out: only ctx bounds the call, also while a stream is silent.
    // An error before on_status is a transport failure and reads
    //   Post "<url>": <cause>
    // after it, a failure while reading the body, which is the bare cause.
    // The cause is libcurl's description, or the context's error when it
    // ended (kept, so Is(err, Context::Canceled()) holds).
    virtual Status Do(const Context& ctx, const HttpRequest& req, const HttpReceiver& rx) = 0;
};

// The default doer on libcurl. libcurl is loaded on the first request, so a
// core that never talks to a model never maps it.
std::shared_ptr<HTTPDoer> DefaultHTTPDoer();

// Splits a body arriving in pieces into lines: a line split across pieces
// is joined, a trailing "\r" is dropped, bytes are never decoded, so a UTF-8
// character cut between pieces comes out whole.
class LineReader {
public:
    static constexpr std::size_t kMaxLine = 4u << 20;

    // on_line returns false to stop reading.
    explicit LineReader(std::function<bool(std::string_view line)> on_line);

    // False once reading stopped: on_line asked to, or a line without its
    // line end grew over kMaxLine bytes (then error() reads
    // "line longer than 4 MiB").
    bool Feed(std::string_view piece);
    // The end of the body: a last line without a line end is handed on.
    bool Finish();
    const Error& error() const { return err_; }

private:
    bool Emit(std::string_view line);

    std::function<bool(std::string_view)> on_line_;
    std::string buf_;
    bool stopped_ = false;
    Error err_;
};

}  // namespace halvo::agent
