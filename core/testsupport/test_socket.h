// The few TCP socket calls the tests' own servers make (the fake chat
// server, the SSH tests' relay), for BSD sockets and for winsock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvo::testing::test_socket {

using Fd = std::intptr_t;  // a SOCKET on Windows
constexpr Fd kNone = -1;

// A listening TCP socket on `host` (an IPv4 or IPv6 literal) with a free
// port, put in `port`; kNone on failure.
Fd Listen(const std::string& host, int& port);
inline Fd ListenLoopback(int& port) { return Listen("127.0.0.1", port); }
// A connection waiting within `ms`, with Nagle off; kNone when none came.
Fd Accept(Fd listener, int ms);
// A blocking connection to 127.0.0.1:port; kNone on failure.
Fd ConnectLoopback(int port);
// 1 when the socket can be read (or the peer left) within `ms`, 0 when not,
// -1 on an error.
int WaitReadable(Fd fd, int ms);
// The same for several: sets ready[i]; the number ready, 0 or -1.
int WaitAnyReadable(const Fd* fds, bool* ready, std::size_t count, int ms);
// Like recv/send (never raising SIGPIPE); -1 on an error.
long Receive(Fd fd, char* buf, std::size_t n);
long Send(Fd fd, const char* data, std::size_t n);
// Ends both directions.
void Shutdown(Fd fd);
void Close(Fd fd);

}  // namespace halvo::testing::test_socket
