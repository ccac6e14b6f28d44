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
//   exit {code, stderr, signal}
//                      -> writes stderr, then dies of `signal` or exits with code
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

void writeAll(int fd, const std::string& bytes) {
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

}  // namespace

int main() {
    std::vector<long long> held;
    std::string line;
    while (std::getline(std::cin, line)) {
        const json request = json::parse(line);
        const long long id = request.at("id").get<long long>();
        const std::string method = request.at("method").get<std::string>();
        const json params = request.contains("params") ? request["params"] : json::object();

        if (method == "whoami") {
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
        } else if (method == "exit") {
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
    return 0;
}
