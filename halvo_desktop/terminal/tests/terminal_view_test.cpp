/*
 * Drives a real, shown terminal view through Qt events and checks three results: the bytes the
 * model hands to its write function, the text and geometry the view reports, and the pixels it
 * paints. Input travels from a key, mouse, paste or input method event through the view into the
 * recorded bytes, while output is fed to the model and shows up in the view after events are
 * processed. Two fixtures hold the model, the view and the byte record; one shows the view as its
 * own window, the other puts it in a layout beside other widgets. Clipboard and application theme
 * are shared by the whole process, so tests set the clipboard before reading it, and the colour
 * test puts the dark theme back.
 */
#include "terminal/terminal_view.h"

#include "ui/app_appearance.h"

#include <cmath>
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QRawFont>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QFontMetricsF>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <string_view>

namespace {

// A shown view over its own model, recording every byte the model writes.
struct ShownView {
    // Shows the view and waits until it is exposed, so a test body starts with a real size and a
    // painted viewport. A small scrollback can be passed in for tests that care about the ring's
    // length.
    explicit ShownView(QSize size = {640, 360}, int scrollback = TerminalModel::kScrollbackLines)
        : model(TerminalModel::kDefaultCols, TerminalModel::kDefaultRows, scrollback),
          view(std::make_unique<SSHTerminalView>(&model)) {
        // The callback holds this object's address, so a fixture has to stay where it was built
        // and must not be copied or moved.
        model.setWriteFunction([this](const QByteArray& bytes) { written += bytes; });
        view->resize(size);
        view->show();
        // A fatal assertion cannot be used in a constructor, so a window that never appears is
        // recorded as a failure and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // Feeds and lets the view catch up with the damage.
    void feed(const QByteArray& bytes) {
        model.feed(bytes);
        // The scroll bar's range is what shows that the view has caught up. When the output adds
        // no line to the ring the condition already holds, and the event processing below does the
        // remaining work.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->verticalScrollBar()->maximum() == model.scrollbackCount(); }, 2000));
        QApplication::processEvents();
    }
    // Centre of a shown cell, in viewport coordinates.
    QPoint cellPoint(int displayRow, int col) const {
        // The row counts from the top of what is shown, not from the start of the ring, so the
        // same point means another line after scrolling. Adding 0.5 aims at the middle of a cell,
        // away from the edges where rounding could pick a neighbour.
        const QSizeF cell = view->cellSize();
        return QPointF(SSHTerminalView::kMargin + (col + 0.5) * cell.width(),
                       SSHTerminalView::kMargin + (displayRow + 0.5) * cell.height())
            .toPoint();
    }
    // Follows Qt's convention for the two button arguments: the first is the button that caused
    // the event, the second the buttons still down after it. A move therefore has no causing
    // button, and a release no longer lists its own. Delivery is synchronous, so the effect is
    // visible on return.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QWidget* vp = view->viewport();
        QMouseEvent event(type, QPointF(at), QPointF(vp->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(vp, &event);
    }
    // Selects from one cell to another with the left button. The tests rely on both end cells
    // being part of the selection: dragging from column 0 to 4 over "hello world" gives "hello".
    void drag(QPoint from, QPoint to) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    // Press and release land on the same point with no move between them, which is what sets a
    // click apart from a drag here.
    void click(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        mouse(QEvent::MouseButtonPress, at, button, button);
        mouse(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    }
    // The grab covers the whole view including any frame, so the viewport's own offset is added
    // before the lookup. Each call renders afresh, and a colour can be read without waiting for a
    // paint on screen.
    QColor pixelAt(QPoint viewportPoint) const {
        const QImage image = view->grab().toImage();
        return image.pixelColor(view->viewport()->geometry().topLeft() + viewportPoint);
    }

    // Declared before the view because the view is built with its address, and members are
    // destroyed in reverse order, so the model is still there when the view goes.
    TerminalModel model;
    std::unique_ptr<SSHTerminalView> view;
    QByteArray written;
};

// Loads recorded output from the test data directory. The function returns a value, which rules
// out a fatal assertion, so a file that cannot be opened is reported and yields empty output.
// "a\nb\n" comes back as "a\r\nb\r\n"; the recording must hold bare newlines, or a return would be
// doubled.
QByteArray recorded(const char* name) {
    QFile file(QStringLiteral(HALVO_TERMINAL_TEST_DATA "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    // Recorded from a pipe; a terminal's line discipline adds the returns.
    return file.readAll().replace("\n", "\r\n");
}

// One key press and the bytes it must produce. Key code and text are separate because the two can
// disagree: an input method may deliver text under an unrelated key code, or under code 0.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    // The text the platform attaches to the event; empty for keys that type nothing.
    QString text;
    // The complete output expected for this one press, with nothing before or after it.
    QByteArray bytes;
};

// Sends every row of two tables through one view, first in the default key modes and then with the
// application modes on.
TEST(SSHTerminalView, KeysBecomeTerminalBytes) {
    ShownView v;
    // Modified cursor keys carry a number that is 1 plus the modifier's weight: Shift weighs 1 and
    // gives 2, Ctrl weighs 4 and gives 5. Ctrl+C appears with and without platform text, since the
    // control byte has to come from the key code when the text is missing: 0x43 with its upper
    // bits masked off is 0x03.
    const std::vector<KeyCase> cases = {
        {"letter", Qt::Key_A, Qt::NoModifier, "a", "a"},
        {"shifted letter", Qt::Key_A, Qt::ShiftModifier, "A", "A"},
        {"chinese text", 0, Qt::NoModifier, "你", "你"},
        {"enter", Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r"},
        {"tab", Qt::Key_Tab, Qt::NoModifier, "\t", "\t"},
        {"backtab", Qt::Key_Backtab, Qt::ShiftModifier, "", "\x1b[Z"},
        {"backspace", Qt::Key_Backspace, Qt::NoModifier, "\x08", "\x7f"},
        {"escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", "\x1b"},
        {"up", Qt::Key_Up, Qt::NoModifier, "", "\x1b[A"},
        {"down", Qt::Key_Down, Qt::NoModifier, "", "\x1b[B"},
        {"right", Qt::Key_Right, Qt::NoModifier, "", "\x1b[C"},
        {"left", Qt::Key_Left, Qt::NoModifier, "", "\x1b[D"},
        {"shift up", Qt::Key_Up, Qt::ShiftModifier, "", "\x1b[1;2A"},
        {"ctrl left", Qt::Key_Left, Qt::ControlModifier, "", "\x1b[1;5D"},
        {"home", Qt::Key_Home, Qt::NoModifier, "", "\x1b[H"},
        {"end", Qt::Key_End, Qt::NoModifier, "", "\x1b[F"},
        {"page up", Qt::Key_PageUp, Qt::NoModifier, "", "\x1b[5~"},
        {"page down", Qt::Key_PageDown, Qt::NoModifier, "", "\x1b[6~"},
        {"insert", Qt::Key_Insert, Qt::NoModifier, "", "\x1b[2~"},
        {"delete", Qt::Key_Delete, Qt::NoModifier, "", "\x1b[3~"},
        {"F1", Qt::Key_F1, Qt::NoModifier, "", "\x1bOP"},
        {"F5", Qt::Key_F5, Qt::NoModifier, "", "\x1b[15~"},
        {"F12", Qt::Key_F12, Qt::NoModifier, "", "\x1b[24~"},
        {"ctrl c", Qt::Key_C, Qt::ControlModifier, "\x03", "\x03"},
        {"ctrl c without platform text", Qt::Key_C, Qt::ControlModifier, "", "\x03"},
        {"ctrl d", Qt::Key_D, Qt::ControlModifier, "\x04", "\x04"},
        {"alt x", Qt::Key_X, Qt::AltModifier, "x", "\x1bx"},
        {"keypad 5", Qt::Key_5, Qt::KeypadModifier, "5", "5"},
        {"keypad plus", Qt::Key_Plus, Qt::KeypadModifier, "+", "+"},
        // Text the key itself does not type goes out as it came.
        {"chinese under a keypad key code", Qt::Key_Minus, Qt::KeypadModifier, "中", "中"},
        {"chinese under a keypad digit", Qt::Key_1, Qt::KeypadModifier, "文件", "文件"},
        {"chinese under its code point", 0x4E2D, Qt::NoModifier, "中", "中"},
        {"accented letter", Qt::Key_E, Qt::NoModifier, "é", "é"},
        {"other text under a keypad key code", Qt::Key_Minus, Qt::KeypadModifier, "a", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record accumulates across presses, so it is emptied to compare this row's bytes
        // alone.
        v.written.clear();
        QKeyEvent event(QEvent::KeyPress, c.key, c.mods, c.text);
        // Sent straight to the view, so the result does not depend on which window has the focus.
        QApplication::sendEvent(v.view.get(), &event);
        EXPECT_EQ(v.written, c.bytes);
    }

    // Application cursor keys and keypad, as full-screen programs turn them on.
    v.feed("\x1b[?1h\x1b=");
    // The first sequence changes the cursor keys from ESC [ to ESC O, the second makes keypad
    // digits send codes of their own. Keypad Enter stays a plain return, and composed text is
    // untouched by the mode even under a keypad key code.
    const std::vector<KeyCase> application = {
        {"up", Qt::Key_Up, Qt::NoModifier, "", "\x1bOA"},
        {"left", Qt::Key_Left, Qt::NoModifier, "", "\x1bOD"},
        {"home", Qt::Key_Home, Qt::NoModifier, "", "\x1bOH"},
        {"keypad 5", Qt::Key_5, Qt::KeypadModifier, "5", "\x1bOu"},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r"},
        {"chinese under a keypad key code", Qt::Key_Minus, Qt::KeypadModifier, "中", "中"},
    };
    for (const auto& c : application) {
        SCOPED_TRACE(std::string("application ") + c.name);
        v.written.clear();
        QKeyEvent event(QEvent::KeyPress, c.key, c.mods, c.text);
        QApplication::sendEvent(v.view.get(), &event);
        EXPECT_EQ(v.written, c.bytes);
    }
}

// A view in a window with room for other widgets, recording every byte the
// model writes.
struct WindowedView {
    // The layout belongs to the window, and adding the view makes the window its parent, so both
    // raw pointers are owned by the window and must not be deleted here.
    WindowedView() : layout(new QVBoxLayout(&window)), view(new SSHTerminalView(&model)) {
        model.setWriteFunction([this](const QByteArray& b) { written += b; });
        layout->addWidget(view);
    }
    // Shows the window active, with the keyboard focus on the view.
    void showFocused(QSize size) {
        // The fatal assertions below leave only this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        window.resize(size);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Focus is requested once the window is active, because a widget reports having the focus
        // only inside the active window.
        view->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }, 2000));
    }

    TerminalModel model;  // outlives the window and its view
    QWidget window;
    QVBoxLayout* layout;
    SSHTerminalView* view;
    QByteArray written;
};

TEST(SSHTerminalView, TabAndBacktabNeverMoveTheFocus) {
    WindowedView w;
    // Gives Tab somewhere to go. With the view as the sole focusable widget, the focus would stay
    // put even if Tab were treated as navigation.
    w.layout->addWidget(new QLineEdit);
    ASSERT_NO_FATAL_FAILURE(w.showFocused({500, 300}));

    QTest::keyClick(w.view, Qt::Key_Tab);
    QTest::keyClick(w.view, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(w.view->hasFocus());
    EXPECT_EQ(w.written, QByteArray("\t\x1b[Z"));
}

// Ctrl+Shift+C and Ctrl+Shift+V are the terminal's even where the window
// has a shortcut on them; Ctrl+C stays the interrupt.
TEST(SSHTerminalView, CtrlShiftCCopiesAndCtrlShiftVPastes) {
    WindowedView w;
    int windowShortcuts = 0;
    // Registers competing shortcuts on the window and counts their activations, so the test can
    // tell that the terminal took the keys and the window did not.
    for (const char* keys : {"Ctrl+Shift+C", "Ctrl+Shift+V"}) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), &w.window);
        QObject::connect(shortcut, &QShortcut::activated, [&] { ++windowShortcuts; });
    }
    ASSERT_NO_FATAL_FAILURE(w.showFocused({640, 360}));
    SSHTerminalView* view = w.view;
    QByteArray& written = w.written;
    w.model.feed("hello world");
    QApplication::processEvents();
    QClipboard* clipboard = QGuiApplication::clipboard();
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

    // Without a selection nothing is copied and nothing sent.
    clipboard->setText(QStringLiteral("before"));
    // The known text put on the clipboard beforehand shows that a copy without a selection leaves
    // it alone instead of emptying it.
    QTest::keyClick(view, Qt::Key_C, ctrlShift);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
    EXPECT_TRUE(written.isEmpty());

    const QSizeF cell = view->cellSize();
    // Middle of a column in the first row, in viewport coordinates.
    const auto at = [&](int col) {
        return QPointF(SSHTerminalView::kMargin + (col + 0.5) * cell.width(), SSHTerminalView::kMargin + 0.5 * cell.height())
            .toPoint();
    };
    // In "hello world" the second word covers columns 6 to 10, and both end cells count.
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(6));
    QTest::mouseMove(view->viewport(), at(10));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(10));
    ASSERT_TRUE(view->hasSelection());
    QTest::keyClick(view, Qt::Key_C, ctrlShift);
    EXPECT_EQ(clipboard->text(), QStringLiteral("world"));
    EXPECT_TRUE(written.isEmpty());

    // The pasted newline arrives as a return, the byte the Enter key sends.
    clipboard->setText(QStringLiteral("ls -l\n"));
    QTest::keyClick(view, Qt::Key_V, ctrlShift);
    EXPECT_EQ(written, QByteArray("ls -l\r"));
    written.clear();
    // With nothing to paste, not a single byte may go out.
    clipboard->clear();
    QTest::keyClick(view, Qt::Key_V, ctrlShift);
    EXPECT_TRUE(written.isEmpty());

    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(written, QByteArray("\x03"));
    // Qt offers a key to shortcuts before the focused widget unless that widget claims it first,
    // so a count of zero shows the view claimed both combinations.
    EXPECT_EQ(windowShortcuts, 0);
}

// Follows the bracketed paste mode through off, on and off again, clearing the record between
// steps because it accumulates.
TEST(SSHTerminalView, PasteIsBracketedOnlyWhenTheRemoteAskedAndTakesTheFocus) {
    ShownView v;
    v.view->paste("ls");
    EXPECT_EQ(v.written, QByteArray("ls"));
    // Waits up to two seconds for the focus. A platform that activates no window at all is
    // accepted, since no widget can hold the focus there.
    EXPECT_TRUE(QTest::qWaitFor([&] { return v.view->hasFocus(); }, 2000) || !QApplication::activeWindow());

    v.feed("\x1b[?2004h");
    v.written.clear();
    v.view->paste("ls");
    EXPECT_EQ(v.written, QByteArray("\x1b[200~ls\x1b[201~"));

    v.feed("\x1b[?2004l");
    v.written.clear();
    // Mixes the three line endings. Each becomes one return, so the "\r\n" pair must not turn into
    // two.
    v.view->paste("one\r\ntwo\nthree\rfour");
    EXPECT_EQ(v.written, QByteArray("one\rtwo\rthree\rfour"));
}

// The committed text only goes out to the remote and is not echoed, so the cursor is still in the
// first cell when its rectangle is read as the home position.
TEST(SSHTerminalView, InputMethodCommitIsTypedAndTheCandidateWindowFollowsTheCursor) {
    ShownView v;
    EXPECT_TRUE(v.view->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(v.view->inputMethodQuery(Qt::ImEnabled).toBool());

    // Composing text stays with the input method; only the commit is sent.
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QApplication::sendEvent(v.view.get(), &composing);
    EXPECT_TRUE(v.written.isEmpty());
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你好"));
    QApplication::sendEvent(v.view.get(), &commit);
    EXPECT_EQ(v.written, QByteArray("你好"));

    const QSizeF cell = v.view->cellSize();
    // The rectangle is reported in the view's coordinates, not the viewport's, so the viewport's
    // offset is part of the expected position.
    const QPoint viewportOrigin = v.view->viewport()->geometry().topLeft();
    const QRect home = v.view->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_NEAR(home.left(), viewportOrigin.x() + SSHTerminalView::kMargin, 1);
    EXPECT_NEAR(home.top(), viewportOrigin.y() + SSHTerminalView::kMargin, 1);

    v.feed("abc");
    const QRect afterText = v.view->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_NEAR(afterText.left() - home.left(), 3 * cell.width(), 1);
    EXPECT_EQ(afterText.top(), home.top());

    // The sequence counts from 1, so row 3 and column 5 lie two rows and four columns away from
    // home.
    v.feed("\x1b[3;5H");
    const QRect moved = v.view->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_NEAR(moved.left() - home.left(), 4 * cell.width(), 1);
    EXPECT_NEAR(moved.top() - home.top(), 2 * cell.height(), 1);
}

TEST(SSHTerminalView, SelectionSpansRingAndScreenAndCountsAWideCharacterOnce) {
    ShownView v({400, 220});
    // Read after the view is shown, because the row count follows the window size and the output
    // below is built to match it.
    const int rows = v.model.rows();
    ASSERT_GE(rows, 3);
    // The last line that scrolls into the ring holds wide characters; the
    // first screen row follows it.
    QByteArray out;
    // Five lines are written before "screen 1", and the output ends with a newline that leaves the
    // cursor on an empty last row. That makes rows + 5 lines in all, so exactly five go into the
    // ring and "screen 1" becomes the first screen row.
    for (int i = 0; i < 4; ++i)
        out += "old " + QByteArray::number(i) + "\r\n";
    out += "x你好y   \r\nscreen 1\r\n";
    for (int i = 2; i < rows; ++i)
        out += "screen " + QByteArray::number(i) + "\r\n";
    v.feed(out);
    // The three trailing blanks that were written are absent from the text read back.
    ASSERT_EQ(v.model.lineText(v.model.scrollbackCount() - 1), "x你好y");
    ASSERT_EQ(v.model.rowText(0), "screen 1");

    // Puts the last ring line at display row 0 and the first screen row at display row 1, so a
    // drag between them crosses the boundary.
    v.view->verticalScrollBar()->setValue(v.model.scrollbackCount() - 1);
    ASSERT_EQ(v.view->topLine(), v.model.scrollbackCount() - 1);
    // From the right half of 你 to the third cell of the first screen row.
    v.drag(v.cellPoint(0, 2), v.cellPoint(1, 2));
    ASSERT_TRUE(v.view->hasSelection());
    // 你 takes columns 1 and 2. Starting on column 2 still takes the whole character, the blanks at
    // the end of the line are left out, and columns 0 to 2 of the next row give "scr".
    EXPECT_EQ(v.view->selectedText(), QStringLiteral("你好y\nscr"));

    // Both halves of one wide character: the character once.
    v.drag(v.cellPoint(0, 1), v.cellPoint(0, 2));
    EXPECT_EQ(v.view->selectedText(), QStringLiteral("你"));

    // Output that scrolls keeps the selection on its text.
    v.drag(v.cellPoint(0, 0), v.cellPoint(0, 5));
    // The cursor is on the last row, so each newline scrolls the screen by one line while the
    // selection has to stay with the line it was made on.
    v.feed("more\r\nmore\r\n");
    EXPECT_EQ(v.view->selectedText(), QStringLiteral("x你好y"));

    // A click clears it.
    v.click(v.cellPoint(2, 2));
    EXPECT_FALSE(v.view->hasSelection());
    EXPECT_TRUE(v.view->selectedText().isEmpty());
}

// The three steps build on each other: the text copied by the first right click is what the second
// one pastes.
TEST(SSHTerminalView, RightClickCopiesOrPastes) {
    ShownView v;
    QClipboard* clipboard = QGuiApplication::clipboard();
    v.feed("hello world");

    // With a selection: copied, cleared, nothing pasted.
    clipboard->setText(QStringLiteral("should not be pasted"));
    v.drag(v.cellPoint(0, 0), v.cellPoint(0, 4));
    v.click(v.cellPoint(0, 0), Qt::RightButton);
    EXPECT_EQ(clipboard->text(), QStringLiteral("hello"));
    EXPECT_FALSE(v.view->hasSelection());
    EXPECT_TRUE(v.written.isEmpty());

    // Without one: the clipboard is pasted.
    v.click(v.cellPoint(0, 0), Qt::RightButton);
    // The pasted text is the earlier selection, which also shows that the copy replaced the text
    // set on the clipboard before.
    EXPECT_EQ(v.written, QByteArray("hello"));

    // With an empty clipboard: nothing.
    clipboard->clear();
    v.written.clear();
    v.click(v.cellPoint(0, 0), Qt::RightButton);
    EXPECT_TRUE(v.written.isEmpty());
}

TEST(SSHTerminalView, ColoursComeFromTheTheme) {
    ShownView v;
    // Lays out three coloured stretches in one row: columns 0 to 3 in a theme colour, 4 and 5 from
    // the 256-colour cube, 6 and 7 in direct colour. The probes at columns 1, 4 and 7 hit one
    // each; the final newline leaves the cursor at the start of the next row.
    v.feed("\x1b[41m    \x1b[0m\x1b[48;5;196m  \x1b[0m\x1b[48;2;1;2;3m  \x1b[0m\r\n");
    // The expectations assume that the dark theme is in force when the test starts.
    const TerminalTheme dark = terminalTheme(AppPalette::dark());
    EXPECT_EQ(v.pixelAt(v.cellPoint(0, 1)), dark.ansi[1]);
    EXPECT_EQ(v.pixelAt(v.cellPoint(0, 1)), QColor(0xF8, 0x51, 0x49)); // the palette's danger colour
    EXPECT_EQ(v.pixelAt(v.cellPoint(0, 4)), QColor(0xFF, 0x00, 0x00)); // 256-colour red stays red
    EXPECT_EQ(v.pixelAt(v.cellPoint(0, 7)), QColor(1, 2, 3));
    EXPECT_EQ(v.pixelAt(v.cellPoint(3, 3)), dark.background);
    EXPECT_EQ(v.pixelAt(v.cellPoint(1, 0)), dark.cursor); // the block cursor

    // A switch of the app's theme recolours the view.
    applyAppTheme(buildLightTheme());
    QApplication::processEvents();
    // The row was written before the switch, so its cells have to be looked up in the new theme at
    // paint time.
    EXPECT_EQ(v.pixelAt(v.cellPoint(0, 1)), QColor(0xCF, 0x22, 0x2E));
    EXPECT_EQ(v.pixelAt(v.cellPoint(3, 3)), QColor(0xF6, 0xF8, 0xFA));

    v.feed("\x1b[?25l");
    EXPECT_EQ(v.pixelAt(v.cellPoint(1, 0)), QColor(0xF6, 0xF8, 0xFA)); // hidden cursor

    // The cursor over a character inside a run of text.
    v.feed("\x1b[?25h\r\nxyz\x1b[2D");
    const QSizeF cell = v.view->cellSize();
    // The cursor moves down to row 2, passes "xyz" to column 3 and steps back two, so it stands on
    // the y in column 1. The probe sits near the cell's top left corner, where the letter leaves
    // the cursor's fill visible.
    const QPoint corner = QPointF(SSHTerminalView::kMargin + 1.2 * cell.width() + 1,
                                  SSHTerminalView::kMargin + 2 * cell.height() + 1).toPoint();
    EXPECT_EQ(v.pixelAt(corner), QColor(0x2D, 0xA4, 0x4E));
    // The theme applies to the whole application, so it is set back for tests that run later in
    // the same process; the check that follows covers the switch in this direction too.
    applyAppTheme(buildDarkTheme());
    QApplication::processEvents();
    EXPECT_EQ(v.pixelAt(v.cellPoint(0, 1)), QColor(0xF8, 0x51, 0x49));
}

// Inside a page the viewport sits away from the window's corner; a glyph
// run's own underline was drawn that offset further below and right of its
// text, where only a full repaint ever cleared it.
TEST(SSHTerminalView, UnderlineAndStrikeOutStayOnTheirText) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(90, 70, 20, 20);
    TerminalModel model;
    auto* view = new SSHTerminalView(&model);
    layout->addWidget(view);
    window.resize(760, 460);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // under, strike, an underlined wide pair, an underlined space; no cursor.
    model.feed("\x1b[?25l\x1b[4munder\x1b[0m \x1b[9mstrike\x1b[0m \x1b[4;31m你好 \x1b[0m");
    QApplication::processEvents();

    // Grabs the whole window rather than the view, because an error in the offset shows only when
    // the viewport is away from the window's origin. The coordinates below are therefore window
    // coordinates.
    const QImage image = window.grab().toImage();
    const QRgb ground = view->theme().background.rgb();
    const QPoint vp = view->viewport()->mapTo(&window, QPoint(0, 0));
    const QSizeF cell = view->cellSize();
    // Left rounds up and right rounds down, so a span covers whole pixels inside its cells and
    // leaves out pixels shared with a neighbour. With a column edge at 21.8, left gives 22 and
    // right gives 20. To end a span with column n, pass n + 1 to right.
    const auto left = [&](int col) { return vp.x() + static_cast<int>(std::ceil(SSHTerminalView::kMargin + col * cell.width())); };
    const auto right = [&](int col) { return vp.x() + static_cast<int>(std::floor(SSHTerminalView::kMargin + col * cell.width())) - 1; };
    const int rowTop = vp.y() + SSHTerminalView::kMargin;
    const int rowBottom = rowTop + static_cast<int>(std::ceil(cell.height())) - 1;
    // Adds up to 18: under in columns 0 to 4, a blank, strike in 6 to 11, a blank, the wide pair
    // in 13 to 16 and the underlined space in 17.
    const int textCols = 5 + 1 + 6 + 1 + 4 + 1;

    // Nothing painted outside the row of text.
    const QRect text(QPoint(left(0) - 1, rowTop - 1), QPoint(right(textCols) + 1, rowBottom + 1));
    int stray = 0;
    QPoint firstStray;
    const QRect viewport(vp, view->viewport()->size());
    for (int y = viewport.top(); y <= viewport.bottom(); ++y) {
        for (int x = viewport.left(); x <= viewport.right(); ++x) {
            // The counter rises only for a painted pixel outside the text, and its old value of 0
            // marks the first one, whose position goes into the failure message.
            if (!text.contains(x, y) && image.pixel(x, y) != ground && stray++ == 0)
                firstStray = {x, y};
        }
    }
    EXPECT_EQ(stray, 0) << "first at " << firstStray.x() << "," << firstStray.y();

    // A pixel row in the cell's band that is painted across the whole span.
    const auto lineAcross = [&](int fromCol, int toCol, int yFrom, int yTo) -> int {
        // Returns the topmost row without a single ground pixel across the span, or -1 when there
        // is none. Letters leave gaps between their strokes, so an unbroken row means a drawn
        // line.
        for (int y = yFrom; y <= yTo; ++y) {
            bool full = true;
            for (int x = left(fromCol); x <= right(toCol + 1) && full; ++x)
                full = image.pixel(x, y) != ground;
            if (full)
                return y;
        }
        return -1;
    };
    const QFontMetricsF metrics(view->terminalFont());
    // Text is centred in its cell, so half the spare height lies above the ascent. In a cell 16.64
    // high, an ascent of 12 and a descent of 3 leave 1.64 spare; 0.82 + 12 is 12.82, cut to 12
    // pixels below the row's top.
    const int baseline = rowTop + static_cast<int>((cell.height() - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent());
    // The -1 for a missing line is below the baseline's value, so one comparison covers both
    // presence and position.
    EXPECT_GE(lineAcross(0, 4, baseline, rowBottom), baseline) << "under";
    EXPECT_GE(lineAcross(13, 17, baseline, rowBottom), baseline) << "wide pair and space";
    // The search ends just above the baseline, so an underline cannot pass for the strike-out.
    const int strike = lineAcross(6, 11, rowTop, baseline - 1);
    EXPECT_GT(strike, rowTop + 2) << "strike";
    EXPECT_EQ(lineAcross(6, 11, baseline, rowBottom), -1) << "strike-out is not underlined";
    EXPECT_EQ(image.pixel(left(14), lineAcross(13, 17, baseline, rowBottom)), view->theme().ansi[1].rgb())
        << "the line takes the text's colour";
}

TEST(SSHTerminalView, SizeFollowsTheCellsThatFitAndIsReportedOnChange) {
    // The size is checked before a view exists, since a shown view fits the model to its own size.
    TerminalModel model;
    EXPECT_EQ(model.cols(), 80);
    EXPECT_EQ(model.rows(), 24);
    std::vector<std::pair<int, int>> reported;
    model.setResizeFunction([&](int cols, int rows, int, int) { reported.emplace_back(cols, rows); });
    SSHTerminalView view(&model);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QSizeF cell = view.cellSize();
    EXPECT_NEAR(cell.height(), 13 * 1.28, 0.01);

    // Showing the view may already have reported a size, so counting starts from here with the
    // model's current grid as the reference.
    reported.clear();
    std::pair<int, int> last{model.cols(), model.rows()};
    int changes = 0;
    // One extra pixel may or may not complete another cell, depending on the font, so the expected
    // number of changes is worked out in the loop instead of being fixed. The two tiny sizes leave
    // no room for a cell.
    for (const QSize size : {QSize(600, 400), QSize(601, 401), QSize(900, 500), QSize(30, 30), QSize(5, 5), QSize(600, 400)}) {
        view.resize(size);
        QApplication::processEvents();
        const QSize vp = view.viewport()->size();
        // At a viewport width of 30, 2 pixels remain after subtracting 28, which is less than a
        // cell; at 5 the result is negative. Both are raised to 1, so the grid never reaches zero
        // columns.
        const int cols = std::max(1, static_cast<int>(std::floor((vp.width() - 28) / cell.width())));
        const int rows = std::max(1, static_cast<int>(std::floor((vp.height() - 28) / cell.height())));
        EXPECT_EQ(model.cols(), cols) << size.width();
        EXPECT_EQ(model.rows(), rows) << size.height();
        if (std::pair{cols, rows} != last)
            ++changes;
        last = {cols, rows};
    }
    // Equal counts mean that a resize keeping the same grid reports nothing and one that changes
    // it reports once.
    EXPECT_EQ(static_cast<int>(reported.size()), changes);
    EXPECT_EQ(SSHTerminalView::gridFor({5, 5}, cell), QSize(1, 1));

    // Every ASCII character takes one cell: a fallback font drawing digits
    // or spaces (the emoji font has glyphs for both) would break the grid.
    const QFontMetricsF metrics(view.terminalFont());
    EXPECT_NE(QFontInfo(view.terminalFont()).family(), QStringLiteral("Noto Color Emoji"));
    for (const char c : std::string_view("0123456789 #*Mil.-")) {
        SCOPED_TRACE(std::string(1, c));
        // Cell positions are multiples of the cell width, so a character with another advance
        // would drift further from its column with each cell.
        EXPECT_NEAR(metrics.horizontalAdvance(QLatin1Char(c)), cell.width(), 0.01);
        EXPECT_TRUE(metrics.inFontUcs4(static_cast<uint>(c)));
    }
}

TEST(SSHTerminalView, BottomFollowsOutputAndScrolledBackKeepsItsPlace) {
    ShownView v({500, 240}, 30);
    QByteArray out;
    for (int i = 0; i < 25; ++i)
        out += "line " + QByteArray::number(i) + "\r\n";
    v.feed(out);
    ASSERT_GT(v.model.scrollbackCount(), 5);
    EXPECT_EQ(v.view->topLine(), v.model.scrollbackCount());

    // The wheel scrolls back through the ring.
    const int bottom = v.view->topLine();
    const QPoint at = v.cellPoint(1, 1);
    // An angle delta of 120 is one notch of an ordinary wheel, and a positive value turns it away
    // from the user, towards older lines.
    QWheelEvent wheel(QPointF(at), QPointF(v.view->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v.view->viewport(), &wheel);
    EXPECT_LT(v.view->topLine(), bottom);

    v.view->verticalScrollBar()->setValue(3);
    // Remembers the text rather than the index, because an index stops naming the same line once
    // lines fall off the front of the ring.
    const QString shown = v.model.lineText(v.view->topLine());
    // Enough output to fill the ring and drop lines from its front.
    out.clear();
    for (int i = 25; i < 40; ++i)
        out += "line " + QByteArray::number(i) + "\r\n";
    v.feed(out);
    EXPECT_EQ(v.model.lineText(v.view->topLine()), shown);

    // Returning to the end of the range is enough to make the view follow new output again.
    v.view->verticalScrollBar()->setValue(v.view->verticalScrollBar()->maximum());
    v.feed("line 40\r\nline 41\r\n");
    EXPECT_EQ(v.view->topLine(), v.model.scrollbackCount());
}

// Records the areas the viewport paints.
class PaintRecorder : public QObject {
public:
    // Watches the target without owning it. Qt drops the filter when this object is destroyed, so
    // it may go before the widget.
    explicit PaintRecorder(QWidget* target) { target->installEventFilter(this); }
    std::vector<QRect> rects;

protected:
    // Returning false lets the event carry on to the viewport, so recording does not stop the
    // painting it measures.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

TEST(SSHTerminalView, OnlyDamagedRowsRepaintAndAFloodPaintsAtMostOncePerFrame) {
    ShownView v;
    v.feed("one\r\ntwo\r\nthree");
    // Waits for the scheduled frame to finish before recording, otherwise a late paint of the
    // setup text would be taken for the first measured one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.view->framePending(); }, 2000));
    QApplication::processEvents();
    PaintRecorder paints(v.view->viewport());

    // Typing on the cursor's row repaints that row only.
    v.model.feed("!");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paints.rects.empty(); }, 2000));
    const qreal rowHeight = v.view->cellSize().height();
    const QRect rect = paints.rects.front();
    // One row rounded up to whole pixels, plus two of slack. The cursor is on the third row, so
    // the painted area has to begin two row heights below the margin.
    EXPECT_LE(rect.height(), std::ceil(rowHeight) + 2);
    EXPECT_NEAR(rect.top(), SSHTerminalView::kMargin + 2 * rowHeight, 1.5);

    // A flood: 400 chunks, the event loop run after each, as the page does.
    paints.rects.clear();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 400; ++i) {
        v.model.feed("\x1b[32mline\x1b[0m " + QByteArray::number(i) + " of a flood of output\r\n");
        QApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    const std::size_t duringFlood = paints.rects.size();
    // The limit grows with the measured time, so a slow machine is allowed more frames. A flood
    // lasting 160 ms may paint 160 / 16 + 2 = 12 times, far fewer than its 400 chunks.
    EXPECT_LE(static_cast<qint64>(duringFlood), elapsed / 16 + 2) << elapsed << " ms";
    // The last output is shown once the flood is over; on a slow machine the
    // flood's own frames may already have shown it, and then none follows.
    const bool paintedAfter =
        QTest::qWaitFor([&] { return paints.rects.size() > duringFlood && !v.view->framePending(); }, 2000);
    EXPECT_TRUE(paintedAfter || (duringFlood > 0 && !v.view->framePending()));
    EXPECT_EQ(v.view->verticalScrollBar()->value(), v.model.scrollbackCount());
}

TEST(SSHTerminalView, TheEchoOfTypedKeysIsShownWithoutWaitingForTheFrame) {
    ShownView v;
    v.feed("$ ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.view->framePending(); }, 2000));
    PaintRecorder paints(v.view->viewport());
    // Keys as fast as their echoes come back: each echo right after the
    // last paint, where output alone would wait for the next frame.
    for (int i = 0; i < 20; ++i) {
        // Counting from here ties the new paint to this key and not to an earlier one.
        const std::size_t before = paints.rects.size();
        QTest::keyClick(v.view.get(), 'x');
        // Feeds the model directly, because the fixture's own feed processes events and would hide
        // a frame left pending at the check below.
        v.model.feed("x");
        EXPECT_FALSE(v.view->framePending()) << "key " << i;
        QApplication::processEvents();
        ASSERT_GT(paints.rects.size(), before) << "key " << i;
    }
    // The keys go out once each, and the row shows them only because the echo was fed: twenty x
    // after the prompt, not forty.
    EXPECT_EQ(v.written, QByteArray(20, 'x'));
    EXPECT_EQ(v.model.rowText(0), "$ " + QString(20, QLatin1Char('x')));
}

// An emoji face in the lead drew digits as its own small glyphs and sent
// every ASCII run through the shaper.
TEST(SSHTerminalView, AMonospaceFaceWithEveryPrintableAsciiGlyphLeads) {
    ShownView v;
    const QFont& font = v.view->terminalFont();
    // A raw font is one physical face without fallbacks, so the glyph check below cannot be
    // satisfied by another font standing in.
    const QRawFont lead = QRawFont::fromFont(font);
    ASSERT_TRUE(lead.isValid());
    EXPECT_TRUE(QFontInfo(font).fixedPitch()) << lead.familyName().toStdString();
    QString missing;
    // Runs from 0x21 to 0x7E, leaving out the space and the delete character. Missing glyphs are
    // gathered so that one failure lists them all.
    for (char16_t c = 0x21; c < 0x7F; ++c) {
        if (!lead.supportsCharacter(QChar(c)))
            missing += QChar(c);
    }
    EXPECT_EQ(missing, QString()) << lead.familyName().toStdString();
}

// Saves a picture of mixed output for viewing by eye. The automatic checks cover little: a
// selection exists, the file was written, and one blank cell has the background colour.
TEST(SSHTerminalView, ScreenshotOfTypicalOutput) {
    ShownView v({900, 470});
    QByteArray out = "\x1b[1;32mops@web-01\x1b[0m:\x1b[1;34m~/deploy\x1b[0m$ ls --color=always\r\n";
    out += recorded("ls_color.txt");
    out += "\x1b[1;32mops@web-01\x1b[0m:\x1b[1;34m~/deploy\x1b[0m$ cat 部署说明.txt\r\n";
    out += "部署完成：服务已重启，日志见 /var/log/app/运行日志.log\r\n";
    out += "\x1b[31m错误\x1b[0m \x1b[33m警告\x1b[0m \x1b[32m成功\x1b[0m \x1b[1m粗体\x1b[0m \x1b[3mitalic\x1b[0m "
           "\x1b[4munderline\x1b[0m \x1b[9mstrike\x1b[0m \x1b[7mreverse\x1b[0m\r\n";
    // Two cells for each of the first 16 colours, then a gap, then every sixth colour from 16 to
    // 226, which adds 36 single cells.
    for (int i = 0; i < 16; ++i)
        out += "\x1b[48;5;" + QByteArray::number(i) + "m  ";
    out += "\x1b[0m  ";
    for (int i = 16; i < 232; i += 6)
        out += "\x1b[48;5;" + QByteArray::number(i) + "m ";
    out += "\x1b[0m\r\n";
    for (int i = 0; i < 96; ++i) {
        // A gradient of 96 cells from red to green over a fixed blue. Multiplying before dividing
        // keeps the integer steps: cell 1 has g = 255 / 95 = 2 and r = 253, and cell 95 ends at r
        // = 0 and g = 255.
        const int r = 255 - i * 255 / 95, g = i * 255 / 95, b = 128;
        out += "\x1b[48;2;" + QByteArray::number(r) + ";" + QByteArray::number(g) + ";" + QByteArray::number(b) + "m ";
    }
    out += "\x1b[0m\r\n\x1b[38;2;255;140;0mtruecolor orange\x1b[0m \x1b[38;5;45m256-colour cyan\x1b[0m\r\n";
    out += "\x1b[1;32mops@web-01\x1b[0m:\x1b[1;34m~/deploy\x1b[0m$ ";
    v.feed(out);
    // Leaves a selection over two rows, so the picture shows the highlight on coloured text as
    // well.
    v.drag(v.cellPoint(1, 0), v.cellPoint(2, 20));
    ASSERT_TRUE(v.view->hasSelection());
    QApplication::processEvents();

    const QImage image = v.view->grab().toImage();
    const QString path = QDir(QStringLiteral(HALVO_TEST_OUTPUT_DIR)).filePath(QStringLiteral("terminal-view.png"));
    // Saving does not create directories, so the output directory has to exist before the test
    // runs.
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    // Takes the palette from the view itself, so the check does not depend on which theme is in
    // force. The output must leave row 20, column 40 blank; adding lines above could move text
    // into that cell.
    EXPECT_EQ(v.pixelAt(v.cellPoint(20, 40)), terminalTheme(AppPalette::of(v.view.get())).background);
}

} // namespace
