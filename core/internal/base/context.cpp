/*
 * Keeps contexts as a chain of shared nodes, each pointing to its parent. Deriving a context adds
 * a node, and every query walks from the node towards the root, so children see what happens above
 * them and parents are untouched by their children. Cancelling only sets a flag and wakes nobody;
 * it is noticed at the next check.
 */
#include "base/context.h"

#include <algorithm>
#include <thread>

namespace halvo {

// Only the flag changes once a node is shared, hence the atomic; parent and deadline are set
// before that.
struct Context::State {
    std::shared_ptr<State> parent;
    std::atomic<bool> cancelled{false};
    std::optional<Clock::time_point> deadline;
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const {
    auto s = std::make_shared<State>();
    s->parent = s_;
    return Context(std::move(s));
}

Context Context::WithTimeout(std::chrono::milliseconds timeout) const {
    return WithDeadline(Clock::now() + timeout);
}

Context Context::WithDeadline(Clock::time_point deadline) const {
    auto s = std::make_shared<State>();
    s->parent = s_;
    s->deadline = deadline;
    return Context(std::move(s));
}

void Context::Cancel() const {
    if (s_) s_->cancelled = true;
}

const Error& Context::Canceled() {
    static const Error e = Error::Sentinel("context canceled");
    return e;
}

const Error& Context::DeadlineExceeded() {
    static const Error e = Error::Sentinel("context deadline exceeded");
    return e;
}

Error Context::Err() const {
    auto now = Clock::now();
    for (const State* s = s_.get(); s; s = s->parent.get()) {
        // Within one node cancellation wins over the deadline, and the nearest ended node decides
        // the error.
        if (s->cancelled) return Canceled();
        if (s->deadline && now >= *s->deadline) return DeadlineExceeded();
    }
    return {};
}

bool Context::Done() const { return !Err().empty(); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
    std::optional<Clock::time_point> best;
    for (const State* s = s_.get(); s; s = s->parent.get()) {
        // The earliest deadline counts: a child given an hour under a parent with one second has
        // one second.
        if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
    }
    return best;
}

std::optional<std::chrono::milliseconds> Context::Remaining() const {
    auto d = Deadline();
    if (!d) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

bool Context::SleepFor(std::chrono::milliseconds d) const {
    auto until = Clock::now() + d;
    while (true) {
        if (Done()) return false;
        auto now = Clock::now();
        if (now >= until) return true;
        // Sleeps in slices of at most 20 ms to notice a cancel: 50 ms becomes about 20, 20 and 10.
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(20)));
    }
}

}  // namespace halvo
