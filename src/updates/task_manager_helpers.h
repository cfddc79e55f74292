// Task profiles through the task-manager provider (ITmProvider, class id
// 0x28150FCA), for logics that must have them: a failure throws
// oru::CheckResultFailedException with the task manager's result. Any
// thread, as the provider.
#pragma once

#include <cstdint>
#include <functional>

#include "core/public/tm_interfaces.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace task_manager_helpers {

inline constexpr const char* kSource = "task_manager_helpers";
inline constexpr uint32_t kGetProfileLine = 323;
inline constexpr uint32_t kIsProfileEnabledLine = 394;
inline constexpr const char* kAsyncSource = "platform/include/platform/helpers/task_manager_helpers";
inline constexpr uint32_t kSetStateAsyncLine = 452;

// The profile of that name (line 323; a success without a profile as
// 0x80000040).
oru::objptr_t<ITmObject> GetProfile(ITaskManager& provider, const char* name);
// Its information of kind 1 says it is enabled (line 394).
bool IsProfileEnabled(ITmObject& profile);
// Asks the framework's task manager to run (enabled) or stop (disabled) the
// profile of that name; `completion` hears whether the change was applied.
// A refused request throws oru::CheckResultFailedException (line 452).
void SetProfileStateAsync(oru::IServiceLocator* locator, const char* name, bool enabled,
                          const std::function<void(bool applied)>& completion);

}  // namespace task_manager_helpers
