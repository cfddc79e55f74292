// Names of the notification kinds, for traces.
#pragma once

#include <cstdint>

namespace diagnostics_text {

// The kind's name, null for a number that names no kind.
const char* NotificationKindName(uint32_t kind) noexcept;

}  // namespace diagnostics_text
