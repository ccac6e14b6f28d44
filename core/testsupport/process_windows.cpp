// Processes and the environment on Windows: CreateProcessW with pipes,
// _putenv_s.
#include "testsupport.h"

#include "core_driver.h"
#include "fake_cli.h"
#include "win_child.h"

// Must come before psapi.h: version 2 maps GetProcessMemoryInfo to the function in kernel32, so
// psapi.lib need not be linked.
#define PSAPI_VERSION 2
#include <psapi.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <stdexcept>

namespace halvo::testing {

// The order matters for an empty value: the first call removes the variable from both the C
// runtime and the Win32 block, and the second puts it back in the block as empty. The other way
// round it would end up removed.
void SetEnv(const std::string& name, const std::string& value) {
    // _putenv_s treats an empty value as a removal; the Win32 block keeps it.
    ::_putenv_s(name.c_str(), value.c_str());
    ::SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

void UnsetEnv(const std::string& name) {
    ::_putenv_s(name.c_str(), "");
    ::SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
}

int ProcessId() { return ::_getpid(); }
bool MakePipe(int fds[2]) { return ::_pipe(fds, 1 << 16, _O_BINARY) == 0; }

namespace {

// Windows compares variable names without case.
struct NoCase {
    // Two names count as the same key when neither sorts before the other, so "Path" and "PATH"
    // share one map entry. The casts keep bytes above 127 from turning into negative arguments.
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::towupper(static_cast<unsigned char>(x)) < std::towupper(static_cast<unsigned char>(y));
        });
    }
};

// Decides whether WinChild has to go through cmd.exe. The case of the extension does not matter:
// "run.CMD" counts as a batch file. The length check keeps size() - 4 from wrapping round.
bool IsBatch(const std::string& program) {
    if (program.size() < 4) return false;
    std::string ext = program.substr(program.size() - 4);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".cmd" || ext == ".bat";
}

std::string Win32Error(DWORD code) { return "error " + std::to_string(code); }

}  // namespace

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
    // With NoCase, a "PATH" in extra replaces the value of an inherited "Path", though the entry
    // keeps the spelling it was first stored with.
    std::map<std::string, std::string, NoCase> merged;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
            // Searching from index 1 steps over a leading equals sign, so "=C:=C:\\work" is split
            // at index 3 into the name "=C:" and the value "C:\\work".
            const std::string kv = Narrow(e);
            // Entries such as "=C:=C:\\" name the current folder per drive.
            const auto eq = kv.find('=', 1);
            if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [k, v] : extra) merged[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
    return out;
}

// The thread starts inside the constructor and uses this object, so pipe_ and sink_ have to be set
// first. The sink runs on that thread; whatever it captures must outlive the reader.
PipeReader::PipeReader(HANDLE pipe, std::function<void(const char*, std::size_t)> sink)
    : pipe_(pipe), sink_(std::move(sink)) {
    thread_ = ::CreateThread(nullptr, 0, &PipeReader::Main, this, 0, nullptr);
    if (!thread_) throw std::runtime_error("CreateThread failed");
}

PipeReader::~PipeReader() {
    Join();
    ::CloseHandle(thread_);
}

// Reads until the pipe ends, fails or is cancelled, then calls the sink once with a null pointer
// and zero length to mark the end. A sink must therefore accept null.
DWORD WINAPI PipeReader::Main(void* self) {
    auto* r = static_cast<PipeReader*>(self);
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(r->pipe_, buf, sizeof buf, &n, nullptr) && n > 0) r->sink_(buf, n);
    r->sink_(nullptr, 0);
    return 0;
}

// Waits up to ms for the reader to finish by itself, then cancels its blocking read. The cancel is
// repeated every 10 ms because it has no effect when the thread happens to be between two reads.
// Joining again after the end returns at once.
void PipeReader::Join(DWORD ms) {
    if (::WaitForSingleObject(thread_, ms) != WAIT_TIMEOUT) return;
    do {
        ::CancelSynchronousIo(thread_);
    } while (::WaitForSingleObject(thread_, 10) == WAIT_TIMEOUT);
}

WinChild::WinChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    if (argv.empty()) throw std::runtime_error("no program");
    std::wstring cmdline;
    if (IsBatch(argv[0])) {
        // cmd.exe /s /c takes the rest of the line, quotes and all.
        std::wstring inner;
        for (const auto& a : argv) AppendQuoted(inner, Wide(a));
        // With /s, cmd.exe strips the outer pair of quotes and leaves those around the arguments
        // alone; /d skips AutoRun commands.
        cmdline = L"cmd.exe /d /s /c \"" + inner + L"\"";
    } else {
        for (const auto& a : argv) AppendQuoted(cmdline, Wide(a));
    }
    // The block is a run of null-terminated entries closed by one more null, as in A=1, null, B=2,
    // null, null.
    std::wstring block;
    for (const auto& kv : MergedEnvironment(env)) {
        block += Wide(kv);
        block += L'\0';
    }
    block += L'\0';

    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
    if (!::CreatePipe(&childIn, &in_, &sa, 0) || !::CreatePipe(&out_, &childOut, &sa, 0) ||
        !::CreatePipe(&err_, &childErr, &sa, 0)) {
        throw std::runtime_error("CreatePipe: " + Win32Error(::GetLastError()));
    }
    // The parent's ends are not for children: a process holding a copy of the write end of stdin
    // would keep the child from seeing the end of its input.
    for (HANDLE ours : {in_, out_, err_}) ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

    // Only the three pipe ends are inherited: tests start processes from
    // several threads at once, and a child must not keep another's pipes open.
    HANDLE inherit[3] = {childIn, childOut, childErr};
    // The first call reports the size the list needs. The list refers to the inherit array, which
    // has to stay in place until the process is created.
    SIZE_T attrSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<unsigned char> attrBuf(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    ::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize);
    ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof(inherit), nullptr,
                                nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = childIn;
    si.StartupInfo.hStdOutput = childOut;
    si.StartupInfo.hStdError = childErr;
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to the command line, hence the mutable buffer. Inheritance must be
    // TRUE for the handle list to work.
    const BOOL ok = ::CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, TRUE,
                                     CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                                     block.data(), nullptr, &si.StartupInfo, &pi);
    // Read at once, because the cleanup calls that follow may change the last error.
    const DWORD err = ::GetLastError();
    ::DeleteProcThreadAttributeList(attrs);
    // Closed whether or not the start succeeded: while the parent held the write ends, its readers
    // would not see the end of the output.
    for (HANDLE theirs : {childIn, childOut, childErr}) ::CloseHandle(theirs);
    if (!ok) {
        for (HANDLE ours : {in_, out_, err_}) ::CloseHandle(ours);
        throw std::runtime_error("CreateProcessW " + argv[0] + ": " + Win32Error(err));
    }
    ::CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
}

// Closing the handles does not stop the process. Readers on the output pipes have to be finished
// before this runs.
WinChild::~WinChild() {
    if (in_) ::CloseHandle(in_);
    ::CloseHandle(out_);
    ::CloseHandle(err_);
    ::CloseHandle(process_);
}

// Sends at most 1 MiB per call and goes on from what was taken. It blocks while the pipe is full.
// False means a failed write, or data left over after the input was closed.
bool WinChild::Write(const char* data, std::size_t n) {
    while (n > 0 && in_) {
        DWORD wrote = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20));
        if (!::WriteFile(in_, data, chunk, &wrote, nullptr)) return false;
        data += wrote;
        n -= wrote;
    }
    return n == 0;
}

void WinChild::CloseInput() {
    if (in_) ::CloseHandle(in_);
    in_ = nullptr;
}

// Empty when the time runs out or the wait fails. Codes above the int range turn negative:
// 0xC0000005 becomes -1073741819.
std::optional<int> WinChild::Wait(DWORD ms) {
    if (::WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}

// TerminateProcess returns before the process is gone, so the wait makes sure that it has ended,
// with exit code 1.
void WinChild::Kill() {
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
}

// Also works after the exit, as long as process_ is open. A failed query gives 0.
long WinChild::PeakResidentKiB() const {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (!::GetProcessMemoryInfo(process_, &pmc, sizeof pmc)) return 0;
    return static_cast<long>(pmc.PeakWorkingSetSize / 1024);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& env, double timeout_seconds) {
    ProcessResult r;
    std::optional<WinChild> child;
    try {
        child.emplace(argv, env);
    } catch (const std::exception& e) {
        // The same code the POSIX version gives for a program that cannot be run, here with the
        // reason in err.
        r.exit_code = 127;
        r.err = e.what();
        return r;
    }
    // Output is read while the input is written: a child may answer before
    // it has read everything.
    PipeReader out(child->Output(), [&r](const char* p, std::size_t n) { r.out.append(p ? p : "", n); });
    PipeReader err(child->Error(), [&r](const char* p, std::size_t n) { r.err.append(p ? p : "", n); });
    // Writing has its own thread, because a child that does not read would otherwise hold up the
    // timeout below.
    std::thread writer([&] {
        (void)child->Write(input.data(), input.size());
        child->CloseInput();
    });
    auto code = child->Wait(static_cast<DWORD>(timeout_seconds * 1000));
    if (!code) {
        child->Kill();
        code = child->Wait(INFINITE);
    }
    // A blocked write fails once no process holds the read end, which lets the writer finish.
    writer.join();
    // A process started by the child may still hold the output pipe open; after 5 seconds the read
    // is cancelled and what has arrived is kept.
    out.Join(5000);
    err.Join(5000);
    r.exit_code = *code;
    r.max_rss_kib = child->PeakResidentKiB();
    return r;
}

bool ProcessAlive(int pid) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    // A process object can outlive its process while someone holds a handle, so opening it proves
    // nothing; it is signalled once the process has ended.
    const bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return alive;
}

}  // namespace halvo::testing
