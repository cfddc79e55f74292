// Moving a file or folder to a new 16-bit path, as MoveFileW: the new path
// must not exist yet. A file moves across file systems (copied, then the
// old one removed); a folder does not (error 17).
//
// Errors: 2 a missing source, 3 a missing folder on either path, 5 access
// refused, 87 a null path or a folder moved into itself, 183 a new path
// that exists, 17 a folder across file systems.
//
// Threading: thread-safe. Can be made to fail on demand (call_faults.h) as
// "MoveFileW".
#pragma once

#include "win32/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr DWORD kErrorNotSameDevice = 17;
inline constexpr DWORD kErrorAlreadyExists = 183;

// Paths as files.h takes them ("\" and "/" both separate). Sets the last
// error on failure.
BOOL MoveFileW(const char16_t* existing_path, const char16_t* new_path) noexcept;

}  // namespace win32

#pragma GCC visibility pop
