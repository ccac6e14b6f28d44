/*
 * Reads, appends, replaces and publishes files through raw descriptors, with a thin layer hiding
 * the Windows and POSIX calls. PathError words single-path failures and ties a missing file to
 * ErrFileNotExist, which RemoveFileIfExists relies on. An atomic write flows through MakeDirs,
 * CreateTempFile, then Write, Sync and Close on the TempFile, and ends in a rename over the
 * target. TempFile owns its descriptor but leaves the file on disk unless Discard is called. errno
 * is taken before any clean-up call that could change it.
 */
#include "credential/file_util.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>
#include <wchar.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace halvo::credential {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
bool IsSep(char c) { return c == '\\' || c == '/'; }
#else
constexpr char kSep = '/';
bool IsSep(char c) { return c == '/'; }
#endif

std::string SystemText(int err) {
    std::string text = std::generic_category().message(err);
    // Lowercases a leading capital so the text reads on after "op path: ", as in "No such file" to
    // "no such file"; text that starts with two capitals is kept.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}


// Eight random bytes give sixteen hex digits, zero-padded so that byte 0x0a prints as "0a". The
// name need not be unique, since CreateTempFile tries again on a clash.
std::string RandomSuffix() {
    unsigned char b[8];
    if (!RandomBytes(b, sizeof b)) {
        // Fall back to something unique enough; the exclusive create still guards against clashes.
        static std::atomic<unsigned long long> counter{0};
        return fmt::format("{}", counter.fetch_add(1) ^ reinterpret_cast<std::uintptr_t>(&counter));
    }
    return fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                       b[7]);
}

}  // namespace

fs::path ToFsPath(std::string_view utf8) {
    // Going through char8_t makes the path class read the bytes as UTF-8 on every platform; a
    // plain char string would be read in the native narrow encoding, which on Windows need not be
    // UTF-8.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string FromFsPath(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

Error PathError(std::string_view op, std::string_view path, int err) {
    std::string text = fmt::format("{} {}: {}", op, path, SystemText(err));
    // Only ENOENT carries the sentinel as its cause, so callers can test for a missing file with
    // Is instead of comparing text.
    if (err == ENOENT) return Error::WithCause(std::move(text), ErrFileNotExist());
    return Error::New(std::move(text));
}

Error PathError(std::string_view op, std::string_view path, const std::error_code& ec) {
    // Compares with the portable condition, so a Windows code for a missing file also ends up as
    // ENOENT and gets the sentinel.
    if (ec == std::errc::no_such_file_or_directory) return PathError(op, path, ENOENT);
    // errno values read the same everywhere; Windows' own codes (the system
    // category there) keep the system's text.
    bool is_errno = ec.category() == std::generic_category();
#ifndef _WIN32
    // On POSIX the system category holds errno values too, so they can take the same route.
    is_errno = is_errno || ec.category() == std::system_category();
#endif
    if (is_errno) return PathError(op, path, ec.value());
    return Error::New(fmt::format("{} {}: {}", op, path, ec.message()));
}

std::string GetEnv(const char* name) { return platform::GetEnv(name); }

namespace {

// Binary, not inherited; created owner-only for a mode of 0600.
int OpenFile(const std::string& path, int flags, int mode) { return platform::OpenFile(path, flags, mode); }

#ifdef _WIN32
int CloseFd(int fd) { return _close(fd); }
long long WriteFd(int fd, const char* p, std::size_t n) {
    // _write takes an unsigned count but returns an int, so one call is capped at 0x40000000
    // bytes. A larger request comes back as a short write, which is why callers loop.
    return _write(fd, p, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
}
long long ReadFd(int fd, unsigned char* p, std::size_t n) {
    // Same cap as for writing; readers carry on until a read returns 0.
    return _read(fd, p, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
}
int SyncFd(int fd) { return _commit(fd); }
#else
int CloseFd(int fd) { return ::close(fd); }
long long WriteFd(int fd, const char* p, std::size_t n) { return ::write(fd, p, n); }
long long ReadFd(int fd, unsigned char* p, std::size_t n) { return ::read(fd, p, n); }
int SyncFd(int fd) { return ::fsync(fd); }
#endif

}  // namespace

const Error& ErrFileNotExist() {
    static const Error e = Error::Sentinel("file does not exist");
    return e;
}

// "a" and "b" give "a/b" on POSIX, and so do "a/" and "b". An empty a returns b unchanged, with no
// separator in front. b is appended as it stands, even if it begins with a separator.
std::string JoinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    std::string out(a);
    if (!IsSep(out.back())) out += kSep;
    out += b;
    return out;
}

std::string CleanPath(std::string_view p) {
    if (p.empty()) return ".";
    std::string out = FromFsPath(ToFsPath(p).lexically_normal().make_preferred());
    // Normalising keeps a trailing separator, so it is stripped here: "a/./b/../c/" becomes "a/c/"
    // and then "a/c". A root such as "/" or "C:\" must keep its separator, hence the size and
    // root_path checks.
    while (out.size() > 1 && IsSep(out.back())) {
        const fs::path fp = ToFsPath(out);
        if (fp == fp.root_path()) break;
        out.pop_back();
    }
    return out.empty() ? "." : out;
}

std::string ParentPath(std::string_view p) {
    std::string parent = FromFsPath(ToFsPath(p).parent_path());
    // A bare file name has no parent part and yields ".", which MakeDirs takes as the point to
    // stop climbing.
    return parent.empty() ? "." : parent;
}

// Works by recursion from the deepest folder upwards: for "/a/b/c" with only "/a" present, it
// makes "/a/b" and then "/a/b/c". Folders that already exist return early and keep their mode. A
// path taken by something other than a folder fails with ENOTDIR.
Status MakeDirs(const std::string& dir) {
#ifdef _WIN32
    std::error_code ec;
    const fs::path p = ToFsPath(dir);
    if (fs::is_directory(p, ec)) return Ok();
    if (fs::exists(p, ec)) return Fail(PathError("mkdir", dir, ENOTDIR));
    const std::string parent = ParentPath(dir);
    if (parent != dir && parent != "." && ToFsPath(parent) != p.root_path()) HALVO_TRY(MakeDirs(parent));
    if (!fs::create_directory(p, ec)) {
        // Another process may have made it in the meantime.
        if (fs::is_directory(p, ec)) return Ok();
        return Fail(PathError("mkdir", dir, ec ? ec : std::make_error_code(std::errc::not_a_directory)));
    }
    // The owner-only DACL, as mode 0700 elsewhere; inherited inside it.
    (void)platform::SetMode(dir, 0700);
    return Ok();
#else
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Ok();
        return Fail(PathError("mkdir", dir, ENOTDIR));
    }
    const std::string parent = ParentPath(dir);
    // A parent equal to dir would recurse for ever, and "." and "/" need no creating.
    if (parent != dir && parent != "." && parent != "/") {
        HALVO_TRY(MakeDirs(parent));
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        // Saved at once, because the stat below may overwrite errno.
        const int err = errno;
        // Another process may have made it in the meantime.
        if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
        return Fail(PathError("mkdir", dir, err));
    }
    // mkdir's mode is filtered by the umask; owner-only is what we want.
    ::chmod(dir.c_str(), 0700);
    return Ok();
#endif
}

void SetModeIgnoringErrors(const std::string& path, unsigned mode) { (void)platform::SetMode(path, mode); }

// Returns exactly the bytes read, zero of them for an empty file. The size is not asked for in
// advance; the buffer starts at 512 bytes and doubles as it fills.
Result<SecretBytes> ReadWholeFile(const std::string& path) {
    const int fd = OpenFile(path, O_RDONLY, 0);
    if (fd < 0) return Fail(PathError("open", path, errno));
    SecretBytes buf(512);
    std::size_t used = 0;
    for (;;) {
        // Growing before the read keeps the requested length above zero. A zero-length read would
        // return 0 and pass for the end of the file, cutting a file of 512 bytes or more short.
        if (used == buf.size()) {
            // Grow by copying into a new buffer so the old one is wiped, not just freed.
            SecretBytes bigger(buf.size() * 2);
            std::memcpy(bigger.data(), buf.data(), used);
            buf = std::move(bigger);
        }
        const long long n = ReadFd(fd, buf.data() + used, buf.size() - used);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            const int err = errno;
            CloseFd(fd);
            return Fail(PathError("read", path, err));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    CloseFd(fd);
    // Drops the unused tail; a 700-byte file sits in a 1024-byte buffer until here.
    buf.shrink(used);
    return buf;
}

// The view handed to block points into one buffer that the next read overwrites, so the callback
// must not keep it. Blocks may be shorter than kBlock, and an empty file gives no call. If a read
// fails midway, earlier blocks have already been delivered.
Status ReadFileBlocks(const std::string& path, const std::function<void(std::string_view)>& block) {
    const int fd = OpenFile(path, O_RDONLY, 0);
    if (fd < 0) return Fail(PathError("open", path, errno));
    constexpr std::size_t kBlock = 256 * 1024;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kBlock]);
    for (;;) {
        const long long n = ReadFd(fd, buf.get(), kBlock);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            CloseFd(fd);
            return Fail(PathError("read", path, err));
        }
        if (n == 0) break;
        block(std::string_view(reinterpret_cast<const char*>(buf.get()), static_cast<std::size_t>(n)));
    }
    CloseFd(fd);
    return Ok();
}

Status AppendToFile(const std::string& path, std::string_view data) {
    int fd = -1;
#ifdef _WIN32
    fd = OpenFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return Fail(PathError("open", path, errno));
#else
    // Made here (then set owner-only), or there already; a second round
    // covers a file removed in between.
    for (int round = 0; fd < 0 && round < 2; ++round) {
        // O_EXCL tells whether this call made the file. Only then is the mode set; a file that was
        // already there keeps its own.
        fd = OpenFile(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            (void)::fchmod(fd, 0600);
            break;
        }
        if (errno != EEXIST) return Fail(PathError("open", path, errno));
        fd = OpenFile(path, O_WRONLY | O_APPEND, 0);
        // ENOENT here means the file vanished after the exclusive create found it, so the loop
        // goes round once more.
        if (fd < 0 && errno != ENOENT) return Fail(PathError("open", path, errno));
    }
    if (fd < 0) return Fail(PathError("open", path, ENOENT));
#endif
    Status status = Ok();
    for (std::size_t done = 0; done < data.size();) {
        const long long w = WriteFd(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno and would loop without progress, so it is reported
        // as EIO.
        if (w <= 0) {
            status = Fail(PathError("write", path, w < 0 ? errno : EIO));
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    // Closing can reveal a late write error, but an earlier failure is kept in preference to it.
    if (CloseFd(fd) != 0 && status) status = Fail(PathError("close", path, errno));
    return status;
}

Status RemoveFile(const std::string& path) {
#ifdef _WIN32
    std::error_code ec;
    // fs::remove returns false without an error code when nothing was there, so that case is
    // turned into ENOENT to match unlink.
    if (!fs::remove(ToFsPath(path), ec)) {
        if (ec) return Fail(PathError("remove", path, ec));
        return Fail(PathError("remove", path, ENOENT));
    }
    return Ok();
#else
    if (::unlink(path.c_str()) != 0) return Fail(PathError("remove", path, errno));
    return Ok();
#endif
}

Status RemoveFileIfExists(const std::string& path) {
    auto r = RemoveFile(path);
    if (!r && Is(r.error(), ErrFileNotExist())) return Ok();
    return r;
}

TempFile::~TempFile() {
    if (fd_ >= 0) CloseFd(fd_);
}

// Setting the source's descriptor to -1 leaves a single owner; otherwise both destructors would
// close the same number, which might by then belong to another file.
TempFile::TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

// Loops over short writes until all data is written. On failure, part of it may already be in the
// file, so the caller should Discard.
Status TempFile::Write(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const long long n = WriteFd(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(PathError("write", path_, errno));
        }
        if (n == 0) return Fail(PathError("write", path_, EIO));
        done += static_cast<std::size_t>(n);
    }
    return Ok();
}

Status TempFile::Sync() {
    if (SyncFd(fd_) != 0) return Fail(PathError("sync", path_, errno));
    return Ok();
}

Status TempFile::Close() {
    const int fd = fd_;
    // Cleared before closing, so a failed close is not tried again by Discard or the destructor.
    // path_ stays, as renaming or removing the file still needs it.
    fd_ = -1;
    if (fd >= 0 && CloseFd(fd) != 0) return Fail(PathError("close", path_, errno));
    return Ok();
}

void TempFile::Discard() {
    (void)Close();
    if (!path_.empty()) (void)RemoveFile(path_);
}

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix) {
    for (int attempt = 0;; ++attempt) {
        std::string path = JoinPath(dir, std::string(prefix) + RandomSuffix());
        const int fd = OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            const int err = errno;
            // Only a name clash is worth a new suffix. Attempts 0 to 99 may retry, so the 101st
            // clash is returned as an error.
            if (err == EEXIST && attempt < 100) continue;
            return Fail(PathError("open", path, err));
        }
        TempFile f;
        f.fd_ = fd;
        f.path_ = std::move(path);
#ifndef _WIN32
        // The create mode passes through the umask; owner read and write is required.
        if (::fchmod(fd, 0600) != 0) {
            const int err = errno;
            // Discard removes the file but leaves path_ set, so the error below can still name it.
            f.Discard();
            return Fail(PathError("chmod", f.path_, err));
        }
#endif
        return f;
    }
}

// The temporary file shares the target's folder, so the rename stays within one file system. Until
// that rename, path still holds its old content.
Status WriteFileAtomically(const std::string& path, std::string_view data, std::string_view prefix,
                           bool set_parent_mode) {
    const std::string parent = ParentPath(path);
    HALVO_TRY(MakeDirs(parent));
    // MakeDirs sets the mode only on folders it creates, so this covers a parent that was already
    // there.
    if (set_parent_mode) SetModeIgnoringErrors(parent, 0700);
    auto tmp = CreateTempFile(parent, prefix);
    if (!tmp) return Fail(tmp.error());
    Status st = tmp->Write(data);
    // Flushed before the rename, so that the final name does not come to point at data that has
    // not reached the disk. Each step runs only if the one before succeeded.
    if (st) st = tmp->Sync();
    if (st) st = tmp->Close();
    if (!st) {
        tmp->Discard();
        return st;
    }
#ifdef _WIN32
    std::error_code ec;
    fs::rename(ToFsPath(tmp->path()), ToFsPath(path), ec);  // replaces an existing file
    if (ec) {
        tmp->Discard();
        return Fail(Error::New(fmt::format("rename {} {}: {}", tmp->path(), path, ec.message())));
    }
#else
    if (::rename(tmp->path().c_str(), path.c_str()) != 0) {
        const int err = errno;
        tmp->Discard();
        return Fail(Error::New(fmt::format("rename {} {}: {}", tmp->path(), path, SystemText(err))));
    }
#endif
    return Ok();
}

// kExists is an outcome, not an error, and leaves both files alone. After kPublished, tmp may
// still exist as a second hard link or may be gone through a rename, so the caller's removal has
// to accept a missing file.
Result<PublishOutcome> PublishNoReplace(const std::string& tmp, const std::string& dst) {
#ifdef _WIN32
    // The C runtime's rename never replaces an existing file.
    if (_wrename(ToFsPath(tmp).c_str(), ToFsPath(dst).c_str()) == 0) return PublishOutcome::kPublished;
    const int err = errno;
    std::error_code ec;
    // EACCES alone could also mean a lack of rights, so it counts as a taken name only if dst is
    // really there.
    if ((err == EEXIST || err == EACCES) && fs::exists(ToFsPath(dst), ec)) return PublishOutcome::kExists;
    return Fail(Error::New(fmt::format("rename {} {}: {}", tmp, dst, SystemText(err))));
#else
    // A hard link publishes the complete file under the new name or fails
    // because the name is taken; the temporary name is removed by the caller.
    if (::link(tmp.c_str(), dst.c_str()) == 0) return PublishOutcome::kPublished;
    int err = errno;
    if (err == EEXIST) return PublishOutcome::kExists;
    // File systems without hard links.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) {
        return PublishOutcome::kPublished;
    }
    const int err2 = errno;
    if (err2 == EEXIST) return PublishOutcome::kExists;
    // Reports the error from link, the method tried first, not the one from the fallback.
    return Fail(Error::New(fmt::format("link {} {}: {}", tmp, dst, SystemText(err))));
#endif
}

void RemoveStaleTempFiles(const std::string& dir, std::string_view prefix, std::chrono::seconds max_age) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(ToFsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = FromFsPath(it->path().filename());
        // Looks only at regular files directly inside dir; subfolders are not entered.
        if (!name.starts_with(prefix) || !it->is_regular_file(ec)) continue;
        const auto written = it->last_write_time(ec);
        // With max_age at 60 seconds, a file written 59 seconds ago is kept and one written 60
        // seconds ago is removed. Recent files may belong to a writer still at work. A file whose
        // time cannot be read is kept too.
        if (ec || now - written < max_age) {
            ec.clear();
            continue;
        }
        fs::remove(it->path(), ec);
        ec.clear();
    }
}

}  // namespace halvo::credential
