// The class factory that the module's class-id dispatch hands out for a
// service logic's class id: the host's service manager creates the logic
// through it, and the container makes (or finds) the logic. Holds the
// container alive while it lives; counts in the module object count.
//
// This file also wires the dispatch's container stage: while a container is
// alive, a registered service logic's class id is answered with a new
// factory; every other id, and every id while no container is alive, with
// 0x80000043 and a null factory.
#pragma once

#include <memory>

#include "core/framework/factory_container.h"
#include "runtime/object_impl.h"
#include "runtime/service_locator.h"

namespace product_platform {

class LogicClassFactory final : public oru::ObjectImpl<oru::OutUntouchedOnMiss, oru::IObjectFactory> {
 public:
  LogicClassFactory(std::shared_ptr<FactoryContainer> container, oru::clsid_t clsid) noexcept;

  // The logic the container holds, else one made with `locator` in its
  // context, answered by its QueryInterface(iid). 0x80000001 without a
  // logic; exceptions become their result code, traced through the
  // locator's tracer.
  oru::result_t CreateInstance(oru::IServiceLocator* locator, oru::iid_t iid, void** out) override;

  oru::clsid_t clsid() const noexcept { return m_clsid; }

 private:
  ~LogicClassFactory() override = default;

  std::shared_ptr<FactoryContainer> m_container;
  oru::clsid_t m_clsid;
};

// The container stage of the class-id dispatch (set at static
// initialisation).
oru::result_t GetContainerObjectFactory(oru::IServiceLocator* locator, uint32_t class_id, oru::IObjectFactory** out);

}  // namespace product_platform
