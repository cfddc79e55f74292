#include "win32/processes/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "win32/processes/handles.h"
#include "win32/processes/threads.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

// Counts threads past a point; the test blocks until enough have passed.
class Turnstile {
 public:
  void Pass() {
    std::lock_guard lock(m_mutex);
    ++m_passed;
    m_changed.notify_all();
  }
  void AwaitPassed(int count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_passed >= count; });
  }
  int Passed() {
    std::lock_guard lock(m_mutex);
    return m_passed;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_passed = 0;
};

TEST(EventsTest, ASemaphoreLetsOneWaitThroughPerUnitUpToItsMaximum) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 3, nullptr);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(WaitForSingleObjectEx(semaphore, 0, kFalse), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(semaphore, 0, kFalse), WAIT_TIMEOUT);
  LONG previous = -1;
  ASSERT_EQ(ReleaseSemaphore(semaphore, 2, &previous), kTrue);
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(ReleaseSemaphore(semaphore, 2, &previous), kFalse);
  EXPECT_EQ(GetLastError(), kErrorTooManyPosts);
  EXPECT_EQ(previous, 0) << "untouched by the refused release";
  EXPECT_EQ(ReleaseSemaphore(semaphore, 0, nullptr), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(WaitForSingleObjectEx(semaphore, 0, kFalse), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(semaphore, 0, kFalse), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(semaphore, 0, kFalse), WAIT_TIMEOUT);
  CloseHandle(semaphore);

  // A waiter on another thread is let through by a release.
  semaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  ASSERT_NE(semaphore, nullptr);
  std::atomic<DWORD> waited{WAIT_FAILED};
  std::thread waiter([&] { waited = WaitForSingleObjectEx(semaphore, INFINITE, kFalse); });
  ASSERT_EQ(ReleaseSemaphore(semaphore, 1, nullptr), kTrue);
  waiter.join();
  EXPECT_EQ(waited.load(), WAIT_OBJECT_0);
  CloseHandle(semaphore);

  for (const auto& [initial, maximum] : {std::pair<LONG, LONG>{2, 1}, {-1, 1}, {0, 0}}) {
    EXPECT_EQ(CreateSemaphoreW(nullptr, initial, maximum, nullptr), nullptr) << initial << "/" << maximum;
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  }
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"named"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorNotSupported);
}

TEST(EventsTest, AManualResetEventStaysSignalledAcrossWaits) {
  HANDLE event = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), WAIT_TIMEOUT);
  ASSERT_EQ(SetEvent(event), kTrue);
  EXPECT_EQ(WaitForSingleObjectEx(event, INFINITE, kFalse), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(event, INFINITE, kFalse), WAIT_OBJECT_0);
  ASSERT_EQ(ResetEvent(event), kTrue);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(EventsTest, AnAutoResetEventLetsOneWaitThroughPerSet) {
  HANDLE event = CreateEventA(nullptr, kFalse, kFalse, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(SetEvent(event), kTrue);
  EXPECT_EQ(WaitForSingleObjectEx(event, INFINITE, kFalse), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), WAIT_TIMEOUT);
  // Signals do not add up.
  SetEvent(event);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), WAIT_TIMEOUT);
  // A reset withdraws a signal no wait took.
  SetEvent(event);
  ResetEvent(event);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(EventsTest, AnInitiallySignalledEventStartsSignalled) {
  for (const BOOL manual_reset : {kFalse, kTrue}) {
    HANDLE event = CreateEventA(nullptr, manual_reset, kTrue, nullptr);
    EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), manual_reset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    CloseHandle(event);
  }
}

// Named mutexes and 16-bit named events: named_objects_test.cpp.
TEST(EventsTest, NamedEightBitEventsAreRefused) {
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, kTrue, kFalse, "Global\\x"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorNotSupported);
}

TEST(EventsTest, CallsOnOtherHandlesFailWithError6) {
  HANDLE mutex = CreateMutexA(nullptr, kFalse, nullptr);
  HANDLE closed = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  CloseHandle(closed);
  HANDLE event = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  for (HANDLE handle : {mutex, closed, static_cast<HANDLE>(nullptr)}) {
    SetLastError(0);
    EXPECT_EQ(SetEvent(handle), kFalse);
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    SetLastError(0);
    EXPECT_EQ(ResetEvent(handle), kFalse);
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  }
  SetLastError(0);
  EXPECT_EQ(ReleaseMutex(event), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  CloseHandle(mutex);
  CloseHandle(event);
}

// Two threads wait on an auto-reset event; each SetEvent lets exactly one of
// them through. The waits are timed on the manual clock so that the test
// knows both are waiting; the clock never moves.
TEST(EventsTest, EachSetReleasesOneWaiterOfAnAutoResetEvent) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  HANDLE event = CreateEventA(nullptr, kFalse, kFalse, nullptr);
  Turnstile released;
  std::vector<DWORD> answers(2, 0xDEAD);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&, i] {
      answers[i] = WaitForSingleObjectEx(event, 60'000, kFalse);
      released.Pass();
    });
  }
  clock.AwaitPendingWaits(2);

  SetEvent(event);
  released.AwaitPassed(1);
  EXPECT_EQ(clock.PendingWaits(), 1u);  // the other one still waits
  EXPECT_EQ(released.Passed(), 1);

  SetEvent(event);
  released.AwaitPassed(2);
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(answers, (std::vector<DWORD>{WAIT_OBJECT_0, WAIT_OBJECT_0}));
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount64(), 0u);
  CloseHandle(event);
}

TEST(EventsTest, OneSetReleasesEveryWaiterOfAManualResetEvent) {
  HANDLE event = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  std::vector<DWORD> answers(3, 0xDEAD);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] { answers[i] = WaitForSingleObjectEx(event, INFINITE, kFalse); });
  }
  SetEvent(event);
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(answers, (std::vector<DWORD>(3, WAIT_OBJECT_0)));
  CloseHandle(event);
}

// SetEvent followed at once by ResetEvent releases the waits already begun:
// every one of a manual-reset event, also a wait on several objects, and one
// of an auto-reset event. The waits are timed on the manual clock, so that
// the test knows they sleep and ends the ones not released by moving it.
TEST(EventsTest, ASetReleasesTheWaitersOfThatMomentEvenWhenResetAtOnce) {
  struct Case {
    const char* name;
    BOOL manual_reset;
    bool several;  // each waits on the event and on one never set
    std::vector<DWORD> answers;
  };
  const DWORD timeout = WAIT_TIMEOUT;
  for (const Case& c : {Case{"manual-reset", kTrue, false, {WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0}},
                        Case{"manual-reset, several objects", kTrue, true,
                             {WAIT_OBJECT_0 + 1, WAIT_OBJECT_0 + 1, WAIT_OBJECT_0 + 1}},
                        Case{"auto-reset", kFalse, false, {WAIT_OBJECT_0, timeout, timeout}}}) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    ScopedClockOverride use(clock);
    HANDLE event = CreateEventA(nullptr, c.manual_reset, kFalse, nullptr);
    HANDLE never = CreateEventA(nullptr, kTrue, kFalse, nullptr);
    std::vector<DWORD> answers(3, 0xDEAD);
    std::vector<std::thread> waiters;
    for (size_t i = 0; i < answers.size(); ++i) {
      waiters.emplace_back([&, i] {
        const HANDLE both[] = {never, event};
        answers[i] = c.several ? WaitForMultipleObjects(2, both, kFalse, 60'000)
                               : WaitForSingleObjectEx(event, 60'000, kFalse);
      });
    }
    clock.AwaitPendingWaits(answers.size());

    ASSERT_EQ(SetEvent(event), kTrue);
    ASSERT_EQ(ResetEvent(event), kTrue);
    // A wait that begins after the reset is not let through.
    EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), timeout);
    clock.Advance(60'000);
    for (auto& waiter : waiters) waiter.join();
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), timeout) << "still reset";
    CloseHandle(never);
    CloseHandle(event);
  }
}

TEST(EventsTest, ATimedWaitTimesOutAtOnceWhenTheClockPassesItsDeadline) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  HANDLE event = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  DWORD answer = 0xDEAD;
  std::thread waiter([&] { answer = WaitForSingleObjectEx(event, 90'000, kFalse); });
  clock.AwaitPendingWaits(1);
  clock.Advance(89'999);
  EXPECT_EQ(clock.PendingWaits(), 1u);
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(answer, WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(EventsTest, ClosingTheHandleDoesNotEndAWait) {
  HANDLE event = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  auto object = ReferenceHandle(event);
  ASSERT_EQ(CloseHandle(event), kTrue);
  DWORD answer = 0xDEAD;
  std::thread waiter([&] { answer = object->Wait(INFINITE); });
  // The waiter keeps the object; a new handle to it still signals it.
  HANDLE again = InsertHandle(object);
  SetEvent(again);
  waiter.join();
  EXPECT_EQ(answer, WAIT_OBJECT_0);
  CloseHandle(again);
}

TEST(MutexTest, TheOwnerTakesItAgainAndReleasesEachTake) {
  HANDLE mutex = CreateMutexA(nullptr, kFalse, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObjectEx(mutex, 0, kFalse), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(mutex, 0, kFalse), WAIT_OBJECT_0);
  DWORD other = 0xDEAD;
  std::thread([&] { other = WaitForSingleObjectEx(mutex, 0, kFalse); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_EQ(ReleaseMutex(mutex), kTrue);
  std::thread([&] { other = WaitForSingleObjectEx(mutex, 0, kFalse); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);  // still taken once
  EXPECT_EQ(ReleaseMutex(mutex), kTrue);
  SetLastError(0);
  EXPECT_EQ(ReleaseMutex(mutex), kFalse);
  EXPECT_EQ(GetLastError(), kErrorNotOwner);
  CloseHandle(mutex);
}

TEST(MutexTest, OnlyTheOwnerReleasesIt) {
  HANDLE mutex = CreateMutexA(nullptr, kTrue, nullptr);
  BOOL released = kTrue;
  DWORD error = 0;
  DWORD taken = 0xDEAD;
  std::thread([&] {
    released = ReleaseMutex(mutex);
    error = GetLastError();
    taken = WaitForSingleObjectEx(mutex, 0, kFalse);
  }).join();
  EXPECT_EQ(released, kFalse);
  EXPECT_EQ(error, kErrorNotOwner);
  EXPECT_EQ(taken, WAIT_TIMEOUT);
  EXPECT_EQ(ReleaseMutex(mutex), kTrue);
  CloseHandle(mutex);
}

unsigned TakeAndEnd(void* mutex) {
  return WaitForSingleObjectEx(static_cast<HANDLE>(mutex), INFINITE, kFalse) == WAIT_OBJECT_0 ? 1 : 0;
}

// The owner ends without releasing: the next wait takes it and answers
// WAIT_ABANDONED once; the mutex then works as before.
TEST(MutexTest, AMutexWhoseOwnerEndsIsAbandoned) {
  HANDLE mutex = CreateMutexA(nullptr, kFalse, nullptr);
  unsigned id = 0;
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &TakeAndEnd, mutex, 0, &id));
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObjectEx(thread, INFINITE, kFalse), WAIT_OBJECT_0);
  DWORD exit_code = 0;
  GetExitCodeThread(thread, &exit_code);
  EXPECT_EQ(exit_code, 1u);

  EXPECT_EQ(WaitForSingleObjectEx(mutex, INFINITE, kFalse), WAIT_ABANDONED);
  EXPECT_EQ(ReleaseMutex(mutex), kTrue);  // the abandoned wait took it
  EXPECT_EQ(WaitForSingleObjectEx(mutex, INFINITE, kFalse), WAIT_OBJECT_0);
  EXPECT_EQ(ReleaseMutex(mutex), kTrue);
  CloseHandle(thread);
  CloseHandle(mutex);
}

TEST(MutexTest, AMutexIsAbandonedByAnyEndingThread) {
  HANDLE mutex = CreateMutexA(nullptr, kFalse, nullptr);
  std::thread([&] { WaitForSingleObjectEx(mutex, INFINITE, kFalse); }).join();
  EXPECT_EQ(WaitForSingleObjectEx(mutex, 0, kFalse), WAIT_ABANDONED);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST(MutexTest, AWaiterTakesItWhenReleased) {
  HANDLE mutex = CreateMutexA(nullptr, kTrue, nullptr);
  DWORD answer = 0xDEAD;
  BOOL released = kFalse;
  Turnstile waiting;
  std::thread waiter([&] {
    waiting.Pass();
    answer = WaitForSingleObjectEx(mutex, INFINITE, kFalse);
    released = ReleaseMutex(mutex);
  });
  waiting.AwaitPassed(1);
  EXPECT_EQ(ReleaseMutex(mutex), kTrue);
  waiter.join();
  EXPECT_EQ(answer, WAIT_OBJECT_0);
  EXPECT_EQ(released, kTrue);
  CloseHandle(mutex);
}

}  // namespace
}  // namespace win32
