// The standard streams of the core process as byte streams: the request
// loop reads and writes file descriptors (0, 1, 2 or pipes in tests) with
// no text-mode translation on any platform.
#pragma once

#include <cstddef>

#ifndef _WIN32
#include <sys/uio.h>
#endif

namespace halvo::platform {

inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// One piece of a gathered write.
#ifdef _WIN32
struct IoSlice {
    void* iov_base;
    std::size_t iov_len;
};
#else
using IoSlice = iovec;
#endif

// Binary standard streams; a reader that went away does not kill the
// process (no SIGPIPE); a larger pipe buffer for stdout where offered.
void PrepareStandardStreams();

// Reads what is there, up to n bytes: the count, 0 at the end (a closed
// pipe included), -1 with errno set. Retries interrupted reads.
long long ReadStream(int fd, char* buf, std::size_t n);

// Writes every slice in order, updating the slices as bytes go out.
// Allocates nothing. False when the stream failed; what was written stays.
bool WriteAll(int fd, IoSlice* slices, std::size_t count);

}  // namespace halvo::platform
