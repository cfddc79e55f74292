// The C runtime's file streams on 16-bit paths: _wfopen_s opens a stdio
// stream over a file of this layer (files.h: its path model, sharing and
// owners). Text mode, the default and "t", writes every "\n" as CR LF, as
// the Windows runtime does; "b" writes the bytes as they are. Reads give
// the bytes as they are in either mode.
//
// Threading: thread-safe; a stream belongs to one caller at a time.
#pragma once

#include <cstdio>

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using errno_t = int;

// `mode`: "r", "w" or "a", then "+", "t" and "b" in any order (both "t" and
// "b" is EINVAL). "w" creates or empties the file, "a" creates it or writes
// at its end, "r" needs it. 0 with *file set, else an errno value (ENOENT,
// EACCES for a refused or shared file, EINVAL, ENOMEM) and *file null. Close
// the stream with fclose.
errno_t _wfopen_s(FILE** file, const char16_t* path, const char16_t* mode) noexcept;

}  // namespace win32

#pragma GCC visibility pop
