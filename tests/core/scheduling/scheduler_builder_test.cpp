#include <gtest/gtest.h>

#include <cstdint>

#include "belvok_host/belvok_root.h"
#include "core/public/scheduler_interfaces.h"
#include "core/scheduling/scheduler_time.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "runtime/belvok_text.h"
#include "runtime/result.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace bl {
namespace {

using belvok_host::BelvokRoot;
using bv_oru::ScheduleRecord;

constexpr uint64_t kUnitsPerSecond = 10'000'000;
// 2021-07-01 12:00:00 UTC.
constexpr uint64_t kNow = 132'696'144'000'000'000;

TEST(MakeScheduleIdTest, IsTheCrcFromZeroWithoutFinalXor) {
  const struct {
    const char* name;
    uint32_t id;
  } kCases[] = {
      {"abc", 0xCA6598D0},
      {"", 0},
      {nullptr, 0},
      // One byte: the table entry of the byte itself.
      {"a", 0x3AB551CE},
      // Not the common CRC-32 of the name (0x352441C2 for "abc").
      {"123456789", 0x2DFD2D88},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name == nullptr ? "null" : c.name);
    EXPECT_EQ(MakeScheduleIdOf(c.name), c.id);
  }
}

class ScheduleTest : public ::testing::Test {
 protected:
  // UTC, without daylight saving.
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  BelvokRoot& root = loaded.root;
};

TEST_F(ScheduleTest, SetRepeatPeriodKeepsWholeMinutesRoundingUpFromOneSecond) {
  const struct {
    uint64_t interval;
    uint32_t minutes;
  } kCases[] = {
      {60 * kUnitsPerSecond, 1},
      {61 * kUnitsPerSecond, 2},
      {60 * kUnitsPerSecond + kUnitsPerSecond / 2, 1},
      {60 * kUnitsPerSecond + kUnitsPerSecond - 1, 1},
      {0, 0},
      {kUnitsPerSecond, 1},
      {kUnitsPerSecond - 1, 0},
      {86400 * kUnitsPerSecond, 1440},
      // Far intervals neither wrap nor overflow the word.
      {UINT64_MAX, UINT32_MAX},
      {uint64_t{UINT32_MAX} * 600'000'000 + 599'999'999, UINT32_MAX},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.interval);
    Schedule schedule(1, "p");
    ASSERT_NE(schedule.record(), nullptr);
    schedule.SetRepeatPeriod(c.interval);
    EXPECT_EQ(schedule.record()->repeat_minutes, c.minutes);
  }
}

TEST_F(ScheduleTest, TheBuilderFillsARecordOfTheRootAndGivesItBack) {
  const size_t before = root.Records().Count();
  {
    Schedule schedule(0x1234, "Weekly check");
    ScheduleRecord* record = schedule.record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(schedule.status(), 0);
    EXPECT_TRUE(root.Records().Owns(record));
    EXPECT_EQ(record->GetSerId(), 0xE2B80100u);
    EXPECT_EQ(record->schedule_id, 0x1234u);
    EXPECT_EQ(record->enabled, 1u);
    EXPECT_EQ(record->persistent, 0u);
    EXPECT_EQ(bv_oru::WideToNarrowString(record->name), "Weekly check");
    // The framework's defaults.
    EXPECT_EQ(record->version, 1u);
    EXPECT_EQ(record->word10, 1u);
    EXPECT_EQ(record->word48, 3u);
    EXPECT_EQ(record->word49, 2u);
    EXPECT_EQ(record->word50, 2u);

    Schedule& chained =
        schedule.StartAfter(30 * kUnitsPerSecond).SetRepeatPeriod(120 * kUnitsPerSecond).MakePersistent();
    EXPECT_EQ(&chained, &schedule);
    // The fixture's zone is UTC.
    EXPECT_EQ(record->start_time, bv_oru::ToBelvokDateTime(kNow + 30 * kUnitsPerSecond));
    EXPECT_EQ(record->repeat_minutes, 2u);
    EXPECT_EQ(record->persistent, 1u);
    EXPECT_EQ(root.Records().Count(), before + 1);
  }
  EXPECT_EQ(root.Records().Count(), before);
  const auto calls = root.Calls(BelvokRoot::Table::Object);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back().op, 31u);
}

TEST_F(ScheduleTest, WithoutARecordTheSettersDoNothing) {
  root.FailOperation(BelvokRoot::Table::Object, 30, static_cast<oru::result_t>(0x80000041));
  Schedule schedule(1, "none");
  EXPECT_EQ(schedule.record(), nullptr);
  EXPECT_EQ(schedule.status(), static_cast<oru::result_t>(0x80000041));
  schedule.StartAfter(1).SetRepeatPeriod(1).MakePersistent().ClearWord10();
}

TEST_F(ScheduleTest, ClearWord10ClearsOnlyThatWord) {
  Schedule schedule(7, "retry");
  ScheduleRecord* record = schedule.record();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->word10, 1u);
  EXPECT_EQ(&schedule.ClearWord10(), &schedule);
  EXPECT_EQ(record->word10, 0u);
  // Every other word as the framework made it.
  EXPECT_EQ(record->schedule_id, 7u);
  EXPECT_EQ(record->enabled, 1u);
  EXPECT_EQ(record->version, 1u);
  EXPECT_EQ(record->word48, 3u);
  EXPECT_EQ(record->word49, 2u);
  EXPECT_EQ(record->word50, 2u);
}

TEST_F(ScheduleTest, WaitForInternetSetsOnlyWord42) {
  Schedule schedule(7, "online");
  ScheduleRecord* record = schedule.record();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->word42, 0u);
  EXPECT_EQ(&schedule.WaitForInternet(), &schedule);
  EXPECT_EQ(record->word42, 1u);
  EXPECT_EQ(record->word10, 1u);
  EXPECT_EQ(record->repeat_minutes, 0u);
}

}  // namespace
}  // namespace bl
