#include "oru_host/framework/object_factory_registry.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/create_object.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

class CountingFactory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  oru::result_t CreateInstance(oru::IServiceLocator*, oru::iid_t, void**) override { return oru::eNotImplemented; }
  using oru::UncountedObjectImpl<oru::IObjectFactory>::RefCount;

 protected:
  void DeleteThis() override {}
};

constexpr oru::clsid_t kModuleClass = 0xA126B8E4;
CountingFactory g_module_factory;
std::vector<oru::clsid_t> g_module_asked;
oru::IServiceLocator* g_module_locator = nullptr;

oru::result_t ModuleGetObjectFactory(oru::IServiceLocator* locator, uint32_t class_id, oru::IObjectFactory** out) {
  g_module_asked.push_back(class_id);
  g_module_locator = locator;
  if (class_id != kModuleClass) return oru::eNotImplemented;
  g_module_factory.AddRef();
  *out = &g_module_factory;
  return oru::sOk;
}

class ObjectFactoryRegistryTest : public ::testing::Test {
 protected:
  ObjectFactoryRegistryTest() {
    g_module_asked.clear();
    g_module_locator = nullptr;
  }
  ~ObjectFactoryRegistryTest() override { locator->Clear(); }

  oru::objptr_t<ServiceLocator> locator = ServiceLocator::Create();
};

TEST_F(ObjectFactoryRegistryTest, HostClassesFirstThenTheModule) {
  ASSERT_EQ(RegisterSharedHelperComponents(*locator, &ModuleGetObjectFactory), 0);
  oru::objptr_t<oru::IObjectFactoryRegistry> registry;
  ASSERT_EQ(locator->GetInterface(oru::IObjectFactoryRegistry::iid, 0, registry.put_void()), 0);

  CountingFactory host_factory;
  static_cast<ObjectFactoryRegistry*>(registry.get())->RegisterHostClass(0xBCE7112A, &host_factory);
  oru::objptr_t<oru::IObjectFactory> factory;
  ASSERT_EQ(registry->GetObjectFactory(0xBCE7112A, factory.put()), 0);
  EXPECT_EQ(factory.get(), &host_factory);
  EXPECT_TRUE(g_module_asked.empty());

  ASSERT_EQ(registry->GetObjectFactory(kModuleClass, factory.put()), 0);
  EXPECT_EQ(factory.get(), &g_module_factory);
  EXPECT_EQ(g_module_locator, locator.get());

  EXPECT_EQ(registry->GetObjectFactory(0x1, factory.put()), oru::eNotImplemented);
  EXPECT_EQ(factory.get(), nullptr);
  EXPECT_EQ(g_module_asked, (std::vector<oru::clsid_t>{kModuleClass, 0x1}));
  EXPECT_EQ(registry->GetObjectFactory(0x1, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(registry->Reserved3(), oru::eNotImplemented);
  EXPECT_EQ(registry->Reserved4(), oru::eNotImplemented);

  factory.reset();
  static_cast<ObjectFactoryRegistry*>(registry.get())->RegisterHostClass(0xBCE7112A, nullptr);
  EXPECT_EQ(host_factory.RefCount(), 1u);
  EXPECT_EQ(g_module_factory.RefCount(), 1u);
}

TEST_F(ObjectFactoryRegistryTest, WithoutTheModuleOnlyHostClasses) {
  ASSERT_EQ(RegisterSharedHelperComponents(*locator, nullptr), 0);
  oru::objptr_t<oru::IObjectFactoryRegistry> registry;
  ASSERT_EQ(locator->GetInterface(oru::IObjectFactoryRegistry::iid, 0, registry.put_void()), 0);
  oru::objptr_t<oru::IObjectFactory> factory;
  EXPECT_EQ(registry->GetObjectFactory(kModuleClass, factory.put()), oru::eNotImplemented);
}

TEST_F(ObjectFactoryRegistryTest, CreateObjectByClassIdThroughTheHost) {
  ASSERT_EQ(RegisterSharedHelperComponents(*locator, &ModuleGetObjectFactory), 0);
  void* out = nullptr;
  // The module's factory is reached and answers for itself.
  EXPECT_EQ(oru::CreateObjectByClassId(locator.get(), kModuleClass, 0x5B27B9C0, &out), oru::eNotImplemented);
  EXPECT_EQ(g_module_asked, (std::vector<oru::clsid_t>{kModuleClass}));
  EXPECT_EQ(g_module_factory.RefCount(), 1u);
}

}  // namespace
}  // namespace oru_host
