// A fake chat model server on 127.0.0.1 for the HTTP engines' tests, the
// benchmarks and the SDK check: it records every request, answers from a
// queue of scripts, and streams for real (one write per part, TCP_NODELAY,
// delays, gates, chunked or close-delimited bodies, hangs).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvo::testing {

// Opened by a test to let the parts behind it go out.
class Gate {
public:
    void Open();
    bool IsOpen() const;
    bool WaitOpen(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool open_ = false;
};

// Twenty characters a part may carry; replaced by the send time (steady
// clock nanoseconds, twenty digits) as the part goes out.
inline constexpr std::string_view kSendTimeMarker = "@@@@@@@@@@@@@@@@@@@@";

struct Part {
    Part(std::string b = {}, std::chrono::microseconds d = {}, std::shared_ptr<Gate> g = nullptr, bool s = false)
        : bytes(std::move(b)), delay(d), gate(std::move(g)), stamp(s) {}
    std::string bytes;
    std::chrono::microseconds delay{0};  // waited before this part goes out
    std::shared_ptr<Gate> gate;          // waited for (up to 10 s) before the delay
    bool stamp = false;                  // replace kSendTimeMarker with the send time
    std::size_t repeat = 1;              // sent this many times, without building the whole
};

enum class Framing { kLength, kChunked, kClose };
// kBeforeHeaders: read the request, then send nothing. kAfterParts: send the
// head and the parts, then keep the connection open and silent. Both wait
// until the client leaves.
enum class Hang { kNone, kBeforeHeaders, kAfterParts };

struct Script {
    int status = 200;
    std::string content_type = "application/json";
    Framing framing = Framing::kLength;
    Hang hang = Hang::kNone;
    bool drop = false;  // close the connection after the parts, the body unfinished
    std::vector<Part> parts;

    std::string Body() const;
    std::size_t BodySize() const;
    // Every "\n" of the body becomes "\r\n".
    Script& Crlf();
    // The body cut at these offsets, one part per piece, `gap` before each.
    Script& Resplit(const std::vector<std::size_t>& cuts, std::chrono::microseconds gap = std::chrono::milliseconds(5));
    Script& Every(std::chrono::microseconds delay);
    Script& With(Framing f) {
        framing = f;
        return *this;
    }
    Script& With(Hang h) {
        hang = h;
        return *this;
    }
    // Chunked, and the connection closed before the last chunk.
    Script& Drop() {
        framing = Framing::kChunked;
        drop = true;
        return *this;
    }
};

struct FakeToolCall {
    std::string id;
    std::string name;
    std::string arguments;  // JSON text
};

// The four answer shapes. Streams are chunked, one part per chunk or event.
Script OpenAIJson(const std::string& text, const std::vector<FakeToolCall>& calls = {});
Script OpenAIStream(const std::vector<std::string>& deltas, const std::vector<FakeToolCall>& calls = {});
Script AnthropicJson(const std::string& text, const std::vector<FakeToolCall>& calls = {},
                     const std::string& stop_reason = "");
Script AnthropicStream(const std::vector<std::string>& deltas, const std::vector<FakeToolCall>& calls = {},
                       const std::string& stop_reason = "");
// Any status and body in one part.
Script Reply(int status, const std::string& body, const std::string& content_type = "application/json");
// A body of `piece` repeated `times` times, sent piece by piece: a huge
// answer that the server never holds whole.
Script Repeated(int status, const std::string& piece, std::size_t times, const std::string& content_type = "text/html");
// Server-sent event lines as given, one part each, chunked.
Script SseParts(const std::vector<std::string>& parts);
// "data: <json>\n\n"
std::string SseData(const nlohmann::ordered_json& payload);
// "event: <type>\ndata: <json>\n\n"
std::string SseEvent(const nlohmann::ordered_json& payload);

struct RecordedRequest {
    std::string method;
    std::string path;  // the request target exactly as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any letter case).
    std::optional<std::string> Header(std::string_view name) const;
    nlohmann::ordered_json Json() const;
};

// Scenarios whose answers both the official SDKs and our engines must read
// the same way: text and calls.
struct ConformanceCase {
    std::string name;
    std::string protocol;  // "openai" or "anthropic"
    bool stream = false;
    Script script;
    std::string text;
    std::vector<FakeToolCall> calls;  // arguments as compact JSON with sorted keys
};
std::vector<ConformanceCase> ConformanceCases();

class FakeChatServer {
public:
    // Answers POSTs to these paths from the queue; any other path gets 404.
    explicit FakeChatServer(std::set<std::string> paths = {"/v1/chat/completions", "/v1/messages"});
    ~FakeChatServer();
    FakeChatServer(const FakeChatServer&) = delete;
    FakeChatServer& operator=(const FakeChatServer&) = delete;

    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>"

    void Push(Script s);
    std::vector<RecordedRequest> Requests() const;
    bool WaitForRequests(std::size_t n, std::chrono::milliseconds limit) const;
    // How many hanging answers have seen their client leave.
    int ClientsGone() const;
    bool WaitClientsGone(int n, std::chrono::milliseconds limit) const;
    // Called with every request as it is recorded.
    void OnRequest(std::function<void(const RecordedRequest&)> fn);

private:
    void AcceptLoop();
    void Serve(std::intptr_t fd);
    bool Answer(std::intptr_t fd, const Script& s);
    bool WaitClientLeaves(std::intptr_t fd);

    std::set<std::string> paths_;
    std::intptr_t listen_fd_ = -1;  // a socket (test_socket.h)
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::deque<Script> queue_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
    std::function<void(const RecordedRequest&)> observer_;
    int gone_ = 0;
};

}  // namespace halvo::testing
