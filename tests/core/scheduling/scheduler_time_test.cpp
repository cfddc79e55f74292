/*
 * Checks the conversions between Windows file times and the framework's date-times, first as plain
 * arithmetic and then with a time-zone offset applied. The values 0 and `UINT64_MAX` are markers
 * and must pass through unchanged in both directions. Zone rules come from a fake provider,
 * installed for the lifetime of the fixture, so the results don't depend on the machine's own
 * zone.
 */
#include "core/scheduling/scheduler_time.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "doubles/fake_time_zone_provider.h"
#include "win32/system/system_time_to_file_time.h"
#include "win32/system/time_zone.h"
#include "win32/system/types.h"

namespace bv_oru {
namespace {

using ::win32::test::FakeTimeZoneProvider;
using ::win32::test::MakeTimeZoneRules;

// File times count units of 100 ns, hence ten million to the second.
constexpr uint64_t kUnitsPerSecond = 10'000'000;
constexpr uint64_t kUnitsPerMinute = 60 * kUnitsPerSecond;

// Seconds and milliseconds stay zero. A date that can't be converted fails the test through
// `EXPECT_TRUE`, which, unlike `ASSERT_TRUE`, may be used in a function that returns a value.
uint64_t Utc(int year, int month, int day, int hour, int minute = 0) {
  ::win32::SYSTEMTIME calendar{};
  calendar.wYear = static_cast<::win32::WORD>(year);
  calendar.wMonth = static_cast<::win32::WORD>(month);
  calendar.wDay = static_cast<::win32::WORD>(day);
  calendar.wHour = static_cast<::win32::WORD>(hour);
  calendar.wMinute = static_cast<::win32::WORD>(minute);
  ::win32::FILETIME file_time{};
  EXPECT_TRUE(::win32::SystemTimeToFileTime(&calendar, &file_time));
  return ::win32::FileTimeToUint64(file_time);
}

// Apart from the markers, a date-time is the file time plus the offset to 1601, times ten: file
// time 1 gives 5'049'112'320'000'000'010.
TEST(BelvokDateTimeTest, ToAndFromKeepTheMarkersAndInvertEachOther) {
  const struct {
    uint64_t file_time;
    uint64_t date_time;
  } kCases[] = {
      {0, 0},
      {UINT64_MAX, UINT64_MAX},
      {1, (1 + 504'911'232'000'000'000ull) * 10},
      {132'695'856'000'000'000ull, (132'695'856'000'000'000ull + 504'911'232'000'000'000ull) * 10},
      {132'695'856'000'001'234ull, (132'695'856'000'001'234ull + 504'911'232'000'000'000ull) * 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file_time);
    EXPECT_EQ(ToBelvokDateTime(c.file_time), c.date_time);
    EXPECT_EQ(FromBelvokDateTime(c.date_time), c.file_time);
    EXPECT_EQ(FromBelvokDateTime(ToBelvokDateTime(c.file_time)), c.file_time);
  }
  // The unit step of the framework that no file time has is dropped.
  EXPECT_EQ(FromBelvokDateTime(ToBelvokDateTime(42) + 9), 42u);
  // Before 1601 there is no file time: "none", not a wrapped far future.
  EXPECT_EQ(FromBelvokDateTime(1), 0u);
  // One below 504'911'232'000'000'000 * 10, so the last date-time before 1601.
  EXPECT_EQ(FromBelvokDateTime(5'049'112'319'999'999'999ull), 0u);
}

class LocalDateTimeTest : public ::testing::Test {
 protected:
  LocalDateTimeTest() {
    // 2006: UTC - 5 h, daylight time (UTC - 4 h) from April week 1 to
    // October week 5; every other year daylight time from March week 2 to
    // November week 1.
    zone.SetRulesForYear(2006, MakeTimeZoneRules(300, -60, {4, 1, 0, 2}, {10, 5, 0, 2}));
    zone.SetDefaultRules(MakeTimeZoneRules(300, -60, {3, 2, 0, 2}, {11, 1, 0, 2}));
  }
  // Must be declared before `installed`, which refers to it and has to be destroyed first.
  FakeTimeZoneProvider zone;
  ::win32::ScopedTimeZoneProviderOverride installed{zone};
};

// March 20 tells the two rule sets apart: it is standard time under the 2006 rules but daylight
// time under the default ones.
TEST_F(LocalDateTimeTest, UtcToBelvokLocalAppliesWholeSecondsOfTheOffsetByTheRulesOfTheTimesYear) {
  const struct {
    const char* name;
    uint64_t utc;
    int64_t bias_minutes;
  } kCases[] = {
      {"2006, before its April change", Utc(2006, 3, 20, 12), 300},
      {"2006, after it", Utc(2006, 4, 10, 12), 240},
      {"2021, already in daylight time on March 20", Utc(2021, 3, 20, 12), 240},
      {"2021, winter", Utc(2021, 1, 15, 12), 300},
      {"a fraction of a second is kept", Utc(2021, 7, 1, 12) + 1'234'567, 240},
      {"a fraction just under a second", Utc(2006, 3, 20, 12) + kUnitsPerSecond - 1, 300},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The bias is subtracted from UTC: 300 minutes are 180'000'000'000 units, so 12:00 becomes
    // 07:00.
    const uint64_t local = c.utc - c.bias_minutes * static_cast<int64_t>(kUnitsPerMinute);
    EXPECT_EQ(UtcToBelvokLocal(c.utc), ToBelvokDateTime(local));
    EXPECT_EQ(BelvokLocalToUtc(ToBelvokDateTime(local)), c.utc);
  }
  // Shifting a marker by the bias would turn it into an ordinary time.
  for (const uint64_t marker : {uint64_t{0}, UINT64_MAX}) {
    EXPECT_EQ(UtcToBelvokLocal(marker), marker);
    EXPECT_EQ(BelvokLocalToUtc(marker), marker);
  }
}

}  // namespace
}  // namespace bv_oru
