// The Windows version the library believes it runs on, tested the Windows way
// (VerSetConditionMask, then VerifyVersionInfoW). It is 10.0 build 19045, no
// service pack, unless a test sets another (ScopedWindowsVersionOverride).
//
// Threading: every call is thread-safe.
#pragma once

#include "win32/types.h"

namespace win32 {

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char16_t szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

// Type bits: the fields a test looks at.
inline constexpr DWORD VER_MINORVERSION = 0x01;
inline constexpr DWORD VER_MAJORVERSION = 0x02;
inline constexpr DWORD VER_BUILDNUMBER = 0x04;
inline constexpr DWORD VER_SERVICEPACKMINOR = 0x10;
inline constexpr DWORD VER_SERVICEPACKMAJOR = 0x20;

// Conditions.
inline constexpr BYTE VER_EQUAL = 1;
inline constexpr BYTE VER_GREATER = 2;
inline constexpr BYTE VER_GREATER_EQUAL = 3;
inline constexpr BYTE VER_LESS = 4;
inline constexpr BYTE VER_LESS_EQUAL = 5;

// Records `condition` for each type bit of `type_mask` in `condition_mask`
// (three bits per type, the type's bit number times three up).
ULONGLONG VerSetConditionMask(ULONGLONG condition_mask, DWORD type_mask, BYTE condition) noexcept;

// True when the running version meets `version_info` for the fields in
// `type_mask`. Major version, minor version and service pack major and minor
// compare as one number in that order, under the condition of the first of
// them in the mask (so "6.0 SP1 or later" holds for 10.0 SP0); the build
// number compares on its own. Not met: false with error 1150. A null
// `version_info`, an empty mask, other type bits or a missing or unknown
// condition: false with error 87.
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* version_info, DWORD type_mask, ULONGLONG condition_mask) noexcept;

struct WindowsVersion {
  DWORD major;
  DWORD minor;
  DWORD build;
  WORD service_pack_major;
  WORD service_pack_minor;
};

// Makes VerifyVersionInfoW answer for `version` for its lifetime.
class ScopedWindowsVersionOverride {
 public:
  explicit ScopedWindowsVersionOverride(const WindowsVersion& version) noexcept;
  ~ScopedWindowsVersionOverride();
  ScopedWindowsVersionOverride(const ScopedWindowsVersionOverride&) = delete;
  ScopedWindowsVersionOverride& operator=(const ScopedWindowsVersionOverride&) = delete;

 private:
  WindowsVersion m_previous;
};

}  // namespace win32
