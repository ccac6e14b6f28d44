// The parse floor of bench/session_list.sh: reads the given JSON Lines
// files and parses every line with nlohmann::json, nothing else. Prints the
// milliseconds spent (reading included, process start excluded), the bytes
// read and the lines parsed.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0, lines = 0, bad = 0;
    std::string line;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot open %s\n", argv[i]);
            return 1;
        }
        while (std::getline(in, line)) {
            bytes += line.size() + 1;
            const auto value = nlohmann::json::parse(line, nullptr, false);
            if (value.is_discarded()) ++bad;
            ++lines;
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %zu %zu\n", ms, bytes, lines);
    return bad == 0 ? 0 : 2;
}
