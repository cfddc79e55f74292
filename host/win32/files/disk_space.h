// Free space of the file system that holds a path, as the library asks for
// it before it downloads or installs a setup.
//
// Threading: every call is thread-safe. GetDiskFreeSpaceExW can be made to
// fail on demand (call_faults.h), and its answer can be fixed by tests.
#pragma once

#include <cstdint>
#include <optional>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// The bytes available to the caller, the file system's size and its free
// bytes (any out pointer may be null) for the file system of `path`'s
// existing folder (statvfs of its Linux path). False with the path error (3
// for a missing folder, 87 for null).
BOOL GetDiskFreeSpaceExW(const char16_t* path, uint64_t* free_bytes_available, uint64_t* total_bytes,
                         uint64_t* total_free_bytes) noexcept;

// --- test seams ---

// The bytes free (all three counts are derived from it) that every answer
// gives from now on, whatever the path; nullopt: the file system's again.
void SetDiskFreeBytes(std::optional<uint64_t> bytes) noexcept;

}  // namespace win32

#pragma GCC visibility pop
