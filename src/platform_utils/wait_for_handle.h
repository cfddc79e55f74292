// A wait on one handle as a result code, for callers that only need to know
// how it ended.
#pragma once

#include "runtime/iobject.h"
#include "win32/system/types.h"

namespace win32 {

// Waits up to `timeout_ms` (INFINITE: no limit): 0 signalled, 1 timed out,
// 0x80010106 abandoned, else the wait's Win32 error mapped.
oru::result_t WaitForHandle(HANDLE handle, DWORD timeout_ms) noexcept;

}  // namespace win32
