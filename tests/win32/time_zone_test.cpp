/*
 * Tests how a zone's yearly rules, the offset at an instant and the state now are answered. One
 * group of tests sets a POSIX TZ string and compares the answers with known changes of offset;
 * another installs a fake provider, so that rules, offsets and errors are under the test's
 * control. Zone, clock and provider are replaced for a scope and must be in place before the call
 * under test. Utc turns calendar fields into ticks, for inputs and expected values alike.
 */
#include "win32/system/time_zone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_time_zone_provider.h"
#include "doubles/scoped_tz.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"
#include "win32/system/system_time_to_file_time.h"
#include "win32/system/time_conversion.h"

namespace win32 {
namespace {

// POSIX offsets count westward, so CET-1 is UTC+1. M3.5.0 is the last Sunday of March, at 02:00
// unless a time follows a slash. Each time is read on the clock in force before the change.
constexpr char kNorth[] = "CET-1CEST,M3.5.0,M10.5.0/3";
// Daylight time spans the turn of the year here: it starts in October and ends in April.
constexpr char kSouth[] = "AEST-10AEDT,M10.1.0,M4.1.0/3";
constexpr uint64_t kTicksPerMinute = 600'000'000;

// Reads the fields as UTC, whatever zone is set. The check is an EXPECT because ASSERT works only
// in functions that return void.
uint64_t Utc(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0) {
  SYSTEMTIME st{};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  FILETIME ft{};
  EXPECT_EQ(SystemTimeToFileTime(&st, &ft), kTrue);
  return FileTimeToUint64(ft);
}

// Keeps the low byte of each unit, which is enough for the ASCII zone names compared here. The
// text must end in a null.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != u'\0'; ++text) out += static_cast<char>(*text);
  return out;
}

// The same order as in a POSIX M rule with its time. Week 5 means the last such weekday of the
// month, and Sunday is 0.
struct Rule {
  WORD month, week, day_of_week, hour;
};

// A year of 0 marks a rule that recurs each year: wDay then holds the week, not a date. With month
// 0 and all else 0 there is no such change.
void ExpectRule(const SYSTEMTIME& actual, Rule expected) {
  EXPECT_EQ(actual.wYear, 0);
  EXPECT_EQ(actual.wMonth, expected.month);
  EXPECT_EQ(actual.wDay, expected.week);
  EXPECT_EQ(actual.wDayOfWeek, expected.day_of_week);
  EXPECT_EQ(actual.wHour, expected.hour);
  EXPECT_EQ(actual.wMinute, 0);
  EXPECT_EQ(actual.wSecond, 0);
  EXPECT_EQ(actual.wMilliseconds, 0);
}

// A null second argument asks about the zone in force, not a named one.
TIME_ZONE_INFORMATION RulesFor(USHORT year) {
  TIME_ZONE_INFORMATION tzi{};
  EXPECT_EQ(GetTimeZoneInformationForYear(year, nullptr, &tzi), kTrue);
  return tzi;
}

// The bias is UTC minus local standard time in minutes, so zones east of Greenwich are negative.
// The daylight bias is added to it: for LHDT, -630 - 30 = -660, which is UTC+11.
struct ZoneCase {
  const char* tz;
  USHORT year;
  LONG bias;
  LONG daylight_bias;
  Rule daylight;  // month 0: none
  Rule standard;
  const char* standard_name;
  const char* daylight_name;
};

// Each year's two changes of offset as Windows rules.
TEST(TimeZoneRulesTest, PosixZonesGiveTheirRulesPerYear) {
  // J91 is April 1 and J274 is October 1 in any year, as J days never count February 29. In 2021
  // they are a Thursday and a Friday, hence week 1 with weekdays 4 and 5; in 2022 both move on by
  // one.
  const ZoneCase kCases[] = {
      // March 28 is the fourth Sunday and the last: week 5.
      {kNorth, 2021, -60, -60, {3, 5, 0, 2}, {10, 5, 0, 3}, "CET", "CEST"},
      {kNorth, 2024, -60, -60, {3, 5, 0, 2}, {10, 5, 0, 3}, "CET", "CEST"},
      {kSouth, 2021, -600, -60, {10, 1, 0, 2}, {4, 1, 0, 3}, "AEST", "AEDT"},
      {"EST5EDT,M3.2.0,M11.1.0", 2021, 300, -60, {3, 2, 0, 2}, {11, 1, 0, 2}, "EST", "EDT"},
      {"EST5EDT,M4.1.0,M10.5.0", 2006, 300, -60, {4, 1, 0, 2}, {10, 5, 0, 2}, "EST", "EDT"},
      // Fixed days fall on other weekdays each year.
      {"AAA-2BBB,J91/2,J274/3", 2021, -120, -60, {4, 1, 4, 2}, {10, 1, 5, 3}, "AAA", "BBB"},
      {"AAA-2BBB,J91/2,J274/3", 2022, -120, -60, {4, 1, 5, 2}, {10, 1, 6, 3}, "AAA", "BBB"},
      // Half-hour zones, and a daylight shift other than an hour.
      {"IST-5:30", 2021, -330, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, "IST", "IST"},
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", 2021, -630, -30, {10, 1, 0, 2}, {4, 1, 0, 2}, "LHST", "LHDT"},
      {"JST-9", 2021, -540, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, "JST", "JST"},
      {"UTC0", 2021, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, "UTC", "UTC"},
  };
  for (const ZoneCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.year);
    // Has to stand before RulesFor, which answers for the zone set at the time of the call.
    test::ScopedTz tz(c.tz);
    const TIME_ZONE_INFORMATION tzi = RulesFor(c.year);
    EXPECT_EQ(tzi.Bias, c.bias);
    EXPECT_EQ(tzi.StandardBias, 0);
    EXPECT_EQ(tzi.DaylightBias, c.daylight_bias);
    ExpectRule(tzi.DaylightDate, c.daylight);
    ExpectRule(tzi.StandardDate, c.standard);
    EXPECT_EQ(Narrow(tzi.StandardName), c.standard_name);
    EXPECT_EQ(Narrow(tzi.DaylightName), c.daylight_name);
  }
}

// Goes north, south and north again, so that an answer kept from an earlier zone would show.
TEST(TimeZoneRulesTest, ChangingTzChangesTheAnswer) {
  {
    test::ScopedTz tz(kNorth);
    EXPECT_EQ(RulesFor(2021).Bias, -60);
  }
  {
    test::ScopedTz tz(kSouth);
    EXPECT_EQ(RulesFor(2021).Bias, -600);
  }
  test::ScopedTz tz(kNorth);
  EXPECT_EQ(RulesFor(2021).Bias, -60);
}

TEST(TimeZoneRulesTest, TheFirstAndLastYearsAreAnswered) {
  test::ScopedTz tz(kNorth);
  // The second year is the last one accepted. 30828 is refused in the next test; the FILETIME
  // range ends in September of that year.
  for (const USHORT year : {USHORT{1970}, USHORT{30827}}) {
    SCOPED_TRACE(year);
    const TIME_ZONE_INFORMATION tzi = RulesFor(year);
    EXPECT_EQ(tzi.Bias, -60);
    EXPECT_EQ(tzi.DaylightDate.wMonth, 3);
    EXPECT_EQ(tzi.StandardDate.wMonth, 10);
  }
  // The C library applies a POSIX rule from 1970 on only: earlier years are
  // answered as it knows them, without daylight saving.
  const TIME_ZONE_INFORMATION first = RulesFor(1601);
  EXPECT_EQ(first.Bias, -60);
  EXPECT_EQ(first.DaylightDate.wMonth, 0);
}

TEST(TimeZoneRulesTest, BadArgumentsFailWithError87) {
  TIME_ZONE_INFORMATION tzi{};
  // A marker, read after the loop: none of the refused calls may write to the output.
  tzi.Bias = 7;
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  struct Case {
    USHORT year;
    DYNAMIC_TIME_ZONE_INFORMATION* dynamic;
    TIME_ZONE_INFORMATION* tzi;
  };
  // The first row is refused only for its non-null zone argument, as year and output are both
  // good. 1600 and 30828 lie just outside the accepted years.
  const Case kCases[] = {
      {2021, &dynamic, &tzi},  // another zone
      {2021, nullptr, nullptr},
      {1600, nullptr, &tzi},
      {30828, nullptr, &tzi},
      {0, nullptr, &tzi},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.year);
    SetLastError(0);
    EXPECT_EQ(GetTimeZoneInformationForYear(c.year, c.dynamic, c.tzi), kFalse);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  }
  EXPECT_EQ(tzi.Bias, 7);
  SetLastError(0);
  // Failure is not kFalse here: on Windows 0 is TIME_ZONE_ID_UNKNOWN, a valid answer.
  EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

// UTC instants an hour around each change, and at its very second.
TEST(FileTimeToLocalFileTimeTest, TakesTheOffsetInForceAtTheInstant) {
  struct Case {
    const char* tz;
    uint64_t utc;
    int64_t offset_minutes;  // local - UTC
  };
  // In the north 02:00 at UTC+1 and 03:00 at UTC+2 are both 01:00 UTC, so both changes come at
  // that hour. In the south April 4, 03:00 at UTC+11 and October 3, 02:00 at UTC+10 are both 16:00
  // UTC on the day before.
  const Case kCases[] = {
      {kNorth, Utc(2021, 1, 15), 60},
      {kNorth, Utc(2021, 3, 28, 0), 60},
      {kNorth, Utc(2021, 3, 28, 0, 59, 59), 60},
      {kNorth, Utc(2021, 3, 28, 1), 120},
      {kNorth, Utc(2021, 3, 28, 2), 120},
      {kNorth, Utc(2021, 10, 31, 0), 120},
      {kNorth, Utc(2021, 10, 31, 0, 59, 59), 120},
      {kNorth, Utc(2021, 10, 31, 1), 60},
      {kNorth, Utc(2021, 10, 31, 2), 60},
      {kSouth, Utc(2021, 1, 15), 660},
      {kSouth, Utc(2021, 4, 3, 15), 660},
      {kSouth, Utc(2021, 4, 3, 15, 59, 59), 660},
      {kSouth, Utc(2021, 4, 3, 16), 600},
      {kSouth, Utc(2021, 4, 3, 17), 600},
      {kSouth, Utc(2021, 10, 2, 15), 600},
      {kSouth, Utc(2021, 10, 2, 15, 59, 59), 600},
      {kSouth, Utc(2021, 10, 2, 16), 660},
      {kSouth, Utc(2021, 10, 2, 17), 660},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.utc);
    test::ScopedTz tz(c.tz);
    const FILETIME utc = Uint64ToFileTime(c.utc);
    FILETIME local{};
    ASSERT_EQ(FileTimeToLocalFileTime(&utc, &local), kTrue);
    // The unsigned difference is cast to signed, so that a zone behind UTC would come out
    // negative. An offset of 60 minutes is 36,000,000,000 ticks.
    EXPECT_EQ(static_cast<int64_t>(FileTimeToUint64(local) - c.utc), c.offset_minutes * int64_t{600'000'000});
  }
}

TEST(FileTimeToLocalFileTimeTest, TheLocalClockJumpsAtTheChange) {
  test::ScopedTz tz(kNorth);
  // Packs hour and minute into one number, so 01:59 becomes 159.
  auto local_hour_minute = [](uint64_t utc_ticks) {
    const FILETIME utc = Uint64ToFileTime(utc_ticks);
    FILETIME local{};
    EXPECT_EQ(FileTimeToLocalFileTime(&utc, &local), kTrue);
    SYSTEMTIME st{};
    EXPECT_EQ(FileTimeToSystemTime(&local, &st), kTrue);
    return st.wHour * 100 + st.wMinute;
  };
  EXPECT_EQ(local_hour_minute(Utc(2021, 3, 28, 0, 59)), 159);
  EXPECT_EQ(local_hour_minute(Utc(2021, 3, 28, 1, 0)), 300);
  // Local times from 02:00 to 02:59 occur twice on this day, so a local time alone does not tell
  // the UTC instant.
  EXPECT_EQ(local_hour_minute(Utc(2021, 10, 31, 0, 59)), 259);
  EXPECT_EQ(local_hour_minute(Utc(2021, 10, 31, 1, 0)), 200);
}

TEST(FileTimeToLocalFileTimeTest, RefusesWhatItCannotConvert) {
  struct Case {
    const char* tz;
    uint64_t utc;
  };
  // EST5 takes off 5 hours, or 180,000,000,000 ticks, so any smaller value would turn negative.
  // JST-9 adds 9 hours to the greatest valid value. The UTC0 rows show that the input itself is
  // checked, even where the offset is 0.
  const Case kCases[] = {
      {"EST5", 0},                                     // before 1601 locally
      {"EST5", 5 * 60 * kTicksPerMinute - 1},
      {"JST-9", (uint64_t{1} << 63) - 1},              // past the last valid value
      {"UTC0", uint64_t{1} << 63},                     // not a valid time
      {"UTC0", ~uint64_t{0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.utc);
    test::ScopedTz tz(c.tz);
    const FILETIME utc = Uint64ToFileTime(c.utc);
    // A marker that must still be there after the refusal.
    FILETIME local = Uint64ToFileTime(7);
    SetLastError(0);
    EXPECT_EQ(FileTimeToLocalFileTime(&utc, &local), kFalse);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    EXPECT_EQ(FileTimeToUint64(local), 7u);
  }
  test::ScopedTz tz("EST5");
  // The smallest instant EST5 can convert: exactly 5 hours after the epoch, which gives local time
  // 0.
  const FILETIME edge = Uint64ToFileTime(5 * 60 * kTicksPerMinute);
  FILETIME local{};
  EXPECT_EQ(FileTimeToLocalFileTime(&edge, &local), kTrue);
  EXPECT_EQ(FileTimeToUint64(local), 0u);
  SetLastError(0);
  EXPECT_EQ(FileTimeToLocalFileTime(nullptr, &local), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(FileTimeToLocalFileTime(&edge, nullptr), kFalse);
}

// The current year's rules, and which of them is in force now by the clock.
TEST(GetTimeZoneInformationTest, AnswersTheStateNow) {
  struct Case {
    const char* tz;
    uint64_t now;
    DWORD answer;
    LONG bias;
  };
  // The bias does not follow the state: in July the north still reports -60, and the extra hour
  // stands in DaylightBias. A zone without daylight saving answers UNKNOWN, not STANDARD.
  const Case kCases[] = {
      {kNorth, Utc(2021, 1, 15), TIME_ZONE_ID_STANDARD, -60},
      {kNorth, Utc(2021, 7, 1), TIME_ZONE_ID_DAYLIGHT, -60},
      {kSouth, Utc(2021, 1, 15), TIME_ZONE_ID_DAYLIGHT, -600},
      {kSouth, Utc(2021, 7, 1), TIME_ZONE_ID_STANDARD, -600},
      {"JST-9", Utc(2021, 7, 1), TIME_ZONE_ID_UNKNOWN, -540},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.now);
    test::ScopedTz tz(c.tz);
    ManualClock clock(c.now);
    ScopedClockOverride use(clock);
    TIME_ZONE_INFORMATION tzi{};
    EXPECT_EQ(GetTimeZoneInformation(&tzi), c.answer);
    EXPECT_EQ(tzi.Bias, c.bias);
  }
}

TEST(GetTimeZoneInformationTest, AsksForTheLocalYear) {
  // Declared before its override and so destroyed after it: the override installs this very
  // object, which must not go away while it can still be asked.
  test::FakeTimeZoneProvider provider;
  provider.SetOffset(-60, false);
  ScopedTimeZoneProviderOverride use_provider(provider);
  // An offset of -60 means local time is an hour ahead, so 23:30 becomes 00:30 on January 1. The
  // offset has to be known before the rules can be asked for, because it decides the year.
  ManualClock clock(Utc(2021, 12, 31, 23, 30));  // 2022 locally
  ScopedClockOverride use_clock(clock);
  TIME_ZONE_INFORMATION tzi{};
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_UNKNOWN);
  // The whole lists are compared, so a second request or one for 2021 would fail as well.
  EXPECT_EQ(provider.RequestedYears(), (std::vector<int>{2022}));
  EXPECT_EQ(provider.OffsetRequests(), (std::vector<uint64_t>{Utc(2021, 12, 31, 23, 30)}));
}

TEST(GetTimeZoneInformationTest, InjectedRulesAndStateComeThrough) {
  test::FakeTimeZoneProvider provider;
  const TIME_ZONE_INFORMATION rules_2006 = test::MakeTimeZoneRules(300, -60, {4, 1, 0, 2}, {10, 5, 0, 2});
  const TIME_ZONE_INFORMATION rules_2021 = test::MakeTimeZoneRules(300, -60, {3, 2, 0, 2}, {11, 1, 0, 2});
  // Rules set for one year win over the default ones, which answer for 2021 below.
  provider.SetRulesForYear(2006, rules_2006);
  provider.SetDefaultRules(rules_2021);
  // 300 - 60 = 240 minutes behind UTC; the flag says that daylight time is in force.
  provider.SetOffset(240, true);
  ScopedTimeZoneProviderOverride use(provider);
  ManualClock clock(Utc(2021, 7, 1));
  ScopedClockOverride use_clock(clock);

  TIME_ZONE_INFORMATION tzi{};
  ASSERT_EQ(GetTimeZoneInformationForYear(2006, nullptr, &tzi), kTrue);
  EXPECT_EQ(tzi.DaylightDate.wMonth, 4);
  ASSERT_EQ(GetTimeZoneInformationForYear(2021, nullptr, &tzi), kTrue);
  EXPECT_EQ(tzi.DaylightDate.wMonth, 3);
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(tzi.StandardDate.wMonth, 11);
  // Clock and rules stay as they were, in July, and only the provider's flag changes. The answer
  // must follow it, so the state is the provider's and is not worked out from the rules.
  provider.SetOffset(300, false);
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_STANDARD);

  const FILETIME utc = Uint64ToFileTime(Utc(2021, 7, 1, 12));
  FILETIME local{};
  ASSERT_EQ(FileTimeToLocalFileTime(&utc, &local), kTrue);
  // 12:00 less the 300 minutes set above is 07:00.
  EXPECT_EQ(FileTimeToUint64(local), Utc(2021, 7, 1, 7));
}

TEST(GetTimeZoneInformationTest, FailuresCarryTheProvidersError) {
  test::FakeTimeZoneProvider provider;
  ScopedTimeZoneProviderOverride use(provider);
  TIME_ZONE_INFORMATION tzi{};
  tzi.Bias = 7;
  const FILETIME utc = Uint64ToFileTime(Utc(2021, 7, 1));
  FILETIME local = Uint64ToFileTime(7);

  // The provider's code must reach GetLastError unchanged, both from calls that answer kFalse and
  // from those that answer TIME_ZONE_ID_INVALID.
  provider.FailRules(1'234);
  SetLastError(0);
  EXPECT_EQ(GetTimeZoneInformationForYear(2021, nullptr, &tzi), kFalse);
  EXPECT_EQ(GetLastError(), 1'234u);
  SetLastError(0);
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_INVALID);
  EXPECT_EQ(GetLastError(), 1'234u);
  EXPECT_EQ(FileTimeToLocalFileTime(&utc, &local), kTrue);  // needs no rules

  // Zero switches the failure off, so that now the offset alone fails.
  provider.FailRules(0);
  provider.FailOffset(5'678);
  SetLastError(0);
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_INVALID);
  EXPECT_EQ(GetLastError(), 5'678u);
  // Marked anew, as the successful conversion above has overwritten it.
  local = Uint64ToFileTime(7);
  SetLastError(0);
  EXPECT_EQ(FileTimeToLocalFileTime(&utc, &local), kFalse);
  EXPECT_EQ(GetLastError(), 5'678u);
  EXPECT_EQ(FileTimeToUint64(local), 7u);
  // Still the marker, even after the call for which only the offset failed: the output may be
  // written only once both answers are there.
  EXPECT_EQ(tzi.Bias, 7);
}

TEST(GetTimeZoneInformationTest, AFailingYearLeavesTheCurrentOneAlone) {
  test::FakeTimeZoneProvider provider;
  provider.SetDefaultRules(test::MakeTimeZoneRules(-60, -60, {3, 5, 0, 2}, {10, 5, 0, 3}));
  // The failure is tied to one year and must not spread: 2021, the clock's year, is still
  // answered.
  provider.FailRulesForYear(2006, 1'234);
  ScopedTimeZoneProviderOverride use(provider);
  ManualClock clock(Utc(2021, 1, 15));
  ScopedClockOverride use_clock(clock);
  TIME_ZONE_INFORMATION tzi{};
  SetLastError(0);
  EXPECT_EQ(GetTimeZoneInformationForYear(2006, nullptr, &tzi), kFalse);
  EXPECT_EQ(GetLastError(), 1'234u);
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_STANDARD);
  EXPECT_EQ(tzi.Bias, -60);
  provider.FailRulesForYear(2006, 0);
  EXPECT_EQ(GetTimeZoneInformationForYear(2006, nullptr, &tzi), kTrue);
}

TEST(TimeZoneProviderTest, InstallsAndRestores) {
  // Kept as an address, since the test asks which object is installed and not what it answers.
  TimeZoneProvider* real = &GetTimeZoneProvider();
  {
    test::FakeTimeZoneProvider provider;
    ScopedTimeZoneProviderOverride use(provider);
    EXPECT_EQ(&GetTimeZoneProvider(), &provider);
  }
  EXPECT_EQ(&GetTimeZoneProvider(), real);
  // The return value is the provider installed until now, here the real one again.
  EXPECT_EQ(SetTimeZoneProvider(nullptr), real);
}

TEST(GetLocalTimeTest, IsTheClocksNowInTheZone) {
  // One hour on from 13:07 is 14:07. The zone string names no daylight time, so its offset is the
  // same all year.
  ManualClock clock(132'594'232'200'000'000);  // 2021-03-05 13:07 UTC
  ScopedClockOverride use(clock);
  test::ScopedTz zone("CET-1");
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2021);
  EXPECT_EQ(now.wMonth, 3);
  EXPECT_EQ(now.wDay, 5);
  EXPECT_EQ(now.wHour, 14);
  EXPECT_EQ(now.wMinute, 7);
}

}  // namespace
}  // namespace win32
