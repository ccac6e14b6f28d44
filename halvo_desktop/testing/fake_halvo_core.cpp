// Stand-in for halvo-core in the client tests. Each request says what to do,
// so a test controls the exact bytes on the pipes, their timing and the exit.
//
//   whoami             -> {"pid", "id"}
//   echo               -> the params as result (no result key without params)
//   hold               -> no reply until a later "release"
//   release            -> replies to every held id, newest first, then itself
//   raw {pieces|hex, pause_ms, exit}
//                      -> writes each piece as is ("$ID" becomes the request id),
//                         pausing between pieces; hex gives raw bytes; then
//                         exits with `exit` when given
//   big {size}         -> a reply whose result is a text of `size` bytes
//   exit {code, stderr, stderr_size, signal}
//                      -> writes stderr, then dies of `signal` or exits with code
//
// Environment:
//   HALVO_FAKE_LOG       a file that gets "<pid> <request line>" per request
//   HALVO_FAKE_SCENARIO  a JSON file answering by method name, before the
//                        commands above; each entry may hold, in the order
//                        they act: "events" (lines written first), "exit"
//                        {code, stderr}, "never" (no reply), "delay_ms",
//                        "after_requests" (the reply waits, up to 10 s, until
//                        the shared log holds that many requests, then logs
//                        "<pid> answered <method>"), then "error" or
//                        "result" (neither: a reply without a result); an entry {"by": key, "cases": {value:
//                        entry}} picks its entry by that param's text
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

std::mutex outputMutex;

void writeAll(int fd, const std::string& bytes) {
    const std::lock_guard lock(outputMutex);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            std::exit(3);
        done += static_cast<size_t>(n);
    }
}

void reply(const json& object) { writeAll(1, object.dump() + "\n"); }

std::string replaceId(std::string text, long long id) {
    const std::string token = "$ID";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at))
        text.replace(at, token.size(), std::to_string(id));
    return text;
}

std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void logRequest(const char* path, const std::string& line) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        std::exit(4);
    // One write per entry, so that several fakes can share the log.
    const std::string entry = std::to_string(::getpid()) + " " + line + "\n";
    if (::write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()))
        std::exit(4);
    ::close(fd);
}

// Request lines in the log; answer lines do not start with '{'.
int loggedRequests(const char* path) {
    std::ifstream in(path);
    int count = 0;
    std::string entry;
    while (std::getline(in, entry)) {
        const size_t space = entry.find(' ');
        if (space != std::string::npos && entry.compare(space + 1, 1, "{") == 0)
            ++count;
    }
    return count;
}

void waitForRequests(const char* path, int wanted, const std::string& method) {
    if (!path || !*path)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (loggedRequests(path) < wanted && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    logRequest(path, "answered " + method);
}

json loadScenario() {
    const char* path = std::getenv("HALVO_FAKE_SCENARIO");
    if (!path || !*path)
        return json::object();
    std::ifstream in(path);
    return json::parse(in);
}

json replyTo(long long id, const json& step) {
    json out = {{"id", id}};
    if (step.contains("error"))
        out["error"] = step["error"];
    else if (step.contains("result"))
        out["result"] = step["result"];
    return out;
}

void play(long long id, const std::string& method, const json& step, std::vector<std::thread>& later) {
    for (const auto& event : step.value("events", json::array()))
        reply(event);
    if (step.contains("exit")) {
        const json& exit = step["exit"];
        if (exit.contains("stderr"))
            writeAll(2, exit["stderr"].get<std::string>());
        ::_exit(exit.value("code", 0));  // delayed replies may still sleep
    }
    if (step.value("never", false))
        return;
    if (step.contains("after_requests"))
        waitForRequests(std::getenv("HALVO_FAKE_LOG"), step["after_requests"].get<int>(), method);
    const int delay = step.value("delay_ms", 0);
    if (delay <= 0) {
        reply(replyTo(id, step));
        return;
    }
    later.emplace_back([id, step, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        reply(replyTo(id, step));
    });
}

}  // namespace

int main() {
    const json scenario = loadScenario();
    const char* logPath = std::getenv("HALVO_FAKE_LOG");
    std::vector<std::thread> later;
    std::vector<long long> held;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (logPath && *logPath)
            logRequest(logPath, line);
        const json request = json::parse(line);
        const long long id = request.at("id").get<long long>();
        const std::string method = request.at("method").get<std::string>();
        const json params = request.contains("params") ? request["params"] : json::object();

        if (scenario.contains(method)) {
            json step = scenario[method];
            if (step.contains("by")) {
                const json& value = params.value(step["by"].get<std::string>(), json(""));
                const std::string key = value.is_string() ? value.get<std::string>() : value.dump();
                step = step["cases"].value(key, json::object());
            }
            play(id, method, step, later);
        } else if (method == "whoami") {
            reply({{"id", id}, {"result", {{"pid", static_cast<long long>(::getpid())}, {"id", id}}}});
        } else if (method == "echo") {
            json out = {{"id", id}};
            if (request.contains("params"))
                out["result"] = params;
            reply(out);
        } else if (method == "hold") {
            held.push_back(id);
        } else if (method == "release") {
            for (auto it = held.rbegin(); it != held.rend(); ++it)
                reply({{"id", *it}, {"result", {{"held", *it}}}});
            held.clear();
            reply({{"id", id}, {"result", "released"}});
        } else if (method == "raw") {
            std::vector<std::string> pieces;
            if (params.contains("hex"))
                pieces.push_back(fromHex(params["hex"].get<std::string>()));
            for (const auto& piece : params.value("pieces", json::array()))
                pieces.push_back(piece.get<std::string>());
            const int pause = params.value("pause_ms", 30);
            for (size_t i = 0; i < pieces.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                writeAll(1, replaceId(pieces[i], id));
            }
            if (params.contains("exit"))
                std::exit(params["exit"].get<int>());
        } else if (method == "big") {
            const std::string head = "{\"id\":" + std::to_string(id) + ",\"result\":\"";
            writeAll(1, head + std::string(params.at("size").get<size_t>(), 'x') + "\"}\n");
        } else if (method == "exit") {
            if (params.contains("stderr_size")) {
                // Old lines first, the newest one last.
                const size_t size = params["stderr_size"].get<size_t>();
                writeAll(2, std::string(size - 7, 'o') + "newest\n");
            }
            if (params.contains("stderr"))
                writeAll(2, params["stderr"].get<std::string>());
            if (params.contains("signal"))
                ::raise(params["signal"].get<int>());
            std::exit(params.value("code", 0));
        } else {
            reply({{"id", id},
                   {"error", {{"code", "unknown_method"}, {"message", "unknown method " + method},
                              {"trace_id", "rpc-fake"}}}});
        }
    }
    for (std::thread& t : later)
        t.join();
    return 0;
}
