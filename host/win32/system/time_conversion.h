// Conversions between the Windows time forms, by plain Gregorian arithmetic
// (no time zones: a FILETIME here is UTC). Pure and thread-safe.
#pragma once

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// FILETIME (100-ns units since 1601-01-01 00:00 UTC) to its calendar form,
// day of week included (0 Sunday). Values from 2^63 on, and null pointers,
// fail with last error 87 and leave *system_time unchanged.
BOOL FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* system_time) noexcept;

}  // namespace win32

#pragma GCC visibility pop
