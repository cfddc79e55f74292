// The host component of the periodic garbage collection: the collector
// itself (IPeriodicGarbageCollector 0x4E2020FD), which the business logic
// only asks for. When to ask, the VPN connection's state events tell it.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>

#include "core/public/periodic_gc.h"
#include "oru_host/framework/service_locator.h"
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

// What RegisterPeriodicGcComponents made.
struct PeriodicGcComponents {
  oru::objptr_t<PeriodicGarbageCollector> collector;
};

// 0, or the registration's failure. `out` (when given) receives the
// components.
oru::result_t RegisterPeriodicGcComponents(ServiceLocator& locator, PeriodicGcComponents* out = nullptr);

}  // namespace oru_host
