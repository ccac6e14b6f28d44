// The request loop of halvo-core: JSON lines in, one reply line per request
// out, each request on a task of its own.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/service.h"
#include "base/json.h"
#include "platform/streams.h"

namespace halvo::api {

// The only way anything reaches the output: one value, one line, one write,
// under the lock so lines never interleave. A lost line is ignored: the
// reader is gone.
class LineWriter {
public:
    explicit LineWriter(int fd) : fd_(fd) {}
    void Encode(const Json& value);

    // One line in several writes, for a reply sent while it is made: other
    // lines wait until this one is destroyed, so none lands inside it.
    class Piecewise {
    public:
        explicit Piecewise(LineWriter& w) : w_(w), lock_(w.mu_) {}
        void Write(std::string_view text);

    private:
        LineWriter& w_;
        std::unique_lock<std::mutex> lock_;
    };

private:
    // Under mu_; allocates nothing, so a line already begun can be ended.
    void WriteAll(platform::IoSlice* iov, std::size_t count);

    std::mutex mu_;
    int fd_;
};

// A reply whose result goes out while the handler is still making it (a
// long list, through WireSink). Nothing is written until the first piece;
// from then on the line is this reply's until Finish ends it.
class StreamedReply final : public WireSink {
public:
    StreamedReply(LineWriter& out, const std::optional<Json>& id) : out_(out), id_(id) {}
    void Put(std::string_view text) override;
    bool Started() const { return line_.has_value(); }
    // Ends the line with what Handle returned after the result went out:
    // nothing more for a result, the error beside the list sent for a
    // failure (a reader takes a reply with an error as failed).
    void Finish(const Json& reply);

private:
    LineWriter& out_;
    const std::optional<Json>& id_;
    std::optional<LineWriter::Piecewise> line_;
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
