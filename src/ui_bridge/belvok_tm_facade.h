// Rules of the task-manager facade that remote clients reach the older
// framework's task manager through: how the task manager's answers become
// result codes, and which requests run at lowered thread priority.
#pragma once

#include <string_view>

#include "runtime/iobject.h"

namespace ui_bridge {

// 0x80000240..0x80000243 and codes of the older framework's own facility
// (bits 16..30 equal 2) become 0x8000004B; the rest as the older
// framework's codes map.
oru::result_t MapTmResult(oru::result_t code) noexcept;

// "Updater" (exact) while the product's "FastUpdate" value, an unsigned
// decimal, is 0 (absent counts as 1): its requests run below normal
// priority.
bool IsSlowUpdaterProfile(std::string_view profile_name);

}  // namespace ui_bridge
