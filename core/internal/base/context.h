// A cancellation context: a cancel flag plus an optional deadline, passed to
// every operation. Children see their parent's cancellation and deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace halvo {

class Context {
public:
    using Clock = std::chrono::steady_clock;

    // An open-ended context: no deadline, never cancelled.
    static Context Background();

    Context WithCancel() const;
    Context WithTimeout(std::chrono::milliseconds timeout) const;
    Context WithDeadline(Clock::time_point deadline) const;

    void Cancel() const;
    bool Done() const;  // cancelled or past its deadline
    // "context canceled" / "context deadline exceeded", or empty when live.
    Error Err() const;
    std::optional<Clock::time_point> Deadline() const;
    // Time left until the deadline; nullopt when there is none.
    std::optional<std::chrono::milliseconds> Remaining() const;
    // Sleep up to `d`; returns false when the context ended first.
    bool SleepFor(std::chrono::milliseconds d) const;

    static const Error& Canceled();
    static const Error& DeadlineExceeded();

private:
    struct State;
    explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
};

}  // namespace halvo
