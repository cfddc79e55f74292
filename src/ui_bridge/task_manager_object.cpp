/*
 * Calls one task-manager operation and keeps two failures apart: a call that did not get through
 * is returned as it is, while an answer is cut to 32 bits and mapped.
 */
#include "ui_bridge/task_manager_object.h"

#include "core/public/tm_interfaces.h"
#include "runtime/belvok_result.h"
#include "runtime/result.h"

namespace ui_bridge {

oru::result_t CallTaskManagerObject(oru::IServiceLocator* locator, uint32_t slot, uintptr_t a0, uintptr_t a1) {
  uintptr_t answer = 0;
  const oru::result_t rc = belvok::CallTaskManagerObject(locator, slot, &answer, a0, a1);
  if (oru::Failed(rc)) return rc;
  return bv_oru::BelvokErrorToOruResult(static_cast<oru::result_t>(static_cast<uint32_t>(answer)));
}

}  // namespace ui_bridge
