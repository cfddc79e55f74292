// Environment references in texts, expanded from the process environment as
// Windows does: names compare without regard to ASCII case, and SystemDrive
// answers "C:" while the process environment does not set it.
//
// Threading: thread-safe as long as no other thread changes the process
// environment meanwhile.
#pragma once

#include "win32/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// Each %name% of a defined variable replaced by its value, left to right; an
// undefined one stays as it stands, a lone percent sign and what follows it
// too. Answers the characters of the whole expansion with its terminator;
// the text is written only when that fits in `size` characters. 0 on
// failure (87 for a null source). Fails on demand as
// "ExpandEnvironmentStringsW".
DWORD ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination, DWORD size) noexcept;

}  // namespace win32

#pragma GCC visibility pop
