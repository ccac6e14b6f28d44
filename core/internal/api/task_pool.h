// Threads for request tasks that, once their task ends, wait a while for the
// next one instead of ending: a request then wakes a sleeping thread rather
// than paying for a new one, which on a busy machine also waits for a CPU.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace halvo::api {

class TaskPool {
public:
    // `idle_for`: how long a thread with nothing to do stays; at most
    // `max_idle` threads wait at once, the others end with their task.
    explicit TaskPool(std::chrono::milliseconds idle_for = std::chrono::seconds(30), std::size_t max_idle = 8);
    // Lets the waiting threads end; one still running its task ends after
    // it. Waits for none: a serve loop that fails must not wait for a long
    // request before it reports.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs `task` at once on a thread of its own: a waiting one, or a new
    // one when none waits, so a task never queues behind another. False when
    // the system refuses a new thread.
    bool Start(std::function<void()> task);

    // Threads alive now, running or waiting; of them, those waiting.
    std::size_t Threads() const;
    std::size_t Waiting() const;

private:
    struct State;
    static void Work(const std::shared_ptr<State>& s, std::function<void()> task);
    std::shared_ptr<State> state_;
};

}  // namespace halvo::api
