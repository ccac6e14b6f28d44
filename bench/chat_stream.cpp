// Streamed chat latency: the fake chat server sends deltas 2 ms apart, each
// carrying its send time, and every client stamps its arrival. The floor is
// a bare libcurl client whose write callback only reads the stamps; then
// Chat of each HTTP engine, stamped in OnDelta.
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "fake_chat.h"

using namespace std::chrono;
using halvo::testing::FakeChatServer;
using halvo::testing::Script;

namespace {

// Both measurements share one pattern: a script is queued on the fake server, a client reads the
// stream to its end, and each stamp found in the received text becomes one latency sample. Stream
// builds the script, Collect turns text into samples, and Pct reduces the samples to the printed
// figures. The script has to be pushed before the request that consumes it. main runs the floor
// before the engines it compares, because the floor's median sets their limit.
constexpr std::string_view kTag = "ts:";

std::int64_t NowNs() { return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(); }

// Latency in microseconds of every stamp found in `text`.
void Collect(std::string_view text, std::vector<double>& out) {
    // The clock is read once, before the search, so parsing time is not counted and all stamps in
    // one chunk share an arrival time.
    const std::int64_t now = NowNs();
    for (auto at = text.find(kTag); at != std::string_view::npos; at = text.find(kTag, at + 1)) {
        std::int64_t sent = 0;
        const char* p = text.data() + at + kTag.size();
        // Nanoseconds become microseconds here: a stamp 250,000 ns old gives 250.0. A tag with no
        // number after it adds no sample, which main notices as a short count.
        if (std::from_chars(p, p + 20, sent).ec == std::errc()) out.push_back((now - sent) / 1000.0);
    }
}

Script Stream(const std::string& protocol, int deltas) {
    // The space after the marker ends the number, so the digits of one stamp cannot run into the
    // text that follows.
    std::vector<std::string> texts(deltas, std::string(kTag) + std::string(halvo::testing::kSendTimeMarker) + " ");
    Script s = protocol == "openai" ? halvo::testing::OpenAIStream(texts) : halvo::testing::AnthropicStream(texts);
    for (auto& p : s.parts) {
        p.stamp = true;
        p.delay = milliseconds(2);
    }
    return s;
}

size_t FloorWrite(char* data, size_t size, size_t n, void* samples) {
    Collect(std::string_view(data, size * n), *static_cast<std::vector<double>*>(samples));
    // libcurl treats any count other than the full size as a write error and aborts the transfer.
    return size * n;
}

std::vector<double> RunFloor(FakeChatServer& fake, int deltas) {
    fake.Push(Stream("openai", deltas));
    std::vector<double> samples;
    CURL* c = curl_easy_init();
    const std::string url = fake.url() + "/v1/chat/completions";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Setting the body also makes the request a POST. libcurl keeps only the pointer, which is
    // fine for a literal.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &FloorWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &samples);
    // Blocks until the transfer ends, so the samples are complete afterwards. A failed transfer
    // shows only as fewer samples than deltas.
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    return samples;
}

std::vector<double> RunEngine(FakeChatServer& fake, const std::string& protocol, int deltas) {
    fake.Push(Stream(protocol, deltas));
    halvo::agent::Config cfg;
    cfg.type = "api_key";
    cfg.protocol = protocol;
    cfg.base_url = protocol == "openai" ? fake.url() + "/v1" : fake.url();
    auto engine = halvo::agent::Build(nullptr, nullptr, cfg);
    std::vector<double> samples;
    halvo::agent::ChatRequest req;
    req.messages.push_back({"user", "hi", {}, {}});
    req.on_delta = [&](const std::string& d) { Collect(d, samples); };
    auto r = (*engine)->Chat(halvo::Context::Background(), req);
    // An error is printed but the samples gathered so far are still returned; main's count check
    // then marks the run as missed.
    if (!r) std::fprintf(stderr, "%s: %s\n", protocol.c_str(), r.error().message().c_str());
    return samples;
}

double Pct(std::vector<double> xs, double q) {
    if (xs.empty()) return 0;
    std::sort(xs.begin(), xs.end());
    // Nearest rank, rounded: for 500 samples, q 0.5 picks index 250 and q 0.99 picks index 494.
    return xs[std::min(xs.size() - 1, static_cast<size_t>(q * (xs.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    const int deltas = argc > 1 ? std::atoi(argv[1]) : 500;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    FakeChatServer fake;
    RunEngine(fake, "openai", 20);  // warm-up: loads libcurl for the engines
    const auto floor = RunFloor(fake, deltas);
    const double f50 = Pct(floor, 0.5), f99 = Pct(floor, 0.99);
    std::printf("%-28s p50 %7.1f us  p99 %7.1f us  (%zu deltas)\n", "floor (bare libcurl)", f50, f99, floor.size());
    bool ok = floor.size() == static_cast<size_t>(deltas);
    for (const std::string protocol : {"openai", "anthropic"}) {
        const auto s = RunEngine(fake, protocol, deltas);
        const double p50 = Pct(s, 0.5), p99 = Pct(s, 0.99);
        // The 50 us allowance decides below a floor of 100 us, the ratio above it: a floor of 40
        // gives 90, a floor of 200 gives 300.
        const double limit = std::max(1.5 * f50, f50 + 50);
        // The count must match exactly, so a lost or repeated stamp fails the run however good its
        // latencies are.
        const bool pass = s.size() == static_cast<size_t>(deltas) && p50 <= limit && p99 < 1000;
        ok = ok && pass;
        std::printf("%-28s p50 %7.1f us  p99 %7.1f us  (%zu deltas)  p50 ratio to floor %.2fx  %s\n",
                    (protocol + " engine Chat").c_str(), p50, p99, s.size(), f50 > 0 ? p50 / f50 : 0.0,
                    pass ? "ok" : "OVER TARGET");
    }
    std::printf("target: p50 <= max(1.5x floor, floor + 50 us), p99 < 1000 us%s\n", ok ? "" : "  (missed)");
    // A missed target changes only the printed text, not the exit status.
    return 0;
}
