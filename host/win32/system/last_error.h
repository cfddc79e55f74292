// The calling thread's last Win32 error. Every failing call of this layer sets
// it; a new thread starts with 0.
#pragma once

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

DWORD GetLastError() noexcept;
void SetLastError(DWORD error) noexcept;

}  // namespace win32

#pragma GCC visibility pop
