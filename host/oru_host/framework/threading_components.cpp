/*
 * Makes the thread-pool factory and then the timer, registering each as soon as it exists.
 */
#include "oru_host/framework/threading_components.h"

#include "oru_host/framework/thread_pool.h"
#include "oru_host/framework/timer.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {

oru::result_t RegisterThreadingComponents(ServiceLocator& locator) {
  oru::objptr_t<oru::ITracer> tracer;
  // Having no tracer is no failure: both components are then made with a null one.
  if (locator.GetInterface(oru::ITracer::iid, 0, tracer.put_void()) < 0) tracer.reset();

  try {
    const auto factory = ThreadPoolFactory::Create(tracer.get());
    oru::result_t rc =
        locator.Register(oru::IThreadPoolFactory::iid, static_cast<oru::IThreadPoolFactory*>(factory.get()));
    if (oru::Failed(rc)) return rc;
    // When this or the registration after it fails, the factory registered above stays in the
    // locator.
    const auto timer = Timer::Create(tracer.get());
    rc = locator.Register(ITimer::iid, static_cast<ITimer*>(timer.get()));
    return oru::Failed(rc) ? rc : oru::sOk;
  } catch (...) {
    // No memory or no thread for the timer.
    return oru::eOutOfMemory;
  }
}

}  // namespace oru_host
