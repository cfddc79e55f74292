// IsWow64Process, also among the "kernel32.dll" exports (modules.h). The
// product describes itself as a 32-bit process, so on a 64-bit system it is
// under Wow64: the answer is TRUE with *wow64 TRUE on x86-64, unless a test
// sets another. An injected failure of "IsWow64Process" (call_faults.h)
// makes it answer FALSE with that error.
//
// Threading: every call is thread-safe.
#pragma once

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// The process handle is not looked at. A null `wow64` gives error 87.
BOOL IsWow64Process(HANDLE process, BOOL* wow64) noexcept;
using IsWow64ProcessProc = BOOL (*)(HANDLE, BOOL*);

// Tests: the flag IsWow64Process reports from now on.
void SetWow64ForTesting(bool wow64) noexcept;
// Back to what the build says.
void ResetWow64ForTesting() noexcept;

}  // namespace win32

#pragma GCC visibility pop
