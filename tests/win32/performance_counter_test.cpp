/*
 * Checks that the performance counter follows the installed clock's uptime at a fixed ten million
 * counts per second, and that both calls refuse a null output pointer with an error code.
 */
#include "win32/system/performance_counter.h"

#include <gtest/gtest.h>

#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

TEST(PerformanceCounterTest, CountsTheClocksTicksAtTenMegahertz) {
  ManualClock clock(132'539'328'000'000'000, 5'000);
  ScopedClockOverride installed(clock);
  int64_t frequency = 0;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency, 10'000'000);
  int64_t before = 0;
  ASSERT_TRUE(QueryPerformanceCounter(&before));
  // Milliseconds become counts by a factor of 10,000: 5,000 gives 50,000,000, and the later 1,500
  // adds 15,000,000.
  EXPECT_EQ(before, 50'000'000);
  clock.Advance(1'500);
  int64_t after = 0;
  ASSERT_TRUE(QueryPerformanceCounter(&after));
  EXPECT_EQ(after - before, 15'000'000);
}

TEST(PerformanceCounterTest, ANullPointerIsRefused) {
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
  EXPECT_EQ(GetLastError(), 998u);
  EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
  EXPECT_EQ(GetLastError(), 998u);
}

}  // namespace
}  // namespace win32
