#include "platform/streams.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "platform/win32_errno.h"

namespace halvo::platform {

namespace {
HANDLE Handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool WriteBytes(HANDLE h, const char* p, std::size_t n) {
    while (n > 0) {
        DWORD done = 0;
        const DWORD ask = static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n);
        if (!::WriteFile(h, p, ask, &done, nullptr) || done == 0) return false;
        p += done;
        n -= done;
    }
    return true;
}
}  // namespace

void PrepareStandardStreams() {
    // The C runtime would turn each line feed into CR LF and stop reading
    // at a Ctrl-Z; the protocol is bytes. Reads and writes below go to the
    // system handles anyway; this keeps any stray stdio use binary too.
    for (int fd : {kStdin, kStdout, kStderr}) (void)_setmode(fd, _O_BINARY);
}

long long ReadStream(int fd, char* buf, std::size_t n) {
    HANDLE h = Handle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n);
    if (!::ReadFile(h, buf, ask, &got, nullptr)) {
        const DWORD e = GetLastError();
        // The writer closed its end of the pipe: the end of the input.
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;
        errno = detail::ErrnoOf(e);
        return -1;
    }
    return got;
}

bool WriteAll(int fd, IoSlice* slices, std::size_t count) {
    HANDLE h = Handle(fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Small pieces are gathered so that a line usually leaves in one write.
    char gather[16 * 1024];
    std::size_t used = 0;
    auto flush = [&] {
        bool ok = WriteBytes(h, gather, used);
        used = 0;
        return ok;
    };
    for (std::size_t i = 0; i < count; ++i) {
        IoSlice& s = slices[i];
        const char* p = static_cast<const char*>(s.iov_base);
        if (s.iov_len <= sizeof gather - used) {
            std::memcpy(gather + used, p, s.iov_len);
            used += s.iov_len;
        } else {
            if (!flush()) return false;
            if (s.iov_len <= sizeof gather) {
                std::memcpy(gather, p, s.iov_len);
                used = s.iov_len;
            } else if (!WriteBytes(h, p, s.iov_len)) {
                return false;
            }
        }
        s.iov_base = const_cast<char*>(p) + s.iov_len;
        s.iov_len = 0;
    }
    return flush();
}

}  // namespace halvo::platform
