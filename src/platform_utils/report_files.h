// File helpers of error reporting that other subsystems share: the current
// directory, the extended-length prefix test, removal of a folder tree that
// never follows a link, deletion of one file that refuses links and
// hard-linked files, file times, folder listings by masks, the CrashData and
// dump-writer paths, and small ranges of 16-bit text.
//
// Linux removes names, not files: a deletion opens the name without
// following it, checks the file behind the handle and removes the name at
// close only while it still names that file (win32/files/files.h), so the window
// between the check and the removal is kept to that last comparison.
//
// Threading: any thread; no state. Nothing here traces.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"
#include "win32/files/files.h"

namespace oru::filesystem {

// The first four characters are "\\?\" or "\\.\"; the caller makes sure four
// characters exist.
bool IsExtendedLengthPrefix(const char16_t* text) noexcept;

// The current directory (GetCurrentDirectoryW, the buffer grown until it
// fits). Throws oru::ResultCodeException with the failure's code.
void GetCurrentDirectory(string16_t& out);

}  // namespace oru::filesystem

namespace error_report {

using PathList = oru::vector_t<oru::string16_t>;

// An open file handle, closed when the holder goes or is reset.
class FileHandle {
 public:
  FileHandle() noexcept = default;
  ~FileHandle() { Reset(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  ::win32::HANDLE get() const noexcept { return m_handle; }
  bool IsOpen() const noexcept { return m_handle != ::win32::INVALID_HANDLE_VALUE; }
  void Reset(::win32::HANDLE handle = ::win32::INVALID_HANDLE_VALUE) noexcept;
  // Gives the handle up without closing it.
  ::win32::HANDLE Release() noexcept {
    ::win32::HANDLE handle = m_handle;
    m_handle = ::win32::INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  ::win32::HANDLE m_handle = ::win32::INVALID_HANDLE_VALUE;
};

// Removes the folder and all it holds; a link (at the top or inside) is
// removed as a link and never entered. Single deletions that fail do not
// stop the walk; the result is the last RemoveDirectoryW's, or the walk's
// start error (nothing is made then).
oru::result_t RemoveDirectoryRecursive(const oru::string16_t& path) noexcept;

// Deletes a regular file that has one name only: a symbolic link, a file
// with further hard links, or a name that reaches its file through a link
// gives 0x80000045 and nothing is deleted.
oru::result_t DeleteFileSafely(const oru::string16_t& path) noexcept;
// The checks of DeleteFileSafely with the file left open (read and delete
// access, sharing read) in `file`.
oru::result_t OpenForSafeDelete(const oru::string16_t& path, FileHandle& file) noexcept;
// GetFinalPathNameByHandleW of the handle, from a buffer of 260 characters
// grown once to the size it asks. A failed call yields an empty path and 0.
oru::result_t GetFinalPath(::win32::HANDLE handle, oru::string16_t& out) noexcept;

// A leading "\\?\" or "\\.\" skipped on both sides, equal lengths, then
// RangeEqualsNoCase.
bool PathsEqual(const oru::string16_t& a, const oru::string16_t& b) noexcept;
// Every pair equal ignoring case, any two separators equal.
bool RangeEqualsNoCase(const char16_t* first, const char16_t* last, const char16_t* other) noexcept;

// Creation, last write and last access times (UTC file times) of a file or
// folder.
oru::result_t GetFileTimes(const oru::string16_t& path, uint64_t& creation, uint64_t& last_write,
                           uint64_t& last_access) noexcept;

// The regular files of the folder whose names match any mask (caseless
// wildcards), as full paths in listing order; empty when the folder cannot
// be read.
PathList ListFolderFiles(const oru::string16_t& folder, const PathList& masks);
// The real sub-folders (no links), as full paths.
PathList ListSubfolders(const oru::string16_t& folder);

// folder\CrashData.
oru::string16_t MakeCrashDataFolderPath(const oru::string16_t& folder);
// folder\CrashData\<file name of file_path>.
oru::string16_t MakeCrashDataPath(const oru::string16_t& folder, const oru::string16_t& file_path);
// folder\dumpwriter.dll.
oru::string16_t MakeDumpWriterPath(const oru::string16_t& folder);

// A folder starting with two backslashes or a drive root stays; any other
// becomes its full path (GetFullPathNameW). Throws
// oru::CheckResultFailedException with the converted error.
void MakeAbsoluteFolder(oru::string16_t& folder);

// A literal as a range: `last` at the terminator when it lies within the
// first 15 characters, else first + 15.
struct WideRange {
  const char16_t* first;
  const char16_t* last;
};
WideRange MakeWideLiteralRange2(const char16_t* literal) noexcept;

}  // namespace error_report

namespace oru::text {

// A UTF-8 literal as 16-bit text: std::bad_alloc when memory runs out,
// std::bad_cast for an invalid sequence.
string16_t Utf8LiteralToUtf16(const char* literal);

}  // namespace oru::text
