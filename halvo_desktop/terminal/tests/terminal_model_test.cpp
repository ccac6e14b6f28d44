/*
 * Drives a TerminalModel with raw byte strings and checks the cells, cursor, scroll-back and reply
 * bytes that come out, then checks the colours terminalTheme derives from the two palettes. The
 * model tests work through Recorded, which owns a model and collects what it writes back. Single
 * cells and rows are compared directly. Where a whole state has to match, dumpLines turns it into
 * text through describe, and firstDifference cuts the first mismatch out of two such dumps. Line
 * indexes run through the ring first, oldest line at 0, and on into the screen.
 */
#include "terminal/terminal_model.h"
#include "terminal/terminal_theme.h"

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A model at a given size that records every byte it writes back.
struct Recorded {
    // The defaults give a 40 x 6 screen, small enough that a few lines already scroll.
    explicit Recorded(int cols = 40, int rows = 6, int scrollback = TerminalModel::kScrollbackLines)
        : model(cols, rows, scrollback) {
        // The lambda holds this object's address, so a Recorded has to stay where it was built: a
        // copied or moved one would still append to the old object's bytes.
        model.setWriteFunction([this](const QByteArray& bytes) { written += bytes; });
    }
    // Only blank rows at the bottom are cut off, so a case lists its text and not the empty rest
    // of the screen. A blank row between two texts stays in the list and counts in the comparison.
    QStringList screen() const {
        QStringList rows;
        for (int r = 0; r < model.rows(); ++r)
            rows << model.rowText(r);
        while (!rows.isEmpty() && rows.last().isEmpty())
            rows.removeLast();
        return rows;
    }
    // The row is a screen row, so the ring's length is added to reach the model's line index. A
    // column past the end throws through at() instead of reading beyond the cells.
    VTermScreenCell cell(int row, int col) const {
        std::vector<VTermScreenCell> cells;
        model.lineCells(model.scrollbackCount() + row, cells);
        return cells.at(static_cast<std::size_t>(col));
    }
    TerminalModel model;
    QByteArray written;
};

// Everything a cell shows, for comparing two screens.
std::string describe(const VTermScreenCell& c) {
    // An empty cell still shows something when it has its own background, is reversed or is
    // underlined, so only one without these is left out of the dump.
    if (c.chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && !c.attrs.reverse && !c.attrs.underline)
        return "";
    std::string s;
    // The character list ends at the first 0 unless all slots are used. The right half of a wide
    // character holds 0xFFFFFFFF, not 0, and so appears in the dump as a cell of its own.
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && c.chars[k]; ++k)
        s += std::to_string(c.chars[k]) + ",";
    s += "w" + std::to_string(c.width);
    s += " b" + std::to_string(c.attrs.bold) + "u" + std::to_string(c.attrs.underline) + "i" +
         std::to_string(c.attrs.italic) + "r" + std::to_string(c.attrs.reverse) + "s" + std::to_string(c.attrs.strike);
    // The default flags are tested first because a default colour also carries a type, indexed or
    // RGB, and would otherwise be printed as an ordinary colour.
    const auto color = [](const VTermColor& v) {
        if (VTERM_COLOR_IS_DEFAULT_FG(&v) || VTERM_COLOR_IS_DEFAULT_BG(&v))
            return std::string("default");
        if (VTERM_COLOR_IS_INDEXED(&v))
            return "idx" + std::to_string(v.indexed.idx);
        return "rgb" + std::to_string(v.rgb.red) + "." + std::to_string(v.rgb.green) + "." + std::to_string(v.rgb.blue);
    };
    return s + " fg " + color(c.fg) + " bg " + color(c.bg);
}

// Ring and screen (or only the screen), one line per row, blanks left out.
std::string dumpLines(const TerminalModel& m, bool screenOnly = false) {
    std::string out;
    std::vector<VTermScreenCell> cells;
    const int total = m.scrollbackCount() + m.rows();
    // With screenOnly the walk starts at the first line after the ring. Two models may then hold
    // different amounts of scroll-back and still compare equal.
    for (int line = screenOnly ? m.scrollbackCount() : 0; line < total; ++line) {
        m.lineCells(line, cells);
        std::string row;
        for (std::size_t col = 0; col < cells.size(); ++col) {
            const std::string d = describe(cells[col]);
            if (!d.empty())
                row += std::to_string(col) + ":" + d + " ";
        }
        out += row + "\n";
    }
    // The cursor is part of the dump, so equal cells with a cursor in another place count as a
    // difference.
    return out + "cursor " + std::to_string(m.cursor().row) + "," + std::to_string(m.cursor().col);
}

// The first line where two dumps differ, for a readable failure.
std::string firstDifference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const std::size_t start = a.rfind('\n', i) == std::string::npos ? 0 : a.rfind('\n', i) + 1;
    // Lines are counted from 0 by the line breaks before the mismatch. The closing cursor line has
    // no line break: find then gives npos, and substr takes the rest of the string.
    return "line " + std::to_string(std::count(a.begin(), a.begin() + static_cast<long>(start), '\n')) + ":\n  " +
           a.substr(start, a.find('\n', start) - start) + "\nvs\n  " + b.substr(start, b.find('\n', start) - start);
}

// One input with its expected outcome: the screen as Recorded::screen gives it, the exact reply
// bytes, and an optional check for what plain text can't show, such as colours or the cursor.
struct EmulationCase {
    const char* name;
    QByteArray input;
    QStringList screen;
    QByteArray written;
    std::function<void(const Recorded&)> check;
};

TEST(TerminalModel, InputsGiveScreenAndReplies) {
    const std::vector<EmulationCase> cases = {
        {"text and line ends", "one\r\ntwo\r\n", {"one", "two"}, "", {}},
        {"cursor moves", "abc\x1b[2;5HX\x1b[1A\x1b[3CY", {"abc     Y", "    X"}, "",
         [](const Recorded& r) {
             // Sequences count from 1, the model from 0. CUP 2;5 puts X at row 1, column 4 and
             // leaves the cursor at column 5; one up and three right give row 0, column 8; Y lands
             // there and moves the cursor to 9.
             EXPECT_EQ(r.model.cursor().row, 0);
             EXPECT_EQ(r.model.cursor().col, 9);
         }},
        {"SGR bold red, then reset", "\x1b[1;31mred\x1b[0m ok", {"red ok"}, "",
         [](const Recorded& r) {
             const auto red = r.cell(0, 0);
             EXPECT_TRUE(red.attrs.bold);
             // VTermColor is a union, so idx may be read only once the type is known. A failed
             // ASSERT leaves just this lambda, and the remaining cases still run.
             ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&red.fg));
             EXPECT_EQ(red.fg.indexed.idx, 1);
             const auto ok = r.cell(0, 4);
             EXPECT_FALSE(ok.attrs.bold);
             EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&ok.fg));
         }},
        {"italic underline reverse strike", "\x1b[3;4;7;9mx", {"x"}, "",
         [](const Recorded& r) {
             const auto c = r.cell(0, 0);
             EXPECT_TRUE(c.attrs.italic);
             EXPECT_EQ(c.attrs.underline, 1u);
             EXPECT_TRUE(c.attrs.reverse);
             EXPECT_TRUE(c.attrs.strike);
         }},
        {"256 colours", "\x1b[38;5;208;48;5;17mX", {"X"}, "",
         [](const Recorded& r) {
             const auto c = r.cell(0, 0);
             ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&c.fg));
             EXPECT_EQ(c.fg.indexed.idx, 208);
             EXPECT_EQ(c.bg.indexed.idx, 17);
             // Index 208 lies in the 6 x 6 x 6 cube that starts at 16: 208 - 16 = 192 = 5 * 36 + 2
             // * 6 + 0, so red 5, green 2, blue 0. With steps of 0x33 that is FF 66 00.
             const VTermColor rgb = r.model.toRgb(c.fg);
             EXPECT_EQ(rgb.rgb.red, 0xFF);
             EXPECT_EQ(rgb.rgb.green, 0x66);
             EXPECT_EQ(rgb.rgb.blue, 0x00);
         }},
        {"truecolor", "\x1b[38;2;10;20;30;48;2;200;100;50mT", {"T"}, "",
         [](const Recorded& r) {
             const auto c = r.cell(0, 0);
             ASSERT_TRUE(VTERM_COLOR_IS_RGB(&c.fg));
             EXPECT_EQ(c.fg.rgb.red, 10);
             EXPECT_EQ(c.fg.rgb.green, 20);
             EXPECT_EQ(c.fg.rgb.blue, 30);
             EXPECT_EQ(c.bg.rgb.red, 200);
             EXPECT_EQ(c.bg.rgb.blue, 50);
         }},
        {"wide characters take two cells", "ab你好cd", {"ab你好cd"}, "",
         [](const Recorded& r) {
             // The two wide characters fill columns 2-3 and 4-5, which puts c at column 6.
             EXPECT_EQ(r.cell(0, 2).width, 2);
             EXPECT_EQ(r.cell(0, 3).chars[0], 0xFFFFFFFFu);
             EXPECT_EQ(r.cell(0, 6).chars[0], static_cast<uint32_t>('c'));
         }},
        {"cursor position report", "ab\r\nc\x1b[6n", {"ab", "c"}, "\x1b[2;2R", {}},
        {"device attributes", "\x1b[c", {}, "\x1b[?1;2c", {}},
        {"hidden cursor", "\x1b[?25l", {}, "", [](const Recorded& r) { EXPECT_FALSE(r.model.cursorVisible()); }},
        {"alternate screen in: old screen hidden, nothing scrolls back",
         "main\r\n\x1b[?1049h\x1b[Halt 1\r\nalt 2\r\nalt 3\r\nalt 4\r\nalt 5\r\nalt 6\r\nalt 7\r\nalt 8",
         {"alt 3", "alt 4", "alt 5", "alt 6", "alt 7", "alt 8"}, "",
         [](const Recorded& r) {
             // Eight lines on six rows push "alt 1" and "alt 2" off the top. They must vanish and
             // not enter the ring, which belongs to the main screen.
             EXPECT_TRUE(r.model.altScreen());
             EXPECT_EQ(r.model.scrollbackCount(), 0);
         }},
        {"alternate screen out: old screen back", "main\r\n\x1b[?1049hfull\r\nscreen\x1b[?1049l", {"main"}, "",
         [](const Recorded& r) {
             EXPECT_FALSE(r.model.altScreen());
             EXPECT_EQ(r.model.scrollbackCount(), 0);
             // The line end after "main" had left the cursor on row 1, and leaving mode 1049
             // restores that position.
             EXPECT_EQ(r.model.cursor().row, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, so modes and colours one input leaves on can't reach the
        // next.
        Recorded r;
        r.model.feed(c.input);
        EXPECT_EQ(r.screen(), c.screen);
        // Compared for cases without a reply too: there the expected bytes are empty, and a stray
        // answer fails. A cursor at row 1, column 1 is reported as 2;2.
        EXPECT_EQ(r.written, c.written);
        if (c.check)
            c.check(r);
    }
}

// Network reads can end anywhere, so the parser has to carry a half-read UTF-8 character, colour
// sequence or title string over to the next feed. The dump holds no title; the title input shows
// that none of its bytes leak onto the screen.
TEST(TerminalModel, InputCutAtEveryByteGivesTheScreenOfTheWholeFeed) {
    const std::vector<QByteArray> inputs = {
        QByteArray("ab你好cd"),
        QByteArray("x\x1b[1;4;38;5;208;48;2;1;2;3mstyled\x1b[0mplain"),
        QByteArray("\x1b]0;标题 title\x07" "after title\x1b]2;other\x1b\\z"),
    };
    for (const QByteArray& input : inputs) {
        Recorded whole;
        whole.model.feed(input);
        const std::string expected = dumpLines(whole.model);
        // From 1 to size - 1, so both parts hold at least one byte.
        for (int cut = 1; cut < input.size(); ++cut) {
            SCOPED_TRACE(input.toStdString() + " cut at " + std::to_string(cut));
            Recorded split;
            split.model.feed(input.left(cut));
            split.model.feed(input.mid(cut));
            const std::string got = dumpLines(split.model);
            EXPECT_TRUE(got == expected) << firstDifference(got, expected);
        }
    }
}

// One run of text without a control character is decoded by libvterm in
// one piece; megabytes of it at once (a burst of output after a stall)
// must not take the stack with it, and must show what small pieces show.
TEST(TerminalModel, MegabytesInOneFeedShowWhatSmallPiecesShow) {
    QByteArray text;
    for (int i = 0; text.size() < 5 * 1024 * 1024; ++i)
        text += "ab你" + QByteArray::number(i % 10);
    Recorded whole(41, 6);
    whole.model.feed(text);
    Recorded pieces(41, 6);
    // The text repeats in units of 6 bytes and 4093 = 682 * 6 + 1, so the cut moves one byte
    // further into the unit each time. The third, at 12279, falls inside the three-byte character.
    for (qsizetype at = 0; at < text.size(); at += 4093)
        pieces.model.feed(text.mid(at, 4093));
    const std::string expected = dumpLines(pieces.model, true);
    const std::string got = dumpLines(whole.model, true);
    EXPECT_TRUE(got == expected) << firstDifference(got, expected);
    // The dumps cover only the screen; equal drop counts show that as many lines went through both
    // rings.
    EXPECT_EQ(whole.model.droppedLines(), pieces.model.droppedLines());
}

TEST(TerminalModel, RandomResizesKeepContent) {
    std::mt19937 rng(42);
    for (int iteration = 0; iteration < 40; ++iteration) {
        Recorded r(30, 8);
        QStringList expected;
        for (int i = 0; i < 12; ++i) {
            expected << QStringLiteral("line %1 宽").arg(iteration * 100 + i);
            r.model.feed((expected.last() + QStringLiteral("\r\n")).toUtf8());
        }
        for (int step = 0; step < 15; ++step) {
            const int cols = std::uniform_int_distribution<int>(16, 100)(rng);
            const int rows = std::uniform_int_distribution<int>(2, 40)(rng);
            r.model.resize(cols, rows);
            QStringList seen;
            for (int line = 0; line < r.model.scrollbackCount() + r.model.rows(); ++line) {
                const QString text = r.model.lineText(line);
                // The cursor row and the rows gained by growing are empty, so only lines with text
                // are compared. Their order counts, and a lost or doubled line fails.
                if (!text.isEmpty())
                    seen << text;
            }
            ASSERT_EQ(seen, expected) << "iteration " << iteration << " step " << step << " size " << cols << "x" << rows;
        }
    }
}

TEST(TerminalModel, RingKeepsTheNewestLinesAndGivesThemBackWhenGrowing) {
    Recorded r(80, 24);
    QByteArray all;
    for (int i = 0; i < 12000; ++i)
        all += "\x1b[3" + QByteArray::number(i % 8) + "mline " + QByteArray::number(i) + " 你好\x1b[0m\r\n";
    r.model.feed(all);
    // 23 lines stay on the screen above the empty cursor row.
    EXPECT_EQ(r.model.scrollbackCount(), 10000);
    EXPECT_EQ(r.model.droppedLines(), 12000 - 23 - 10000);
    EXPECT_EQ(r.model.lineText(0), "line 1977 你好");
    EXPECT_EQ(r.model.lineText(9999), "line 11976 你好");
    EXPECT_EQ(r.model.rowText(0), "line 11977 你好");

    // Shrinking pushes lines (a full ring drops as many old ones), growing
    // pops them back with their colours and wide cells intact.
    const std::string before = dumpLines(r.model, true);
    r.model.resize(80, 10);
    EXPECT_EQ(r.model.scrollbackCount(), 10000);
    EXPECT_EQ(r.model.rowText(0), "line 11991 你好");
    r.model.resize(80, 24);
    // Ten rows show nine lines and the cursor row, so 14 went into the full ring and pushed out 14
    // old ones. Growing takes the 14 back, but the dropped ones are gone, which leaves 9986.
    EXPECT_EQ(r.model.scrollbackCount(), 10000 - 14);
    const std::string after = dumpLines(r.model, true);
    EXPECT_TRUE(after == before) << firstDifference(after, before);

    r.model.resize(80, 34);
    EXPECT_EQ(r.model.scrollbackCount(), 10000 - 14 - 10);
    EXPECT_EQ(r.model.rowText(0), "line 11967 你好");
    const auto cell = r.cell(0, 0);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
    EXPECT_EQ(cell.fg.indexed.idx, 11967 % 8);
    EXPECT_EQ(r.cell(0, 11).width, 2);
}

TEST(TerminalModel, ClearEmptiesScreenAndRingAndHomesTheCursor) {
    Recorded r(20, 4);
    r.model.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[?2004h");
    ASSERT_GT(r.model.scrollbackCount(), 0);
    r.model.clear();
    EXPECT_EQ(r.model.scrollbackCount(), 0);
    EXPECT_TRUE(r.screen().isEmpty());
    EXPECT_EQ(r.model.cursor().row, 0);
    EXPECT_EQ(r.model.cursor().col, 0);
    // The remote side's modes survive: a paste is still bracketed.
    r.model.paste("x");
    // The input turned on mode 2004, which wraps a paste in these two markers; a clear that reset
    // the modes would send a bare x.
    EXPECT_EQ(r.written, "\x1b[200~x\x1b[201~");
}

TEST(TerminalModel, ResizeReportsOnlyChangesAndNeverBelowOneCell) {
    Recorded r(80, 24);
    std::vector<std::array<int, 4>> calls;
    r.model.setResizeFunction([&](int c, int rw, int pw, int ph) { calls.push_back({c, rw, pw, ph}); });
    r.model.resize(80, 24);
    r.model.resize(100, 30, 800, 480);
    // Only the pixel size differs here, and that alone must not be reported. With the unchanged
    // first call this leaves two reports: 100 x 30, and 0 x -3 raised to 1 x 1.
    r.model.resize(100, 30, 801, 481);
    r.model.resize(0, -3);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::array<int, 4>{100, 30, 800, 480}));
    EXPECT_EQ(calls[1][0], 1);
    EXPECT_EQ(calls[1][1], 1);
    EXPECT_EQ(r.model.cols(), 1);
}

TEST(TerminalModel, PasteTurnsLineEndsIntoReturnsAndWritesOnce) {
    Recorded r;
    int writes = 0;
    // Takes the place of the function Recorded had set, so it has to collect the bytes itself
    // besides counting the calls.
    r.model.setWriteFunction([&](const QByteArray& b) {
        r.written += b;
        ++writes;
    });
    r.model.paste("a\r\nb\nc\rd 你");
    // The pair \r\n becomes one return, not two, or a shell would see an extra empty line.
    EXPECT_EQ(r.written, QByteArray("a\rb\rc\rd 你"));
    EXPECT_EQ(writes, 1);
}

// Black and bright black carry prompts and hints; on the light palette
// black was the muted surface, all but the ground itself.
TEST(TerminalTheme, BlackAndBrightBlackStandOffTheGroundAndTheOtherColoursAreThePalettes) {
    for (const auto& [name, palette] : {std::pair{"light", AppPalette::light()}, std::pair{"dark", AppPalette::dark()}}) {
        SCOPED_TRACE(name);
        const TerminalTheme theme = terminalTheme(palette);
        EXPECT_EQ(theme.background, palette.bg);
        for (const int index : {0, 8}) {
            SCOPED_TRACE(index);
            EXPECT_GE(contrastRatio(theme.ansi[index], theme.background), kMinGreyContrast);
            // A grey between the palette's colour and the text: never a hue of its own.
            const QColor c = theme.ansi[index];
            // Equal channels make a pure grey; a spread of at most 24 out of 255 still allows the
            // palette's slight tint.
            EXPECT_LE(std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}), 24);
        }
        // Bright black already stands off on both palettes: kept as it is.
        EXPECT_EQ(theme.ansi[8], palette.textTertiary);
        const std::array<QColor, 16> part = {
            palette.surfaceMuted, palette.danger, palette.accentSoft, palette.warn,     palette.info,
            palette.agentColor,   palette.info,   palette.textPrimary, palette.textTertiary, palette.danger,
            palette.accentSoft,   palette.warn,   palette.info,        palette.agentColor,   palette.info,
            palette.textPrimary};
        // Black is left out because it may be moved away from the palette's colour to reach the
        // contrast, and index 8 was compared above.
        for (int index = 1; index < 16; ++index) {
            if (index != 8) {
                EXPECT_EQ(theme.ansi[index], part[index]) << index;
            }
        }
    }
    // The measure itself, on known pairs.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    // The same pair both ways round: the ratio must not depend on which colour is the text and
    // which the ground.
    EXPECT_NEAR(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::white, QColor(0x77, 0x77, 0x77)), 4.48, 0.01);
}

} // namespace
