// Environment references in texts, expanded from the process environment as
// Windows does: names compare without regard to ASCII case, and SystemDrive
// answers "C:" while the process environment does not set it.
//
// Threading: thread-safe as long as no other thread changes the process
// environment meanwhile.
#pragma once

#include "win32/system/types.h"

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

// The process environment as a block: "NAME=value" texts, each
// zero-terminated, a further zero at the end. Free it with
// FreeEnvironmentStringsW. Null with error 8 when it cannot be made; fails
// on demand as "GetEnvironmentStringsW".
char16_t* GetEnvironmentStringsW() noexcept;
BOOL FreeEnvironmentStringsW(char16_t* block) noexcept;
// The value's characters without the terminator (written when they fit in
// `size` with it, else the size needed with it); 0 with error 203 for an
// undefined variable.
DWORD GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, DWORD size) noexcept;
// A null value removes the variable. Fails on demand as "SetEnvironmentVariableW".
BOOL SetEnvironmentVariableW(const char16_t* name, const char16_t* value) noexcept;

}  // namespace win32

#pragma GCC visibility pop
