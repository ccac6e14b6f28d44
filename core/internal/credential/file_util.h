// File steps shared by the vault and the legacy store: owner-only folders
// and files, whole-file reads, and atomic replacement through a temporary
// file in the target folder. Paths are UTF-8 text.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <string_view>

#include "base/error.h"
#include "base/paths.h"
#include "credential/crypto.h"

namespace halvo::credential {

// The cause of every "no such file" failure below.
const Error& ErrFileNotExist();

// UTF-8 text to and from the platform's path form.
std::filesystem::path ToFsPath(std::string_view utf8);
std::string FromFsPath(const std::filesystem::path& p);

// "op path: reason", as the platform's file errors read; a missing file
// keeps ErrFileNotExist as its cause.
Error PathError(std::string_view op, std::string_view path, int err);
Error PathError(std::string_view op, std::string_view path, const std::error_code& ec);

// "a" joined with "b" by the platform's separator.
std::string JoinPath(std::string_view a, std::string_view b);
// Lexical clean-up: repeated separators, "." and ".." resolved, no trailing
// separator; "" becomes ".".
std::string CleanPath(std::string_view p);
std::string ParentPath(std::string_view p);

// Creates dir and its missing parents with mode 0700 (umask notwithstanding).
Status MakeDirs(const std::string& dir);
// Sets the mode, ignoring failures (no-op where modes do not apply).
void SetModeIgnoringErrors(const std::string& path, unsigned mode);

Result<SecretBytes> ReadWholeFile(const std::string& path);
// Hands the file's bytes to `block` a block at a time, in order.
Status ReadFileBlocks(const std::string& path, const std::function<void(std::string_view)>& block);
// Appends data with one write, creating the file owner-only (mode 0600
// whatever the umask) when it is missing.
Status AppendToFile(const std::string& path, std::string_view data);
// Removes a file; a missing file fails with ErrFileNotExist as cause.
Status RemoveFile(const std::string& path);
// Removes a file, a missing file being success.
Status RemoveFileIfExists(const std::string& path);

// An open, owner-only temporary file made by CreateTempFile.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();  // closes (not removes) a file left open
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    Status Write(std::string_view data);
    Status Sync();
    Status Close();
    // Closes (if open) and removes the file, ignoring failures.
    void Discard();

private:
    friend Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix);
    int fd_ = -1;
    std::string path_;
};

// A new file "<dir>/<prefix><random>" created exclusively with mode 0600.
Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix);

// Replaces path with data: temporary file named prefix + random in the same
// folder, mode 0600, write, flush to disk, close, rename over path. The
// parent folder is created with mode 0700; with set_parent_mode it is also
// set to 0700. A failure leaves the old file and no temporary file.
Status WriteFileAtomically(const std::string& path, std::string_view data, std::string_view prefix,
                           bool set_parent_mode);

// Removes the files in dir whose names begin with prefix and that were last
// written more than max_age ago: temporary files of a writer that was killed.
// Failures are ignored.
void RemoveStaleTempFiles(const std::string& dir, std::string_view prefix, std::chrono::seconds max_age);

// Gives a finished temporary file the name dst unless dst exists already.
enum class PublishOutcome { kPublished, kExists };
Result<PublishOutcome> PublishNoReplace(const std::string& tmp, const std::string& dst);

// An environment variable as UTF-8 text; unset is empty.
std::string GetEnv(const char* name);

// The user configuration folder (APPDATA on Windows, XDG_CONFIG_HOME or
// ~/.config elsewhere) and the user cache folder (LOCALAPPDATA, or
// XDG_CACHE_HOME or ~/.cache).
using halvo::UserCacheDir;
using halvo::UserConfigDir;

}  // namespace halvo::credential
