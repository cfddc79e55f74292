#include "oru_host/periodic_gc_components.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/logics/periodic_gc_controller.h"
#include "doubles/counting_allocator.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_tracer.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

class GcSink final : public oru::UncountedObjectImpl<IPeriodicGcHostEvents> {
 public:
  explicit GcSink(bool throws = false) : m_throws(throws) {}
  oru::result_t OnPeriodicGcEvent(const uint32_t* value) override {
    values.push_back(value != nullptr ? *value : 0xFFFFFFFF);
    if (m_throws) throw std::runtime_error("sink failed");
    return oru::eUnexpected;
  }
  std::vector<uint32_t> values;

 protected:
  void DeleteThis() override {}

 private:
  bool m_throws;
};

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

TEST_F(PeriodicGcComponentsTest, TheHostOffersTheCollectorAndSignalsItsSinks) {
  PeriodicGcComponents components;
  ASSERT_EQ(RegisterPeriodicGcComponents(*locator, &components), 0);
  oru::objptr_t<IPeriodicGarbageCollector> collector;
  ASSERT_EQ(locator->GetInterface(0x4E2020FD, 0, collector.put_void()), 0);
  EXPECT_EQ(collector.get(), static_cast<IPeriodicGarbageCollector*>(components.collector.get()));
  oru::objptr_t<IPeriodicGcHostEventsSubscription> subscription;
  ASSERT_EQ(locator->GetInterface(0xCCDE9DD5, 0, subscription.put_void()), 0);

  GcSink first(true), second;
  EXPECT_EQ(subscription->Subscribe(&first), 0);
  EXPECT_EQ(subscription->Subscribe(&second), 0);
  EXPECT_EQ(components.events->Signal(2), 2u) << "a throwing sink does not keep the next from it";
  EXPECT_EQ(subscription->Unsubscribe(&first), 0);
  EXPECT_EQ(components.events->Signal(1), 1u);
  EXPECT_EQ(first.values, (std::vector<uint32_t>{2}));
  EXPECT_EQ(second.values, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(subscription->Unsubscribe(&first), static_cast<oru::result_t>(0x8000004C));
  subscription->Unsubscribe(&second);
}

TEST_F(PeriodicGcComponentsTest, TheControllerGetsTheCollectorWhenTheHostAsks) {
  PeriodicGcComponents components;
  ASSERT_EQ(RegisterPeriodicGcComponents(*locator, &components), 0);
  product_platform::test::LogicTestCore core;
  product_platform::LogicContext* context = product_platform::LogicContext::Create(&core, locator.get(), nullptr, nullptr);
  {
    oru::objptr_t<bl_lib::PeriodicGCController> logic(new bl_lib::PeriodicGCController(context));
    EXPECT_EQ(components.events->Signal(1), 1u);
    EXPECT_FALSE(logic->HasCollector());
    EXPECT_EQ(components.events->Signal(2), 1u);
    EXPECT_TRUE(logic->HasCollector());
  }
  context->Release();
  EXPECT_EQ(components.events->Signal(2), 0u) << "the logic's end unsubscribed it";
}

}  // namespace
}  // namespace oru_host
