// The terminal view under a flood: 100 MB of typical shell output (recorded
// `ls --color=always -l` and coloured log lines) in 4,096-byte chunks,
// through the model and a shown 120 x 34 view with a full scroll-back ring,
// the event loop run after each chunk. The floor is a bare libvterm screen
// fed the same chunks in the same run.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <QApplication>
#include <QFile>
#include <QScrollBar>

#include <vterm.h>

#include "terminal/terminal_view.h"

namespace {

// HALVO_BENCH_MB makes a shorter run while tuning.
const qsizetype kTotalBytes = qEnvironmentVariableIntValue("HALVO_BENCH_MB") > 0
                                  ? qEnvironmentVariableIntValue("HALVO_BENCH_MB") * qsizetype{1000000}
                                  : 100 * qsizetype{1000000};
constexpr qsizetype kChunk = 4096;
constexpr int kCols = 120;
constexpr int kRows = 34;

// Every field derives from seed + i, so each run produces the same bytes. For n = 7 the time ends
// in 17:17.107Z, the level is 7 % 4 = 3 (DEBUG), the app is app-0 and the message is number 7 % 6
// = 1, the connection pool line.
QByteArray logLines(int count, int seed) {
    static const char* const levels[] = {"\x1b[32mINFO \x1b[0m", "\x1b[33mWARN \x1b[0m", "\x1b[31mERROR\x1b[0m",
                                         "\x1b[36mDEBUG\x1b[0m"};
    static const char* const messages[] = {
        "request completed path=/api/v1/servers status=200 duration_ms=12",
        "connection pool resized from 16 to 24 workers",
        "backup job nightly-db finished, 1.2 GiB written to /srv/backup/db-20261217.tar.gz",
        "retrying upstream https://10.0.3.17:8443/health after timeout (attempt 2 of 5)",
        "用户 admin 登录成功，来源 192.168.1.20",
        "disk usage on /var at 81%, threshold 80%",
    };
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        const int n = seed + i;
        out += "\x1b[2m2026-12-17T06:";
        // Starting at 10 and 100 keeps these fields at two and three digits without padding.
        out += QByteArray::number(10 + n % 50) + ":" + QByteArray::number(10 + n % 49) + "." +
               QByteArray::number(100 + n % 900) + "Z\x1b[0m ";
        out += levels[n % 4];
        out += " \x1b[1mapp-" + QByteArray::number(n % 7) + "\x1b[0m ";
        out += messages[n % 6];
        out += "\r\n";
    }
    return out;
}

// Adds the recording and 300 new log lines per round, then cuts to exactly kTotalBytes, because
// mbPerSecond divides by that constant. The log lines alone make the loop end, even for an empty
// recording. The cut may fall inside an escape sequence.
QByteArray typicalOutput(const QByteArray& ls) {
    QByteArray out;
    // The extra 1 MiB takes the last round's overshoot, so appending need not reallocate while a
    // round stays below that size.
    out.reserve(kTotalBytes + 1024 * 1024);
    for (int round = 0; out.size() < kTotalBytes; ++round) {
        out += ls;
        out += logLines(300, round * 300);
    }
    out.truncate(kTotalBytes);
    return out;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Counts megabytes of 1,000,000 bytes and assumes the whole of kTotalBytes, so secs must cover all
// the data: 100 MB in 2 s gives 50.
double mbPerSecond(double secs) { return kTotalBytes / 1e6 / secs; }

// The floor: libvterm's own screen, nothing listening.
struct BareTerminal {
    // libvterm takes rows before columns, the reverse of TerminalModel's constructor. The screen
    // belongs to vt, so vterm_free releases both.
    BareTerminal() : vt(vterm_new(kRows, kCols)) {
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        // Damage, scrolling included, is merged and held back until feed flushes it once per
        // chunk.
        vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
        vterm_screen_reset(screen, 1);
    }
    ~BareTerminal() { vterm_free(vt); }
    void feed(const char* bytes, qsizetype size) {
        vterm_input_write(vt, bytes, static_cast<size_t>(size));
        vterm_screen_flush_damage(screen);
    }
    VTerm* vt;
    VTermScreen* screen;
};

// The model alone, no view: what the view's share of the cost is.
double modelRate(const QByteArray& data) {
    TerminalModel model(kCols, kRows);
    const auto start = std::chrono::steady_clock::now();
    // fromRawData wraps the bytes without copying them, so the loop does not time a copy of its
    // own; data must stay alive and unchanged meanwhile. min shortens the last chunk: 100,000,000
    // bytes make 24,414 full chunks and one of 256.
    for (qsizetype at = 0; at < data.size(); at += kChunk)
        model.feed(QByteArray::fromRawData(data.constData() + at, std::min(kChunk, data.size() - at)));
    return mbPerSecond(seconds(start));
}

// Heap the ring takes when filled from empty, as malloc counts it.
std::size_t ringHeap(const QByteArray& data) {
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks;
    auto* model = new TerminalModel(kCols, kRows);
    const std::size_t empty = mallinfo2().uordblks;
    // The ring's line count alone ends the loop, so data has to hold enough lines to fill it.
    for (qsizetype at = 0; model->scrollbackCount() < TerminalModel::kScrollbackLines; at += kChunk)
        model->feed(data.mid(at, kChunk));
    const std::size_t full = mallinfo2().uordblks;
    delete model;
    (void)before;
    // Subtracting the empty model's figure leaves out its fixed cost and keeps what feeding added.
    return full - empty;
}

} // namespace

int main(int argc, char** argv) {
    // Has to happen before QApplication is built, which chooses its platform plugin then. A value
    // already in the environment wins, so the run can also use a real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s recorded-ls-output\n", argv[0]);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    // In a terminal a bare line feed moves down without going back to the first column, so the
    // recording's line ends get the carriage return a tty would add.
    const QByteArray data = typicalOutput(file.readAll().replace("\n", "\r\n"));

    const std::size_t heap = ringHeap(data);

    TerminalModel model;
    SSHTerminalView view(&model);
    const QSizeF cell = view.cellSize();
    // Works back from the wanted grid to a widget size, with room for margins and scroll bar. ceil
    // matters because cell sizes can be fractional: 34 rows of 16.3 pixels need 554.2, and 554
    // would lose a row.
    view.resize(static_cast<int>(std::ceil(2 * SSHTerminalView::kMargin + kCols * cell.width())) +
                    view.verticalScrollBar()->sizeHint().width(),
                static_cast<int>(std::ceil(2 * SSHTerminalView::kMargin + kRows * cell.height())) + 1);
    view.show();
    QApplication::processEvents();
    // The model was built without a size and gets its grid from the view's layout. With another
    // grid the comparison with BareTerminal would not be like for like.
    if (model.cols() != kCols || model.rows() != kRows) {
        std::fprintf(stderr, "view laid out %dx%d, not %dx%d\n", model.cols(), model.rows(), kCols, kRows);
        return 1;
    }
    // Fill the ring first: the flood runs against a full one.
    for (qsizetype at = 0; model.scrollbackCount() < TerminalModel::kScrollbackLines; at += kChunk)
        model.feed(data.mid(at, kChunk));
    // Handles the events left by the fill now, so they are not charged to the first slice.
    QApplication::processEvents();

    // Floor and view take turns over the same slices, so a change in the
    // machine's load falls on both alike.
    constexpr int kSlices = 20;
    // Rounded up, so at most kSlices slices cover all the bytes: 100,000,000 bytes give slices of
    // 5,000,000. Each of these ends in a short chunk of 2,880 bytes, cut the same way in both
    // loops.
    const qsizetype slice = (data.size() + kSlices - 1) / kSlices;
    BareTerminal bare;
    double bareSecs = 0;
    double viewSecs = 0;
    for (qsizetype from = 0; from < data.size(); from += slice) {
        const qsizetype to = std::min(data.size(), from + slice);
        auto start = std::chrono::steady_clock::now();
        for (qsizetype at = from; at < to; at += kChunk)
            bare.feed(data.constData() + at, std::min(kChunk, to - at));
        bareSecs += seconds(start);
        start = std::chrono::steady_clock::now();
        for (qsizetype at = from; at < to; at += kChunk) {
            model.feed(QByteArray::fromRawData(data.constData() + at, std::min(kChunk, to - at)));
            // Inside the timed loop, so the view's repaints count towards viewSecs instead of
            // piling up until after the measurement.
            QApplication::processEvents();
        }
        viewSecs += seconds(start);
    }
    const double floor = mbPerSecond(bareSecs);
    const double viewRate = mbPerSecond(viewSecs);
    const double modelOnly = modelRate(data);

    std::printf("terminal view: %.1f MB/s through model + shown %dx%d view; bare libvterm %.1f MB/s (floor, same "
                "slices, taking turns)\n",
                viewRate, kCols, kRows, floor);
    // Both figures are rates, so higher is better: 60 MB/s against a floor of 100 gives 0.60x.
    std::printf("ratio %.2fx of bare (target >= 0.6x); the model alone %.1f MB/s\n", viewRate / floor, modelOnly);
    std::printf("scroll-back ring full (%d lines of this output): %.2f MiB counted, %.2f MiB heap (target < 8 MiB)\n",
                model.scrollbackCount(), model.scrollbackMemory() / 1048576.0, heap / 1048576.0);
    return 0;
}
