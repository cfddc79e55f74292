#include "diagnostics/startup_mode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/product_data_doubles.h"
#include "doubles/scheduler_double.h"
#include "oru_host/simulations/diagnostics_components.h"
#include "oru_host/framework/life_cycle_components.h"
#include "runtime/belvok_abi.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "doubles/record_ids.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace diagnostics {
namespace {

using bl_lib::IDelayedStartupEvents;
using bl_lib::IHostServiceControl;
using bl_lib::IProductGoingToStopEvents;
using bl_lib::IProductSettingsChangedEvents;
using bl_lib::IProductSettingsSetEvents;
using product_platform::FireEvent;
using product_platform::ThreadPoolImpl;

constexpr oru::result_t kRefused = static_cast<oru::result_t>(0x80000045);
constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
constexpr uint64_t kUnitsPerSecond = 10'000'000;

std::string Line(const std::string& text) { return "bl\t[StartupMode]\t" + text; }

class StartupModeTest : public ::testing::Test {
 protected:
  StartupModeTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.core.SetThreadPool(ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(bl_lib::IProductState::iid, &states);
    setting.core.Provide(bl_lib::IProductSyncData::iid, &sync);
    setting.locator.Provide(IHostServiceControl::iid, static_cast<IHostServiceControl*>(service.get()));
    setting.locator.Provide(IHipsServiceStateController::iid, static_cast<IHipsServiceStateController*>(hips.get()));
    product_platform::ILogic* made = nullptr;
    kStartupModeRegistration.creator(&made, setting.context);
    logic = static_cast<StartupMode*>(made);
    logic->AcquireDependencies();
  }
  ~StartupModeTest() override {
    pool.DropAll();
    logic->Release();
    setting.core.SetThreadPool(nullptr);
  }

  // Settings records with the autostart value `auto_start`.
  cBLSettings& Settings(uint32_t auto_start) {
    records.emplace_back(std::make_unique<cBLSettings>());
    records.back()->word12 = auto_start;
    return *records.back();
  }
  void Change(uint32_t from, uint32_t to) {
    sync.settings().word12 = to;  // the product's copy is updated before the event
    const cSerializable* before = &Settings(from);
    const cSerializable* after = &Settings(to);
    FireEvent(bus[IProductSettingsChangedEvents::iid], &IProductSettingsChangedEvents::OnSettingsChanged, before,
              after);
  }
  void Applied(uint32_t auto_start) {
    const cBLSettings* settings = &Settings(auto_start);
    FireEvent(bus[IProductSettingsSetEvents::iid], &IProductSettingsSetEvents::OnSettingsSet, settings);
  }
  void Scheduled(uint32_t id) { FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, id); }
  void DelayedStart() { FireEvent(bus[IDelayedStartupEvents::iid], &IDelayedStartupEvents::OnDelayedStartup); }
  void GoingToStop() {
    FireEvent(bus[IProductGoingToStopEvents::iid], &IProductGoingToStopEvents::OnProductGoingToStop);
  }
  // The logic's own lines, without the framework's bookkeeping.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level <= 700 && line.text.find("\tAsync execution #") == std::string::npos) lines.push_back(line.text);
    }
    return lines;
  }

  // UTC, without daylight saving.
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{
      setting.locator,
      {IDelayedStartupEvents::iid, IProductGoingToStopEvents::iid, IProductSettingsSetEvents::iid,
       IProductSettingsChangedEvents::iid, bl::ISchedulerEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  bl::test::SchedulerDouble scheduler;
  bl_lib::test::ProductStateDouble states;
  bl_lib::test::ProductSyncDataDouble sync;
  oru::objptr_t<oru_host::LifeCycleHost> service = oru_host::LifeCycleHost::Create();
  oru::objptr_t<oru_host::HipsControlHost> hips = oru_host::HipsControlHost::Create();
  std::vector<std::unique_ptr<cBLSettings>> records;
  StartupMode* logic = nullptr;
};

TEST_F(StartupModeTest, TheRecordRequiresTheSchedulerAndTheProductStateAndSubscribesFiveEvents) {
  const product_platform::LogicRegistration& r = kStartupModeRegistration;
  EXPECT_EQ(r.clsid, 0xCE747BC1u);
  ASSERT_NE(r.requiredInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.requiredInterfaces), (bl_test::Ids{0xD802FAB0, 0x6353DAEC}));
  ASSERT_NE(r.subscribedEvents, nullptr);
  const std::vector<uint32_t> expected = {0xBD759B4F, 0x3483E482, 0xA6711ADA, 0x7974AD5F, 0x7179329B};
  std::vector<uint32_t> events;
  for (const uint32_t* e = r.subscribedEvents; *e != 0; ++e) events.push_back(*e);
  EXPECT_EQ(events, expected);
  for (const uint32_t e : expected) EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  EXPECT_EQ(setting.core.Lookups(bl::IScheduler::iid), 1u) << "fetched once at the start";
  EXPECT_EQ(setting.core.Lookups(bl_lib::IProductState::iid), 1u);
}

TEST_F(StartupModeTest, AChangeFromOnToOffRaisesTheFlagSetsHipsAndUpdatesTheServiceAsynchronously) {
  Change(1, 0);
  EXPECT_EQ(states.Journal(), std::vector<std::string>{"set ProductNotAutoRun 1"});
  EXPECT_EQ(hips->OfflineControls(), std::vector<bool>{false});
  EXPECT_EQ(Lines(), std::vector<std::string>{Line("Hips offline control is set to false")});
  EXPECT_EQ(service->AutoStartCalls(), 0u) << "the service is set on the asynchronous execution";
  ASSERT_EQ(pool.KeptCount(), 1u);

  pool.RunAll();
  EXPECT_EQ(service->AutoStartModes(), std::vector<bool>{false});
  EXPECT_EQ(Lines(), (std::vector<std::string>{Line("Hips offline control is set to false"),
                                               Line("Updating startup mode, autostart (false)"),
                                               Line("Updating startup mode succeeded")}));
  EXPECT_EQ(scheduler.Removes(), std::vector<uint32_t>{0x84A7B93E}) << "the success cancels a retry";
  EXPECT_TRUE(scheduler.Adds().empty());
  EXPECT_EQ(sync.Locks(), 1u);
  EXPECT_EQ(sync.WriterLocks(), 0u);
  EXPECT_EQ(sync.Held(), 0u);

  // Back on: the flag is cleared.
  Change(0, 1);
  pool.RunAll();
  EXPECT_EQ(states.Journal(), (std::vector<std::string>{"set ProductNotAutoRun 1", "reset ProductNotAutoRun"}));
  EXPECT_EQ(service->AutoStartModes(), (std::vector<bool>{false, true}));
  EXPECT_EQ(hips->OfflineControls(), (std::vector<bool>{false, true}));
}

TEST_F(StartupModeTest, AnUnchangedValueDoesNothingAtAll) {
  for (const uint32_t value : {0u, 1u, 7u}) {
    Change(value, value);
  }
  EXPECT_EQ(pool.KeptCount(), 0u);
  EXPECT_TRUE(states.Journal().empty());
  EXPECT_TRUE(hips->OfflineControls().empty());
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(sync.Locks(), 0u);
  // Records that are not the product's settings are not looked at.
  cTaskSettings task;
  FireEvent(bus[IProductSettingsChangedEvents::iid], &IProductSettingsChangedEvents::OnSettingsChanged,
            static_cast<const cSerializable*>(&task), static_cast<const cSerializable*>(&Settings(1)));
  EXPECT_EQ(pool.KeptCount(), 0u);
}

TEST_F(StartupModeTest, ARefusedChangeIsRetriedEveryMinuteUntilItSucceeds) {
  service->FailAutoStartMode(2, kRefused);
  Change(0, 1);
  pool.RunAll();
  const std::string refused =
      "zad_platform/src/bl_lib/logic/startup_mode:45(serviceControl->SetAutoStartMode(autoStart)),"
      "(ORU_SUCCEEDED(_result)) failed: result = 0x80000045";
  ASSERT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_EQ(setting.Lines(300)[0].rfind(Line(refused), 0), 0u) << setting.Lines(300)[0];
  ASSERT_EQ(scheduler.Adds().size(), 1u);
  const auto added = scheduler.Adds()[0];
  EXPECT_EQ(added.id, 0x84A7B93Eu);
  EXPECT_EQ(added.name, "UpdStartup");
  EXPECT_EQ(added.start_time, bv_oru::ToBelvokDateTime(kNow + 60 * kUnitsPerSecond)) << "the zone is UTC";
  EXPECT_EQ(added.period_seconds, 60u);
  EXPECT_EQ(added.word10, 0u);
  EXPECT_EQ(added.persistent, 0u);
  EXPECT_TRUE(scheduler.Removes().empty());

  // The schedule's runs: the second refusal waits another minute, the next
  // attempt succeeds and removes the schedule.
  setting.tracer.ClearRecords();
  Scheduled(0x84A7B93E);
  EXPECT_EQ(setting.Lines(300).size(), 2u);
  EXPECT_EQ(setting.CountLine(Line("Updating startup mode failed (0x80000045), waiting another minute...")), 1u);
  EXPECT_TRUE(scheduler.Removes().empty());
  Scheduled(0x84A7B93E);
  EXPECT_EQ(setting.CountLine(Line("Updating startup mode succeeded")), 1u);
  EXPECT_EQ(setting.Lines(300).size(), 2u);
  EXPECT_EQ(scheduler.Removes(), std::vector<uint32_t>{0x84A7B93E});
  EXPECT_EQ(service->AutoStartModes(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(scheduler.Adds().size(), 1u) << "the schedule runs on; it is not added again";
  EXPECT_EQ(pool.KeptCount(), 0u) << "schedule runs are synchronous";
}

TEST_F(StartupModeTest, OtherSchedulesAreIgnored) {
  for (const uint32_t id : {0u, 0x84A7B93Fu, 0x84A7B94Au}) Scheduled(id);
  EXPECT_EQ(service->AutoStartCalls(), 0u);
  EXPECT_TRUE(scheduler.Removes().empty());
  EXPECT_TRUE(Lines().empty());
}

TEST_F(StartupModeTest, SettingsAppliedRaiseTheFlagOnlyWithoutAutostart) {
  Applied(1);
  EXPECT_TRUE(states.Journal().empty());
  Applied(0);
  EXPECT_EQ(states.Journal(), std::vector<std::string>{"set ProductNotAutoRun 1"});
  EXPECT_EQ(hips->OfflineControls(), (std::vector<bool>{true, false}));
  EXPECT_EQ(service->AutoStartCalls(), 0u) << "the applied settings do not touch the service";
  EXPECT_EQ(pool.KeptCount(), 0u);
}

TEST_F(StartupModeTest, TheDelayedStartUpdatesOnceWithoutRetry) {
  sync.settings().word12 = 0;
  service->FailAutoStartMode(1, kRefused);
  DelayedStart();
  EXPECT_TRUE(logic->started());
  pool.RunAll();
  EXPECT_EQ(service->AutoStartModes(), std::vector<bool>{false});
  EXPECT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_TRUE(scheduler.Adds().empty());
  EXPECT_TRUE(scheduler.Removes().empty());
}

TEST_F(StartupModeTest, AStopRemovesTheRetryAndMakesOneLastAttempt) {
  // Before the delayed start the first removal is skipped.
  GoingToStop();
  EXPECT_EQ(scheduler.Removes(), std::vector<uint32_t>{0x84A7B93E});
  EXPECT_EQ(service->AutoStartCalls(), 1u);
  EXPECT_EQ(Lines().front(), Line("PerformScheduledUpdate"));
  EXPECT_EQ(setting.CountLine(Line("Call UpdateStartupMode on StartupMode::PerformScheduledUpdate")), 1u);
  EXPECT_FALSE(logic->started());

  // After it both removals run; not found counts as removed.
  scheduler.Clear();
  DelayedStart();
  pool.RunAll();
  scheduler.SetRemoveResult(oru::eNotFound);
  EXPECT_EQ(logic->PerformScheduledUpdate(), 0);
  EXPECT_EQ(scheduler.Removes(), (std::vector<uint32_t>{0x84A7B93E, 0x84A7B93E}));
  EXPECT_EQ(service->AutoStartCalls(), 3u);

  // A removal that fails otherwise ends it there.
  scheduler.SetRemoveResult(kNotReady);
  EXPECT_EQ(logic->PerformScheduledUpdate(), kNotReady);
  EXPECT_EQ(service->AutoStartCalls(), 3u);
}

TEST_F(StartupModeTest, WithoutServiceControlTheUpdateFailsTracedAndIsRetried) {
  setting.locator.Provide(IHostServiceControl::iid, nullptr);
  setting.locator.SetMissingResult(static_cast<oru::result_t>(0x8000004C));
  EXPECT_EQ(logic->UpdateStartupMode(), static_cast<oru::result_t>(0x8000004C));
  EXPECT_TRUE(setting.HasLine(
      300, Line("zad_platform/src/bl_lib/logic/startup_mode:43(oru::GetInterface(GetServiceLocator(), "
                "serviceControl.Ref())),(ORU_SUCCEEDED(_result)) failed: result = 0x8000004c (Not found)")))
      << (setting.Lines(300).empty() ? "" : setting.Lines(300)[0]);
  Change(1, 0);
  pool.RunAll();
  EXPECT_EQ(scheduler.Adds().size(), 1u);
}

TEST_F(StartupModeTest, WithoutHipsTheControlIsSkippedSilentlyAndItsRefusalIsTraced) {
  setting.locator.Provide(IHipsServiceStateController::iid, nullptr);
  Change(1, 0);
  EXPECT_EQ(states.Journal().size(), 1u);
  EXPECT_TRUE(Lines().empty());

  setting.locator.Provide(IHipsServiceStateController::iid, static_cast<IHipsServiceStateController*>(hips.get()));
  hips->Refuse(kRefused);
  Change(0, 1);
  EXPECT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_EQ(setting.CountContaining("Hips offline control is set to"), 0u);
  EXPECT_EQ(pool.KeptCount(), 2u) << "the handler went on";
}

TEST_F(StartupModeTest, AFailingStateWriterIsTracedAndTheRestGoesOn) {
  states.FailCreateWriter(kRefused);
  Change(1, 0);
  EXPECT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_EQ(hips->OfflineControls(), std::vector<bool>{false});
  EXPECT_EQ(pool.KeptCount(), 1u);
}

}  // namespace
}  // namespace diagnostics
