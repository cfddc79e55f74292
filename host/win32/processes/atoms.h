// The global atom table: strings counted by reference, each named by a
// 16-bit atom from 0xC000 up. Names compare without regard to ASCII case.
// The table is the process's, which stands for the machine in this layer:
// the installers that leave atoms run in the tests' own process.
//
// Threading: every call is thread-safe. Each call can be made to fail on
// demand (call_faults.h) under its Windows name.
#pragma once

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using ATOM = WORD;

// The atom of `name`, made or counted once more; 0 with error 87 for a null
// or empty name or one longer than 255 characters, 8 when the table is full.
ATOM GlobalAddAtomW(const char16_t* name) noexcept;
// The atom of `name` when it is in the table, else 0 with error 2.
ATOM GlobalFindAtomW(const char16_t* name) noexcept;
// Drops one count of `atom`; the name goes with its last count. 0 on
// success; the atom itself with error 6 when it is not in the table.
ATOM GlobalDeleteAtom(ATOM atom) noexcept;

// --- beyond Windows ---

// Empties the table.
void ResetGlobalAtoms() noexcept;

}  // namespace win32

#pragma GCC visibility pop
