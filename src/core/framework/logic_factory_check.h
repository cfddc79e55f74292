// The check a logic's creator makes of what it did after construction (its
// subscriptions): a failure throws oru::CheckResultFailedException naming the
// logic factory and line 38, which fails the logic's creation.
#pragma once

#include <cstdint>

#include "runtime/boundary.h"
#include "runtime/iobject.h"

namespace bl_lib {

inline constexpr const char* kLogicFactorySource = "platform/include/platform/core/logic/logic_factory";
inline constexpr uint32_t kLogicFactoryCheckLine = 38;

inline void CheckCreation(oru::result_t result) {
  oru::CheckResult(result, kLogicFactorySource, kLogicFactoryCheckLine);
}

}  // namespace bl_lib
