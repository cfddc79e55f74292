#include "oru_host/framework/periodic_gc_components.h"

#include <gtest/gtest.h>

#include "core/logics/periodic_gc_controller.h"
#include "doubles/counting_allocator.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_tracer.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

class PeriodicGcComponentsTest : public ::testing::Test {
 protected:
  PeriodicGcComponentsTest() {
    locator->Register(oru::ITracer::iid, static_cast<oru::ITracer*>(&tracer));
    locator->Register(oru::IAllocator::iid, static_cast<oru::IAllocator*>(&allocator));
  }
  ~PeriodicGcComponentsTest() override { locator->Clear(); }

  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::objptr_t<ServiceLocator> locator = ServiceLocator::Create();
};

TEST_F(PeriodicGcComponentsTest, TheHostOffersTheCollectorAndLeavesTheStateEventsToTheVpnConnection) {
  PeriodicGcComponents components;
  ASSERT_EQ(RegisterPeriodicGcComponents(*locator, &components), 0);
  oru::objptr_t<IPeriodicGarbageCollector> collector;
  ASSERT_EQ(locator->GetInterface(0x4E2020FD, 0, collector.put_void()), 0);
  EXPECT_EQ(collector.get(), static_cast<IPeriodicGarbageCollector*>(components.collector.get()));
  oru::objptr_t<IPeriodicGcHostEventsSubscription> subscription;
  EXPECT_LT(locator->GetInterface(0xCCDE9DD5, 0, subscription.put_void()), 0)
      << "no host component shadows the VPN connection's subscription";
  EXPECT_FALSE(subscription);
}

TEST_F(PeriodicGcComponentsTest, TheControllerGetsTheHostsCollector) {
  PeriodicGcComponents components;
  ASSERT_EQ(RegisterPeriodicGcComponents(*locator, &components), 0);
  product_platform::test::LogicTestCore core;
  product_platform::LogicContext* context = product_platform::LogicContext::Create(&core, locator.get(), nullptr, nullptr);
  {
    oru::objptr_t<bl_lib::PeriodicGCController> logic(new bl_lib::PeriodicGCController(context));
    EXPECT_FALSE(logic->HasCollector());
    EXPECT_EQ(logic->StartController(), 0);
    EXPECT_TRUE(logic->HasCollector());
  }
  context->Release();
}

}  // namespace
}  // namespace oru_host
