#include "device_modes/memory_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/recording_timer.h"
#include "oru_host/life_cycle_components.h"
#include "oru_host/notification_components.h"
#include "oru_host/timer.h"
#include "runtime/exception.h"
#include "win32/call_log.h"
#include "win32/clock.h"
#include "win32/system_modules.h"
#include "win32/working_set.h"

namespace device_modes {
namespace {

constexpr uint64_t kMinuteMs = 60'000;

class MemoryManagerTest : public ::testing::Test {
 protected:
  MemoryManagerTest() {
    win32::SetWorkingSetSizeForTests(100'000);
    setting.locator.Provide(ITimer::iid, static_cast<ITimer*>(&timer));
    setting.locator.Provide(system_services::ISystemUptime::iid, uptime.get());
    setting.locator.Provide(bl_lib::IPowerEventsSubscription::iid, power.get());
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    // Up for an hour already.
    uptime->Resume();
    clock.Advance(60 * kMinuteMs);
  }
  ~MemoryManagerTest() override {
    if (logic != nullptr) {
      GoingToStop();
      logic->Release();
    }
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
    win32::SetWorkingSetSizeForTests(std::nullopt);
  }

  void Make() {
    product_platform::ILogic* made = nullptr;
    kMemoryManagerRegistration.creator(&made, setting.context);
    logic = static_cast<MemoryManager*>(made);
  }
  // The edition's configuration.
  void Configure() {
    logic->PerformWarmup(false);
    logic->SetPeriodicTrimInterval(3600000, false);
  }
  void DelayedStart() {
    product_platform::FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  }
  void GoingToStop() {
    product_platform::FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid],
                                &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }
  void TaskFinished(const char16_t* type) {
    cProfileBase profile;
    profile.sType.assign_utf16(type);
    profile.state = 0xA0;
    product_platform::FireEvent(bus[ITmProfileStoppedEvents::iid], &ITmProfileStoppedEvents::OnTmMessage, &profile);
  }
  void WakeUp() {
    uptime->Resume();
    power->Signal(&bl_lib::IPowerEvents::OnSystemWakedUp);
  }
  size_t Trims() const { return calls.Count("SetProcessWorkingSetSize"); }
  bool Has(uint32_t level, const std::string& text) const { return setting.HasLine(level, "bl\t[memman]\t" + text); }
  std::vector<std::string> TimerOps() const {
    std::vector<std::string> ops;
    for (const auto& c : timer.Calls()) ops.push_back(c.op);
    return ops;
  }
  // The careful trim after the delayed start, its flush run.
  void Loaded() {
    DelayedStart();
    clock.Advance(45'000);
    pool.RunAll();
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_installed{clock};
  win32::ScopedCallLog calls;
  oru::test::LoadedBelvokRoot loaded;  // the task records' texts
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  oru::test::RecordingTimer timer{host_timer.get()};
  oru::objptr_t<oru_host::SystemUptimeHost> uptime = oru_host::SystemUptimeHost::Create();
  oru::objptr_t<oru_host::PowerEventsSource> power = oru_host::PowerEventsSource::Create();
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator,
                                       {bl_lib::IDelayedStartupEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
                                        ITmProfileStoppedEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  MemoryManager* logic = nullptr;
};

TEST_F(MemoryManagerTest, TheEditionsConfigurationTrimsFlushesAndArmsTheHourlyCheck) {
  Make();
  Configure();
  DelayedStart();
  clock.Advance(44'999);
  EXPECT_EQ(Trims(), 0u);
  clock.Advance(1);
  EXPECT_TRUE(Has(700, "TrimActivePages"));
  EXPECT_EQ(calls.Count("SetProcessWorkingSetSize -1 -1"), 1u);
  EXPECT_FALSE(Has(700, "RollbackMostUsedActivePages")) << "no warm-up";
  pool.RunAll();
  EXPECT_EQ(calls.Count("ZwSetSystemInformation 80 3"), 1u);
  EXPECT_TRUE(Has(700, "The limit for WS size is 140000"));
  EXPECT_EQ(TimerOps(), (std::vector<std::string>{"Set 45000", "SetRepeated 3600000"}));
  // The hourly check: within the limit nothing is trimmed, beyond it once.
  clock.Advance(60 * kMinuteMs);
  EXPECT_EQ(Trims(), 1u);
  win32::SetWorkingSetSizeForTests(140'000);
  clock.Advance(60 * kMinuteMs);
  EXPECT_EQ(Trims(), 1u) << "a size equal to the limit is not trimmed";
  win32::SetWorkingSetSizeForTests(140'001);
  clock.Advance(60 * kMinuteMs);
  EXPECT_EQ(Trims(), 2u);
}

TEST_F(MemoryManagerTest, ATrimmingIntervalFromTheEnvironmentTrimsEveryTick) {
  environment.SetVariable(u"WorkingSetTrimmingInterval", u"120000");
  Make();
  Configure();
  Loaded();
  EXPECT_TRUE(Has(700, "SetPeriodicTrimInterval, periodicTrimInterval = 120000, forceTrim = yes"));
  EXPECT_EQ(TimerOps().back(), "SetRepeated 120000");
  const size_t before = Trims();
  clock.Advance(2 * kMinuteMs);
  clock.Advance(2 * kMinuteMs);
  EXPECT_EQ(Trims(), before + 2) << "below the limit, forced";
}

TEST_F(MemoryManagerTest, FinishedTasksTrimUnlessTheSystemWokeUpRecently) {
  struct Case {
    const char16_t* type;
    uint64_t after_wakeup_min;
    size_t trims_at_once;
    size_t trims_10s_later;
  };
  const Case cases[] = {
      {u"updater", 5, 0, 0},
      {u"ods", 20, 1, 0},
      {u"updater", 20, 1, 1},
      {u"UnwantedProductDiscoveryTaskType", 11, 1, 0},
      {u"gui", 20, 0, 0},
  };
  Make();
  Configure();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type)));
    WakeUp();
    clock.Advance(c.after_wakeup_min * kMinuteMs);
    calls.Clear();
    TaskFinished(c.type);
    EXPECT_EQ(Trims(), c.trims_at_once);
    clock.Advance(10'000);
    EXPECT_EQ(Trims(), c.trims_at_once + c.trims_10s_later);
  }
}

TEST_F(MemoryManagerTest, AWakeUpWarmsUpOnlyWithTheProductFolder) {
  Make();
  WakeUp();
  clock.Advance(30'000);
  EXPECT_TRUE(Has(700, "RollbackMostUsedActivePages"));
  EXPECT_TRUE(Has(500, "No warm-up: the product folder is not known"));
  EXPECT_EQ(Trims(), 0u) << "a wake-up only warms up";
}

TEST_F(MemoryManagerTest, ConstructionNeedsTheNativeCallsAndTheHostsInterfaces) {
  {
    win32::ScopedSystemExportRemoval removed(u"ntdll.dll", "ZwSetSystemInformation");
    try {
      Make();
      FAIL() << "made";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.line(), 98u);
      EXPECT_EQ(e.result(), 127);
    }
  }
  setting.locator.Provide(system_services::ISystemUptime::iid, nullptr);
  EXPECT_THROW(Make(), oru::GetInterfaceException);
  logic = nullptr;
}

TEST_F(MemoryManagerTest, GoingToStopCancelsTheFourTimers) {
  Make();
  Configure();
  Loaded();
  GoingToStop();
  const auto calls_made = timer.Calls();
  std::vector<oru::IRunnable*> cancelled;
  for (const auto& c : calls_made) {
    if (c.op == "CancelAndWait") cancelled.push_back(c.runnable);
  }
  EXPECT_EQ(cancelled.size(), 4u);
  const size_t before = Trims();
  clock.Advance(120 * kMinuteMs);
  EXPECT_EQ(Trims(), before);
  logic->Release();
  logic = nullptr;
}

}  // namespace
}  // namespace device_modes
