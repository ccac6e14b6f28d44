// One halvo-core kept open for a test or a benchmark: lines go in on its
// standard input, and every line it prints is kept, stamped with the time it
// was read, for waits on a reply by id or on an event.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvo::testing {

// This process's environment with `extra` laid over it, as "KEY=value"
// entries: built before a fork, since the child must not allocate.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra);

class CoreDriver {
public:
    using Json = nlohmann::ordered_json;
    using Clock = std::chrono::steady_clock;

    struct Line {
        Json value;        // null when the line is not JSON
        std::string text;  // as printed, without the line feed
        Clock::time_point at;
    };

    // Starts the program (the core) with the environment extended by `env`.
    CoreDriver(const std::string& program, const std::map<std::string, std::string>& env);
    // Closes standard input and reaps the process, killing it when it has
    // not ended within five seconds.
    ~CoreDriver();
    CoreDriver(const CoreDriver&) = delete;
    CoreDriver& operator=(const CoreDriver&) = delete;

    // Writes one line (the line feed is added).
    void Send(const std::string& line);
    // Sends a request with the next numeric id; returns the id.
    std::int64_t Request(const std::string& method, const Json& params = nullptr);
    // The reply with this id; null when none came within `limit`.
    Json WaitReply(std::int64_t id, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Request and WaitReply.
    Json Call(const std::string& method, const Json& params = nullptr,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The index of the first line at or after `from` that `match` accepts;
    // nullopt when none came within `limit`.
    std::optional<std::size_t> WaitLine(const std::function<bool(const Line&)>& match, std::chrono::milliseconds limit,
                                        std::size_t from = 0);
    // The first agent.event at or after `from` of this type (and session,
    // when given); its index in Lines().
    std::optional<std::size_t> WaitAgentEvent(const std::string& type, std::chrono::milliseconds limit,
                                              std::size_t from = 0, const std::string& session = "");
    std::vector<Line> Lines() const;
    // How many lines so far: a mark for the waits' `from`, without a copy.
    std::size_t LineCount() const;
    Line LineAt(std::size_t i) const;
    // The params of every agent.event so far, in order.
    std::vector<Json> AgentEvents(const std::string& session = "") const;
    std::string Stderr() const;

    // Closes standard input and waits for the exit; the exit code (or minus
    // the signal); nullopt when the process did not end within `limit` (it is
    // then killed).
    std::optional<int> CloseAndWait(std::chrono::milliseconds limit);
    pid_t Pid() const { return pid_; }

private:
    struct Io;  // the platform's process handles and pipes

    void ReadLoop();
    // Called by the reader: bytes from the core's standard output (complete
    // lines are taken out of `pending`), from its standard error, and the end
    // of its output.
    void TakeOutput(std::string& pending, const char* data, std::size_t n);
    void TakeStderr(const char* data, std::size_t n);
    void OutputEnded();

    pid_t pid_ = -1;
    std::unique_ptr<Io> io_;
    std::int64_t nextId_ = 0;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Line> lines_;
    std::string stderr_;
    bool outClosed_ = false;
    std::optional<int> exit_;
    std::thread reader_;
};

}  // namespace halvo::testing
