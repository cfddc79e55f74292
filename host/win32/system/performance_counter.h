// The performance counter over the installed clock (clock.h): its
// milliseconds since boot in 100-ns counts, so it runs with a manual clock
// too. Thread-safe.
#pragma once

#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// Counts per second.
inline constexpr int64_t kPerformanceFrequency = 10'000'000;

// Error 998 for a null pointer.
BOOL QueryPerformanceCounter(int64_t* count) noexcept;
BOOL QueryPerformanceFrequency(int64_t* frequency) noexcept;

}  // namespace win32

#pragma GCC visibility pop
