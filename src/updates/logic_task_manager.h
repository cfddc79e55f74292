// The older framework's task manager of the product as the update logics
// call it: the framework's own task-manager object that the host's bridge
// hands out. Answers are converted into this module's codes; a missing
// bridge or object answers the lookup's failure.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/serializable.h"
#include "runtime/service_locator.h"

namespace updates::logic_tm {

inline constexpr uint32_t kOpGetProfileInfo = 2;
inline constexpr uint32_t kOpSetProfileInfo = 3;
inline constexpr uint32_t kOpSetProfileState = 7;
inline constexpr uint32_t kOpSetTaskSettings = 17;

inline constexpr uint32_t kStateRun = 1;
inline constexpr uint32_t kStateStop = 4;

// The profile's record of that name into `record`.
oru::result_t GetProfileInfo(oru::IServiceLocator* locator, const char* profile, cSerializable* record);
// The profile's record written back from `record` (profile, record, 0, 0).
oru::result_t SetProfileInfo(oru::IServiceLocator* locator, const char* profile, cSerializable* record);
// (profile, state, no client, delay in seconds, no out task).
oru::result_t SetProfileState(oru::IServiceLocator* locator, const char* profile, uint32_t state, uint32_t delay);
// New settings for the task of that identifier.
oru::result_t SetTaskSettings(oru::IServiceLocator* locator, uint32_t task_id, cSerializable* settings);

}  // namespace updates::logic_tm
