// Helpers on 16-bit paths and on the file system: the folder of the
// program's executable, system calls that fill a text buffer of unknown
// length, the parts of a path, joining a component, file attributes and the
// steps of a folder listing. They keep no state; all but PathAppend report
// failures as result codes and never throw.
//
// Threading: any thread; a FindState belongs to one caller at a time.
#pragma once

#include <cstdint>
#include <new>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/win32_result.h"
#include "win32/files.h"
#include "win32/last_error.h"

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

// GetFileAttributesW: `attributes` receives what it answered, also on
// failure, which gives the last error's result code.
result_t GetFileAttributes(const string16_t& path, uint32_t& attributes) noexcept;

// A folder listing: the find handle (INVALID_HANDLE_VALUE while none is
// open) and the record of the current entry.
struct FindState {
  ::win32::HANDLE handle = ::win32::INVALID_HANDLE_VALUE;
  ::win32::WIN32_FIND_DATAW data{};
};

// The next entry into state.data: 0, or 1 at the end of the listing; another
// failure's result code.
result_t FindNextFile(FindState& state) noexcept;

// True for a plain file: neither a folder nor a reparse point.
bool FileTypeFromFindData(const ::win32::WIN32_FIND_DATAW& data) noexcept;

}  // namespace oru::filesystem

namespace oru::text {

// Replaces the target's text with [first, last): 0, or 0x80000041 when the
// target cannot be sized.
result_t CopyRange16(const char16_t* first, const char16_t* last, string16_t& target) noexcept;

}  // namespace oru::text
