// The Windows types the library's platform calls speak, declared once.
#pragma once

#include <cstdint>

namespace win32 {

using BOOL = int;
using DWORD = uint32_t;
using WORD = uint16_t;
using HANDLE = void*;
using HMODULE = void*;

inline constexpr BOOL kFalse = 0;
inline constexpr BOOL kTrue = 1;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

inline uint64_t FileTimeToUint64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME Uint64ToFileTime(uint64_t v) {
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Win32 error numbers the layer reports.
inline constexpr DWORD kErrorSuccess = 0;
inline constexpr DWORD kErrorInvalidHandle = 6;
inline constexpr DWORD kErrorNotEnoughMemory = 8;
inline constexpr DWORD kErrorInvalidParameter = 87;
inline constexpr DWORD kErrorModNotFound = 126;
inline constexpr DWORD kErrorProcNotFound = 127;

}  // namespace win32
