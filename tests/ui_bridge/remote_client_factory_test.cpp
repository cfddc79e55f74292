#include "ui_bridge/remote_client_factory.h"

#include <gtest/gtest.h>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "module/public/module_entry.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace ui_bridge {
namespace {

class RemoteClientFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline = oru::GetModuleObjectCount();
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
  }

  // What the product's start-up does: the factory of the class id, then a
  // new object answering the shut-down interface.
  IRemoteClientFactory* Create() {
    oru::IObjectFactory* factory = nullptr;
    EXPECT_EQ(oruGetObjectFactory(&locator, kRemoteClientFactoryClassId, &factory), 0);
    if (factory == nullptr) return nullptr;
    void* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(&locator, IRemoteClientFactory::iid, &object), 0);
    factory->Release();
    return static_cast<IRemoteClientFactory*>(object);
  }

  oru::test::FakeServiceLocator locator;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  int32_t baseline = 0;
};

TEST_F(RemoteClientFactoryTest, DispatchRowMakesAFactoryThatShutsDown) {
  IRemoteClientFactory* factory = Create();
  ASSERT_NE(factory, nullptr);
  auto* impl = static_cast<RemoteClientFactory*>(factory);
  EXPECT_TRUE(impl->accepting());
  EXPECT_NE(impl->session(), RemoteClientFactory::kInvalidSession);
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline + 1);

  EXPECT_EQ(factory->Shutdown(), 0);
  EXPECT_FALSE(impl->accepting());
  EXPECT_EQ(impl->session(), RemoteClientFactory::kInvalidSession);
  ASSERT_EQ(tracer.Lines().size(), 1u);
  EXPECT_EQ(tracer.Lines()[0].level, 700u);
  EXPECT_EQ(tracer.Lines()[0].text, "Shutdown remote belvok client factory");
  // A second shut-down changes nothing further.
  EXPECT_EQ(factory->Shutdown(), 0);
  EXPECT_FALSE(impl->accepting());

  factory->Release();
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline);
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(RemoteClientFactoryTest, UnknownInterfaceFreesTheObject) {
  oru::IObjectFactory* factory = nullptr;
  ASSERT_EQ(oruGetObjectFactory(&locator, kRemoteClientFactoryClassId, &factory), 0);
  void* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(&locator, 0x12345678, &object), oru::eNoInterface);
  EXPECT_EQ(object, nullptr);
  factory->Release();
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline);
}

}  // namespace
}  // namespace ui_bridge
