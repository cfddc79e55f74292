// The host's bases-type source (0x23CDB7F3): subscribers hear each change
// of the installed bases set that the host reports through Fire. A host
// object, not counted in the module object count.
//
// Threading: any thread; sinks are called from a snapshot, outside the lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/bases_type_events.h"

namespace oru_host {

class BasesTypeSource final : public oru::UncountedObjectImpl<IBasesTypeSource> {
 public:
  oru::result_t Subscribe(oru::IObject* sink) override;
  // Later subscriptions answer `code` while it is a failure (0 ends it).
  void RefuseSubscriptions(oru::result_t code);
  // 0x8000004C for a sink that is not subscribed.
  oru::result_t Unsubscribe(oru::IObject* sink) override;
  // Tells every subscriber; 0, or the first failure a sink answered (the
  // others are still told).
  oru::result_t Fire(const BasesTypeRecord& record, uint32_t kind);

 private:
  std::mutex m_mutex;
  oru::result_t m_refusal = 0;
  std::vector<oru::objptr_t<oru::IObject>> m_sinks;
};

oru::objptr_t<BasesTypeSource> CreateBasesTypeSource();

oru::result_t RegisterBasesTypeSource(ServiceLocator& locator, BasesTypeSource& source);

}  // namespace oru_host
