// The C runtime's clock reads over the layer's clock (clock.h), so that a
// test's manual clock moves them too. Thread-safe.
#pragma once

#include <cstdint>

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// Seconds since 1970-01-01 00:00 UTC, also into *seconds when it is given.
int64_t _time64(int64_t* seconds) noexcept;

}  // namespace win32

#pragma GCC visibility pop
