// Changing a task's settings through its task profile: the profile (slot 8
// of the task manager 0x1DD70F8C) is handed a provider of the whole
// TaskConfiguration (auto_update.h) and the options saying which parts to
// apply; it copies the record out of the provider, reports its result and
// the second word back to it, and answers a request whose wait returns 0
// once the change has been carried out. Shared by the module and the hosts.
#pragma once

#include <cstdint>

#include "core/public/tm_interfaces.h"
#include "runtime/iobject.h"
#include "runtime/result.h"
#include "updates/public/auto_update.h"

using ITaskManagerV2 = ITmProvider;

// Implemented by the caller; the task profile calls it.
struct ITaskConfigurationProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x5AE6BC1A;

  // A copy of the whole record into *configuration.
  virtual oru::result_t GetConfiguration(TaskConfiguration* configuration) = 0;  // slot 3
  // The task manager's result and second word; 0.
  virtual oru::result_t SetResult(uint32_t result, uint32_t word) = 0;  // slot 4

 protected:
  ~ITaskConfigurationProvider() = default;
};

namespace tm_profile {

// Options of a settings change: 1 the record itself, 4 its settings, 2 its
// schedule.
inline constexpr uint32_t kChangeRecord = 1;
inline constexpr uint32_t kChangeSchedule = 2;
inline constexpr uint32_t kChangeSettings = 4;

// Who asks for the change: kind 8 is a settings upgrade.
inline constexpr uint32_t kInitiatorUpgrade = 8;
struct ChangeInitiator {
  uint32_t kind = 0;
  uint32_t session = 0;
  uintptr_t principal = 0;
};

// Profile slot 9: starts the change; *request is the request (with a
// reference for the caller).
inline oru::result_t ChangeSettings(ITmObject& profile, const ChangeInitiator* initiator, uint32_t options,
                                    ITaskConfigurationProvider* provider, ITmSubObject** request) {
  return profile.Operation9(Word(initiator), options, Word(provider), Word(request));
}
// Request slot 3: 0 once the change has been carried out, else its failure.
inline oru::result_t WaitRequest(ITmSubObject& request, uint32_t timeout_ms) {
  return request.Operation3(timeout_ms, 0, 0, 0);
}

}  // namespace tm_profile
