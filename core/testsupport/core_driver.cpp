/*
 * Turns the byte stream from the core into stored lines and lets test threads wait for the one
 * they need. The reader calls TakeOutput, TakeStderr and OutputEnded, while waits and snapshots
 * come from the test's threads; mu_ guards the lines, the error text and the end flag they share.
 * Lines are only appended, so an index returned by a wait stays good for LineAt or as a later
 * starting point.
 */
#include "core_driver.h"

namespace halvo::testing {

// Bytes may stop in the middle of a line; the rest stays in pending until the next call completes
// it. The time is taken before the lock, so waiting for the lock does not count, and lines that
// end in the same read share one time.
void CoreDriver::TakeOutput(std::string& pending, const char* data, std::size_t n) {
    const auto now = Clock::now();
    pending.append(data, n);
    std::size_t nl;
    std::lock_guard<std::mutex> lock(mu_);
    while ((nl = pending.find('\n')) != std::string::npos) {
        // The last argument turns exceptions off: text that is not JSON gives a discarded value,
        // replaced by null below, while the raw text is kept.
        Line line{Json::parse(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(nl), nullptr, false),
                  pending.substr(0, nl), now};
        if (line.value.is_discarded()) line.value = nullptr;
        lines_.push_back(std::move(line));
        pending.erase(0, nl + 1);
    }
    // Several threads may be waiting for different lines, so waking just one could wake the wrong
    // one.
    cv_.notify_all();
}

void CoreDriver::TakeStderr(const char* data, std::size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    stderr_.append(data, n);
}

void CoreDriver::OutputEnded() {
    std::lock_guard<std::mutex> lock(mu_);
    outClosed_ = true;
    cv_.notify_all();
}

std::int64_t CoreDriver::Request(const std::string& method, const Json& params) {
    // Ids start at 1. The counter is changed without the lock, so requests belong on one thread at
    // a time.
    const std::int64_t id = ++nextId_;
    Json req = {{"id", id}, {"method", method}};
    if (!params.is_null()) req["params"] = params;
    Send(req.dump());
    return id;
}

CoreDriver::Json CoreDriver::WaitReply(std::int64_t id, std::chrono::milliseconds limit) {
    auto i = WaitLine(
        [id](const Line& l) {
            const Json& v = l.value;
            return v.is_object() && v.contains("id") && v["id"].is_number() && v["id"].get<double>() == double(id);
        },
        limit);
    return i ? LineAt(*i).value : Json();
}

CoreDriver::Json CoreDriver::Call(const std::string& method, const Json& params, std::chrono::milliseconds limit) {
    return WaitReply(Request(method, params), limit);
}

std::optional<std::size_t> CoreDriver::WaitLine(const std::function<bool(const Line&)>& match,
                                                std::chrono::milliseconds limit, std::size_t from) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock<std::mutex> lock(mu_);
    std::size_t i = from;
    for (;;) {
        for (; i < lines_.size(); ++i) {
            // The matcher runs with mu_ held, so it must not call Lines, LineAt or another method
            // that takes the lock. Keeping i across wake-ups means a line is tested once.
            if (match(lines_[i])) return i;
        }
        // Checked after the scan, so lines that came just before the end of output are still
        // matched.
        if (outClosed_) return std::nullopt;
        // A line may arrive right at the deadline; if one is there that was not yet tested, the
        // loop scans once more before giving up.
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && i == lines_.size()) return std::nullopt;
    }
}

std::optional<std::size_t> CoreDriver::WaitAgentEvent(const std::string& type, std::chrono::milliseconds limit,
                                                      std::size_t from, const std::string& session) {
    return WaitLine(
        [&](const Line& l) {
            const Json& v = l.value;
            // The object test comes first because value() throws on other JSON types, such as the
            // null kept for plain text.
            if (!v.is_object() || v.value("method", "") != "agent.event" || !v.contains("params")) return false;
            const Json& p = v["params"];
            return p.value("type", "") == type && (session.empty() || p.value("session_id", "") == session);
        },
        limit, from);
}

std::vector<CoreDriver::Line> CoreDriver::Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
}

std::size_t CoreDriver::LineCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_.size();
}

CoreDriver::Line CoreDriver::LineAt(std::size_t i) const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_.at(i);
}

std::vector<CoreDriver::Json> CoreDriver::AgentEvents(const std::string& session) const {
    std::vector<Json> out;
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& l : lines_) {
        const Json& v = l.value;
        if (!v.is_object() || v.value("method", "") != "agent.event") continue;
        if (!session.empty() && v["params"].value("session_id", "") != session) continue;
        out.push_back(v["params"]);
    }
    return out;
}

std::string CoreDriver::Stderr() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stderr_;
}

}  // namespace halvo::testing
