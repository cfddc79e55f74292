// Files on 16-bit Windows paths over the Linux file system: the path model,
// attributes, folder listings, files opened with Windows' access, sharing
// and dispositions, folders, temporary names and file times.
//
// The path model behind every file call of this layer:
// - "\" and "/" both separate components; a leading "\\?\" is dropped;
// - a drive letter ("C:") stands for a Linux folder of the drive table
//   (C: is "/" unless changed; a letter not in the table gives error 3);
// - a path with one leading separator is rooted on the current drive, so a
//   Linux absolute path such as "/opt/ztr" names that folder while C: is "/";
// - any other path is taken from the current directory (GetCurrentDirectoryW,
//   the process's working folder in its drive form unless set);
// - "." components are dropped and ".." removes the one before it, never
//   climbing above the drive's root;
// - network paths ("\\server\share", "\\?\UNC\...", "\\.\") give error 53,
//   a ":" in any later component error 123;
// - letter case is the file system's.
//
// A file created while the thread impersonates is the impersonated user's,
// and the model may keep a user from creating files outside its folders
// (file_owners.h).
//
// Threading: every call is thread-safe; a find handle or file handle belongs
// to one caller at a time. Every call can be made to fail on demand
// (call_faults.h) under its Windows name.
#pragma once

#include <cstdint>
#include <string>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

inline constexpr DWORD MAX_PATH = 260;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD FILE_READ_DATA = 0x1;
inline constexpr DWORD FILE_WRITE_DATA = 0x2;
inline constexpr DWORD FILE_APPEND_DATA = 0x4;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x80;
inline constexpr DWORD DELETE = 0x10000;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

// Errors of the file calls (5 and 123 are in types.h).
inline constexpr DWORD kErrorFileNotFound = 2;
inline constexpr DWORD kErrorPathNotFound = 3;
inline constexpr DWORD kErrorNoMoreFiles = 18;
inline constexpr DWORD kErrorSharingViolation = 32;
inline constexpr DWORD kErrorBadNetPath = 53;
inline constexpr DWORD kErrorFileExists = 80;
inline constexpr DWORD kErrorInsufficientBuffer = 122;
inline constexpr DWORD kErrorNegativeSeek = 131;
inline constexpr DWORD kErrorAlreadyExists = 183;
inline constexpr DWORD kErrorFilenameExcedRange = 206;
inline constexpr DWORD kErrorDirectory = 267;
inline constexpr DWORD kErrorDirNotEmpty = 145;

enum FILE_INFO_BY_HANDLE_CLASS : int {
  FileDispositionInfo = 4,
};

struct FILE_DISPOSITION_INFO {
  BOOL DeleteFile;
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char16_t cFileName[MAX_PATH];
  char16_t cAlternateFileName[14];
};

// What GetFileInformationByHandle reports of an open file or folder.
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};

// --- the path model ---

// The Linux folder that drive `letter` (either case) stands for; an empty
// `root` takes the drive out of the table. C: is "/" until changed.
void SetDriveRoot(char16_t letter, const std::string& root);
// "" for a letter not in the table.
std::string GetDriveRoot(char16_t letter);

// Maps a drive for a scope (a test's temporary root), then restores it.
class ScopedDriveRoot {
 public:
  ScopedDriveRoot(char16_t letter, const std::string& root);
  ~ScopedDriveRoot();
  ScopedDriveRoot(const ScopedDriveRoot&) = delete;
  ScopedDriveRoot& operator=(const ScopedDriveRoot&) = delete;

 private:
  char16_t m_letter;
  std::string m_previous;
};

// The current directory in its drive form ("C:\", "D:\w"): its length
// without the terminator, or the size needed (terminator included) when
// `size` is too small; 0 with the last error when the process's working
// folder lies on no drive.
DWORD GetCurrentDirectoryW(DWORD size, char16_t* buffer) noexcept;
// Makes an existing folder the current directory (the process's working
// folder is not changed): 2 or 3 when it is missing, 267 for a file.
BOOL SetCurrentDirectoryW(const char16_t* path) noexcept;

// The Linux path of a 16-bit path by the model above: 0, or the error the
// file calls report for it (3, 53, 123, 87 for null, 8 for memory).
DWORD ResolveNativePath(const char16_t* path, std::string* native) noexcept;
// The same as a value: empty when the path cannot be resolved.
std::string ToNativePath(const char16_t* path);
// The full drive form of a path ("C:\dir\f"), or empty with the error.
std::u16string ToFullPath(const char16_t* path, DWORD* error);

// --- attributes and listings ---

// 0x10 for a folder, 0x400 for a symbolic link (with 0x10 when it leads to a
// folder), 0x1 for a file nobody may write, else 0x80. 0xFFFFFFFF on
// failure: error 2 when the last component is missing, 3 when a folder on
// the way is, 5 when access is refused.
DWORD GetFileAttributesW(const char16_t* path) noexcept;

// Lists the entries of a folder whose names match the last component of
// `pattern` ("*" any run, "?" one character), "." and ".." included, in
// order of their names. The first entry goes to *data. INVALID_HANDLE_VALUE
// on failure (error 2 when nothing matches, 3 for a missing folder).
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) noexcept;
// The next entry; false with error 18 after the last one.
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) noexcept;
BOOL FindClose(HANDLE find) noexcept;

// --- files ---

// Opens or creates a file as Windows does. Access: GENERIC_READ, _WRITE,
// _EXECUTE (read for sharing), _ALL, the data rights, DELETE; 0 opens for
// queries only. Sharing is kept per file (device and inode) over the open
// handles of the process: an open whose access another handle does not
// share, or that does not share what another handle holds, gives 32 before
// anything changes. Dispositions 1 to 5; CREATE_NEW on an existing file
// gives 80; CREATE_ALWAYS and OPEN_ALWAYS on one succeed with last error
// 183 (0 when the file was made); TRUNCATE_EXISTING needs write access
// (87). A folder opens only with FILE_FLAG_BACKUP_SEMANTICS (else 5);
// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself. Writing a
// read-only file gives 5. FILE_FLAG_DELETE_ON_CLOSE removes a file when the
// last such handle of any process closes (the handles hold shared flocks);
// it answers 32 when the name was removed between its open and its lock.
// Security attributes and other flags (hidden, temporary) are accepted and
// ignored. Close with CloseHandle.
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share_mode, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE template_file) noexcept;
// Reads up to `size` bytes at the file position; *read is 0 at the end.
// A handle without read access gives 5; overlapped reads 87.
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, void* overlapped) noexcept;
// Writes `size` bytes at the file position; a handle without write access
// gives 5, a full disk 112.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written, void* overlapped) noexcept;
// The size of a file; 0 for a folder.
BOOL GetFileSizeEx(HANDLE file, int64_t* size) noexcept;
// Cuts or extends the file at its position; 5 without write access.
BOOL SetEndOfFile(HANDLE file) noexcept;
// Moves the file position; a position before the start gives error 131.
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* new_position, DWORD method) noexcept;
// The 32-bit form: the distance is `distance` alone, or with *distance_high
// as its upper half (which then receives the new position's). Answers the
// new position's low half, or INVALID_SET_FILE_POINTER with the last error
// (0 when that is the position's low half); without `distance_high` a
// position past 32 bits gives 87.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) noexcept;
// The file's creation (its birth time where the file system keeps one,
// else its last write), last access and last write times; any pointer may
// be null.
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) noexcept;
// The full path of the open file, as GetFinalPathNameByHandleW with flags
// 0: the length without the terminator, or the size needed (terminator
// included) when `size` is too small; 0 with the last error on failure. A
// file whose name was removed or replaced since it was opened has no path
// (error 2).
DWORD GetFinalPathNameByHandleW(HANDLE file, char16_t* buffer, DWORD size, DWORD flags) noexcept;

// The identity of an open file: the volume serial number is the low half of
// the device number, the file index the inode (high and low halves), the
// size 0 for a folder, the times as GetFileTime's; attributes 0x10 for a
// folder, 0x400 for a symbolic link opened itself, else 0x80.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) noexcept;

// Removes a file: 2 or 3 when missing, 5 for a folder, 32 while a handle
// that does not share deletion is open on it.
BOOL DeleteFileW(const char16_t* path) noexcept;

// FileDispositionInfo only (else 87); the handle needs DELETE access (5).
// With DeleteFile true the name the handle was opened by is removed when the
// handle closes, and only while that name still names the handle's file
// (device and inode) and no other handle refuses deletion; false takes the
// disposition back.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info, DWORD size) noexcept;

// Removes an empty folder: 145 when it holds entries, 267 for a file, 2 or 3
// when missing. A symbolic link to a folder is removed as a link.
BOOL RemoveDirectoryW(const char16_t* path) noexcept;

// The full drive form of a path by the path model (no file is looked at): its
// length, or the size needed (terminator included) when `size` is too small;
// 0 with the path model's error. *file_part, when given, points at the last
// component in `buffer` (null when the path ends with a separator).
DWORD GetFullPathNameW(const char16_t* path, DWORD size, char16_t* buffer, char16_t** file_part) noexcept;

// --- folders, temporary names, times ---

// Makes one folder: 183 when something of that name exists, 3 when its
// parent is missing.
BOOL CreateDirectoryW(const char16_t* path, SECURITY_ATTRIBUTES* security) noexcept;

// A unique file name in `folder`: the prefix (its first three characters),
// the number in upper-case hexadecimal and ".tmp", into `buffer` (MAX_PATH
// characters). With `unique` 0 a number is chosen, the empty file created
// (never over an existing one) and the number answered; otherwise the name
// is only formed. 0 with the last error on failure.
DWORD GetTempFileNameW(const char16_t* folder, const char16_t* prefix, DWORD unique, char16_t* buffer) noexcept;

// A UTC file time as MS-DOS date and time (local conversion is the
// caller's): years 1980 to 2107, two-second steps; other years give 87.
BOOL FileTimeToDosDateTime(const FILETIME* file_time, WORD* dos_date, WORD* dos_time) noexcept;

// --- beyond Windows ---

// CreateDirectoryW for the process's user alone (mode 0700); fails on
// demand as "CreateDirectoryW".
BOOL CreatePrivateDirectoryW(const char16_t* path) noexcept;

// The current directory follows the process's working folder again.
void ResetCurrentDirectory() noexcept;

// A path that opens the very file behind `file`, even after its name was
// removed or replaced; valid while the handle is open. Empty with error 6
// for a handle that is no open file.
std::u16string GetReopenPath(HANDLE file);
// The descriptor behind a file handle, -1 with error 6. The handle keeps it.
int GetFileDescriptor(HANDLE file) noexcept;

// How many times CreateFileW was called in this process, failed calls
// included: tests compare it before and after the code they run.
uint64_t CreateFileCallCount() noexcept;

}  // namespace win32

#pragma GCC visibility pop
