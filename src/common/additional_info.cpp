#include "common/additional_info.h"

#include <atomic>
#include <mutex>

#include "common/sysinfo.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/last_error.h"
#include "win32/system_modules.h"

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
  static Cache* cache = new Cache;  // callers may run while statics are destroyed
  return *cache;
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

}  // namespace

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
