// The host's idle service (class 0x43953185): whether the computer is idle
// now, as the host last learned it (not idle at first), or a chosen failure.
// A host object, not counted in the module object count.
//
// Threading: any thread.
#pragma once

#include <atomic>

#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/bases_info.h"

namespace oru_host {

class IdleService final : public oru::UncountedObjectImpl<IIdleService> {
 public:
  // 0x80000046 for a null `idle`; the failure set with Fail, else 0.
  oru::result_t IsIdle(bool* idle) override;

  void SetIdle(bool idle) noexcept { m_idle.store(idle); }
  // Every later question answers `code` while it is a failure (0 ends it).
  void Fail(oru::result_t code) noexcept { m_failure.store(code); }

 private:
  std::atomic<bool> m_idle{false};
  std::atomic<oru::result_t> m_failure{0};
};

oru::objptr_t<IdleService> CreateIdleService();

// Makes the service the locator's answer for its class id.
oru::result_t RegisterIdleService(ServiceLocator& locator, IdleService& service);

}  // namespace oru_host
