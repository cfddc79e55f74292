/*
 * Creates the two periodic-collection host components and publishes them in the service locator,
 * the collector first and then the event source. Signal later reaches the sinks that subscribed to
 * that source.
 */
#include "oru_host/periodic_gc_components.h"

#include <utility>

#include "runtime/result.h"

namespace oru_host {

oru::objptr_t<PeriodicGarbageCollector> PeriodicGarbageCollector::Create() {
  return oru::objptr_t<PeriodicGarbageCollector>(new PeriodicGarbageCollector());
}

oru::objptr_t<PeriodicGcEventsSource> PeriodicGcEventsSource::Create() {
  return oru::objptr_t<PeriodicGcEventsSource>(new PeriodicGcEventsSource());
}

uint32_t PeriodicGcEventsSource::Signal(uint32_t value) {
  uint32_t called = 0;
  // The loop walks a snapshot, so a sink that subscribes or unsubscribes during its callback does
  // not disturb the iteration.
  for (oru::IObject* sink : sinks().TakeSnapshot()) {
    try {
      static_cast<IPeriodicGcHostEvents*>(sink)->OnPeriodicGcEvent(&value);
    } catch (...) {
    }
    // Counted after the catch, so a sink that throws still counts: three sinks, one throwing, give
    // 3.
    ++called;
  }
  return called;
}

oru::result_t RegisterPeriodicGcComponents(ServiceLocator& locator, PeriodicGcComponents* out) {
  PeriodicGcComponents made{PeriodicGarbageCollector::Create(), PeriodicGcEventsSource::Create()};
  oru::result_t rc = locator.Register(IPeriodicGarbageCollector::iid,
                                      static_cast<IPeriodicGarbageCollector*>(made.collector.get()));
  if (oru::Failed(rc)) return rc;
  rc = locator.Register(IPeriodicGcHostEventsSubscription::iid,
                        static_cast<IPeriodicGcHostEventsSubscription*>(made.events.get()));
  if (oru::Failed(rc)) return rc;
  // On an earlier failure *out keeps what it held.
  if (out != nullptr) *out = std::move(made);
  return oru::sOk;
}

}  // namespace oru_host
