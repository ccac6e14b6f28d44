/*
 * Bytes go through libvterm, whose static callbacks run inside the write and record the results:
 * cursor, modes, scrolled-off lines, changed rows and answers to send. Nothing leaves the model
 * from within a callback. When an action is done it flushes libvterm's merged damage, sends the
 * gathered answer in one call and then signals the change. damaged() goes out once and stays quiet
 * until takeDamage() has been called, so changes in between add up in damage_.
 */
#include "terminal/terminal_model.h"

#include <algorithm>
#include <cstring>

namespace {

// Empty cells become spaces so that later columns keep their place, and trailing blanks go: "a",
// empty, "b", empty gives "a b".
QString cellsToText(const std::vector<VTermScreenCell>& cells) {
    QString text;
    for (const VTermScreenCell& cell : cells) {
        if (cell.chars[0] == kWideContinuation)
            continue;
        if (cell.chars[0] == 0) {
            text += QLatin1Char(' ');
            continue;
        }
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) {
            const char32_t c = cell.chars[k];
            text += QString::fromUcs4(&c, 1);
        }
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

constexpr qsizetype kFeedSlice = 16 * 1024;

// Bytes at the end of `data` that start a UTF-8 character not yet complete.
qsizetype incompleteTail(const char* data, qsizetype size) {
    // Three bytes back are enough, as a fourth would complete the longest character. For data
    // ending in E4 BD the lead is found at back = 2 and needs 3 bytes, so 2 are held back. Three
    // continuation bytes without a lead give 0 and are not held.
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, size); ++back) {
        const auto b = static_cast<unsigned char>(data[size - back]);
        if ((b & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for the lead
        const qsizetype need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

} // namespace

TerminalModel::TerminalModel(int cols, int rows, int scrollbackLines, QObject* parent)
    : QObject(parent),
      vt_(nullptr, vterm_free),
      ring_(scrollbackLines),
      cols_(std::max(1, cols)),
      rows_(std::max(1, rows)) {
    // libvterm takes rows before columns. The terminal is made here, not in the initialiser list,
    // so that it gets the sizes already raised to 1.
    vt_.reset(vterm_new(rows_, cols_));
    vterm_set_utf8(vt_.get(), 1);
    vterm_output_set_callback(vt_.get(), &TerminalModel::onOutput, this);
    screen_ = vterm_obtain_screen(vt_.get());
    // libvterm keeps a pointer to this table, so it is a member that lives as long as the
    // terminal.
    callbacks_.damage = &TerminalModel::onDamage;
    callbacks_.moverect = &TerminalModel::onMoveRect;
    callbacks_.movecursor = &TerminalModel::onMoveCursor;
    callbacks_.settermprop = &TerminalModel::onSetTermProp;
    callbacks_.sb_pushline = &TerminalModel::onPushLine;
    callbacks_.sb_popline = &TerminalModel::onPopLine;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    // With merging on, libvterm holds damage back; an action that skips
    // vterm_screen_flush_damage() leaves changes unreported.
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen_, 1);
}

TerminalModel::~TerminalModel() = default;


void TerminalModel::feed(const QByteArray& bytes) {
    // libvterm turns a character cut between two writes into two U+FFFD, so
    // an unfinished character waits for the rest.
    QByteArray data = carry_.isEmpty() ? bytes : carry_ + bytes;
    carry_.clear();
    const qsizetype tail = incompleteTail(data.constData(), data.size());
    if (tail > 0) {
        carry_ = data.right(tail);
        data.chop(tail);
    }
    // libvterm decodes a run of text into a stack array as long as the run,
    // so megabytes in one write overflow the stack: it gets slices, each
    // ending on a character boundary.
    const char* at = data.constData();
    qsizetype left = data.size();
    // A slice that is not the last gives up at most 3 bytes, so the loop always advances. A
    // three-byte character starting at offset 16383 ends the first slice at 16383 bytes. The last
    // slice needs no check, its tail having been cut off above.
    while (left > 0) {
        qsizetype n = std::min(left, kFeedSlice);
        if (n < left)
            n -= incompleteTail(at, n);
        vterm_input_write(vt_.get(), at, static_cast<size_t>(n));
        at += n;
        left -= n;
    }
    vterm_screen_flush_damage(screen_);
    flushOutput();
    finishChange();
}

void TerminalModel::resize(int cols, int rows, int pixelWidth, int pixelHeight) {
    cols = std::max(1, cols);
    rows = std::max(1, rows);
    if (cols == cols_ && rows == rows_)
        return;
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_.get(), rows, cols);
    vterm_screen_flush_damage(screen_);
    markMoved();
    flushOutput();
    finishChange();
    // Called last, when the model already has the new size, and with the raised values, not the
    // ones passed in.
    if (resizeFn_)
        resizeFn_(cols, rows, pixelWidth, pixelHeight);
}

void TerminalModel::clear() {
    // Erase and home without a reset, so the remote side's modes stay.
    static const char kEraseAndHome[] = "\x1b[H\x1b[2J";
    // The size less one leaves out the string's closing NUL.
    vterm_input_write(vt_.get(), kEraseAndHome, sizeof kEraseAndHome - 1);
    vterm_screen_flush_damage(screen_);
    // The sequences address the screen; the scroll-back is kept outside libvterm and needs its own
    // clearing.
    ring_.clear();
    markMoved();
    flushOutput();
    finishChange();
}

void TerminalModel::sendKey(VTermKey key, VTermModifier mod) {
    // libvterm encodes the key for the modes now set and returns the bytes through onOutput(). No
    // cell changes here: an echo comes back through feed().
    vterm_keyboard_key(vt_.get(), key, mod);
    flushOutput();
}

void TerminalModel::sendChar(char32_t c, VTermModifier mod) {
    vterm_keyboard_unichar(vt_.get(), c, mod);
    flushOutput();
}

void TerminalModel::sendText(const QString& text) {
    for (const char32_t c : text.toUcs4())
        vterm_keyboard_unichar(vt_.get(), c, VTERM_MOD_NONE);
    flushOutput();
}

void TerminalModel::paste(const QString& text) {
    QString normalized = text;
    // Pairs go first, or each "\r\n" would end as two returns: "a\r\nb\n" becomes "a\rb\r".
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    normalized.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    vterm_keyboard_start_paste(vt_.get());
    // The paste brackets reach the same buffer through onOutput(), so text appended between the
    // two calls lands between them and goes out in one write.
    pendingOutput_ += normalized.toUtf8();
    vterm_keyboard_end_paste(vt_.get());
    flushOutput();
}

void TerminalModel::lineCells(int line, std::vector<VTermScreenCell>& out) const {
    out.resize(static_cast<std::size_t>(cols_));
    const int sb = ring_.size();
    if (line < sb) {
        ring_.line(line, cols_, out.data());
        return;
    }
    const int row = line - sb;
    for (int col = 0; col < cols_; ++col) {
        VTermScreenCell& cell = out[static_cast<std::size_t>(col)];
        if (row >= rows_ || !vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell)) {
            // A row below the screen, or a cell libvterm does not give, reads as a blank of width
            // 1 in default colours.
            std::memset(&cell, 0, sizeof cell);
            cell.width = 1;
            cell.fg.type = VTERM_COLOR_DEFAULT_FG;
            cell.bg.type = VTERM_COLOR_DEFAULT_BG;
        }
    }
}

QString TerminalModel::lineText(int line) const {
    std::vector<VTermScreenCell> cells;
    lineCells(line, cells);
    return cellsToText(cells);
}

VTermColor TerminalModel::toRgb(VTermColor color) const {
    if (VTERM_COLOR_IS_INDEXED(&color))
        vterm_screen_convert_color_to_rgb(screen_, &color);
    return color;
}

TerminalModel::Damage TerminalModel::takeDamage() {
    Damage d = damage_;
    damage_ = Damage{};
    // Arms the signal again: the next change after this emits damaged().
    signalled_ = false;
    return d;
}

void TerminalModel::markRows(int first, int last) {
    // Empty damage is 0 to -1, so its first row must be replaced, not compared, or each range
    // would start at 0. Marking 5 to 6 and then 2 to 3 gives 2 to 6.
    damage_.firstRow = damage_.firstRow > damage_.lastRow ? first : std::min(damage_.firstRow, first);
    damage_.lastRow = std::max(damage_.lastRow, last);
}

void TerminalModel::markMoved() { damage_.moved = true; }

void TerminalModel::flushOutput() {
    if (pendingOutput_.isEmpty())
        return;
    QByteArray out;
    // The buffer is emptied before the call, so output caused by the write function itself starts
    // afresh and nothing is sent twice. Without a write function the bytes are dropped.
    out.swap(pendingOutput_);
    if (write_)
        write_(out);
}

void TerminalModel::finishChange() {
    const bool any = damage_.moved || damage_.firstRow <= damage_.lastRow;
    if (any && !signalled_) {
        signalled_ = true;
        emit damaged();
    }
}

int TerminalModel::onDamage(VTermRect rect, void* user) {
    // libvterm's end row is exclusive, the damage range inclusive.
    static_cast<TerminalModel*>(user)->markRows(rect.start_row, rect.end_row - 1);
    return 1;
}

int TerminalModel::onMoveRect(VTermRect, VTermRect, void* user) {
    // Returning 1 tells libvterm the move was handled, and it then reports no damage for the moved
    // rows; the flag has to stand for them.
    static_cast<TerminalModel*>(user)->markMoved();
    return 1;
}

int TerminalModel::onMoveCursor(VTermPos pos, VTermPos oldPos, int visible, void* user) {
    auto* self = static_cast<TerminalModel*>(user);
    self->cursor_ = pos;
    // The old row is marked as well, or the cursor would stay painted there.
    self->markRows(std::min(pos.row, oldPos.row), std::max(pos.row, oldPos.row));
    return 1;
}

int TerminalModel::onSetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<TerminalModel*>(user);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
        self->cursorVisible_ = value->boolean != 0;
        self->markRows(self->cursor_.row, self->cursor_.row);
        break;
    case VTERM_PROP_ALTSCREEN:
        self->altScreen_ = value->boolean != 0;
        self->markMoved();
        break;
    default:
        break;
    }
    return 1;
}

int TerminalModel::onPushLine(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<TerminalModel*>(user);
    self->ring_.push(cols, cells);
    self->markMoved();
    return 1;
}

int TerminalModel::onPopLine(int cols, VTermScreenCell* cells, void* user) {
    auto* self = static_cast<TerminalModel*>(user);
    self->markMoved();
    // 0 tells libvterm that the ring had no line to give back to the screen.
    return self->ring_.pop(cols, cells) ? 1 : 0;
}

void TerminalModel::onOutput(const char* bytes, size_t len, void* user) {
    // Collected only: one action may call this several times, and flushOutput() sends the sum.
    static_cast<TerminalModel*>(user)->pendingOutput_.append(bytes, static_cast<qsizetype>(len));
}
