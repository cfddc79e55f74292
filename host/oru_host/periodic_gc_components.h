// The host components of the periodic garbage collection: the collector
// itself (IPeriodicGarbageCollector 0x4E2020FD), which the business logic
// only asks for, and the source of the host's collector events (0x585F1A7D,
// subscription 0xCCDE9DD5) that tells the logic when to ask.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>

#include "core/public/periodic_gc.h"
#include "oru_host/service_locator.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

// Collects nothing yet: being there is what the logic asks for.
class PeriodicGarbageCollector final : public oru::UncountedObjectImpl<IPeriodicGarbageCollector> {
 public:
  static oru::objptr_t<PeriodicGarbageCollector> Create();

 private:
  PeriodicGarbageCollector() = default;
  ~PeriodicGarbageCollector() override = default;
};

class PeriodicGcEventsSource final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<IPeriodicGcHostEventsSubscription>> {
 public:
  static oru::objptr_t<PeriodicGcEventsSource> Create();

  // Calls every subscribed sink with a pointer to `value`, in subscription
  // order, on this thread; a sink's exception does not keep the others from
  // it. Answers how many sinks were called.
  uint32_t Signal(uint32_t value);

 private:
  PeriodicGcEventsSource() = default;
  ~PeriodicGcEventsSource() override = default;
};

// What RegisterPeriodicGcComponents made, for the host to signal.
struct PeriodicGcComponents {
  oru::objptr_t<PeriodicGarbageCollector> collector;
  oru::objptr_t<PeriodicGcEventsSource> events;
};

// 0, or the first registration's failure. `out` (when given) receives the
// components.
oru::result_t RegisterPeriodicGcComponents(ServiceLocator& locator, PeriodicGcComponents* out = nullptr);

}  // namespace oru_host
