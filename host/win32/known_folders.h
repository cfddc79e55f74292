// Known folders and the temporary folder. SHGetKnownFolderPath is exported
// by "shell32.dll" of system_modules.h (callers look it up there, and tests
// take it away); it knows ProgramData only, "C:\ProgramData" unless set.
// GetTempPathW answers the process's private temporary folder: a folder of
// its own under $TMPDIR (or /tmp), made 0700 on first use, in drive form.
//
// Threading: every call is thread-safe. SHGetKnownFolderPath and
// GetTempPathW can be made to fail on demand (call_faults.h); the first
// then answers the injected error as its result.
#pragma once

#include <string>

#include "win32/guid.h"
#include "win32/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// {62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}
inline constexpr GUID FOLDERID_ProgramData = {0x62AB5D82, 0xFDC1, 0x4DC3,
                                              {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};

// *path: the folder without a trailing separator, to be freed with
// CoTaskMemFree (also on failure, when it is null). 0x80070002 for an
// unknown folder id.
HRESULT SHGetKnownFolderPath(const GUID& folder_id, DWORD flags, HANDLE token, char16_t** path) noexcept;
void CoTaskMemFree(void* memory) noexcept;

// The temporary folder with a trailing backslash: its length without the
// terminator, or the size needed (terminator included) when `size` is too
// small; 0 with the last error on failure.
DWORD GetTempPathW(DWORD size, char16_t* buffer) noexcept;

// --- beyond Windows ---

// ProgramData's path ("" restores the default).
void SetProgramDataFolder(const std::u16string& path);
// The Linux folder GetTempPathW answers, made on first use ("" when it
// cannot be made).
std::string PrivateTempFolder();

}  // namespace win32

#pragma GCC visibility pop
