// Loaded modules as the library sees them: "kernel32.dll", which exports
// GetTimeZoneInformationForYear, GetTickCount64, GetTickCount,
// IsWow64Process (wow64.h) and GetComputerNameExW (identity_model.h), and the
// program itself (a null name), which exports nothing. A test can take an
// export away to exercise a caller's fallback, and give it back.
//
// Threading: every call is thread-safe.
#pragma once

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using FARPROC = void (*)();

// Flags of GetModuleHandleExW. No module here is ever unloaded, so the first
// two change nothing; a look-up by address is not supported (error 87).
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// Names are matched without regard to ASCII case, ".dll" may be left out.
// An unknown module gives null with error 126, and nothing else changes.
HMODULE GetModuleHandleW(const char16_t* module_name) noexcept;
// As GetModuleHandleW, into *module (null on failure). A null `module` gives
// error 87.
BOOL GetModuleHandleExW(DWORD flags, const char16_t* module_name, HMODULE* module) noexcept;
// `proc_name` matched exactly; look-ups by ordinal are not supported. An
// unknown module gives null with error 126, an unknown (or taken away)
// function null with error 127. Cast the answer to the function's type.
FARPROC GetProcAddress(HMODULE module, const char* proc_name) noexcept;

// Takes `proc_name` away from kernel32.dll's exports for its lifetime
// (nesting allowed); unknown names change nothing.
class ScopedKernel32ExportRemoval {
 public:
  explicit ScopedKernel32ExportRemoval(const char* proc_name) noexcept;
  ~ScopedKernel32ExportRemoval();
  ScopedKernel32ExportRemoval(const ScopedKernel32ExportRemoval&) = delete;
  ScopedKernel32ExportRemoval& operator=(const ScopedKernel32ExportRemoval&) = delete;

 private:
  int m_index;  // -1: an unknown name
};

}  // namespace win32

#pragma GCC visibility pop
