// A child for the Windows runner's tests.
//   args             prints each argument on a line of its own
//   cat CODE         copies standard input to standard output, writes "err"
//                    to standard error and exits with CODE
//   hold DIR [spawn] writes DIR\<pid>.pid and waits for ever holding its
//                    standard streams; with spawn it first starts another
//                    hold DIR (a grandchild of whoever started the script)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "args") {
        // Lines end in LF, not the C runtime's CR LF.
        _setmode(_fileno(stdout), _O_BINARY);
        for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
        return 0;
    }
    if (mode == "cat" && argc == 3) {
        HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        char buf[65536];
        DWORD n = 0, wrote = 0;
        while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) ::WriteFile(out, buf, n, &wrote, nullptr);
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "err", 3, &wrote, nullptr);
        return std::atoi(argv[2]);
    }
    if (mode == "hold" && argc >= 3) {
        if (argc == 4 && std::strcmp(argv[3], "spawn") == 0) {
            char self[MAX_PATH];
            ::GetModuleFileNameA(nullptr, self, MAX_PATH);
            std::string cmd = std::string("\"") + self + "\" hold \"" + argv[2] + "\"";
            STARTUPINFOA si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            // Inherits the standard streams, so it holds the runner's pipes too.
            if (!::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 3;
            ::CloseHandle(pi.hThread);
            ::CloseHandle(pi.hProcess);
        }
        const std::string file = std::string(argv[2]) + "\\" + std::to_string(::GetCurrentProcessId()) + ".pid";
        if (FILE* f = std::fopen(file.c_str(), "w")) std::fclose(f);
        ::Sleep(INFINITE);
    }
    return 2;
}
