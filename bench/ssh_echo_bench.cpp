// Keystroke-to-echo latency and bulk output through the SSH page (core,
// client, terminal view) beside a bare HalvoRpcClient and OpenSSH's ssh -tt
// in a pty, all against the test sshd in one run.
//   ssh_echo_bench <halvo-core>   (SSHD_* of scripts/test-sshd.sh in the environment)
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "client/rpc/halvo_rpc_client.h"
#include "client/runtime/core_resolver.h"
#include "client/state/page_context_bus.h"
#include "features/ssh/ssh_page.h"
#include "terminal/terminal_view.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kKeys = 200;
// Must match the byte count given to head in kBulkCommand, because the OpenSSH total is checked
// against it and both speeds are computed from it.
constexpr qint64 kBulkBytes = 100'000'000;

// The average over the last minute, or 0 when the system does not give it.
double loadAverage() {
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : 0;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Picks the nearest rank from a sorted copy, without interpolating. For 200 samples and p = 0.95,
// 0.95 * 199 + 0.5 = 189.55, so index 189 is returned. The list must not be empty, since size() -
// 1 would wrap around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ssh_echo_bench: %s\n", what);
    std::exit(1);
}

// Tests pred, then handles pending events, again and again without sleeping. That costs CPU but
// keeps a sleep interval from being added to latencies of a few milliseconds. Returns false once
// msLimit has passed.
template <typename Pred>
bool waitFor(Pred pred, int msLimit = 60000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > msLimit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

// Each row ends in a newline, so a search can ask for text that fills a whole row, as the wait for
// the end of the bulk output does.
QString screen(TerminalModel* m) {
    QString out;
    for (int r = 0; r < m->rows(); ++r)
        out += m->rowText(r) + QLatin1Char('\n');
    return out;
}

// Repaints of the view's viewport, counted.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        // The event is only counted. Returning true would swallow it and the viewport would never
        // paint.
        return false;
    }
};

// Time this thread has waited for a CPU (Linux schedstat), in ms; 0 where
// the kernel does not tell.
double cpuWaitMs() {
    FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f)
        return 0;
    unsigned long long run = 0, wait = 0;
    // The first two fields are nanoseconds spent running and nanoseconds spent waiting on a run
    // queue. Both add up over the thread's life, so callers work with differences.
    const int got = std::fscanf(f, "%llu %llu", &run, &wait);
    std::fclose(f);
    return got == 2 ? double(wait) / 1e6 : 0;
}

// The longest gap between 1 ms ticks of the event loop while it runs, and
// how much of that gap the thread spent waiting for a CPU: on a busy
// machine the scheduler, not the loop's work, makes most long gaps.
class StallMeter : public QObject {
public:
    StallMeter() {
        timer_.setInterval(1);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            const double wait = cpuWaitMs();
            const double gap = ms(now - last_);
            // Wait time is a running total, so the part belonging to this gap is the difference
            // from the last tick.
            if (gap > longest) {
                longest = gap;
                longestWait = wait - lastWait_;
            }
            // Kept apart from longest, since it may come from another gap. A gap of 40 ms with 30
            // ms of waiting sets longest to 40 and this to 10. A later gap of 25 ms with 1 ms of
            // waiting leaves longest alone but raises this to 24.
            longestOwn = std::max(longestOwn, gap - (wait - lastWait_));
            last_ = now;
            lastWait_ = wait;
        });
    }
    // Both baselines are taken anew, so neither the time nor the CPU wait before the start enters
    // the first gap. It has to run on the event loop's own thread, because the wait is counted per
    // thread.
    void start() {
        longest = longestWait = longestOwn = 0;
        last_ = Clock::now();
        lastWait_ = cpuWaitMs();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double longest = 0;
    double longestWait = 0;  // of the longest gap, waiting for a CPU
    double longestOwn = 0;   // the longest gap less its wait for a CPU

private:
    QTimer timer_;
    Clock::time_point last_;
    double lastWait_ = 0;
};

// ---- OpenSSH through a pty ----

struct PtySsh {
    // The parent's end of the pty. Writing to it types into ssh, and reading from it gets what ssh
    // prints.
    int fd = -1;
    pid_t pid = -1;
    explicit PtySsh(const std::vector<std::string>& argv) {
        // Raw, as a terminal emulator's pty under ssh would be once ssh runs:
        // no local echo, so every echo comes from the remote side.
        termios raw{};
        cfmakeraw(&raw);
        pid = forkpty(&fd, nullptr, &raw, nullptr);
        if (pid == 0) {
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only when execvp fails. _exit leaves out the exit handlers and the stdio
            // buffers copied from the parent, and 127 is the shell's code for a command not found.
            _exit(127);
        }
    }
    // Reads until `needle` has appeared `count` times in what was read since `from`.
    bool readUntil(std::string& seen, const std::string& needle, size_t from = 0) {
        char buf[65536];
        // Searches again from the same position after each read, so a needle split between two
        // reads is still found. The read blocks, so there is no time limit here.
        while (seen.find(needle, from) == std::string::npos) {
            const ssize_t n = read(fd, buf, sizeof buf);
            // The end of the child shows up as 0 or, on a Linux pty, as a read error, so both stop
            // the loop.
            if (n <= 0)
                return false;
            seen.append(buf, size_t(n));
        }
        return true;
    }
    ~PtySsh() {
        // After a failed fork pid is -1, and kill with -1 would signal every process this user may
        // signal. Waiting after the signal keeps the child from staying a zombie.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0)
            close(fd);
    }
};

// -F /dev/null leaves out the user's own ssh settings, and BatchMode rules out prompts that nobody
// would answer. -tt asks for a remote terminal even though a command is given, which ssh would
// otherwise run without one.
std::vector<std::string> sshArgs(const std::string& command) {
    return {"ssh", "-tt", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "UserKnownHostsFile=" + env("SSHD_KNOWN_HOSTS"),
            "-o", "GlobalKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes", "-i", env("SSHD_KEY_ED25519"),
            "-p", env("SSHD_PORT"), env("SSHD_USER") + "@127.0.0.1", command};
}

// The repeated line is 53 bytes with its newline, so 100000000 bytes hold 1886792 whole lines and
// 24 bytes of another. The bare echo ends that cut line, so that the marker starts on a row of its
// own.
const char* kBulkCommand = "yes 'halvo terminal throughput line 0123456789 abcdefghij' | head -c 100000000; echo; echo BULK-DONE";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || env("SSHD_PORT").empty())
        fail("usage: ssh_echo_bench <halvo-core>, with the test sshd's env");
    // Has to be set before QApplication is constructed, which is when Qt chooses its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    // Set before the first client is created, so that a core started from this process inherits
    // paths inside the temporary folder instead of the user's own.
    qputenv("HALVO_DB", home.filePath("halvo.db").toUtf8());
    qputenv("HALVO_VAULT_DIR", home.filePath("vault").toUtf8());
    qputenv("HALVO_AGENT_DIR", home.filePath("agent").toUtf8());
    qputenv("HOME", home.path().toUtf8());
    const QString core = QString::fromLocal8Bit(argv[1]);
    ScopedCoreResolver resolver([core] {
        HalvoCoreSearchHost host = HalvoCoreSearchHost::current();
        // The former lookup is copied before it is replaced. The new one answers for a single name
        // and hands the others to this copy; calling host.variable there would call itself without
        // end.
        auto base = host.variable;
        host.variable = [core, base](const QString& n) -> std::optional<QString> {
            return n == QStringLiteral("HALVO_CORE_BIN") ? std::optional(core) : base(n);
        };
        return HalvoCoreRuntime::resolve(host);
    });

    // One server: the test sshd, by password.
    QObject receiver;
    QString serverId;
    {
        auto client = resolveCore().createClient();
        CreateServerRequest request{QStringLiteral("bench"), QStringLiteral("127.0.0.1"),
                                    std::stoi(env("SSHD_PORT")), QString::fromStdString(env("SSHD_USER")),
                                    QStringLiteral("password"), QString::fromStdString(env("SSHD_PASS"))};
        bool done = false;
        client->createServer(request, &receiver, [&](const HalvoResult<ServerDto>& r) {
            done = true;
            if (r.ok())
                serverId = r.value().id;
        });
        // done tells that a reply came, and the id tells that it was a success. Both are needed to
        // go on.
        if (!waitFor([&] { return done; }) || serverId.isEmpty())
            fail("servers.create failed");
        client->close();
    }

    // ---- the page: key event on the view to the repaint showing its echo ----
    SshAgentBus bus;
    PageContextBus contextBus;
    auto page = std::make_unique<SSHPage>(&bus, &contextBus);
    page->resize(1200, 800);
    page->show();
    if (!QTest::qWaitForWindowExposed(page.get()))
        fail("the page was not exposed");
    page->setSectionShown(true);
    page->setRequest(serverId, 1);
    // The list is tested before its first element is touched, since the tab may not be there yet.
    if (!waitFor([&] { return !page->tabs().empty() && page->tabs()[0]->sessionId; }))
        fail("the page's shell did not open");
    SSHPage::TabPtr tab = page->tabs()[0];
    TerminalModel* model = tab->terminal.get();
    if (!waitFor([&] { return screen(model).contains(QLatin1Char('$')); }))
        fail("no prompt");
    // The screen is cleared because the echoes are counted as x characters on it, and older text
    // could hold some. The typed command itself contains none.
    QTest::keyClicks(tab->view, "clear; cat\r");
    QTest::qWait(300);
    PaintCounter paints;
    tab->view->viewport()->installEventFilter(&paints);
    std::vector<double> pageMs;
    for (int i = 1; i <= kKeys; ++i) {
        // Taken before the key is sent, so that only a repaint after it can satisfy the wait.
        const int before = paints.paints;
        const auto t0 = Clock::now();
        QTest::keyClick(tab->view, 'x');
        // Both conditions are needed. The model may hold the character before it is painted, and a
        // repaint may have another cause. The count covers the whole screen, so the i-th x is
        // found after the line has wrapped too.
        if (!waitFor([&] { return screen(model).count(QLatin1Char('x')) >= i && paints.paints > before; }, 5000))
        {
            std::fprintf(stderr, "key %d: %d x on screen, paints %d -> %d\n%s\n", i,
                         int(screen(model).count(QLatin1Char('x'))), before, paints.paints,
                         qPrintable(screen(model)));
            fail("an echo did not reach the view");
        }
        pageMs.push_back(ms(Clock::now() - t0));
    }
    tab->view->viewport()->removeEventFilter(&paints);

    // ---- the bare client: ssh.shell.write to its output event ----
    std::vector<double> bareMs;
    {
        auto client = resolveCore().createClient();
        QString session, seen;
        client->sshShellOutputStream().listen(&receiver, [&](const SSHShellOutputDto& e) { seen += e.output; });
        bool opened = false;
        client->openSSHShell({serverId, 120, 34, 30}, &receiver, [&](const HalvoResult<SSHShellOpenResultDto>& r) {
            opened = true;
            if (r.ok())
                session = r.value().sessionId;
        });
        if (!waitFor([&] { return opened; }) || session.isEmpty())
            fail("bare shell did not open");
        waitFor([&] { return seen.contains(QLatin1Char('$')); }, 10000);
        client->writeSSHShell({session, QStringLiteral("cat\n")}, &receiver, [](const auto&) {});
        QTest::qWait(300);
        for (int i = 0; i < kKeys; ++i) {
            // Emptied before each key, so that an x found afterwards does not come from output
            // already received for earlier keys.
            seen.clear();
            const auto t0 = Clock::now();
            client->writeSSHShell({session, QStringLiteral("x")}, &receiver, [](const auto&) {});
            if (!waitFor([&] { return seen.contains(QLatin1Char('x')); }, 5000))
                fail("bare echo missing");
            bareMs.push_back(ms(Clock::now() - t0));
        }
        client->close();
    }

    // ---- OpenSSH ssh -tt driving cat ----
    std::vector<double> opensshMs;
    {
        // With -icanon the remote terminal passes each byte on at once, where line mode would hold
        // it back from cat until a newline.
        PtySsh ssh(sshArgs("stty -icanon; cat"));
        std::string seen;
        // A first key proves the remote cat listens.
        for (int i = 0; i < 50 && seen.find('x') == std::string::npos; ++i) {
            if (write(ssh.fd, "x", 1) != 1)
                fail("pty write");
            usleep(100000);
            char buf[4096];
            const ssize_t n = read(ssh.fd, buf, sizeof buf);
            if (n > 0)
                seen.append(buf, size_t(n));
        }
        for (int i = 0; i < kKeys; ++i) {
            // Only bytes read from here on count for this key. The key is y because the probes
            // above sent x, and their late echoes may still arrive.
            const size_t from = seen.size();
            const auto t0 = Clock::now();
            if (write(ssh.fd, "y", 1) != 1 || !ssh.readUntil(seen, "y", from))
                fail("OpenSSH echo missing");
            opensshMs.push_back(ms(Clock::now() - t0));
        }
    }

    // ---- bulk output: 100 MB through core, client and view; OpenSSH into the pty ----
    QTest::keyClick(tab->view, Qt::Key_C, Qt::ControlModifier);
    QTest::qWait(300);
    StallMeter stall;
    stall.start();
    const auto b0 = Clock::now();
    // The clock is already running, so typing the command through the view is part of the page's
    // bulk time.
    QTest::keyClicks(tab->view, QString::fromLatin1(kBulkCommand) + QStringLiteral("\r"));
    // The newlines on both sides ask for a row holding only the marker. In the echoed command line
    // it stands behind the word echo.
    if (!waitFor([&] { return screen(model).contains(QStringLiteral("\nBULK-DONE\n")); }, 300000))
        fail("bulk output did not finish in the view");
    const double pageBulkS = ms(Clock::now() - b0) / 1000.0;
    stall.stop();

    double sshBulkS = 0;
    {
        // Started before ssh is, so connecting and logging in count towards the OpenSSH time,
        // whereas the page's shell is already open.
        const auto t0 = Clock::now();
        PtySsh ssh(sshArgs(kBulkCommand));
        std::string seen;
        char buf[1 << 16];
        size_t total = 0;
        std::string tailBuf;
        for (;;) {
            const ssize_t n = read(ssh.fd, buf, sizeof buf);
            if (n <= 0)
                break;
            total += size_t(n);
            tailBuf.append(buf, size_t(n));
            // Keeping the last 64 bytes is enough to find a 9-character marker split between two
            // reads, without storing 100 MB or searching it again each time.
            if (tailBuf.size() > 64)
                tailBuf.erase(0, tailBuf.size() - 64);
            if (tailBuf.find("BULK-DONE") != std::string::npos)
                break;
        }
        sshBulkS = ms(Clock::now() - t0) / 1000.0;
        // Guards against an early end of the connection, which would otherwise pass for a very
        // fast run.
        if (total < size_t(kBulkBytes))
            fail("OpenSSH bulk output was short");
    }
    // The page goes first, while the two buses and the application it was built on still exist.
    page.reset();
    // The condition is never true, so this simply runs the event loop for 300 ms and lets work
    // left over from closing the page finish.
    waitFor([] { return false; }, 300);

    const double mb = double(kBulkBytes) / 1e6;
    const double pageMed = percentile(pageMs, 0.5), pageP95 = percentile(pageMs, 0.95);
    const double bareMed = percentile(bareMs, 0.5), bareP95 = percentile(bareMs, 0.95);
    const double sshMed = percentile(opensshMs, 0.5), sshP95 = percentile(opensshMs, 0.95);
    std::printf("keystroke to echo, %d keys into a remote cat (ms):\n", kKeys);
    std::printf("  page (key event -> repaint)   median %6.2f  p95 %6.2f   (targets: < 5, < 16)\n", pageMed, pageP95);
    std::printf("  bare client (write -> event)  median %6.2f  p95 %6.2f\n", bareMed, bareP95);
    std::printf("  OpenSSH ssh -tt in a pty      median %6.2f  p95 %6.2f   (floor)\n", sshMed, sshP95);
    // Both paths go through the core, so the difference of the medians is what page and view add:
    // 3.1 ms against 1.8 ms would be 1.3 ms.
    std::printf("  page / OpenSSH median %.2fx; view's share over the bare client %.2f ms median (target < 2)\n",
                pageMed / sshMed, pageMed - bareMed);
    std::printf("bulk: %.0f MB remote output\n", mb);
    std::printf("  page (core, client, view)     %6.1f MB/s, longest event-loop stall %.1f ms (target <= 50)\n",
                mb / pageBulkS, stall.longest);
    std::printf("    of it %.1f ms waiting for a CPU; longest stall less that wait %.1f ms; load average %.1f\n",
                stall.longestWait, stall.longestOwn, loadAverage());
    std::printf("  OpenSSH ssh -tt into a pty    %6.1f MB/s (floor)\n", mb / sshBulkS);
    // The size cancels out, leaving the OpenSSH time over the page's: 1 s against 4 s is 0.25x and
    // below the target.
    std::printf("  ratio %.2fx of OpenSSH (target >= 0.3x)\n", (mb / pageBulkS) / (mb / sshBulkS));
    std::fflush(stdout);
    // The targets are only printed. A nonzero exit comes from fail(), when a step could not be
    // completed.
    return 0;
}
