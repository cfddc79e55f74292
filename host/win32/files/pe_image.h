// The headers of a PE image file (a Windows DLL or program) read as
// MapAndLoad gives them: the optional header's SizeOfImage and the file
// header's TimeDateStamp, read from the file without mapping or running
// anything. The fixed version resource of such a file is read by
// GetFileVersionFromSection (file_version.h).
//
// Threading: thread-safe.
#pragma once

#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

struct LOADED_IMAGE {
  DWORD SizeOfImage;
  DWORD TimeDateStamp;
  WORD Machine;
  WORD NumberOfSections;
  BOOL Loaded;
};

// `image_name` is a UTF-8 path; `dll_path` is ignored. False with the last
// error: the open's error, or 193 (not a valid image) for a file that is no
// PE image.
BOOL MapAndLoad(const char* image_name, const char* dll_path, LOADED_IMAGE* image, BOOL dll, BOOL read_only) noexcept;
BOOL UnMapAndLoad(LOADED_IMAGE* image) noexcept;

// Beyond Windows: where a PE file's VS_FIXEDFILEINFO lies (its signature
// 0xFEEF04BD, 4-byte aligned, in the ".rsrc" section): the file version's
// four parts. False when there is none.
BOOL ReadPeFixedFileVersion(HANDLE file, WORD parts[4]) noexcept;

}  // namespace win32

#pragma GCC visibility pop
