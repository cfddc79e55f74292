// Shared libraries as Windows modules: loaded by absolute path (never
// searched for), found by an address inside them, named by their file, their
// exports looked up, and freed. A module handle is the library's dlopen
// handle; the program itself is a module too (named by /proc/self/exe, which
// a test can replace).
//
// The table of modules.h (kernel32.dll and the program's null name) is a
// separate world: its handles are not known here and these handles are not
// known there.
//
// Threading: every call is thread-safe. Every call can be made to fail on
// demand (call_faults.h) under its Windows name.
#pragma once

#include <string>

#include "win32/processes/modules.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr DWORD kErrorBadExeFormat = 193;

// Loads the library at an absolute 16-bit path ("\" counts as "/"). A
// relative path or a bare name gives null with error 126, so no search path
// ever decides which file is loaded; a missing file gives 126, one that is
// no loadable library 193.
HMODULE LoadLibraryW(const char16_t* path) noexcept;
// Loads the very file behind an open file handle (files.h), whatever its name
// is now: a library that was checked through that handle is the one loaded.
HMODULE LoadLibraryFromFileHandle(HANDLE file) noexcept;
// Drops one reference taken by LoadLibraryW, LoadLibraryFromFileHandle or a
// counted GetModuleHandleExFromAddressW; an unknown handle gives error 6.
BOOL FreeLibrary(HMODULE module) noexcept;

// GetModuleHandleExW with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS: the module
// that contains `address`. With ..._UNCHANGED_REFCOUNT the caller gets no
// reference; without it, one to give back with FreeLibrary; ..._PIN keeps
// the module loaded for good. An address in no module gives error 126;
// other flags or a null `module` error 87. *module is null on failure.
BOOL GetModuleHandleExFromAddressW(DWORD flags, const void* address, HMODULE* module) noexcept;

// The module's file (null: the program's executable). Windows' contract: the
// length without the terminator; when `size` is too small, the name cut to
// size - 1 characters and terminated, `size` returned and error 122; 0 with
// error 126 for an unknown module.
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size) noexcept;

// GetModuleHandleW for the libraries loaded here: the loaded one whose file
// is named `module_name` (the last component of its path; ASCII case
// ignored, ".dll" may be left out). It is never loaded by this call and gets
// no reference. Null with error 126 when none is loaded.
HMODULE GetLoadedModuleHandleW(const char16_t* module_name) noexcept;

// GetProcAddress for the handles of this file; null with error 127 for an
// unknown name, 126 for an unknown module.
FARPROC GetLibraryProcAddress(HMODULE module, const char* proc_name) noexcept;

// --- test seams ---

// Makes the program's executable file `path` for its lifetime (nesting
// allowed), as GetModuleFileNameW reports it.
class ScopedExecutablePath {
 public:
  explicit ScopedExecutablePath(std::u16string path);
  ~ScopedExecutablePath();
  ScopedExecutablePath(const ScopedExecutablePath&) = delete;
  ScopedExecutablePath& operator=(const ScopedExecutablePath&) = delete;

 private:
  std::u16string m_previous;
  bool m_had_previous;
};

}  // namespace win32

#pragma GCC visibility pop
