// Package sftpx: one file operation on a server over SFTP (version 3).
//
// Each Exec opens its own SSH connection (sshx::Connection, with the
// package sshx connecting rules) and SFTP session, runs one operation and
// closes both, on the calling thread. Progress callbacks run on that thread
// too, and the transfer waits for them.
//
// Use from package api:
//
//     sftpx::Operation op{.name = "upload", .remote_path = ..., .local_path = ...,
//                         .task_id = taskId, .progress = sink};
//     auto r = svc.SftpExecutor().Exec(ctx, target, op, in.timeout_seconds);
//     if (!r) ... r.error().message() ...          // failed: no Result
//     else    ... r->message, r->entries ...       // entries only for "ls"
//
// Operations and their messages on success:
//   "ls"       Result.entries = the folder's entries without "." and "..", in
//              the server's order; message "%d remote entries"
//   "mkdir"    like mkdir -p (an existing folder is fine); "remote directory created"
//   "delete"   a folder (symbolic links followed) is removed as a folder, anything
//              else as a file; "remote directory deleted" / "remote file deleted"
//   "rename"   remote_path -> target_path; "remote path renamed"
//   "upload"   local_path -> remote_path (created or emptied); "uploaded %d bytes"
//   "download" remote_path -> local_path, written beside it and renamed over
//              it once complete (a failure leaves it as it was); "downloaded %d bytes"
//   other      error "unsupported sftp operation %q" (after connecting)
// Errors of the platform (SSH, SFTP status, local files) pass through with
// the step first ("open local file /x: No such file or directory").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "model/remote_ops.h"  // SFTPFileEntry
#include "sshx/sshx.h"

namespace halvo::sftpx {

// One progress report of an upload or download.
struct ProgressEvent {
    std::string task_id;
    std::string operation;  // the Operation's name
    std::string remote_path;
    std::string local_path;
    std::int64_t bytes_transferred = 0;
    std::int64_t total_bytes = 0;
    double percent = 0;  // 0 to 100; 0 while total_bytes is 0; exactly 100 when done
    bool done = false;
};
using ProgressFunc = std::function<void(const ProgressEvent&)>;

// What to do. Progress is reported only when task_id is not empty and
// progress is set: once with 0 bytes before the first byte moves, once per
// chunk that reached its destination (a write acknowledged by the server on
// upload, written to the local file on download), and once with done true
// after the last byte; a failed transfer never reports done.
struct Operation {
    std::string name{};         // "ls", "mkdir", "delete", "rename", "upload", "download"
    std::string remote_path{};
    std::string local_path{};   // upload source / download destination
    std::string target_path{};  // the new remote path of a rename
    std::string task_id{};
    ProgressFunc progress{};
};

struct Result {
    std::vector<model::SFTPFileEntry> entries;  // "ls" only
    std::string message;                        // English summary
};

// Anything that runs one SFTP operation on a target. Tests substitute fakes.
class Executor {
public:
    virtual ~Executor() = default;
    // timeout_seconds: 1 or more, else 30. It bounds connecting (at most 30 s
    // of it) and each wait for the server afterwards, not the whole transfer.
    virtual halvo::Result<Result> Exec(const Context& ctx, const sshx::Target& target, const Operation& op,
                                       int timeout_seconds) const = 0;
};

// How transfers use the connection. The defaults are what the service uses;
// the benchmark and tests vary them.
struct TransferOptions {
    std::uint32_t chunk_bytes = 128 * 1024;  // per read or write request (OpenSSH caps messages at 256 KiB)
    int download_requests = 32;              // read requests in flight
    int upload_requests = 16;                // write requests in flight (16 x 128 KiB = sshd's 2 MiB window)
};

// Opens a fresh connection per call. Safe to call from any number of
// threads at once.
class ClientExecutor final : public Executor {
public:
    explicit ClientExecutor(sshx::ConnectOptions options, TransferOptions transfer = {})
        : options_(std::move(options)), transfer_(transfer) {}
    halvo::Result<Result> Exec(const Context& ctx, const sshx::Target& target, const Operation& op,
                               int timeout_seconds) const override;

private:
    sshx::ConnectOptions options_;
    TransferOptions transfer_;
};

// ---- helpers, exposed for tests and the benchmark ----

// The smaller of the time-out (30 when below 1) and 30.
int ConnectTimeoutSeconds(int timeout_seconds);

// The POSIX mode bits as SFTP carries them; the local system's own
// <sys/stat.h> may lack some (Windows) or differ.
namespace posix_mode {
inline constexpr std::uint32_t kTypeMask = 0170000;
inline constexpr std::uint32_t kSocket = 0140000;
inline constexpr std::uint32_t kSymlink = 0120000;
inline constexpr std::uint32_t kRegular = 0100000;
inline constexpr std::uint32_t kBlockDevice = 0060000;
inline constexpr std::uint32_t kDirectory = 0040000;
inline constexpr std::uint32_t kCharDevice = 0020000;
inline constexpr std::uint32_t kFifo = 0010000;
inline constexpr std::uint32_t kSetUid = 04000;
inline constexpr std::uint32_t kSetGid = 02000;
inline constexpr std::uint32_t kSticky = 01000;
}  // namespace posix_mode

// The mode text of a POSIX mode (type bits and permissions): flags
// d a l T L D p S u g c t ? (those set, in this order, else "-"), then
// rwxrwxrwx with "-" for bits not set. 040755 -> "drwxr-xr-x".
std::string ModeText(std::uint32_t posix_mode);

// "/" + name when folder is exactly "/"; else folder + "/" + name cleaned
// as a POSIX path ("/var/log/" + "app.log" -> "/var/log/app.log").
std::string JoinRemotePath(const std::string& folder, const std::string& name);

// POSIX lexical clean: duplicate slashes, "." and ".." resolved, no
// trailing slash; "" -> ".".
std::string CleanPath(const std::string& path);

// Calls op.progress as the progress rules say (nothing without a task id).
void ReportProgress(std::int64_t transferred, std::int64_t total, bool done, const Operation& op);

}  // namespace halvo::sftpx
