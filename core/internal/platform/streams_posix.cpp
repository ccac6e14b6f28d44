#include "platform/streams.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace halvo::platform {

void PrepareStandardStreams() {
    ::signal(SIGPIPE, SIG_IGN);
#ifdef F_SETPIPE_SZ
    // A long list goes to the reader in one piece instead of 64 KiB turns
    // of writer and reader; refused or not a pipe: the default stays.
    (void)::fcntl(kStdout, F_SETPIPE_SZ, 1 << 20);
#endif
}

long long ReadStream(int fd, char* buf, std::size_t n) {
    ssize_t r;
    do {
        r = ::read(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool WriteAll(int fd, IoSlice* iov, std::size_t count) {
    std::size_t first = 0;
    while (first < count && iov[first].iov_len == 0) ++first;
    while (first < count) {
        const int n_iov = static_cast<int>(std::min<std::size_t>(count - first, IOV_MAX));
        const ssize_t n = ::writev(fd, iov + first, n_iov);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (auto left = static_cast<std::size_t>(n); left > 0;) {
            const std::size_t take = std::min(left, iov[first].iov_len);
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + take;
            iov[first].iov_len -= take;
            left -= take;
            if (iov[first].iov_len == 0) ++first;
        }
        while (first < count && iov[first].iov_len == 0) ++first;
    }
    return true;
}

}  // namespace halvo::platform
