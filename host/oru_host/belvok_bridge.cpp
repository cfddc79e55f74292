#include "oru_host/belvok_bridge.h"

#include "runtime/result.h"

namespace oru_host {

namespace {
constexpr oru::result_t kNotInitialized = static_cast<oru::result_t>(0x8000006B);
}  // namespace

oru::objptr_t<BelvokBridge> BelvokBridge::Create(belvok::ObjectRef* root) {
  return oru::objptr_t<BelvokBridge>(new BelvokBridge(root));
}

oru::result_t BelvokBridge::GetRoot(belvok::ObjectRef** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = m_root;
  return m_root != nullptr ? oru::sOk : kNotInitialized;
}

oru::result_t RegisterBelvokBridge(ServiceLocator& locator, belvok::ObjectRef* root) {
  const oru::objptr_t<BelvokBridge> bridge = BelvokBridge::Create(root);
  return locator.Register(IBelvokBridge::iid, bridge.get());
}

}  // namespace oru_host
