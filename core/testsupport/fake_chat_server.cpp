// The fake chat server as a program, for tools outside the C++ tests.
//   fake_chat_server [--conformance]
// Prints one JSON line {"port", "url", "cases"} (cases: the conformance
// scenarios queued with --conformance, with the text and calls a reader must
// get), then one line {"request": {...}} per request it records. Each line
// read on stdin is a script to queue: {"status", "content_type", "framing":
// "length"|"chunked"|"close", "parts": [text, ...]}. Ends when stdin closes.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "fake_chat.h"

using halvo::testing::FakeChatServer;
using OJson = nlohmann::ordered_json;

int main(int argc, char** argv) {
    const bool conformance = argc > 1 && std::string(argv[1]) == "--conformance";
    FakeChatServer server;
    std::mutex out_mu;
    server.OnRequest([&](const halvo::testing::RecordedRequest& r) {
        std::lock_guard lk(out_mu);
        std::cout << OJson{{"request", r.Json()}}.dump() << std::endl;
    });
    OJson cases = OJson::array();
    if (conformance) {
        for (auto& c : halvo::testing::ConformanceCases()) {
            OJson calls = OJson::array();
            for (const auto& tc : c.calls) {
                calls.push_back({{"id", tc.id}, {"name", tc.name}, {"arguments", OJson::parse(tc.arguments)}});
            }
            cases.push_back({{"name", c.name}, {"protocol", c.protocol}, {"stream", c.stream}, {"text", c.text}, {"calls", calls}});
            server.Push(std::move(c.script));
        }
    }
    {
        std::lock_guard lk(out_mu);
        std::cout << OJson{{"port", server.port()}, {"url", server.url()}, {"cases", cases}}.dump() << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        try {
            const OJson j = OJson::parse(line);
            halvo::testing::Script s;
            s.status = j.value("status", 200);
            s.content_type = j.value("content_type", std::string("application/json"));
            const std::string framing = j.value("framing", std::string("length"));
            s.framing = framing == "chunked" ? halvo::testing::Framing::kChunked
                        : framing == "close" ? halvo::testing::Framing::kClose
                                             : halvo::testing::Framing::kLength;
            for (const auto& p : j.at("parts")) s.parts.push_back({p.get<std::string>()});
            server.Push(std::move(s));
        } catch (const std::exception& e) {
            std::cerr << "fake_chat_server: bad script line: " << e.what() << "\n";
        }
    }
    return 0;
}
