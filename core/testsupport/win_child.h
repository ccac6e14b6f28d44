// A child process on Windows with its three standard streams on pipes: the
// part RunProcess and CoreDriver share there.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <functional>
#include <vector>

#include "platform/win32.h"

namespace halvo::testing {

using platform::AppendQuoted;
using platform::Narrow;
using platform::Wide;

// Reads a pipe to its end on a thread of its own, handing each piece to the
// sink, and then (nullptr, 0) for the end.
class PipeReader {
public:
    PipeReader(HANDLE pipe, std::function<void(const char*, std::size_t)> sink);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    // Waits for the end of the stream; after `ms`, when given, the read is
    // cancelled (a process the child left behind may hold the pipe open).
    void Join(DWORD ms = INFINITE);

private:
    static DWORD WINAPI Main(void* self);
    HANDLE pipe_;
    std::function<void(const char*, std::size_t)> sink_;
    HANDLE thread_ = nullptr;
};

class WinChild {
public:
    // Starts argv (argv[0] searched on PATH, with .exe added; a .cmd or .bat
    // runs through cmd.exe) with this process's environment plus `env`.
    // Throws std::runtime_error when it cannot start.
    WinChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
    ~WinChild();
    WinChild(const WinChild&) = delete;
    WinChild& operator=(const WinChild&) = delete;

    // Writes all of it; false when the child no longer reads.
    bool Write(const char* data, std::size_t n);
    void CloseInput();
    HANDLE Output() const { return out_; }
    HANDLE Error() const { return err_; }
    // The exit code, or nullopt when it still runs after `ms`.
    std::optional<int> Wait(DWORD ms);
    void Kill();
    long PeakResidentKiB() const;
    int Pid() const { return static_cast<int>(pid_); }

private:
    HANDLE process_ = nullptr;
    HANDLE in_ = nullptr, out_ = nullptr, err_ = nullptr;
    DWORD pid_ = 0;
};

}  // namespace halvo::testing
