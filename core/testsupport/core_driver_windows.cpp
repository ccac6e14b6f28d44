// The core driver's process on Windows: CreateProcessW with pipes, a reader
// thread per stream.
#include "core_driver.h"

#include "win_child.h"

namespace halvo::testing {

struct CoreDriver::Io {
    std::unique_ptr<WinChild> child;
    std::string pending;  // output after the last line feed
    std::unique_ptr<PipeReader> out, err;
};

CoreDriver::CoreDriver(const std::string& program, const std::map<std::string, std::string>& env)
    : io_(std::make_unique<Io>()) {
    io_->child = std::make_unique<WinChild>(std::vector<std::string>{program}, env);
    pid_ = io_->child->Pid();
    io_->out = std::make_unique<PipeReader>(io_->child->Output(), [this](const char* p, std::size_t n) {
        if (p) TakeOutput(io_->pending, p, n);
        else OutputEnded();
    });
    io_->err = std::make_unique<PipeReader>(io_->child->Error(), [this](const char* p, std::size_t n) {
        if (p) TakeStderr(p, n);
    });
}

CoreDriver::~CoreDriver() {
    if (!exit_) (void)CloseAndWait(std::chrono::seconds(5));
    // A child of the core may still hold its output open: the reads are cut
    // short then, as the POSIX driver's stop pipe does.
    io_->out->Join(2000);
    io_->err->Join(2000);
}

// The reader threads are the PipeReaders.
void CoreDriver::ReadLoop() {}

void CoreDriver::Send(const std::string& line) {
    const std::string data = line + "\n";
    // A failed write means the core is gone; the wait that follows says so.
    (void)io_->child->Write(data.data(), data.size());
}

std::optional<int> CoreDriver::CloseAndWait(std::chrono::milliseconds limit) {
    if (exit_) return exit_;
    io_->child->CloseInput();
    if (auto code = io_->child->Wait(static_cast<DWORD>(limit.count()))) {
        exit_ = *code;
        return exit_;
    }
    io_->child->Kill();
    exit_ = -9;
    return std::nullopt;
}

}  // namespace halvo::testing
