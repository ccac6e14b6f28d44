// Lines that scrolled off the top of the primary screen, newest last, kept
// compact: runs of equal attributes plus the text as UTF-8, with trailing
// blanks dropped. A full ring overwrites its oldest line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <vterm.h>

// What libvterm puts in chars[0] of a wide character's right half.
inline constexpr std::uint32_t kWideContinuation = 0xFFFFFFFFu;

class ScrollbackRing {
public:
    explicit ScrollbackRing(int capacity);

    int capacity() const { return capacity_; }
    int size() const { return count_; }
    // Lines overwritten or cleared since creation; lets a reader keep stable
    // line numbers while the ring turns.
    std::int64_t dropped() const { return dropped_; }

    void push(int cols, const VTermScreenCell* cells);
    // Moves the newest line into `cells` (cols wide). False when empty.
    bool pop(int cols, VTermScreenCell* cells);
    // Line `index` (0 = oldest) as `cols` cells, blank-padded or cut.
    void line(int index, int cols, VTermScreenCell* cells) const;
    // Columns the line holds before its trailing blanks.
    int lineColumns(int index) const;
    void clear();

    // Bytes held: the slot table plus every line's buffers.
    std::size_t memoryBytes() const;

private:
    // One run of cells with equal width, character count and attributes.
    struct Run {
        std::uint16_t columns;
        std::uint8_t width;
        std::uint8_t charCount;
        std::uint16_t attrs;
        VTermColor fg;
        VTermColor bg;
    };
    struct Line {
        std::vector<Run> runs;
        std::string text;
    };

    const Line& at(int index) const { return lines_[static_cast<std::size_t>((head_ + index) % capacity_)]; }
    static void decode(const Line& line, int cols, VTermScreenCell* cells);

    int capacity_;
    int head_ = 0;
    int count_ = 0;
    std::int64_t dropped_ = 0;
    std::vector<Line> lines_;
};
