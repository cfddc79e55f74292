/*
 * Checks the life of handles and the waits made through them. A handle names a shared object:
 * closing it ends the name, while a reference taken earlier keeps the object usable. Waits are
 * tested against a double with a fixed answer and against real events, and timed ones run on a
 * manual clock so that no test sleeps. The last error is set to 0 before many calls, so that a
 * code left by an earlier call can't pass for the expected one.
 */
#include "win32/processes/handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "doubles/waitable_double.h"
#include "win32/processes/events.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

TEST(HandlesTest, ASecondCloseFailsWithError6) {
  HANDLE event = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(CloseHandle(event), kTrue);
  SetLastError(0);
  EXPECT_EQ(CloseHandle(event), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST(HandlesTest, UnknownHandlesFailWithError6) {
  // Besides null and all bits set, the values cover one that is not a multiple of 4 and one,
  // 0x7FFFFFF0, that is, and so has the shape of a real handle.
  for (const uintptr_t value : {uintptr_t{0}, uintptr_t{1}, uintptr_t{0x7FFF'FFF0}, ~uintptr_t{0}}) {
    SCOPED_TRACE(value);
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    SetLastError(0);
    EXPECT_EQ(CloseHandle(handle), kFalse);
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObjectEx(handle, 0, kFalse), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  }
}

TEST(HandlesTest, ValuesAreNeverReused) {
  std::set<HANDLE> seen;
  for (int i = 0; i < 200; ++i) {
    HANDLE event = CreateEventA(nullptr, kFalse, kFalse, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(event) % 4, 0u);
    // Each event is closed before the next is made, so a table that recycled freed places would
    // soon repeat a value and the insertion would report false.
    EXPECT_TRUE(seen.insert(event).second) << event;
    ASSERT_EQ(CloseHandle(event), kTrue);
  }
  // A handle closed long ago still fails, also after many new ones.
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObjectEx(*seen.begin(), 0, kFalse), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST(HandlesTest, AReferenceOutlivesItsHandle) {
  auto object = std::make_shared<test::WaitableDouble>(WAIT_OBJECT_0);
  HANDLE handle = InsertHandle(object);
  ASSERT_NE(handle, nullptr);
  // The reference must be taken before the handle is closed; afterwards the lookup by handle
  // fails, yet the held object still answers a wait.
  std::shared_ptr<KernelObject> held = ReferenceHandle(handle);
  EXPECT_EQ(held, object);
  ASSERT_EQ(CloseHandle(handle), kTrue);
  SetLastError(0);
  EXPECT_EQ(ReferenceHandle(handle), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(held->Wait(0), WAIT_OBJECT_0);
}

TEST(HandlesTest, ReferenceHandleAsChecksTheKind) {
  HANDLE handle = InsertHandle(std::make_shared<test::WaitableDouble>(WAIT_OBJECT_0));
  EXPECT_NE(ReferenceHandleAs<test::WaitableDouble>(handle), nullptr);
  SetLastError(0);
  // The handle is valid but names another kind of object, and it gives the same error 6 as an
  // unknown handle.
  EXPECT_EQ(SetEvent(handle), kFalse);  // not an event
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  CloseHandle(handle);
}

TEST(HandlesTest, InsertingNothingFails) {
  SetLastError(0);
  EXPECT_EQ(InsertHandle(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

// WaitForSingleObjectEx passes on what a waitable object answers.
TEST(HandlesTest, WaitAnswersWhatTheObjectAnswers) {
  struct Case {
    DWORD answer;
    DWORD error;
  };
  constexpr Case kCases[] = {
      {WAIT_OBJECT_0, 0},
      {WAIT_ABANDONED, 0},
      {WAIT_TIMEOUT, 0},
      {WAIT_FAILED, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    auto object = std::make_shared<test::WaitableDouble>(c.answer, c.error);
    HANDLE handle = InsertHandle(object);
    // Starting from 0 shows that the error comes from the object: it stays 0 for the first three
    // answers and becomes 5 for WAIT_FAILED.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObjectEx(handle, INFINITE, kFalse), c.answer);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(object->LastTimeout(), INFINITE);
    EXPECT_EQ(WaitForSingleObjectEx(handle, 250, kTrue), c.answer);
    EXPECT_EQ(object->LastTimeout(), 250u);
    // Two calls gave two waits on the object, so neither was answered without asking it.
    EXPECT_EQ(object->WaitCount(), 2u);
    CloseHandle(handle);
  }
}

TEST(HandlesTest, WaitForMultipleObjectsAnswersTheFirstReadyIndex) {
  HANDLE a = CreateEventA(nullptr, kFalse, kFalse, nullptr);
  HANDLE b = CreateEventA(nullptr, kFalse, kFalse, nullptr);
  const HANDLE both[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, kFalse, 0), WAIT_TIMEOUT);
  // The events reset themselves when a wait takes them. Both are set, b before a, yet index 0 is
  // answered first, so the place in the array decides and not the order of signalling. The second
  // wait finds b still set, and the third finds nothing.
  SetEvent(b);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, both, kFalse, INFINITE), WAIT_OBJECT_0);  // a first, its signal taken
  EXPECT_EQ(WaitForMultipleObjects(2, both, kFalse, INFINITE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, kFalse, 0), WAIT_TIMEOUT);

  // The signal may come before or during the wait; the event keeps it until a wait takes it, so
  // both orders end with index 1.
  std::thread setter([b] { SetEvent(b); });
  EXPECT_EQ(WaitForMultipleObjects(2, both, kFalse, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
  CloseHandle(a);
  CloseHandle(b);
}

TEST(HandlesTest, ATimedWaitForMultipleObjectsEndsOnTheInstalledClock) {
  ManualClock clock;
  // The clock is declared before its override, so the override is undone first and never points at
  // a destroyed clock.
  ScopedClockOverride installed(clock);
  HANDLE a = CreateEventA(nullptr, kFalse, kFalse, nullptr);
  HANDLE b = CreateEventA(nullptr, kFalse, kFalse, nullptr);
  const HANDLE both[] = {a, b};
  // 0xFFFF is none of the answers expected here, so it shows that the waiter has not returned yet.
  std::atomic<DWORD> answer{0xFFFF};
  std::thread waiter([&] { answer = WaitForMultipleObjects(2, both, kFalse, 60000); });
  // Short of the time-out the wait goes on; at it, it ends without a signal.
  while (clock.PendingWaits() == 0) std::this_thread::yield();
  clock.Advance(59999);
  EXPECT_EQ(answer.load(), 0xFFFFu);
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(answer.load(), WAIT_TIMEOUT);

  // The clock stands still from here on, so only the signal can end this wait.
  std::thread signalled([&] { answer = WaitForMultipleObjects(2, both, kFalse, 60000); });
  SetEvent(b);
  signalled.join();
  EXPECT_EQ(answer.load(), WAIT_OBJECT_0 + 1);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(HandlesTest, WaitForMultipleObjectsRefusesWhatItDoesNotDo) {
  HANDLE a = CreateEventA(nullptr, kTrue, kTrue, nullptr);
  // One manual-reset event, already signalled, fills all 65 places. A wait does not use its signal
  // up, so only the arguments can make a call fail.
  std::vector<HANDLE> many(65, a);
  struct Case {
    DWORD count;
    BOOL all;
    DWORD timeout;
    DWORD error;
  };
  for (const Case& c : {Case{0, kFalse, 0, 87}, Case{65, kFalse, 0, 87}, Case{1, kTrue, 0, 87}}) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, many.data(), c.all, c.timeout), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // 64 handles are the most one call takes, and the same handle may stand in the list more than
  // once.
  EXPECT_EQ(WaitForMultipleObjects(64, many.data(), kFalse, 0), WAIT_OBJECT_0);
  const HANDLE unknown[] = {a, reinterpret_cast<HANDLE>(uintptr_t{3})};
  SetLastError(0);
  // The first handle is signalled, yet the call fails: an unknown handle anywhere in the list
  // outweighs a ready one before it.
  EXPECT_EQ(WaitForMultipleObjects(2, unknown, kFalse, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  CloseHandle(a);
}

}  // namespace
}  // namespace win32
