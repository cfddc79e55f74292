// File versions of shared libraries and programs: four 16-bit numbers
// (major, minor, build, revision) in an ELF section named ".ztr_version",
// read from the file without loading it. A library gets one with
//
//   __attribute__((section(".ztr_version"), used)) const uint16_t kVersion[4] = {21, 3, 10, 0};
//
// Threading: thread-safe.
#pragma once

#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr const char* kFileVersionSection = ".ztr_version";

// The version of the file at a 16-bit path into parts[0..3]. False with the
// last error: the open's error for a missing file, 1813 (no version
// resource) for a file that is no ELF file of this machine's byte order or
// has no such section of at least 8 bytes; parts stay unchanged then. A PE
// file (pe_image.h) answers its fixed file version instead.
BOOL GetFileVersionFromSection(const char16_t* path, WORD parts[4]) noexcept;

// The four parts as one number, the major part in the top 16 bits.
inline uint64_t PackFileVersion(const WORD parts[4]) noexcept {
  return (static_cast<uint64_t>(parts[0]) << 48) | (static_cast<uint64_t>(parts[1]) << 32) |
         (static_cast<uint64_t>(parts[2]) << 16) | parts[3];
}

}  // namespace win32

#pragma GCC visibility pop
