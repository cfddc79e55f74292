#include "runtime/win32_result.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "win32/system/last_error.h"

namespace oru::windows {
namespace {

TEST(Win32ResultTest, ResultFromWin32Error) {
  struct Case {
    uint32_t error;
    uint32_t result;
  };
  constexpr Case kCases[] = {
      // The table.
      {0, 0},
      {1, 0x80000042},
      {2, 0x80010102},
      {3, 0x80010103},
      {5, 0x80000045},
      {6, 0x80010101},
      {8, 0x80000041},
      {21, 0x80000063},
      {24, 0x8000005C},
      {31, 0x8000004B},
      {32, 0x80010104},
      {33, 0x80010104},
      {50, 0x80000042},
      {53, 0x80010103},
      {80, 0x80010105},
      {87, 0x80000046},
      {111, 0x80000044},
      {112, 0x80000062},
      {122, 0x80000044},
      {123, 0x80010109},
      {126, 0x80010112},
      {127, 0x80010107},
      {160, 0x80000046},
      {183, 0x80010105},
      {234, 0x80000044},
      {267, 0x80010103},
      {393, 0x80010114},
      {637, 0x80010113},
      {995, 0x80000051},
      {1168, 0x8000004C},
      {1347, 0x80010110},
      {1413, 0x8000005E},
      {1450, 0x8000006C},
      {1460, 0x80000221},
      {1630, 0x8000005D},
      {14001, 0x80010108},
      // Unknown plain errors are wrapped.
      {4, 0x80070004},
      {7, 0x80070007},
      {0xFFFF, 0x8007FFFF},
      // Success values of any facility.
      {0x00010000, 0},
      {0x00050000, 0},
      {0x26440001, 0},
      {0x7FFFFFFF, 0},
      // Wrapped errors are unwrapped and mapped again.
      {0x80070005, 0x80000045},
      {0x80070002, 0x80010102},
      {0x800705B4, 0x80000221},
      {0x80070004, 0x80070004},
      {0x8007FFFF, 0x8007FFFF},
      {0xC0070005, 0x80000045},
      // A wrapped "no error" stays a failure.
      {0x80070000, 0x80070000},
      // Failures of other facilities.
      {0x80040005, 0x80010100},
      {0x80000046, 0x80010100},
      {0x80010102, 0x80010100},
      {0xFFFFFFFF, 0x80010100},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.error);
    EXPECT_EQ(ResultFromWin32Error(c.error), static_cast<result_t>(c.result));
  }
}

TEST(Win32ResultTest, ResultFromLastErrorReadsTheCallingThreadsError) {
  win32::SetLastError(5);
  EXPECT_EQ(ResultFromLastError(), static_cast<result_t>(0x80000045));
  win32::SetLastError(0);
  EXPECT_EQ(ResultFromLastError(), 0);
  win32::SetLastError(4);
  EXPECT_EQ(ResultFromLastError(), static_cast<result_t>(0x80070004));
  win32::SetLastError(0);
}

}  // namespace
}  // namespace oru::windows
