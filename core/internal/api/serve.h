// The request loop of halvo-core: JSON lines in, one reply line per request
// out, each request on a task of its own.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "api/service.h"
#include "base/json.h"

namespace halvo::api {

// The only way anything reaches the output: one value, one line, one write,
// under the lock so lines never interleave. A lost line is ignored: the
// reader is gone.
class LineWriter {
public:
    explicit LineWriter(int fd) : fd_(fd) {}
    void Encode(const Json& value);

private:
    std::mutex mu_;
    int fd_;
};

// Starts a task that runs on its own; false when it cannot be started.
using TaskStarter = std::function<bool(std::function<void()>)>;

// One detached thread per task; false when the system refuses the thread.
bool StartDetachedThread(std::function<void()> task);

// The reply to a request whose task could not be started.
inline constexpr const char* kBusyMessage = "core is overloaded, try again";
Json BusyReply(const std::optional<Json>& id);

// Reads request lines from `in` until its end and answers each on `out`,
// then waits for every request task. Fails when `in` cannot be read or a
// line passes 8 MiB. Tasks run on the threads of a TaskPool.
Status ServeLines(int in, LineWriter& out, const std::shared_ptr<Service>& service);
// The same with the tasks started by `start`.
Status ServeLines(int in, LineWriter& out, const std::shared_ptr<Service>& service, const TaskStarter& start);

}  // namespace halvo::api
