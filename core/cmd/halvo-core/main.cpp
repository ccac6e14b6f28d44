// halvo-core: serves the JSON-lines protocol on stdin/stdout.
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "api/service.h"
#include "base/json.h"
#include "store/db.h"

namespace {

using halvo::Json;

constexpr std::size_t kMaxLine = 8 * 1024 * 1024 - 1;  // bytes before the line feed

// The only way anything reaches standard output: one value, one line, one
// write, under the lock so lines never interleave.
class LineWriter {
public:
    void Encode(const Json& value) {
        std::string line = halvo::EncodeJson(value);
        line.push_back('\n');
        std::lock_guard lock(mu_);
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a lost reply is ignored: the reader is gone
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

private:
    std::mutex mu_;
};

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
        cv_.wait(lock, [&] { return n_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    long n_ = 0;
};

[[noreturn]] void Fatal(const std::string& message) {
    std::string line = message + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(1);
}

struct Request {
    std::optional<Json> id;
    std::string method;
    halvo::RawParams params;
};

halvo::Result<Request> DecodeRequest(std::string_view line) {
    auto parsed = halvo::ParseJson(line);
    if (!parsed) return halvo::Fail(parsed.error());
    Request req;
    if (parsed->is_null()) return req;
    if (!parsed->is_object()) return halvo::Failf("cannot decode {} into a request object", parsed->type_name());
    if (auto it = parsed->find("id"); it != parsed->end() && !it->is_null()) {
        // Numeric ids travel as doubles and come back in shortest form.
        req.id = it->is_number() ? Json(it->get<double>()) : *it;
    }
    if (auto it = parsed->find("method"); it != parsed->end() && !it->is_null()) {
        if (!it->is_string()) return halvo::Failf("cannot decode {} into field \"method\" of type string", it->type_name());
        req.method = it->get<std::string>();
    }
    if (auto it = parsed->find("params"); it != parsed->end()) req.params = *it;
    return req;
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);

    const char* dbEnv = std::getenv("HALVO_DB");
    auto opened = halvo::store::Store::Open(halvo::Context::Background(), dbEnv ? dbEnv : "");
    if (!opened) Fatal(opened.error().message());
    std::shared_ptr<halvo::store::Store> store = *opened;
    if (auto m = store->Migrate(halvo::Context::Background()); !m) {
        (void)store->Close();
        Fatal(m.error().message());
    }

    // Leaked on purpose: request tasks and long-lived tasks may still use
    // them while the process exits.
    auto* writer = new LineWriter();
    auto* requests = new WaitGroup();
    auto service = halvo::api::Service::NewServiceWithEventSink(
        store, [writer](const std::string& method, const Json& params) {
            writer->Encode(Json{{"method", method}, {"params", params}});
        });
    new std::shared_ptr<halvo::api::Service>(service);

    std::string buf;
    buf.reserve(65536);
    std::size_t scanned = 0;  // bytes of buf already known to hold no line feed
    char chunk[65536];
    bool eof = false;
    while (true) {
        std::size_t nl = buf.find('\n', scanned);
        if (nl == std::string::npos) {
            if (buf.size() > kMaxLine) {
                (void)store->Close();
                Fatal("read standard input: line longer than 8 MiB");
            }
            if (eof) {
                if (buf.empty()) break;
                nl = buf.size();  // a last line without a line feed still counts
            } else {
                scanned = buf.size();
                const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    (void)store->Close();
                    Fatal(std::string("read standard input: ") + std::strerror(errno));
                }
                if (n == 0) eof = true;
                else buf.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
        }
        if (nl > kMaxLine) {
            (void)store->Close();
            Fatal("read standard input: line longer than 8 MiB");
        }
        std::string line = buf.substr(0, nl);
        buf.erase(0, std::min(nl + 1, buf.size()));
        scanned = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();

        auto req = DecodeRequest(line);
        if (!req) {
            writer->Encode(halvo::api::BadLineReply(req.error().message()));
            continue;
        }
        requests->Add();
        std::thread([service, writer, requests, r = std::move(*req)]() mutable {
            Json reply = service->Handle(halvo::Context::Background(), r.id, r.method, r.params);
            writer->Encode(reply);
            requests->Done();
        }).detach();
    }

    requests->Wait();
    (void)store->Close();
    ::_exit(0);
}
