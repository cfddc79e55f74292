// The host's object-factory registry (oru::IObjectFactoryRegistry
// 0x0FF1D94D): the factory of a class id, from the host's own classes first,
// then from the module's oruGetObjectFactory. A host object, not counted in
// the module object count; deleted at its last Release. Thread-safe.
#pragma once

#include <map>
#include <mutex>

#include "oru_host/framework/service_locator.h"
#include "runtime/object_factory_registry.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class ObjectFactoryRegistry final : public oru::UncountedObjectImpl<oru::IObjectFactoryRegistry> {
 public:
  // `locator` is what the module's dispatch is given; it is not held (the
  // locator holds the registry), so it must outlive the registry's use.
  static oru::objptr_t<ObjectFactoryRegistry> Create(oru::IServiceLocator* locator,
                                                     ModuleObjectFactoryFn module_factory);

  // Slots 3 and 4 answer 0x80000043.
  oru::result_t Reserved3() override;
  oru::result_t Reserved4() override;
  // The host's factory of `clsid`, else the module's; 0x80000046 for a null
  // `out`, else the module's answer (0x80000043 when there is no module).
  oru::result_t GetObjectFactory(oru::clsid_t clsid, oru::IObjectFactory** out) override;

  // A host class: its factory is held, replacing an earlier one (null
  // removes it).
  void RegisterHostClass(oru::clsid_t clsid, oru::IObjectFactory* factory);

 private:
  ObjectFactoryRegistry(oru::IServiceLocator* locator, ModuleObjectFactoryFn module_factory)
      : m_locator(locator), m_module_factory(module_factory) {}
  ~ObjectFactoryRegistry() override = default;

  oru::IServiceLocator* const m_locator;
  const ModuleObjectFactoryFn m_module_factory;
  std::mutex m_mutex;
  std::map<oru::clsid_t, oru::objptr_t<oru::IObjectFactory>> m_host_classes;
};

// Registers the host components of the shared helpers with `locator`: the
// object-factory registry over `module_factory` (the module's
// oruGetObjectFactory, null before the module is loaded), which knows the
// host's culture converter (class 0xBCE7112A). The environment
// (IEnvironment 0x6DD4BCBB) comes with RegisterProductInfoComponents. 0, or
// the registration's failure.
oru::result_t RegisterSharedHelperComponents(ServiceLocator& locator, ModuleObjectFactoryFn module_factory);

}  // namespace oru_host
