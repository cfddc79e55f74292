#include "oru_host/ui_transport/belvok_bridge.h"

#include "runtime/result.h"

namespace oru_host {

namespace {
constexpr oru::result_t kNotInitialized = static_cast<oru::result_t>(0x8000006B);
}  // namespace

oru::objptr_t<BelvokBridge> BelvokBridge::Create(belvok::ObjectRef* root, belvok::ObjectRef* task_manager) {
  return oru::objptr_t<BelvokBridge>(new BelvokBridge(root, task_manager));
}

oru::result_t BelvokBridge::GetRoot(belvok::ObjectRef** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = m_root;
  return m_root != nullptr ? oru::sOk : kNotInitialized;
}

oru::result_t BelvokBridge::GetTaskManagerObject(belvok::ObjectRef** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = m_task_manager;
  return m_task_manager != nullptr ? oru::sOk : kNotInitialized;
}

oru::result_t RegisterBelvokBridge(ServiceLocator& locator, belvok::ObjectRef* root, belvok::ObjectRef* task_manager) {
  const oru::objptr_t<BelvokBridge> bridge = BelvokBridge::Create(root, task_manager);
  return locator.Register(IBelvokBridge::iid, bridge.get());
}

}  // namespace oru_host
