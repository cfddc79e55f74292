#include "security/logon_throttle.h"

#include <gtest/gtest.h>

#include "win32/system/clock.h"

namespace halcor_common::authentication {
namespace {

TEST(LogonThrottleTest, FiveFailuresWithinTheWindowBlockForTheBlockTime) {
  win32::ManualClock clock;
  win32::ScopedClockOverride installed(clock);
  LogonThrottle throttle;
  const oru::string16_t login(u"Admin");
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(throttle.MayTry(login));
    throttle.Failed(login);
    clock.Advance(14'000);
  }
  EXPECT_TRUE(throttle.MayTry(oru::string16_t(u"admin")));
  throttle.Failed(oru::string16_t(u"ADMIN"));
  EXPECT_FALSE(throttle.MayTry(login));
  EXPECT_TRUE(throttle.MayTry(oru::string16_t(u"other"))) << "one login's failures only";
  clock.Advance(LogonThrottle::kBlockMs - 1);
  EXPECT_FALSE(throttle.MayTry(login));
  clock.Advance(1);
  EXPECT_TRUE(throttle.MayTry(login));
  throttle.Failed(login);
  EXPECT_TRUE(throttle.MayTry(login)) << "the count starts again after a block";
}

}  // namespace
}  // namespace halcor_common::authentication
