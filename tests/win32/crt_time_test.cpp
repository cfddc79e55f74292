/*
 * Checks that _time64 reads the installed clock in whole seconds and accepts a null pointer for
 * its output.
 */
#include "win32/system/crt_time.h"

#include <gtest/gtest.h>

#include "win32/system/clock.h"

namespace win32 {
namespace {

TEST(CrtTimeTest, SecondsSince1970FollowTheClock) {
  ManualClock clock;  // 2021-01-01 00:00 UTC
  ScopedClockOverride installed(clock);
  int64_t out = 0;
  EXPECT_EQ(_time64(&out), 1609459200);
  EXPECT_EQ(out, 1609459200);
  // The clock advances in milliseconds: 90'500 is 90.5 seconds, and the half is dropped, giving
  // 1609459200 + 90.
  clock.Advance(90'500);
  EXPECT_EQ(_time64(nullptr), 1609459290);
}

}  // namespace
}  // namespace win32
