#include "runtime/event_sink_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/counting_allocator.h"
#include "doubles/event_sink_double.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace product_platform {
namespace {

using test::EventSinkDouble;
using test::ITestEvents;

std::vector<oru::IObject*> SinksOf(const EventSinkList& list) {
  const auto snapshot = list.TakeSnapshot();
  return {snapshot.begin(), snapshot.end()};
}

TEST(EventSinkListTest, DuplicatesAreDeliveredTwiceAndUnsubscribeRemovesOneEntry) {
  EventSinkDouble a;
  EventSinkDouble b;
  {
    EventSinkList list;
    EXPECT_EQ(list.Subscribe(a.AsSink()), oru::sOk);
    EXPECT_EQ(list.Subscribe(b.AsSink()), oru::sOk);
    EXPECT_EQ(list.Subscribe(a.AsSink()), oru::sOk);
    EXPECT_EQ(SinksOf(list), (std::vector<oru::IObject*>{a.AsSink(), b.AsSink(), a.AsSink()}));
    EXPECT_EQ(a.RefCount(), 3u) << "one reference per entry";

    FireEvent(list, &ITestEvents::OnNotify, 1u);
    EXPECT_EQ(a.Calls(), 2u);
    EXPECT_EQ(b.Calls(), 1u);

    EXPECT_EQ(list.Unsubscribe(a.AsSink()), oru::sOk);
    EXPECT_EQ(SinksOf(list), (std::vector<oru::IObject*>{b.AsSink(), a.AsSink()})) << "the first entry goes";
    EXPECT_EQ(a.RefCount(), 2u);

    EventSinkDouble stranger;
    EXPECT_EQ(list.Unsubscribe(stranger.AsSink()), oru::eNotFound);
    EXPECT_EQ(list.Subscribe(nullptr), oru::eInvalidArgument);
    EXPECT_EQ(SinksOf(list).size(), 2u);
  }
  EXPECT_EQ(a.RefCount(), 1u) << "the list releases its sinks";
  EXPECT_EQ(b.RefCount(), 1u);
}

TEST(EventSinkListTest, EmptyListHasNoSinksAndUnsubscribeFails) {
  EventSinkList list;
  EXPECT_TRUE(list.TakeSnapshot().empty());
  EventSinkDouble sink;
  EXPECT_EQ(list.Unsubscribe(sink.AsSink()), oru::eNotFound);
  EXPECT_EQ(sink.RefCount(), 1u);
}

TEST(EventSinkListTest, DeliverySeesTheListAsItWasWhenItBegan) {
  EventSinkDouble self_removing;
  EventSinkDouble late;
  EventSinkDouble last;
  EventSinkList list;
  self_removing.SetDuringCall([&] {
    EXPECT_EQ(list.Unsubscribe(self_removing.AsSink()), oru::sOk);
    EXPECT_EQ(list.Subscribe(late.AsSink()), oru::sOk);
  });
  list.Subscribe(self_removing.AsSink());
  list.Subscribe(last.AsSink());

  FireEvent(list, &ITestEvents::OnNotify, 1u);
  EXPECT_EQ(self_removing.Calls(), 1u) << "called in the delivery during which it unsubscribed";
  EXPECT_EQ(last.Calls(), 1u);
  EXPECT_EQ(late.Calls(), 0u) << "subscribed after the delivery began";

  self_removing.SetDuringCall(nullptr);
  FireEvent(list, &ITestEvents::OnNotify, 2u);
  EXPECT_EQ(self_removing.Calls(), 1u) << "not in the next delivery";
  EXPECT_EQ(last.Calls(), 2u);
  EXPECT_EQ(late.Calls(), 1u);
  EXPECT_EQ(self_removing.RefCount(), 1u) << "the old snapshot went with its delivery";
}

TEST(EventSinkListTest, HeldSnapshotIsNotChangedByLaterSubscriptions) {
  EventSinkDouble a;
  EventSinkDouble b;
  EventSinkList list;
  list.Subscribe(a.AsSink());
  {
    const auto held = list.TakeSnapshot();
    list.Subscribe(b.AsSink());
    list.Unsubscribe(a.AsSink());
    EXPECT_EQ(std::vector<oru::IObject*>(held.begin(), held.end()), std::vector<oru::IObject*>{a.AsSink()});
    EXPECT_EQ(SinksOf(list), std::vector<oru::IObject*>{b.AsSink()});
    EXPECT_EQ(a.RefCount(), 2u) << "the held snapshot keeps its sink";
  }
  EXPECT_EQ(a.RefCount(), 1u);
}

TEST(EventSinkListTest, SnapshotsComeFromTheOwnerAndAFailedCopyKeepsTheList) {
  oru::test::CountingAllocator allocator;
  EventSinkDouble a;
  EventSinkDouble b;
  {
    EventSinkList list(&allocator);
    EXPECT_EQ(allocator.RefCount(), 2u) << "the list holds its owner";
    list.Subscribe(a.AsSink());
    EXPECT_GT(allocator.LiveBlocks(), 0u);

    const auto held = list.TakeSnapshot();  // forces copies from now on
    allocator.RefuseAllAllocs(true);
    EXPECT_THROW(list.Subscribe(b.AsSink()), std::bad_alloc);
    EXPECT_THROW(list.Unsubscribe(a.AsSink()), std::bad_alloc);
    allocator.RefuseAllAllocs(false);
    EXPECT_EQ(SinksOf(list), std::vector<oru::IObject*>{a.AsSink()});
    EXPECT_EQ(b.RefCount(), 1u);
    EXPECT_EQ(a.RefCount(), 2u) << "the list and the held snapshot share one block";
  }
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
  EXPECT_EQ(allocator.RefCount(), 1u);
  EXPECT_EQ(a.RefCount(), 1u);
}

TEST(KeyedSinkListTest, UnsubscribeRemovesEveryPairOfTheSink) {
  EventSinkDouble a;
  EventSinkDouble b;
  KeyedSinkList list;
  EXPECT_EQ(list.Subscribe(0x11, a.AsSink()), oru::sOk);
  EXPECT_EQ(list.Subscribe(0x22, b.AsSink()), oru::sOk);
  EXPECT_EQ(list.Subscribe(0, a.AsSink()), oru::sOk);
  EXPECT_EQ(list.Subscribe(0x11, a.AsSink()), oru::sOk) << "duplicates allowed";
  EXPECT_EQ(a.RefCount(), 4u);
  EXPECT_EQ(list.Subscribe(1, nullptr), oru::eInvalidArgument);

  EXPECT_EQ(list.Unsubscribe(a.AsSink()), oru::sOk);
  EXPECT_EQ(a.RefCount(), 1u) << "every pair of the sink went, whatever its id";
  EXPECT_EQ(list.Unsubscribe(a.AsSink()), oru::eNotFound);
  const auto left = list.TakeSnapshot();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->sink, b.AsSink());
}

TEST(KeyedSinkListTest, UnsubscribeDuringADeliveryLeavesItsSnapshot) {
  EventSinkDouble a;
  EventSinkDouble b;
  KeyedSinkList list;
  list.Subscribe(0x11, a.AsSink());
  list.Subscribe(0x22, b.AsSink());
  list.Subscribe(0x33, a.AsSink());
  {
    const auto held = list.TakeSnapshot();
    EXPECT_EQ(list.Unsubscribe(a.AsSink()), oru::sOk);
    EXPECT_EQ(held.size(), 3u);
    EXPECT_EQ(list.TakeSnapshot().size(), 1u);
    EXPECT_EQ(a.RefCount(), 3u) << "the held snapshot keeps both pairs";
  }
  EXPECT_EQ(a.RefCount(), 1u);
  EXPECT_EQ(b.RefCount(), 2u);
}

TEST(KeyedSinkListTest, SnapshotKeepsIdsWithSinksInOrder) {
  EventSinkDouble a;
  EventSinkDouble b;
  KeyedSinkList list;
  list.Subscribe(0x11, a.AsSink());
  list.Subscribe(0x22, b.AsSink());
  const auto snapshot = list.TakeSnapshot();
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot.begin()[0].serid, 0x11u);
  EXPECT_EQ(snapshot.begin()[0].sink, a.AsSink());
  EXPECT_EQ(snapshot.begin()[1].serid, 0x22u);
  EXPECT_EQ(snapshot.begin()[1].sink, b.AsSink());
}

// A source that publishes its own subscription interface, as logics do.
using ITestSubscription = ISinkSubscription<0x4B03E3A9>;
class Source final : public oru::UncountedObjectImpl<SinkSubscriptionImpl<ITestSubscription>> {};

TEST(SinkSubscriptionImplTest, SlotsThreeAndFourReachTheList) {
  auto* source = new Source();
  void* out = nullptr;
  ASSERT_EQ(source->QueryInterface(0x4B03E3A9, &out), oru::sOk);
  auto* subscription = static_cast<ITestSubscription*>(out);
  EventSinkDouble sink;
  EXPECT_EQ(subscription->Subscribe(sink.AsSink()), oru::sOk);
  EXPECT_EQ(FireEvent(source->sinks(), &ITestEvents::OnQuery, 4u), 0);
  EXPECT_EQ(sink.LastValue(), 4u);
  EXPECT_EQ(subscription->Unsubscribe(sink.AsSink()), oru::sOk);
  EXPECT_EQ(subscription->Unsubscribe(sink.AsSink()), oru::eNotFound);
  subscription->Release();
  source->Release();
  EXPECT_EQ(sink.RefCount(), 1u);
}

}  // namespace
}  // namespace product_platform
