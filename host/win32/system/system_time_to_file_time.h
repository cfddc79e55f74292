// The calendar form of a UTC time back to a FILETIME, by plain Gregorian
// arithmetic. Pure and thread-safe.
#pragma once

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// wDayOfWeek is ignored. A field out of range (years 1601 to 30827, a day
// the month has, hours to 23, minutes and seconds to 59, milliseconds to
// 999), or a null pointer, fails with error 87 and leaves *file_time alone.
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, FILETIME* file_time) noexcept;

}  // namespace win32

#pragma GCC visibility pop
