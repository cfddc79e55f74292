#include "oru_host/framework/periodic_gc_components.h"

#include <utility>

#include "runtime/result.h"

namespace oru_host {

oru::objptr_t<PeriodicGarbageCollector> PeriodicGarbageCollector::Create() {
  return oru::objptr_t<PeriodicGarbageCollector>(new PeriodicGarbageCollector());
}

oru::result_t RegisterPeriodicGcComponents(ServiceLocator& locator, PeriodicGcComponents* out) {
  PeriodicGcComponents made{PeriodicGarbageCollector::Create()};
  const oru::result_t rc = locator.Register(IPeriodicGarbageCollector::iid,
                                            static_cast<IPeriodicGarbageCollector*>(made.collector.get()));
  if (oru::Failed(rc)) return rc;
  if (out != nullptr) *out = std::move(made);
  return oru::sOk;
}

}  // namespace oru_host
