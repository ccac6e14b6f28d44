// Fake claude and codex tools (fake_cli.sh) in a folder of their own, with
// queued answers and a log of every call.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testsupport.h"

namespace halvo::testing {

class FakeCli {
public:
    // bin/claude and bin/codex.
    FakeCli();

    // Another copy of the fake under this file name (e.g. "CODEX.CMD").
    std::string AddTool(const std::string& name);
    std::string Path(const std::string& name) const { return bin_ + "/" + name; }
    const std::string& Bin() const { return bin_; }
    // The search path every test uses: the fakes, then the system.
    // Inline: <windows.h> renames SearchPath in the files that include it.
    std::string SearchPath() const {
#ifdef _WIN32
        // The system's folders are the inherited ones (a core started
        // with less would not find its DLLs).
        const char* path = std::getenv("PATH");
        return bin_ + ";" + (path ? path : "");
#else
        return bin_ + ":/usr/bin:/bin";
#endif
    }

    // ok, fail, hang, big or empty; for every tool or for one name.
    void SetMode(const std::string& mode, const std::string& name = "");
    void Queue(const std::string& answer);

    struct Call {
        std::vector<std::string> argv;  // the tool's name first
        std::string stdin_text;
        std::string cwd;
        std::string outmode;  // permissions of Codex's -o file
    };
    int Calls() const;
    Call GetCall(int n) const;  // counted from 1
    // The process hang mode leaves holding the pipes.
    std::optional<int> GrandchildPid() const;

private:
    TempDir dir_;
    std::string bin_, state_;
    int queued_ = 0;
};

// True while the process exists and is not a zombie.
bool ProcessAlive(int pid);

}  // namespace halvo::testing
