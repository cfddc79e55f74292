// The fields of the task manager's profile records that the device-mode
// logics and the task manager's host read and write, named once.
#pragma once

#include <cstdint>

#include "core/public/profile_structures.h"

namespace device_modes {

inline uint32_t ProfileSessionId(const cProfileBase& profile) noexcept { return profile.number4; }
inline uint32_t& ProfileSessionId(cProfileBase& profile) noexcept { return profile.number4; }

// The schedule's mode (byte 8 of the record), the local start time in
// seconds since 1970 that a once-mode schedule runs from (byte 68), and
// whether a start missed while refused is to be made up (byte 72).
inline uint32_t& ScheduleMode(cProfileInfo& info) noexcept { return info.scheduleMode; }
inline uint32_t& ScheduleStartTime(cProfileInfo& info) noexcept { return info.words15[1]; }
inline uint32_t& ScheduleRunMissedStart(cProfileInfo& info) noexcept { return info.words15[2]; }
inline constexpr uint32_t kScheduleModeOnce = 1;

}  // namespace device_modes
