#include "diagnostics/display_usage_watcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/recording_timer.h"
#include "doubles/user_activities_double.h"
#include "oru_host/framework/timer.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "doubles/record_ids.h"
#include "win32/system/clock.h"
#include "win32/processes/power.h"

namespace diagnostics {
namespace {

using bl_lib::IDelayedStartupEvents;
using Activity = oru::test::UserActivitiesDouble::Activity;

constexpr win32::DWORD kDisplayOn = win32::ES_DISPLAY_REQUIRED | win32::ES_CONTINUOUS;

std::string Line(const std::string& text) { return "bl\t[uin.DisplayUsageWatcher]\t" + text; }
Activity Report(bool in_use) { return Activity{0xFFFFFFFE, 0xFFFFFFFF, 1, in_use}; }

class DisplayUsageWatcherTest : public ::testing::Test {
 protected:
  DisplayUsageWatcherTest() {
    win32::SetExecutionState(std::nullopt);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(ITimer::iid, static_cast<ITimer*>(&timer));
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(IUserActivities::iid, &activities);
    product_platform::ILogic* made = nullptr;
    kDisplayUsageWatcherRegistration.creator(&made, setting.context);
    logic = static_cast<DisplayUsageWatcher*>(made);
    logic->AcquireDependencies();
  }
  ~DisplayUsageWatcherTest() override {
    Destroy();
    pool.DropAll();
    setting.core.SetThreadPool(nullptr);
    win32::SetExecutionState(std::nullopt);
  }

  void Destroy() {
    if (logic != nullptr) logic->Release();
    logic = nullptr;
  }
  void DelayedStart() { product_platform::FireEvent(bus[IDelayedStartupEvents::iid], &IDelayedStartupEvents::OnDelayedStartup); }
  // One poll period passes; the reports planned meanwhile run.
  void Minute() {
    clock.Advance(60'000);
    pool.RunAll();
  }
  size_t Changes(int value) const {
    return setting.CountLine(Line("Display usage state changed to: " + std::to_string(value)));
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_installed{clock};
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator, {IDelayedStartupEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  oru::test::RecordingTimer timer{host_timer.get()};
  oru::test::UserActivitiesDouble activities;
  DisplayUsageWatcher* logic = nullptr;
};

TEST_F(DisplayUsageWatcherTest, TheRecordRequiresTheUserActivitiesAndSubscribesTheDelayedStart) {
  const product_platform::LogicRegistration& r = kDisplayUsageWatcherRegistration;
  EXPECT_EQ(r.clsid, 0x567C601Du);
  ASSERT_NE(r.requiredInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.requiredInterfaces), (bl_test::Ids{0x27F18228}));
  ASSERT_NE(r.subscribedEvents, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.subscribedEvents), (bl_test::Ids{0xBD759B4F}));
  EXPECT_EQ(bus.Sinks(IDelayedStartupEvents::iid), 1u);
  EXPECT_EQ(setting.core.Lookups(IUserActivities::iid), 1u);
}

TEST_F(DisplayUsageWatcherTest, TheDelayedStartArmsAMinutePollThatReportsEachChangeOnce) {
  DelayedStart();
  EXPECT_TRUE(setting.HasLine(700, Line("Updatable configuration changed, untracked activity mask0x0")));
  EXPECT_EQ(timer.Ops(), std::vector<std::string>{"SetRepeated 60000"});
  EXPECT_EQ(host_timer->ArmedCount(), 1u);

  win32::SetExecutionState(kDisplayOn);
  clock.Advance(59'999);
  EXPECT_EQ(Changes(1), 0u) << "the first poll comes after one period";
  for (int poll = 0; poll < 3; ++poll) Minute();
  EXPECT_EQ(Changes(1), 1u);
  EXPECT_EQ(activities.Activities(), std::vector<Activity>{Report(true)});

  win32::SetExecutionState(win32::ES_SYSTEM_REQUIRED | win32::ES_CONTINUOUS);
  Minute();
  Minute();
  EXPECT_EQ(Changes(0), 1u);
  EXPECT_EQ(activities.Activities(), (std::vector<Activity>{Report(true), Report(false)}));
}

TEST_F(DisplayUsageWatcherTest, AFailingPowerQueryCountsAsNotInUse) {
  DelayedStart();
  Minute();
  EXPECT_TRUE(activities.Activities().empty()) << "the state starts as not in use";
  win32::SetExecutionState(kDisplayOn);
  Minute();
  win32::SetExecutionState(std::nullopt);
  Minute();
  EXPECT_EQ(activities.Activities(), (std::vector<Activity>{Report(true), Report(false)}));
}

TEST_F(DisplayUsageWatcherTest, TheReportRunsOnTheAsynchronousExecution) {
  DelayedStart();
  win32::SetExecutionState(kDisplayOn);
  clock.Advance(60'000);
  EXPECT_EQ(Changes(1), 1u);
  EXPECT_TRUE(activities.Activities().empty());
  EXPECT_EQ(pool.KeptCount(), 1u);
  pool.RunAll();
  EXPECT_EQ(activities.Activities(), std::vector<Activity>{Report(true)});
}

TEST_F(DisplayUsageWatcherTest, AnUntrackedMaskReportsFalseAtOnceAndArmsNothing) {
  logic->OnUpdatableConfigurationChanged(0x3);
  EXPECT_TRUE(setting.HasLine(700, Line("Updatable configuration changed, untracked activity mask0x3")));
  EXPECT_EQ(activities.Activities(), std::vector<Activity>{Report(false)});
  EXPECT_TRUE(timer.Ops().empty());
  EXPECT_EQ(pool.KeptCount(), 0u);

  // An armed poll stays armed.
  DelayedStart();
  logic->OnUpdatableConfigurationChanged(0x1);
  EXPECT_EQ(timer.Ops(), std::vector<std::string>{"SetRepeated 60000"});
  EXPECT_EQ(host_timer->ArmedCount(), 1u);
}

TEST_F(DisplayUsageWatcherTest, TheDelayedStartWhileStoppingDoesNothing) {
  setting.core.SetStopping(true);
  DelayedStart();
  EXPECT_TRUE(timer.Ops().empty());
  EXPECT_EQ(setting.CountContaining("Updatable configuration changed"), 0u);
  EXPECT_TRUE(activities.Activities().empty());
}

TEST_F(DisplayUsageWatcherTest, DestructionCancelsThePollAndWaits) {
  DelayedStart();
  const oru::IRunnable* armed = timer.Calls().at(0).runnable;
  Destroy();
  const auto calls = timer.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].op, "CancelAndWait");
  EXPECT_EQ(calls[1].runnable, armed);
  EXPECT_EQ(host_timer->ArmedCount(), 0u);
  win32::SetExecutionState(kDisplayOn);
  clock.Advance(120'000);
  EXPECT_TRUE(activities.Activities().empty());
}

TEST_F(DisplayUsageWatcherTest, ArmingAgainReplacesThePoll) {
  DelayedStart();
  DelayedStart();
  const auto calls = timer.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].op, "CancelAndWait");
  EXPECT_EQ(calls[2].runnable, calls[0].runnable);
  EXPECT_EQ(host_timer->ArmedCount(), 1u);
  win32::SetExecutionState(kDisplayOn);
  Minute();
  EXPECT_EQ(Changes(1), 1u) << "one poll only";
}

TEST_F(DisplayUsageWatcherTest, WithoutATimerNothingIsArmedAndTheFailureIsTraced) {
  setting.locator.Provide(ITimer::iid, nullptr);
  DelayedStart();
  EXPECT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_TRUE(timer.Ops().empty());
  Destroy();
}

}  // namespace
}  // namespace diagnostics
