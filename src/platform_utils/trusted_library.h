// Loads code only from a place no other account can change: an absolute path
// to a trusted file (win32/files/file_trust.h) in a trusted folder, loaded through
// the very handle that was checked, so that a file swapped in after the check
// is never the one that runs.
//
// Threading: thread-safe.
#pragma once

#include "win32/system/types.h"

namespace platform_utils {

// The library's handle, or null with the Windows error set: 5 for a relative
// path, an untrusted file or folder; 126 for a missing file; the loader's
// error otherwise.
win32::HMODULE LoadTrustedLibrary(const char16_t* path) noexcept;

}  // namespace platform_utils
