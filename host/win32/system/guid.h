// GUIDs as the COM calls make and print them: random (version 4) values
// and their 38-character text in braces with upper-case digits.
//
// Threading: every call is thread-safe. Both calls can be made to fail on
// demand (call_faults.h) under their Windows names; CoCreateGuid then
// answers the injected error as its result.
#pragma once

#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};

// A fresh random GUID from the kernel's random source: S_OK, or E_FAIL
// (0x80004005) when the source cannot be read.
HRESULT CoCreateGuid(GUID* guid) noexcept;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with its terminator into `text`:
// 39, or 0 when `size` characters do not hold it (nothing written).
int StringFromGUID2(const GUID& guid, char16_t* text, int size) noexcept;

}  // namespace win32

#pragma GCC visibility pop
