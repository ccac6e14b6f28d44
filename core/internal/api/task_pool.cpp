#include "api/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace halvo::api {

// Shared with the threads, so a thread finishing its last steps never
// touches a freed pool.
struct TaskPool::State {
    std::chrono::milliseconds idle_for;
    std::size_t max_idle;
    mutable std::mutex mu;
    std::condition_variable work;  // a task was handed over, or the pool ends
    std::deque<std::function<void()>> handed;
    std::size_t idle = 0;  // waiting threads not yet promised a handed task
    std::size_t live = 0;
    bool stopping = false;
};

void TaskPool::Work(const std::shared_ptr<State>& s, std::function<void()> task) {
    while (true) {
        task();
        task = nullptr;  // the task's captures go now, not when the next one comes
        std::unique_lock lock(s->mu);
        if (!s->stopping && s->idle < s->max_idle) {
            ++s->idle;
            const bool woken = s->work.wait_for(lock, s->idle_for, [&] { return !s->handed.empty() || s->stopping; });
            if (woken && !s->handed.empty()) {
                task = std::move(s->handed.front());
                s->handed.pop_front();
                continue;
            }
            --s->idle;
        }
        --s->live;
        return;
    }
}

TaskPool::TaskPool(std::chrono::milliseconds idle_for, std::size_t max_idle)
    : state_(std::make_shared<State>()) {
    state_->idle_for = idle_for;
    state_->max_idle = max_idle;
}

TaskPool::~TaskPool() {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->work.notify_all();
}

bool TaskPool::Start(std::function<void()> task) {
    std::unique_lock lock(state_->mu);
    if (state_->idle > 0) {
        --state_->idle;
        state_->handed.push_back(std::move(task));
        state_->work.notify_one();
        return true;
    }
    ++state_->live;
    try {
        std::thread(Work, state_, std::move(task)).detach();
        return true;
    } catch (const std::system_error&) {
        --state_->live;
        return false;
    }
}

std::size_t TaskPool::Threads() const {
    std::lock_guard lock(state_->mu);
    return state_->live;
}

std::size_t TaskPool::Waiting() const {
    std::lock_guard lock(state_->mu);
    return state_->idle;
}

}  // namespace halvo::api
