// The system modules and exports that the security and facts code looks up
// at run time, on top of modules.h: "ntdll.dll" (NtQuerySystemInformation,
// NtOpenEvent, RtlGetVersion, ZwSetSystemInformation,
// NtQueryInformationProcess), "advapi32.dll" (AddMandatoryAce) and the
// "kernel32.dll" exports GetProductInfo and GetNativeSystemInfo. For
// kernel32.dll the handle is that of modules.h and every other export is
// answered by its GetProcAddress, so these two calls see a superset of it.
// Tests take a module or an export away to reach the callers' fallbacks.
// "advapi32.dll" also exports the service calls of service_control.h;
// "shell32.dll" exports SHGetKnownFolderPath (known_folders.h).
//
// "msi.dll" exports the installer's functions (msi.h); it is the one module
// LoadLibraryA hands out by its bare name.
//
// Threading: every call is thread-safe.
#pragma once

#include "win32/processes/modules.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// As GetModuleHandleW (126 for an unknown or taken-away module).
HMODULE GetSystemModuleHandleW(const char16_t* module_name) noexcept;
// A module of this table by its bare name ("msi.dll", not kernel32.dll),
// never searched for: anything else, or a taken-away module, gives null with
// error 126. Can be made to fail on demand as "LoadLibraryA".
HMODULE LoadLibraryA(const char* name) noexcept;
// Gives back a handle of LoadLibraryA (the table's modules stay); 6 for
// any other handle.
BOOL FreeSystemLibrary(HMODULE module) noexcept;
// As GetProcAddress (126 for an unknown module, 127 for an unknown or
// taken-away export).
FARPROC GetSystemProcAddress(HMODULE module, const char* proc_name) noexcept;

// Takes one export of one of the modules above away for its lifetime
// (nesting allowed); unknown names change nothing.
class ScopedSystemExportRemoval {
 public:
  ScopedSystemExportRemoval(const char16_t* module_name, const char* proc_name) noexcept;
  ~ScopedSystemExportRemoval();
  ScopedSystemExportRemoval(const ScopedSystemExportRemoval&) = delete;
  ScopedSystemExportRemoval& operator=(const ScopedSystemExportRemoval&) = delete;

 private:
  int m_index;  // -1: an unknown name
};

// Takes "ntdll.dll", "advapi32.dll", "shell32.dll" or "msi.dll" away for its lifetime.
class ScopedSystemModuleRemoval {
 public:
  explicit ScopedSystemModuleRemoval(const char16_t* module_name) noexcept;
  ~ScopedSystemModuleRemoval();
  ScopedSystemModuleRemoval(const ScopedSystemModuleRemoval&) = delete;
  ScopedSystemModuleRemoval& operator=(const ScopedSystemModuleRemoval&) = delete;

 private:
  int m_index;
};

}  // namespace win32

#pragma GCC visibility pop
