/*
 * Cuts bytes that arrive in arbitrary pieces into lines and hands each to a callback without its
 * line ending. A line that lies within one piece goes straight through; a partial one waits in a
 * buffer for later pieces, or for Finish at the end of the input. Once the callback returns false
 * or a line is too long, the reader stays stopped, and only the second case sets an error.
 */
#include "agent/http.h"

namespace halvo::agent {

namespace {
// A line still waiting for its "\n" may hold one "\r" more than the limit.
bool TooLong(const std::string& pending) {
    const std::size_t n = pending.size();
    return n > LineReader::kMaxLine + 1 || (n == LineReader::kMaxLine + 1 && pending.back() != '\r');
}
}  // namespace

LineReader::LineReader(std::function<bool(std::string_view)> on_line) : on_line_(std::move(on_line)) {
    buf_.reserve(64 << 10);
}

bool LineReader::Emit(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine) {
        err_ = Error::New("line longer than 4 MiB");
        stopped_ = true;
        return false;
    }
    if (!on_line_(line)) stopped_ = true;
    return !stopped_;
}

bool LineReader::Feed(std::string_view piece) {
    if (stopped_) return false;
    while (!piece.empty()) {
        const auto nl = piece.find('\n');
        if (nl == std::string_view::npos) {
            buf_.append(piece);
            if (TooLong(buf_)) {
                err_ = Error::New("line longer than 4 MiB");
                stopped_ = true;
            }
            return !stopped_;
        }
        bool more;
        if (buf_.empty()) {
            more = Emit(piece.substr(0, nl));
        } else {
            buf_.append(piece.substr(0, nl));
            more = Emit(buf_);
            buf_.clear();
        }
        if (!more) return false;
        piece.remove_prefix(nl + 1);
    }
    return true;
}

bool LineReader::Finish() {
    if (stopped_) return false;
    if (buf_.empty()) return true;
    std::string last;
    // Swapping empties the buffer, so a second Finish does not emit the same line again.
    last.swap(buf_);
    return Emit(last);
}

}  // namespace halvo::agent
