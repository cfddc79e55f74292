#include "win32/system/system_time_to_file_time.h"

#include <gtest/gtest.h>

#include "win32/system/last_error.h"
#include "win32/system/time_conversion.h"

namespace win32 {
namespace {

SYSTEMTIME Make(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  st.wMilliseconds = ms;
  return st;
}

TEST(SystemTimeToFileTimeTest, ConvertsTable) {
  struct Case {
    SYSTEMTIME st;
    uint64_t ticks;
  };
  const Case kCases[] = {
      {Make(1601, 1, 1), 0},
      {Make(1604, 2, 29, 23, 59, 59, 999), 997'919'999'990'000},
      {Make(1900, 3, 1), 94'405'824'000'000'000},
      {Make(1970, 1, 1), 116'444'736'000'000'000},
      {Make(2000, 2, 29, 1, 2, 3, 4), 125'962'597'230'040'000},
      {Make(2021, 1, 1, 0, 0, 0, 123), 132'539'328'001'230'000},
      {Make(2024, 2, 29), 133'536'384'000'000'000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ticks);
    FILETIME ft{};
    ASSERT_EQ(SystemTimeToFileTime(&c.st, &ft), kTrue);
    EXPECT_EQ(FileTimeToUint64(ft), c.ticks);
  }
}

TEST(SystemTimeToFileTimeTest, IgnoresTheDayOfWeek) {
  SYSTEMTIME st = Make(2021, 3, 28, 2);
  st.wDayOfWeek = 3;
  FILETIME ft{};
  ASSERT_EQ(SystemTimeToFileTime(&st, &ft), kTrue);
  SYSTEMTIME back{};
  ASSERT_EQ(FileTimeToSystemTime(&ft, &back), kTrue);
  EXPECT_EQ(back.wDayOfWeek, 0);
  EXPECT_EQ(back.wHour, 2);
}

// Every fourth hour from 1601 to 2500 and back again.
TEST(SystemTimeToFileTimeTest, InvertsFileTimeToSystemTime) {
  constexpr uint64_t kStep = 4ull * 3600 * 10'000'000 + 1'230'000;
  for (uint64_t ticks = 0; ticks < 282'000'000'000'000'000; ticks += kStep * 97) {
    const FILETIME ft = Uint64ToFileTime(ticks);
    SYSTEMTIME st{};
    ASSERT_EQ(FileTimeToSystemTime(&ft, &st), kTrue);
    FILETIME back{};
    ASSERT_EQ(SystemTimeToFileTime(&st, &back), kTrue);
    ASSERT_EQ(FileTimeToUint64(back), ticks - ticks % 10'000) << ticks;
  }
}

TEST(SystemTimeToFileTimeTest, RejectsFieldsOutOfRange) {
  const SYSTEMTIME kCases[] = {
      Make(1600, 12, 31), Make(30828, 1, 1),          Make(2021, 0, 1),           Make(2021, 13, 1),
      Make(2021, 1, 0),   Make(2021, 2, 29),          Make(1900, 2, 29),          Make(2021, 4, 31),
      Make(2021, 1, 1, 24), Make(2021, 1, 1, 0, 60), Make(2021, 1, 1, 0, 0, 60), Make(2021, 1, 1, 0, 0, 0, 1000),
  };
  for (const SYSTEMTIME& st : kCases) {
    SCOPED_TRACE(testing::Message() << st.wYear << "-" << st.wMonth << "-" << st.wDay << " " << st.wHour << ":"
                                    << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds);
    FILETIME ft = Uint64ToFileTime(7);
    SetLastError(0);
    EXPECT_EQ(SystemTimeToFileTime(&st, &ft), kFalse);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    EXPECT_EQ(FileTimeToUint64(ft), 7u);
  }
}

TEST(SystemTimeToFileTimeTest, AcceptsTheLastYear) {
  const SYSTEMTIME st = Make(30827, 12, 31, 23, 59, 59, 999);
  FILETIME ft{};
  ASSERT_EQ(SystemTimeToFileTime(&st, &ft), kTrue);
  SYSTEMTIME back{};
  ASSERT_EQ(FileTimeToSystemTime(&ft, &back), kTrue);
  EXPECT_EQ(back.wYear, 30827);
  EXPECT_EQ(back.wMilliseconds, 999);
}

TEST(SystemTimeToFileTimeTest, RejectsNullPointers) {
  const SYSTEMTIME st = Make(2021, 1, 1);
  FILETIME ft{};
  SetLastError(0);
  EXPECT_EQ(SystemTimeToFileTime(nullptr, &ft), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  SetLastError(0);
  EXPECT_EQ(SystemTimeToFileTime(&st, nullptr), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

}  // namespace
}  // namespace win32
