// The calling thread's last Win32 error. Every failing call of this layer sets
// it; a new thread starts with 0.
#pragma once

#include "win32/types.h"

namespace win32 {

DWORD GetLastError() noexcept;
void SetLastError(DWORD error) noexcept;

}  // namespace win32
