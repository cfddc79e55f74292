// Where the older framework's "Product" profile keeps the product's
// auto-start flag, which the VPN client keeps equal to its record's
// autoStartup: word 139 of the profile's cBLSettings, nonzero meaning on.
#pragma once

#include <cstdint>

#include "core/public/bl_settings.h"

namespace vpn {

inline uint32_t& ProductAutoStartWord(cBLSettings& settings) { return settings.word139; }
inline uint32_t ProductAutoStartWord(const cBLSettings& settings) { return settings.word139; }

}  // namespace vpn
