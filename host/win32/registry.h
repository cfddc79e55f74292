// The registry as far as the library reads it so far: keys under the
// predefined roots opened by path, typed values queried, keys closed. Held in
// memory; tests write the values (SetRegistryValue). Paths compare without
// regard to ASCII case and use backslashes.
//
// Threading: every call is thread-safe; every call can be made to fail on
// demand (call_faults.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/types.h"

namespace win32 {

using HKEY = void*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x1;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x100;

inline constexpr LSTATUS kRegErrorFileNotFound = 2;
inline constexpr LSTATUS kRegErrorMoreData = 234;

// An existing key under a predefined root (2 when it does not exist); the
// answer is the Win32 error, 0 for success.
LSTATUS RegOpenKeyExW(HKEY root, const char16_t* sub_key, DWORD options, REGSAM access, HKEY* key) noexcept;
// A value's type and data: with a null `data` only the size; a short *size
// gives 234 with the needed size; 2 for a missing value.
LSTATUS RegQueryValueExW(HKEY key, const char16_t* value_name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size) noexcept;
LSTATUS RegCloseKey(HKEY key) noexcept;

// --- test seams ---

// Creates the key path as needed and stores the value.
void SetRegistryValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
                      const std::vector<BYTE>& data);
void SetRegistryDword(HKEY root, const std::u16string& path, const std::u16string& name, DWORD value);
void ClearRegistry();

}  // namespace win32
