/*
 * Checks the update schedule on its own: when the next update is due, when an updater start is
 * denied, how a profile is customised and when it is written back. A manual clock and a fake time
 * zone replace the system's, while the inputs double supplies settings, history and failures and
 * records writes and updater starts. The schedule remembers a pending start delay, a missed start,
 * the last resume and whether it was started, so the order of calls inside a test matters.
 * Rescheduling has no effect until SetStarted has been called.
 */
#include "updates/auto_update_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "doubles/fake_time_zone_provider.h"
#include "doubles/memory_tracer.h"
#include "doubles/schedule_inputs_double.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace {

using auto_update::AutoUpdateSchedule;
using auto_update::kNoTime;
using auto_update::kStartDenied;
using auto_update::kUnitsPerMinute;
using oru::test::MemoryTracer;
using oru::test::ScheduleInputsDouble;

// Counted in units of 100 nanoseconds since 1601, as in a FILETIME: 13,253,932,800 seconds, which
// is 153,402 whole days, so the time of day is exactly midnight.
constexpr uint64_t kStart = 132'539'328'000'000'000;  // 2021-01-01 00:00 UTC
constexpr uint64_t kHour = 60 * kUnitsPerMinute;

class AutoUpdateScheduleTest : public ::testing::Test {
 protected:
  AutoUpdateScheduleTest() : clock(kStart), clock_override(clock), zone_override(zone), schedule(inputs, &tracer) {}

  // Matches a part of any line kept so far, so an old line also satisfies it. A test that needs a
  // fresh line clears the tracer first.
  bool Traced(const std::string& text) const {
    const auto texts = tracer.Texts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  void MoveTo(uint64_t time) { clock.SetSystemTime(time); }

  // The order of these members matters: each override is built from the object declared above it,
  // and the schedule comes last because it uses the inputs and the tracer. Destruction then runs
  // in the reverse order.
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override;
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_override;
  MemoryTracer tracer;
  ScheduleInputsDouble inputs;
  AutoUpdateSchedule schedule;
};

TEST_F(AutoUpdateScheduleTest, WithoutAnUpdateTheNextTimeIsNowWithTheStartDelayWhilePending) {
  EXPECT_EQ(schedule.GetNextAutoUpdateTime(), std::make_pair(kStart, 15 * kUnitsPerMinute));
  EXPECT_TRUE(Traced("GetNextAutoUpdateTime: there were no updates"));
  EXPECT_TRUE(Traced("ShouldUpdateReducedBases: product ignores reduced bases case"));
  // A finished run ends the pending start delay for good, so the second value drops from 15
  // minutes to 0 although the clock has not moved.
  schedule.OnUpdaterRunFinished();
  EXPECT_EQ(schedule.GetNextAutoUpdateTime(), std::make_pair(kStart, uint64_t{0}));
}

TEST_F(AutoUpdateScheduleTest, ReducedBasesOnTheFirstStartAreUpdatedAtOnce) {
  struct Case {
    uint32_t init_mode;
    // An empty optional stands for a missing bases provider. A pair holds the result of the
    // provider's call and the type it reports.
    std::optional<std::pair<oru::result_t, uint32_t>> bases_type;
    uint64_t delay;
    const char* trace;
  };
  // Only mode 3 with a successful answer of type 1 removes the delay. Each further row breaks one
  // condition: another mode, type 0, a failed call that still reports type 1, and no provider at
  // all.
  const Case cases[] = {
      {3, std::make_pair(0, 1u), 0, "ShouldUpdateReducedBases: should update reduced bases"},
      {1, std::make_pair(0, 1u), 15 * kUnitsPerMinute, "ShouldUpdateReducedBases: not firstStartAfterInstall"},
      {3, std::make_pair(0, 0u), 15 * kUnitsPerMinute, "ShouldUpdateReducedBases: bases are not reduced"},
      {3, std::make_pair(static_cast<oru::result_t>(0x80000001), 1u), 15 * kUnitsPerMinute,
       "ShouldUpdateReducedBases: bases are not reduced"},
      {3, std::nullopt, 15 * kUnitsPerMinute, "IAVBasesInfoProvider2 not available. Assuming full bases set"},
  };
  for (const Case& c : cases) {
    tracer.ClearRecords();
    inputs.init_mode = c.init_mode;
    inputs.bases_type = c.bases_type;
    schedule.SetHandleReducedBases(true);
    EXPECT_EQ(schedule.GetNextAutoUpdateTime(), std::make_pair(kStart, c.delay)) << c.trace;
    EXPECT_TRUE(Traced(c.trace)) << c.trace;
  }
}

TEST_F(AutoUpdateScheduleTest, ALastUpdateInTheFutureCountsAsNow) {
  // The last update lies at 01:00 while the clock shows 00:00. The schedule counts it as made now,
  // so a clock that was once set ahead cannot push the next update away.
  inputs.last_update = kStart + kHour;
  EXPECT_EQ(schedule.GetNextAutoUpdateTime().first, kStart);
  EXPECT_TRUE(Traced(
      "GetNextAutoUpdateTime: use current time instead of last update time (lastUpdateTime > currentTime)"));
}

TEST_F(AutoUpdateScheduleTest, ThePeriodFollowsTheOutcomeAndIsHalvedWhileIdle) {
  struct Case {
    bool failed;
    std::optional<bool> idle;
    uint64_t minutes;
  };
  // The success period is 60 minutes and the failure period 15. Idleness halves only the first, 60
  // to 30, while a failed update keeps 15 even when idle. An unknown idle state counts as not
  // idle.
  const Case cases[] = {{false, std::nullopt, 60}, {false, false, 60}, {false, true, 30},
                        {true, true, 15},          {true, std::nullopt, 15}};
  inputs.settings = {60, 15, false};
  inputs.last_update = kStart - 2 * kHour;
  for (const Case& c : cases) {
    inputs.last_failed = c.failed;
    inputs.idle = c.idle;
    EXPECT_EQ(schedule.GetNextAutoUpdatePeriod(), c.minutes * kUnitsPerMinute);
    EXPECT_EQ(schedule.GetNextAutoUpdateTime().first, inputs.last_update + c.minutes * kUnitsPerMinute);
  }
  // The last case failed, so its time is 22:00 on the day before plus 15 minutes, which gives
  // 22:15.
  const std::string last = tracer.Texts().back();
  EXPECT_NE(last.find("NextAutoUpdateTime: 2020-12-31 22:15:00"), std::string::npos) << last;
  inputs.last_failed = true;
  tracer.ClearRecords();
  schedule.GetNextAutoUpdatePeriod();
  const std::string info = tracer.Texts().back();
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the line. The period at its end is 15 minutes, or 900 seconds.
  EXPECT_EQ(info.rfind("NextAutoUpdateTime info: last update failed: ", 0), 0u) << info;
  EXPECT_TRUE(info.ends_with(", next update period: 900 sec")) << info;
}

TEST_F(AutoUpdateScheduleTest, AResumeDelaysTheNextTimeByTheStartDelay) {
  const uint64_t ten = kStart + 10 * kHour;
  inputs.settings = {60, 15, false};
  inputs.last_update = ten + 5 * kUnitsPerMinute - kHour;  // the period ends at 10:05
  MoveTo(ten);
  schedule.OnPowerSaveEnter();
  schedule.OnPowerSaveLeave();
  MoveTo(ten + 2 * kHour);
  // The resume at 10:00 plus the 15 minute delay gives 10:15, which is later than the 10:05 of the
  // period, and the later time wins. The clock already shows 12:00, so the update is overdue.
  EXPECT_EQ(schedule.GetNextAutoUpdateTime().first, ten + 15 * kUnitsPerMinute);
  EXPECT_TRUE(schedule.IsUpdateOverdue());
}

TEST_F(AutoUpdateScheduleTest, AZeroStartDelayRemovesTheDelayAndTheResumeGuard) {
  // The text is a number of minutes. Zero also switches off the wait after a resume, so the start
  // right after OnPowerSaveLeave is granted. The value is read at each question, which is why "20"
  // works below on the same schedule.
  inputs.os_start_delay = u"0";
  EXPECT_EQ(schedule.GetOsStartDelay(), 0u);
  EXPECT_EQ(schedule.GetNextAutoUpdateTime(), std::make_pair(kStart, uint64_t{0}));
  schedule.OnPowerSaveEnter();
  schedule.OnPowerSaveLeave();
  EXPECT_EQ(schedule.CanStartUpdater("Updater", 1), 0);
  inputs.os_start_delay = u"20";
  EXPECT_EQ(schedule.GetOsStartDelay(), 20 * kUnitsPerMinute);
}

TEST_F(AutoUpdateScheduleTest, TheStartGuardLetsOtherStartsThrough) {
  // Source 2 needs the Internet and no Internet event has come, so a guarded start would be denied
  // here. Another profile name, a zero second argument and a null name all pass before that check.
  inputs.SetSources({{2, true}});
  EXPECT_EQ(schedule.CanStartUpdater("Scanner", 1), 0);
  EXPECT_EQ(schedule.CanStartUpdater("Updater", 0), 0);
  EXPECT_EQ(schedule.CanStartUpdater(nullptr, 1), 0);
  EXPECT_FALSE(Traced("No internet access"));
}

TEST_F(AutoUpdateScheduleTest, AStartMissedForLackOfInternetRunsOnceWhenItReturns) {
  inputs.SetSources({{2, true}});
  // The denied start is also remembered as missed, and that memory is what makes the next event
  // start the updater.
  EXPECT_EQ(schedule.CanStartUpdater("Updater", 1), kStartDenied);
  EXPECT_TRUE(Traced("No internet access, update bases interrupted"));
  schedule.OnInternetStateChanged(1);
  EXPECT_EQ(inputs.updater_starts, 1);
  EXPECT_TRUE(Traced("Update is missed - start update bases"));
  EXPECT_TRUE(Traced("Internet is available"));
  tracer.ClearRecords();
  // A repeated state is not a change: it starts nothing and traces nothing, because the missed
  // start was used up by the first event.
  schedule.OnInternetStateChanged(1);
  EXPECT_EQ(inputs.updater_starts, 1);
  EXPECT_TRUE(tracer.Texts().empty());
  EXPECT_EQ(schedule.CanStartUpdater("Updater", 1), 0);
  schedule.OnInternetStateChanged(0);
  EXPECT_TRUE(Traced("Internet is not available"));
  EXPECT_EQ(inputs.updater_starts, 1);
}

TEST_F(AutoUpdateScheduleTest, PowerSaveAndARecentResumeDenyTheStart) {
  schedule.OnPowerSaveEnter();
  EXPECT_EQ(schedule.CanStartUpdater("Updater", 1), kStartDenied);
  EXPECT_TRUE(Traced("Sleep mode: deny start"));
  schedule.OnPowerSaveLeave();
  // The resume was at kStart. After 10 minutes the 15 minute delay still denies the start, and at
  // exactly 15 minutes it is granted.
  clock.SetSystemTime(kStart + 10 * kUnitsPerMinute);
  EXPECT_EQ(schedule.CanStartUpdater("Updater", 1), kStartDenied);
  EXPECT_TRUE(Traced("Deny Updater start, not enough time passed since OS start"));
  clock.SetSystemTime(kStart + 15 * kUnitsPerMinute);
  EXPECT_EQ(schedule.CanStartUpdater("Updater", 1), 0);
  // Here the clock was turned back to before the resume, so no elapsed time can be worked out. The
  // guard allows the start instead of denying it until the clock catches up.
  clock.SetSystemTime(kStart - kHour);
  EXPECT_EQ(schedule.CanStartUpdater("Updater", 1), 0);
  EXPECT_TRUE(Traced("Current time is less than last resume time, allow update"));
}

TEST_F(AutoUpdateScheduleTest, TheInternetNeedFollowsTheEnabledSources) {
  struct Case {
    std::vector<std::pair<uint32_t, bool>> sources;
    bool needed;
  };
  // The Internet is needed when a source is enabled and none of the enabled ones is 5, wherever 5
  // stands in the list. Disabled sources do not count, and an empty list needs nothing.
  const Case cases[] = {{{{2, true}}, true},
                        {{{2, true}, {5, true}}, false},
                        {{{5, true}, {2, true}}, false},
                        {{{2, false}, {3, false}}, false},
                        {{{9, false}, {3, true}, {7, true}}, true},
                        {{}, false}};
  for (const Case& c : cases) {
    inputs.SetSources(c.sources);
    EXPECT_EQ(schedule.IsInternetNeeded(), c.needed);
  }
  inputs.SetSources({{2, true}});
  // Settings that cannot be read count as no need for the Internet, so the guard lets the start
  // through even though source 2 is enabled and no Internet event came.
  inputs.task_settings_result = static_cast<oru::result_t>(0x8000004C);
  EXPECT_FALSE(schedule.IsInternetNeeded());
  EXPECT_EQ(schedule.CanStartUpdater("Updater", 1), 0);
}

TEST_F(AutoUpdateScheduleTest, AnAutomaticScheduleIsCustomisedInLocalSecondsSince1970) {
  zone.SetOffset(-60, false);  // UTC+1
  inputs.SetSources({{2, true}});
  inputs.settings = {60, 15, false};
  // The last update at 23:30 plus 60 minutes is 00:30 UTC, or 01:30 local. That is 90 minutes,
  // 5400 seconds, after 1'609'459'200, which is midnight of 2021-01-01 counted from 1970.
  inputs.last_update = kStart - 30 * kUnitsPerMinute;
  schedule.OnUpdaterRunFinished();
  cProfileInfo profile;
  profile.scheduleMode = 2;
  schedule.CustomizeUpdaterSchedule(profile);
  EXPECT_EQ(profile.scheduleType, 4u);
  EXPECT_EQ(AutoUpdateSchedule::FirstRunFlag(profile), 1u);
  EXPECT_EQ(AutoUpdateSchedule::AfterFlags(profile), 2u);
  EXPECT_EQ(AutoUpdateSchedule::NeedsInternet(profile), 1u);
  EXPECT_EQ(AutoUpdateSchedule::StartDelayMinutes(profile), 0u);
  // 2021-01-01 00:30 UTC is 01:30 local.
  EXPECT_EQ(AutoUpdateSchedule::FirstRunTime(profile), 1'609'459'200u + 5400u);
  EXPECT_EQ(inputs.shifts, (std::vector<int32_t>{60}));
  EXPECT_TRUE(Traced("Is need internet true"));
  EXPECT_TRUE(Traced("Schedule first start run time = 2021-01-01 01:30:00"));

  cProfileInfo pending;
  pending.scheduleMode = 2;
  // A second schedule is needed because the first has finished a run and would no longer report a
  // start delay.
  AutoUpdateSchedule fresh(inputs, &tracer);
  inputs.last_update = kNoTime;
  fresh.CustomizeUpdaterSchedule(pending);
  EXPECT_EQ(AutoUpdateSchedule::StartDelayMinutes(pending), 15u);
  EXPECT_TRUE(Traced("Updater OS start delay: 15"));
}

TEST_F(AutoUpdateScheduleTest, AScheduleOfTheUsersOwnGetsOnlyTheInternetNeed) {
  inputs.SetSources({{5, true}});
  cProfileInfo profile;
  profile.scheduleMode = 1;
  // Set beforehand so that the change to 0 can be seen. Source 5 is enabled, so the Internet is
  // not needed, and the copy in before shows that the other fields compared below stay as they
  // were.
  AutoUpdateSchedule::NeedsInternet(profile) = 1;
  cProfileInfo before;
  before.CopyFields(profile);
  schedule.CustomizeUpdaterSchedule(profile);
  EXPECT_EQ(AutoUpdateSchedule::NeedsInternet(profile), 0u);
  EXPECT_EQ(profile.scheduleType, before.scheduleType);
  EXPECT_EQ(AutoUpdateSchedule::FirstRunTime(profile), AutoUpdateSchedule::FirstRunTime(before));
  EXPECT_EQ(profile.words24[0], before.words24[0]);
  EXPECT_TRUE(Traced("Is need internet false"));
}

TEST_F(AutoUpdateScheduleTest, ReschedulingInvertsTheFlagAndWritesTheProfileBack) {
  inputs.profile.scheduleMode = 2;
  AutoUpdateSchedule::Flags(inputs.profile) = 1;
  // Before SetStarted the call returns without even reading the profile.
  schedule.RescheduleAutoUpdate();
  EXPECT_EQ(inputs.profile_reads, 0);
  schedule.SetStarted();
  schedule.RescheduleAutoUpdate();
  // The bit of value 4 is inverted in what is written: 1 becomes 5.
  EXPECT_EQ(inputs.writes, (std::vector<uint32_t>{5}));
  EXPECT_TRUE(Traced("RescheduleAutoUpdate"));

  inputs.updater_running = true;
  schedule.RescheduleAutoUpdate();
  EXPECT_TRUE(Traced("Rescheduling was postponed because updater running"));
  inputs.updater_running = false;

  inputs.read_result = static_cast<oru::result_t>(0x8000004C);
  schedule.RescheduleAutoUpdate();
  EXPECT_TRUE(Traced("Failed to query updater schedule, err = 0x8000004c"));
  inputs.read_result = 0;

  inputs.write_result = static_cast<oru::result_t>(0x80000040);
  schedule.RescheduleAutoUpdate();
  EXPECT_TRUE(Traced("Failed to set updater schedule, err = 0x80000040"));

  inputs.profile.scheduleMode = 1;
  schedule.RescheduleAutoUpdate();
  // The first write and the failed one were both attempted. The postponed call, the failed read
  // and the user's own schedule in mode 1 add none.
  EXPECT_EQ(inputs.writes.size(), 2u);
  const auto lines = tracer.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const MemoryTracer::Line& line) {
    return line.level == 300 && line.text.find("Failed to query updater schedule") != std::string::npos;
  }));
}

// The task manager customises a rescheduled profile before its write
// returns, and may ask the start guard meanwhile: every reschedule writes
// with no lock of the schedule held (a held one would deadlock here).
TEST_F(AutoUpdateScheduleTest, EveryRescheduleWritesWithNoLockOfTheScheduleHeld) {
  inputs.profile.scheduleMode = 2;
  inputs.os_start_delay = u"15";
  schedule.SetStarted();
  std::vector<uint32_t> customised_types;
  std::vector<oru::result_t> guarded;
  // Plays the task manager's part: it calls back into the schedule on the same thread, while the
  // reschedule is still waiting for its write to return.
  inputs.on_write = [&](cProfileInfo* written) {
    schedule.OnCustomizeSettings("Updater", written, 2);
    customised_types.push_back(written->scheduleType);
    guarded.push_back(schedule.CanStartUpdater("Updater", 1));
  };
  uint32_t record[8] = {};
  struct Case {
    const char* name;
    std::function<void()> reschedule;
  };
  // The resume has to stay first. It sets the resume time, and since the clock stands still, the
  // guard denies the start in the four later cases as well.
  const Case cases[] = {
      {"a resume", [&] { schedule.OnPowerSaveLeave(); }},
      {"a run's end", [&] { schedule.OnUpdaterRunFinished(); }},
      {"the bases type", [&] { schedule.OnBasesTypeChanged(record, 1); }},
      {"the profile's settings", [&] { schedule.OnProfileSettingsChanged("Updater"); }},
      {"a plain reschedule", [&] { schedule.RescheduleAutoUpdate(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    customised_types.clear();
    guarded.clear();
    c.reschedule();
    EXPECT_EQ(customised_types, (std::vector<uint32_t>{4}));
    // The resume of the first case still denies the start.
    EXPECT_EQ(guarded, (std::vector<oru::result_t>{kStartDenied}));
  }
  EXPECT_EQ(inputs.writes.size(), std::size(cases));
}

TEST_F(AutoUpdateScheduleTest, AnIdleUpdateIsNeededOnlyWhenAutomaticOverdueAndNotSavingBattery) {
  inputs.profile.scheduleMode = 1;
  // A result of 1 means that no idle update is needed, 0 that one is, and a negative result is the
  // failure of the profile read, passed on unchanged.
  EXPECT_EQ(schedule.IsIdleUpdateNeeded(), 1);
  EXPECT_TRUE(Traced("Idle update isn't needed: update schedule isn't automatic"));
  inputs.profile.scheduleMode = 2;
  inputs.on_battery = true;
  EXPECT_EQ(schedule.IsIdleUpdateNeeded(), 1);
  EXPECT_TRUE(Traced("Idle update isn't needed: working on battery"));
  inputs.on_battery = false;
  // With no update made so far one is due at once. An update only an hour old, as set next, is not
  // overdue under the double's settings.
  EXPECT_EQ(schedule.IsIdleUpdateNeeded(), 0);
  inputs.last_update = kStart - kHour;
  EXPECT_EQ(schedule.IsIdleUpdateNeeded(), 1);
  inputs.read_result = static_cast<oru::result_t>(0x8000004C);
  EXPECT_EQ(schedule.IsScheduleAuto(), static_cast<oru::result_t>(0x8000004C));
  EXPECT_EQ(schedule.IsIdleUpdateNeeded(), static_cast<oru::result_t>(0x8000004C));
}

TEST_F(AutoUpdateScheduleTest, EventsOfTheUpdaterRescheduleOnlyAfterTheStart) {
  inputs.profile.scheduleMode = 2;
  // The value traced for a bases-type event is the record's last word, here 42.
  uint32_t record[8] = {0, 0, 0, 0, 0, 0, 0, 42};
  const auto fire_all = [&] {
    schedule.OnBasesTypeChanged(record, 1);
    schedule.OnProfileSettingsChanged("Updater");
    schedule.OnPowerSaveLeave();
    schedule.OnUpdaterRunFinished();
  };
  fire_all();
  EXPECT_TRUE(inputs.writes.empty());
  schedule.SetStarted();
  fire_all();
  // Each of the four handlers writes once. The earlier round, fired before SetStarted, was dropped
  // and is not made up for.
  EXPECT_EQ(inputs.writes.size(), 4u);
  EXPECT_TRUE(Traced("OnBasesTypeChanged: 42"));
  EXPECT_TRUE(Traced("Updater settings changed"));
  EXPECT_TRUE(Traced("Update is finished"));
  EXPECT_EQ(schedule.GetNextAutoUpdateTime().second, 0u);

  tracer.ClearRecords();
  // Kind 3, a null record, a name in other letter case and a null name are each ignored, so the
  // number of writes stays at four.
  schedule.OnBasesTypeChanged(record, 3);
  schedule.OnBasesTypeChanged(nullptr, 1);
  schedule.OnProfileSettingsChanged("updater");
  schedule.OnProfileSettingsChanged(nullptr);
  EXPECT_EQ(inputs.writes.size(), 4u);
  EXPECT_FALSE(Traced("OnBasesTypeChanged: 42"));
}

TEST_F(AutoUpdateScheduleTest, OnlyAnUpdaterProfileInformationIsCustomised) {
  struct Case {
    const char* profile;
    bool profile_info;
    uint32_t kind;
    bool customised;
  };
  // All three conditions must hold: the exact name "Updater", an object that really is a
  // cProfileInfo, and kind 2. A new cProfileInfo has schedule type 2, which customising turns into
  // 4.
  const Case cases[] = {{"Updater", true, 2, true},   {"Updater", true, 1, false}, {"Updater", false, 2, false},
                        {"Updater2", true, 2, false}, {nullptr, true, 2, false}};
  for (const Case& c : cases) {
    cProfileInfo info;
    info.scheduleMode = 2;
    cProfileBase other;
    schedule.OnCustomizeSettings(c.profile, c.profile_info ? static_cast<cSerializable*>(&info) : &other, c.kind);
    EXPECT_EQ(info.scheduleType, c.customised ? 4u : 2u);
  }
  schedule.OnCustomizeSettings("Updater", nullptr, 2);
}

}  // namespace
