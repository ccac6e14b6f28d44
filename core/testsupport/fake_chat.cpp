/*
 * Builds canned chat answers in two wire formats and serves them over HTTP on the loopback
 * address. The builders turn text and tool calls into a Script of parts, and a test queues scripts
 * with Push. Each accepted connection gets its own thread, where Serve reads a request, takes the
 * next script, records the request and has Answer send the parts with their delays, gates and
 * framing. The queue, the records, the observer and the worker list are shared under mu_, with cv_
 * waking the waits. Blocking steps are cut into short slices so that a stopping server is noticed.
 */
#include "fake_chat.h"

#include "test_socket.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace halvo::testing {

using OJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The flag is kept, so opening before anyone waits works too: a later WaitOpen returns at once.
void Gate::Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
}

bool Gate::IsOpen() const {
    std::lock_guard lk(mu_);
    return open_;
}

// Returns the flag as it stands at the end, so false means the limit passed with the gate still
// closed. The predicate also covers wake-ups without cause.
bool Gate::WaitOpen(std::chrono::milliseconds limit) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return open_; });
}

// The body as the client sees it after chunk framing is removed, with repeats written out: a part
// "ab" repeated 3 times gives "ababab". Time stamps are not filled in here.
std::string Script::Body() const {
    std::string out;
    for (const Part& p : parts) {
        for (std::size_t i = 0; i < p.repeat; ++i) out += p.bytes;
    }
    return out;
}

// Counted without building the body, so a large repeated answer costs no memory. It has to agree
// with Body, because Answer announces this number as Content-Length.
std::size_t Script::BodySize() const {
    std::size_t n = 0;
    for (const Part& p : parts) n += p.bytes.size() * p.repeat;
    return n;
}

// Puts a carriage return before each line feed, including one that already has it, so a second
// call would turn "\r\n" into "\r\r\n".
Script& Script::Crlf() {
    for (Part& p : parts) {
        std::string crlf;
        for (char c : p.bytes) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        p.bytes = std::move(crlf);
    }
    return *this;
}

// Cuts are byte offsets into the whole body, in no particular order, and may fall inside an event
// or a multi-byte character. For the body "abcdef", cuts 4, 2, 2 and 9 give "ab", "cd" and "ef".
// The old parts are replaced, so their delays, gates and stamps are lost.
Script& Script::Resplit(const std::vector<std::size_t>& cuts, std::chrono::microseconds gap) {
    const std::string body = Body();
    std::vector<std::size_t> at = cuts;
    std::sort(at.begin(), at.end());
    parts.clear();
    std::size_t from = 0;
    for (std::size_t c : at) {
        // Drops zero, duplicates and offsets at or past the end, each of which would make an empty
        // part.
        if (c <= from || c >= body.size()) continue;
        parts.push_back(Part{body.substr(from, c - from), gap, nullptr, false});
        from = c;
    }
    // The rest is added even when there was no usable cut, so the script keeps at least one part.
    parts.push_back(Part{body.substr(from), gap, nullptr, false});
    return *this;
}

// Sets the delay of the parts present now; parts added later are not affected, so call it last.
Script& Script::Every(std::chrono::microseconds delay) {
    for (Part& p : parts) p.delay = delay;
    return *this;
}

// The blank line ends the event. dump() escapes line feeds inside strings, so the payload stays on
// a single data line.
std::string SseData(const OJson& payload) { return "data: " + payload.dump() + "\n\n"; }

// The event name repeats the payload's own type field, so the two cannot disagree; without that
// field the name is empty.
std::string SseEvent(const OJson& payload) {
    return "event: " + payload.value("type", std::string()) + "\ndata: " + payload.dump() + "\n\n";
}

Script Reply(int status, const std::string& body, const std::string& content_type) {
    Script s;
    s.status = status;
    s.content_type = content_type;
    s.parts.push_back(Part{body});
    return s;
}

// The piece is stored once with a count: 1,024 bytes repeated 1,000 times is sent as 1,024,000
// bytes from a single copy.
Script Repeated(int status, const std::string& piece, std::size_t times, const std::string& content_type) {
    Script s = Reply(status, piece, content_type);
    s.parts.front().repeat = times;
    return s;
}

// Each string becomes its own part and so its own HTTP chunk, which lets Every or Resplit change
// how the stream arrives.
Script SseParts(const std::vector<std::string>& parts) {
    Script s;
    s.content_type = "text/event-stream";
    s.framing = Framing::kChunked;
    for (const auto& p : parts) s.parts.push_back(Part{p});
    return s;
}

namespace {

// Empty arguments stand for an empty object; text that is not JSON makes parse throw while the
// script is being built.
OJson ParsedArgs(const std::string& text) { return OJson::parse(text.empty() ? "{}" : text); }

// Cuts a text in about three pieces, the way providers deliver arguments.
std::vector<std::string> Pieces(const std::string& s) {
    if (s.size() < 3) return {s};
    // For 10 bytes the cuts are at 3 and 6, giving pieces of 3, 3 and 4 that join to the original.
    // Cuts go by bytes and dump() throws on broken UTF-8, so arguments should be plain ASCII where
    // a cut falls.
    const std::size_t a = s.size() / 3, b = 2 * s.size() / 3;
    return {s.substr(0, a), s.substr(a, b - a), s.substr(b)};
}

// The finish reason stays null on chunks in mid-stream; just the closing chunk passes one.
OJson OpenAIChunk(OJson delta, OJson finish = nullptr) {
    return {{"id", "chatcmpl-fake"},
            {"object", "chat.completion.chunk"},
            {"created", 1700000000},
            {"model", "fake-model"},
            {"choices", OJson::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}})}};
}

}  // namespace

Script OpenAIJson(const std::string& text, const std::vector<FakeToolCall>& calls) {
    OJson message = {{"role", "assistant"}, {"content", text}};
    // The key is left out when there are no calls, so the message has no empty list.
    if (!calls.empty()) {
        OJson list = OJson::array();
        for (const auto& c : calls) {
            // Arguments go in as a JSON string here, unlike AnthropicJson, which needs them parsed
            // into an object.
            list.push_back({{"id", c.id}, {"type", "function"}, {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
        }
        message["tool_calls"] = std::move(list);
    }
    OJson body = {{"id", "chatcmpl-fake"},
                  {"object", "chat.completion"},
                  {"created", 1700000000},
                  {"model", "fake-model"},
                  {"choices", OJson::array({{{"index", 0},
                                             {"message", std::move(message)},
                                             {"finish_reason", calls.empty() ? "stop" : "tool_calls"}}})},
                  {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}};
    return Reply(200, body.dump());
}

Script OpenAIStream(const std::vector<std::string>& deltas, const std::vector<FakeToolCall>& calls) {
    std::vector<std::string> parts;
    parts.push_back(SseData(OpenAIChunk({{"role", "assistant"}, {"content", ""}})));
    for (const auto& d : deltas) parts.push_back(SseData(OpenAIChunk({{"content", d}})));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The first chunk of a call carries its id and name with empty arguments; later ones carry
        // just the index, which is what ties the pieces together. Arguments {"a":1} arrive as {"
        // then a" then :1} and are complete only once joined.
        const auto& c = calls[i];
        parts.push_back(SseData(OpenAIChunk(
            {{"tool_calls", OJson::array({{{"index", i},
                                           {"id", c.id},
                                           {"type", "function"},
                                           {"function", {{"name", c.name}, {"arguments", ""}}}}})}})));
        for (const auto& piece : Pieces(c.arguments)) {
            parts.push_back(SseData(OpenAIChunk(
                {{"tool_calls", OJson::array({{{"index", i}, {"function", {{"arguments", piece}}}}})}})));
        }
    }
    parts.push_back(SseData(OpenAIChunk(OJson::object(), calls.empty() ? "stop" : "tool_calls")));
    // The end marker is not JSON, so it is written directly and not through SseData.
    parts.push_back("data: [DONE]\n\n");
    return SseParts(parts);
}

Script AnthropicJson(const std::string& text, const std::vector<FakeToolCall>& calls, const std::string& stop_reason) {
    OJson content = OJson::array();
    // Without text there is no text block at all, so an answer with just calls starts with its
    // first tool_use block.
    if (!text.empty()) content.push_back({{"type", "text"}, {"text", text}});
    for (const auto& c : calls) {
        content.push_back({{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", ParsedArgs(c.arguments)}});
    }
    // A given stop reason wins, which allows answers such as one cut off by a token limit;
    // otherwise it follows from whether there are calls.
    const std::string stop = !stop_reason.empty() ? stop_reason : calls.empty() ? "end_turn" : "tool_use";
    OJson body = {{"id", "msg_fake"},
                  {"type", "message"},
                  {"role", "assistant"},
                  {"model", "fake-model"},
                  {"content", std::move(content)},
                  {"stop_reason", stop},
                  {"stop_sequence", nullptr},
                  {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}};
    return Reply(200, body.dump());
}

Script AnthropicStream(const std::vector<std::string>& deltas, const std::vector<FakeToolCall>& calls,
                       const std::string& stop_reason) {
    std::vector<std::string> parts;
    parts.push_back(SseEvent({{"type", "message_start"},
                              {"message",
                               {{"id", "msg_fake"},
                                {"type", "message"},
                                {"role", "assistant"},
                                {"model", "fake-model"},
                                {"content", OJson::array()},
                                {"stop_reason", nullptr},
                                {"stop_sequence", nullptr},
                                {"usage", {{"input_tokens", 1}, {"output_tokens", 0}}}}}}));
    // Numbers the content blocks across text and calls. With deltas the text block is 0 and two
    // calls are 1 and 2; without deltas the calls start at 0. It moves on after a block's stop
    // event, so the events of one block share a number.
    int index = 0;
    if (!deltas.empty()) {
        parts.push_back(SseEvent({{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
        for (const auto& d : deltas) {
            parts.push_back(SseEvent({{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", d}}}}));
        }
        parts.push_back(SseEvent({{"type", "content_block_stop"}, {"index", index}}));
        ++index;
    }
    for (const auto& c : calls) {
        // The block opens with an empty input object; the real arguments follow as partial JSON
        // text that the client has to join before parsing.
        parts.push_back(SseEvent({{"type", "content_block_start"},
                                  {"index", index},
                                  {"content_block", {{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", OJson::object()}}}}));
        for (const auto& piece : Pieces(c.arguments)) {
            parts.push_back(SseEvent({{"type", "content_block_delta"},
                                      {"index", index},
                                      {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}}));
        }
        parts.push_back(SseEvent({{"type", "content_block_stop"}, {"index", index}}));
        ++index;
    }
    const std::string stop = !stop_reason.empty() ? stop_reason : calls.empty() ? "end_turn" : "tool_use";
    // The stop reason comes here because message_start was sent with null, before the answer was
    // known.
    parts.push_back(SseEvent({{"type", "message_delta"},
                              {"delta", {{"stop_reason", stop}, {"stop_sequence", nullptr}}},
                              {"usage", {{"output_tokens", 1}}}}));
    parts.push_back(SseEvent({{"type", "message_stop"}}));
    return SseParts(parts);
}

// Compares names without regard to case, as HTTP requires. If a header was sent more than once,
// the first value is returned.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() &&
            std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            return v;
        }
    }
    return std::nullopt;
}

OJson RecordedRequest::Json() const {
    // Headers are kept as a list of pairs, since an object would lose repeated names.
    OJson h = OJson::array();
    for (const auto& [k, v] : headers) h.push_back(OJson::array({k, v}));
    return {{"method", method}, {"path", path}, {"headers", std::move(h)}, {"body", body}};
}

std::vector<ConformanceCase> ConformanceCases() {
    const std::vector<FakeToolCall> calls = {
        {"call_1", "list_servers", R"({"customer":"acme","limit":5})"},
        {"call_2", "run_command", R"({"command":"uptime","server_id":"srv_1"})"},
    };
    // The deltas joined must equal text below, so change both together. The non-ASCII word lets
    // cases tell bytes from characters.
    const std::vector<std::string> deltas = {"Checking ", "the 服务器", " now."};
    const std::string text = "Checking the 服务器 now.";
    std::vector<ConformanceCase> out;
    // The cases carry the same expected text, and the same calls where there are any, so different
    // formats and streaming modes can be checked against one result.
    out.push_back({"openai-json", "openai", false, OpenAIJson(text, calls), text, calls});
    out.push_back({"openai-stream", "openai", true, OpenAIStream(deltas, calls), text, calls});
    out.push_back({"openai-stream-text", "openai", true, OpenAIStream(deltas), text, {}});
    out.push_back({"anthropic-json", "anthropic", false, AnthropicJson(text, calls), text, calls});
    out.push_back({"anthropic-stream", "anthropic", true, AnthropicStream(deltas, calls), text, calls});
    out.push_back({"anthropic-stream-text", "anthropic", true, AnthropicStream(deltas), text, {}});
    return out;
}

// --- the server

namespace {

// A send may take just part of the data, so the view is moved on by what was taken until it is
// empty. False means the peer is gone or the send failed.
bool SendAll(test_socket::Fd fd, std::string_view data) {
    while (!data.empty()) {
        const long n = test_socket::Send(fd, data.data(), data.size());
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool IEquals(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

FakeChatServer::FakeChatServer(std::set<std::string> paths) : paths_(std::move(paths)) {
    listen_fd_ = test_socket::ListenLoopback(port_);
    if (listen_fd_ == test_socket::kNone) throw std::runtime_error("fake chat server: socket/bind/listen failed");
    // Started last, because the accept loop uses the listening socket at once.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters: the accept thread ends first so that no worker is added, then the workers are
// joined, and the socket they came from is closed last.
FakeChatServer::~FakeChatServer() {
    stopping_ = true;
    cv_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lk(mu_);
        // The list is moved out so the joins happen without the lock; workers take mu_ while
        // serving, and joining them under it could deadlock.
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    test_socket::Close(listen_fd_);
}

std::string FakeChatServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

// There is one queue for the whole server: scripts go out first in, first out, whichever
// connection asks.
void FakeChatServer::Push(Script s) {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(s));
}

std::vector<RecordedRequest> FakeChatServer::Requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

// Counts requests since the server started, not since this call, so pass a running total.
bool FakeChatServer::WaitForRequests(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return requests_.size() >= n; });
}

int FakeChatServer::ClientsGone() const {
    std::lock_guard lk(mu_);
    return gone_;
}

bool FakeChatServer::WaitClientsGone(int n, std::chrono::milliseconds limit) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return gone_ >= n; });
}

void FakeChatServer::OnRequest(std::function<void(const RecordedRequest&)> fn) {
    std::lock_guard lk(mu_);
    observer_ = std::move(fn);
}

void FakeChatServer::AcceptLoop() {
    while (!stopping_) {
        const test_socket::Fd fd = test_socket::Accept(listen_fd_, 20);
        // No connection this time: go round and look at stopping_ again.
        if (fd == test_socket::kNone) continue;
        std::lock_guard lk(mu_);
        // The worker closes its own socket. Its thread object stays in the list after it ends, and
        // the destructor joins it.
        workers_.emplace_back([this, fd] {
            Serve(fd);
            test_socket::Close(fd);
        });
    }
}

// Reads more bytes into buf in short slices, so a stopping server is noticed.
// False when the peer closed or the server stops.
static bool ReadMore(test_socket::Fd fd, std::string& buf, const std::atomic<bool>& stopping) {
    char tmp[16384];
    while (!stopping) {
        const int r = test_socket::WaitReadable(fd, 20);
        if (r < 0) return false;
        // Zero means nothing has arrived in this slice, so the loop checks the stop flag and waits
        // again.
        if (r == 0) continue;
        const long n = test_socket::Receive(fd, tmp, sizeof tmp);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

// Handles requests on one connection until the client leaves, a request cannot be parsed, or
// Answer says the connection is done. buf lives across requests because a read may already hold
// the start of the next one.
void FakeChatServer::Serve(test_socket::Fd fd) {
    std::string buf;
    for (;;) {
        std::size_t head_end;
        while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore(fd, buf, stopping_)) return;
        }
        RecordedRequest req;
        // A view into buf, good only until the erase after the header loop, so method, path and
        // headers are copied into strings.
        std::string_view head(buf.data(), head_end);
        std::size_t eol = head.find("\r\n");
        const std::string_view request_line = head.substr(0, eol);
        // For "POST /v1/x HTTP/1.1" the spaces are at 4 and 10, so the path is the 5 characters
        // from 5. A line with fewer than two spaces closes the connection.
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) return;
        req.method = std::string(request_line.substr(0, sp1));
        req.path = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
        std::size_t content_length = 0;
        bool chunked = false;
        // The last header has no line end of its own, since head stops before the blank line; eol
        // is then npos, and that line is still handled before the loop ends.
        while (eol != std::string_view::npos) {
            const std::size_t from = eol + 2;
            eol = head.find("\r\n", from);
            const std::string_view line = head.substr(from, eol == std::string_view::npos ? head.npos : eol - from);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string name(Trim(line.substr(0, colon)));
            std::string value(Trim(line.substr(colon + 1)));
            // from_chars does not throw, so a length that is not a number is caught by its error
            // code and the connection is dropped.
            if (IEquals(name, "content-length") &&
                std::from_chars(value.data(), value.data() + value.size(), content_length).ec != std::errc()) {
                return;
            }
            if (IEquals(name, "transfer-encoding") && value.find("chunked") != std::string::npos) chunked = true;
            req.headers.emplace_back(std::move(name), std::move(value));
        }
        // Four bytes cover the line end of the last header and the blank line.
        buf.erase(0, head_end + 4);
        if (chunked) {
            for (;;) {
                std::size_t le;
                while ((le = buf.find("\r\n")) == std::string::npos) {
                    if (!ReadMore(fd, buf, stopping_)) return;
                }
                std::size_t size = 0;
                // Chunk sizes are hexadecimal. Parsing stops at the first other character, so an
                // extension after a semicolon is ignored.
                if (std::from_chars(buf.data(), buf.data() + le, size, 16).ec != std::errc()) return;
                // A chunk is its size line, the data and a closing line end. "5\r\nhello\r\n" has
                // le = 1 and needs 1 + 2 + 5 + 2 = 10 bytes, with the data starting at byte 3.
                while (buf.size() < le + 2 + size + 2) {
                    if (!ReadMore(fd, buf, stopping_)) return;
                }
                req.body.append(buf, le + 2, size);
                buf.erase(0, le + 2 + size + 2);
                // The zero chunk is erased with its closing line end before leaving, so buf starts
                // at the next request.
                if (size == 0) break;
            }
        } else {
            while (buf.size() < content_length) {
                if (!ReadMore(fd, buf, stopping_)) return;
            }
            // Without a Content-Length header the length is 0 and the body stays empty.
            req.body = buf.substr(0, content_length);
            buf.erase(0, content_length);
        }

        std::optional<Script> script;
        std::function<void(const RecordedRequest&)> observer;
        const bool known = paths_.count(req.path) > 0;
        {
            std::lock_guard lk(mu_);
            // A request for an unknown path gets a 404 and does not use up a script.
            if (known && !queue_.empty()) {
                script = std::move(queue_.front());
                queue_.pop_front();
            }
            // Recorded under the same lock that takes the script, so concurrent connections are
            // recorded in the order they were given their scripts.
            requests_.push_back(req);
            observer = observer_;
            cv_.notify_all();
        }
        // Called without the lock, so the observer may use Push or Requests. It runs before the
        // answer is sent, but a script it pushes serves a later request, as this one's is already
        // chosen.
        if (observer) observer(req);
        if (!known) {
            script = Reply(404, "404 page not found\n", "text/plain; charset=utf-8");
        } else if (!script) {
            script = Reply(500, "no scripted answer\n", "text/plain; charset=utf-8");
        }
        if (!Answer(fd, *script)) return;
    }
}

// Holds the connection open without sending until the client leaves. The result is false in each
// case, which makes Serve end the connection.
bool FakeChatServer::WaitClientLeaves(test_socket::Fd fd) {
    char tmp[4096];
    while (!stopping_) {
        const int r = test_socket::WaitReadable(fd, 20);
        if (r < 0) break;
        if (r == 0) continue;
        // What the client still sends is read and dropped; the end of the
        // stream (or an error) means it left.
        const long n = test_socket::Receive(fd, tmp, sizeof tmp);
        if (n <= 0) break;
    }
    std::lock_guard lk(mu_);
    // A wait ended by the server's own shutdown does not count as a client that left.
    if (!stopping_) ++gone_;
    cv_.notify_all();
    return false;
}

bool FakeChatServer::Answer(test_socket::Fd fd, const Script& s) {
    if (s.hang == Hang::kBeforeHeaders) return WaitClientLeaves(fd);
    std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\n", s.status, Reason(s.status), s.content_type);
    switch (s.framing) {
        // The size is fixed before the parts are sent, so the parts must add up to exactly this
        // many bytes.
        case Framing::kLength: head += fmt::format("Content-Length: {}\r\n", s.BodySize()); break;
        case Framing::kChunked: head += "Transfer-Encoding: chunked\r\n"; break;
        case Framing::kClose: head += "Connection: close\r\n"; break;
    }
    head += "\r\n";
    if (!SendAll(fd, head)) return false;
    for (const Part& p : s.parts) {
        if (p.gate) {
            // Waits in 20 ms steps so that a shutdown is noticed, for at most about 10 seconds
            // (500 steps); after that the part is sent even if the gate is still closed.
            for (auto waited = 0ms; !p.gate->WaitOpen(20ms) && !stopping_ && waited < 10s; waited += 20ms) {
            }
        }
        // The delay applies once before the part, not between its repeats.
        if (p.delay.count() > 0) std::this_thread::sleep_for(p.delay);
        std::string bytes = p.bytes;
        if (p.stamp) {
            // The time is taken after the gate and the delay, just before sending, so a client in
            // the same process can subtract it from its own steady_clock time. Zero padding to 20
            // digits keeps the length fixed, and only the first marker in a part is replaced.
            if (auto at = bytes.find(kSendTimeMarker); at != std::string::npos) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
                bytes.replace(at, kSendTimeMarker.size(), fmt::format("{:020}", ns));
            }
        }
        if (s.framing == Framing::kChunked) {
            if (bytes.empty()) continue;  // an empty chunk would end the body
            // The size is written in hexadecimal: 26 bytes are announced as 1a. A repeated part
            // sends this whole chunk again each time.
            bytes = fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes);
        }
        for (std::size_t i = 0; i < p.repeat; ++i) {
            if (!SendAll(fd, bytes)) return false;
        }
    }
    // The parts are out but the closing chunk is not, so the client sees a body that has stalled
    // and not one that has ended.
    if (s.hang == Hang::kAfterParts) return WaitClientLeaves(fd);
    // Closes the connection without the closing chunk, so a chunked body looks cut off.
    if (s.drop) return false;
    if (s.framing == Framing::kChunked && !SendAll(fd, "0\r\n\r\n")) return false;
    // With kClose the end of the connection is the end of the body, so it must not be kept open;
    // the other framings can take another request.
    return s.framing != Framing::kClose;
}

}  // namespace halvo::testing
