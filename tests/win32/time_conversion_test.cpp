/*
 * Checks the conversion of 100-nanosecond ticks since 1601 into calendar fields. A table pins
 * single instants, a second test covers the upper limit, a third the null arguments, and the last
 * compares each day of 801 years with a calendar counted up independently. Inputs are built with
 * Uint64ToFileTime, and refusals are judged by the return value and the last error together.
 */
#include "win32/system/time_conversion.h"

#include <gtest/gtest.h>

#include "win32/system/last_error.h"

namespace win32 {
namespace {

// Sunday is day_of_week 0, so the epoch's Monday is 1. The weekday comes after the day here,
// unlike in SYSTEMTIME, so rows must follow this order.
struct TimeCase {
  uint64_t ticks;
  WORD year, month, day, day_of_week, hour, minute, second, milliseconds;
};

constexpr TimeCase kCases[] = {
    {0, 1601, 1, 1, 1, 0, 0, 0, 0},                              // the epoch, a Monday
    {9'999, 1601, 1, 1, 1, 0, 0, 0, 0},                          // below one millisecond
    {997'919'999'990'000, 1604, 2, 29, 0, 23, 59, 59, 999},      // the first leap day
    {94'405'392'000'000'000, 1900, 2, 28, 3, 12, 0, 0, 0},       // 1900 is no leap year...
    {94'405'824'000'000'000, 1900, 3, 1, 4, 0, 0, 0, 0},         // ...so March follows the 28th
    {116'444'736'000'000'000, 1970, 1, 1, 4, 0, 0, 0, 0},
    {125'962'597'230'040'000, 2000, 2, 29, 2, 1, 2, 3, 4},       // 2000 is one
    {126'227'807'990'000'000, 2000, 12, 31, 0, 23, 59, 59, 0},   // day 366 of a leap year
    {132'539'328'000'000'000, 2021, 1, 1, 5, 0, 0, 0, 0},
    {132'539'328'001'230'000, 2021, 1, 1, 5, 0, 0, 0, 123},
    {133'536'384'000'000'000, 2024, 2, 29, 4, 0, 0, 0, 0},
    {0x7FFF'FFFF'FFFF'FFFF, 30828, 9, 14, 4, 2, 48, 5, 477},     // the last valid value
};

TEST(FileTimeToSystemTimeTest, ConvertsTable) {
  for (const TimeCase& c : kCases) {
    SCOPED_TRACE(c.ticks);
    const FILETIME ft = Uint64ToFileTime(c.ticks);
    SYSTEMTIME st{};
    ASSERT_EQ(FileTimeToSystemTime(&ft, &st), kTrue);
    EXPECT_EQ(st.wYear, c.year);
    EXPECT_EQ(st.wMonth, c.month);
    EXPECT_EQ(st.wDay, c.day);
    EXPECT_EQ(st.wDayOfWeek, c.day_of_week);
    EXPECT_EQ(st.wHour, c.hour);
    EXPECT_EQ(st.wMinute, c.minute);
    EXPECT_EQ(st.wSecond, c.second);
    EXPECT_EQ(st.wMilliseconds, c.milliseconds);
  }
}

TEST(FileTimeToSystemTimeTest, RejectsValuesFromTwoToTheSixtyThreeOn) {
  for (const uint64_t ticks : {uint64_t{1} << 63, ~uint64_t{0}}) {
    SCOPED_TRACE(ticks);
    const FILETIME ft = Uint64ToFileTime(ticks);
    SYSTEMTIME st{};
    // A marker: a refused value must leave the output alone, so 7 has to survive the call.
    st.wYear = 7;
    SetLastError(0);
    EXPECT_EQ(FileTimeToSystemTime(&ft, &st), kFalse);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    EXPECT_EQ(st.wYear, 7);
  }
}

TEST(FileTimeToSystemTimeTest, RejectsNullPointers) {
  const FILETIME ft = Uint64ToFileTime(0);
  SYSTEMTIME st{};
  SetLastError(0);
  EXPECT_EQ(FileTimeToSystemTime(nullptr, &st), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  // Cleared again, or the error left by the first call would satisfy the second check.
  SetLastError(0);
  EXPECT_EQ(FileTimeToSystemTime(&ft, nullptr), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

// Every day from 1601 to 2401 against a day-by-day walk of the calendar.
TEST(FileTimeToSystemTimeTest, AgreesWithADayByDayWalk) {
  constexpr uint64_t kTicksPerDay = 864'000'000'000;
  WORD year = 1601, month = 1, day = 1;
  auto month_length = [](WORD y, WORD m) -> WORD {
    static constexpr WORD kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  };
  // Running to the end of 2401 covers two whole 400-year cycles and one year more, with 2000 and
  // 2400 as leap years and 1700 or 2100 as common ones.
  for (uint64_t days = 0; year < 2402; ++days) {
    // The last tick of the day, 23:59:59.9999999, so that rounding up anywhere would spill into
    // the next date.
    const FILETIME ft = Uint64ToFileTime(days * kTicksPerDay + kTicksPerDay - 1);
    SYSTEMTIME st{};
    ASSERT_EQ(FileTimeToSystemTime(&ft, &st), kTrue);
    ASSERT_EQ(st.wYear, year) << days;
    ASSERT_EQ(st.wMonth, month) << days;
    ASSERT_EQ(st.wDay, day) << days;
    // Day 0 is a Monday, hence the + 1: day 6 gives 7 % 7 = 0, a Sunday.
    ASSERT_EQ(st.wDayOfWeek, (days + 1) % 7) << days;
    ASSERT_EQ(st.wHour, 23);
    ASSERT_EQ(st.wMilliseconds, 999);
    if (++day > month_length(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

}  // namespace
}  // namespace win32
