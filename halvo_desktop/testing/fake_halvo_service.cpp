// A stand-in for the sign-in and release service, for tests.
//
//   fake_halvo_service --scenario FILE --log FILE [--cert PEM --key PEM]
//
// Listens on 127.0.0.1 on a free port and prints "port <n>" once ready. The
// scenario (JSON, read again for every request) holds the account and may
// script any route; every request is appended to the log as one JSON line:
// method, path, raw query, accept, authorization, content-type and body.
//
// Scenario keys: "user" (object), "code", "access_token", "refresh_token",
// "refreshed" (tokens a refresh gives), and "routes": {"METHOD /path": reply
// or [replies]}, the n-th request of a route getting the n-th reply (the
// last repeats). A reply: "status", "body" (text, or JSON written compact),
// "headers", "delay_ms" (before the head), "redirect" (Location of a 302),
// "body_hex" (the body as hex, for bytes JSON cannot carry),
// "body_file" (a file streamed as the body), "stall_after" and "stall_ms"
// (a pause of the body after that many bytes),
// "short_body" (bytes sent of a longer announced body, then the connection
// drops; 0 drops it right after the head).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

std::string scenarioPath;
std::string logPath;
std::mutex mutex;
std::map<std::string, int> seen;

Json readScenario() {
    std::ifstream in(scenarioPath);
    Json scenario = Json::parse(in, nullptr, false);
    return scenario.is_object() ? scenario : Json::object();
}

void logRequest(const httplib::Request& req) {
    const std::size_t mark = req.target.find('?');
    Json line = {{"method", req.method},
                 {"path", req.path},
                 {"query", mark == std::string::npos ? std::string() : req.target.substr(mark + 1)},
                 {"accept", req.get_header_value("accept")},
                 {"authorization", req.get_header_value("authorization")},
                 {"content_type", req.get_header_value("content-type")},
                 {"body", req.body}};
    std::ofstream out(logPath, std::ios::app);
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

std::string text(const Json& json, const char* key, const std::string& fallback = {}) {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : fallback;
}

Json errorBody(const std::string& message) { return {{"error", {{"message", message}}}}; }

void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

Json authResult(const Json& scenario, const Json& tokens) {
    return {{"user", scenario.value("user", Json{{"id", "u-1"}, {"email", "ops@example.com"}})}, {"tokens", tokens}};
}

Json tokensOf(const Json& scenario) {
    return {{"access_token", text(scenario, "access_token", "access-1")},
            {"refresh_token", text(scenario, "refresh_token", "refresh-1")}};
}

// What the service does when the scenario scripts nothing for the route.
void answer(const httplib::Request& req, httplib::Response& res, const Json& scenario) {
    const std::string route = req.method + " " + req.path;
    const Json body = Json::parse(req.body, nullptr, false);
    if (route == "GET /v1/desktop/auth") {
        // The browser's round trip: straight back to the app with the code.
        const std::string callback = req.get_param_value("callback_url");
        const std::string state = req.get_param_value("state");
        res.set_redirect(callback + "?code=" + httplib::detail::encode_query_param(text(scenario, "code", "code-1")) +
                         "&state=" + httplib::detail::encode_query_param(state));
    } else if (route == "POST /v1/desktop/token") {
        if (body.is_object() && text(body, "code") == text(scenario, "code", "code-1"))
            reply(res, 200, authResult(scenario, tokensOf(scenario)));
        else
            reply(res, 400, errorBody("invalid code"));
    } else if (route == "GET /v1/auth/me") {
        if (req.get_header_value("authorization") == "Bearer " + text(scenario, "access_token", "access-1"))
            reply(res, 200, {{"user", authResult(scenario, {})["user"]}});
        else
            reply(res, 401, errorBody("unauthorized"));
    } else if (route == "POST /v1/auth/refresh") {
        if (body.is_object() && text(body, "refresh_token") == text(scenario, "refresh_token", "refresh-1"))
            reply(res, 200, authResult(scenario, scenario.value("refreshed", tokensOf(scenario))));
        else
            reply(res, 401, errorBody("refresh token expired"));
    } else if (route == "POST /v1/auth/logout") {
        res.status = 204;
    } else {
        reply(res, 404, errorBody("not found"));
    }
}

void scripted(const Json& step, httplib::Response& res) {
    if (auto delay = step.find("delay_ms"); delay != step.end() && delay->is_number())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay->get<long>()));
    res.status = step.value("status", 200);
    if (auto headers = step.find("headers"); headers != step.end() && headers->is_object()) {
        for (auto& [name, value] : headers->items())
            res.set_header(name, value.get<std::string>());
    }
    if (auto location = step.find("redirect"); location != step.end()) {
        res.set_redirect(location->get<std::string>(), step.value("status", 302));
        return;
    }
    std::string body;
    if (auto it = step.find("body"); it != step.end())
        body = it->is_string() ? it->get<std::string>() : it->dump();
    if (auto hex = step.find("body_hex"); hex != step.end()) {
        const std::string digits = hex->get<std::string>();
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            body.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    const std::string type = step.value("content_type", std::string("application/json"));
    if (auto file = step.find("body_file"); file != step.end()) {
        auto in = std::make_shared<std::ifstream>(file->get<std::string>(), std::ios::binary);
        in->seekg(0, std::ios::end);
        const std::size_t size = static_cast<std::size_t>(in->tellg());
        in->seekg(0);
        res.set_content_provider(size, "application/octet-stream",
                                 [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     std::vector<char> chunk(std::min<std::size_t>(length, 1 << 20));
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                                     return sink.write(chunk.data(), static_cast<std::size_t>(in->gcount()));
                                 });
        return;
    }
    if (auto stall = step.find("stall_after"); stall != step.end()) {
        const std::size_t first = std::min<std::size_t>(stall->get<std::size_t>(), body.size());
        const long pause = step.value("stall_ms", 0L);
        res.set_content_provider(body.size(), type,
                                 [body, first, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < first)
                                         return sink.write(body.data() + offset, first - offset);
                                     std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                                     return sink.write(body.data() + offset, body.size() - offset);
                                 });
        return;
    }
    if (auto cut = step.find("short_body"); cut != step.end()) {
        const std::size_t sent = std::min<std::size_t>(cut->get<std::size_t>(), body.size());
        // Announce the whole body, send part of it, then drop the connection.
        res.set_content_provider(body.size() + 1, type, [body, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset < sent)
                sink.write(body.data() + offset, sent - offset);
            return false;
        });
        return;
    }
    if (!body.empty() || step.contains("body") || step.contains("body_hex"))
        res.set_content(body, type);
}

void handle(const httplib::Request& req, httplib::Response& res) {
    Json step;
    Json scenario;
    {
        std::lock_guard lock(mutex);
        logRequest(req);
        scenario = readScenario();
        const std::string route = req.method + " " + req.path;
        const int index = seen[route]++;
        const Json routes = scenario.value("routes", Json::object());
        if (auto it = routes.find(route); it != routes.end()) {
            if (it->is_array() && !it->empty())
                step = (*it)[std::min<std::size_t>(index, it->size() - 1)];
            else if (it->is_object())
                step = *it;
        }
    }
    if (step.is_object())
        scripted(step, res);
    else
        answer(req, res, scenario);
}

}  // namespace

int main(int argc, char** argv) {
    std::string cert;
    std::string key;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--scenario")
            scenarioPath = argv[i + 1];
        else if (flag == "--log")
            logPath = argv[i + 1];
        else if (flag == "--cert")
            cert = argv[i + 1];
        else if (flag == "--key")
            key = argv[i + 1];
    }
    if (scenarioPath.empty() || logPath.empty()) {
        std::fprintf(stderr, "usage: fake_halvo_service --scenario FILE --log FILE [--cert PEM --key PEM]\n");
        return 2;
    }
    std::unique_ptr<httplib::Server> server;
    if (!cert.empty())
        server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    else
        server = std::make_unique<httplib::Server>();
    if (!server->is_valid()) {
        std::fprintf(stderr, "fake_halvo_service: cannot load the certificate\n");
        return 1;
    }
    server->Get(".*", handle);
    server->Post(".*", handle);
    server->Put(".*", handle);
    server->Delete(".*", handle);
    const int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "fake_halvo_service: cannot listen\n");
        return 1;
    }
    std::printf("port %d\n", port);
    std::fflush(stdout);
    return server->listen_after_bind() ? 0 : 1;
}
