/*
 * Leads from a class id to a factory, and from the factory to the container's logic.
 * GetContainerObjectFactory locks the module's container and gives the new factory a share of it,
 * so a later CreateInstance works on that same container.
 */
#include "core/framework/logic_class_factory.h"

#include <utility>

#include "runtime/boundary.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"

namespace product_platform {

LogicClassFactory::LogicClassFactory(std::shared_ptr<FactoryContainer> container, oru::clsid_t clsid) noexcept
    : m_container(std::move(container)), m_clsid(clsid) {}

oru::result_t LogicClassFactory::CreateInstance(oru::IServiceLocator* locator, oru::iid_t iid, void** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundaryWithLocator(locator, nullptr, [&]() -> oru::result_t {
    oru::objptr_t<oru::IObject> logic = m_container->FindCreatedLogic(m_clsid);
    // Reached only when no logic exists yet, so otherwise `locator` plays no part in the logic's
    // context. The detached reference moves into `logic` uncounted and is dropped on return, after
    // QueryInterface has added the caller's own.
    if (!logic) logic = oru::objptr_t<oru::IObject>(m_container->GetOrCreateLogic(locator, m_clsid).detach());
    if (!logic) return oru::eNoInterface;
    return logic->QueryInterface(iid, out);
  });
}

oru::result_t GetContainerObjectFactory(oru::IServiceLocator* locator, uint32_t class_id, oru::IObjectFactory** out) {
  *out = nullptr;
  // Held for the whole stage, so a concurrent stop cannot free it here.
  std::shared_ptr<FactoryContainer> container = LockModuleContainer();
  if (!container) return oru::eNotImplemented;
  return oru::CallAtBoundaryWithLocator(locator, oru::kObjectConstructionContext, [&]() -> oru::result_t {
    if (!container->IsServiceLogic(class_id)) return oru::eNotImplemented;
    *out = new LogicClassFactory(container, class_id);
    return oru::sOk;
  });
}

}  // namespace product_platform
