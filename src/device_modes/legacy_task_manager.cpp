#include "device_modes/legacy_task_manager.h"

#include "core/public/tm_interfaces.h"
#include "runtime/objptr.h"

namespace device_modes {

namespace {

constexpr uint32_t kTmOpSetProfileState = 7;

uintptr_t Word(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
uintptr_t Signed(int32_t value) { return static_cast<uintptr_t>(static_cast<intptr_t>(value)); }

}  // namespace

oru::result_t LegacyTaskManager::GetProfileInfo(const char* name, cSerializable* record) const {
  return Call(belvok::kTmOpGetProfileInfo, Word(name), Word(record), 0, 0, 0);
}

oru::result_t LegacyTaskManager::SetProfileInfo(const char* name, cSerializable* record, uintptr_t client,
                                                int32_t level) const {
  return Call(belvok::kTmOpSetProfileInfo, Word(name), Word(record), client, Signed(level), 0);
}

oru::result_t LegacyTaskManager::SetProfileState(const char* name, uint32_t state, uintptr_t client, int32_t delay,
                                                 uintptr_t out_task) const {
  return Call(kTmOpSetProfileState, Word(name), state, client, Signed(delay), out_task);
}

oru::result_t LegacyTaskManager::Call(uint32_t slot, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                      uintptr_t a4) const {
  if (m_locator == nullptr) return oru::eUnexpected;
  void* raw = nullptr;
  const oru::result_t rc = m_locator->GetInterface(IBelvokBridge::iid, 0, &raw);
  if (oru::Failed(rc) || raw == nullptr) return oru::Failed(rc) ? rc : oru::eUnexpected;
  const oru::objptr_t<IBelvokBridge> bridge(static_cast<IBelvokBridge*>(raw));
  belvok::ObjectRef* task_manager = nullptr;
  if (oru::Failed(bridge->GetTaskManagerObject(&task_manager)) || task_manager == nullptr) return oru::eUnexpected;
  const uintptr_t answer =
      belvok::ObjectOperation<belvok::TmObjectOp>(task_manager, slot)(task_manager, a0, a1, a2, a3, a4, 0);
  return static_cast<oru::result_t>(static_cast<uint32_t>(answer));
}

}  // namespace device_modes
