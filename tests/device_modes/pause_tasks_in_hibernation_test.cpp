#include "device_modes/pause_tasks_in_hibernation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device_modes/public/profile_fields.h"
#include "doubles/power_mode_fixture.h"
#include "win32/system/time_zone.h"

namespace device_modes {
namespace {

using Entries = std::vector<std::string>;
constexpr const char* kLogic = "PauseTasksInHibernation";

class PauseTasksInHibernationTest : public test::PowerModeFixture {
 protected:
  PauseTasksInHibernationTest() {
    product_platform::ILogic* made = nullptr;
    kPauseTasksInHibernationRegistration.creator(&made, setting.context);
    logic = static_cast<PauseTasksInHibernation*>(made);
    logic->AcquireDependencies();
    bl_lib::PowerSavingTaskList tasks;
    tasks.push_back(bl_lib::PowerSavingTask{oru::string8_t("updater"), 3, 1});
    logic->SetTaskTypesToSuppress(tasks);
    // State changes reach the manager only when delivered: its records of
    // stopped tasks stay to be resumed.
    ReportStates(belvok_host::StateReport::kAfterCall);
  }
  ~PauseTasksInHibernationTest() override {
    GoingToStop();
    Join();
    logic->Release();
  }

  bool Has(const std::string& text) const { return Traced(kLogic, text); }
  bool Resumed() const { return Has("Resume tasks after hibernation"); }
  // Asleep for `asleep_s`, then up for `up_s` before the wake-up is told.
  void Sleep(uint64_t asleep_s, uint64_t up_s) {
    Suspend();
    clock.Advance((asleep_s - up_s) * test::kSecondMs);
    uptime->Resume();
    clock.Advance(up_s * test::kSecondMs);
    power->Signal(&bl_lib::IPowerEvents::OnSystemWakedUp);
  }

  PauseTasksInHibernation* logic = nullptr;
};

TEST_F(PauseTasksInHibernationTest, TasksAreHeldFromTheSleepTo90SecondsOfUptime) {
  AddTask("Updater", "updater");
  AddTask("Updater2", "updater");
  loaded.root.Profiles().Update("Updater2",
                                [](belvok_host::TaskProfile& p) { ScheduleMode(p.schedule.info) = kScheduleModeOnce; });
  ASSERT_TRUE(ScheduledStart("updater", "Updater"));
  loaded.root.Profiles().DeliverStateChanges();

  Suspend();
  EXPECT_EQ(journal.Take(), (Entries{"dnx suspend", "power mode begin"}));
  EXPECT_EQ(scheduler.Enables(), (std::vector<bool>{false}));
  EXPECT_EQ(RequestedStates("Updater"), (std::vector<uint32_t>{4})) << "the running one is stopped";
  uint64_t rejected_at = 0;
  {
    win32::FILETIME now{};
    win32::GetSystemTimeAsFileTime(&now);
    rejected_at = win32::FileTimeToUint64(now);
  }
  EXPECT_FALSE(ScheduledStart("updater", "Updater2"));
  EXPECT_TRUE(ScheduledStart("ods", "Scan")) << "another type starts";

  clock.Advance(90 * test::kSecondMs);
  uptime->Resume();
  clock.Advance(30 * test::kSecondMs);
  power->Signal(&bl_lib::IPowerEvents::OnSystemWakedUp);
  EXPECT_TRUE(Has("Wait to resume tasks after hibernation"));
  RunJobsAside();
  clock.Advance(59 * test::kSecondMs);
  EXPECT_FALSE(Resumed());
  EXPECT_EQ(RequestedStates("Updater"), (std::vector<uint32_t>{4}));
  clock.Advance(1 * test::kSecondMs);
  Join();
  EXPECT_TRUE(Resumed());
  EXPECT_EQ(journal.Take(), (Entries{"dnx resume", "dnx notify", "power mode end"}));
  ASSERT_EQ(Requests("Updater").size(), 2u);
  EXPECT_EQ(Requests("Updater")[1].state, 1u);
  EXPECT_EQ(Requests("Updater")[1].delay, 0);
  ASSERT_EQ(Requests("Updater2").size(), 1u);
  EXPECT_EQ(Requests("Updater2")[0].state, 1u);
  EXPECT_EQ(Requests("Updater2")[0].delay, -1);
  // The refused start's time, as local seconds since 1970.
  win32::FILETIME utc{static_cast<win32::DWORD>(rejected_at), static_cast<win32::DWORD>(rejected_at >> 32)};
  win32::FILETIME local{};
  ASSERT_TRUE(win32::FileTimeToLocalFileTime(&utc, &local));
  const uint64_t seconds = win32::FileTimeToUint64(local) / 10'000'000 - 11'644'473'600;
  auto profile = loaded.root.Profiles().Find("Updater2");
  ASSERT_TRUE(profile);
  EXPECT_EQ(ScheduleStartTime(profile->schedule.info), seconds);
  EXPECT_EQ(scheduler.Enables(), (std::vector<bool>{false, true}));
}

TEST_F(PauseTasksInHibernationTest, ARefusedStartWithoutTheWordIsLost) {
  AddTask("Updater", "updater");
  Sleep(60, 10);
  EXPECT_FALSE(ScheduledStart("updater", "Updater", 0));
  RunJobsAside();
  clock.Advance(290 * test::kSecondMs);
  Join();
  EXPECT_TRUE(Resumed());
  EXPECT_TRUE(RequestedStates("Updater").empty()) << "lost until its schedule fires again";
}

TEST_F(PauseTasksInHibernationTest, TheDelayByTheTimeAsleep) {
  struct Case {
    const char* what;
    uint64_t asleep_s;
    uint64_t up_s;
    uint64_t resume_after_s;  // of uptime
  };
  const Case cases[] = {
      {"120 s asleep", 120, 30, 90},
      {"60 s asleep", 60, 10, 300},
      {"exactly 90 s asleep", 90, 5, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setting.tracer.ClearRecords();
    Sleep(c.asleep_s, c.up_s);
    RunJobsAside();
    clock.Advance((c.resume_after_s - c.up_s - 1) * test::kSecondMs);
    EXPECT_FALSE(Resumed());
    clock.Advance(1 * test::kSecondMs);
    Join();
    EXPECT_TRUE(Resumed());
  }
}

TEST_F(PauseTasksInHibernationTest, InputAfterTheSleepResumesDnxAtOnceAndTheTasksLater) {
  Sleep(120, 30);
  journal.Take();
  EXPECT_EQ(activities->OnUserActivity(0, 0, win32::GetTickCount()), 0);
  EXPECT_TRUE(Has("User activity detected after hibernation. Resuming DNX without delay"));
  EXPECT_EQ(journal.Take(), (Entries{"dnx resume", "dnx notify"}));
  EXPECT_EQ(Start("updater", "Updater", -1), 0) << "a service start is not held";
  EXPECT_FALSE(ScheduledStart("updater", "Updater")) << "scheduled tasks are still held";
  RunJobsAside();
  clock.Advance(60 * test::kSecondMs);
  Join();
  EXPECT_TRUE(Resumed());
  EXPECT_EQ(journal.Take(), (Entries{"power mode end"})) << "DNX was resumed already";
  EXPECT_TRUE(ScheduledStart("updater", "Updater"));
}

TEST_F(PauseTasksInHibernationTest, ASecondSleepOrTheStopEndsTheWaitWithoutResuming) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "second sleep");
    setting.tracer.ClearRecords();
    Sleep(120, 30);
    if (stop) {
      GoingToStop();
    } else {
      Suspend();
    }
    RunJobs();
    EXPECT_FALSE(Resumed());
    EXPECT_FALSE(ScheduledStart("updater", "Updater")) << "the mode stays on";
  }
}

TEST_F(PauseTasksInHibernationTest, WithoutUptimeTheFullDelayIsWaited) {
  uptime->Fail(oru::eNotFound);
  Sleep(120, 30);
  RunJobsAside();
  clock.Advance(89 * test::kSecondMs);
  EXPECT_FALSE(Resumed());
  clock.Advance(1 * test::kSecondMs);
  Join();
  EXPECT_TRUE(Resumed());
  EXPECT_TRUE(setting.HasLine(300, "bl\t[PauseTasksInHibernation]\tCannot get system uptime, err = 0x8000004c"));
}

TEST_F(PauseTasksInHibernationTest, TheEndOfTheWaitSwitchesTheSchedulerOnEvenWhenTheSleepLeftItAlone) {
  scheduler.SetAvailable(false);
  Sleep(120, 30);
  RunJobsAside();
  clock.Advance(60 * test::kSecondMs);
  Join();
  EXPECT_TRUE(Resumed());
  EXPECT_EQ(scheduler.Enables(), (std::vector<bool>{true})) << "not switched off at the sleep, switched on all the same";
}

// A wake-up told after the prepare-to-stop must not hold the stop for the
// resume's delay.
TEST_F(PauseTasksInHibernationTest, AWakeUpAfterTheStopWaitsForNothing) {
  GoingToStop();
  Sleep(120, 30);
  const size_t before = clock.PendingWaits();
  std::atomic<bool> done{false};
  jobs = std::thread([this, &done] {
    RunJobs();
    done = true;
  });
  while (!done && clock.PendingWaits() == before) std::this_thread::yield();
  const bool waited = !done;
  if (waited) clock.Advance(300 * test::kSecondMs);
  Join();
  EXPECT_FALSE(waited) << "the resume waited on its delay";
  EXPECT_FALSE(Resumed());
  EXPECT_FALSE(ScheduledStart("updater", "Updater")) << "the mode stays on";
}

}  // namespace
}  // namespace device_modes
