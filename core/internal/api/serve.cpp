/*
 * Splits an input stream into lines, decodes each as a JSON request on the reading thread and
 * hands it to a task that calls the service, so replies can leave in another order than the
 * requests came. A reply goes out whole through LineWriter, or in pieces through StreamedReply,
 * which holds the writer's lock from its first piece to its end. Each request is counted before
 * its task starts and uncounted after its reply, and at the end of input the loop waits for that
 * count to reach zero.
 */
#include "api/serve.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "api/task_pool.h"
#include "base/ids.h"

namespace halvo::api {

namespace {

// With its line feed the longest accepted line is 8388608 bytes, exactly 8 MiB.
constexpr std::size_t kMaxLine = 8 * 1024 * 1024 - 1;  // bytes before the line feed

class WaitGroup {
public:
    void Add() {
        std::lock_guard lock(mu_);
        ++n_;
    }
    void Done() {
        std::lock_guard lock(mu_);
        if (--n_ == 0) cv_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mu_);
        // The count is tested before sleeping, so with nothing pending this returns at once.
        cv_.wait(lock, [&] { return n_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    long n_ = 0;
};

struct Request {
    std::optional<Json> id;
    std::string method;
    RawParams params;
};

// A line holding just null gives an empty request, not an error. An absent or null id leaves
// req.id unset, and the reply then carries none.
Result<Request> DecodeRequest(std::string_view line) {
    auto parsed = ParseJson(line);
    if (!parsed) return Fail(parsed.error());
    Request req;
    if (parsed->is_null()) return req;
    if (!parsed->is_object()) return Failf("cannot decode {} into a request object", parsed->type_name());
    if (auto it = parsed->find("id"); it != parsed->end() && !it->is_null()) {
        // Numeric ids travel as doubles and come back in shortest form.
        req.id = it->is_number() ? Json(it->get<double>()) : *it;
    }
    if (auto it = parsed->find("method"); it != parsed->end() && !it->is_null()) {
        if (!it->is_string()) return Failf("cannot decode {} into field \"method\" of type string", it->type_name());
        req.method = it->get<std::string>();
    }
    // Unlike id and method, an explicit null is kept here.
    if (auto it = parsed->find("params"); it != parsed->end()) req.params = std::move(*it);
    return req;
}

}  // namespace

void LineWriter::Encode(const Json& value) {
    // One gathering write: a long list built as wire text goes out from
    // where it lies instead of being copied into the line.
    const JsonLine line = EncodeJsonLine(value);
    // The slices point into line, which must live until WriteAll returns. Encoding is finished
    // before the lock is taken, so a large value does not hold up other writers.
    std::vector<platform::IoSlice> iov;
    for (auto piece : line.Pieces()) {
        if (!piece.empty()) iov.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    std::lock_guard lock(mu_);
    WriteAll(iov.data(), iov.size());
}

void LineWriter::WriteAll(platform::IoSlice* iov, std::size_t count) { (void)platform::WriteAll(fd_, iov, count); }

// The lock has been held since construction. Calling Encode from the same thread in the meantime
// would deadlock on it.
void LineWriter::Piecewise::Write(std::string_view text) {
    if (text.empty()) return;
    platform::IoSlice iov{const_cast<char*>(text.data()), text.size()};
    w_.WriteAll(&iov, 1);
}

// With id 7, the pieces "[1" and ",2]" and a final error give
// {"id":7,"result":[1,2],"error":{...}} as one line.
void StreamedReply::Put(std::string_view text) {
    if (!line_) {
        line_.emplace(out_);
        // The head Handle's reply object would have: its id, if any, first.
        std::string head = "{";
        if (id_ && !id_->is_null()) head += "\"id\":" + EncodeJson(*id_) + ",";
        head += "\"result\":";
        line_->Write(head);
    }
    line_->Write(text);
}

void StreamedReply::Finish(const Json& reply) {
    if (!line_) return;
    std::string tail;
    if (auto err = reply.find("error"); err != reply.end()) tail = ",\"error\":" + EncodeJson(*err);
    tail += "}\n";
    line_->Write(tail);
    // Destroying the Piecewise releases the writer's lock, so waiting lines can go out.
    line_.reset();
}

bool StartDetachedThread(std::function<void()> task) {
    try {
        std::thread(std::move(task)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

Json BusyReply(const std::optional<Json>& id) {
    Json reply = Json::object();
    if (id) reply["id"] = *id;
    reply["error"] = Json{{"code", "busy"}, {"message", kBusyMessage}, {"trace_id", NewTraceID()}};
    return reply;
}

Status ServeLines(int in, LineWriter& out, const std::shared_ptr<Service>& service) {
    TaskPool pool;
    return ServeLines(in, out, service, [&pool](std::function<void()> task) { return pool.Start(std::move(task)); });
}

Status ServeLines(int in, LineWriter& out, const std::shared_ptr<Service>& service, const TaskStarter& start) {
    // Shared with the tasks: the last one to let go frees it.
    auto requests = std::make_shared<WaitGroup>();
    std::string buf;
    buf.reserve(65536);
    std::size_t scanned = 0;  // bytes of buf already known to hold no line feed
    char chunk[65536];
    bool eof = false;
    while (true) {
        std::size_t nl = buf.find('\n', scanned);
        if (nl == std::string::npos) {
            // Checked before reading more, so the buffer never grows past the limit by more than
            // one chunk.
            if (buf.size() > kMaxLine) return Fail("read standard input: line longer than 8 MiB");
            if (eof) {
                if (buf.empty()) break;
                nl = buf.size();  // a last line without a line feed still counts
            } else {
                scanned = buf.size();
                const long long n = platform::ReadStream(in, chunk, sizeof chunk);
                if (n < 0) return Fail(std::string("read standard input: ") + std::strerror(errno));
                if (n == 0) eof = true;
                else buf.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
        }
        // Catches a line whose end arrived in the same chunk that took it over the limit.
        if (nl > kMaxLine) return Fail("read standard input: line longer than 8 MiB");
        std::string line = buf.substr(0, nl);
        buf.erase(0, std::min(nl + 1, buf.size()));
        // The rest of the buffer may already hold further complete lines, so the search starts
        // over.
        scanned = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();

        auto req = DecodeRequest(line);
        if (!req) {
            out.Encode(BadLineReply(req.error().message()));
            continue;
        }
        // Copied because the request is moved into the task, and a busy reply still needs the id.
        auto id = req->id;
        // Counted before the start: a quick task could otherwise call Done first.
        requests->Add();
        const bool started = start([service, &out, requests, r = std::move(*req)]() mutable {
            StreamedReply stream(out, r.id);
            Json reply = service->Handle(Context::Background(), r.id, r.method, r.params, &stream);
            if (stream.Started()) {
                stream.Finish(reply);
            } else {
                out.Encode(reply);
            }
            requests->Done();
        });
        if (!started) {
            out.Encode(BusyReply(id));
            // A refused task never runs its own Done, and without this one the final Wait would
            // hang.
            requests->Done();
        }
    }
    requests->Wait();
    return {};
}

}  // namespace halvo::api
