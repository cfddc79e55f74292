#include "common/additional_info.h"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <new>

#include "common/sysinfo.h"
#include "runtime/no_destroy.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/processes/system_modules.h"
#include "win32/system/last_error.h"

namespace AdditionalInfo {
namespace {

using GetProductInfoProc = win32::BOOL (*)(win32::DWORD, win32::DWORD, win32::DWORD, win32::DWORD, win32::DWORD*);

// Filled under the lock, published by the flag: concurrent first callers
// fill once and readers see a complete record.
struct Cache {
  std::mutex mutex;
  std::atomic<bool> filled{false};
  OsProductInfo info{};
};

Cache& TheCache() {
  static oru::NoDestroy<Cache> cache;  // callers may run while statics are destroyed
  return cache.get();
}

uint32_t ArchitectureCode(uint16_t architecture) {
  switch (architecture) {
    case win32::PROCESSOR_ARCHITECTURE_INTEL: return 0;
    case win32::PROCESSOR_ARCHITECTURE_AMD64: return 1;
    case win32::PROCESSOR_ARCHITECTURE_IA64: return 2;
    case win32::PROCESSOR_ARCHITECTURE_ARM: return 3;
    default: return 7;
  }
}

oru::result_t Fill(OsProductInfo* info) {
  const win32::RTL_OSVERSIONINFOEXW* version = nullptr;
  oru::result_t rc = sysinfo::GetOsVersionInfoCached(&version);
  if (rc < 0) return rc;
  win32::SYSTEM_INFO system{};
  rc = sysinfo::GetNativeSystemInfo(&system);
  if (rc < 0) return rc;
  info->platform = 0;
  info->major_version = version->dwMajorVersion;
  info->minor_version = version->dwMinorVersion;
  info->build_number = version->dwBuildNumber;
  info->service_pack_major = version->wServicePackMajor;
  info->update_build_revision = sysinfo::GetWindowsUbrCached();
  info->processor_architecture = ArchitectureCode(system.wProcessorArchitecture);
  info->server = version->wProductType != 1 ? 1 : 0;
  uint32_t type = 0;
  info->windows_product_type = QueryWindowsProductType(*version, &type) == oru::sOk ? type : 0;
  return oru::sOk;
}

constexpr int kSmTabletPc = 86;
constexpr int kSmMediaCenter = 87;
constexpr int kSmStarter = 88;
constexpr uint32_t kPlatformNt = 2;

void AppendDecimal(oru::string16_t* out, uint32_t value) {
  char16_t digits[10];
  uint32_t n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n != 0) out->push_back(digits[--n]);
}

void AppendMajorMinor(oru::string16_t* out, const win32::RTL_OSVERSIONINFOEXW& version) {
  AppendDecimal(out, version.dwMajorVersion);
  out->push_back(u'.');
  AppendDecimal(out, version.dwMinorVersion);
}

bool HasSuite(const win32::RTL_OSVERSIONINFOEXW& version, uint32_t bits) { return (version.wSuiteMask & bits) == bits; }

const char16_t* WorkstationEdition(const win32::RTL_OSVERSIONINFOEXW& version) {
  const uint32_t major = version.dwMajorVersion;
  if (major < 5) return u"Workstation";
  if (major == 5) {
    if (HasSuite(version, 0x200)) return u"Home Edition";
    if (HasSuite(version, 0x40)) return u"Embedded";
    if (win32::GetSystemMetrics(kSmMediaCenter) != 0) return u"Media Center Edition";
    if (win32::GetSystemMetrics(kSmStarter) != 0) return u"Starter Edition";
    if (win32::GetSystemMetrics(kSmTabletPc) != 0) return u"Tablet PC Edition";
    return u"Professional";
  }
  if (major == 6 || major == 10) return HasSuite(version, 0x200) ? u"Home" : u"";
  return u"";
}

void AppendServerEdition(const win32::RTL_OSVERSIONINFOEXW& version, oru::string16_t* out) {
  const uint32_t major = version.dwMajorVersion;
  if (major < 5) {
    out->append(u"Server");
    if (HasSuite(version, 0x02)) out->append(u"Enterprise Edition");
    return;
  }
  if (major == 5 && version.dwMinorVersion == 0) {
    if (HasSuite(version, 0x80)) {
      out->append(u"Datacenter Server");
    } else if (HasSuite(version, 0x02)) {
      out->append(u"Advanced Server");
    } else if (HasSuite(version, 0x400)) {
      out->append(u"Web Server");
    } else {
      out->append(u"Standard Server");
    }
    return;
  }
  if (HasSuite(version, 0x8000)) {
    out->append(u"Home Server");
  } else if (HasSuite(version, 0x2000)) {
    out->append(u"Storage Server");
  } else if (HasSuite(version, 0x02)) {
    out->append(u"Server Enterprise Edition");
  } else if (HasSuite(version, 0x80)) {
    out->append(u"Server Datacenter Edition");
  } else if (HasSuite(version, 0x400)) {
    out->append(u"Server  Web Edition");  // the two blanks are the product's text
  } else if (HasSuite(version, 0x4000)) {
    out->append(u"Server Compute Cluster Edition");
  } else if (HasSuite(version, 0x01 | 0x20)) {
    out->append(u"Small Business Server");
  } else {
    out->append(u"Server Standard Edition");
  }
}

const char16_t* ArchitectureText(uint16_t architecture) {
  switch (architecture) {
    case win32::PROCESSOR_ARCHITECTURE_INTEL: return u"x86";
    case win32::PROCESSOR_ARCHITECTURE_ARM: return u"arm";
    case win32::PROCESSOR_ARCHITECTURE_IA64: return u"ia64";
    case win32::PROCESSOR_ARCHITECTURE_AMD64: return u"x64";
    default: return u"";
  }
}

}  // namespace

bool GetOsVersionText(const win32::RTL_OSVERSIONINFOEXW& version, oru::string16_t* out) {
  const bool workstation = version.wProductType == win32::VER_NT_WORKSTATION;
  const uint32_t minor = version.dwMinorVersion;
  switch (version.dwMajorVersion) {
    case 3: out->append(u"NT 3.51"); return true;
    case 4: out->append(u"NT 4.0"); return true;
    case 5:
      if (minor == 0) {
        out->append(u"2000");
      } else if (minor == 1) {
        out->append(u"XP");
      } else if (minor == 2) {
        if (workstation) {
          out->append(u"XP");
        } else if (!HasSuite(version, win32::VER_SUITE_WH_SERVER)) {
          out->append(win32::GetSystemMetrics(win32::SM_SERVERR2) != 0 ? u"2003 R2" : u"2003");
        }
      } else {
        AppendMajorMinor(out, version);
      }
      return true;
    case 6:
      if (minor == 0) {
        out->append(workstation ? u"Vista" : u"2008");
      } else if (minor == 1) {
        out->append(workstation ? u"7" : HasSuite(version, 0x01 | 0x20) ? u"2011" : u"2008 R2");
      } else if (minor == 2) {
        out->append(workstation ? u"8" : u"2012");
      } else if (minor == 3) {
        out->append(workstation ? u"8.1" : u"2012 R2");
      } else {
        AppendMajorMinor(out, version);
      }
      return true;
    case 10:
      if (minor == 0) {
        out->append(workstation ? u"10" : version.dwBuildNumber >= 17623 ? u"2019" : u"2016");
      } else {
        AppendMajorMinor(out, version);
      }
      return true;
    default:
      AppendMajorMinor(out, version);
      return false;
  }
}

void GetOsEditionText(const win32::RTL_OSVERSIONINFOEXW& version, oru::string16_t* out) {
  switch (version.wProductType) {
    case win32::VER_NT_WORKSTATION:
      out->append(WorkstationEdition(version));
      return;
    case win32::VER_NT_DOMAIN_CONTROLLER:
    case win32::VER_NT_SERVER:
      AppendServerEdition(version, out);
      if (version.wProductType == win32::VER_NT_DOMAIN_CONTROLLER) out->append(u"Domain Controller");
      return;
    default:
      return;
  }
}

oru::result_t GetOsTexts(oru::string16_t* vendor, oru::string16_t* family, oru::string16_t* version,
                         oru::string16_t* edition, oru::string16_t* architecture,
                         oru::string16_t* service_pack) noexcept {
  if (vendor == nullptr || family == nullptr || version == nullptr || edition == nullptr ||
      architecture == nullptr || service_pack == nullptr) {
    return oru::eInvalidArgument;
  }
  const win32::RTL_OSVERSIONINFOEXW* record = nullptr;
  oru::result_t rc = sysinfo::GetOsVersionInfoCached(&record);
  if (rc < 0) return rc;
  win32::SYSTEM_INFO system{};
  rc = sysinfo::GetNativeSystemInfo(&system);
  if (rc < 0) return rc;
  for (oru::string16_t* out : {vendor, family, version, edition, architecture, service_pack}) out->clear();
  try {
    vendor->append(u"Microsoft");
    family->append(u"Windows");
    if (record->dwPlatformId != kPlatformNt) {
      version->append(u"Unsupported");
      return oru::sOk;
    }
    if (GetOsVersionText(*record, version)) GetOsEditionText(*record, edition);
    architecture->append(ArchitectureText(system.wProcessorArchitecture));
    if (record->wServicePackMajor != 0) {
      service_pack->append(u"Service Pack ");
      AppendDecimal(service_pack, record->wServicePackMajor);
      if (record->wServicePackMinor != 0) {
        service_pack->push_back(u'.');
        AppendDecimal(service_pack, record->wServicePackMinor);
      }
    }
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

oru::result_t QueryWindowsProductType(const win32::RTL_OSVERSIONINFOEXW& version, uint32_t* type) noexcept {
  win32::HMODULE kernel32 = win32::GetSystemModuleHandleW(u"kernel32.dll");
  auto get_product_info =
      kernel32 != nullptr
          ? reinterpret_cast<GetProductInfoProc>(win32::GetSystemProcAddress(kernel32, "GetProductInfo"))
          : nullptr;
  if (get_product_info == nullptr) {
    const win32::DWORD error = win32::GetLastError();
    // Without the function there is nothing to call, whatever the last error says.
    return error != 0 ? oru::windows::ResultFromWin32Error(error) : oru::eUnspecified;
  }
  win32::DWORD product = 0;
  if (!get_product_info(version.dwMajorVersion, version.dwMinorVersion, version.wServicePackMajor,
                        version.wServicePackMinor, &product)) {
    return oru::eUnspecified;
  }
  *type = product;
  return oru::sOk;
}

oru::result_t LoadCachedProductInfo(OsProductInfo* info) noexcept {
  if (info == nullptr) return oru::eInvalidArgument;
  Cache& cache = TheCache();
  if (!cache.filled.load(std::memory_order_acquire)) {
    std::lock_guard lock(cache.mutex);
    if (!cache.filled.load(std::memory_order_relaxed)) {
      OsProductInfo fresh{};
      const oru::result_t rc = Fill(&fresh);
      if (rc < 0) return rc;
      cache.info = fresh;
      cache.filled.store(true, std::memory_order_release);
    }
  }
  *info = cache.info;
  return oru::sOk;
}

namespace detail {
void ResetCacheForTesting() noexcept {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  cache.filled.store(false);
  cache.info = OsProductInfo{};
}
}  // namespace detail

}  // namespace AdditionalInfo
