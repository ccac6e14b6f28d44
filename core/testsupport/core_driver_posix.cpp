// The core driver's process on POSIX: fork/exec with pipes, one poll loop.
#include "core_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace halvo::testing {

// The driver's own ends of the pipes; -1 means not open, which for in is how CloseAndWait knows
// the input is already closed.
struct CoreDriver::Io {
    int in = -1, out = -1, err = -1;
    int stopRead = -1, stopWrite = -1;  // wakes the reader when the driver goes
};

CoreDriver::CoreDriver(const std::string& program, const std::map<std::string, std::string>& env)
    : io_(std::make_unique<Io>()) {
    int in[2], out[2], err[2], stop[2];
    // Close-on-exec: tests start processes from several threads at once.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(stop, O_CLOEXEC)) {
        throw std::runtime_error("pipe2 failed");
    }
    std::vector<std::string> envStrings = MergedEnvironment(env);
    std::vector<char*> envp;
    // The entries point into envStrings, which must stay unchanged until execve has read them; a
    // null pointer ends the list.
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};

    ::signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ == 0) {
        // dup2 clears close-on-exec on the copies, so descriptors 0 to 2 survive execve while the
        // original pipe ends do not.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(argv[0], argv, envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and buffers copied from
        // the parent, and CloseAndWait then reports 127.
        _exit(127);
    }
    // The child's ends must be closed here: while the parent holds a write end of the output
    // pipes, the reader would not see them end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    io_->in = in[1];
    io_->out = out[0];
    io_->err = err[0];
    io_->stopRead = stop[0];
    io_->stopWrite = stop[1];
    reader_ = std::thread([this] { ReadLoop(); });
}

CoreDriver::~CoreDriver() {
    if (!exit_) (void)CloseAndWait(std::chrono::seconds(5));
    // A child of the core may still hold its output open.
    (void)!write(io_->stopWrite, "x", 1);
    // Joined before the descriptors are closed, since the reader still uses them. CloseAndWait has
    // already closed the input, so it is not in the list below.
    reader_.join();
    for (int fd : {io_->out, io_->err, io_->stopRead, io_->stopWrite}) close(fd);
}

void CoreDriver::ReadLoop() {
    std::string pending;
    char buf[65536];
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        // poll skips negative descriptors; without this, a stream that has ended would report a
        // hang-up on each pass and the loop would spin.
        pollfd fds[3] = {
            {outOpen ? io_->out : -1, POLLIN, 0}, {errOpen ? io_->err : -1, POLLIN, 0}, {io_->stopRead, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents) break;
        // A hang-up also sets revents, so read is tried for that as well: it hands over what is
        // left and then returns 0.
        if (fds[0].revents) {
            const ssize_t n = read(io_->out, buf, sizeof buf);
            if (n <= 0) outOpen = false;
            else TakeOutput(pending, buf, static_cast<std::size_t>(n));
        }
        if (fds[1].revents) {
            const ssize_t n = read(io_->err, buf, sizeof buf);
            if (n <= 0) errOpen = false;
            else TakeStderr(buf, static_cast<std::size_t>(n));
        }
    }
    // Sent once both streams have ended or the stop pipe fired, so waits do not give up while
    // error output is still being read.
    OutputEnded();
}

void CoreDriver::Send(const std::string& line) {
    std::string data = line + "\n";
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // SIGPIPE is ignored, so writing to a core that has gone returns an error and does not end
        // the test process. A short write goes round again with the rest.
        const ssize_t n = write(io_->in, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the core is gone; the wait that follows says so
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::optional<int> CoreDriver::CloseAndWait(std::chrono::milliseconds limit) {
    if (exit_) return exit_;
    if (io_->in >= 0) {
        close(io_->in);
        io_->in = -1;
    }
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            // Stored although this call returns nullopt, so that a later call or the destructor
            // does not wait for a process that is already reaped.
            exit_ = -SIGKILL;
            return std::nullopt;
        }
        // No child-exit notification to wait on without a signal handler:
        // look again shortly.
        usleep(2000);
    }
    // Exit code 3 gives 3; an end by signal 15 gives -15.
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return exit_;
}

}  // namespace halvo::testing
