/*
 * Plugs the context's optional lookup into the shared fetch-once routine; answer starts null, so
 * an unwritten answer means no interface.
 */
#include "common/lazy_interface.h"

#include "common/interface_slot.h"

namespace bl {

oru::IObject* GetOptionalInterfaceLazy(ServiceContext& context, std::atomic<uintptr_t>& slot, oru::iid_t iid) {
  return product_platform::detail::FetchInterfaceOnce<oru::IObject>(slot, [&] {
    void* answer = nullptr;
    context.GetOptionalInterface(iid, &answer);
    return static_cast<oru::IObject*>(answer);
  });
}

}  // namespace bl
