#include "runtime/event.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "doubles/waitable_double.h"
#include "runtime/result.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace oru::win32 {
namespace {

// A zero time-out probe that takes the signal where the kind does.
bool IsSignalled(::win32::HANDLE handle) {
  return ::win32::WaitForSingleObjectEx(handle, 0, ::win32::kFalse) == ::win32::WAIT_OBJECT_0;
}

TEST(EventTest, AManualResetEventStaysSignalledAcrossTwoWaits) {
  Event event;
  ASSERT_EQ(event.Create(false), 0);
  ASSERT_NE(event.get(), nullptr);
  EXPECT_FALSE(IsSignalled(event.get()));
  ASSERT_TRUE(::win32::SetEvent(event.get()));
  EXPECT_EQ(event.Wait(), 0);
  EXPECT_EQ(Event::Wait(event.get()), 0);
  ASSERT_TRUE(::win32::ResetEvent(event.get()));
  EXPECT_FALSE(IsSignalled(event.get()));
}

TEST(EventTest, AnAutoResetEventReleasesOneWaitPerSetEvent) {
  Event event;
  ASSERT_EQ(event.Create(true), 0);
  EXPECT_FALSE(IsSignalled(event.get()));

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<result_t> results;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      const result_t result = Event::Wait(event.get());
      std::lock_guard lock(mutex);
      results.push_back(result);
      changed.notify_all();
    });
  }
  for (size_t released = 1; released <= 2; ++released) {
    ASSERT_TRUE(::win32::SetEvent(event.get()));
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return results.size() >= released; });
    lock.unlock();
    // The one signal went to one wait: none is left over.
    EXPECT_FALSE(IsSignalled(event.get()));
  }
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(results, (std::vector<result_t>{0, 0}));
}

TEST(EventTest, CreateClosesTheEventHeldBefore) {
  Event event;
  ASSERT_EQ(event.Create(false), 0);
  ::win32::HANDLE first = event.get();
  ASSERT_EQ(event.Create(true), 0);
  EXPECT_NE(event.get(), first);
  ::win32::SetLastError(0);
  EXPECT_FALSE(::win32::CloseHandle(first));
  EXPECT_EQ(::win32::GetLastError(), ::win32::kErrorInvalidHandle);
  // The new one is auto reset.
  ::win32::SetEvent(event.get());
  EXPECT_TRUE(IsSignalled(event.get()));
  EXPECT_FALSE(IsSignalled(event.get()));
}

TEST(EventTest, DestructionClosesTheEvent) {
  ::win32::HANDLE raw = nullptr;
  {
    Event event;
    ASSERT_EQ(event.Create(false), 0);
    raw = event.get();
  }
  EXPECT_FALSE(::win32::CloseHandle(raw));
}

TEST(EventTest, WaitOnAnAbandonedMutexAnswersWaitAbandoned) {
  ::win32::HANDLE mutex = ::win32::CreateMutexA(nullptr, ::win32::kFalse, nullptr);
  ASSERT_NE(mutex, nullptr);
  // Its owner ends without releasing it.
  std::thread owner([&] { EXPECT_EQ(Event::Wait(mutex), 0); });
  owner.join();
  EXPECT_EQ(Event::Wait(mutex), MakeResult(0x80010106));
  EXPECT_EQ(eWaitAbandoned, MakeResult(0x80010106));
  // The abandoning wait took it: this thread owns it now.
  EXPECT_TRUE(::win32::ReleaseMutex(mutex));
  ::win32::CloseHandle(mutex);
}

TEST(EventTest, WaitAnswers) {
  struct Case {
    const char* name;
    ::win32::DWORD answer;
    ::win32::DWORD error;
    result_t result;
  };
  const Case kCases[] = {
      {"signalled", ::win32::WAIT_OBJECT_0, 0, 0},
      {"abandoned", ::win32::WAIT_ABANDONED, 0, MakeResult(0x80010106)},
      {"failed: access denied", ::win32::WAIT_FAILED, 5, MakeResult(0x80000045)},
      {"failed: unmapped error", ::win32::WAIT_FAILED, 1460, MakeResult(0x80000221)},
      // A failure that left no error is still a failure.
      {"failed without an error", ::win32::WAIT_FAILED, 0, MakeResult(0x80000040)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto waitable = std::make_shared<::win32::test::WaitableDouble>(c.answer, c.error);
    ::win32::HANDLE handle = ::win32::InsertHandle(waitable);
    ::win32::SetLastError(0);
    EXPECT_EQ(Event::Wait(handle), c.result);
    EXPECT_EQ(waitable->WaitCount(), 1u);
    EXPECT_EQ(waitable->LastTimeout(), ::win32::INFINITE);
    ::win32::CloseHandle(handle);
  }
}

TEST(EventTest, ATimedWaitAnswersOneWhenTheTimeRunsOut) {
  struct Case {
    const char* name;
    ::win32::DWORD answer;
    result_t result;
  };
  const Case kCases[] = {
      {"signalled", ::win32::WAIT_OBJECT_0, 0},
      {"timed out", ::win32::WAIT_TIMEOUT, 1},
      {"abandoned", ::win32::WAIT_ABANDONED, MakeResult(0x80010106)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto waitable = std::make_shared<::win32::test::WaitableDouble>(c.answer, 0);
    ::win32::HANDLE handle = ::win32::InsertHandle(waitable);
    EXPECT_EQ(Event::Wait(handle, 120000), c.result);
    EXPECT_EQ(waitable->LastTimeout(), 120000u);
    ::win32::CloseHandle(handle);
  }
}

TEST(EventTest, WaitOnAClosedHandleAnswersInvalidHandle) {
  Event event;
  ASSERT_EQ(event.Create(false), 0);
  ::win32::HANDLE raw = event.get();
  ASSERT_EQ(event.Close(), 0);
  EXPECT_EQ(Event::Wait(raw), MakeResult(0x80010101));
  EXPECT_EQ(event.Wait(), MakeResult(0x80010101));  // null handle
}

}  // namespace
}  // namespace oru::win32
