// One terminal's state: a libvterm screen (UTF-8, alternate screen) and its
// scroll-back ring. Bytes come in through feed(); every byte the terminal
// sends back (keys, pastes, answers to queries) goes to the write function,
// one call per action. No widgets: the view reads cells from here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <vterm.h>

#include "terminal/scrollback_ring.h"

class TerminalModel : public QObject {
    Q_OBJECT

public:
    using WriteFunction = std::function<void(const QByteArray&)>;
    using ResizeFunction = std::function<void(int cols, int rows, int pixelWidth, int pixelHeight)>;

    static constexpr int kDefaultCols = 80;
    static constexpr int kDefaultRows = 24;
    static constexpr int kScrollbackLines = 10000;

    explicit TerminalModel(int cols = kDefaultCols, int rows = kDefaultRows, int scrollbackLines = kScrollbackLines,
                           QObject* parent = nullptr);
    ~TerminalModel() override;

    void setWriteFunction(WriteFunction write) { write_ = std::move(write); }
    void setResizeFunction(ResizeFunction resize) { resizeFn_ = std::move(resize); }

    // Output of the remote side (or the page's own lines); escape sequences
    // and characters may be cut anywhere between two calls.
    void feed(const QByteArray& bytes);
    // Changes the cell size; the resize function hears of it only when the
    // columns or rows changed. Sizes below 1 x 1 are raised to it.
    void resize(int cols, int rows, int pixelWidth = 0, int pixelHeight = 0);
    // Empties screen and scroll-back and puts the cursor top left.
    void clear();

    void sendKey(VTermKey key, VTermModifier mod);
    void sendChar(char32_t c, VTermModifier mod);
    // Typed text, as if each character had been a key without modifiers.
    void sendText(const QString& text);
    // Line ends become "\r"; bracketed while the remote side asked for it.
    void paste(const QString& text);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    int scrollbackCount() const { return ring_.size(); }
    // Lines that left the ring since creation (see ScrollbackRing::dropped).
    std::int64_t droppedLines() const { return ring_.dropped(); }
    // Lines 0 .. scrollbackCount()-1 are the ring (oldest first), then the
    // screen rows. Cells are cols() wide; a wide character's right half has
    // chars[0] == 0xFFFFFFFF.
    void lineCells(int line, std::vector<VTermScreenCell>& out) const;
    QString lineText(int line) const;
    QString rowText(int row) const { return lineText(scrollbackCount() + row); }

    VTermPos cursor() const { return cursor_; }
    bool cursorVisible() const { return cursorVisible_; }
    bool altScreen() const { return altScreen_; }
    // Indexed and RGB colours as RGB; default colours stay marked default.
    VTermColor toRgb(VTermColor color) const;
    std::size_t scrollbackMemory() const { return ring_.memoryBytes(); }

    // Screen rows changed since the last take: [firstRow, lastRow], empty
    // when firstRow > lastRow; `moved` when lines scrolled or the size,
    // screen or ring changed, so everything shown may differ.
    struct Damage {
        int firstRow = 0;
        int lastRow = -1;
        bool moved = false;
    };
    Damage takeDamage();

signals:
    // Something to repaint; read it with takeDamage().
    void damaged();

private:
    static int onDamage(VTermRect rect, void* user);
    static int onMoveRect(VTermRect dest, VTermRect src, void* user);
    static int onMoveCursor(VTermPos pos, VTermPos oldPos, int visible, void* user);
    static int onSetTermProp(VTermProp prop, VTermValue* value, void* user);
    static int onPushLine(int cols, const VTermScreenCell* cells, void* user);
    static int onPopLine(int cols, VTermScreenCell* cells, void* user);
    static void onOutput(const char* bytes, size_t len, void* user);

    void markRows(int first, int last);
    void markMoved();
    // Hands what libvterm wrote during one action to the write function.
    void flushOutput();
    void finishChange();

    std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    ScrollbackRing ring_;
    WriteFunction write_;
    ResizeFunction resizeFn_;
    QByteArray pendingOutput_;
    QByteArray carry_;
    int cols_;
    int rows_;
    VTermPos cursor_{0, 0};
    bool cursorVisible_ = true;
    bool altScreen_ = false;
    Damage damage_;
    bool signalled_ = false;
};
