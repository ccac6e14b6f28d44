/*
 * Stores scrolled-off terminal lines in a ring of slots and turns them back into cells on request.
 * push() trims trailing blanks, then splits the line into runs of like cells and one UTF-8 string;
 * decode() walks both in step, so the two must agree on how many characters each cell has. Line i
 * sits in slot (head_ + i) % capacity_, and head_ moves only when a full ring overwrites its
 * oldest line. The slot table grows as lines arrive and keeps emptied slots for reuse until
 * clear().
 */
#include "terminal/scrollback_ring.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Bit layout shared with unpackAttrs(); change both together. Underline and dhl take 2 bits and
// font 4, so 14 bits are used. Bold with underline 2 and font 1 gives 1 | 4 | 128 = 133. A field
// not listed reads back as 0.
std::uint16_t packAttrs(const VTermScreenCellAttrs& a) {
    return static_cast<std::uint16_t>(a.bold | a.underline << 1 | a.italic << 3 | a.blink << 4 | a.reverse << 5 |
                                      a.strike << 6 | a.font << 7 | a.dwl << 11 | a.dhl << 12);
}

VTermScreenCellAttrs unpackAttrs(std::uint16_t v) {
    VTermScreenCellAttrs a{};
    a.bold = v & 1;
    a.underline = (v >> 1) & 3;
    a.italic = (v >> 3) & 1;
    a.blink = (v >> 4) & 1;
    a.reverse = (v >> 5) & 1;
    a.strike = (v >> 6) & 1;
    a.font = (v >> 7) & 15;
    a.dwl = (v >> 11) & 1;
    a.dhl = (v >> 12) & 3;
    return a;
}

// Copies only the meaningful bytes, so runs compare equal by their fields.
VTermColor cleanColor(const VTermColor& c) {
    VTermColor out;
    std::memset(&out, 0, sizeof out);
    // The type also carries the default-colour flags, so a default colour is still one after
    // decoding.
    out.type = c.type;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        out.indexed.idx = c.indexed.idx;
    } else {
        out.rgb.red = c.rgb.red;
        out.rgb.green = c.rgb.green;
        out.rgb.blue = c.rgb.blue;
    }
    return out;
}

// Attributes and both colours lie side by side in a cell; comparing their
// bytes is the quick test. Stray bytes (an unused colour byte left over) can
// only make it say "different", which costs a run, never a wrong colour.
constexpr std::size_t kStyleOffset = offsetof(VTermScreenCell, attrs);
// Spans attrs, fg and bg in one block; the assertion below guards the field order this relies on.
constexpr std::size_t kStyleSize = offsetof(VTermScreenCell, bg) + sizeof(VTermColor) - kStyleOffset;
static_assert(offsetof(VTermScreenCell, fg) > kStyleOffset && offsetof(VTermScreenCell, bg) > offsetof(VTermScreenCell, fg));

bool sameStyle(const VTermScreenCell& a, const VTermScreenCell& b) {
    return std::memcmp(reinterpret_cast<const char*>(&a) + kStyleOffset, reinterpret_cast<const char*>(&b) + kStyleOffset,
                       kStyleSize) == 0;
}

int charCount(const VTermScreenCell& cell) {
    int n = 0;
    while (n < VTERM_MAX_CHARS_PER_CELL && cell.chars[n] != 0)
        ++n;
    return n;
}

// A cell that looks like nothing: no character (or a space) on the default
// background, with no attribute that draws on a blank.
bool isBlank(const VTermScreenCell& cell) {
    // A wide character's right half holds kWideContinuation, which is neither 0 nor a space, so
    // trimming stops there and never splits a pair.
    return (cell.chars[0] == 0 || (cell.chars[0] == ' ' && cell.chars[1] == 0)) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) &&
           !cell.attrs.reverse && !cell.attrs.underline && !cell.attrs.strike;
}

void appendUtf8(std::string& out, std::uint32_t c) {
    // Surrogates and values past the Unicode range become U+FFFD, which keeps the stored text
    // valid for nextUtf8().
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Reads one code point of text the ring wrote itself (always valid UTF-8).
std::uint32_t nextUtf8(const std::string& s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    // The lead byte gives the number of bytes to follow, and the mask strips its marker bits. For
    // E2 82 AC, extra is 2 and c starts at 2, then becomes 130, then 0x20AC.
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    std::uint32_t c = b & (0x3F >> extra);
    ++i;
    while (extra-- > 0 && i < s.size())
        c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return c;
}

void blankCell(VTermScreenCell& cell) {
    std::memset(&cell, 0, sizeof cell);
    cell.width = 1;
    vterm_color_rgb(&cell.fg, 0, 0, 0);
    // Set after vterm_color_rgb(), which writes the type itself and would erase the default flag.
    cell.fg.type = VTERM_COLOR_DEFAULT_FG;
    vterm_color_rgb(&cell.bg, 0, 0, 0);
    cell.bg.type = VTERM_COLOR_DEFAULT_BG;
}

} // namespace

// At least one slot, so the modulo never divides by zero and push() always has a place to write.
ScrollbackRing::ScrollbackRing(int capacity) : capacity_(std::max(1, capacity)) {}

void ScrollbackRing::push(int cols, const VTermScreenCell* cells) {
    int slot;
    if (count_ < capacity_) {
        // The slot after the newest line: with capacity 3, head_ 2 and count_ 2 it is slot 1.
        slot = (head_ + count_) % capacity_;
        ++count_;
        // Adds a slot only when the table ends exactly here; after a pop() the slot already exists
        // and is reused.
        if (lines_.size() < static_cast<std::size_t>(capacity_) && static_cast<std::size_t>(slot) == lines_.size())
            lines_.emplace_back();
    } else {
        // Full: the oldest slot takes the new line and the next one becomes the oldest. With
        // capacity 3 and head_ 0, slot 0 is rewritten and head_ becomes 1.
        slot = head_;
        head_ = (head_ + 1) % capacity_;
        ++dropped_;
    }
    Line& line = lines_[static_cast<std::size_t>(slot)];
    // Clearing keeps the buffers' capacity, so a ring that has filled up seldom allocates.
    line.runs.clear();
    line.text.clear();

    int end = cols;
    while (end > 0 && isBlank(cells[end - 1]))
        --end;
    line.text.reserve(static_cast<std::size_t>(end));
    const VTermScreenCell* prev = nullptr;
    for (int col = 0; col < end;) {
        const VTermScreenCell& cell = cells[col];
        const int width = cell.width == 2 ? 2 : 1;
        const std::uint32_t c0 = cell.chars[0];
        int n;
        // Such a cell adds no text, and the count of 0 tells decode() to read none for it.
        if (c0 == 0 || c0 == kWideContinuation) {
            n = 0;
        } else if (cell.chars[1] == 0) {
            n = 1;
            if (c0 < 0x80)
                line.text.push_back(static_cast<char>(c0));
            else
                appendUtf8(line.text, c0);
        } else {
            n = charCount(cell);
            for (int k = 0; k < n; ++k)
                appendUtf8(line.text, cell.chars[k]);
        }
        Run* last = line.runs.empty() ? nullptr : &line.runs.back();
        // prev is set whenever a run exists. The limit keeps the 16-bit columns counter from
        // wrapping; a longer stretch starts another run.
        if (last && last->width == width && last->charCount == n && last->columns < 0xFFFF && sameStyle(*prev, cell)) {
            ++last->columns;
        } else {
            line.runs.push_back(Run{1, static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(n),
                                    packAttrs(cell.attrs), cleanColor(cell.fg), cleanColor(cell.bg)});
        }
        prev = &cell;
        // Steps over the right half of a wide character, which decode() rebuilds from the width.
        col += width;
    }
}

void ScrollbackRing::decode(const Line& line, int cols, VTermScreenCell* cells) {
    int col = 0;
    std::size_t at = 0;
    for (const Run& run : line.runs) {
        // columns counts cells as pushed, so a wide one advances col by two. Past the right edge
        // the rest is left unread.
        for (int k = 0; k < run.columns && col < cols; ++k) {
            VTermScreenCell& cell = cells[col];
            std::memset(&cell, 0, sizeof cell);
            for (int c = 0; c < run.charCount && at < line.text.size(); ++c)
                cell.chars[c] = nextUtf8(line.text, at);
            cell.width = static_cast<char>(run.width);
            cell.attrs = unpackAttrs(run.attrs);
            cell.fg = run.fg;
            cell.bg = run.bg;
            ++col;
            if (run.width == 2 && col < cols) {
                // The right half of a wide character, as libvterm marks it.
                VTermScreenCell& rest = cells[col];
                rest = cell;
                std::memset(rest.chars, 0, sizeof rest.chars);
                rest.chars[0] = kWideContinuation;
                rest.width = 1;
                ++col;
            } else if (run.width == 2) {
                // Cut in half at the right edge: show nothing there.
                std::memset(cell.chars, 0, sizeof cell.chars);
                cell.width = 1;
            }
        }
    }
    for (; col < cols; ++col)
        blankCell(cells[col]);
}

bool ScrollbackRing::pop(int cols, VTermScreenCell* cells) {
    if (count_ == 0)
        return false;
    --count_;
    // count_ is already lowered, so this is the newest line. dropped_ stays as it is: the next
    // push takes the same line number again.
    Line& line = lines_[static_cast<std::size_t>((head_ + count_) % capacity_)];
    decode(line, cols, cells);
    line.runs.clear();
    line.text.clear();
    return true;
}

void ScrollbackRing::line(int index, int cols, VTermScreenCell* cells) const {
    if (index < 0 || index >= count_) {
        for (int col = 0; col < cols; ++col)
            blankCell(cells[col]);
        return;
    }
    decode(at(index), cols, cells);
}

int ScrollbackRing::lineColumns(int index) const {
    if (index < 0 || index >= count_)
        return 0;
    int cols = 0;
    // Two narrow cells and one wide cell give 2 * 1 + 1 * 2 = 4.
    for (const Run& run : at(index).runs)
        cols += run.columns * run.width;
    return cols;
}

void ScrollbackRing::clear() {
    // Cleared lines count as dropped, so line numbers never go back.
    dropped_ += count_;
    lines_.clear();
    lines_.shrink_to_fit();
    // Has to go back to 0 with the emptied table, because push() can only grow it from slot 0
    // upwards.
    head_ = 0;
    count_ = 0;
}

std::size_t ScrollbackRing::memoryBytes() const {
    // Counts capacity, not size, so buffers kept by popped lines are included.
    std::size_t bytes = lines_.capacity() * sizeof(Line);
    for (const Line& line : lines_) {
        bytes += line.runs.capacity() * sizeof(Run);
        if (line.text.capacity() > 15) // beyond the string's own inline buffer
            bytes += line.text.capacity() + 1;
    }
    return bytes;
}
