// The Windows version the library believes it runs on: one version record,
// which VerifyVersionInfoW tests the Windows way (VerSetConditionMask, then
// VerifyVersionInfoW) and RtlGetVersion (system_facts.h) answers. By default
// it is 10.0 build 19045, platform 2, no service pack, suite 0x100,
// workstation (product type 1); a test sets another once, with
// SetSystemVersion or ScopedWindowsVersionOverride, and both calls see it.
//
// Threading: every call is thread-safe.
#pragma once

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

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

// The 8-bit form of the record.
struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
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
inline constexpr DWORD VER_PRODUCT_TYPE = 0x80;
// The product types (VER_NT_WORKSTATION, ...) are in system_facts.h.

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
// number and the product type (wProductType) compare on their own. Not met: false with error 1150. A null
// `version_info`, an empty mask, other type bits or a missing or unknown
// condition: false with error 87.
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* version_info, DWORD type_mask, ULONGLONG condition_mask) noexcept;

// The running version into `info`, whose size field is sizeof the record or
// that of its first part (up to szCSDVersion, the fields after it left
// alone); another size gives 122. Can be made to fail on demand
// (call_faults.h).
BOOL GetVersionExW(OSVERSIONINFOEXW* info) noexcept;
// The same in the 8-bit form (the service-pack text, ASCII, narrowed and
// cut to fit); fails on demand as "GetVersionExA".
BOOL GetVersionExA(OSVERSIONINFOEXA* info) noexcept;

// The record of the running Windows, its size field sizeof the record.
OSVERSIONINFOEXW GetSystemVersionRecord() noexcept;
// Every field after the size field is taken from `info`.
void SetSystemVersion(const OSVERSIONINFOEXW& info) noexcept;
// Back to the default record.
void ResetSystemVersion() noexcept;

struct WindowsVersion {
  DWORD major;
  DWORD minor;
  DWORD build;
  WORD service_pack_major;
  WORD service_pack_minor;
};

// Sets the record's version numbers and service pack to `version` for its
// lifetime (the other fields stay), then puts the whole record back.
class ScopedWindowsVersionOverride {
 public:
  explicit ScopedWindowsVersionOverride(const WindowsVersion& version) noexcept;
  ~ScopedWindowsVersionOverride();
  ScopedWindowsVersionOverride(const ScopedWindowsVersionOverride&) = delete;
  ScopedWindowsVersionOverride& operator=(const ScopedWindowsVersionOverride&) = delete;

 private:
  OSVERSIONINFOEXW m_previous;
};

}  // namespace win32

#pragma GCC visibility pop
