#include "core/framework/events_dispatcher.h"

#include <gtest/gtest.h>

#include "core/framework/fire_event.h"
#include "doubles/event_sink_double.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace product_platform {
namespace {

TEST(EventIdsTest, SubscriptionAndFiringIdsFollowFromTheEventsId) {
  constexpr oru::iid_t kEvents = 0x3483E482;
  EXPECT_EQ(SubscriptionIdOf(kEvents), 0x48B02388u);
  EXPECT_EQ(FiringIdOf(kEvents), 0xAF6B1AB6u);
  EXPECT_EQ(SubscriptionIdOfFiringId(0xAF6B1AB6), 0x48B02388u);
  EXPECT_EQ(EventsIdOfSubscriptionId(0x48B02388), kEvents);
  EXPECT_EQ(kFiringIdMask ^ kFiringToSubscriptionMask, kSubscriptionIdMask);
}

TEST(EventsDispatcherTest, QueryInterfaceAnswersItsOwnIdsOnly) {
  auto dispatcher = EventsDispatcher::Create();
  for (const oru::iid_t iid : {0u, 0x1473B2A4u, 0xF3A88B9Au}) {
    void* out = nullptr;
    ASSERT_EQ(dispatcher->QueryInterface(iid, &out), oru::sOk) << std::hex << iid;
    EXPECT_EQ(static_cast<oru::IObject*>(out), static_cast<oru::IObject*>(dispatcher->AsInterface()));
    EXPECT_EQ(static_cast<oru::IObject*>(out)->Release(), 1u);
  }
  for (const oru::iid_t iid : {0x84B5BC07u, 0x3483E482u, 0x48B02388u, 0x80077A33u}) {
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(dispatcher->QueryInterface(iid, &out), oru::eNoInterface) << std::hex << iid;
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1)) << "out untouched";
  }
}

TEST(EventsDispatcherTest, CountsInTheModuleObjectCountAndReleasesItsSinks) {
  const int32_t before = oru::GetModuleObjectCount();
  test::EventSinkDouble sink;
  {
    auto dispatcher = EventsDispatcher::Create();
    EXPECT_EQ(oru::GetModuleObjectCount(), before + 1);
    IEventsDispatcher* subscription = dispatcher->AsInterface();
    EXPECT_EQ(subscription->Subscribe(sink.AsSink()), oru::sOk);
    EXPECT_EQ(subscription->Subscribe(sink.AsSink()), oru::sOk);
    EXPECT_EQ(subscription->Unsubscribe(sink.AsSink()), oru::sOk);
    EXPECT_EQ(FireEvent(subscription, &test::ITestEvents::OnQuery, 1u), 0);
    EXPECT_EQ(sink.Calls(), 1u);
    test::EventSinkDouble stranger;
    EXPECT_EQ(subscription->Unsubscribe(stranger.AsSink()), oru::eNotFound);
    EXPECT_EQ(sink.RefCount(), 2u);
  }
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
  EXPECT_EQ(sink.RefCount(), 1u);
}

TEST(EventsDispatcherTest, DispatcherWithoutSinksAnswersNotHandled) {
  auto dispatcher = EventsDispatcher::Create();
  EXPECT_EQ(FireEvent(dispatcher->AsInterface(), &test::ITestEvents::OnQuery, 1u), kEventNotHandled);
}

}  // namespace
}  // namespace product_platform
