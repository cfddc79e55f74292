// Task profiles through the task-manager provider (ITmProvider, class id
// 0x28150FCA), for logics that must have them: a failure throws
// oru::CheckResultFailedException with the task manager's result. Any
// thread, as the provider.
#pragma once

#include <cstdint>

#include "core/public/tm_interfaces.h"
#include "runtime/objptr.h"

namespace task_manager_helpers {

inline constexpr const char* kSource = "task_manager_helpers";
inline constexpr uint32_t kGetProfileLine = 323;
inline constexpr uint32_t kIsProfileEnabledLine = 394;

// The profile of that name (line 323; a success without a profile as
// 0x80000040).
oru::objptr_t<ITmObject> GetProfile(ITaskManager& provider, const char* name);
// Its information of kind 1 says it is enabled (line 394).
bool IsProfileEnabled(ITmObject& profile);

}  // namespace task_manager_helpers
