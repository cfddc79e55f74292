/*
 * Drives a timer by a hand-set clock and checks when its calls come, in what order, on which
 * thread, and which references it holds meanwhile. In the fixture tests the test thread moves the
 * clock with Advance, while the calls themselves run on the timer's own thread. Advance comes back
 * only when the calls it made due are over, so run counts can be read right after it. Where no
 * advance does the waiting, the tests use AwaitRuns and AwaitReleased instead. The last test runs
 * without the clock override.
 */
#include "oru_host/framework/timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "doubles/memory_tracer.h"
#include "doubles/test_runnable.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace oru_host {
namespace {

using oru::test::EventLog;
using oru::test::Gate;
using oru::test::MemoryTracer;
using oru::test::TestRunnable;

constexpr uint32_t kTenMinutes = 600000;
// 14400000 ms, exactly 24 periods of kTenMinutes; the repeat test takes its final count from this.
constexpr uint64_t kFourHours = 4ull * 60 * 60 * 1000;

class TimerTest : public ::testing::Test {
 protected:
  // Declared in this order so that the timer goes first and the clock last.
  win32::ManualClock clock;
  win32::ScopedClockOverride use_clock{clock};
  MemoryTracer tracer;
  // Created last, so the clock override and the tracer already exist. The timer is given the
  // tracer's plain address, so the tracer has to outlive it.
  oru::objptr_t<Timer> timer = Timer::Create(&tracer);
};

TEST_F(TimerTest, SetCallsOnceWhenTheDelayHasPassed) {
  TestRunnable r;
  ASSERT_EQ(timer->Set(&r, 90000), oru::sOk);
  EXPECT_EQ(r.RefCount(), 2u);  // held while armed
  // One millisecond short of the delay must not call, and the next one must: the due time itself
  // counts as passed.
  clock.Advance(89999);
  EXPECT_EQ(r.Runs(), 0u);
  clock.Advance(1);
  EXPECT_EQ(r.Runs(), 1u);
  // Read straight after the advance, so the timer has to drop its reference before Advance
  // returns, not some time later.
  EXPECT_EQ(r.RefCount(), 1u);
  clock.Advance(kFourHours);
  EXPECT_EQ(r.Runs(), 1u);
  EXPECT_EQ(timer->ArmedCount(), 0u);
}

TEST_F(TimerTest, CallsComeOnTheTimersOneThread) {
  TestRunnable a;
  TestRunnable b;
  ASSERT_EQ(timer->Set(&a, 10), oru::sOk);
  ASSERT_EQ(timer->SetRepeated(&b, 20), oru::sOk);
  clock.Advance(100);
  ASSERT_EQ(a.Runs(), 1u);
  // Due at 20, 40, 60, 80 and 100; the period that ends exactly on the advanced time is included.
  ASSERT_EQ(b.Runs(), 5u);
  const std::thread::id thread = a.Threads().at(0);
  EXPECT_NE(thread, std::this_thread::get_id());
  for (const auto& id : b.Threads()) EXPECT_EQ(id, thread);
  // A repeated entry never runs out, and b is destroyed before the fixture's timer, so the entry
  // has to be cancelled here.
  ASSERT_EQ(timer->Cancel(&b), oru::sOk);
}

TEST_F(TimerTest, SetAgainWhileArmedRestartsTheDelay) {
  TestRunnable r;
  ASSERT_EQ(timer->Set(&r, 90000), oru::sOk);
  clock.Advance(60000);
  ASSERT_EQ(timer->Set(&r, 90000), oru::sOk);
  EXPECT_EQ(r.RefCount(), 2u);  // one entry, one reference
  // The clock now reads 90000. The second Set came at 60000, which moved the due time to 150000.
  clock.Advance(30000);         // the first due time passes
  EXPECT_EQ(r.Runs(), 0u);
  clock.Advance(59999);
  EXPECT_EQ(r.Runs(), 0u);
  clock.Advance(1);  // 150000
  EXPECT_EQ(r.Runs(), 1u);
}

// Periods that one advance jumps over are not merged: a single four-hour jump must give the same
// 24 calls as small steps do.
TEST_F(TimerTest, RepeatedTimerCallsOncePerPeriodPassed) {
  struct Case {
    const char* name;
    uint64_t step;
  };
  const Case cases[] = {{"one jump", kFourHours}, {"minute steps", 60000}, {"odd steps", 1234567}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRunnable r;
    ASSERT_EQ(timer->SetRepeated(&r, kTenMinutes), oru::sOk);
    for (uint64_t passed = 0; passed < kFourHours;) {
      // Trims the last step to end on four hours. Eleven odd steps reach 13580237, which leaves
      // 819763.
      const uint64_t step = std::min(c.step, kFourHours - passed);
      clock.Advance(step);
      passed += step;
      // Whole periods only: after the first odd step 1234567 / 600000 gives 2 calls, after the
      // second 2469134 / 600000 gives 4.
      EXPECT_EQ(r.Runs(), passed / kTenMinutes);
    }
    EXPECT_EQ(r.Runs(), 24u);
    ASSERT_EQ(timer->Cancel(&r), oru::sOk);
    EXPECT_EQ(r.RefCount(), 1u);
  }
}

TEST_F(TimerTest, CallsComeInDueOrder) {
  EventLog log;
  TestRunnable late([&] { log.Add("late@300"); });
  TestRunnable early([&] { log.Add("early@100"); });
  TestRunnable tie_first([&] { log.Add("tie-first@200"); });
  TestRunnable tie_second([&] { log.Add("tie-second@200"); });
  TestRunnable every([&] { log.Add("every-150"); });
  ASSERT_EQ(timer->Set(&late, 300), oru::sOk);
  ASSERT_EQ(timer->Set(&early, 100), oru::sOk);
  ASSERT_EQ(timer->Set(&tie_first, 200), oru::sOk);
  ASSERT_EQ(timer->Set(&tie_second, 200), oru::sOk);
  ASSERT_EQ(timer->SetRepeated(&every, 150), oru::sOk);
  clock.Advance(1000);
  // Entries due together are called in the order they were armed, as the two at 200 show. At 300
  // the late one goes before the repeated one, which was armed after it. The repeated one comes
  // six times in all, at 150, 300, 450, 600, 750 and 900.
  EXPECT_EQ(log.Entries(),
            (std::vector<std::string>{"early@100", "every-150", "tie-first@200", "tie-second@200", "late@300",
                                      "every-150", "every-150", "every-150", "every-150", "every-150"}));
  ASSERT_EQ(timer->Cancel(&every), oru::sOk);
}

TEST_F(TimerTest, CancelledTimersNeverCall) {
  TestRunnable once;
  TestRunnable repeated;
  TestRunnable never_armed;
  ASSERT_EQ(timer->Set(&once, 90000), oru::sOk);
  ASSERT_EQ(timer->SetRepeated(&repeated, kTenMinutes), oru::sOk);
  clock.Advance(60000);
  EXPECT_EQ(timer->Cancel(&once), oru::sOk);
  EXPECT_EQ(timer->CancelAndWait(&repeated), oru::sOk);
  // Cancelling something that was never armed, or is no longer armed, succeeds too, so the result
  // does not tell whether an entry was dropped.
  EXPECT_EQ(timer->Cancel(&never_armed), oru::sOk);
  EXPECT_EQ(timer->CancelAndWait(&never_armed), oru::sOk);
  EXPECT_EQ(timer->Cancel(&once), oru::sOk);  // twice
  clock.Advance(kFourHours);
  EXPECT_EQ(once.Runs(), 0u);
  EXPECT_EQ(repeated.Runs(), 0u);
  EXPECT_EQ(once.RefCount(), 1u);
  EXPECT_EQ(repeated.RefCount(), 1u);
}

TEST_F(TimerTest, CancelAndWaitReturnsOnlyAfterTheRunningCallEnds) {
  Gate gate;
  EventLog log;
  TestRunnable r([&] {
    gate.Wait();
    log.Add("call ended");
  });
  ASSERT_EQ(timer->SetRepeated(&r, 1000), oru::sOk);
  // The advance needs a thread of its own, since it stays blocked as long as the call waits at the
  // gate.
  std::thread advancer([&] { clock.Advance(1000); });
  r.AwaitRuns(1);
  std::thread canceller([&] {
    EXPECT_EQ(timer->CancelAndWait(&r), oru::sOk);
    log.Add("cancel returned");
  });
  // The gate may open only once the canceller is really waiting. Otherwise the call could end
  // first and the logged order would prove nothing.
  timer->AwaitCancelWaiters(1);
  gate.Open();
  canceller.join();
  advancer.join();
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"call ended", "cancel returned"}));
  EXPECT_EQ(r.RefCount(), 1u);  // neither the entry nor the call holds it
  clock.Advance(kFourHours);
  EXPECT_EQ(r.Runs(), 1u);
}

// An advance waits for the entries it made due; one cancelled before the
// timer's thread took it must release the advance. The window is narrow, so
// the race is run many times.
TEST_F(TimerTest, ACancelOfADueEntryReleasesTheAdvanceWaitingForIt) {
  TestRunnable r;
  for (int round = 0; round < 2000; ++round) {
    ASSERT_EQ(timer->Set(&r, 10), oru::sOk);
    std::thread advance([&] { clock.Advance(10); });
    // Even rounds cancel with the waiting form, odd rounds with the plain one.
    const bool wait = (round % 2) == 0;
    ASSERT_EQ(wait ? timer->CancelAndWait(&r) : timer->Cancel(&r), oru::sOk);
    // The join is the real check: an advance that was not released would hang here. Runs are not
    // counted, because either side may win a round.
    advance.join();
  }
  EXPECT_EQ(timer->ArmedCount(), 0u);
}

TEST_F(TimerTest, CancelAndWaitFromTheCallItselfDoesNotWait) {
  TestRunnable* self = nullptr;
  TestRunnable r([&] { EXPECT_EQ(timer->CancelAndWait(self), oru::sOk); });
  // The lambda needs the address of the object it is built into, so the pointer is filled in
  // before the timer is armed.
  self = &r;
  ASSERT_EQ(timer->SetRepeated(&r, 500), oru::sOk);
  clock.Advance(5000);  // would hang if the call waited for itself
  // Ten periods passed, but the cancel made inside the first call ended the repetition.
  EXPECT_EQ(r.Runs(), 1u);
  EXPECT_EQ(timer->ArmedCount(), 0u);
}

TEST_F(TimerTest, ACallArmsFromTheAdvancedTime) {
  EventLog log;
  TestRunnable at_once([&] { log.Add("at once"); });
  TestRunnable later([&] { log.Add("later"); });
  TestRunnable first([&] {
    log.Add("first");
    // The clock already reads 250 here.
    EXPECT_EQ(timer->Set(&at_once, 0), oru::sOk);
    EXPECT_EQ(timer->Set(&later, 100), oru::sOk);
  });
  ASSERT_EQ(timer->Set(&first, 100), oru::sOk);
  clock.Advance(250);
  // A zero delay set at 250 is due at 250, so it still belongs to the same advance. The other one
  // is due at 350, not at 200.
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"first", "at once"}));
  clock.Advance(99);
  EXPECT_EQ(log.Entries().size(), 2u);
  clock.Advance(1);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"first", "at once", "later"}));
}

TEST_F(TimerTest, ZeroDelayCallsWithoutAnAdvance) {
  TestRunnable r;
  ASSERT_EQ(timer->Set(&r, 0), oru::sOk);
  r.AwaitRuns(1);
  // The run is counted before the timer lets go of r, so the release is awaited separately.
  r.AwaitReleased();
  EXPECT_EQ(timer->ArmedCount(), 0u);
}

TEST_F(TimerTest, ArgumentsAndTheUnusedSlot) {
  TestRunnable r;
  // A period of zero is refused, although a zero delay is fine for Set, and the refused call keeps
  // no reference.
  EXPECT_EQ(timer->SetRepeated(&r, 0), oru::eInvalidArgument);
  EXPECT_EQ(r.RefCount(), 1u);
  EXPECT_EQ(timer->Set(nullptr, 10), oru::eInvalidArgument);
  EXPECT_EQ(timer->SetRepeated(nullptr, 10), oru::eInvalidArgument);
  EXPECT_EQ(timer->Cancel(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(timer->CancelAndWait(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(timer->Reserved4(), oru::eNotImplemented);
  ITimer* as_interface = timer.get();
  void* out = nullptr;
  ASSERT_EQ(as_interface->QueryInterface(0xCCD50778, &out), oru::sOk);
  EXPECT_EQ(out, static_cast<void*>(as_interface));
  // Gives back the reference that QueryInterface handed out.
  as_interface->Release();
}

TEST_F(TimerTest, CallExceptionIsTracedAndTheTimerGoesOn) {
  TestRunnable thrower([] { throw std::runtime_error("tick failed"); });
  TestRunnable next;
  ASSERT_EQ(timer->SetRepeated(&thrower, 100), oru::sOk);
  ASSERT_EQ(timer->Set(&next, 150), oru::sOk);
  clock.Advance(200);
  // The throwing call comes at 100 and again at 200, with the other one at 150 between them, so
  // neither its own entry nor its neighbour suffers.
  EXPECT_EQ(thrower.Runs(), 2u);
  EXPECT_EQ(next.Runs(), 1u);
  EXPECT_EQ(tracer.Lines(), (std::vector<MemoryTracer::Line>{{300, "Exception in timer call: tick failed"},
                                                             {300, "Exception in timer call: tick failed"}}));
  ASSERT_EQ(timer->Cancel(&thrower), oru::sOk);
}

TEST_F(TimerTest, LastReleaseDropsEveryEntry) {
  TestRunnable once;
  TestRunnable repeated;
  ASSERT_EQ(timer->Set(&once, 100), oru::sOk);
  ASSERT_EQ(timer->SetRepeated(&repeated, 100), oru::sOk);
  timer.reset();
  EXPECT_EQ(once.RefCount(), 1u);
  EXPECT_EQ(repeated.RefCount(), 1u);
  clock.Advance(1000);  // no hook left
  EXPECT_EQ(once.Runs(), 0u);
}

TEST_F(TimerTest, LastReleaseFromACallEndsTheThreadOnItsOwn) {
  // No tracer: the thread may still hold the timer's services after the test.
  ITimer* raw = Timer::Create(nullptr).detach();
  // The last reference is dropped on the timer's own thread, where waiting for that thread to end
  // would never finish.
  TestRunnable r([&] { raw->Release(); });
  ASSERT_EQ(raw->Set(&r, 100), oru::sOk);
  clock.Advance(100);
  r.AwaitReleased();
  EXPECT_EQ(r.Runs(), 1u);
  clock.Advance(1000);
}

TEST(RealClockTimerTest, DueCallsComeAtOnceAndAFarOneDoesNotHoldTheRelease) {
  auto timer = Timer::Create(nullptr);
  TestRunnable now;
  TestRunnable far;
  ASSERT_EQ(timer->SetRepeated(&far, 3600000), oru::sOk);
  ASSERT_EQ(timer->Set(&now, 0), oru::sOk);
  now.AwaitRuns(1);
  now.AwaitReleased();
  // Returning promptly is part of the check, as the far entry is still an hour away.
  timer.reset();  // wakes the thread out of its hour-long wait
  EXPECT_EQ(far.Runs(), 0u);
  EXPECT_EQ(far.RefCount(), 1u);
}

}  // namespace
}  // namespace oru_host
