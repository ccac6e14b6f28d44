/*
 * Checks the bus that sits between SSH terminal tabs and the code that reads from or types into
 * them. Output fed in chunks goes two ways: cleaned text into one shared capture, and the raw last
 * line, if it looks like a shell prompt, into a tail kept per server. In the other direction,
 * callbacks bound for the active tab or registered per server receive text. Those callbacks are
 * matched by handle, so a closing tab cannot remove the one that replaced it.
 */
#include "client/state/ssh_agent_bus.h"

#include <optional>
#include <vector>

#include <QStringList>

#include <gtest/gtest.h>

namespace {

const QString kEsc = QStringLiteral("\x1b");

// One appendOutput call; chunk borders matter, because prompts are judged chunk by chunk.
struct Chunk {
    QString text;
    QString serverId;
    QString label;
};

struct FeedCase {
    const char* name;
    std::vector<Chunk> chunks;
    QString capture;
    std::optional<QString> source;
    // Prompt tail of server "a" afterwards.
    std::optional<QString> promptA;
    int notifications;
};

// Counts signals raised while the action runs. No event loop is turned, so they have to arrive
// directly. The slot refers to a local count, so it must be disconnected before this function
// returns.
int countChanges(SshAgentBus& bus, const std::function<void()>& action) {
    int count = 0;
    auto connection = QObject::connect(&bus, &SshAgentBus::changed, [&count] { ++count; });
    action();
    QObject::disconnect(connection);
    return count;
}

TEST(SshAgentBus, FeedsCaptureAndPromptTails) {
    // The prompt tail keeps these colour codes, while the capture stores the same prompt as
    // "root@web:~# ".
    const QString colourPrompt = kEsc + "[01;32mroot@web" + kEsc + "[00m:~# ";
    // The capture belongs to a display label, not a server id: "a" and "b" both labelled "web" add
    // to one text, while a new label starts afresh. Carriage returns are dropped, so "two\rthree"
    // becomes "twothree". An OSC sequence closed by BEL on its own line disappears whole; one
    // closed by ESC and a backslash loses only the escapes and leaves "0;my title". A notice comes
    // for each chunk that still has text after cleaning, so an escape-only chunk can change the
    // source, or empty the capture, without one.
    const std::vector<FeedCase> cases = {
        {"empty chunk does nothing", {{"", "a", "A"}}, "", std::nullopt, std::nullopt, 0},
        {"crlf and lone cr", {{"one\r\ntwo\rthree\r\n", "a", "A"}}, "one\ntwothree\n", "A", std::nullopt, 1},
        {"only escapes: tail and source, no notice",
         {{kEsc + "[1m" + kEsc + "]0;t\x07", "a", "A"}}, "", "A", std::nullopt, 0},
        {"escape-only chunk of another tab empties the capture",
         {{"hello\n", "a", "A"}, {kEsc + "[0m", "b", "B"}}, "", "B", std::nullopt, 1},
        {"another tab's output replaces the capture",
         {{"from a\n", "a", "A"}, {"from b\n", "b", "B"}}, "from b\n", "B", std::nullopt, 2},
        {"one display name shares the capture",
         {{"x\n", "a", "web"}, {"y\n", "b", "web"}}, "x\ny\n", "web", std::nullopt, 2},
        {"osc title by bel, csi, two-char escape, bel",
         {{kEsc + "]0;title\x07" + kEsc + "[?2004hls" + kEsc + "M\x07 ok\n", "a", "A"}}, "ls ok\n", "A",
         std::nullopt, 1},
        {"osc by string terminator keeps its text",
         {{kEsc + "]0;my title" + kEsc + "\\after\n", "a", "A"}}, "0;my titleafter\n", "A", std::nullopt, 1},
        {"osc never spans lines",
         {{kEsc + "]0;open\nnext\x07\n", "a", "A"}}, "0;open\nnext\n", "A", std::nullopt, 1},
        {"controls dropped, tab kept, non-ascii kept",
         {{QStringLiteral("a\tb\x01\x7f\x1f 中文\n"), "a", "A"}}, QStringLiteral("a\tb 中文\n"), "A",
         std::nullopt, 1},
        {"result then root prompt", {{"total 0\n" + colourPrompt, "a", "A"}},
         "total 0\nroot@web:~# ", "A", colourPrompt, 1},
        {"password question keeps the tail",
         {{"done\nuser@h$ ", "a", "A"}, {"sudo\n[sudo] password for user: ", "a", "A"}},
         "done\nuser@h$ sudo\n[sudo] password for user: ", "A", "user@h$ ", 2},
        {"carriage-return redraw stores what follows it",
         {{"progress 10%\rprogress 99%\ruser@h$ ", "a", "A"}}, "progress 10%progress 99%user@h$ ", "A",
         "user@h$ ", 1},
        {"prompt split over chunks", {{"user@h:~", "a", "A"}, {"$ ", "a", "A"}}, "user@h:~$ ", "A", "$ ", 2},
        {"no server id: capture only", {{"x $ ", "", "A"}}, "x $ ", "A", std::nullopt, 1},
        {"angle prompt and trailing white space", {{"PS C:\\> \t\n", "a", "A"}}, "PS C:\\> \t\n", "A",
         std::nullopt, 1},
        {"angle prompt", {{"\nPS C:\\> ", "a", "A"}}, "\nPS C:\\> ", "A", "PS C:\\> ", 1},
    };
    for (const FeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        SshAgentBus bus;
        const int notified = countChanges(bus, [&] {
            for (const Chunk& chunk : c.chunks)
                bus.appendOutput(chunk.text, chunk.serverId, chunk.label);
        });
        EXPECT_EQ(bus.capturedOutput(), c.capture);
        EXPECT_EQ(bus.captureSource(), c.source);
        // The tail is what follows the last line break or carriage return in a chunk. "user@h:~"
        // followed by "$ " as a second chunk therefore stores just "$ ". A chunk that does not end
        // like a prompt, such as a password question, leaves the earlier tail in place.
        EXPECT_EQ(bus.lastShellPromptForServer("a"), c.promptA);
        EXPECT_EQ(notified, c.notifications);
        // Depends on text alone: after an escape-only chunk there is a source but no capture.
        EXPECT_EQ(bus.hasCapture(), !c.capture.isEmpty());
    }
}

TEST(SshAgentBus, CaptureKeepsItsNewestUnitsAndCountsLines) {
    SshAgentBus bus;
    EXPECT_EQ(bus.capturedLineCount(), 0);
    // The closing line break does not open another line, so these 8001 units count as one.
    bus.appendOutput(QString(8000, 'x') + "\n", "a", "A");
    EXPECT_EQ(bus.capturedLineCount(), 1);
    // Two UTF-16 units each: the cut counts units, not characters.
    QString emoji;
    for (int i = 0; i < 100; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    // Adds 205 units, 200 of them emoji, for 8206 in all. The size must come out at exactly the
    // limit, with the excess taken from the start.
    bus.appendOutput(emoji + "\nlast", "a", "A");
    ASSERT_EQ(bus.capturedOutput().size(), SshAgentBus::kMaxCapture);
    EXPECT_TRUE(bus.capturedOutput().endsWith(emoji + "\nlast"));
    // A partial first line, two feeds and an unterminated last line.
    EXPECT_EQ(bus.capturedLineCount(), 3);

    // A prompt-like chunk of 604 units without a line break, so the whole of it is a candidate
    // tail and has to be cut to the limit.
    bus.appendOutput(QStringLiteral("$ ") + QString(600, 'p') + "$ ", "a", "A");
    EXPECT_EQ(bus.lastShellPromptForServer("a")->size(), SshAgentBus::kMaxPromptTail);
}

TEST(SshAgentBus, ClearCaptureNotifiesOnlyWhenThereWasSomething) {
    SshAgentBus bus;
    EXPECT_EQ(countChanges(bus, [&] { bus.clearCapture(); }), 0);
    // An escape-only chunk sets the source without text: clearing still notifies.
    bus.appendOutput(kEsc + "[0m", "a", "A");
    EXPECT_EQ(countChanges(bus, [&] { bus.clearCapture(); }), 1);
    EXPECT_FALSE(bus.captureSource());
    // Prompt tails outlive the capture.
    bus.appendOutput("x\n# ", "a", "A");
    bus.clearCapture();
    EXPECT_EQ(bus.lastShellPromptForServer("a"), QString("# "));
    // Neither an empty id nor a server that was never fed has a tail.
    EXPECT_FALSE(bus.lastShellPromptForServer(""));
    EXPECT_FALSE(bus.lastShellPromptForServer("b"));
}

TEST(SshAgentBus, BindingComparesHandles) {
    SshAgentBus bus;
    QStringList pasted;
    const auto first = makeSshTextCallback([&](const QString& t) { pasted << "1:" + t; });
    // Same body as the first callback but a separate handle, which is what the comparisons below
    // depend on.
    const auto same = makeSshTextCallback([&](const QString& t) { pasted << "1:" + t; });

    EXPECT_FALSE(bus.pasteToActiveSsh("ls"));
    EXPECT_EQ(countChanges(bus, [&] { bus.bindActiveTab(first, "web"); }), 1);
    EXPECT_EQ(countChanges(bus, [&] { bus.bindActiveTab(first, "web"); }), 0);
    // A copy of the handle is the same callback.
    const SSHTextCallback copy = first;
    EXPECT_EQ(countChanges(bus, [&] { bus.bindActiveTab(copy, "web"); }), 0);
    EXPECT_EQ(countChanges(bus, [&] { bus.bindActiveTab(first, "db"); }), 1);
    // A new handle always notifies, even for the same label and body.
    EXPECT_EQ(countChanges(bus, [&] { bus.bindActiveTab(same, "db"); }), 1);
    EXPECT_EQ(bus.activeTabLabel(), QString("db"));

    // Unbinding an old handle leaves the newer one bound.
    EXPECT_EQ(countChanges(bus, [&] { bus.unbindActiveTab(first); }), 0);
    // Empty text is refused even with a callback bound, and the list checked below shows that
    // nothing was pasted for it.
    EXPECT_FALSE(bus.pasteToActiveSsh(""));
    EXPECT_TRUE(bus.pasteToActiveSsh("ls"));
    EXPECT_EQ(pasted, QStringList{"1:ls"});
    EXPECT_EQ(countChanges(bus, [&] { bus.unbindActiveTab(same); }), 1);
    EXPECT_FALSE(bus.activeTabLabel());
    EXPECT_FALSE(bus.activeTabPaste());
    EXPECT_EQ(countChanges(bus, [&] { bus.unbindActiveTab(same); }), 0);
    // Nothing is bound by now, and a null handle must not count as a match that raises a notice.
    EXPECT_EQ(countChanges(bus, [&] { bus.unbindActiveTab(nullptr); }), 0);
}

TEST(SshAgentBus, WritersAreReplacedAndRemovedByHandle) {
    SshAgentBus bus;
    QStringList written;
    const auto older = makeSshTextCallback([&](const QString& t) { written << "old:" + t; });
    const auto newer = makeSshTextCallback([&](const QString& t) { written << "new:" + t; });

    // Registering writers is silent, unlike binding the active tab. The empty id is ignored, and
    // the second writer for s1 replaces the first, which leaves one entry.
    const int notified = countChanges(bus, [&] {
        bus.registerServerTab("", older);
        bus.registerServerTab("s1", older);
        bus.registerServerTab("s1", newer);
    });
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(bus.hasServerSsh(""));
    EXPECT_TRUE(bus.hasServerSsh("s1"));
    EXPECT_EQ(bus.serverWriters().size(), 1);

    // The older tab's removal leaves the newer writer in place.
    bus.unregisterServerTab("s1", older);
    EXPECT_TRUE(bus.writeToServerSsh("s1", "echo"));
    EXPECT_FALSE(bus.writeToServerSsh("s1", ""));
    EXPECT_FALSE(bus.writeToServerSsh("", "echo"));
    EXPECT_FALSE(bus.writeToServerSsh("s2", "echo"));
    // Of the four writes only the first had both text and a registered server, and it went to the
    // newer callback.
    EXPECT_EQ(written, QStringList{"new:echo"});

    // This handle is the registered one, so the entry goes and later writes to s1 report false.
    bus.unregisterServerTab("s1", newer);
    EXPECT_FALSE(bus.hasServerSsh("s1"));
    EXPECT_FALSE(bus.writeToServerSsh("s1", "echo"));
}

}  // namespace
