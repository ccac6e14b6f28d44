/*
 * Gives the Windows side of the local file operations the behaviour of POSIX descriptors. Files
 * are opened with CreateFileW, which allows delete sharing and a security descriptor at creation,
 * and the handle is then wrapped in a C runtime descriptor. Later calls unwrap it and use the
 * Win32 functions directly, so no text translation takes place. Win32 errors are turned into errno
 * and -1. Owner-only permissions are built in two layers, the access list and the descriptor
 * around it, shared by file creation and by later mode changes.
 */
#include "platform/files.h"

#include <windows.h>
#include <io.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include "platform/win32.h"
#include "platform/win32_errno.h"

namespace halvo::platform {

using detail::FailWithLastError;

const char* const kNullDevice = "NUL";

std::filesystem::path FsPath(std::string_view utf8) {
    // The char8_t string tells the path constructor that the bytes are UTF-8; from a plain char
    // string it would assume the code page.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

namespace {

// Tests the six group and other bits: 0600 and 0700 pass, 0644 does not.
bool OwnerOnly(unsigned mode) { return (mode & 077) == 0; }

// A DACL with one entry: full control for the current user; for a folder,
// inherited by what is made inside it.
struct OwnerOnlyAcl {
    // Backing storage for the ACL, whose size depends on the length of the user's SID.
    std::vector<unsigned char> bytes;
    PACL acl() { return reinterpret_cast<PACL>(bytes.data()); }

    bool Build(bool folder) {
        PSID sid = static_cast<PSID>(CurrentUserSid());
        if (!sid) return false;
        // ACCESS_ALLOWED_ACE already contains the first four bytes of the SID, so the sum is
        // slightly generous: with a SID of 28 bytes it is 8 + 12 + 28 = 48, where 44 would do.
        const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        bytes.assign(size, 0);
        if (!InitializeAcl(acl(), size, ACL_REVISION)) return false;
        // The two flags pass the entry on to files and to subfolders created later; a file has no
        // children and takes none.
        const DWORD inherit = folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
        return AddAccessAllowedAceEx(acl(), ACL_REVISION, inherit, FILE_ALL_ACCESS, sid) != 0;
    }
};

// A security descriptor holding that DACL, protected: nothing is inherited
// from the parent folder.
struct OwnerOnlyDescriptor {
    OwnerOnlyAcl acl;
    // Points into the bytes of acl rather than holding a copy, so it is valid only as long as this
    // object lives, and a copied object would still point at the original's list.
    SECURITY_DESCRIPTOR sd;

    bool Build(bool folder) {
        // The order matters: the list must exist before the descriptor refers to it, and
        // initializing the descriptor clears what was set before.
        return acl.Build(folder) && InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&sd, TRUE, acl.acl(), FALSE) &&
               SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
};

int ApplyOwnerOnly(const std::wstring& path, bool folder) {
    OwnerOnlyDescriptor d;
    if (!d.Build(folder)) return FailWithLastError();
    // SetFileSecurityW rather than SetNamedSecurityInfoW: Wine ignores the
    // latter on files. What is inside a folder keeps its own entries, as
    // everything the core puts there is made owner-only itself.
    if (!SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, &d.sd)) return FailWithLastError();
    return 0;
}

// Borrows the handle under the descriptor. The descriptor keeps ownership, so the result must not
// be closed.
HANDLE Handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Win32 takes a 32-bit count, which a larger size_t would be cut to. The cap of 1 GiB makes a
// request for 5 GiB a short transfer of 1 GiB, which callers continue as they would on POSIX.
long long ChunkLimit(std::size_t n) { return static_cast<long long>(std::min<std::size_t>(n, 1u << 30)); }

}  // namespace

int OpenFile(const std::string& path, int flags, int mode) {
    // O_RDONLY is 0, so the access mode has to be compared as a whole and cannot be tested as a
    // bit.
    const int accmode = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    DWORD access = 0;
    if (accmode == O_RDONLY || accmode == O_RDWR) access |= GENERIC_READ;
    if (accmode == O_WRONLY || accmode == O_RDWR) {
        // Appending through the system: every write lands at the end.
        access |= (flags & O_APPEND) ? (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) : GENERIC_WRITE;
    }
    // Without O_CREAT the file must exist. O_EXCL is looked at before O_TRUNC because a file that
    // has to be new has nothing to truncate.
    DWORD disposition = OPEN_EXISTING;
    if (flags & O_CREAT) {
        if (flags & O_EXCL) disposition = CREATE_NEW;
        else if (flags & O_TRUNC) disposition = CREATE_ALWAYS;
        else disposition = OPEN_ALWAYS;
    } else if (flags & O_TRUNC) {
        disposition = TRUNCATE_EXISTING;
    }

    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = FALSE;
    // Declared outside the condition because sa keeps a pointer to it, which has to stay valid
    // until CreateFileW returns.
    OwnerOnlyDescriptor owner_only;
    if ((flags & O_CREAT) && OwnerOnly(static_cast<unsigned>(mode))) {
        if (!owner_only.Build(false)) return FailWithLastError();
        sa.lpSecurityDescriptor = &owner_only.sd;
    }
    const std::wstring wpath = FsPath(path).wstring();
    DWORD attrs = FILE_ATTRIBUTE_NORMAL;
    // Without the owner's write bit, as in 0400, a created file gets the read-only attribute.
    if ((flags & O_CREAT) && !(mode & 0200)) attrs = FILE_ATTRIBUTE_READONLY;
    // Shared like a POSIX file: others may read, write, rename and remove it.
    HANDLE h = CreateFileW(wpath.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           disposition, attrs, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved first, since the attribute query on the next line may overwrite the last error.
        const DWORD e = GetLastError();
        const DWORD a = GetFileAttributesW(wpath.c_str());
        // CreateFileW answers a plain open of a folder with access denied; the attributes tell
        // that case apart, so that callers get EISDIR as on POSIX.
        errno = (e == ERROR_ACCESS_DENIED && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
                    ? EISDIR
                    : detail::ErrnoOf(e);
        return -1;
    }
    int crt = accmode == O_RDONLY ? _O_RDONLY : 0;
    if (flags & O_APPEND) crt |= _O_APPEND;
    // On success the descriptor owns the handle and _close closes both. On failure nobody does,
    // hence the CloseHandle below.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crt);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int CloseFile(int fd) { return _close(fd); }

long long WriteFile(int fd, const void* data, std::size_t n) {
    DWORD done = 0;
    if (!::WriteFile(Handle(fd), data, static_cast<DWORD>(ChunkLimit(n)), &done, nullptr)) return FailWithLastError();
    return done;
}

long long ReadAt(int fd, void* data, std::size_t n, std::int64_t offset) {
    // The handle is synchronous, so the structure merely carries the offset, split in two halves:
    // 0x100000010 becomes Offset 0x10 and OffsetHigh 1. Unlike pread, the call also moves the file
    // position.
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!::ReadFile(Handle(fd), data, static_cast<DWORD>(ChunkLimit(n)), &got, &ov)) {
        // With an explicit offset, reading at the end is reported as an error; it becomes the 0
        // that pread would return.
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        return FailWithLastError();
    }
    return got;
}

long long WriteAt(int fd, const void* data, std::size_t n, std::int64_t offset) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD done = 0;
    if (!::WriteFile(Handle(fd), data, static_cast<DWORD>(ChunkLimit(n)), &done, &ov)) return FailWithLastError();
    return done;
}

namespace {
void Fill(DWORD attrs, std::uint64_t size, FileInfo& info) {
    info.size = static_cast<std::int64_t>(size);
    info.is_dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.is_regular = !info.is_dir && !(attrs & FILE_ATTRIBUTE_DEVICE);
    info.mode = (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
}
}  // namespace

int StatFile(int fd, FileInfo& info) {
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!GetFileInformationByHandle(Handle(fd), &fi)) return FailWithLastError();
    // Joins the halves as 64-bit values: high 1 and low 5 give 4294967301. Widening after the
    // shift would lose the high part.
    Fill(fi.dwFileAttributes, (std::uint64_t{fi.nFileSizeHigh} << 32) | fi.nFileSizeLow, info);
    return 0;
}

int StatPath(const std::string& path, FileInfo& info) {
    WIN32_FILE_ATTRIBUTE_DATA fa{};
    if (!GetFileAttributesExW(FsPath(path).wstring().c_str(), GetFileExInfoStandard, &fa)) return FailWithLastError();
    Fill(fa.dwFileAttributes, (std::uint64_t{fa.nFileSizeHigh} << 32) | fa.nFileSizeLow, info);
    return 0;
}

namespace {
// A byte far past any content: locking it excludes the other lockers
// without keeping anyone from reading the file (Windows locks are
// mandatory for the bytes they cover).
constexpr DWORD kLockOffsetHigh = 1;
}  // namespace

int LockFile(int fd) {
    OVERLAPPED ov{};
    // OffsetHigh 1 with Offset 0 is the byte at 4 GiB; Windows allows locking a range beyond the
    // end of the file.
    ov.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(Handle(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) return FailWithLastError();
    return 0;
}

void UnlockFile(int fd) {
    OVERLAPPED ov{};
    // Must name the same byte and length as LockFile, because Windows does not release part of a
    // range or a different one.
    ov.OffsetHigh = kLockOffsetHigh;
    (void)UnlockFileEx(Handle(fd), 0, 1, 0, &ov);
}

int RenameReplacing(const std::string& from, const std::string& to) {
    // Copying is not allowed by these flags, so a move to another volume fails instead of becoming
    // a copy that could be seen half done.
    if (!MoveFileExW(FsPath(from).wstring().c_str(), FsPath(to).wstring().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return FailWithLastError();
    return 0;
}

int RemoveFile(const std::string& path) {
    if (!DeleteFileW(FsPath(path).wstring().c_str())) return FailWithLastError();
    return 0;
}

int SetMode(const std::string& path, unsigned mode) {
    const std::wstring wpath = FsPath(path).wstring();
    // Queried before the mode is looked at, so a missing path fails for any mode; the folder bit
    // then decides about inheritance.
    const DWORD attrs = GetFileAttributesW(wpath.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
    if (!OwnerOnly(mode)) return 0;
    return ApplyOwnerOnly(wpath, (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0);
}

int SetFileMode(int fd, unsigned mode) {
    if (!OwnerOnly(mode)) return 0;
    wchar_t buf[MAX_PATH * 4];
    // The access list is set by name, so the open handle is resolved back to a path first. A
    // result as large as the buffer or larger means that the path did not fit.
    const DWORD n = GetFinalPathNameByHandleW(Handle(fd), buf, static_cast<DWORD>(std::size(buf)), 0);
    if (n == 0 || n >= std::size(buf)) return FailWithLastError();
    return ApplyOwnerOnly(std::wstring(buf, n), false);
}

// The Microsoft gmtime_s takes the result first and returns an error number, the reverse of
// gmtime_r in both respects.
bool UtcTime(std::time_t t, std::tm& out) { return gmtime_s(&out, &t) == 0; }

}  // namespace halvo::platform
