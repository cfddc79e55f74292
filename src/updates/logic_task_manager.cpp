#include "updates/logic_task_manager.h"

#include "core/public/tm_interfaces.h"
#include "runtime/belvok_result.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace updates::logic_tm {

namespace {

oru::result_t Call(oru::IServiceLocator* locator, uint32_t slot, uintptr_t a0, uintptr_t a1, uintptr_t a2 = 0,
                   uintptr_t a3 = 0, uintptr_t a4 = 0) {
  uintptr_t answer = 0;
  const oru::result_t rc = belvok::CallTaskManagerObject(locator, slot, &answer, a0, a1, a2, a3, a4);
  if (oru::Failed(rc)) return rc;
  return bv_oru::BelvokErrorToOruResult(static_cast<oru::result_t>(static_cast<uint32_t>(answer)));
}

uintptr_t Word(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

}  // namespace

oru::result_t GetProfileInfo(oru::IServiceLocator* locator, const char* profile, cSerializable* record) {
  return Call(locator, kOpGetProfileInfo, Word(profile), Word(record));
}

oru::result_t SetProfileInfo(oru::IServiceLocator* locator, const char* profile, cSerializable* record) {
  return Call(locator, kOpSetProfileInfo, Word(profile), Word(record), 0, 0);
}

oru::result_t SetProfileState(oru::IServiceLocator* locator, const char* profile, uint32_t state, uint32_t delay) {
  return Call(locator, kOpSetProfileState, Word(profile), state, 0, delay, 0);
}

oru::result_t SetTaskSettings(oru::IServiceLocator* locator, uint32_t task_id, cSerializable* settings) {
  return Call(locator, kOpSetTaskSettings, task_id, Word(settings));
}

}  // namespace updates::logic_tm
