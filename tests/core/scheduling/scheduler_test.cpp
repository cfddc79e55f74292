#include "core/scheduling/scheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/framework_scheduler.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/fire_event.h"
#include "core/framework/message_dispatcher.h"
#include "core/scheduling/scheduler_time.h"
#include "doubles/event_bus.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/locator_answer.h"
#include "doubles/recording_core.h"
#include "oru_host/framework/host_scheduler.h"
#include "runtime/belvok_abi.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "win32/registry/registry.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace bl_lib {
namespace {

using belvok_host::BelvokRoot;
using belvok_host::SchedulerProbe;
using bv_oru::ScheduleParams;
using bv_oru::ScheduleRecord;
using product_platform::EventsDispatcher;
using product_platform::FiringIdOf;
using product_platform::SubscriptionIdOf;
using product_platform::test::EventBus;
using product_platform::test::LocatorAnswer;
using product_platform::test::RecordingCoreSetting;

constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
constexpr uint32_t kClass = 0x66A39C45;
constexpr uint64_t kUnitsPerSecond = 10'000'000;       // file time
constexpr uint64_t kBelvokUnitsPerSecond = 100'000'000;  // framework date-time
// 2021-07-01 12:00:00 UTC.
constexpr uint64_t kNow = 132'696'144'000'000'000;
// Local time is UTC + 2 h in the fixture's zone.
constexpr win32::LONG kBias = -120;

static_assert(FiringIdOf(bl::ISchedulerEvents::iid) == 0xEA91CCAF);
static_assert(SubscriptionIdOf(bl::ISchedulerEvents::iid) == 0x0D4AF591);

// A subscriber of the due-schedule event.
class ScheduleSink final : public oru::UncountedObjectImpl<bl::ISchedulerEvents> {
 public:
  void OnSchedule(uint32_t id) override {
    std::lock_guard lock(m_mutex);
    m_ids.push_back(id);
  }
  std::vector<uint32_t> Ids() const {
    std::lock_guard lock(m_mutex);
    return m_ids;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<uint32_t> m_ids;
};

class SchedulerLogicTest : public ::testing::Test {
 protected:
  SchedulerLogicTest() {
    zone.SetDefaultRules(win32::test::MakeTimeZoneRules(kBias, -60, {0, 0, 0, 0}, {0, 0, 0, 0}));
    zone.SetOffset(kBias, false);
    setting.core.SetConfigurationObject(root.ConfigurationObject().Ref());
    setting.locator.Provide(bl::IHostScheduler::iid, static_cast<bl::IHostScheduler*>(host.get()));
    bus[bl::ISchedulerEvents::iid]->Subscribe(&sink);
  }
  ~SchedulerLogicTest() override {
    if (logic != nullptr) logic->Release();
  }

  SchedulerLogic* Make() {
    product_platform::ILogic* made = nullptr;
    kSchedulerRegistration.creator(&made, setting.context);
    logic = static_cast<SchedulerLogic*>(made);
    return logic;
  }
  bl::IScheduler* Scheduler() { return static_cast<bl::IScheduler*>(Make()); }

  static std::string Line(const std::string& text) { return "bl\t[scheduler]\t" + text; }
  size_t Failures() const { return setting.Lines(300).size(); }

  // The framework scheduler as the host hands it out, for setting up and
  // reading back schedules behind the logic's back.
  belvok::ObjectRef* Framework() const { return probe.Object(); }
  oru::result_t Store(uint32_t class_id, uint32_t id, const ScheduleRecord& record, const ScheduleParams* params) {
    return belvok::ObjectOperation<belvok::SetScheduleOp>(Framework(), belvok::kOpSetSchedule)(Framework(), class_id,
                                                                                               id, &record, params);
  }
  oru::result_t Read(uint32_t class_id, uint32_t id, ScheduleRecord* record, ScheduleParams* params) {
    return belvok::ObjectOperation<belvok::GetScheduleOp>(Framework(), belvok::kOpGetSchedule)(Framework(), class_id,
                                                                                               id, record, params);
  }
  size_t FrameworkCalls(uint32_t slot) const {
    size_t n = 0;
    for (const auto& call : root.Calls(BelvokRoot::Table::Object)) n += call.self == Framework() && call.op == slot;
    return n;
  }
  // The framework's local date-time of a UTC file time in the fixture zone.
  static uint64_t Local(uint64_t utc) {
    return bv_oru::ToBelvokDateTime(utc - static_cast<int64_t>(kBias) * 60 * kUnitsPerSecond);
  }

  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  // Persistent schedules go to the registry: each test has its own.
  win32::MemoryRegistryStore registry;
  win32::ScopedRegistryStoreOverride registry_installed{registry};
  oru::test::LoadedBelvokRoot loaded;
  BelvokRoot& root = loaded.root;
  SchedulerProbe probe{root};
  product_platform::MessageDispatcher dispatcher{root.ConfigurationObject().Ref()};
  RecordingCoreSetting setting{&dispatcher};
  // Before the bus, which holds it while subscribed.
  ScheduleSink sink;
  EventBus bus{setting.locator,
               {IProductStartedEvents::iid, IProductGoingToStopEvents::iid, bl::ISchedulerEvents::iid}};
  oru::objptr_t<oru_host::HostScheduler> host = oru_host::HostScheduler::Create();
  SchedulerLogic* logic = nullptr;
};

// ---- record, interfaces, life ------------------------------------------------

TEST_F(SchedulerLogicTest, TheRecordNamesTheLogicItsInterfaceAndEvents) {
  const LogicRegistration& r = kSchedulerRegistration;
  auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> v;
    for (; ids != nullptr && *ids != 0; ++ids) v.push_back(*ids);
    return v;
  };
  EXPECT_EQ(r.clsid, 0x96227971u);
  EXPECT_EQ(list(r.exclusiveInterfaces), (std::vector<uint32_t>{0xD802FAB0}));
  EXPECT_EQ(list(r.subscribedEvents), (std::vector<uint32_t>{0xCDFA4100, 0x3483E482}));
  EXPECT_EQ(list(r.firedEvents), (std::vector<uint32_t>{0x7179329B}));
  EXPECT_NE(r.creator, nullptr);

  Make();
  void* raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(0xD802FAB0, &raw), 0);
  EXPECT_EQ(raw, static_cast<bl::IScheduler*>(logic));
  static_cast<bl::IScheduler*>(raw)->Release();
  EXPECT_EQ(static_cast<bl::IScheduler*>(raw)->MakeScheduleId("abc"), 0xCA6598D0u);
}

TEST_F(SchedulerLogicTest, StartUpDoneStartsTheHostSchedulerAndTheLastReleaseStopsIt) {
  Make();
  EXPECT_EQ(host->StartCalls(), 0u);
  product_platform::FireEvent(bus[IProductStartedEvents::iid], &IProductStartedEvents::OnProductStarted, true);
  product_platform::FireEvent(bus[IProductStartedEvents::iid], &IProductStartedEvents::OnProductStarted, false);
  EXPECT_EQ(host->StartCalls(), 1u);
  EXPECT_TRUE(host->Running());

  logic->Release();
  logic = nullptr;
  EXPECT_EQ(host->StopCalls(), 1u);
  EXPECT_FALSE(host->Running());
  EXPECT_TRUE(setting.HasLine(700, Line("Stopping oru scheduler... ")));
  EXPECT_TRUE(setting.HasLine(700, Line("Oru scheduler released. ")));
}

TEST_F(SchedulerLogicTest, PrepareToStopGivesTheSchedulerBackOnce) {
  bl::IScheduler* scheduler = Scheduler();
  EXPECT_TRUE(scheduler->IsAvailable());
  EXPECT_TRUE(scheduler->IsAvailable());
  EXPECT_EQ(probe.Outstanding(), 1u);
  root.ClearCalls();

  product_platform::FireEvent(bus[IProductGoingToStopEvents::iid], &IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_EQ(probe.Outstanding(), 0u);
  EXPECT_TRUE(setting.HasLine(700, Line("Releasing TM... ")));
  EXPECT_TRUE(setting.HasLine(700, Line("Releasing TM done.")));
  // The message class is unregistered for the configuration object first.
  const auto system = root.Calls(BelvokRoot::Table::System);
  ASSERT_FALSE(system.empty());
  EXPECT_EQ(system.front().op, 30u);
  EXPECT_EQ(system.front().args.at(0), kClass);
  EXPECT_EQ(system.front().args.at(1), reinterpret_cast<uintptr_t>(root.ConfigurationObject().Ref()));
  EXPECT_EQ(root.ConfigurationObject().CallCount(23), 1u);

  // A second prepare-to-stop has nothing to give back.
  product_platform::FireEvent(bus[IProductGoingToStopEvents::iid], &IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_EQ(root.ConfigurationObject().CallCount(23), 1u);
  EXPECT_EQ(setting.CountLine(Line("Releasing TM done.")), 1u);
}

// ---- without a framework scheduler ---------------------------------------------

TEST_F(SchedulerLogicTest, WithoutASchedulerEveryOperationTracesAndAnswersNotReady) {
  root.FailOperation(BelvokRoot::Table::Object, belvok::kOpGetServiceObject, static_cast<oru::result_t>(0x80000046));
  bl::IScheduler* scheduler = Scheduler();
  ScheduleRecord record;
  std::vector<bl::ScheduleInfo> list;
  const struct {
    const char* name;
    std::function<oru::result_t()> call;
  } kCases[] = {
      {"GetSchedule", [&] { return scheduler->GetSchedule(1, &record); }},
      {"Add", [&] { return scheduler->Add(1, &record, "name"); }},
      {"Remove", [&] { return scheduler->Remove(1); }},
      {"Enable", [&] { return scheduler->Enable(true); }},
      {"GetFrequency", [&] { return static_cast<oru::result_t>(scheduler->GetFrequency()); }},
      {"SetFrequency", [&] { return scheduler->SetFrequency(3); }},
      {"EnumerateSchedules", [&] { return scheduler->EnumerateSchedules(list); }},
      {"ChangeParameters", [&] { return scheduler->ChangeParameters(kClass, 1, 5); }},
      {"ChangeParameters default", [&] { return scheduler->ChangeParameters(kClass, 1); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t before = Failures();
    EXPECT_EQ(c.call(), kNotReady);
    ASSERT_EQ(Failures(), before + 1);
    const std::string line = setting.Lines(300).back();
    EXPECT_NE(line.find("platform/source/platform/source/logic/scheduler"), std::string::npos) << line;
    EXPECT_NE(line.find("GetScheduler(scheduler)"), std::string::npos) << line;
    EXPECT_NE(line.find("ORU_SUCCEEDED(_result)"), std::string::npos) << line;
  }
  EXPECT_TRUE(list.empty());
  const size_t before = Failures();
  EXPECT_FALSE(scheduler->IsAvailable());
  EXPECT_EQ(Failures(), before);
  EXPECT_EQ(probe.Outstanding(), 0u);
}

TEST_F(SchedulerLogicTest, WithoutAConfigurationObjectThereIsNoScheduler) {
  setting.core.SetConfigurationObject(nullptr);
  bl::IScheduler* scheduler = Scheduler();
  EXPECT_FALSE(scheduler->IsAvailable());
  EXPECT_EQ(scheduler->Remove(7), kNotReady);
  EXPECT_EQ(Failures(), 1u);
}

// ---- Add, Get, Remove ------------------------------------------------------------

TEST_F(SchedulerLogicTest, AddSetsANamedScheduleThatGetScheduleReadsBack) {
  bl::IScheduler* scheduler = Scheduler();
  const uint32_t id = scheduler->MakeScheduleId("Daily");
  {
    bl::Schedule schedule(id, "Daily");
    schedule.StartAt(kNow + 3600 * kUnitsPerSecond).SetRepeatPeriod(86400 * kUnitsPerSecond);
    EXPECT_EQ(scheduler->Add(schedule), 0);
  }
  ScheduleRecord record;
  ASSERT_EQ(scheduler->GetSchedule(id, &record), 0);
  EXPECT_EQ(record.schedule_class_id, kClass);
  EXPECT_EQ(record.schedule_id, id);
  EXPECT_EQ(record.start_time, Local(kNow + 3600 * kUnitsPerSecond));
  EXPECT_EQ(record.repeat_minutes, 1440u);
  EXPECT_EQ(record.enabled, 1u);
  EXPECT_EQ(bv_oru::WideToNarrowString(record.name), "Daily");

  // A name given to Add replaces the record's.
  EXPECT_EQ(scheduler->Add(id, &record, "Renamed"), 0);
  ScheduleRecord again;
  ASSERT_EQ(scheduler->GetSchedule(id, &again), 0);
  EXPECT_EQ(bv_oru::WideToNarrowString(again.name), "Renamed");
  EXPECT_EQ(Failures(), 0u);
}

TEST_F(SchedulerLogicTest, WhileTheCoreStopsOnlyPersistentRecordsAreSet) {
  bl::IScheduler* scheduler = Scheduler();
  setting.core.SetStopping(true);
  {
    bl::Schedule schedule(11, "transient");
    schedule.StartAfter(60 * kUnitsPerSecond);
    EXPECT_EQ(scheduler->Add(schedule), 1);
  }
  ScheduleParams not_a_record;
  EXPECT_EQ(scheduler->Add(12, &not_a_record, nullptr), 1);
  EXPECT_EQ(scheduler->Add(13, nullptr, nullptr), 1);
  // Nothing reached the framework: not even the scheduler was asked for.
  EXPECT_EQ(probe.Outstanding(), 0u);
  EXPECT_EQ(root.ConfigurationObject().CallCount(belvok::kOpGetServiceObject), 0u);
  {
    bl::Schedule schedule(14, "kept");
    schedule.StartAfter(60 * kUnitsPerSecond).MakePersistent();
    EXPECT_EQ(scheduler->Add(schedule), 0);
  }
  const auto schedules = probe.Schedules();
  ASSERT_EQ(schedules.size(), 1u);
  EXPECT_EQ(schedules[0].id, 14u);
  EXPECT_TRUE(schedules[0].persistent);
}

TEST_F(SchedulerLogicTest, NotFoundIsAnsweredWithoutATraceOtherFailuresWithOne) {
  bl::IScheduler* scheduler = Scheduler();
  ScheduleRecord record;
  EXPECT_EQ(scheduler->Remove(0x12345678), kNotFound);
  EXPECT_EQ(scheduler->GetSchedule(0x12345678, &record), kNotFound);
  EXPECT_EQ(Failures(), 0u);

  root.FailOperation(BelvokRoot::Table::Object, belvok::kOpRemoveSchedule, static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(scheduler->Remove(1), static_cast<oru::result_t>(0x80000046));
  ASSERT_EQ(Failures(), 1u);
  const std::string line = setting.Lines(300).back();
  EXPECT_NE(line.find("ORU_SUCCEEDED(rc) || rc == oru::eNotFound"), std::string::npos) << line;
  EXPECT_NE(line.find("result = false"), std::string::npos) << line;

  root.FailOperation(BelvokRoot::Table::Object, belvok::kOpSetScheduleEx, static_cast<oru::result_t>(0x80000041));
  EXPECT_EQ(scheduler->Add(1, &record, "x"), static_cast<oru::result_t>(0x80000041));
  ASSERT_EQ(Failures(), 2u);
  EXPECT_NE(setting.Lines(300).back().find("scheduler->SetScheduleEx(0x66a39c45, id, schedule, nullptr, name ? "
                                           "&cStrObjName : nullptr)"),
            std::string::npos);
}

TEST_F(SchedulerLogicTest, EnableAndFrequencyReachTheSchedulersProperties) {
  bl::IScheduler* scheduler = Scheduler();
  EXPECT_EQ(scheduler->Enable(false), 0);
  EXPECT_FALSE(probe.Enabled());
  EXPECT_EQ(scheduler->Enable(true), 0);
  EXPECT_TRUE(probe.Enabled());
  EXPECT_EQ(scheduler->SetFrequency(15), 0);
  EXPECT_EQ(probe.Frequency(), 15u);
  EXPECT_EQ(scheduler->GetFrequency(), 15u);

  root.FailOperation(BelvokRoot::Table::System, belvok::kOpSetBoolProperty, static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(scheduler->Enable(false), static_cast<oru::result_t>(0x80000046));
  EXPECT_NE(setting.Lines(300).back().find("scheduler->set_pgENABLED(isEnabled)"), std::string::npos);
  root.FailOperation(BelvokRoot::Table::System, belvok::kOpSetUint32Property, static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(scheduler->SetFrequency(1), static_cast<oru::result_t>(0x80000046));
  EXPECT_NE(setting.Lines(300).back().find("scheduler->set_pgFREQUENCY(frequency)"), std::string::npos);
  EXPECT_EQ(probe.Frequency(), 15u);
}

// ---- enumeration ---------------------------------------------------------------------

TEST_F(SchedulerLogicTest, EnumerateSchedulesListsEveryScheduleWithItsNextRunInUtc) {
  bl::IScheduler* scheduler = Scheduler();
  const uint64_t first = kNow + 600 * kUnitsPerSecond + 1234;  // a fraction of a second is kept
  const uint64_t second = kNow + 7200 * kUnitsPerSecond;
  {
    bl::Schedule a(0x20, "second");
    a.StartAt(second);
    bl::Schedule b(0x10, "first");
    b.StartAt(first);
    ASSERT_EQ(scheduler->Add(a), 0);
    ASSERT_EQ(scheduler->Add(b), 0);
  }
  ScheduleRecord other;
  other.next_run_time = Local(kNow + 60 * kUnitsPerSecond);
  ASSERT_EQ(Store(0x1000, 5, other, nullptr), 0);

  std::vector<bl::ScheduleInfo> list;
  EXPECT_EQ(scheduler->EnumerateSchedules(list), 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].class_id, 0x1000u);
  EXPECT_EQ(list[0].id, 5u);
  EXPECT_EQ(list[0].name, "");
  EXPECT_EQ(list[0].next_run_utc, kNow + 60 * kUnitsPerSecond);
  EXPECT_EQ(list[1].class_id, kClass);
  EXPECT_EQ(list[1].id, 0x10u);
  EXPECT_EQ(list[1].name, "first");
  EXPECT_EQ(list[1].next_run_utc, first);
  EXPECT_EQ(list[2].id, 0x20u);
  EXPECT_EQ(list[2].name, "second");
  EXPECT_EQ(list[2].next_run_utc, second);
  EXPECT_TRUE(setting.HasLine(700, Line("Found schedule, classId: 1721998405 id: 32 name: second nextRunTimeUTC: "
                                        "2021-07-01T14:00:00.000Z")));
  EXPECT_EQ(setting.CountContaining("Found schedule, classId: "), 3u);
}

// ---- ChangeParameters ---------------------------------------------------------------------

TEST_F(SchedulerLogicTest, ChangeParametersKeepsARepeatingScheduleInStepWithItsPeriod) {
  bl::IScheduler* scheduler = Scheduler();
  ASSERT_TRUE(scheduler->IsAvailable());
  constexpr uint32_t kShiftMs = 30'000;
  const uint64_t local_now = Local(kNow);
  const uint64_t shifted = Local(kNow + kShiftMs * uint64_t{10'000});
  constexpr uint64_t kHour = 3600 * kBelvokUnitsPerSecond;
  enum Period { kNone, kOneHour, kOnlyWord12, kTwoDaysThreeSeconds };
  const struct Case {
    const char* name;
    Period period;
    uint64_t next_run;
    uint64_t bound_time;
    uint64_t expected;
    uint64_t expected_bound;
  } kCases[] = {
      // D = 9000 s behind: k = 9000 / 3600 + 1 = 3.
      {"behind by two and a half periods", kOneHour, local_now - 9000 * kBelvokUnitsPerSecond, 0, shifted - 3 * kHour,
       0},
      {"exactly now: k = 1", kOneHour, local_now, 0, shifted - kHour, 0},
      {"ahead: k = 1", kOneHour, local_now + 5 * kHour, 0, shifted - kHour, 0},
      {"behind by one second under a period", kOneHour, local_now - kHour + kBelvokUnitsPerSecond, 0,
       shifted - kHour, 0},
      {"behind by a whole period: k = 2", kOneHour, local_now - kHour, 0, shifted - 2 * kHour, 0},
      {"two days three seconds, behind by one period", kTwoDaysThreeSeconds,
       local_now - (2 * 86400 + 3) * kBelvokUnitsPerSecond, 0, shifted - 2 * (2 * 86400 + 3) * kBelvokUnitsPerSecond,
       0},
      {"not repeating", kNone, local_now - 9000 * kBelvokUnitsPerSecond, 0, shifted, 0},
      {"period only in word 12", kOnlyWord12, local_now - 9000 * kBelvokUnitsPerSecond, 0, shifted, 0},
      {"a further time before the new start follows it", kNone, local_now, local_now - kHour, shifted, shifted},
      {"a further time after it stays", kNone, local_now, shifted + kHour, shifted, shifted + kHour},
  };
  uint32_t id = 100;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ++id;
    ScheduleRecord record;
    record.next_run_time = c.next_run;
    record.start_time = c.next_run;
    record.bound_time = c.bound_time;
    record.enabled = 1;
    record.repeat_minutes = 60;
    record.words20_26[3] = 9;
    record.words28_31[0] = 9;
    record.run_after_start_delay = 27;
    if (c.period == kOneHour) record.period_hours = 1;
    if (c.period == kOnlyWord12) record.period_word12 = 1;
    if (c.period == kTwoDaysThreeSeconds) {
      record.period_days = 2;
      record.period_seconds = 3;
    }
    record.name.assign_cp_minus12("moved");
    ScheduleParams params;
    params.word6 = 66;
    params.text.assign_cp_minus12("block");
    ASSERT_EQ(Store(0x4242, id, record, &params), 0);

    EXPECT_EQ(scheduler->ChangeParameters(0x4242, id, kShiftMs), 0);
    ScheduleRecord changed;
    ScheduleParams kept;
    ASSERT_EQ(Read(0x4242, id, &changed, &kept), 0);
    EXPECT_EQ(changed.next_run_time, c.expected);
    EXPECT_EQ(changed.start_time, c.expected);
    EXPECT_EQ(changed.bound_time, c.expected_bound);
    EXPECT_EQ(changed.repeat_minutes, 0u);
    EXPECT_EQ(changed.words20_26[3], 0u);
    EXPECT_EQ(changed.words28_31[0], 0u);
    EXPECT_EQ(changed.run_after_start_delay, 27u);
    EXPECT_EQ(bv_oru::WideToNarrowString(changed.name), "moved");
    EXPECT_EQ(kept.word6, 66u);
    EXPECT_EQ(bv_oru::WideToNarrowString(kept.text), "block");
  }
  EXPECT_TRUE(setting.HasLine(
      700, Line("Change schedule parameters, classId: 16962 Id: 101 timeshift: 30000 params found: yes")));
  EXPECT_TRUE(setting.HasLine(700, Line("Time shift seconds: 3600")));
  EXPECT_TRUE(setting.HasLine(700, Line("Time shift seconds: 172803")));
  EXPECT_EQ(setting.CountContaining("Time shift seconds: "), 6u);
  EXPECT_EQ(Failures(), 0u);
}

TEST_F(SchedulerLogicTest, ChangeParametersWritesAScheduleWithoutBlockBackWithoutOne) {
  bl::IScheduler* scheduler = Scheduler();
  ASSERT_TRUE(scheduler->IsAvailable());
  ScheduleRecord record;
  record.next_run_time = Local(kNow);
  ASSERT_EQ(Store(kClass, 9, record, nullptr), 0);
  EXPECT_EQ(scheduler->ChangeParameters(kClass, 9), 0);
  ScheduleRecord changed;
  ASSERT_EQ(Read(kClass, 9, &changed, nullptr), 0);
  EXPECT_EQ(changed.next_run_time, Local(kNow + 10 * kUnitsPerSecond));
  ScheduleParams none;
  EXPECT_EQ(Read(kClass, 9, nullptr, &none), belvok::kScheduleNotFound);
  EXPECT_TRUE(setting.HasLine(
      700, Line("Change schedule parameters, classId: 1721998405 Id: 9 timeshift: 10000 params found: no")));
}

TEST_F(SchedulerLogicTest, ChangeParametersOfAMissingScheduleChangesNothing) {
  bl::IScheduler* scheduler = Scheduler();
  ASSERT_TRUE(scheduler->IsAvailable());
  root.ClearCalls();
  EXPECT_EQ(scheduler->ChangeParameters(kClass, 77, 1000), kNotFound);
  EXPECT_EQ(FrameworkCalls(belvok::kOpRemoveSchedule), 0u);
  EXPECT_EQ(FrameworkCalls(belvok::kOpSetSchedule), 0u);
  EXPECT_TRUE(probe.Schedules().empty());
}

TEST_F(SchedulerLogicTest, ChangeParametersKeepsTheScheduleWhenTheArithmeticFails) {
  bl::IScheduler* scheduler = Scheduler();
  ASSERT_TRUE(scheduler->IsAvailable());
  // A period that would move the start before the year 1.
  ScheduleRecord record;
  record.period_days = 0xFFFFFFFF;
  record.next_run_time = 1;
  ASSERT_EQ(Store(kClass, 4, record, nullptr), 0);
  root.ClearCalls();
  EXPECT_EQ(scheduler->ChangeParameters(kClass, 4, 0), static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(FrameworkCalls(belvok::kOpRemoveSchedule), 0u);
  ScheduleRecord unchanged;
  ASSERT_EQ(Read(kClass, 4, &unchanged, nullptr), 0);
  EXPECT_EQ(unchanged.next_run_time, 1u);
}

// ---- due schedules ---------------------------------------------------------------------------

TEST_F(SchedulerLogicTest, ADueScheduleFiresTheEventWithItsId) {
  bl::IScheduler* scheduler = Scheduler();
  const uint32_t id = scheduler->MakeScheduleId("Hourly");
  {
    bl::Schedule schedule(id, "Hourly");
    schedule.StartAfter(90 * kUnitsPerSecond);
    ASSERT_EQ(scheduler->Add(schedule), 0);
  }
  clock.Advance(89'000);
  EXPECT_TRUE(sink.Ids().empty());
  clock.Advance(1'000);
  EXPECT_EQ(sink.Ids(), std::vector<uint32_t>{id});
  clock.Advance(3'600'000);
  EXPECT_EQ(sink.Ids(), std::vector<uint32_t>{id});

  // The framework's message itself, with any id.
  EXPECT_EQ(root.Deliver(root.Object(), kClass, 0xABCDEF01), 0);
  EXPECT_EQ(sink.Ids(), (std::vector<uint32_t>{id, 0xABCDEF01}));
}

TEST_F(SchedulerLogicTest, AScheduleWaitingForTheInternetFiresOnceWhenTheHostGoesOnline) {
  bl::IScheduler* scheduler = Scheduler();
  probe.SetInternetAvailable(false);
  for (int i = 0; i < 2; ++i) {
    bl::Schedule schedule(0x6C39F479, "CheckNewDumps");
    schedule.StartAfter(0).WaitForInternet();
    ASSERT_EQ(scheduler->Add(schedule), 0);
  }
  clock.Advance(3'600'000);
  EXPECT_TRUE(sink.Ids().empty());
  size_t held = 0;
  for (const auto& view : probe.Schedules()) held += view.id == 0x6C39F479u ? 1 : 0;
  EXPECT_EQ(held, 1u) << "the second add replaced the first";
  probe.SetInternetAvailable(true);
  EXPECT_EQ(sink.Ids(), std::vector<uint32_t>{0x6C39F479});
  clock.Advance(3'600'000);
  EXPECT_EQ(sink.Ids(), std::vector<uint32_t>{0x6C39F479});
}

TEST_F(SchedulerLogicTest, NothingFiresWhileTheCoreStops) {
  bl::IScheduler* scheduler = Scheduler();
  {
    bl::Schedule schedule(5, "persistent");
    schedule.StartAfter(60 * kUnitsPerSecond).MakePersistent();
    ASSERT_EQ(scheduler->Add(schedule), 0);
  }
  setting.core.SetStopping(true);
  clock.Advance(60'000);
  EXPECT_EQ(root.Deliver(root.Object(), kClass, 5), 0);
  EXPECT_TRUE(sink.Ids().empty());
  setting.core.SetStopping(false);
  EXPECT_EQ(root.Deliver(root.Object(), kClass, 5), 0);
  EXPECT_EQ(sink.Ids(), std::vector<uint32_t>{5});
}

TEST_F(SchedulerLogicTest, AReleasedLogicHearsNoMoreMessages) {
  Make();
  logic->Release();
  logic = nullptr;
  EXPECT_EQ(root.Deliver(root.Object(), kClass, 5), 0);
  EXPECT_TRUE(sink.Ids().empty());
}

}  // namespace
}  // namespace bl_lib
