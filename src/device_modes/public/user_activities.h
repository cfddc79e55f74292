// The user activities of the user-activities logic: per user-interface
// client, which kinds of activity (busy, quiet time, ...) are on.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

// Activity kinds.
inline constexpr uint32_t kUserActivityQuietTime = 4;
inline constexpr uint32_t kUserActivityBusy = 6;  // full screen or presentation

struct IUserActivities : oru::IObject {
  static constexpr oru::iid_t iid = 0x27F18228;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  // Switches activity `kind` of the client (its GuiId as two words) on or off.
  virtual oru::result_t SetActivity(uint32_t gui_low, uint32_t gui_high, uint32_t kind, bool active) = 0;  // slot 6

 protected:
  ~IUserActivities() = default;
};
