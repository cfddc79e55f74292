// Field-by-field differences of two older-framework structures, walked
// through the root's field records of the old structure's type. Paths read
// "settings.name", "settings.v[2].f"; a changed vector, or a change under a
// vector element, is reported once for the vector, without values.
#pragma once

#include "runtime/serializable.h"
#include "statistics/settings_comparer.h"

#include <string>
#include <vector>

namespace statistics {

// One field on the way from the top of a structure down to a reported node.
struct BelvokPathStep {
  const char* name;  // null or empty: nameless
  uint32_t flags;    // the node's field flags
  uint32_t index;    // the field's ordinal, or the element number under a vector
};
// "settings", then for each step: "[n]" under a vector, "." and the name,
// nothing for a nameless unnamed part (0x80), else "[ordinal]".
std::string BelvokSettingsPath(const std::vector<BelvokPathStep>& from_top);

// Never fails: when nothing can be compared or nothing differs, the answer
// is one "settings" without values.
SettingsDiffs GetBelvokSettingsDiffs(const cSerializable* old_settings, const cSerializable* new_settings);

}  // namespace statistics
