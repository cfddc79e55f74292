// Traffic-leak prevention (the kill switch) as other logics reach it: whether
// the user's setting is on, whether traffic is blocked right now (the tunnel
// being restored in that mode), and the events that tell of the latter.
#pragma once

#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

namespace vpn {

inline constexpr oru::clsid_t kVpnTrafficLeakPreventionClassId = 0xBF3E2AA4;

struct ITrafficLeakPrevention : oru::IObject {
  static constexpr oru::iid_t iid = 0xEEE6EE52;

  // 0 while traffic is blocked, else 1.
  virtual oru::result_t IsTrafficLeakPreventionActive() = 0;  // slot 3
  // 0 when the user's setting is on, else 1.
  virtual oru::result_t IsTrafficLeakPreventionEnabled() = 0;  // slot 4

 protected:
  ~ITrafficLeakPrevention() = default;
};

struct ITrafficLeakPreventionStateEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xD2E16170;

  virtual oru::result_t OnTrafficLeakPreventionStateChanged(bool active) = 0;  // slot 3

 protected:
  ~ITrafficLeakPreventionStateEvents() = default;
};

using ITrafficLeakPreventionStateSubscription = product_platform::ISinkSubscription<0xEC3678D7>;

}  // namespace vpn
