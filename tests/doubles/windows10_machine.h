// The machine the system-information tests describe: Windows 10 22H2
// (10.0.19045, update build 3803), a workstation on x64, product type 48,
// with the module's system-information caches emptied before and after.
#pragma once

#include "common/additional_info.h"
#include "common/sysinfo.h"
#include "win32/registry/registry.h"
#include "win32/system/system_facts.h"
#include "win32/system/version.h"

namespace oru::test {

inline void ResetSystemInfoCaches() {
  AdditionalInfo::detail::ResetCacheForTesting();
  sysinfo::detail::ResetCachesForTesting();
}

inline void InstallWindows10Machine() {
  ResetSystemInfoCaches();
  win32::RTL_OSVERSIONINFOEXW v{};
  v.dwMajorVersion = 10;
  v.dwMinorVersion = 0;
  v.dwBuildNumber = 19045;
  v.dwPlatformId = 2;
  v.wProductType = 1;
  win32::SetSystemVersion(v);
  win32::SetRegistryDword(win32::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"UBR", 3803);
  win32::SetNativeProcessor(win32::PROCESSOR_ARCHITECTURE_AMD64, 8664);
  win32::SetProductInfo(48);
}

}  // namespace oru::test
