// The shell's special folders (SHGetFolderPathW), from a table of this
// layer: the common programs folder of the start menu is
// "C:\ProgramData\Microsoft\Windows\Start Menu\Programs" unless a test sets
// another. The token and the flags are accepted and not looked at.
//
// Threading: thread-safe. Can be made to fail on demand (call_faults.h) as
// "SHGetFolderPathW", the injected value being the HRESULT.
#pragma once

#include <string>

#include "win32/system/guid.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr int CSIDL_COMMON_PROGRAMS = 0x17;

// The folder into `path` (MAX_PATH characters): S_OK, E_INVALIDARG
// (0x80070057) for a folder the table lacks or a null path.
HRESULT SHGetFolderPathW(void* window, int csidl, HANDLE token, DWORD flags, char16_t* path) noexcept;

// --- beyond Windows ---

// Sets the folder of `csidl` (an empty path takes it out of the table).
void SetFolderPath(int csidl, const std::u16string& path);
// Back to the built-in table.
void ResetFolderPaths();

}  // namespace win32

#pragma GCC visibility pop
