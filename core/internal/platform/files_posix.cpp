/*
 * Implements the local file operations as thin wrappers over POSIX calls. Opening, reading,
 * writing and locking are repeated when a signal interrupts them, so their callers do not see
 * EINTR. Other failures come back as -1 with the errno the system set. Reads and writes may
 * transfer less than asked, and it is up to the caller to continue with the rest.
 */
#include "platform/files.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace halvo::platform {

const char* const kNullDevice = "/dev/null";

std::filesystem::path FsPath(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

int OpenFile(const std::string& path, int flags, int mode) {
    int fd;
    do {
        // O_CLOEXEC is set in the same call as the open, so a fork and exec in another thread
        // cannot inherit the descriptor in between.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    // A new file's mode passes through the umask, which may leave it wider
    // than owner-only in theory; an existing file keeps its mode.
    if (fd >= 0 && (flags & O_CREAT) && (flags & O_EXCL) && (mode & 077) == 0)
        (void)::fchmod(fd, static_cast<mode_t>(mode & 07777));
    return fd;
}

// Not retried on EINTR: Linux has released the number by then.
int CloseFile(int fd) { return ::close(fd); }

long long WriteFile(int fd, const void* data, std::size_t n) {
    ssize_t w;
    do {
        w = ::write(fd, data, n);
    } while (w < 0 && errno == EINTR);
    // May be less than n, for example when the disk fills up; only a negative result is an error.
    return w;
}

long long ReadAt(int fd, void* data, std::size_t n, std::int64_t offset) {
    ssize_t r;
    do {
        // pread leaves the file position alone, so WriteFile carries on where it was; a result of
        // 0 means the offset is at or past the end.
        r = ::pread(fd, data, n, static_cast<off_t>(offset));
    } while (r < 0 && errno == EINTR);
    return r;
}

long long WriteAt(int fd, const void* data, std::size_t n, std::int64_t offset) {
    ssize_t w;
    do {
        w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    } while (w < 0 && errno == EINTR);
    return w;
}

namespace {
// Shared by both stat calls so that a descriptor and a path describe a file alike.
void Fill(const struct stat& st, FileInfo& info) {
    info.size = static_cast<std::int64_t>(st.st_size);
    info.is_dir = S_ISDIR(st.st_mode);
    info.is_regular = S_ISREG(st.st_mode);
    info.mode = st.st_mode & 07777;
}
}  // namespace

int StatFile(int fd, FileInfo& info) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    Fill(st, info);
    return 0;
}

int StatPath(const std::string& path, FileInfo& info) {
    struct stat st {};
    // Follows symbolic links: a link to a folder reports is_dir, and a dangling link fails.
    if (::stat(path.c_str(), &st) != 0) return -1;
    Fill(st, info);
    return 0;
}

int LockFile(int fd) {
    // flock belongs to the open file description, so two separate OpenFile calls on one file
    // exclude each other even within one process.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

void UnlockFile(int fd) { (void)::flock(fd, LOCK_UN); }

int RenameReplacing(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()); }

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()); }

int SetMode(const std::string& path, unsigned mode) { return ::chmod(path.c_str(), static_cast<mode_t>(mode)); }

int SetFileMode(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }

bool UtcTime(std::time_t t, std::tm& out) { return ::gmtime_r(&t, &out) != nullptr; }

}  // namespace halvo::platform
