/*
 * Runs both version checks under a temporarily replaced Windows version: every table row installs
 * its own override for one loop pass, so no row sees the version of another.
 */
#include "platform_utils/windows_version.h"

#include <gtest/gtest.h>

#include "win32/system/version.h"

namespace platform_utils {
namespace {

TEST(WindowsVersionTest, MajorAndMinorCompareAsOneNumber) {
  struct Case {
    win32::WindowsVersion running;
    uint32_t major;
    uint32_t minor;
    bool at_least;
  };
  // Against 10.0 the version 6.3 fails although its minor is larger; the minor decides only
  // between equal majors, as with 6.3 against 6.2.
  const Case cases[] = {
      {{10, 0, 19045, 0, 0}, 10, 0, true},
      {{6, 3, 9600, 0, 0}, 10, 0, false},
      {{6, 3, 9600, 0, 0}, 6, 2, true},
      {{6, 1, 7601, 1, 0}, 6, 3, false},
  };
  for (const Case& c : cases) {
    win32::ScopedWindowsVersionOverride running(c.running);
    EXPECT_EQ(IsWindowsVersionAtLeast(c.major, c.minor), c.at_least) << c.running.major << "." << c.running.minor;
  }
}

TEST(WindowsVersionTest, AtLeastSixWithMinor) {
  struct Case {
    win32::WindowsVersion running;
    uint32_t minor;
    bool at_least;
  };
  // 10.0 passes for minor 2 because its major is above 6; 5.2 fails even for minor 0.
  const Case cases[] = {
      {{10, 0, 19045, 0, 0}, 2, true},
      {{6, 1, 7601, 1, 0}, 1, true},
      {{6, 1, 7601, 1, 0}, 2, false},
      {{5, 2, 3790, 0, 0}, 0, false},
  };
  for (const Case& c : cases) {
    win32::ScopedWindowsVersionOverride running(c.running);
    EXPECT_EQ(IsOsVersionAtLeast6(c.minor), c.at_least) << c.running.major << "." << c.running.minor;
  }
}

}  // namespace
}  // namespace platform_utils
