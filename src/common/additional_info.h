// The numeric description of the running Windows that statistics, the
// updaters and the system-information facade report: version numbers, update
// build revision, architecture code, server flag and edition. Computed once
// per process and kept.
//
// Threading: may be called on any thread; the first callers share one fill.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/system/system_facts.h"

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

// The running Windows as six texts: vendor "Microsoft", family "Windows",
// version ("10", "2019", "XP", ...; "Unsupported" for a platform other than
// NT), edition ("Home", "Server Standard Edition", ...), processor
// architecture ("x86", "x64", "ia64", "arm", else empty) and service pack
// ("Service Pack 3", "Service Pack 1.1", empty for none). The outputs are
// emptied once the version and system-information reads succeeded; 0, or
// the failing read's result with the outputs untouched, or 0x80000041 when
// a text finds no memory. Keeps nothing itself.
oru::result_t GetOsTexts(oru::string16_t* vendor, oru::string16_t* family, oru::string16_t* version,
                         oru::string16_t* edition, oru::string16_t* architecture,
                         oru::string16_t* service_pack) noexcept;

// The two steps of GetOsTexts, each appending to `out`. The version text is
// false, with "major.minor" appended, for a major version the table does not
// know; GetOsTexts then writes no edition. Throw std::bad_alloc.
bool GetOsVersionText(const win32::RTL_OSVERSIONINFOEXW& version, oru::string16_t* out);
void GetOsEditionText(const win32::RTL_OSVERSIONINFOEXW& version, oru::string16_t* out);

namespace detail {
// Empties the cache. Tests only, while no other thread asks.
void ResetCacheForTesting() noexcept;
}  // namespace detail

}  // namespace AdditionalInfo
