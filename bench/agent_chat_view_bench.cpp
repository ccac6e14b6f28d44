// Token to paint in the agent chat view: the fake chat model streams deltas
// of about four characters at a steady rate through the real core and client
// until the reply holds ~20 KB of Markdown; each delta is timed from the
// moment the fake writes it to the first paint of the reply row that shows
// it. Beside it, in the same run: the floor (the same deltas to a bare
// client listener, no view) and the peer (the view with no earlier rows).
//
//   agent_chat_view_bench <halvo-core> [reply KB] [deltas per second] [earlier rows]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "client/rpc/halvo_rpc_client.h"
#include "client/runtime/halvo_core_runtime.h"
#include "client/state/data_change_bus.h"
#include "client/state/ssh_agent_bus.h"
#include "fake_chat.h"
#include "features/agent/agent_chat_rows.h"
#include "features/agent/agent_chat_view.h"

using Clock = std::chrono::steady_clock;
using halvo::testing::FakeChatServer;
using halvo::testing::Gate;

namespace {

// Appends whole sections until the text holds at least the given bytes, so the result can run over
// by part of a section, and zero gives an empty text. The numbers vary with k, so neighbouring
// sections differ. The text is plain ASCII, which lets pieces cut it at any byte and keeps byte
// counts equal to UTF-16 lengths.
std::string markdownReply(std::size_t bytes) {
    std::string text;
    for (int k = 1; text.size() < bytes; ++k) {
        text += "## Step " + std::to_string(k) + ": check the service\n\n";
        text += "The service **api-" + std::to_string(k) + "** answers slowly; the load is `" + std::to_string(k % 7) +
                ".42` and memory is *fine*.\n\n";
        text += "| metric | value | limit |\n|---|---|---|\n| cpu | " + std::to_string(k % 90) +
                "% | 75% |\n| disk | 61% | 90% |\n\n";
        text += "```bash\nsystemctl status api-" + std::to_string(k) + " --no-pager\n```\n\n";
    }
    return text;
}

// Cuts by bytes; the last piece holds what is left, so 10 bytes at size 4 give 4, 4 and 2. The
// size must be above zero or the loop would not advance.
std::vector<std::string> pieces(const std::string& text, std::size_t size) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); i += size)
        out.push_back(text.substr(i, size));
    return out;
}

struct Figures {
    double median, p95, worst;
};

// Nearest-rank figures over a sorted copy: for 100 values the median is index 50 (0.5 * 99 + 0.5)
// and p95 index 94 (94.55 cut down). The list must not be empty, since both the index and back()
// need an element.
Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95), ms.back()};
}

// Figures of the first and the last hundred deltas, kept apart so that a cost growing with the
// reply's length shows.
struct Latencies {
    Figures first, last;
};

// The fake and the pacer: every delta part waits behind its own gate, opened
// on schedule; the opening time is the write time.
struct PacedReply {
    std::vector<std::string> deltas;
    // Running totals: deltas of 4, 4 and 2 characters give 4, 8 and 10. Listeners compare the text
    // length they hold with these to tell which deltas have arrived, however the deltas were
    // merged on the way.
    std::vector<std::size_t> ends;  // UTF-16 length of the reply once delta i is in
    std::vector<std::shared_ptr<Gate>> gates;
    std::vector<Clock::time_point> written;
    std::thread pacer;

    PacedReply(const std::string& text, int perSecond) : deltas(pieces(text, 4)) {
        std::size_t length = 0;
        for (const std::string& d : deltas) {
            length += QString::fromStdString(d).size();
            ends.push_back(length);
            gates.push_back(std::make_shared<Gate>());
        }
        // Sized before the pacer starts, so the thread only assigns to existing elements and the
        // vector never reallocates under it.
        written.resize(deltas.size());
        // 50 per second gives 20000 microseconds. The rate must not be zero.
        gap = std::chrono::microseconds(1000000 / perSecond);
    }
    // The pacer uses this object's members through its captured pointer, so it has to end before
    // they go; destroying a thread that is still joinable would also terminate the program.
    ~PacedReply() {
        if (pacer.joinable())
            pacer.join();
    }
    halvo::testing::Script script() const {
        auto s = halvo::testing::OpenAIStream(deltas);
        // Delta i sits in part i + 1, so part 0 goes out without a gate. The gates are shared: the
        // script waits on the same objects the pacer opens.
        for (std::size_t i = 0; i < gates.size(); ++i)
            s.parts[i + 1].gate = gates[i];
        return s;
    }
    void start() {
        pacer = std::thread([this] {
            auto next = Clock::now();
            for (std::size_t i = 0; i < gates.size(); ++i) {
                // Sleeps to an absolute time that moves on by the gap each round, so a late
                // wake-up does not shift the later deltas. After a long delay the pacer opens the
                // overdue gates without sleeping until it is back on schedule.
                std::this_thread::sleep_until(next);
                // Taken before the gate opens, so the latency includes the fake's own wake-up and
                // write, and the stamp is in place before the delta can leave.
                written[i] = Clock::now();
                gates[i]->Open();
                next += gap;
            }
        });
    }
    std::chrono::microseconds gap;
};

// Pairs seen[i] with written[i], so both must count deltas in the same order. With fewer than 200
// deltas the two groups overlap: of 150, deltas 50 to 99 are in both.
Latencies summarise(const PacedReply& reply, const std::vector<Clock::time_point>& seen) {
    std::vector<double> first;
    std::vector<double> last;
    const std::size_t n = seen.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double ms = std::chrono::duration<double, std::milli>(seen[i] - reply.written[i]).count();
        if (i < 100)
            first.push_back(ms);
        // Written as a sum because n - 100 would wrap round for fewer than 100 deltas.
        if (i + 100 >= n)
            last.push_back(ms);
    }
    return {figures(first), figures(last)};
}

// Runs the event loop as the app does until the predicate holds: qWaitFor
// sleeps 10 ms between its passes, which would land on every measured delta.
template <typename Predicate>
bool runUntil(Predicate done, int timeoutMs) {
    // The predicate is checked from a 5 ms timer inside a running loop, so paints and incoming
    // data are handled as they come and the poll only decides when to stop. The result is the
    // predicate's value at the end, which tells success from a timeout.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // Skips the loop when the predicate already holds.
    if (!done())
        loop.exec();
    return done();
}

// Every run has a fake server of its own, so the engine is set again under the same id with the
// new address. The client used here is closed afterwards and the measured run opens another, so
// the setting has to outlast this client.
bool configureEngine(const FakeChatServer& chat) {
    auto client = HalvoCoreRuntime::resolve().createClient();
    SetAgentEngineRequest engine;
    engine.id = QStringLiteral("bench");
    engine.label = QStringLiteral("bench");
    engine.type = QStringLiteral("api_key");
    engine.protocol = QStringLiteral("openai");
    engine.baseUrl = QString::fromStdString(chat.url()) + QStringLiteral("/v1");
    engine.model = QStringLiteral("m");
    engine.apiKey = QStringLiteral("k");
    bool done = false;
    bool ok = false;
    QObject receiver;
    // The callback writes to locals by reference, which is why the function waits for it before
    // returning.
    client->setAgentEngine(engine, &receiver, [&](const HalvoResult<AgentEngineDto>& r) {
        ok = r.ok();
        if (!ok)
            std::fprintf(stderr, "engine: %s\n", qPrintable(r.errorText()));
        done = true;
    });
    QTest::qWaitFor([&] { return done; }, 30000);
    client->close();
    return ok;
}

// The same deltas to a bare client listener.
Latencies floorRun(const std::string& text, int perSecond) {
    FakeChatServer chat;
    configureEngine(chat);
    PacedReply reply(text, perSecond);
    // The script is queued before the message is sent, so the fake has its reply ready when the
    // request comes.
    chat.Push(reply.script());
    auto client = HalvoCoreRuntime::resolve().createClient();
    QObject receiver;
    QString session;
    client->startAgentSession(&receiver, [&](const HalvoResult<AgentSessionInfoDto>& r) {
        if (r.ok())
            session = r.value().sessionId;
    });
    QTest::qWaitFor([&] { return !session.isEmpty(); }, 30000);
    std::vector<Clock::time_point> seen(reply.deltas.size());
    std::size_t length = 0;
    std::size_t next = 0;
    bool done = false;
    // Listening starts before the message goes out, so no early delta is missed.
    client->agentEventStream().listen(&receiver, [&](const AgentEventDto& e) {
        if (e.type == QLatin1String("assistant_delta")) {
            length += e.text.size();
            const auto now = Clock::now();
            // One event may carry several deltas. If the total moves from 4 to 12, the deltas
            // ending at 8 and 12 both get this time.
            while (next < reply.ends.size() && reply.ends[next] <= length)
                seen[next++] = now;
        } else if (e.type == QLatin1String("done") || e.type == QLatin1String("error")) {
            // An error ends the run too, so a failed reply does not hold the loop until the
            // timeout.
            done = true;
        }
    });
    client->sendAgentMessage(session, QStringLiteral("go"), &receiver, [](const HalvoResult<AgentMessageAckDto>&) {});
    // The first gate opens at once, so the earliest latencies can include the time the request
    // needs to reach the fake.
    reply.start();
    // At the default 20 KB and 50 deltas per second the reply takes a little over 102 seconds
    // (5120 deltas), well inside these 600.
    runUntil([&] { return done; }, 600000);
    client->close();
    return summarise(reply, seen);
}

bool waitIdle(AgentChatView& view) {
    // The pauses of qWaitFor do no harm here, since this wait runs outside the timed stretch.
    return QTest::qWaitFor([&] { return !view.state().running; }, 30000);
}

// Records, for every delta, the first paint of the reply row after the
// render that took it in.
class PaintProbe : public QObject {
public:
    PaintProbe(const PacedReply& reply) : reply_(reply), seen(reply.deltas.size()) {}

    // Starts from the length the bubble already holds, as it is found only after the first delta
    // was applied and may have rendered by then. The filter sits on the application because the
    // bubble's text may be painted by child widgets.
    void watch(AgentAssistantBubble* bubble) {
        bubble_ = bubble;
        connect(bubble, &AgentAssistantBubble::rendered, this,
                [this] { rendered_ = static_cast<std::size_t>(bubble_->item().text.size()); });
        rendered_ = static_cast<std::size_t>(bubble->item().text.size());
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Paints with nothing new rendered since the last counted one are skipped, so a hover or
        // cursor repaint is not taken for a delta.
        if (event->type() == QEvent::Paint && bubble_ && rendered_ > painted_) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && (widget == bubble_ || bubble_->isAncestorOf(widget))) {
                // The filter runs before the widget gets the event, so this is the moment painting
                // begins.
                const auto now = Clock::now();
                painted_ = rendered_;
                // One render may take in several deltas; this paint stamps each one whose end it
                // covers.
                while (next_ < reply_.ends.size() && reply_.ends[next_] <= painted_)
                    seen[next_++] = now;
            }
        }
        return false;
    }
    bool complete() const { return next_ == reply_.ends.size(); }

    // A reference: the reply has to outlive the probe.
    const PacedReply& reply_;
    std::vector<Clock::time_point> seen;

private:
    QPointer<AgentAssistantBubble> bubble_;
    std::size_t rendered_ = 0;
    std::size_t painted_ = 0;
    std::size_t next_ = 0;
};

Latencies viewRun(const std::string& text, int perSecond, int earlierRows) {
    FakeChatServer chat;
    configureEngine(chat);
    SshAgentBus ssh;
    DataChangeBus changes;
    PageContextBus context;
    AgentChatView view(&ssh, &changes, &context, [](const AppRoute&) {});
    view.resize(460, 760);
    view.show();
    QTest::qWaitForWindowExposed(&view);
    QTest::qWaitFor([&] { return !view.sessionId().isEmpty(); }, 30000);
    // A question and its answer count as two rows, so 300 rows take 150 exchanges.
    for (int i = 0; i < earlierRows / 2; ++i) {
        chat.Push(halvo::testing::OpenAIStream({"Answer " + std::to_string(i) + ": the load is **fine**, see `uptime`."}));
        view.inputField()->setText(QStringLiteral("question %1").arg(i));
        // Fires the field's signal by name, so the message takes the route of the Enter key.
        QMetaObject::invokeMethod(view.inputField(), "returnPressed");
        waitIdle(view);
    }
    // Lets work left over from the earlier rows finish before the timed reply starts.
    QTest::qWait(300);

    PacedReply reply(text, perSecond);
    chat.Push(reply.script());
    PaintProbe probe(reply);
    // The reply row is looked up at the first delta, through the view's streaming index, and the
    // connection then removes itself.
    QObject::connect(&view, &AgentChatView::eventApplied, &probe, [&](const AgentEventDto& e) {
        if (e.type != QLatin1String("assistant_delta"))
            return;
        if (auto* bubble = qobject_cast<AgentAssistantBubble*>(view.rowAt(view.state().streamingIndex)))
            probe.watch(bubble);
        QObject::disconnect(&view, &AgentChatView::eventApplied, &probe, nullptr);
    });
    view.inputField()->setText(QStringLiteral("go"));
    QMetaObject::invokeMethod(view.inputField(), "returnPressed");
    reply.start();
    // Waits for the paint of the last delta, which can come later than its arrival.
    runUntil([&] { return probe.complete(); }, 600000);
    waitIdle(view);
    qApp->removeEventFilter(&probe);
    return summarise(reply, probe.seen);
}

void print(const char* name, const Latencies& l) {
    std::printf("%-22s first 100: median %6.2f  p95 %6.2f  worst %7.2f ms | last 100: median %6.2f  p95 %6.2f  worst %7.2f ms\n",
                name, l.first.median, l.first.p95, l.first.worst, l.last.median, l.last.p95, l.last.worst);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <halvo-core> [reply KB] [deltas per second] [earlier rows]\n", argv[0]);
        return 2;
    }
    QTemporaryDir home;
    // The environment is set before any core starts, as child processes inherit it. Home,
    // database, vault and agent folder all lie in the temporary folder, so the run stays apart
    // from the user's own data.
    qputenv("HALVO_CORE_BIN", argv[1]);
    qputenv("HOME", home.path().toUtf8());
    qputenv("HALVO_DB", home.filePath(QStringLiteral("local.db")).toUtf8());
    qputenv("HALVO_VAULT_DIR", home.filePath(QStringLiteral("vault")).toUtf8());
    qputenv("HALVO_AGENT_DIR", home.filePath(QStringLiteral("agent")).toUtf8());
    QApplication app(argc, argv);
    const std::size_t kb = argc > 2 ? std::stoul(argv[2]) : 20;
    const int rate = argc > 3 ? std::stoi(argv[3]) : 50;
    const int rows = argc > 4 ? std::stoi(argv[4]) : 300;
    const std::string text = markdownReply(kb * 1024);
    std::printf("token to paint: %zu bytes of Markdown in deltas of 4 characters, %d per second\n", text.size(), rate);

    const Latencies floor = floorRun(text, rate);
    print("floor (bare client)", floor);
    const Latencies peer = viewRun(text, rate, 0);
    print("peer (empty view)", peer);
    const Latencies full = viewRun(text, rate, rows);
    print(qPrintable(QStringLiteral("view (%1 rows)").arg(rows)), full);

    auto check = [](const char* what, bool ok) { std::printf("  %-58s %s\n", what, ok ? "ok" : "MISSED"); };
    // Walks both groups through member pointers, so the same checks apply to the start and the end
    // of the reply.
    for (const auto& [name, l] : {std::pair{"first", &Latencies::first}, std::pair{"last", &Latencies::last}}) {
        std::printf("%s 100:\n", name);
        const Figures& f = floor.*l;
        const Figures& v = full.*l;
        const Figures& p = peer.*l;
        check("median <= floor + 16 ms", v.median <= f.median + 16);
        check("p95 <= floor + 50 ms", v.p95 <= f.p95 + 50);
        std::printf("  view/peer median %.2fx\n", p.median > 0 ? v.median / p.median : 0.0);
        check("view median <= 1.2x peer", v.median <= 1.2 * p.median);
    }
    std::printf("last/first median %.2fx\n", full.first.median > 0 ? full.last.median / full.first.median : 0.0);
    // Compares the view with itself: a ratio above 1.5 means a delta costs more as the reply
    // grows.
    check("last 100 <= 1.5x first 100 (median)", full.last.median <= 1.5 * full.first.median);
    // Missed targets are only printed; the exit code stays 0.
    return 0;
}
