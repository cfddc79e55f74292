/*
 * Checks how alertable waits and queued calls work together: a call goes into the queue of one
 * thread and runs on that thread during an alertable wait, which then answers WAIT_IO_COMPLETION.
 * A test gets the queue as a weak_ptr from CurrentThreadApcQueue, called on the target thread, and
 * hands it to QueueApc. Where a waiter thread needs a finite time-out, a ManualClock replaces real
 * time, so the test can tell without sleeping that the wait has begun.
 */
#include "win32/processes/apc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/threads.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

TEST(ApcTest, AnAlertableWaitRunsWhatIsQueuedInOrderAndLeavesTheObjectAlone) {
  HANDLE event = CreateEventA(nullptr, kFalse, kTrue, nullptr);  // signalled, auto reset
  std::vector<int> ran;
  const std::weak_ptr<ApcQueue> self = CurrentThreadApcQueue();
  ASSERT_TRUE(QueueApc(self, [&] {
    ran.push_back(1);
    // Queued by a running call: runs in the same wait.
    QueueApc(self, [&] { ran.push_back(3); });
  }));
  ASSERT_TRUE(QueueApc(self, [&] { ran.push_back(2); }));

  // A plain wait runs nothing.
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), WAIT_OBJECT_0);
  EXPECT_TRUE(ran.empty());
  // The plain wait took the signal of this auto-reset event, so it is set again. The alertable
  // wait then has both a signal and queued calls to choose from, and the calls win.
  SetEvent(event);

  EXPECT_EQ(WaitForSingleObjectEx(event, INFINITE, kTrue), WAIT_IO_COMPLETION);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  // The signal was not taken; with nothing queued the wait is a plain one.
  EXPECT_EQ(WaitForSingleObjectEx(event, INFINITE, kTrue), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, kTrue), WAIT_TIMEOUT);
  CloseHandle(event);
}

// A call queued from another thread ends an alertable wait on an event or a
// mutex, runs on the waiting thread, and leaves the object as it was.
TEST(ApcTest, ACallQueuedDuringTheWaitEndsItOnTheWaitingThread) {
  struct Case {
    const char* name;
    std::function<HANDLE()> make;  // not signalled for the waiter
  };
  std::thread owner_thread;
  HANDLE owner_go = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  const Case cases[] = {
      {"event", [] { return CreateEventA(nullptr, kFalse, kFalse, nullptr); }},
      {"mutex owned elsewhere",
       [&] {
         // The mutex must belong to a third thread: a mutex can be taken again by its owner, so if
         // the test thread held it, the last wait of the case would succeed instead of timing out.
         HANDLE mutex = CreateMutexA(nullptr, kFalse, nullptr);
         std::atomic<bool> taken{false};
         owner_thread = std::thread([&, mutex] {
           WaitForSingleObjectEx(mutex, INFINITE, kFalse);
           taken = true;
           WaitForSingleObjectEx(owner_go, INFINITE, kFalse);
           ReleaseMutex(mutex);
         });
         while (!taken) std::this_thread::yield();
         return mutex;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    ScopedClockOverride use(clock);
    HANDLE object = c.make();
    std::weak_ptr<ApcQueue> target;
    std::atomic<bool> target_ready{false};
    DWORD waiter_id = 0;
    DWORD ran_on = 0;
    DWORD answer = 0;
    std::thread waiter([&] {
      waiter_id = GetCurrentThreadId();
      target = CurrentThreadApcQueue();
      target_ready = true;
      // The time-out makes the wait show up in the clock's pending waits. The clock is not
      // advanced, so the 60 seconds never run out.
      answer = WaitForSingleObjectEx(object, 60'000, kTrue);
    });
    // Once the wait is pending, target and waiter_id have been written, and the call below arrives
    // during the wait and not before it.
    clock.AwaitPendingWaits(1);
    ASSERT_TRUE(target_ready);
    ASSERT_TRUE(QueueApc(target, [&] { ran_on = GetCurrentThreadId(); }));
    waiter.join();
    EXPECT_EQ(answer, WAIT_IO_COMPLETION);
    EXPECT_EQ(ran_on, waiter_id);
    // The interrupted wait has to take its time-out off the clock. The mutex owner's endless wait
    // is not expected in this count.
    EXPECT_EQ(clock.PendingWaits(), 0u);
    // Still not signalled for this thread.
    EXPECT_EQ(WaitForSingleObjectEx(object, 0, kFalse), WAIT_TIMEOUT);
    if (owner_thread.joinable()) {
      SetEvent(owner_go);
      owner_thread.join();
    }
    CloseHandle(object);
  }
  CloseHandle(owner_go);
}

TEST(ApcTest, TimeOutsAndSignalsAnswerAsPlainWaits) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  HANDLE event = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  DWORD answer = 0;
  std::thread waiter([&] { answer = WaitForSingleObjectEx(event, 500, kTrue); });
  clock.AwaitPendingWaits(1);
  clock.Advance(500);
  waiter.join();
  EXPECT_EQ(answer, WAIT_TIMEOUT);

  std::thread signalled([&] { answer = WaitForSingleObjectEx(event, INFINITE, kTrue); });
  // The event is manual reset and stays signalled, so it does not matter whether the thread has
  // reached its wait yet.
  SetEvent(event);
  signalled.join();
  EXPECT_EQ(answer, WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(ApcTest, CallsForAThreadThatEndedAreRefused) {
  std::weak_ptr<ApcQueue> target;
  // The queue lives no longer than its thread, so after the join the weak_ptr has expired.
  std::thread([&] { target = CurrentThreadApcQueue(); }).join();
  bool ran = false;
  EXPECT_FALSE(QueueApc(target, [&] { ran = true; }));
  EXPECT_FALSE(QueueApc(std::weak_ptr<ApcQueue>(), [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(ApcTest, AnInjectedFailureFailsTheAlertableWaitBeforeAnythingRuns) {
  HANDLE event = CreateEventA(nullptr, kFalse, kTrue, nullptr);
  bool ran = false;
  ASSERT_TRUE(QueueApc(CurrentThreadApcQueue(), [&] { ran = true; }));
  InjectCallFailure("WaitForSingleObjectEx", 1450, 1);
  // Plain waits do not take it.
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), WAIT_OBJECT_0);
  SetEvent(event);
  // Cleared so that the 1450 below can only come from the failed wait.
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObjectEx(event, INFINITE, kTrue), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), 1450u);
  EXPECT_FALSE(ran);
  // The failed wait left the call queued, and this one leaves the signal for the plain wait that
  // follows.
  EXPECT_EQ(WaitForSingleObjectEx(event, INFINITE, kTrue), WAIT_IO_COMPLETION);
  EXPECT_TRUE(ran);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), WAIT_OBJECT_0);
  CloseHandle(event);
}

}  // namespace
}  // namespace win32
