// The host's periodic garbage collector and its signal, and the controller
// logic that has the host make the collector.
#pragma once

#include <cstdint>

#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

// The host's periodic garbage collector: getting it is the whole request.
struct IPeriodicGarbageCollector : oru::IObject {
  static constexpr oru::iid_t iid = 0x4E2020FD;

 protected:
  ~IPeriodicGarbageCollector() = default;
};

// The host's signal about the collector; `value` 2 asks for it.
struct IPeriodicGcHostEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x585F1A7D;

  virtual oru::result_t OnPeriodicGcEvent(const uint32_t* value) = 0;  // slot 3

 protected:
  ~IPeriodicGcHostEvents() = default;
};
using IPeriodicGcHostEventsSubscription = product_platform::ISinkSubscription<0xCCDE9DD5>;

struct IPeriodicGcController : oru::IObject {
  static constexpr oru::iid_t iid = 0x5E74101D;

  // Makes the collector unless it exists: 0, or the failure to get it.
  virtual oru::result_t StartController() = 0;  // slot 3

 protected:
  ~IPeriodicGcController() = default;
};
