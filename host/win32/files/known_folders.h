// Known folders and the temporary folder. SHGetKnownFolderPath is exported
// by "shell32.dll" of system_modules.h (callers look it up there, and tests
// take it away); it knows ProgramData ("C:\ProgramData" unless set) and the
// program and Windows folders below, each settable.
// GetTempPathW answers the process's private temporary folder: a folder of
// its own under $TMPDIR (or /tmp), made 0700 on first use, in drive form.
//
// Threading: every call is thread-safe. SHGetKnownFolderPath and
// GetTempPathW can be made to fail on demand (call_faults.h); the first
// then answers the injected error as its result.
#pragma once

#include <string>

#include "win32/system/guid.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// {62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}
inline constexpr GUID FOLDERID_ProgramData = {0x62AB5D82, 0xFDC1, 0x4DC3,
                                              {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};

// {905E63B6-C1BF-494E-B29C-65B732D3D21A}
inline constexpr GUID FOLDERID_ProgramFiles = {0x905E63B6, 0xC1BF, 0x494E,
                                               {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
// {7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}
inline constexpr GUID FOLDERID_ProgramFilesX86 = {0x7C5A40EF, 0xA0FB, 0x4BFC,
                                                  {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};
// {F38BF404-1D43-42F2-9305-67DE0B28FC23}
inline constexpr GUID FOLDERID_Windows = {0xF38BF404, 0x1D43, 0x42F2,
                                          {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
// {1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}
inline constexpr GUID FOLDERID_System = {0x1AC14E77, 0x02E7, 0x4E5D,
                                         {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
// {D65231B0-B2F1-4857-A4CE-A8E7C6EA7D27}
inline constexpr GUID FOLDERID_SystemX86 = {0xD65231B0, 0xB2F1, 0x4857,
                                            {0xA4, 0xCE, 0xA8, 0xE7, 0xC6, 0xEA, 0x7D, 0x27}};

inline constexpr DWORD KF_FLAG_DONT_VERIFY = 0x00001000;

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
// The path answered for one of the known folders ("" restores its default:
// "C:\Program Files", "C:\Program Files (x86)", "C:\Windows",
// "C:\Windows\system32", "C:\Windows\SysWOW64"); other ids are ignored.
void SetKnownFolderPath(const GUID& folder_id, const std::u16string& path);
// The Linux folder GetTempPathW answers, made on first use ("" when it
// cannot be made).
std::string PrivateTempFolder();

}  // namespace win32

#pragma GCC visibility pop
