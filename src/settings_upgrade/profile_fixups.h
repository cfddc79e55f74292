// Repairs of an imported product configuration that do not depend on its
// old version: profile flags no child justifies, task settings' last
// member, profiles whose level is not custom, and the interface and
// notification members merged with the running product's. One thread;
// profile trees are walked to a bounded depth.
#pragma once

#include <cstdint>

#include "core/public/profile_structures.h"
#include "runtime/belvok_abi.h"

namespace bl::upgrade {

// True when a clear flag was cleared somewhere below or at `profile`.
bool ClearProfileFlagUnlessChildren(cProfileEx& profile);
// True when a task settings' last member was reset to its default.
bool RepairProfileTaskSettings(cProfileEx& profile);
// The descendants whose level is not custom get their level's defaults.
void ResetNonCustomLevels(cProfileEx& profile, belvok::ObjectRef* task_manager);
// 0, or the failure of reading the running product's settings.
oru::result_t ApplyGuiSettings(cProfileEx& product, belvok::ObjectRef* task_manager, uint32_t import_mode);
// Whether the product's data key holds a non-empty
// "OneTimeRegistrationSharedSecret" (read for presence only).
bool HasOneTimeRegistrationData();

}  // namespace bl::upgrade
