/*
 * Drives the IPM statistics logic from outside, through its registration record, the events it
 * subscribes to and its public record methods. The creator makes it, AcquireDependencies connects
 * it, and the initialization event makes it ready and adds the flushing schedule. From then on a
 * record passes the readiness and permission checks, becomes text, enters the cache and goes to
 * the simulated component. The stop event removes the schedule and makes later records vanish.
 * Clock, time zone, scheduler and event bus are doubles, so the times are exact and events fire on
 * demand.
 */
#include "statistics/ipm_statistics_logic.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/scheduler_double.h"
#include "oru_host/simulations/ipm_component_simulation.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/belvok_text.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace statistics::ipm {
namespace {

using product_platform::FireEvent;

// Counted in steps of 100 ns, so one second is 10,000,000 of them.
constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
constexpr const char* kPrefix = "bl\t[ipm_stat]\t";

// Answers each question with a settable result and keeps the asked ids in order. The tests use 0
// for permitted, 1 for refused and a negative code for a failed check.
class PermissionCheckerDouble : public oru::UncountedObjectImpl<licensing::agreements::IPermissionChecker> {
 public:
  oru::result_t IsPermitted(uint32_t id) override {
    std::lock_guard lock(m_mutex);
    asked.push_back(id);
    return answer;
  }
  std::mutex m_mutex;
  oru::result_t answer = 0;
  std::vector<uint32_t> asked;

 protected:
  // The checker is a plain member of the fixture, so releasing it must not delete it.
  void DeleteThis() override {}
};

// The logic is made and connected but not yet initialized; a test that needs it ready calls
// Initialize itself.
class IpmStatisticsLogicTest : public ::testing::Test {
 protected:
  IpmStatisticsLogicTest() {
    host.Provide(oru::IJsonStorageFactory2::iid, json.get());
    host.Provide(oru::IStorageSerializerFactory::iid, serializers.get());
    loaded.root.SetHostLocator(&host);
    loaded.root.SetTraceOutput(1000, [this](uint32_t level, std::string_view line) {
      std::lock_guard hold(root_lines_lock);
      root_lines.push_back(std::to_string(level) + " " + std::string(line));
    });
    // The services have to be in place before the creator runs, since it throws when the
    // permission checker is missing.
    setting.locator.Provide(licensing::agreements::IPermissionChecker::iid, &checker);
    setting.locator.Provide(IMetaInfoProvider::iid, meta.get());
    ProvideReceiver(true);
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    product_platform::ILogic* made = nullptr;
    kIpmStatisticsRegistration.creator(&made, setting.context);
    // The downcast holds because this registration's creator makes an IpmStatisticsLogic. The
    // pointer carries a reference that the destructor gives back.
    logic = static_cast<IpmStatisticsLogic*>(made);
    logic->AcquireDependencies();
  }
  // Runs before the members are destroyed, so the logic can still reach the checker, scheduler and
  // locator while it is released.
  ~IpmStatisticsLogicTest() override { logic->Release(); }

  // Passing null withdraws the receiver, which lets a test take it away and bring it back while
  // the logic is running.
  void ProvideReceiver(bool present) {
    setting.locator.Provide(::ipm::IIpmStatisticsReceiver::iid,
                            present ? static_cast<::ipm::IIpmComponent*>(component.get()) : nullptr);
  }
  void Initialize() {
    FireEvent(bus[bl_lib::IInitializationEvents::iid], &bl_lib::IInitializationEvents::OnInitialization,
              static_cast<void*>(nullptr));
  }
  void Stopping() {
    FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }
  void Scheduled(uint32_t id) { FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, id); }
  // Sets the timeout, in seconds, only in the new settings; the old ones stay as constructed.
  void TimeoutChanged(uint32_t timeout) {
    cBLSettings before;
    cBLSettings after;
    after.word128 = timeout;
    FireEvent(bus[bl_lib::IProductSettingsChangedEvents::iid], &bl_lib::IProductSettingsChangedEvents::OnSettingsChanged,
              static_cast<const cSerializable*>(&before), static_cast<const cSerializable*>(&after));
  }
  // Keeps the logic's own lines of one level, without their common prefix. Searching backwards
  // from position 0 can only match at the start, so this is a test for a prefix.
  std::vector<std::string> Lines(uint32_t level) const {
    std::vector<std::string> lines;
    for (const auto& line : setting.tracer.Lines())
      if (line.level == level && line.text.rfind(kPrefix, 0) == 0) lines.push_back(line.text.substr(strlen(kPrefix)));
    return lines;
  }

  // Zone and clock, each followed by its override, come first so that they are in force before the
  // logic exists and until after it is gone.
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  product_platform::test::LogicTestSetting setting;
  // Must exist before the constructor body runs AcquireDependencies, where the logic finds the
  // event sources to subscribe to.
  product_platform::test::EventBus bus{
      setting.locator,
      {bl_lib::IProductStateEvents::iid, bl_lib::IProductGoingToStopEvents::iid, bl_lib::IProductSettingsSetEvents::iid,
       bl_lib::IProductSettingsChangedEvents::iid, bl::ISchedulerEvents::iid, bl_lib::IInitializationEvents::iid}};
  oru::objptr_t<oru_host::MetaInfoProvider> meta = oru_host::MetaInfoProvider::Create();
  oru::objptr_t<oru_host::JsonStorageFactory> json = oru_host::JsonStorageFactory::Create();
  oru::objptr_t<oru_host::StorageSerializerFactory> serializers = oru_host::StorageSerializerFactory::Create(meta.get());
  oru::test::FakeServiceLocator host;
  oru::objptr_t<oru_host::IpmComponentSimulation> component = oru_host::IpmComponentSimulation::Create(&setting.locator);
  PermissionCheckerDouble checker;
  bl::test::SchedulerDouble scheduler;
  std::mutex root_lines_lock;
  std::vector<std::string> root_lines;
  IpmStatisticsLogic* logic = nullptr;
};

TEST_F(IpmStatisticsLogicTest, TheRecordNamesItsInterfacesAndEvents) {
  const product_platform::LogicRegistration& r = kIpmStatisticsRegistration;
  // The id lists end with a zero; a null list reads as empty.
  const auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  EXPECT_EQ(r.clsid, 0xB6A39A02u);
  EXPECT_EQ(list(r.requiredInterfaces), std::vector<uint32_t>{0xD802FAB0});
  EXPECT_EQ(list(r.publishedInterfaces), std::vector<uint32_t>{0x53CCADE6});
  const std::vector<uint32_t> events{0xA38EC48C, 0x3483E482, 0xA6711ADA, 0x7974AD5F, 0x7179329B, 0x0CFFE8A9};
  EXPECT_EQ(list(r.subscribedEvents), events);
  // The one sink is the fixture's logic, so this also proves that it subscribed exactly once to
  // each event the record names.
  for (const uint32_t e : events) EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  // These are the ids the logic passes to the permission checker, one for each kind of record.
  EXPECT_EQ(LicenseNotificationStatisticsId(), 0xFD49709Eu);
  EXPECT_EQ(ApplicationButtonStatisticsId(), 0x7AA59017u);
  EXPECT_EQ(ContentReadStatisticsId(), 0x46792E81u);
}

TEST_F(IpmStatisticsLogicTest, WithoutACheckerTheLogicIsNotMade) {
  // The fixture's logic was made while the checker was there. The second call of the creator looks
  // it up again and must fail.
  setting.locator.Provide(licensing::agreements::IPermissionChecker::iid, nullptr);
  product_platform::ILogic* made = nullptr;
  EXPECT_THROW(kIpmStatisticsRegistration.creator(&made, setting.context), oru::GetInterfaceException);
}

TEST_F(IpmStatisticsLogicTest, BeforeTheNotificationEventsAreRefused) {
  // A record that comes too early gets the same answer as a refused one, 1, and is not cached. The
  // trace at level 300 gives the real reason, the one at 700 the general refusal.
  EXPECT_EQ(logic->ApplicationButtonShow(oru::string8_t("c"), oru::string8_t("b")), 1);
  EXPECT_EQ(logic->cache().Size(), 0u);
  const auto failures = Lines(300);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find(":250(m_isInited.load(std::memory_order_acquire)),(bool) failed: result = false"
                             "Statistics gathering isn't ready"),
            std::string::npos)
      << failures[0];
  EXPECT_EQ(Lines(700), std::vector<std::string>{"IPM ApplicationButton statistic gathering is disallowed"});
}

TEST_F(IpmStatisticsLogicTest, AfterInitEachTextGoesToTheComponentAlone) {
  Initialize();
  EXPECT_EQ(Lines(700).back(), "ipm statistics initialization finished");
  const auto adds = scheduler.Adds();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].id, 0xEBE67C6Au);
  EXPECT_EQ(adds[0].name, "IpmUIStatFlushing");
  EXPECT_EQ(adds[0].period_seconds, 1800u);
  // The first run is one period after now: 1800 s are 18,000,000,000 steps, which makes it 12:30.
  // With another zone the expected value would shift.
  EXPECT_EQ(adds[0].start_time, bv_oru::ToBelvokDateTime(kNow + 1800ull * 10'000'000)) << "the zone is UTC";

  EXPECT_EQ(logic->LicenseNotificationShow(1, oru::string8_t("c1")), 0);
  oru::types::vector_t<oru::string8_t> ids;
  ids.push_back(oru::string8_t("a"));
  EXPECT_EQ(logic->ContentRead(ids), 0);
  EXPECT_EQ(logic->ApplicationButtonClick(oru::string8_t("c2"), oru::string8_t("b2")), 0);
  // Three records give three calls, so nothing waits for a batch or for the schedule. The received
  // texts have lost their outer braces.
  EXPECT_EQ(component->ReceiveStatisticsCalls(), 3u);
  EXPECT_EQ(component->ReceivedStatistics(),
            (std::vector<std::string>{
                "\"ActionButtonId\":\"\",\"Action\":\"Show\",\"RegionName\":\"Balloon\",\"ContentId\":\"c1\"",
                "\"Contents\":[\"a\"]", "\"ActionButtonId\":\"b2\",\"Action\":\"Click\",\"ContentId\":\"c2\""}));
  // The permission is asked anew for each record, in the order of the calls.
  EXPECT_EQ(checker.asked, (std::vector<uint32_t>{0xFD49709E, 0x46792E81, 0x7AA59017}));
  EXPECT_EQ(logic->cache().Size(), 0u);
}

TEST_F(IpmStatisticsLogicTest, ARefusedKindIsNotMade) {
  Initialize();
  // A plain refusal and a failed check both answer 1 to the caller. They differ in the trace: the
  // failed check adds a line at level 300 with its code.
  checker.answer = 1;
  EXPECT_EQ(logic->LicenseNotificationClick(2, oru::string8_t("c"), oru::string8_t("b")), 1);
  EXPECT_EQ(Lines(700).back(), "IPM LicenseNotification statistic gathering is disallowed");
  checker.answer = static_cast<oru::result_t>(0x80000046);
  EXPECT_EQ(logic->ContentRead(oru::types::vector_t<oru::string8_t>()), 1);
  EXPECT_EQ(Lines(300), std::vector<std::string>{"IsFeatureAllowed error 0x80000046"});
  EXPECT_EQ(component->ReceiveStatisticsCalls(), 0u);
}

TEST_F(IpmStatisticsLogicTest, WithoutAComponentTheEventAnswersTheFailureAndTheTextsWait) {
  Initialize();
  ProvideReceiver(false);
  // The sender's exception does not reach the caller; it comes back as a negative result, distinct
  // from the 1 of a refusal. The text was cached before the sending failed, so it is not lost.
  const oru::result_t rc = logic->ApplicationButtonShow(oru::string8_t("c"), oru::string8_t("b"));
  EXPECT_LT(rc, 0);
  EXPECT_EQ(logic->cache().Size(), 1u);
  EXPECT_EQ(Lines(300).size(), 1u);
  EXPECT_NE(Lines(300)[0].find("ipm_stat_sender(24)"), std::string::npos) << Lines(300)[0];
  ProvideReceiver(true);
  // The schedule event flushes what is waiting without a new record: one call, one text, empty
  // cache.
  Scheduled(0xEBE67C6A);
  EXPECT_EQ(component->ReceiveStatisticsCalls(), 1u);
  EXPECT_EQ(component->ReceivedStatistics().size(), 1u);
  EXPECT_EQ(logic->cache().Size(), 0u);
  EXPECT_EQ(Lines(700).back(), "IPM statistics has been sent, rc: 0x00000000");
}

TEST_F(IpmStatisticsLogicTest, AfterPrepareToStopEventsAreDropped) {
  Initialize();
  Stopping();
  EXPECT_EQ(scheduler.Removes(), std::vector<uint32_t>{0xEBE67C6A});
  // Stopping runs the same flush as the schedule, hence the wording. The cache was empty, so the
  // component gets no call.
  EXPECT_EQ(Lines(700).back(), "IPM UI statistics flushed by timeout");
  // The caller sees success, though the text is neither cached nor sent.
  EXPECT_EQ(logic->ApplicationButtonShow(oru::string8_t("c"), oru::string8_t("b")), 0);
  EXPECT_EQ(logic->cache().Size(), 0u);
  EXPECT_EQ(component->ReceiveStatisticsCalls(), 0u);
  EXPECT_EQ(checker.asked.size(), 1u) << "the check still runs";
}

TEST_F(IpmStatisticsLogicTest, TheSameTimeoutAddsNoScheduleAndAnotherAppliesIt) {
  Initialize();
  // Equals the period set at initialization, so the schedule is left alone. With 600 the logic
  // adds again, giving two entries in total.
  TimeoutChanged(1800);
  EXPECT_EQ(scheduler.Adds().size(), 1u);
  TimeoutChanged(600);
  ASSERT_EQ(scheduler.Adds().size(), 2u);
  EXPECT_EQ(scheduler.Adds()[1].period_seconds, 600u);
  EXPECT_EQ(Lines(700).back(), "Apply settings: IpmUIStatFlushing with timeout = 600 seconds");
}

TEST_F(IpmStatisticsLogicTest, AProductStateChangeIsTraced) {
  bl_lib::StateList now;
  bl_lib::StateList before;
  // Fired without Initialize and with two lists left as constructed: the trace depends neither on
  // readiness nor on a difference between the lists.
  FireEvent(bus[bl_lib::IProductStateEvents::iid], &bl_lib::IProductStateEvents::OnProductStateChanged,
            static_cast<const bl_lib::StateList&>(now), static_cast<const bl_lib::StateList&>(before));
  EXPECT_EQ(Lines(700), std::vector<std::string>{"OnProductStateChanged: status is changed"});
}

}  // namespace
}  // namespace statistics::ipm
