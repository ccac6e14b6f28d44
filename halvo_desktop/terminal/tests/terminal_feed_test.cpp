#include "terminal/terminal_feed.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

QByteArray numberedLines(int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "output line " + QByteArray::number(i) + " of a flood that the parser takes its time over\r\n";
    return out;
}

// Turns the loop until nothing waits; the number of turns it took.
int drainAll(TerminalFeed& feed) {
    int turns = 0;
    QElapsedTimer limit;
    limit.start();
    while (feed.backlog() > 0 && limit.elapsed() < 60000) {
        QCoreApplication::processEvents();
        ++turns;
    }
    return turns;
}

TEST(TerminalFeed, OutputWithNothingWaitingIsShownAtOnce) {
    TerminalModel model(80, 24);
    TerminalFeed feed(&model);
    feed.write("hi-42\r\n");
    EXPECT_EQ(model.rowText(0), QStringLiteral("hi-42"));
    EXPECT_EQ(feed.backlog(), 0);
}

// One write of megabytes is parsed over several turns, and what comes after
// it waits its turn instead of overtaking it.
TEST(TerminalFeed, AFloodIsFedOverSeveralTurnsAndLaterOutputKeepsItsPlace) {
    TerminalModel model(80, 24);
    TerminalFeed feed(&model);
    constexpr int kLines = 40000;  // about 3 MiB
    feed.write(numberedLines(kLines));
    ASSERT_GT(feed.backlog(), 0);
    feed.write("END\r\n");
    EXPECT_NE(model.rowText(model.rows() - 2), QStringLiteral("END"));
    EXPECT_GT(drainAll(feed), 1);
    ASSERT_EQ(feed.backlog(), 0);
    const int endRow = model.rows() - 2;  // the cursor sits on the row below
    EXPECT_EQ(model.rowText(endRow), QStringLiteral("END"));
    for (int k = 1; k <= 5; ++k) {
        EXPECT_TRUE(model.rowText(endRow - k).startsWith(
            QStringLiteral("output line %1 ").arg(kLines - k)))
            << model.rowText(endRow - k).toStdString();
    }

    // Clearing drops what still waits.
    feed.write(numberedLines(kLines));
    ASSERT_GT(feed.backlog(), 0);
    feed.clear();
    EXPECT_EQ(feed.backlog(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowText(0), QString());
}

TEST(TerminalFeed, ABacklogPastItsLimitKeepsTheNewestBytes) {
    TerminalModel model(80, 24);
    TerminalFeed feed(&model);
    feed.write(numberedLines(40000));
    ASSERT_GT(feed.backlog(), 0);
    // Three-byte characters, so the cut may fall inside one.
    QByteArray wide;
    for (int i = 0; i < 600000; ++i)
        wide += i % 40 == 39 ? "\r\n" : "中";
    feed.write(wide);
    feed.write("LAST\r\n");
    EXPECT_LE(feed.backlog(), TerminalFeed::kMaxBacklog);
    EXPECT_GE(feed.backlog(), TerminalFeed::kMaxBacklog - 2);
    drainAll(feed);
    ASSERT_EQ(feed.backlog(), 0);
    EXPECT_EQ(model.rowText(model.rows() - 2), QStringLiteral("LAST"));
}

} // namespace
