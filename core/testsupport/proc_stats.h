// What a process holds, read from /proc: descriptors, TCP connections to a
// port, children, resident memory.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace halvo::testing {

// Entries of /proc/PID/fd.
int OpenFdCount(pid_t pid);
// Entries of /proc/PID/task: its threads.
int ThreadCount(pid_t pid);
// The process's TCP sockets whose peer is `port` (any address), each once
// however many descriptors it is open under.
int TcpConnectionsTo(pid_t pid, int port);
// The local ports of those sockets.
std::vector<int> LocalPortsOfConnectionsTo(pid_t pid, int port);
// Processes whose parent is `parent`.
int ChildCount(pid_t parent);
// VmRSS in KiB; 0 when the process is gone.
long ResidentKiB(pid_t pid);
// RssAnon in KiB: the process's own memory (heap, stacks), without the
// pages of its program and libraries, which fill in as code runs for the
// first time and are shared with other processes.
long AnonymousKiB(pid_t pid);
// VmHWM (the peak resident size so far) in KiB; 0 when the process is gone.
long PeakResidentKiB(pid_t pid);

}  // namespace halvo::testing
