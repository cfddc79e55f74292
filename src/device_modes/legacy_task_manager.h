// The older framework's own task-manager object as the device-mode logics
// use it: a profile's record read and written, and its state requested.
// Each call reaches the object through the host's bridge afresh; results are
// the task manager's, negative on failure (0x80000040 without a bridge or
// object).
#pragma once

#include <cstdint>

#include "runtime/result.h"
#include "runtime/service_locator.h"

class cSerializable;

namespace device_modes {

// Requested states.
inline constexpr uint32_t kProfileRun = 1;
inline constexpr uint32_t kProfilePause = 2;
inline constexpr uint32_t kProfileStop = 4;

class LegacyTaskManager {
 public:
  explicit LegacyTaskManager(oru::IServiceLocator* locator) noexcept : m_locator(locator) {}

  // Fills a cProfileBase or a cProfileInfo of the profile.
  oru::result_t GetProfileInfo(const char* name, cSerializable* record) const;
  oru::result_t SetProfileInfo(const char* name, cSerializable* record, uintptr_t client, int32_t level) const;
  oru::result_t SetProfileState(const char* name, uint32_t state, uintptr_t client, int32_t delay,
                                uintptr_t out_task) const;

 private:
  oru::result_t Call(uint32_t slot, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4) const;

  oru::IServiceLocator* m_locator;
};

}  // namespace device_modes
