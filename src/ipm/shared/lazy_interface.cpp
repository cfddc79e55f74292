#include "ipm/shared/lazy_interface.h"

namespace bl {

oru::IObject* GetOptionalInterfaceLazy(ServiceContext& context, std::atomic<uintptr_t>& slot, oru::iid_t iid) {
  const uintptr_t current = slot.load(std::memory_order_acquire);
  if (current != kSlotNotAsked) return reinterpret_cast<oru::IObject*>(current);
  void* answer = nullptr;
  context.GetOptionalInterface(iid, &answer);
  auto* const fetched = static_cast<oru::IObject*>(answer);
  uintptr_t expected = kSlotNotAsked;
  if (slot.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(fetched), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return fetched;
  }
  if (fetched != nullptr) fetched->Release();
  return reinterpret_cast<oru::IObject*>(expected);
}

}  // namespace bl
