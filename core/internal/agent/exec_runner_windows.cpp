// The default process runner on Windows.
//
// Each child runs in a job object that is killed as a whole on cancel, so
// whatever it started goes too and the pipes close. Only the three pipe ends
// are inherited (an explicit handle list). npm installs tools as .cmd shims,
// which CreateProcessW cannot start: they run through cmd.exe /c.
//
// Error texts of Run:
//   "start <program>: <reason>"      the program could not be started
//   "exit status <n>"                it exited with a non-zero code
//   "context canceled" / "context deadline exceeded"
//                                    the context ended and the job was killed
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "agent/cli.h"
#include "base/text.h"
#include "platform/win32.h"

namespace halvo::agent {

namespace {

using platform::AppendQuoted;
using platform::Narrow;
using platform::Wide;

constexpr DWORD kContextPollMs = 20;

std::wstring EnvVar(const wchar_t* name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring v(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(name, v.data(), n);
    v.resize(got);
    return v;
}

std::string SystemMessage(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
    if (buf) ::LocalFree(buf);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) text.pop_back();
    return Narrow(text);
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() {
        if (h_) ::CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

bool IsAbsolute(const std::wstring& p) {
    if (p.size() >= 3 && std::iswalpha(p[0]) && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) return true;
    return p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/');
}

bool IsFile(const std::wstring& p) {
    const DWORD a = ::GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

std::vector<std::wstring> PathExts() {
    std::wstring v = EnvVar(L"PATHEXT");
    if (v.empty()) v = L".COM;.EXE;.BAT;.CMD";
    std::vector<std::wstring> out;
    std::size_t start = 0;
    while (start <= v.size()) {
        const auto semi = v.find(L';', start);
        std::wstring e = v.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
        if (!e.empty()) out.push_back(Lower(e[0] == L'.' ? e : L"." + e));
        if (semi == std::wstring::npos) break;
        start = semi + 1;
    }
    return out;
}

std::wstring Extension(const std::wstring& path) {
    const auto sep = path.find_last_of(L"\\/");
    const auto dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep)) return {};
    return Lower(path.substr(dot));
}

// The file itself when it has one of the executable extensions, else the
// first of it with each extension appended.
std::optional<std::wstring> FindExecutable(const std::wstring& base, const std::vector<std::wstring>& exts) {
    const std::wstring ext = Extension(base);
    if (!ext.empty() && std::find(exts.begin(), exts.end(), ext) != exts.end() && IsFile(base)) return base;
    for (const auto& e : exts) {
        if (IsFile(base + e)) return base + e;
    }
    return std::nullopt;
}

bool HasSeparator(const std::string& s) { return s.find_first_of("\\/:") != std::string::npos; }

// cmd.exe expands %VAR% and ends quoting at '"' even inside quotes; such
// arguments cannot be passed to a batch file safely and are refused.
bool SafeForBatch(const std::wstring& arg) { return arg.find_first_of(L"%\"\r\n") == std::wstring::npos; }

// Writes the standard input on a thread of its own.
struct StdinWriter {
    HANDLE pipe;
    const std::string* text;
    std::atomic<bool> stop;
    static DWORD WINAPI Main(void* self) {
        auto* w = static_cast<StdinWriter*>(self);
        std::size_t written = 0;
        while (!w->stop && written < w->text->size()) {
            DWORD n = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(w->text->size() - written, 1 << 20));
            if (!::WriteFile(w->pipe, w->text->data() + written, chunk, &n, nullptr)) break;
            written += n;
        }
        // The child sees the end of its input.
        ::CloseHandle(w->pipe);
        w->pipe = nullptr;
        return 0;
    }
};

class ExecRunner final : public Runner {
public:
    std::optional<std::string> LookPath(const std::string& name) override {
        if (name.empty()) return std::nullopt;
        const auto exts = PathExts();
        if (HasSeparator(name)) {
            auto found = FindExecutable(Wide(name), exts);
            return found ? std::optional<std::string>(Narrow(*found)) : std::nullopt;
        }
        const std::wstring path = EnvVar(L"PATH");
        std::size_t start = 0;
        while (start <= path.size()) {
            const auto semi = path.find(L';', start);
            std::wstring dir = path.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
            if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
            // Empty and relative entries would search the current folder.
            if (IsAbsolute(dir)) {
                if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
                if (auto found = FindExecutable(dir + Wide(name), exts)) return Narrow(*found);
            }
            if (semi == std::wstring::npos) break;
            start = semi + 1;
        }
        return std::nullopt;
    }

    std::pair<RunOutput, Status> Run(const Context& ctx, const std::string& program,
                                     const std::vector<std::string>& args, const std::string& stdin_text) override {
        RunOutput out;
        if (ctx.Done()) return {std::move(out), Fail(ctx.Err())};
        auto startError = [&](const std::string& why) {
            return std::pair<RunOutput, Status>{std::move(out), Failf("start {}: {}", program, why)};
        };

        std::wstring path = Wide(program);
        if (!HasSeparator(program)) {
            auto found = LookPath(program);
            if (!found) return startError("executable file not found in %PATH%");
            path = Wide(*found);
        }

        std::wstring application, cmdline;
        const std::wstring ext = Extension(path);
        if (ext == L".cmd" || ext == L".bat") {
            std::wstring inner;
            AppendQuoted(inner, path);
            for (const auto& a : args) {
                const std::wstring w = Wide(a);
                if (!SafeForBatch(w)) return startError("argument not allowed for a batch file");
                inner += L" \"" + w + L"\"";
            }
            application = EnvVar(L"ComSpec");
            if (application.empty()) application = EnvVar(L"SystemRoot") + L"\\System32\\cmd.exe";
            cmdline = L"cmd.exe /d /e:off /v:off /s /c \"" + inner + L"\"";
        } else {
            application = path;
            AppendQuoted(cmdline, path);
            for (const auto& a : args) AppendQuoted(cmdline, Wide(a));
        }

        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        HANDLE r = nullptr, w = nullptr;
        Handle inR, inW, outR, outW, errR, errW;
        if (!::CreatePipe(&r, &w, &sa, 0)) return startError(SystemMessage(::GetLastError()));
        inR = Handle(r);
        inW = Handle(w);
        if (!::CreatePipe(&r, &w, &sa, 0)) return startError(SystemMessage(::GetLastError()));
        outR = Handle(r);
        outW = Handle(w);
        if (!::CreatePipe(&r, &w, &sa, 0)) return startError(SystemMessage(::GetLastError()));
        errR = Handle(r);
        errW = Handle(w);
        // Our ends stay with us.
        ::SetHandleInformation(inW.get(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(outR.get(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(errR.get(), HANDLE_FLAG_INHERIT, 0);

        HANDLE inherit[3] = {inR.get(), outW.get(), errW.get()};
        SIZE_T attrSize = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
        std::vector<unsigned char> attrBuf(attrSize);
        auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
        if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) ||
            !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof(inherit), nullptr,
                                         nullptr)) {
            return startError(SystemMessage(::GetLastError()));
        }
        struct AttrGuard {
            LPPROC_THREAD_ATTRIBUTE_LIST a;
            ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
        } attrGuard{attrs};

        Handle job(::CreateJobObjectW(nullptr, nullptr));
        if (!job) return startError(SystemMessage(::GetLastError()));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));

        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof(si);
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = inR.get();
        si.StartupInfo.hStdOutput = outW.get();
        si.StartupInfo.hStdError = errW.get();
        si.lpAttributeList = attrs;
        PROCESS_INFORMATION pi{};
        // Suspended until it is in the job, so nothing it starts escapes.
        if (!::CreateProcessW(application.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                              CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                                  CREATE_NO_WINDOW,
                              nullptr, nullptr, &si.StartupInfo, &pi)) {
            return startError(SystemMessage(::GetLastError()));
        }
        Handle process(pi.hProcess), thread(pi.hThread);
        if (!::AssignProcessToJobObject(job.get(), process.get())) {
            const DWORD err = ::GetLastError();
            ::TerminateProcess(process.get(), 1);
            return startError(SystemMessage(err));
        }
        ::ResumeThread(thread.get());
        inR.reset();
        outW.reset();
        errW.reset();

        // Anonymous pipes have no overlapped mode: one thread per stream,
        // each signalling an event when its stream ends.
        Handle outDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        Handle errDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // Drained to the end; only the first kMaxRunOutput bytes are kept.
        BoundedText outText(kMaxRunOutput), errText(kMaxRunOutput);
        auto drain = [](HANDLE pipe, BoundedText* into, HANDLE done) {
            char buf[65536];
            DWORD n = 0;
            while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) into->Append(std::string_view(buf, n));
            ::SetEvent(done);
        };
        std::thread outReader(drain, outR.get(), &outText, outDone.get());
        std::thread errReader(drain, errR.get(), &errText, errDone.get());
        // The writer is a native thread so a write that nobody reads can be
        // cancelled once the run is over.
        StdinWriter feed{inW.get(), &stdin_text, {}};
        (void)inW.release();  // the writer closes it
        Handle writer(::CreateThread(nullptr, 0, &StdinWriter::Main, &feed, 0, nullptr));
        if (!writer) {
            // No thread: give the child an empty input rather than none.
            ::CloseHandle(feed.pipe);
            feed.pipe = nullptr;
        }

        // The process and both streams, unless the context ends first.
        HANDLE waits[3] = {process.get(), outDone.get(), errDone.get()};
        bool killed = false;
        while (::WaitForMultipleObjects(3, waits, TRUE, kContextPollMs) == WAIT_TIMEOUT) {
            if (ctx.Done()) {
                ::TerminateJobObject(job.get(), 1);
                killed = true;
                break;
            }
        }
        if (killed) {
            // Every process of the job is gone, so the pipes close.
            ::WaitForMultipleObjects(3, waits, TRUE, INFINITE);
        }
        if (writer) {
            feed.stop = true;
            do {
                ::CancelSynchronousIo(writer.get());
            } while (::WaitForSingleObject(writer.get(), 10) == WAIT_TIMEOUT);
        }
        outReader.join();
        errReader.join();
        out.stdout_text = outText.Take();
        out.stderr_text = errText.Take();
        if (killed) return {std::move(out), Fail(ctx.Err())};
        DWORD code = 0;
        ::GetExitCodeProcess(process.get(), &code);
        if (code != 0) return {std::move(out), Failf("exit status {}", code)};
        return {std::move(out), Ok()};
    }
};

}  // namespace

std::shared_ptr<Runner> DefaultRunner() {
    static const auto runner = std::make_shared<ExecRunner>();
    return runner;
}

}  // namespace halvo::agent
