#include "ui_bridge/task_manager_object.h"

#include "core/public/tm_interfaces.h"
#include "runtime/belvok_result.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace ui_bridge {

oru::result_t CallTaskManagerObject(oru::IServiceLocator* locator, uint32_t slot, uintptr_t a0, uintptr_t a1) {
  if (locator == nullptr) return oru::eUnexpected;
  void* raw = nullptr;
  oru::result_t rc = locator->GetInterface(IBelvokBridge::iid, 0, &raw);
  if (oru::Failed(rc) || raw == nullptr) return oru::Failed(rc) ? rc : oru::eUnexpected;
  const oru::objptr_t<IBelvokBridge> bridge(static_cast<IBelvokBridge*>(raw));
  belvok::ObjectRef* task_manager = nullptr;
  rc = bridge->GetTaskManagerObject(&task_manager);
  if (oru::Failed(rc)) return rc;
  if (task_manager == nullptr) return oru::eUnexpected;
  const uintptr_t answer =
      belvok::ObjectOperation<belvok::TmObjectOp>(task_manager, slot)(task_manager, a0, a1, 0, 0, 0, 0);
  return bv_oru::BelvokErrorToOruResult(static_cast<oru::result_t>(static_cast<uint32_t>(answer)));
}

}  // namespace ui_bridge
