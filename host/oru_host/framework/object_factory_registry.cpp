#include "oru_host/framework/object_factory_registry.h"

#include "oru_host/framework/culture_converter.h"
#include "runtime/result.h"

namespace oru_host {

oru::objptr_t<ObjectFactoryRegistry> ObjectFactoryRegistry::Create(oru::IServiceLocator* locator,
                                                                   ModuleObjectFactoryFn module_factory) {
  return oru::objptr_t<ObjectFactoryRegistry>(new ObjectFactoryRegistry(locator, module_factory));
}

oru::result_t ObjectFactoryRegistry::Reserved3() { return oru::eNotImplemented; }
oru::result_t ObjectFactoryRegistry::Reserved4() { return oru::eNotImplemented; }

oru::result_t ObjectFactoryRegistry::GetObjectFactory(oru::clsid_t clsid, oru::IObjectFactory** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_host_classes.find(clsid);
    if (found != m_host_classes.end()) {
      *out = oru::objptr_t<oru::IObjectFactory>(found->second).detach();
      return oru::sOk;
    }
  }
  if (m_module_factory == nullptr) return oru::eNotImplemented;
  oru::IObjectFactory* factory = nullptr;
  const oru::result_t rc = m_module_factory(m_locator, clsid, &factory);
  if (oru::Failed(rc)) {
    if (factory != nullptr) factory->Release();
    return rc;
  }
  *out = factory;
  return rc;
}

void ObjectFactoryRegistry::RegisterHostClass(oru::clsid_t clsid, oru::IObjectFactory* factory) {
  std::lock_guard lock(m_mutex);
  if (factory == nullptr) {
    m_host_classes.erase(clsid);
  } else {
    m_host_classes[clsid] = oru::objptr_t<oru::IObjectFactory>::share(factory);
  }
}

oru::result_t RegisterSharedHelperComponents(ServiceLocator& locator, ModuleObjectFactoryFn module_factory) {
  const auto registry = ObjectFactoryRegistry::Create(&locator, module_factory);
  registry->RegisterHostClass(ipm::kCultureConverterClassId, CultureConverterFactory::Create().get());
  const oru::result_t rc =
      locator.Register(oru::IObjectFactoryRegistry::iid, static_cast<oru::IObjectFactoryRegistry*>(registry.get()));
  return oru::Failed(rc) ? rc : oru::sOk;
}

}  // namespace oru_host
