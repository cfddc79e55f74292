// Matching of file paths against path patterns with wildcards: `?` one
// character but a separator, `*` a run without separators, `**` (two or more
// stars) any run. Letters match regardless of case and either separator
// matches the other. From Windows 10 build 17093 on, a match spelled
// differently from the path stands only when the file system confirms that
// both spellings name the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/iobject.h"
#include "win32/files/files.h"

namespace ui_bridge {

// In a normalised pattern: a run of two or more stars.
inline constexpr char16_t kStarRunMarker = 2;

// The given path's file information, read at most once per match.
struct FileIdentityCache {
  win32::BY_HANDLE_FILE_INFORMATION info{};
  bool read = false;
};

// 0 when the path matches, 1 when it does not, or (newer systems only) the
// failure code of the identity check, which is no match either.
oru::result_t PathPatternMatch(const char16_t* path, size_t path_length, const char16_t* pattern,
                               size_t pattern_length);

// The pattern with each run of stars as one `*` or one marker and the
// question marks beside a single star put before it.
std::u16string PathPatternNormalize(std::u16string_view pattern);

// Equal, both separators, or equal once either side is upper-cased.
bool WideCharEqualsNoCase(char16_t pattern_char, char16_t path_char) noexcept;

// 0 when `given` and `copy` name the same file, 1 when they do not (the copy
// names no file included), or the failure code of reading the given path.
oru::result_t SameFileIdentity(std::u16string_view given, std::u16string_view copy, FileIdentityCache& cache);

}  // namespace ui_bridge
