#include "oru_host/framework/host_scheduler.h"

#include "runtime/result.h"

namespace oru_host {

oru::objptr_t<HostScheduler> HostScheduler::Create() { return oru::objptr_t<HostScheduler>(new HostScheduler()); }

oru::result_t HostScheduler::Start() {
  ++m_starts;
  m_running = true;
  return oru::sOk;
}

oru::result_t HostScheduler::Stop() {
  ++m_stops;
  m_running = false;
  return oru::sOk;
}

oru::result_t RegisterHostScheduler(ServiceLocator& locator, oru::objptr_t<HostScheduler>* out) {
  oru::objptr_t<HostScheduler> scheduler = HostScheduler::Create();
  const oru::result_t rc = locator.Register(bl::IHostScheduler::iid, static_cast<bl::IHostScheduler*>(scheduler.get()));
  if (oru::Failed(rc)) return rc;
  if (out != nullptr) *out = std::move(scheduler);
  return oru::sOk;
}

}  // namespace oru_host
