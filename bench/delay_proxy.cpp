// A userspace TCP relay on 127.0.0.1 that holds every byte for a fixed
// delay in each direction, so that loopback benchmarks see a real round
// trip (the kernel's netem is not available on these machines). Bandwidth
// is not limited; at most 64 MiB per direction wait in the relay.
//
//   bench_delay_proxy UPSTREAM_PORT DELAY_MS [PORT_FILE]
//
// Listens on a free port of 127.0.0.1, writes it to PORT_FILE (or stdout)
// and relays each connection to 127.0.0.1:UPSTREAM_PORT until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxQueued = 64u << 20;

struct Pipe {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<Clock::time_point, std::string>> q;
    std::size_t queued = 0;
    bool eof = false;
};

void NoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One direction: a reader stamps what arrives, a writer sends it once its
// time has come.
void Relay(int from, int to, std::chrono::microseconds delay) {
    auto p = std::make_shared<Pipe>();
    std::thread writer([p, to] {
        while (true) {
            std::unique_lock<std::mutex> lk(p->mu);
            p->cv.wait(lk, [&] { return !p->q.empty() || p->eof; });
            if (p->q.empty()) break;
            auto due = p->q.front().first;
            if (Clock::now() < due) {
                p->cv.wait_until(lk, due);
                continue;
            }
            std::string data = std::move(p->q.front().second);
            p->q.pop_front();
            p->queued -= data.size();
            p->cv.notify_all();
            lk.unlock();
            std::size_t off = 0;
            while (off < data.size()) {
                ssize_t n = ::send(to, data.data() + off, data.size() - off, MSG_NOSIGNAL);
                if (n <= 0) {
                    ::shutdown(to, SHUT_RDWR);
                    return;
                }
                off += static_cast<std::size_t>(n);
            }
        }
        ::shutdown(to, SHUT_WR);
    });
    std::vector<char> buf(256 * 1024);
    while (true) {
        ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        std::unique_lock<std::mutex> lk(p->mu);
        p->cv.wait(lk, [&] { return p->queued < kMaxQueued; });
        p->q.emplace_back(Clock::now() + delay, std::string(buf.data(), static_cast<std::size_t>(n)));
        p->queued += static_cast<std::size_t>(n);
        p->cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> g(p->mu);
        p->eof = true;
        p->cv.notify_all();
    }
    writer.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s UPSTREAM_PORT DELAY_MS [PORT_FILE]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const int upstream = std::atoi(argv[1]);
    const auto delay = std::chrono::microseconds(static_cast<long long>(std::atof(argv[2]) * 1000));
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 64) != 0) {
        std::perror("listen");
        return 1;
    }
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    if (argc > 3) {
        std::ofstream(argv[3]) << port << "\n";
    } else {
        std::printf("%d\n", port);
        std::fflush(stdout);
    }
    while (true) {
        int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in u{};
        u.sin_family = AF_INET;
        u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        u.sin_port = htons(static_cast<uint16_t>(upstream));
        if (connect(s, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
            close(c);
            close(s);
            continue;
        }
        NoDelay(c);
        NoDelay(s);
        std::thread([c, s, delay] {
            std::thread up([c, s, delay] { Relay(c, s, delay); });
            Relay(s, c, delay);
            up.join();
            close(c);
            close(s);
        }).detach();
    }
}
