// Helpers on 16-bit paths and on the file system: the folder of the
// program's executable, system calls that fill a text buffer of unknown
// length, the parts of a path, joining components, the extended-length form
// of a path, file attributes and sizes, folders made with their parents, and
// the steps of a folder listing. They keep no state; all but PathAppend,
// PathPrepend and MakeExtendedLengthPath report failures as result codes and
// never throw.
//
// Threading: any thread; a FindState belongs to one caller at a time.
#pragma once

#include <cstdint>
#include <new>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/system/last_error.h"

namespace oru::win32 {

namespace detail {
// The sizes of the growing buffers: five attempts, from 260 characters.
inline constexpr uint32_t kFirstBufferSize = 260;
inline constexpr int kMaxAttempts = 5;
}  // namespace detail

// The folder of the process's executable file (not of this module), without
// a trailing separator except right after a drive prefix. `out` changes only
// on success. A name longer than 4159 characters gives 0x80000044.
result_t GetExecutableFolder(string16_t& out) noexcept;
// The same for the file of any module (null: the executable).
result_t GetModuleFolder(::win32::HMODULE module, string16_t& out) noexcept;

// For a system call that answers the length of the text it wrote, or the
// size it needs when the buffer is too small, and 0 on failure (with the
// last error): fill(size in characters, buffer) -> length. `out` changes only
// on success; still too small after five attempts gives 0x80000044.
template <class Fill>
result_t CallWithGrowingBuffer(string16_t& out, Fill&& fill) noexcept {
  string16_t work;
  uint32_t size = detail::kFirstBufferSize;
  for (int attempt = 0; attempt < detail::kMaxAttempts; ++attempt) {
    try {
      work.resize(size);
    } catch (const std::bad_alloc&) {
      return static_cast<result_t>(0x80000041);
    } catch (...) {
      return static_cast<result_t>(0x8000004B);
    }
    const uint32_t n = static_cast<uint32_t>(fill(size, work.begin()));
    if (n == 0) return windows::ResultFromWin32Error(::win32::GetLastError());
    if (n > size) {
      size = n;
      continue;
    }
    try {
      work.resize(n);
    } catch (const std::bad_alloc&) {
      return static_cast<result_t>(0x80000041);
    } catch (...) {
      return static_cast<result_t>(0x8000004B);
    }
    work.swap(out);
    return 0;
  }
  return static_cast<result_t>(0x80000044);
}

}  // namespace oru::win32

namespace oru::filesystem {

// A range of 16-bit characters [first, last), without a terminator inside.
struct PathRange {
  const char16_t* first;
  const char16_t* last;
  uint32_t size() const noexcept { return static_cast<uint32_t>(last - first); }
};

inline bool IsPathSeparator(char16_t c) noexcept { return c == u'\\' || c == u'/'; }
inline bool EndsWithSeparator(const char16_t* first, const char16_t* last) noexcept {
  return first != last && IsPathSeparator(last[-1]);
}

// Where the last component starts: after the last separator, else after a
// drive prefix ("C:"), else at the start.
const char16_t* FindFileName(const char16_t* first, const char16_t* last) noexcept;
// The path before its last component, starting where the path starts; one
// trailing separator is dropped unless it follows a drive prefix or is all
// there is ("C:\dir\f" -> "C:\dir", "C:\f" -> "C:\", "\f" -> "\").
PathRange ParentPathRange(const char16_t* first, const char16_t* last) noexcept;

// Appends `component` after one backslash (none when the path is empty or
// ends with a separator); an empty component changes nothing. The string's
// own exceptions pass to the caller.
string16_t& PathAppend(string16_t& path, const char16_t* component);
// The same with an 8-bit component, each byte widened to one character.
string16_t& PathAppend(string16_t& path, const char* component);
// Puts `folder` and one backslash before the path (no backslash when the
// folder is empty or ends with a separator); an empty folder changes nothing.
string16_t& PathPrepend(string16_t& path, const char16_t* folder);

// Where the root of a path ends: after "\\?\C:\", "\\?\UNC\server\share\",
// "\\server\share\", "C:\", "C:" or one leading separator; 0 for a
// relative path. Either separator counts.
uint32_t RootLength(const char16_t* first, const char16_t* last) noexcept;

// The extended-length form: a path that begins with two backslashes (UNC,
// "\\?\" or "\\.\") unchanged; a drive path ("C:\...") with "\\?\" in
// front; a path with one leading separator on the current directory's
// drive; any other joined to the current directory (itself given "\\?\"
// unless it has it or "\\.\"). All but the unchanged form are normalised:
// "." dropped, ".." takes the component before it (a leading ".." of a
// relative path stays), separators become "\". Throws the string's
// exceptions, and oru::CheckResultFailedException when the current directory
// cannot be read.
string16_t MakeExtendedLengthPath(const string16_t& path);
// The same as a result code; `out` changes only on success.
result_t TryMakeExtendedLengthPath(const string16_t& path, string16_t& out) noexcept;

// Normalises a path lexically, in place: the root is kept (its separators
// made "\"), "." components dropped, ".." takes the component before it
// (surplus ".." stay at the front of a relative path and go at a root),
// every separator becomes "\". Throws the string's exceptions.
void NormalizePath(string16_t& path);
// Creates the folder and every missing folder above it, level by level from
// the root; a folder that already exists is no error (a file in the way is).
result_t CreateDirectoryRecursive(const string16_t& path) noexcept;

// GetFileAttributesW: `attributes` receives what it answered, also on
// failure, which gives the last error's result code.
result_t GetFileAttributes(const string16_t& path, uint32_t& attributes) noexcept;

// The 64-bit size of a file (0 for a folder), opened without access rights,
// sharing everything: 0, or the Win32 error as a result code.
result_t GetFileSize(const string16_t& path, uint64_t& size) noexcept;

// A folder listing: the find handle (INVALID_HANDLE_VALUE while none is
// open) and the record of the current entry. The handle is closed when the
// state goes.
struct FindState {
  FindState() = default;
  FindState(FindState&& other) noexcept;
  FindState& operator=(FindState&& other) noexcept;
  FindState(const FindState&) = delete;
  FindState& operator=(const FindState&) = delete;
  ~FindState() { Close(); }

  // The current entry's name.
  const char16_t* GetFileName() const noexcept { return data.cFileName; }
  void Close() noexcept;

  ::win32::HANDLE handle = ::win32::INVALID_HANDLE_VALUE;
  ::win32::WIN32_FIND_DATAW data{};
};

// Starts listing every entry of `folder` ("." and ".." included): the
// pattern "\*" (or "*" after a trailing backslash) on the folder's
// extended-length form. 0 with the first entry in state.data, else the
// failure's result code (state closed).
result_t FindFirst(FindState& state, const string16_t& folder) noexcept;

// The next entry into state.data: 0, or 1 at the end of the listing; another
// failure's result code.
result_t FindNextFile(FindState& state) noexcept;

// One level of a folder walk: its listing and the folder as the walk names
// it.
struct FindLevel {
  FindState state;
  string16_t folder;
};

// True for a plain file: neither a folder nor a reparse point.
bool FileTypeFromFindData(const ::win32::WIN32_FIND_DATAW& data) noexcept;

// True for a folder with no entries but "." and "..", and for a file of size
// 0; false for anything else, a path that cannot be read or listed included.
bool IsEmpty(const string16_t& path) noexcept;

}  // namespace oru::filesystem

namespace oru::text {

// Replaces the target's text with [first, last): 0, or 0x80000041 when the
// target cannot be sized.
result_t CopyRange16(const char16_t* first, const char16_t* last, string16_t& target) noexcept;

}  // namespace oru::text
