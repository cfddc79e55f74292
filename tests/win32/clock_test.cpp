#include "win32/system/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace win32 {
namespace {

constexpr uint64_t k2021 = 132'539'328'000'000'000;

TEST(RealClockTest, WallTimeIsUtcFileTime) {
  const auto before = std::chrono::system_clock::now();
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  const auto after = std::chrono::system_clock::now();
  auto as_file_time = [](std::chrono::system_clock::time_point t) {
    return 116'444'736'000'000'000 +
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count()) *
               10;
  };
  EXPECT_GE(FileTimeToUint64(ft) + 10, as_file_time(before));
  EXPECT_LE(FileTimeToUint64(ft), as_file_time(after) + 10);
}

TEST(RealClockTest, TickCountMovesForwardAndGetTickCountIsItsLowHalf) {
  const ULONGLONG first = GetTickCount64();
  const DWORD low = GetTickCount();
  const ULONGLONG second = GetTickCount64();
  EXPECT_LE(first, second);
  EXPECT_GT(first, 0u);
  EXPECT_GE(low, static_cast<DWORD>(first));  // unless it wrapped in between
  EXPECT_LE(low, static_cast<DWORD>(second));
}

TEST(RealClockTest, ZeroTimeOutWaitAnswersAtOnce) {
  auto channel = std::make_shared<WaitChannel>();
  std::unique_lock lock(channel->mutex);
  EXPECT_FALSE(GetClock().WaitUntil(channel, lock, 0, [] { return false; }));
  EXPECT_TRUE(GetClock().WaitUntil(channel, lock, INFINITE, [] { return true; }));
  EXPECT_TRUE(lock.owns_lock());
}

TEST(ClockOverrideTest, InstallsAndRestores) {
  Clock* real = &GetClock();
  {
    ManualClock clock;
    ScopedClockOverride use(clock);
    EXPECT_EQ(&GetClock(), &clock);
    {
      ManualClock inner;
      ScopedClockOverride use_inner(inner);
      EXPECT_EQ(&GetClock(), &inner);
    }
    EXPECT_EQ(&GetClock(), &clock);
  }
  EXPECT_EQ(&GetClock(), real);
  EXPECT_EQ(SetClock(nullptr), real);
}

TEST(ManualClockTest, AnswersTheTimesItWasGiven) {
  ManualClock clock(k2021, 1'234);
  ScopedClockOverride use(clock);
  EXPECT_EQ(GetTickCount64(), 1'234u);
  EXPECT_EQ(GetTickCount(), 1'234u);
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  EXPECT_EQ(FileTimeToUint64(ft), k2021);

  clock.Advance(1'000);
  EXPECT_EQ(GetTickCount64(), 2'234u);
  GetSystemTimeAsFileTime(&ft);
  EXPECT_EQ(FileTimeToUint64(ft), k2021 + 1'000 * 10'000);

  clock.SetSystemTime(5);
  GetSystemTimeAsFileTime(&ft);
  EXPECT_EQ(FileTimeToUint64(ft), 5u);
  EXPECT_EQ(GetTickCount64(), 2'234u);
}

TEST(ManualClockTest, GetTickCountKeepsTheLow32Bits) {
  ManualClock clock(k2021, (uint64_t{1} << 32) + 5);
  ScopedClockOverride use(clock);
  EXPECT_EQ(GetTickCount64(), (uint64_t{1} << 32) + 5);
  EXPECT_EQ(GetTickCount(), 5u);
}

TEST(ManualClockTest, ZeroSleepReturnsAtOnce) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  Sleep(0);
  EXPECT_EQ(clock.PendingWaits(), 0u);
}

// A sleep on another thread returns when the clock has advanced by its length
// and not a millisecond before, whatever the length.
TEST(ManualClockTest, SleepReturnsWhenAdvancedByItsLength) {
  for (const DWORD length : {DWORD{90'000}, DWORD{600'000}, DWORD{4 * 3'600'000}}) {
    SCOPED_TRACE(length);
    ManualClock clock;
    ScopedClockOverride use(clock);
    std::atomic<bool> returned{false};
    std::thread sleeper([&] {
      Sleep(length);
      returned = true;
    });
    clock.AwaitPendingWaits(1);
    clock.Advance(length - 1);
    EXPECT_EQ(clock.PendingWaits(), 1u);
    EXPECT_FALSE(returned);
    clock.Advance(1);
    sleeper.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(clock.PendingWaits(), 0u);
  }
}

TEST(ManualClockTest, AdvanceWakesOnlyTheDueSleeps) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  std::atomic<int> returned{0};
  std::thread short_sleeper([&] {
    Sleep(1'000);
    ++returned;
  });
  std::thread long_sleeper([&] {
    Sleep(5'000);
    ++returned;
  });
  clock.AwaitPendingWaits(2);
  clock.Advance(1'000);
  short_sleeper.join();
  EXPECT_EQ(returned, 1);
  EXPECT_EQ(clock.PendingWaits(), 1u);
  clock.SetTickCount(5'000);
  long_sleeper.join();
  EXPECT_EQ(returned, 2);
}

TEST(ManualClockTest, TimedWaitTimesOutWhenAdvancedPastItsDeadline) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  auto channel = std::make_shared<WaitChannel>();
  bool answer = true;
  std::thread waiter([&] {
    std::unique_lock lock(channel->mutex);
    answer = GetClock().WaitUntil(channel, lock, 30'000, [] { return false; });
  });
  clock.AwaitPendingWaits(1);
  clock.Advance(45'000);
  waiter.join();
  EXPECT_FALSE(answer);
}

TEST(ManualClockTest, TimedWaitEndsWhenItsConditionHolds) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  auto channel = std::make_shared<WaitChannel>();
  bool ready = false;
  bool answer = false;
  std::thread waiter([&] {
    std::unique_lock lock(channel->mutex);
    answer = GetClock().WaitUntil(channel, lock, 30'000, [&] { return ready; });
  });
  clock.AwaitPendingWaits(1);
  {
    std::lock_guard lock(channel->mutex);
    ready = true;
    channel->cv.notify_all();
  }
  waiter.join();
  EXPECT_TRUE(answer);
  EXPECT_EQ(clock.PendingWaits(), 0u);
  EXPECT_EQ(GetTickCount64(), 0u);
}

TEST(ManualClockTest, SetTickCountBackwardsWakesNothing) {
  ManualClock clock(k2021, 10'000);
  ScopedClockOverride use(clock);
  std::atomic<bool> returned{false};
  std::thread sleeper([&] {
    Sleep(1'000);
    returned = true;
  });
  clock.AwaitPendingWaits(1);
  clock.SetTickCount(0);
  EXPECT_EQ(clock.PendingWaits(), 1u);
  clock.Advance(11'000);
  sleeper.join();
  EXPECT_TRUE(returned);
}

TEST(ManualClockTest, AdvanceHooksRunWithTheNewTickCountUntilRemoved) {
  ManualClock clock(k2021, 100);
  std::vector<uint64_t> seen_a, seen_b;
  const uint64_t a = clock.AddAdvanceHook([&](uint64_t ticks) { seen_a.push_back(ticks); });
  const uint64_t b = clock.AddAdvanceHook([&](uint64_t ticks) { seen_b.push_back(ticks); });
  EXPECT_NE(a, b);
  clock.Advance(50);
  clock.SetTickCount(400);
  clock.SetTickCount(300);  // backwards: not an advance
  clock.SetSystemTime(7);   // wall time only
  clock.RemoveAdvanceHook(a);
  clock.Advance(1);
  EXPECT_EQ(seen_a, (std::vector<uint64_t>{150, 400}));
  EXPECT_EQ(seen_b, (std::vector<uint64_t>{150, 400, 301}));
}

TEST(ManualClockTest, AHookMayRemoveAnotherAndAddOne) {
  ManualClock clock;
  std::vector<int> calls;
  uint64_t second = 0;
  clock.AddAdvanceHook([&](uint64_t) {
    calls.push_back(1);
    clock.RemoveAdvanceHook(second);
    clock.AddAdvanceHook([&](uint64_t) { calls.push_back(3); });
  });
  second = clock.AddAdvanceHook([&](uint64_t) { calls.push_back(2); });
  clock.Advance(1);
  EXPECT_EQ(calls, (std::vector<int>{1}));
  calls.clear();
  clock.Advance(1);
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

// A caller that holds a lock of its own while it adds a hook, and a hook
// that needs that lock, never wait for each other.
TEST(ManualClockTest, AHookIsAddedWithoutWaitingForTheHooksThatRun) {
  ManualClock clock;
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  bool added = false;
  clock.AddAdvanceHook([&](uint64_t) {
    std::unique_lock lock(mutex);
    running = true;
    changed.notify_all();
    changed.wait(lock, [&] { return added; });
  });
  std::thread adder([&] {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return running; });
    }
    clock.AddAdvanceHook([](uint64_t) {});
    std::lock_guard lock(mutex);
    added = true;
    changed.notify_all();
  });
  clock.Advance(1);
  adder.join();
  EXPECT_TRUE(added);
}

TEST(ManualClockTest, HooksRunAfterTheDueWaitsWereWoken) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  std::thread sleeper([] { Sleep(10); });
  clock.AwaitPendingWaits(1);
  bool joined_in_hook = false;
  clock.AddAdvanceHook([&](uint64_t) {
    sleeper.join();  // would hang if the sleeper were still asleep
    joined_in_hook = true;
  });
  clock.Advance(10);
  EXPECT_TRUE(joined_in_hook);
}

}  // namespace
}  // namespace win32
