/*
 * Checks the delivery rules of the dispatcher with recording sinks and real threads: the order of
 * facts and subscribers, subscriptions changed from inside a delivery, a dispatch during another
 * thread's delivery, and the unsubscribe that waits. The fixture builds the dispatcher over a fake
 * locator, releases it at the end and then counts the live blocks, so a leak fails the test that
 * caused it. Where order matters, the sinks write into one shared log whose lines are compared.
 * Threads are lined up with promises, not sleeps, so each test gets the interleaving it means to
 * check.
 */
#include "agreements/acceptance_fact_changed_event_dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "doubles/acceptance_fact_sink.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/result.h"

namespace licensing::agreements {
namespace {

using oru::test::AcceptanceFactSink;

AcceptanceFact Fact(const char* id, bool accepted) {
  AcceptanceFact fact;
  fact.agreementId = id;
  fact.accepted = accepted;
  return fact;
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    ASSERT_EQ(oru::CreateLocatorObject(&m_locator, &m_dispatcher), 0);
  }
  void TearDown() override {
    if (m_dispatcher != nullptr) m_dispatcher->Release();
    // Counted after the release, so the dispatcher's own memory is included. A test that has
    // released it already sets the pointer to null and still gets this check.
    EXPECT_EQ(m_allocator.LiveBlocks(), 0u);
  }
  IAgreementChangedEventsSubscription* subscription() { return m_dispatcher; }
  IAcceptanceFactChangedEventDispatcher* firing() { return m_dispatcher; }
  void PushAndDispatch(std::vector<AcceptanceFact> facts) {
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_EQ(firing()->Push(facts.data(), facts.data() + facts.size()), 0);
    ASSERT_EQ(firing()->Dispatch(), 0);
  }

  oru::test::FakeServiceLocator m_locator;
  oru::test::CountingAllocator m_allocator;
  oru::test::MemoryTracer m_tracer;
  AcceptanceFactChangedEventDispatcher* m_dispatcher = nullptr;
};

TEST_F(DispatcherTest, AnswersItsTwoInterfacesAndNothingElse) {
  void* out = nullptr;
  // Each successful query adds a reference, which the Release after it gives back; without that,
  // TearDown would find live blocks.
  ASSERT_EQ(m_dispatcher->QueryInterface(0, &out), 0);
  EXPECT_EQ(out, static_cast<void*>(subscription()));
  m_dispatcher->Release();
  ASSERT_EQ(m_dispatcher->QueryInterface(0xF501F231, &out), 0);
  EXPECT_EQ(out, static_cast<void*>(subscription()));
  m_dispatcher->Release();
  ASSERT_EQ(m_dispatcher->QueryInterface(0xE71C484B, &out), 0);
  EXPECT_EQ(out, static_cast<void*>(firing()));
  m_dispatcher->Release();
  // Starts as a non-null value, so the null check below proves that a refused query clears the
  // output.
  out = &out;
  EXPECT_EQ(m_dispatcher->QueryInterface(0xFFCC79A5, &out), oru::MakeResult(0x80000001));
  EXPECT_EQ(out, nullptr);
}

TEST_F(DispatcherTest, TwoFactsPushedTogetherReachEverySubscriberTheFirstToAllBeforeTheSecond) {
  AcceptanceFactSink::Log log;
  AcceptanceFactSink a("a", &log), b("b", &log);
  ASSERT_EQ(subscription()->Subscribe(&a), 0);
  ASSERT_EQ(subscription()->Subscribe(&b), 0);
  // One reference belongs to the test and one to the subscription; after Unsubscribe the count is
  // back at 1.
  EXPECT_EQ(a.RefCount(), 2u);
  PushAndDispatch({Fact("Eula", true), Fact("Dnx", false)});
  // The digit is the fact's accepted flag, and "end" marks the sink's return from its call.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"a:Eula=1", "a:end", "b:Eula=1", "b:end", "a:Dnx=0", "a:end",
                                                   "b:Dnx=0", "b:end"}));
  // Nothing pending: nothing delivered again.
  EXPECT_EQ(firing()->Dispatch(), 0);
  EXPECT_EQ(a.Facts().size(), 2u);
  ASSERT_EQ(subscription()->Unsubscribe(&a), 0);
  ASSERT_EQ(subscription()->Unsubscribe(&b), 0);
  EXPECT_EQ(a.RefCount(), 1u);
  EXPECT_EQ(b.RefCount(), 1u);
}

TEST_F(DispatcherTest, ASubscriberUnsubscribingInItsCallGetsOneIsReleasedAfterItAndSeesNoLaterFact) {
  AcceptanceFactSink::Log log;
  AcceptanceFactSink quitter("q", &log), stayer("s", &log);
  ASSERT_EQ(subscription()->Subscribe(&quitter), 0);
  ASSERT_EQ(subscription()->Subscribe(&stayer), 0);
  oru::result_t answer = 0;
  quitter.OnCall([&](const AcceptanceFact&) {
    answer = subscription()->Unsubscribe(&quitter);
    log.Add("q:unsubscribed");
  });
  PushAndDispatch({Fact("Eula", true), Fact("Dnx", true)});
  // The answer is 1 and not 0 because the sink is still inside its call. The subscription ends at
  // once, but the reference is dropped only after the call: "q:release 1" follows "q:end" in the
  // log.
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"q:Eula=1", "q:unsubscribed", "q:end", "q:release 1", "s:Eula=1",
                                                   "s:end", "s:Dnx=1", "s:end"}));
  EXPECT_EQ(quitter.RefCount(), 1u);
  EXPECT_EQ(subscription()->Unsubscribe(&quitter), oru::MakeResult(0x8000004C));
  ASSERT_EQ(subscription()->Unsubscribe(&stayer), 0);
}

TEST_F(DispatcherTest, UnknownSinksAreNotFoundAndAFreedSlotIsReused) {
  AcceptanceFactSink::Log log;
  AcceptanceFactSink a("a", &log), b("b", &log), c("c", &log);
  EXPECT_EQ(subscription()->Unsubscribe(&a), oru::MakeResult(0x8000004C));
  EXPECT_EQ(subscription()->UnsubscribeAndWait(&a), oru::MakeResult(0x8000004C));
  ASSERT_EQ(subscription()->Subscribe(&a), 0);
  ASSERT_EQ(subscription()->Subscribe(&b), 0);
  ASSERT_EQ(subscription()->Unsubscribe(&a), 0);
  // c takes a's slot, the first, so it is called before b.
  ASSERT_EQ(subscription()->Subscribe(&c), 0);
  PushAndDispatch({Fact("X", true)});
  // Here no delivery was running at the Unsubscribe, so a's release is logged right there, before
  // the dispatch.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"a:release 1", "c:X=1", "c:end", "b:X=1", "b:end"}));
  EXPECT_EQ(a.Facts().size(), 0u);
  EXPECT_EQ(subscription()->UnsubscribeAndWait(&b), 0);
  EXPECT_EQ(subscription()->UnsubscribeAndWait(&c), 0);
  EXPECT_EQ(b.RefCount(), 1u);
  EXPECT_EQ(c.RefCount(), 1u);
}

TEST_F(DispatcherTest, ADispatchDuringADeliveryReturnsAtOnceAndTheDeliveringThreadTakesTheNewFactsInOrder) {
  AcceptanceFactSink::Log log;
  AcceptanceFactSink sink("s", &log);
  ASSERT_EQ(subscription()->Subscribe(&sink), 0);
  std::promise<void> entered, go_on;
  std::shared_future<void> go_on_future = go_on.get_future().share();
  bool first_call = true;
  sink.OnCall([&](const AcceptanceFact&) {
    // std::exchange gives back the old value, so only fact A blocks here. B and C return at once;
    // a second set_value on the same promise would throw.
    if (!std::exchange(first_call, false)) return;
    entered.set_value();
    go_on_future.wait();
  });
  std::thread deliverer([&] { PushAndDispatch({Fact("A", true)}); });
  entered.get_future().wait();
  // A second thread while the first delivers.
  std::thread other([&] {
    const AcceptanceFact facts[] = {Fact("B", true), Fact("C", false)};
    EXPECT_EQ(firing()->Push(facts, facts + 2), 0);
    EXPECT_EQ(firing()->Dispatch(), 0);
    log.Add("other:returned");
  });
  // Joined while the first delivery is still held. If Dispatch waited for the running delivery,
  // this join would never end.
  other.join();
  go_on.set_value();
  deliverer.join();
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"s:A=1", "other:returned", "s:end", "s:B=1", "s:end", "s:C=0", "s:end"}));
  ASSERT_EQ(subscription()->Unsubscribe(&sink), 0);
}

TEST_F(DispatcherTest, UnsubscribeAndWaitReturnsAfterTheRunningDelivery) {
  AcceptanceFactSink::Log log;
  AcceptanceFactSink sink("s", &log);
  ASSERT_EQ(subscription()->Subscribe(&sink), 0);
  std::promise<void> entered, go_on;
  std::shared_future<void> go_on_future = go_on.get_future().share();
  sink.OnCall([&](const AcceptanceFact&) {
    entered.set_value();
    go_on_future.wait();
  });
  std::thread deliverer([&] { PushAndDispatch({Fact("A", true)}); });
  entered.get_future().wait();
  std::thread waiter([&] {
    EXPECT_EQ(subscription()->UnsubscribeAndWait(&sink), 0);
    log.Add("waiter:returned");
  });
  // Goes on only when the waiter is waiting inside the dispatcher. Without this step the delivery
  // could end first, and the waiting would not be tested.
  m_dispatcher->AwaitUnsubscribeWaiters(1);
  log.Add("main:waiter waits");
  go_on.set_value();
  waiter.join();
  deliverer.join();
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "s:A=1");
  EXPECT_EQ(lines[1], "main:waiter waits");
  EXPECT_EQ(lines[2], "s:end");
  // The reference is gone before the waiting call returns, so the caller may destroy the sink
  // right after it.
  EXPECT_EQ(lines[3], "s:release 1");
  EXPECT_EQ(lines[4], "waiter:returned");
}

TEST_F(DispatcherTest, UnsubscribeAndWaitFromTheSinksOwnDeliveryAnswersInvalidStateAndKeepsTheSubscription) {
  AcceptanceFactSink sink("s");
  ASSERT_EQ(subscription()->Subscribe(&sink), 0);
  oru::result_t answer = 0;
  sink.OnCall([&](const AcceptanceFact&) { answer = subscription()->UnsubscribeAndWait(&sink); });
  PushAndDispatch({Fact("A", true)});
  // Waiting here would mean waiting for the very call that waits, so the dispatcher refuses.
  EXPECT_EQ(answer, oru::MakeResult(0x8000006A));
  sink.OnCall(nullptr);
  // B still arriving shows that the refused call left the subscription in place.
  PushAndDispatch({Fact("B", true)});
  EXPECT_EQ(sink.Facts(), (std::vector<std::string>{"A=1", "B=1"}));
  EXPECT_EQ(subscription()->UnsubscribeAndWait(&sink), 0);
  EXPECT_EQ(sink.RefCount(), 1u);
}

TEST_F(DispatcherTest, ASlotAppendedDuringAWalkIsNotVisitedForThatFact) {
  AcceptanceFactSink first("first"), late("late");
  ASSERT_EQ(subscription()->Subscribe(&first), 0);
  bool subscribed = false;
  first.OnCall([&](const AcceptanceFact&) {
    // Subscribes once, during fact A. The walk for A leaves the new slot out, the walk for B
    // includes it, so late gets "B=1" only.
    if (!std::exchange(subscribed, true)) {
      EXPECT_EQ(subscription()->Subscribe(&late), 0);
    }
  });
  PushAndDispatch({Fact("A", true), Fact("B", true)});
  EXPECT_EQ(late.Facts(), (std::vector<std::string>{"B=1"}));
  ASSERT_EQ(subscription()->Unsubscribe(&first), 0);
  ASSERT_EQ(subscription()->Unsubscribe(&late), 0);
}

TEST_F(DispatcherTest, TheLastReleaseReleasesEverySubscriber) {
  AcceptanceFactSink sink("s");
  ASSERT_EQ(subscription()->Subscribe(&sink), 0);
  EXPECT_EQ(sink.RefCount(), 2u);
  m_dispatcher->Release();
  // Keeps TearDown from releasing the dispatcher a second time.
  m_dispatcher = nullptr;
  EXPECT_EQ(sink.RefCount(), 1u);
}

}  // namespace
}  // namespace licensing::agreements
