/*
 * Checks time conversion, time zone rules and tick counts, in units of 100 nanoseconds, under
 * zones, clocks, versions and exports that the tests set themselves. UTC becomes local time by the
 * rules for the time's own year, failing that by the current rules, then by the offset in force
 * now, and a TimeSystemError is thrown when that fails too. Look-ups of system functions are made
 * once and kept, so the fixture resets them around each test. The overrides are scoped objects and
 * are installed before the calls that depend on them.
 */
#include "runtime/datetime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "doubles/fake_time_zone_provider.h"
#include "doubles/memory_tracer.h"
#include "doubles/scoped_tz.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/processes/modules.h"
#include "win32/system/clock.h"
#include "win32/system/system_time_to_file_time.h"
#include "win32/system/time_zone.h"
#include "win32/system/types.h"
#include "win32/system/version.h"

namespace oru::datetime {
namespace {

using ::win32::test::FakeTimeZoneProvider;
using ::win32::test::MakeTimeZoneRules;

// Sixty seconds of 10,000,000 units each.
constexpr uint64_t kUnitsPerMinute = 600'000'000;

// The weekday stays 0, as SystemTimeToFileTime ignores it. A date that does not exist is reported
// by EXPECT, since ASSERT cannot be used in a function that returns a value.
DateTime Utc(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  ::win32::SYSTEMTIME calendar{};
  calendar.wYear = static_cast<::win32::WORD>(year);
  calendar.wMonth = static_cast<::win32::WORD>(month);
  calendar.wDay = static_cast<::win32::WORD>(day);
  calendar.wHour = static_cast<::win32::WORD>(hour);
  calendar.wMinute = static_cast<::win32::WORD>(minute);
  calendar.wSecond = static_cast<::win32::WORD>(second);
  ::win32::FILETIME file_time{};
  EXPECT_TRUE(::win32::SystemTimeToFileTime(&calendar, &file_time));
  return ::win32::FileTimeToUint64(file_time);
}

// Each test starts with the one-time look-ups not yet made and leaves them so.
class DateTimeTest : public ::testing::Test {
 protected:
  // An outcome found while an export was removed or a version overridden would otherwise stay and
  // decide the tests that follow.
  void SetUp() override { detail::ResetOneTimeLookupsForTesting(); }
  void TearDown() override { detail::ResetOneTimeLookupsForTesting(); }
};

// The zones of the conversion table.
enum class Zone { kNorth, kSouth, kNoDaylightSaving, kPerYearRules, kPosixTz };

// Daylight time from March week 5 Sunday 02:00 to October week 5 Sunday 03:00.
const ::win32::TIME_ZONE_INFORMATION kNorth = MakeTimeZoneRules(-60, -60, {3, 5, 0, 2}, {10, 5, 0, 3});
// Daylight time from October week 1 Sunday 02:00 to April week 1 Sunday 03:00.
const ::win32::TIME_ZONE_INFORMATION kSouth = MakeTimeZoneRules(-600, -60, {10, 1, 0, 2}, {4, 1, 0, 3});
// Month 0 in both dates means that there are no transitions, so the daylight bias of -60 must not
// count.
const ::win32::TIME_ZONE_INFORMATION kNoDaylightSaving = MakeTimeZoneRules(-120, -60, {0, 0, 0, 0}, {0, 0, 0, 0});
// Each date is {month, week, weekday, hour}, and week 5 means the last. These rules enter daylight
// time on 2 April 2006, those of 2021 on the second Sunday of March. A time on 20 March 2006 thus
// tells by its bias which set was used: 300 for the first, 240 for the second.
const ::win32::TIME_ZONE_INFORMATION kRules2006 = MakeTimeZoneRules(300, -60, {4, 1, 0, 2}, {10, 5, 0, 2});
const ::win32::TIME_ZONE_INFORMATION kRules2021 = MakeTimeZoneRules(300, -60, {3, 2, 0, 2}, {11, 1, 0, 2});

// Rules of 2006 for 2006 only, of 2021 for every other year.
void SetPerYearRules(FakeTimeZoneProvider& provider) {
  provider.SetRulesForYear(2006, kRules2006);
  provider.SetDefaultRules(kRules2021);
}

TEST_F(DateTimeTest, UtcToLocalTimeUsesTheRulesOfTheTimesOwnYear) {
  struct Case {
    Zone zone;
    DateTime utc;
    // In minutes, with local = utc - bias, so zones east of Greenwich are negative.
    int64_t bias;
    bool daylight;
  };
  const Case kCases[] = {
      // An hour before and after each UTC transition (01:00 UTC both).
      {Zone::kNorth, Utc(2021, 3, 28, 0), -60, false},
      {Zone::kNorth, Utc(2021, 3, 28, 2), -120, true},
      {Zone::kNorth, Utc(2021, 10, 31, 0), -120, true},
      // October 31, a Sunday, is the last day of the month.
      {Zone::kNorth, Utc(2021, 10, 31, 2), -60, false},
      {Zone::kNorth, Utc(2021, 1, 15, 12), -60, false},
      // The daylight period spans the new year (16:00 UTC transitions).
      {Zone::kSouth, Utc(2021, 10, 2, 15), -600, false},
      {Zone::kSouth, Utc(2021, 10, 2, 17), -660, true},
      {Zone::kSouth, Utc(2021, 4, 3, 15), -660, true},
      {Zone::kSouth, Utc(2021, 4, 3, 17), -600, false},
      {Zone::kSouth, Utc(2021, 1, 15, 12), -660, true},
      {Zone::kNoDaylightSaving, Utc(2021, 7, 1, 12), -120, false},
      {Zone::kNoDaylightSaving, Utc(2021, 1, 1, 12), -120, false},
      {Zone::kPerYearRules, Utc(2006, 3, 20, 12), 300, false},
      {Zone::kPerYearRules, Utc(2006, 4, 10, 12), 240, true},
      {Zone::kPerYearRules, Utc(2021, 3, 20, 12), 240, true},
      {Zone::kPosixTz, Utc(2021, 3, 28, 0), -60, false},
      {Zone::kPosixTz, Utc(2021, 3, 28, 2), -120, true},
      {Zone::kPosixTz, Utc(2021, 10, 31, 0), -120, true},
      {Zone::kPosixTz, Utc(2021, 10, 31, 2), -60, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "zone " << static_cast<int>(c.zone) << " at "
                                    << ::win32::FileTimeToUint64(::win32::Uint64ToFileTime(c.utc)));
    FakeTimeZoneProvider provider;
    std::optional<::win32::ScopedTimeZoneProviderOverride> installed;
    std::optional<::win32::test::ScopedTz> tz;
    switch (c.zone) {
      case Zone::kNorth:
        provider.SetDefaultRules(kNorth);
        break;
      case Zone::kSouth:
        provider.SetDefaultRules(kSouth);
        break;
      case Zone::kNoDaylightSaving:
        provider.SetDefaultRules(kNoDaylightSaving);
        break;
      case Zone::kPerYearRules:
        SetPerYearRules(provider);
        break;
      case Zone::kPosixTz:
        break;
    }
    if (c.zone == Zone::kPosixTz) {
      // The rules of kNorth as a TZ string, with no fake provider installed. POSIX counts west as
      // positive, so -1 lies one hour east; M3.5.0 is the last Sunday of March, at 02:00 by
      // default, and /3 moves the autumn change to 03:00.
      tz.emplace("CET-1CEST,M3.5.0,M10.5.0/3");
    } else {
      installed.emplace(provider);
    }

    // Starts as the opposite of the expected value, so a flag left unwritten fails.
    bool daylight = !c.daylight;
    EXPECT_EQ(UtcToLocalTime(c.utc, &daylight), c.utc - c.bias * static_cast<int64_t>(kUnitsPerMinute));
    EXPECT_EQ(daylight, c.daylight);
    if (c.zone == Zone::kPerYearRules) {
      // Asked for the time's own year.
      const ::win32::SYSTEMTIME calendar = FileTimeToSystemTime(c.utc);
      EXPECT_EQ(provider.RequestedYears(), std::vector<int>{calendar.wYear});
    }
  }
}

TEST_F(DateTimeTest, GetTimeZoneBias) {
  FakeTimeZoneProvider provider;
  ::win32::ScopedTimeZoneProviderOverride installed(provider);
  provider.SetDefaultRules(kNorth);
  const DateTime summer = Utc(2021, 7, 1, 12);

  // use_daylight works both ways: going in it says whether daylight rules are wanted, coming out
  // whether daylight time applied. The third argument is true for a UTC time and false for a local
  // one.
  bool use_daylight = true;
  EXPECT_EQ(GetTimeZoneBias(summer, 2021, true, use_daylight), -120);
  EXPECT_TRUE(use_daylight);
  // Daylight rules not wanted: the plain Bias.
  use_daylight = false;
  EXPECT_EQ(GetTimeZoneBias(summer, 2021, true, use_daylight), -60);
  EXPECT_FALSE(use_daylight);
  // A local time is compared with the local transitions: 02:30 local on
  // 2021-03-28 is already daylight time, 01:30 is not.
  use_daylight = true;
  EXPECT_EQ(GetTimeZoneBias(Utc(2021, 3, 28, 2, 30), 2021, false, use_daylight), -120);
  EXPECT_TRUE(use_daylight);
  use_daylight = true;
  EXPECT_EQ(GetTimeZoneBias(Utc(2021, 3, 28, 1, 30), 2021, false, use_daylight), -60);
  EXPECT_FALSE(use_daylight);

  // StandardBias counts outside daylight time.
  ::win32::TIME_ZONE_INFORMATION with_standard_bias = kNorth;
  with_standard_bias.StandardBias = 15;
  provider.SetDefaultRules(with_standard_bias);
  use_daylight = true;
  // Bias and StandardBias add up: -60 + 15 = -45.
  EXPECT_EQ(GetTimeZoneBias(Utc(2021, 1, 15, 12), 2021, true, use_daylight), -45);
  EXPECT_FALSE(use_daylight);
}

TEST_F(DateTimeTest, GetTimeZoneInformationForYearAnswers) {
  FakeTimeZoneProvider provider;
  ::win32::ScopedTimeZoneProviderOverride installed(provider);
  ::win32::TIME_ZONE_INFORMATION information{};

  provider.SetDefaultRules(kNorth);
  // The answer is 2 when both transitions are there and 0 when there is no daylight period, which
  // further down also holds for a zone with only its standard month cleared.
  EXPECT_EQ(GetTimeZoneInformationForYear(2021, information), 2);
  EXPECT_EQ(information.Bias, -60);
  EXPECT_EQ(information.DaylightDate.wMonth, 3);

  provider.SetDefaultRules(kNoDaylightSaving);
  EXPECT_EQ(GetTimeZoneInformationForYear(2021, information), 0);
  ::win32::TIME_ZONE_INFORMATION one_rule = kNorth;
  one_rule.StandardDate.wMonth = 0;
  provider.SetDefaultRules(one_rule);
  EXPECT_EQ(GetTimeZoneInformationForYear(2021, information), 0);
}

// Where the year's own rules cannot be had, the current ones (of 2021, the
// manual clock's year) convert a 2006 time: 2006-03-20 is then daylight time.
TEST_F(DateTimeTest, WithoutTheYearsRulesTheCurrentRulesAreUsed) {
  struct Case {
    const char* name;
    ::win32::WindowsVersion version;
    bool remove_export;
    bool fail_year;
    int64_t bias;
  };
  // The year's rules are taken from 6.0 with service pack 1 on. Without that service pack, and on
  // 5.1 even at service pack 3, the current rules are used although the provider holds some for
  // 2006. The last row finds the function but its call fails, so the fallback has to follow the
  // call's outcome too.
  const Case kCases[] = {
      {"6.0 SP1: the year's rules", {6, 0, 6001, 1, 0}, false, false, 300},
      {"6.0 without a service pack", {6, 0, 6000, 0, 0}, false, false, 240},
      {"5.1 SP3", {5, 1, 2600, 3, 0}, false, false, 240},
      {"no export", {10, 0, 19045, 0, 0}, true, false, 240},
      {"the year's call fails", {10, 0, 19045, 0, 0}, false, true, 240},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The outcome of the look-up lasts beyond one row, so without this reset the first row would
    // decide for the others.
    detail::ResetOneTimeLookupsForTesting();
    ::win32::ManualClock clock;
    ::win32::ScopedClockOverride clock_installed(clock);
    FakeTimeZoneProvider provider;
    ::win32::ScopedTimeZoneProviderOverride installed(provider);
    SetPerYearRules(provider);
    if (c.fail_year) provider.FailRulesForYear(2006, 5);
    ::win32::ScopedWindowsVersionOverride version(c.version);
    const DateTime time = Utc(2006, 3, 20, 12);
    {
      std::optional<::win32::ScopedKernel32ExportRemoval> removal;
      if (c.remove_export) removal.emplace("GetTimeZoneInformationForYear");
      EXPECT_EQ(UtcToLocalTime(time), time - c.bias * static_cast<int64_t>(kUnitsPerMinute));
    }
    // The look-up's outcome stays, also once the export is back.
    EXPECT_EQ(UtcToLocalTime(time), time - c.bias * static_cast<int64_t>(kUnitsPerMinute));
  }
}

TEST_F(DateTimeTest, WithoutAnyRulesTheOffsetInForceNowGivesTheBias) {
  ::win32::ManualClock clock;
  ::win32::ScopedClockOverride clock_installed(clock);
  FakeTimeZoneProvider provider;
  ::win32::ScopedTimeZoneProviderOverride installed(provider);
  provider.FailRules(5);
  // The offset already contains what daylight time there is, so it becomes a plain Bias without
  // transitions, and use_daylight comes back false although the provider says true here.
  provider.SetOffset(-90, true);

  ::win32::TIME_ZONE_INFORMATION information = kNorth;
  // The structure held the dates of kNorth. They have to be cleared, or their transitions would be
  // applied on top of the offset.
  EXPECT_EQ(GetTimeZoneInformationForYear(2021, information), 0);
  EXPECT_EQ(information.Bias, -90);
  EXPECT_EQ(information.DaylightBias, 0);
  EXPECT_EQ(information.DaylightDate.wMonth, 0);
  // The offset is asked for the clock's present time, not for a time in the requested year.
  EXPECT_EQ(provider.OffsetRequests().back(), clock.SystemTimeAsFileTime());

  bool use_daylight = true;
  EXPECT_EQ(GetTimeZoneBias(Utc(2021, 7, 1, 12), 2021, true, use_daylight), -90);
  EXPECT_FALSE(use_daylight);
}

TEST_F(DateTimeTest, WhenEverythingFailsTheBiasThrowsTimeSystemError) {
  FakeTimeZoneProvider provider;
  ::win32::ScopedTimeZoneProviderOverride installed(provider);
  provider.FailRules(5);
  provider.FailOffset(1168);  // the last error: 0x8000004c

  ::win32::TIME_ZONE_INFORMATION information{};
  EXPECT_EQ(GetTimeZoneInformationForYear(2021, information), -1);

  bool use_daylight = true;
  try {
    GetTimeZoneBias(Utc(2021, 7, 1, 12), 2021, true, use_daylight);
    ADD_FAILURE() << "no exception";
  } catch (const TimeSystemError& e) {
    EXPECT_EQ(e.message(), u"Cannot get timezone information");
    EXPECT_STREQ(e.file(), "_pdk/include/oru/system/datetime/windows/datetime");
    EXPECT_EQ(e.line(), 245u);
    // The code comes from the offset call's 1168, the last failure, and not from the 5 of the
    // rules.
    EXPECT_EQ(e.result(), MakeResult(0x8000004C));
    EXPECT_STREQ(e.what(), "TimeSystemError");
  }
  // The flag is cleared even though the call throws, so it does not keep the wish that was passed
  // in.
  EXPECT_FALSE(use_daylight);
  EXPECT_THROW(UtcToLocalTime(Utc(2021, 7, 1, 12)), TimeSystemError);
}

TEST_F(DateTimeTest, ALocalDateBecomesItsMidnightInUtcByTheBiasInForceThen) {
  FakeTimeZoneProvider provider;
  ::win32::ScopedTimeZoneProviderOverride installed(provider);
  struct Case {
    ::win32::TIME_ZONE_INFORMATION rules;
    int month;
    DateTime utc;
  };
  // Here the bias is added: utc = local + bias. Midnight on 1 July at -60 - 60 = -120 is 22:00 on
  // 30 June. In kSouth, 1 January lies in daylight time, so at -660 it becomes 13:00 on the last
  // day of the year before.
  const Case cases[] = {
      // One hour east, no daylight saving.
      {MakeTimeZoneRules(-60, 0, {0, 0, 0, 0}, {0, 0, 0, 0}), 3, Utc(2021, 2, 28, 23)},
      // In daylight time the daylight bias counts too.
      {kNorth, 7, Utc(2021, 6, 30, 22)},
      {kNorth, 1, Utc(2020, 12, 31, 23)},
      {kSouth, 1, Utc(2020, 12, 31, 13)},
  };
  for (const Case& c : cases) {
    provider.SetDefaultRules(c.rules);
    EXPECT_EQ(LocalDateToUtc(2021, static_cast<uint16_t>(c.month), 1), c.utc) << c.month;
  }
  // A month that does not exist ends in the same exception type as missing zone data.
  EXPECT_THROW(LocalDateToUtc(2021, 13, 1), TimeSystemError);
  provider.FailRules(2);
  provider.FailOffset(2);
  EXPECT_THROW(LocalDateToUtc(2021, 3, 1), TimeSystemError);
}

TEST_F(DateTimeTest, FileTimeToSystemTimeThrowsForATimeWithoutCalendarForm) {
  // 2^63 is the first value that the Windows conversion refuses, though it fits the 64-bit type.
  constexpr DateTime kTooLate = DateTime{1} << 63;
  // The unary plus gives both lambdas the same pointer type, which the braced list needs.
  // UtcToLocalTime has to fail with the same message, since it needs the calendar year to choose
  // the rules.
  for (auto convert : {+[](DateTime t) { FileTimeToSystemTime(t); }, +[](DateTime t) { UtcToLocalTime(t); }}) {
    try {
      convert(kTooLate);
      ADD_FAILURE() << "no exception";
    } catch (const TimeSystemError& e) {
      EXPECT_EQ(e.message(), u"Cannot convert a file time to system time format: 9223372036854775808");
      EXPECT_STREQ(e.file(), "_pdk/include/oru/system/datetime/windows/datetime");
      EXPECT_EQ(e.line(), 74u);
      EXPECT_EQ(e.result(), MakeResult(0x80000046));
    }
  }
  const ::win32::SYSTEMTIME calendar = FileTimeToSystemTime(133537620300000000);
  EXPECT_EQ(calendar.wYear, 2024);
  EXPECT_EQ(calendar.wMonth, 3);
  EXPECT_EQ(calendar.wDay, 1);
}

TEST_F(DateTimeTest, UtcToLocalTimeKeepsTheMarkersAndNeverWrapsAround) {
  FakeTimeZoneProvider provider;
  ::win32::ScopedTimeZoneProviderOverride installed(provider);
  provider.SetDefaultRules(MakeTimeZoneRules(300, -60, {0, 0, 0, 0}, {0, 0, 0, 0}));
  // 0 and kInvalidDateTime are marks, not times, and a shift would turn them into something else.
  // They come back before the rules are asked for, and the flag is cleared.
  for (const DateTime marker : {DateTime{0}, kInvalidDateTime}) {
    bool daylight = true;
    EXPECT_EQ(UtcToLocalTime(marker, &daylight), marker);
    EXPECT_FALSE(daylight);
  }
  EXPECT_TRUE(provider.RequestedYears().empty());
  // Five hours west of a time one minute after the start of the scale.
  EXPECT_EQ(UtcToLocalTime(kUnitsPerMinute), 0u);
  // 301 minutes less 300 leave one, the ordinary case; the result above stops at 0 instead of
  // wrapping to a huge value.
  EXPECT_EQ(UtcToLocalTime(301 * kUnitsPerMinute), kUnitsPerMinute);
}

TEST_F(DateTimeTest, BrokenDownLocalTime) {
  struct Case {
    const char* name;
    ::win32::LONG bias;
    DateTime utc;
    BrokenDownTime local;
  };
  // Months and days of the year count from 0, days of the month from 1, and weekdays from Sunday
  // as 0. So 1 March 2024 is month 2, day 1, day of the year 31 + 29 = 60 and weekday 5, a Friday;
  // in a common year it is day 59. The second row lies 1,239,999 units past the full second, which
  // are cut to 123 milliseconds and not rounded to 124.
  const Case kCases[] = {
      {"leap March", 0, 133537620300000000, {2024, 2, 1, 10, 20, 30, 0, 60, 5, false}},
      {"milliseconds of the UTC value", 0, 133537620301239999, {2024, 2, 1, 10, 20, 30, 123, 60, 5, false}},
      {"back across the leap day", 300, Utc(2024, 3, 1, 2), {2024, 1, 29, 21, 0, 0, 0, 59, 4, false}},
      {"common March", 0, Utc(2021, 3, 1, 0), {2021, 2, 1, 0, 0, 0, 0, 59, 1, false}},
      {"new year's eve of a leap year", -60, Utc(2024, 12, 31, 12), {2024, 11, 31, 13, 0, 0, 0, 365, 2, false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeTimeZoneProvider provider;
    ::win32::ScopedTimeZoneProviderOverride installed(provider);
    provider.SetDefaultRules(MakeTimeZoneRules(c.bias, -60, {0, 0, 0, 0}, {0, 0, 0, 0}));
    BrokenDownTime local{};
    UtcToLocalTime(c.utc, local);
    EXPECT_EQ(local.year, c.local.year);
    EXPECT_EQ(local.month, c.local.month);
    EXPECT_EQ(local.day, c.local.day);
    EXPECT_EQ(local.hour, c.local.hour);
    EXPECT_EQ(local.minute, c.local.minute);
    EXPECT_EQ(local.second, c.local.second);
    EXPECT_EQ(local.milliseconds, c.local.milliseconds);
    EXPECT_EQ(local.day_of_year, c.local.day_of_year);
    EXPECT_EQ(local.day_of_week, c.local.day_of_week);
    EXPECT_EQ(local.daylight, c.local.daylight);
  }
}

TEST_F(DateTimeTest, BrokenDownLocalTimeInDaylightTime) {
  FakeTimeZoneProvider provider;
  ::win32::ScopedTimeZoneProviderOverride installed(provider);
  provider.SetDefaultRules(kNorth);
  BrokenDownTime local{};
  // Two hours ahead, 22:15 UTC is 00:15 on 2 July, so the calendar fields must come from the
  // shifted time. Month 6 is July.
  UtcToLocalTime(Utc(2021, 7, 1, 22, 15), local);
  EXPECT_EQ(local.month, 6);
  EXPECT_EQ(local.day, 2);
  EXPECT_EQ(local.hour, 0);
  EXPECT_EQ(local.minute, 15);
  EXPECT_TRUE(local.daylight);
}

TEST_F(DateTimeTest, TraceForm) {
  test::MemoryTracer tracer;
  ORU_TRACE(&tracer, 700, << "at " << ForTrace(133537620301239999));
  // The invalid value has no calendar form, so it is printed as its number instead of being
  // converted, which would throw.
  ORU_TRACE(&tracer, 700, << ForTrace(kInvalidDateTime));
  EXPECT_EQ(tracer.Texts(),
            (std::vector<std::string>{"at 2024-03-01T10:20:30.123Z", "invalid(18446744073709551615)"}));
}

TEST_F(DateTimeTest, GetTickCount64AnswersHundredNanosecondUnits) {
  struct Case {
    uint64_t ticks;
    uint64_t count;
  };
  // A tick is a millisecond, or 10,000 units: 1234 ticks give 12,340,000. The last row shows that
  // the count is not cut to 32 bits before it is multiplied.
  const Case kCases[] = {
      {1'234, 12'340'000},
      {0, 0},
      {(uint64_t{1} << 32) + 1'234, ((uint64_t{1} << 32) + 1'234) * 10'000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ticks);
    ::win32::ManualClock clock(132'539'328'000'000'000, c.ticks);
    ::win32::ScopedClockOverride installed(clock);
    // Starts at 1, so that the row with 0 ticks shows that the count is written.
    uint64_t count = 1;
    EXPECT_EQ(win32::GetTickCount64(count), 0);
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(DateTimeTest, WithoutTheExportGetTickCountIsUsedAndLookedUpOnce) {
  // Past 2^32 ms, so that the 32-bit count tells itself apart.
  ::win32::ManualClock clock(132'539'328'000'000'000, (uint64_t{1} << 32) + 1'234);
  ::win32::ScopedClockOverride installed(clock);
  uint64_t count = 0;
  {
    ::win32::ScopedKernel32ExportRemoval removal("GetTickCount64");
    // The fallback counts in 32 bits: (2^32 + 1234) mod 2^32 = 1234, or 12,340,000 units.
    EXPECT_EQ(win32::GetTickCount64(count), 0);
    EXPECT_EQ(count, 12'340'000u);
  }
  // Not looked up again, though the export is back.
  EXPECT_EQ(win32::GetTickCount64(count), 0);
  EXPECT_EQ(count, 12'340'000u);

  // Only after the reset is the export looked for again, and the full count returns.
  detail::ResetOneTimeLookupsForTesting();
  EXPECT_EQ(win32::GetTickCount64(count), 0);
  EXPECT_EQ(count, ((uint64_t{1} << 32) + 1'234) * 10'000);
}

TEST_F(DateTimeTest, ConcurrentFirstLookUpsAgree) {
  ::win32::ManualClock clock(132'539'328'000'000'000, 1'234);
  ::win32::ScopedClockOverride clock_installed(clock);
  FakeTimeZoneProvider provider;
  ::win32::ScopedTimeZoneProviderOverride installed(provider);
  SetPerYearRules(provider);
  const DateTime time = Utc(2006, 3, 20, 12);
  // Sized before the threads start: each thread writes only its own elements, so no lock is needed
  // and no growth moves them.
  std::vector<uint64_t> counts(8);
  std::vector<DateTime> locals(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < counts.size(); ++i) {
    threads.emplace_back([&, i] {
      win32::GetTickCount64(counts[i]);
      locals[i] = UtcToLocalTime(time);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < counts.size(); ++i) {
    EXPECT_EQ(counts[i], 12'340'000u);
    // A bias of 300 means that the rules of 2006 were found in each thread; falling back to the
    // current ones would give 240.
    EXPECT_EQ(locals[i], time - 300 * kUnitsPerMinute);
  }
}

TEST_F(DateTimeTest, ASleepOf600SecondsReturnsWhenTheManualClockAdvances600Seconds) {
  ::win32::ManualClock clock;
  ::win32::ScopedClockOverride installed(clock);
  uint64_t woke_at = 0;
  std::thread sleeper([&] {
    ::win32::Sleep(600'000);
    win32::GetTickCount64(woke_at);
  });
  // Advancing before the sleeper waits would start its 600,000 ms from a later time, and the last
  // step would not wake it.
  clock.AwaitPendingWaits(1);
  clock.Advance(599'999);
  EXPECT_EQ(clock.PendingWaits(), 1u);
  clock.Advance(1);
  // woke_at is written by the other thread, so it is read only after the join. 600,000 ms * 10,000
  // give the 6,000,000,000 units.
  sleeper.join();
  EXPECT_EQ(woke_at, uint64_t{6'000'000'000});
}

}  // namespace
}  // namespace oru::datetime
