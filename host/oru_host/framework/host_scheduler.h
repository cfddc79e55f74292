// The component host's own scheduler (bl::IHostScheduler 0x1DAA4E9A), which
// the scheduler logic starts when the product's start-up is done and stops
// when it goes. This host schedules nothing of its own: it keeps whether it
// runs and counts the calls. Slots 3 to 10 are not offered (0x80000043). A
// host object, not counted in the module object count. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/public/scheduler_interfaces.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class HostScheduler final : public oru::UncountedObjectImpl<bl::IHostScheduler> {
 public:
  static oru::objptr_t<HostScheduler> Create();

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  // 0; a second Start while running, or a Stop while stopped, changes nothing.
  oru::result_t Start() override;
  oru::result_t Stop() override;

  bool Running() const noexcept { return m_running.load(); }
  uint32_t StartCalls() const noexcept { return m_starts.load(); }
  uint32_t StopCalls() const noexcept { return m_stops.load(); }

 private:
  HostScheduler() = default;
  ~HostScheduler() override = default;

  std::atomic<bool> m_running{false};
  std::atomic<uint32_t> m_starts{0};
  std::atomic<uint32_t> m_stops{0};
};

// Registers a new host scheduler under 0x1DAA4E9A; 0 or the registration's
// failure. `out` (when given) receives it.
oru::result_t RegisterHostScheduler(ServiceLocator& locator, oru::objptr_t<HostScheduler>* out = nullptr);

}  // namespace oru_host
