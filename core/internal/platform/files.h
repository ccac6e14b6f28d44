// Local files by UTF-8 path: opening without inheritance or text mode,
// positional I/O, a whole-file lock, replacing rename and owner-only
// permissions. Failures return -1 (or an error number) and set errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>  // O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC, O_APPEND

namespace halvo::platform {

// The path of a file that discards what is written to it.
extern const char* const kNullDevice;

// UTF-8 text as a path (UTF-16 on Windows).
std::filesystem::path FsPath(std::string_view utf8);

// Opens with O_* flags; binary, not inherited by child processes. A file
// created with a mode without group and other bits (0600) is owner-only
// from its creation on (on Windows a protected DACL for the current user).
int OpenFile(const std::string& path, int flags, int mode);
int CloseFile(int fd);
// At the file position (the end, for O_APPEND).
long long WriteFile(int fd, const void* data, std::size_t n);
long long ReadAt(int fd, void* data, std::size_t n, std::int64_t offset);
long long WriteAt(int fd, const void* data, std::size_t n, std::int64_t offset);

struct FileInfo {
    std::int64_t size = 0;
    bool is_dir = false;
    bool is_regular = false;
    unsigned mode = 0;  // permission bits; on Windows 0666, or 0444 when read-only
};
int StatFile(int fd, FileInfo& info);
int StatPath(const std::string& path, FileInfo& info);

// An exclusive lock for cooperating processes, waited for; released by
// UnlockFile or when the file is closed. It does not keep others from
// reading the file.
int LockFile(int fd);
void UnlockFile(int fd);

// Renames `from` onto `to`, replacing an existing file in one step.
int RenameReplacing(const std::string& from, const std::string& to);
int RemoveFile(const std::string& path);

// Sets permission bits. On Windows only the owner-only promise is kept:
// a mode without group and other bits gives the file or folder a
// protected DACL that grants the current user alone; others change nothing.
int SetMode(const std::string& path, unsigned mode);
int SetFileMode(int fd, unsigned mode);

// UTC calendar time of a time_t.
bool UtcTime(std::time_t t, std::tm& out);

}  // namespace halvo::platform
