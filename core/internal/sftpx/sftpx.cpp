/*
 * Carries out one SFTP operation per call, from listing a folder to a transfer, on an SSH
 * connection opened for it and closed afterwards. Exec opens a Client, which holds the connection,
 * its lock and the SFTP session, and passes the session to the function for the named operation.
 * Files and handles sit in small owners whose destructors clean up on every return, so the order
 * of declaration matters: a remote handle must close before the session is freed. Transfers move
 * chunks through the pipelined reader or writer and report progress by callback. A server error
 * must be read before the next SFTP call can replace it.
 */
#include "sftpx/sftpx.h"

#include <fcntl.h>  // O_* for sftp_open

#include <libssh/sftp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "base/text.h"
#include "base/timeutil.h"
#include "platform/files.h"
#include "sftpx/pipeline.h"
#include "sshx/connection.h"

namespace halvo::sftpx {

namespace {

using sshx::Connection;

// The upper limit for connecting, and also the time-out Exec uses when the caller gives none.
constexpr int kMaxConnectSeconds = 30;

// Null for a code outside the list, which makes SftpError leave out the name in brackets.
const char* StatusText(int code) {
    switch (code) {
        case SSH_FX_EOF: return "SSH_FX_EOF";
        case SSH_FX_NO_SUCH_FILE: return "SSH_FX_NO_SUCH_FILE";
        case SSH_FX_PERMISSION_DENIED: return "SSH_FX_PERMISSION_DENIED";
        case SSH_FX_FAILURE: return "SSH_FX_FAILURE";
        case SSH_FX_BAD_MESSAGE: return "SSH_FX_BAD_MESSAGE";
        case SSH_FX_NO_CONNECTION: return "SSH_FX_NO_CONNECTION";
        case SSH_FX_CONNECTION_LOST: return "SSH_FX_CONNECTION_LOST";
        case SSH_FX_OP_UNSUPPORTED: return "SSH_FX_OP_UNSUPPORTED";
        case SSH_FX_FILE_ALREADY_EXISTS: return "SSH_FX_FILE_ALREADY_EXISTS";
        default: return nullptr;
    }
}

// "step: the server's message (SSH_FX_...)" for a status the server sent,
// else "step: libssh's error text".
Error SftpError(sftp_session sftp, const std::string& step) {
    std::string text;
    const char* e = ssh_get_error(sftp->session);
    if (e) text = e;
    const std::string prefix = "SFTP server: ";
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    if (text.empty()) text = "unknown error";
    // Text and code are both the session's last error, so this function has to run right after the
    // call that failed. A missing file ends up as "stat remote path /x: No such file
    // (SSH_FX_NO_SUCH_FILE)".
    int code = sftp_get_error(sftp);
    if (const char* name = code != SSH_FX_OK ? StatusText(code) : nullptr) text += fmt::format(" ({})", name);
    return Error::New(step + ": " + text);
}

Error LocalError(const std::string& step, int err) { return Error::New(step + ": " + std::strerror(err)); }

// Owns a local descriptor. Close hands back the result for callers that must know whether the data
// was written, and resets fd so that the destructor does not close it a second time.
struct Fd {
    int fd = -1;
    ~Fd() { Close(); }
    int Close() {
        int rc = 0;
        if (fd >= 0) rc = platform::CloseFile(fd);
        fd = -1;
        return rc;
    }
};

// The file a download writes: a new file beside the target, renamed over it
// only once the whole transfer arrived, so a failure never touches the old
// file. Removed when it was not published.
struct PartFile {
    Fd file;
    std::string path;
    bool published = false;
    ~PartFile() {
        // Closed first, because some systems refuse to remove a file that is still open. The path
        // stays empty until a file was really created, so a failed open removes nothing.
        file.Close();
        if (!published && !path.empty()) (void)platform::RemoveFile(path);
    }
};

Status OpenPartFile(const std::string& target, PartFile& part) {
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Beside the target, so that the later rename stays on one file system. For "a.txt" the
        // name looks like "a.txt.0012ab34.part".
        std::string path = fmt::format("{}.{:08x}.part", target, rd());
        // O_EXCL makes the open fail if the name is taken, instead of writing into a file that
        // belongs to another download. The loop then draws a new number, up to 16 times.
        part.file.fd = platform::OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (part.file.fd >= 0) {
            part.path = std::move(path);
            // A replaced file keeps its mode.
            platform::FileInfo old;
            if (platform::StatPath(target, old) == 0 && old.is_regular) (void)platform::SetFileMode(part.file.fd, old.mode);
            return Ok();
        }
        // Only a name clash is worth another try; a missing folder or a lack of rights would fail
        // the same way each time.
        if (errno != EEXIST) return Fail(LocalError("create local file " + target, errno));
    }
    return Fail(LocalError("create local file " + target, EEXIST));
}

// Owns a remote file handle. It must be closed before the session is freed, and after any
// pipelined reader or writer on it is gone.
struct SftpHandle {
    sftp_file f = nullptr;
    ~SftpHandle() { Close(); }
    int Close() {
        int rc = SSH_OK;
        if (f) rc = sftp_close(f);
        f = nullptr;
        return rc;
    }
};

// An open SFTP client on its own connection; the clean-up closes the SFTP
// session, then the connection.
class Client {
public:
    Client(std::shared_ptr<Connection> conn, std::optional<Connection::Lock> lock, sftp_session sftp)
        : conn_(std::move(conn)), lock_(std::move(lock)), sftp_(sftp) {}
    // The session is freed while the lock is still held, since that uses the connection. The lock
    // is let go before the connection closes, the same order as on the failure paths of
    // OpenClient.
    ~Client() {
        if (sftp_) sftp_free(sftp_);
        lock_.reset();
        (void)conn_->Close();
    }
    sftp_session sftp() const { return sftp_; }

private:
    std::shared_ptr<Connection> conn_;
    std::optional<Connection::Lock> lock_;  // held for the whole operation
    sftp_session sftp_;
};

halvo::Result<std::unique_ptr<Client>> OpenClient(const Context& ctx, int connect_timeout, const sshx::Target& target,
                                                  const sshx::ConnectOptions& options) {
    auto conn = Connection::Open(ctx, target, connect_timeout, options, sshx::TcpKeepAlive::kSystemDefault);
    if (!conn) return Fail(conn.error());
    std::optional<Connection::Lock> lock((*conn)->Acquire());
    ssh_session s = lock->session();
    // The session can be null when the connection has closed in the meantime; there is then no
    // libssh error to ask for, and a fixed text is used.
    sftp_session sftp = s ? sftp_new(s) : nullptr;
    if (!sftp) {
        const char* e = s ? ssh_get_error(s) : "connection closed";
        // The text is copied into the error before the clean-up, because e points into memory of
        // the session.
        Error err = Error::New(std::string("start sftp session: ") + (e && *e ? e : "unknown error"));
        lock.reset();
        (void)(*conn)->Close();
        return Fail(err);
    }
    if (sftp_init(sftp) != SSH_OK) {
        // Built before sftp_free, as it reads the code and the text from the session.
        Error err = SftpError(sftp, "start sftp session");
        sftp_free(sftp);
        lock.reset();
        (void)(*conn)->Close();
        return Fail(err);
    }
    // From here on the Client owns all three, and the caller has nothing to release.
    return std::make_unique<Client>(std::move(*conn), std::move(lock), sftp);
}

// The attributes' POSIX mode; the type bits from the type field when the
// permissions came without them.
std::uint32_t PosixMode(sftp_attributes a) {
    std::uint32_t mode = a->permissions;
    // Some servers send only the permission bits. A folder that arrives as 0755 gets its directory
    // bits from the type field, so that the type tests further down work.
    if ((mode & posix_mode::kTypeMask) == 0) {
        switch (a->type) {
            case SSH_FILEXFER_TYPE_DIRECTORY: mode |= posix_mode::kDirectory; break;
            case SSH_FILEXFER_TYPE_SYMLINK: mode |= posix_mode::kSymlink; break;
            case SSH_FILEXFER_TYPE_REGULAR: mode |= posix_mode::kRegular; break;
            default: break;
        }
    }
    return mode;
}

model::SFTPFileEntry FileEntry(const std::string& folder, sftp_attributes a) {
    model::SFTPFileEntry e;
    e.name = a->name ? a->name : "";
    e.path = JoinRemotePath(folder, e.name);
    const std::uint32_t mode = PosixMode(a);
    // The whole type field is compared, not a single bit: POSIX types share bits, and a block
    // device (0060000) contains the directory bit (0040000).
    e.is_dir = (mode & posix_mode::kTypeMask) == posix_mode::kDirectory;
    e.size = static_cast<std::int64_t>(a->size);
    e.mode = ModeText(mode);
    e.modified_at = FormatTime(SysTime(std::chrono::seconds(a->mtime)));
    return e;
}

halvo::Result<Result> ListRemote(sftp_session sftp, const std::string& path) {
    sftp_dir dir = sftp_opendir(sftp, path.c_str());
    if (!dir) return Fail(SftpError(sftp, "read remote folder " + path));
    Result r;
    // Null means either the end of the folder or an error; sftp_dir_eof tells them apart after the
    // loop. Each entry must be freed here, also the skipped "." and "..".
    while (sftp_attributes a = sftp_readdir(sftp, dir)) {
        std::string name = a->name ? a->name : "";
        if (name != "." && name != "..") r.entries.push_back(FileEntry(path, a));
        sftp_attributes_free(a);
    }
    bool eof = sftp_dir_eof(dir);
    // Taken before sftp_closedir, which sends a request of its own and may change the last error.
    Error err = eof ? Error() : SftpError(sftp, "read remote folder " + path);
    sftp_closedir(dir);
    // A listing that broke off is dropped whole and not returned as if it were complete.
    if (!eof) return Fail(err);
    r.message = fmt::format("{} remote entries", r.entries.size());
    return r;
}

// Like MkdirAll: an existing folder is fine, anything else in the way fails.
halvo::Status MakeDirs(sftp_session sftp, const std::string& path) {
    if (path.empty()) return Fail("create remote folder: empty path");
    // sftp_stat follows links, so a link to a folder counts as a folder. This also ends the
    // recursion at the nearest parent that exists.
    if (sftp_attributes a = sftp_stat(sftp, path.c_str())) {
        bool dir = (PosixMode(a) & posix_mode::kTypeMask) == posix_mode::kDirectory;
        sftp_attributes_free(a);
        if (dir) return Ok();
        return Failf("create remote folder {}: not a directory", path);
    }
    // Parent first (strip trailing slashes, then the last element).
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.find_last_of('/');
    // Each step works on a shorter path: "/a/b/c/" leads to "/a/b" and then "/a", where the only
    // slash is at position 0 and the recursion stops. The folders are then made from the top down.
    if (slash != std::string::npos && slash > 0) HALVO_TRY(MakeDirs(sftp, p.substr(0, slash)));
    if (sftp_mkdir(sftp, p.c_str(), 0755) == SSH_OK) return Ok();
    // Saved before the lstat below, which would replace the reason why mkdir failed.
    Error err = SftpError(sftp, "create remote folder " + p);
    // Made meanwhile by someone else: fine.
    if (sftp_attributes a = sftp_lstat(sftp, p.c_str())) {
        bool dir = (PosixMode(a) & posix_mode::kTypeMask) == posix_mode::kDirectory;
        sftp_attributes_free(a);
        if (dir) return Ok();
    }
    return Fail(err);
}

halvo::Result<Result> DeleteRemote(sftp_session sftp, const std::string& path) {
    sftp_attributes a = sftp_stat(sftp, path.c_str());
    if (!a) return Fail(SftpError(sftp, "stat remote path " + path));
    bool dir = (PosixMode(a) & posix_mode::kTypeMask) == posix_mode::kDirectory;
    sftp_attributes_free(a);
    Result r;
    if (dir) {
        // Nothing is removed recursively: a folder that still has entries is refused by the
        // server, and that error is returned.
        if (sftp_rmdir(sftp, path.c_str()) != SSH_OK) return Fail(SftpError(sftp, "remove remote folder " + path));
        r.message = "remote directory deleted";
    } else {
        if (sftp_unlink(sftp, path.c_str()) != SSH_OK) return Fail(SftpError(sftp, "remove remote file " + path));
        r.message = "remote file deleted";
    }
    return r;
}

halvo::Result<Result> UploadFile(const Context& ctx, sftp_session sftp, const Operation& op,
                                 const TransferOptions& opts) {
    Fd local;
    local.fd = platform::OpenFile(op.local_path, O_RDONLY, 0);
    if (local.fd < 0) return Fail(LocalError("open local file " + op.local_path, errno));
    platform::FileInfo info;
    // A failed stat leaves the total at 0, which costs only the percentage; the loop below reads
    // until the file ends and does not rely on the total.
    std::int64_t total = platform::StatFile(local.fd, info) == 0 ? info.size : 0;
    // Checked before the remote file is opened, since that open empties an existing file.
    if (info.is_dir) return Fail(LocalError("read local file " + op.local_path, EISDIR));

    SftpHandle remote;
    remote.f = sftp_open(sftp, op.remote_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!remote.f) return Fail(SftpError(sftp, "create remote file " + op.remote_path));

    ReportProgress(0, total, false, op);
    // OpenSSH refuses messages above 256 KiB.
    const std::uint32_t chunk = std::clamp<std::uint32_t>(opts.chunk_bytes, 1024, 248 * 1024);
    std::vector<char> buf(chunk);
    std::int64_t sent = 0, acked = 0;
    Error err;
    {
        // The block ends the writer's life before remote.Close below. Replies still due would
        // otherwise mix with those libssh waits for.
        PipelinedWriter writer(remote.f, opts.upload_requests);
        // Write returns 0 while there are still free slots; skipping that avoids progress reports
        // that say nothing new.
        auto acknowledge = [&](std::uint64_t n) {
            if (n == 0) return;
            acked += static_cast<std::int64_t>(n);
            ReportProgress(acked, total, false, op);
        };
        while (err.empty()) {
            if (ctx.Done()) {
                err = Error::Wrap("upload " + op.remote_path, ctx.Err());
                break;
            }
            // Reads at an explicit offset, so a short read only gives a smaller chunk and the next
            // one continues after it.
            long long n = platform::ReadAt(local.fd, buf.data(), chunk, sent);
            if (n < 0) {
                err = LocalError("read local file " + op.local_path, errno);
                break;
            }
            if (n == 0) break;
            auto w = writer.Write(static_cast<std::uint64_t>(sent), buf.data(), static_cast<std::uint32_t>(n));
            if (!w) {
                err = w.error();
                break;
            }
            acknowledge(*w);
            // sent counts what was handed over, acked what the server confirmed. With two slots
            // and three chunks, the first two Writes return 0, the third returns the first chunk's
            // length, and the loop below collects the other two.
            sent += n;
        }
        // Nothing counts as uploaded until its status has come; a refused write among the last
        // ones would go unnoticed without this loop.
        while (err.empty() && acked < sent) {
            auto w = writer.WaitOldest();
            if (!w) {
                err = w.error();
                break;
            }
            acknowledge(*w);
        }
        // The writer takes the replies still outstanding after a failure.
    }
    if (!err.empty()) return Fail(err);
    ReportProgress(acked, total, true, op);
    Result r;
    r.message = fmt::format("uploaded {} bytes", acked);
    // Closed by hand rather than by the destructor, because the server can still report a failure
    // at this point.
    if (remote.Close() != SSH_OK) return Fail(SftpError(sftp, "close remote file " + op.remote_path));
    return r;
}

halvo::Result<Result> DownloadFile(const Context& ctx, sftp_session sftp, const Operation& op,
                                   const TransferOptions& opts) {
    SftpHandle remote;
    remote.f = sftp_open(sftp, op.remote_path.c_str(), O_RDONLY, 0);
    if (!remote.f) return Fail(SftpError(sftp, "open remote file " + op.remote_path));
    std::int64_t total = 0;
    // Without a size the total stays 0. Every offset then counts as past the end and the file is
    // fetched one request at a time, which is slower but still complete.
    if (sftp_attributes a = sftp_fstat(remote.f)) {
        total = static_cast<std::int64_t>(a->size);
        sftp_attributes_free(a);
    }
    // Created only after the remote file was opened, so a wrong remote path leaves nothing on the
    // local disk.
    PartFile part;
    HALVO_TRY(OpenPartFile(op.local_path, part));
    Fd& local = part.file;

    ReportProgress(0, total, false, op);
    const std::uint32_t chunk = std::max<std::uint32_t>(opts.chunk_bytes, 1024);
    // At least one request: with a depth of 0 the loop would never start and an empty file would
    // replace the target.
    const int depth = std::max(opts.download_requests, 1);
    // Large enough for each answer, since no request asks for more than chunk bytes.
    std::vector<char> buf(chunk);
    std::int64_t written = 0;
    std::uint64_t next = 0;  // the next offset never asked for
    bool eof = false;
    Error err;
    {
        PipelinedReader reader(remote.f);
        // Ask ahead up to the size the server gave; past it, one request at
        // a time finds the end (or a file that grew).
        auto fill = [&]() -> Status {
            while (!eof && reader.in_flight() < depth) {
                bool past_end = next >= static_cast<std::uint64_t>(total);
                // Example: for 65536 bytes in chunks of 32768, two requests go out and next
                // reaches 65536. Only when both are answered does one more ask at 65536, and its
                // end-of-file answer finishes the loop.
                if (past_end && reader.in_flight() > 0) break;
                HALVO_TRY(reader.Request(next, chunk));
                next += chunk;
            }
            return Ok();
        };
        if (auto st = fill(); !st) err = st.error();
        while (err.empty() && reader.in_flight() > 0) {
            if (ctx.Done()) {
                err = Error::Wrap("download " + op.remote_path, ctx.Err());
                break;
            }
            // The replies to requests made ahead are taken one at a time, and each is written
            // before the next is fetched into the same buffer.
            auto c = reader.TakeOldest(buf.data());
            if (!c) {
                err = c.error();
                break;
            }
            if (c->got == 0) {
                // Stops new requests only; the loop goes on until the answers already due have
                // been taken.
                eof = true;
            } else {
                std::size_t off = 0;
                while (off < c->got) {
                    // A write may take only part of the data, hence the loop. The explicit offset
                    // matters because the rest of a short answer arrives after later chunks.
                    long long w = platform::WriteAt(local.fd, buf.data() + off, c->got - off,
                                                    static_cast<std::int64_t>(c->offset + off));
                    if (w <= 0) {
                        // A write of zero bytes need not set errno, so a value is put there for
                        // the message below; otherwise it could name an old, unrelated error.
                        if (w == 0) errno = EIO;
                        break;
                    }
                    off += static_cast<std::size_t>(w);
                }
                if (off < c->got) {
                    err = LocalError("write local file " + op.local_path, errno);
                    break;
                }
                written += c->got;
                ReportProgress(written, total, false, op);
                // A short answer: ask again for the rest of that range.
                if (c->got < c->asked) {
                    // Example: a chunk of 32768 asked at 98304 in a file of 100000 bytes brings
                    // 1696. The remaining 31072 are asked at 100000, and the answer is the end of
                    // the file.
                    if (auto st = reader.Request(c->offset + c->got, c->asked - c->got); !st) {
                        err = st.error();
                        break;
                    }
                }
            }
            if (auto st = fill(); !st) err = st.error();
        }
    }
    // On this and the later error returns the part file is removed by its destructor, and the old
    // target stays as it was.
    if (!err.empty()) return Fail(err);
    // The close is checked before the rename, as a write error may show up only here and the old
    // file must not be replaced by a damaged one.
    if (local.Close() != 0) return Fail(LocalError("write local file " + op.local_path, errno));
    if (platform::RenameReplacing(part.path, op.local_path) != 0) {
        return Fail(LocalError("create local file " + op.local_path, errno));
    }
    // Set only after the rename worked; from then on the destructor must not remove the path.
    part.published = true;
    // Reported last, so that a listener told of the end finds the file already under its final
    // name.
    ReportProgress(written, total, true, op);
    Result r;
    r.message = fmt::format("downloaded {} bytes", written);
    return r;
}

}  // namespace

// ---- helpers ----

int ConnectTimeoutSeconds(int timeout_seconds) {
    // Gives 30 for 0 or a negative value, 10 for 10, and 30 for 300.
    int t = timeout_seconds >= 1 ? timeout_seconds : kMaxConnectSeconds;
    return std::min(t, kMaxConnectSeconds);
}

// Type letters and special bits come first, then nine permission places. A folder with 0755 gives
// "drwxr-xr-x", a plain file with 0644 "-rw-r--r--", a set-uid file with 4755 "urwxr-xr-x". The
// prefix can be longer than one letter, so the text has no fixed width.
std::string ModeText(std::uint32_t m) {
    std::string out;
    using namespace posix_mode;
    switch (m & kTypeMask) {
        case kDirectory: out += 'd'; break;
        case kSymlink: out += 'L'; break;
        case kBlockDevice: out += 'D'; break;
        case kCharDevice: out += 'D'; break;  // and 'c' below
        case kFifo: out += 'p'; break;
        case kSocket: out += 'S'; break;
        default: break;
    }
    if (m & kSetUid) out += 'u';
    if (m & kSetGid) out += 'g';
    if ((m & kTypeMask) == kCharDevice) out += 'c';
    if (m & kSticky) out += 't';
    // Stands in when neither a type letter nor a special bit was added, as for a plain file.
    if (out.empty()) out = "-";
    const char* rwx = "rwxrwxrwx";
    // Walks from bit 8, read for the owner, down to bit 0, execute for others.
    for (int i = 0; i < 9; ++i) out += (m & (1u << (8 - i))) ? rwx[i] : '-';
    return out;
}

// Works on the text alone and asks no server, so a link before ".." is not followed.
// "/a/./b//../c" becomes "/a/c", "../x/.." becomes ".." and an empty path becomes ".".
std::string CleanPath(const std::string& path) {
    if (path.empty()) return ".";
    const bool rooted = path[0] == '/';
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string el = path.substr(i, j - i);
        i = j + 1;
        if (el.empty() || el == ".") continue;
        if (el == "..") {
            // A ".." removes the element before it, unless that is itself a ".." that had to be
            // kept. At the root it is dropped, so "/.." gives "/"; in a relative path it is kept.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back("..");
            }
            continue;
        }
        parts.push_back(el);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

// The result is cleaned except directly under the root: "/srv/" and "a" give "/srv/a".
std::string JoinRemotePath(const std::string& folder, const std::string& name) {
    if (folder == "/") return "/" + name;
    if (folder.empty()) return CleanPath(name);
    return CleanPath(folder + "/" + name);
}

void ReportProgress(std::int64_t transferred, std::int64_t total, bool done, const Operation& op) {
    // Both a callback and a task id are needed; without either the transfer runs silently.
    if (!op.progress || op.task_id.empty()) return;
    ProgressEvent ev;
    ev.task_id = op.task_id;
    ev.operation = op.name;
    ev.remote_path = op.remote_path;
    ev.local_path = op.local_path;
    ev.bytes_transferred = transferred;
    ev.total_bytes = total;
    ev.percent = 0;
    // Capped because a file that grows during the transfer can pass the total taken at its start.
    // 50 of 200 bytes give 25; an unknown or zero total stays at 0.
    if (total > 0) ev.percent = std::min(100.0, static_cast<double>(transferred) / static_cast<double>(total) * 100);
    if (done && total > 0) ev.percent = 100;
    ev.done = done;
    op.progress(ev);
}

// ---- Exec ----

halvo::Result<Result> ClientExecutor::Exec(const Context& ctx, const sshx::Target& target, const Operation& op,
                                           int timeout_seconds) const {
    const int timeout = timeout_seconds >= 1 ? timeout_seconds : kMaxConnectSeconds;
    // Only the opening of the client gets this limited context. The transfers below receive ctx
    // itself, so a long one is not cut off by the time-out but can still be cancelled.
    const Context tctx = ctx.WithTimeout(std::chrono::seconds(timeout));
    auto client = OpenClient(tctx, ConnectTimeoutSeconds(timeout), target, options_);
    if (!client) return Fail(client.error());
    // Borrowed from the client, which lives until Exec returns; the functions below must not free
    // it.
    sftp_session sftp = (*client)->sftp();
    const std::string& n = op.name;
    if (n == "ls") return ListRemote(sftp, op.remote_path);
    if (n == "mkdir") {
        HALVO_TRY(MakeDirs(sftp, op.remote_path));
        return Result{{}, "remote directory created"};
    }
    if (n == "delete") return DeleteRemote(sftp, op.remote_path);
    if (n == "rename") {
        if (sftp_rename(sftp, op.remote_path.c_str(), op.target_path.c_str()) != SSH_OK)
            return Fail(SftpError(sftp, "rename remote path " + op.remote_path + " to " + op.target_path));
        return Result{{}, "remote path renamed"};
    }
    // The time-out bounds connecting; a transfer runs until it ends (each
    // wait for the server is bounded by the connect time-out).
    if (n == "upload") return UploadFile(ctx, sftp, op, transfer_);
    if (n == "download") return DownloadFile(ctx, sftp, op, transfer_);
    return Failf("unsupported sftp operation {}", Quote(n));
}

}  // namespace halvo::sftpx
