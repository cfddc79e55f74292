// Whether the running Windows is at least a given version, as Windows'
// version test answers it (major and minor compared as one number).
//
// Threading: any thread; no state.
#pragma once

#include <cstdint>

namespace platform_utils {

bool IsWindowsVersionAtLeast(uint32_t major, uint32_t minor) noexcept;

// Major version above 6, or 6 with at least `minor`.
bool IsOsVersionAtLeast6(uint32_t minor) noexcept;

}  // namespace platform_utils
