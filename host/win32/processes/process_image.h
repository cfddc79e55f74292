// Another process's image file as a program file name (drive form), beside
// token.h's device-form image path.
//
// Threading: thread-safe; GetModuleFileNameExW can be made to fail on demand
// (call_faults.h).
#pragma once

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// The process's image path in drive form: volume N of the device form is
// drive C: for 1, D: for 2, ...; a path that names its own drive after the
// volume keeps it. Only the main module (null `module`, else 87); the
// process handle needs query rights (else 5); 122 when `size` is too short.
// Answers the characters written without the terminator, 0 on failure.
DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, char16_t* buffer, DWORD size) noexcept;

}  // namespace win32

#pragma GCC visibility pop
