// The Windows types the library's platform calls speak, declared once.
#pragma once

#include <cstdint>

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using BOOL = int;
using BOOLEAN = uint8_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONGLONG = uint64_t;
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

// Accepted by the object-creating calls and ignored: objects here carry no
// security descriptor and handles are never inherited.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

// A zone's rules. StandardDate and DaylightDate name a recurring transition
// (wYear 0): month, wDay the week of the month (1 to 4, 5 the last), weekday
// and local time of day; month 0 means the zone has no daylight saving.
// Local time = UTC - (Bias + StandardBias or DaylightBias) minutes.
struct TIME_ZONE_INFORMATION {
  LONG Bias;
  char16_t StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  char16_t DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};

struct DYNAMIC_TIME_ZONE_INFORMATION {
  LONG Bias;
  char16_t StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  char16_t DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
  char16_t TimeZoneKeyName[128];
  BOOLEAN DynamicDaylightTimeDisabled;
};

inline uint64_t FileTimeToUint64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME Uint64ToFileTime(uint64_t v) {
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Time-outs and the answers of the wait calls.
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// GetExitCodeThread's answer while the thread runs.
inline constexpr DWORD STILL_ACTIVE = 259;

// GetTimeZoneInformation's answers.
inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// Win32 error numbers the layer reports.
inline constexpr DWORD kErrorSuccess = 0;
inline constexpr DWORD kErrorAccessDenied = 5;
inline constexpr DWORD kErrorInvalidHandle = 6;
inline constexpr DWORD kErrorNotEnoughMemory = 8;
inline constexpr DWORD kErrorNotSupported = 50;
inline constexpr DWORD kErrorInvalidParameter = 87;
inline constexpr DWORD kErrorInvalidName = 123;
inline constexpr DWORD kErrorModNotFound = 126;
inline constexpr DWORD kErrorProcNotFound = 127;
inline constexpr DWORD kErrorNotOwner = 288;
inline constexpr DWORD kErrorOldWinVersion = 1150;

}  // namespace win32

#pragma GCC visibility pop
