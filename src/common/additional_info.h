// The numeric description of the running Windows that statistics, the
// updaters and the system-information facade report: version numbers, update
// build revision, architecture code, server flag and edition. Computed once
// per process and kept.
//
// Threading: may be called on any thread; the first callers share one fill.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "win32/system_facts.h"

namespace AdditionalInfo {

struct OsProductInfo {
  uint32_t platform;                // always 0
  uint32_t major_version;
  uint32_t minor_version;
  uint32_t build_number;
  uint32_t service_pack_major;
  uint32_t update_build_revision;
  uint32_t processor_architecture;  // 0 x86, 1 x64, 2 IA-64, 3 ARM, 7 any other
  uint32_t server;                  // 1 unless the product type is workstation
  uint32_t windows_product_type;    // GetProductInfo's edition, 0 when it fails
};
static_assert(sizeof(OsProductInfo) == 9 * sizeof(uint32_t));

// The kept record into *info, filled first when still empty: 0, or the
// failing result of the version or system-information read (then *info is
// untouched and the cache stays empty).
oru::result_t LoadCachedProductInfo(OsProductInfo* info) noexcept;

// GetProductInfo, looked up in kernel32.dll at run time, for the version's
// numbers: 0 with the edition in *type; the mapped error of a failed look-up;
// 0x8000004B when it answers FALSE.
oru::result_t QueryWindowsProductType(const win32::RTL_OSVERSIONINFOEXW& version, uint32_t* type) noexcept;

namespace detail {
// Empties the cache. Tests only, while no other thread asks.
void ResetCacheForTesting() noexcept;
}  // namespace detail

}  // namespace AdditionalInfo
