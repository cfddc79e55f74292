// The host's information on the installed anti-virus bases
// (IAVBasesInfoProvider2, class 0x32450566): the set's type (full at first)
// and the time of the last update (none at first), or a chosen failure. A
// host object, not counted in the module object count.
//
// Threading: any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/bases_info.h"

namespace oru_host {

class BasesInfoProvider final : public oru::UncountedObjectImpl<IAVBasesInfoProvider2> {
 public:
  // 0x80000046 for a null pointer; the failure set with Fail, else 0.
  oru::result_t GetBasesStatus(BasesStatus* status) override;
  oru::result_t GetBasesSetType(uint32_t* type) override;

  void SetBasesSetType(uint32_t type);
  void SetLastUpdate(uint64_t utc);
  // Every later question answers `code` while it is a failure (0 ends it).
  void Fail(oru::result_t code);

 private:
  std::mutex m_mutex;
  uint32_t m_type = kBasesSetFull;
  uint64_t m_last_update = 0;
  oru::result_t m_failure = 0;
};

oru::objptr_t<BasesInfoProvider> CreateBasesInfoProvider();

// Makes the provider the locator's answer for its class id.
oru::result_t RegisterBasesInfoProvider(ServiceLocator& locator, BasesInfoProvider& provider);

}  // namespace oru_host
