#include "platform_utils/windows_version.h"

#include "win32/system/version.h"

namespace platform_utils {

bool IsWindowsVersionAtLeast(uint32_t major, uint32_t minor) noexcept {
  win32::OSVERSIONINFOEXW wanted{};
  wanted.dwOSVersionInfoSize = sizeof wanted;
  wanted.dwMajorVersion = major;
  wanted.dwMinorVersion = minor;
  win32::ULONGLONG mask = win32::VerSetConditionMask(0, win32::VER_MAJORVERSION, win32::VER_GREATER_EQUAL);
  mask = win32::VerSetConditionMask(mask, win32::VER_MINORVERSION, win32::VER_GREATER_EQUAL);
  return win32::VerifyVersionInfoW(&wanted, win32::VER_MAJORVERSION | win32::VER_MINORVERSION, mask) != 0;
}

bool IsOsVersionAtLeast6(uint32_t minor) noexcept { return IsWindowsVersionAtLeast(6, minor); }

}  // namespace platform_utils
