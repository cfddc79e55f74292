// minizip's file functions over this layer's file calls, for zipOpen2_64 and
// unzOpen2_64: the names minizip passes are 16-bit paths (const char16_t*),
// opened by CreateFileW under the path model of files.h. Reading opens an
// existing file sharing reading; writing an existing one opens it for reading
// and writing; creating makes a new one (replacing one of that name), not
// shared. A stream's error flag is its last failed call's Win32 error.
//
// Threading: a stream belongs to one caller at a time.
#pragma once

struct zlib_filefunc64_def_s;

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

void FillFileFunc64W(zlib_filefunc64_def_s* functions) noexcept;

}  // namespace win32

#pragma GCC visibility pop
