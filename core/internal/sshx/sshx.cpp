/*
 * Runs shell commands over Connection objects, holding the lock from Acquire during each command.
 * ClientExecutor opens a connection for one command and closes it; PersistentClient keeps one
 * open, shared by Exec, Alive and a background thread. There mu_ queues commands, the connection's
 * lock covers the session, and stop_mu_ guards stop_ and the hand-over of the thread. Close raises
 * stop_, closes the connection, then joins the thread.
 */
#include "sshx/sshx.h"

#include <algorithm>

#include "sshx/connection.h"

namespace halvo::sshx {

namespace {

int EffectiveTimeout(int timeout_seconds) { return timeout_seconds > 0 ? timeout_seconds : kDefaultTimeoutSeconds; }

// The wait for a keep-alive answer: short, so that neither Alive nor the
// keep-alive task holds the session for a command-sized time-out.
std::chrono::milliseconds AliveBound(const Connection& conn) {
    // A connect time-out of 3 s gives 3 s; one of 60 s gives 5 s.
    return std::min<std::chrono::milliseconds>(kAliveTimeout, conn.timeout());
}

// The result keeps its defaults, so exit_code is 0 here too: callers must test ok() to see the
// failure.
ExecOutcome Failed(Error e) {
    ExecOutcome out;
    out.error = std::move(e);
    return out;
}

}  // namespace

ExecOutcome ClientExecutor::Exec(const Context& ctx, const Target& target, const std::string& command,
                                 int timeout_seconds) const {
    if (auto st = CheckTarget(target); !st) return Failed(st.error());
    if (command.empty()) return Failed(Error::New("ssh command is required"));
    // 0 becomes 30 here; if connecting then takes 4 s, the command has 26 s left.
    const int timeout = EffectiveTimeout(timeout_seconds);
    // One deadline for the dial, the handshake and the command.
    const Context dctx = ctx.WithTimeout(std::chrono::seconds(timeout));
    auto conn = Connection::Open(dctx, target, timeout, options_, TcpKeepAlive::kSystemDefault);
    if (!conn) return Failed(conn.error());
    ExecOutcome out;
    {
        auto lock = (*conn)->Acquire();
        out = (*conn)->Exec(lock, dctx, command);
    }
    (void)(*conn)->Close();
    return out;
}

// ---- PersistentClient ----

PersistentClient::PersistentClient(std::shared_ptr<Connection> client, std::chrono::milliseconds interval)
    : client_(std::move(client)) {
    // With an interval of 0 or less no thread starts, and Close later finds nothing to join.
    if (client_ && interval.count() > 0) keepalive_ = std::thread([this, interval] { RunKeepalive(interval); });
}

PersistentClient::~PersistentClient() { (void)Close(); }

void PersistentClient::SignalStop() {
    {
        std::lock_guard<std::mutex> g(stop_mu_);
        // Set under stop_mu_, so the change cannot slip in between the waiter's check of stop_ and
        // its sleep, which would lose the wake-up.
        stop_ = true;
    }
    stop_cv_.notify_all();
}

void PersistentClient::RunKeepalive(std::chrono::milliseconds interval) {
    std::unique_lock<std::mutex> lk(stop_mu_);
    // True means stop, false means the interval passed. The predicate is tested before sleeping,
    // so a stop raised during a keep-alive ends the loop without another wait.
    while (!stop_cv_.wait_for(lk, interval, [this] { return stop_; })) {
        lk.unlock();
        bool alive = true;
        // A running command holds the session and is traffic enough; the
        // keep-alive never races it and skips this tick instead.
        if (auto lock = client_->TryAcquire()) alive = client_->KeepAlive(*lock, AliveBound(*client_));
        lk.lock();
        // Ends on a dead connection; finding it is left to Alive and Exec.
        if (!alive) return;
    }
}

ExecOutcome PersistentClient::Exec(const Context& ctx, const std::string& command, int timeout_seconds) {
    if (!client_ || closed_) return Failed(Error::New("ssh client is not open"));
    if (command.empty()) return Failed(Error::New("ssh command is required"));
    std::lock_guard<std::mutex> g(mu_);
    // Created after mu_ is held, so queueing behind other commands costs no time; waiting in
    // Acquire below does count.
    const Context dctx = ctx.WithTimeout(std::chrono::seconds(EffectiveTimeout(timeout_seconds)));
    auto lock = client_->Acquire();
    // Catches a Close that came after the closed_ test above, while this call was waiting.
    if (!lock.session()) return Failed(Error::New("ssh client is not open"));
    return client_->Exec(lock, dctx, command);
}

bool PersistentClient::Alive() {
    if (!client_ || closed_) return false;
    auto lock = client_->Acquire();
    return client_->KeepAlive(lock, AliveBound(*client_));
}

Status PersistentClient::Close() {
    SignalStop();
    if (!client_) return Ok();
    closed_ = true;
    Status st = client_->Close();
    std::thread t;
    {
        // Moving the thread out under the lock lets just one of several concurrent Close calls
        // join it. The lock is dropped before the join because RunKeepalive must retake stop_mu_
        // to finish.
        std::lock_guard<std::mutex> g(stop_mu_);
        t = std::move(keepalive_);
    }
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
    return st;
}

halvo::Result<std::unique_ptr<PersistentClient>> OpenClientWithKeepalive(const Context& ctx, const Target& target,
                                                                         int timeout_seconds,
                                                                         const ConnectOptions& options,
                                                                         std::chrono::milliseconds interval) {
    HALVO_TRY(CheckTarget(target));
    auto conn = Connection::Open(ctx, target, timeout_seconds, options, TcpKeepAlive::kPeriod30s);
    if (!conn) return Fail(conn.error());
    return std::unique_ptr<PersistentClient>(new PersistentClient(std::move(*conn), interval));
}

halvo::Result<std::unique_ptr<PersistentClient>> OpenClient(const Context& ctx, const Target& target,
                                                            int timeout_seconds, const ConnectOptions& options) {
    return OpenClientWithKeepalive(ctx, target, timeout_seconds, options, kKeepaliveInterval);
}

}  // namespace halvo::sshx
