// Win32 error numbers translated into the framework's result codes, for
// callers that report a failed Windows call by its result code.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

namespace oru::windows {

// Maps a Win32 error, or an HRESULT-style value carrying one (0x8007xxxx), to a
// result code. A known error gets its framework or platform code, an unknown
// one is wrapped as 0x8007xxxx, a success value of any facility gives 0 and a
// failure of any other facility gives 0x80010100. Never maps a failure to
// success.
result_t ResultFromWin32Error(uint32_t error) noexcept;

// ResultFromWin32Error of the calling thread's last Win32 error.
result_t ResultFromLastError() noexcept;

}  // namespace oru::windows
