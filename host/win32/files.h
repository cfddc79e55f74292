// Files on 16-bit paths over the Linux file system: attributes, folder
// listings and a read-only file object. Paths are UTF-16; both "\" and "/"
// separate components ("\" becomes "/"), so "C:\x" is the relative path
// "C:/x" and "/opt/ztr\bin" is "/opt/ztr/bin".
//
// Threading: every call is thread-safe; a find handle or file handle belongs
// to one caller at a time. Every call can be made to fail on demand
// (call_faults.h) under its Windows name.
#pragma once

#include <cstdint>
#include <string>

#include "win32/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

inline constexpr DWORD MAX_PATH = 260;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD OPEN_EXISTING = 3;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

// Errors of the file calls.
inline constexpr DWORD kErrorFileNotFound = 2;
inline constexpr DWORD kErrorPathNotFound = 3;
inline constexpr DWORD kErrorAccessDenied = 5;
inline constexpr DWORD kErrorNoMoreFiles = 18;
inline constexpr DWORD kErrorInsufficientBuffer = 122;
inline constexpr DWORD kErrorNegativeSeek = 131;
inline constexpr DWORD kErrorFilenameExcedRange = 206;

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

// The Linux path of a 16-bit path: UTF-8, "\" turned into "/".
std::string ToNativePath(const char16_t* path);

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

// Opens an existing file for reading: GENERIC_READ and OPEN_EXISTING only
// (other access or dispositions give error 50). Sharing, security and flags
// are accepted and ignored. A folder gives error 5. Close with CloseHandle.
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share_mode, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE template_file) noexcept;
// Reads up to `size` bytes at the file position; *read is 0 at the end.
// Overlapped reads are not supported (error 87).
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, void* overlapped) noexcept;
BOOL GetFileSizeEx(HANDLE file, int64_t* size) noexcept;
// Moves the file position; a position before the start gives error 131.
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* new_position, DWORD method) noexcept;
// The full path of the open file, as GetFinalPathNameByHandleW with flags
// 0: the length without the terminator, or the size needed (terminator
// included) when `size` is too small; 0 with the last error on failure. A
// file whose name was removed or replaced since it was opened has no path
// (error 2).
DWORD GetFinalPathNameByHandleW(HANDLE file, char16_t* buffer, DWORD size, DWORD flags) noexcept;

// --- beyond Windows ---

// A path that opens the very file behind `file`, even after its name was
// removed or replaced; valid while the handle is open. Empty with error 6
// for a handle that is no open file.
std::u16string GetReopenPath(HANDLE file);
// The descriptor behind a file handle, -1 with error 6. The handle keeps it.
int GetFileDescriptor(HANDLE file) noexcept;

}  // namespace win32

#pragma GCC visibility pop
