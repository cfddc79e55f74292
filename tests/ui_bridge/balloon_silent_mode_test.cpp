/*
 * Drives the balloon silent mode logic through its registration record and checks the one-hour
 * quiet period: how it begins, survives stops, suspends and clock changes, and ends for good. The
 * fixture supplies doubles for the scheduler, storage, balloon queue and power events, then fires
 * product and schedule events through a bus. State passes from one logic instance to the next only
 * through MemoryStorage, so a test imitates a restart by dropping the logic and making another. A
 * manual clock supplies the time, which lets exact start times and delays be compared.
 */
#include "ui_bridge/balloon_silent_mode.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/balloon_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/record_ids.h"
#include "doubles/scheduler_double.h"
#include "runtime/belvok_abi.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace ui_bridge {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;

// Times here count 100-nanosecond ticks, 10,000,000 to the second. kNow is a whole number of
// seconds (13,253,932,800), so dividing it by kSecond loses nothing.
constexpr uint64_t kSecond = 10000000;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kNow = 132'539'328'000'000'000ull;

std::string Line(const std::string& text) { return "bl\t[Balloon silent]\t" + text; }

// Values kept in memory for the storage's life: every logic made over it
// sees what an earlier one wrote.
class MemoryStorage final : public oru::UncountedObjectImpl<bl::IPersistentStorage> {
 public:
  // The mutex is recursive because Set locks it again: a caller already holding Lock() on the same
  // thread would otherwise block itself.
  class Value final : public oru::ObjectImpl<bl::IPersistentValue> {
   public:
    explicit Value(oru::variant_t initial) : m_value(std::move(initial)) {}
    void Lock() override { m_mutex.lock(); }
    bool TryLock() override { return m_mutex.try_lock(); }
    void Unlock() override { m_mutex.unlock(); }
    oru::result_t Set(const oru::variant_t& value) override {
      std::lock_guard lock(m_mutex);
      // Failure codes have the top bit set and are negative as a signed result: 0x80070070 is
      // refused here, while sOk lets the write through.
      if (refuse < 0) return refuse;
      m_value = value;
      return oru::sOk;
    }
    // What a store the disk refuses answers; the value stays as it was.
    oru::result_t refuse = oru::sOk;
    const oru::variant_t& Get() override { return m_value; }

   private:
    ~Value() override = default;
    std::recursive_mutex m_mutex;
    oru::variant_t m_value;
  };

  void Lock() override {}
  bool TryLock() override { return true; }
  void Unlock() override {}
  // The initial value counts only when the name is first asked for. Later calls return the same
  // object with whatever was written since, which is how a new logic finds the state of an earlier
  // one.
  bl::IPersistentValue* GetValue(const std::string& node, const std::string& name, const oru::variant_t& initial,
                                 bool) override {
    std::lock_guard lock(m_mutex);
    auto& slot = m_values[node + "\\" + name];
    if (!slot) slot = oru::objptr_t<Value>(new Value(initial));
    // The temporary pointer's own reference is handed to the caller, who must release it; the map
    // keeps its own.
    return oru::objptr_t<Value>(slot).detach();
  }
  bl::IPersistentStructure* GetStructure(const std::string&, const std::string&, const oru::anydescrptr_holder_t<>&,
                                         bool) override {
    return nullptr;
  }
  // Throws std::out_of_range for a name that GetValue has not been asked for yet, so the value
  // must exist before a test sets its refusal.
  Value& At(const std::string& name) {
    std::lock_guard lock(m_mutex);
    return *m_values.at("BalloonSilentMode\\" + name);
  }
  // T has to be the type the logic stores: int32_t for the mode, int64_t for the two times in
  // seconds.
  template <class T>
  T Read(const std::string& name) {
    std::lock_guard lock(m_mutex);
    return m_values.at("BalloonSilentMode\\" + name)->Get().template get<T>();
  }

 protected:
  // The storage is a plain member of the fixture, so dropping references must not delete it.
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::map<std::string, oru::objptr_t<Value>> m_values;
};

class SilentEndedDouble final : public oru::UncountedObjectImpl<bl_lib::IBalloonSilentModeEvents> {
 public:
  void OnSilentModeEnded() override { ++ended; }
  uint32_t ended = 0;

 protected:
  void DeleteThis() override {}
};

// Everything the logic looks up is provided in the constructor, before Make() can create one. The
// destructor drops the logic in its body, while the doubles it refers to are still alive.
class BalloonSilentModeTest : public ::testing::Test {
 protected:
  BalloonSilentModeTest() {
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    setting.core.Provide(bl_lib::IBalloonQueue::iid, &balloons);
    setting.locator.Provide(bl_lib::IPowerEventsSubscription::iid, &power);
    // The end event is counted from the bus, as an outside subscriber would see it.
    bus[bl_lib::IBalloonSilentModeEvents::iid]->Subscribe(static_cast<bl_lib::IBalloonSilentModeEvents*>(&ended));
  }
  ~BalloonSilentModeTest() override { Drop(); }

  void Make(const char16_t* variable = u"1") {
    Drop();
    // Checks left by an earlier logic are cleared, so what a test finds in the queue was put there
    // by the new one.
    balloons.drop_checks.clear();
    // Null leaves the environment as it is, which means unset only as long as no earlier Make()
    // gave a value.
    if (variable != nullptr) environment.SetVariable(u"BalloonSilent", variable);
    product_platform::ILogic* made = nullptr;
    kBalloonSilentModeRegistration.creator(&made, setting.context);
    logic = static_cast<BalloonSilentMode*>(made);
    logic->AcquireDependencies();
  }
  void Drop() {
    if (logic != nullptr) logic->Release();
    // Cleared so that a second Drop(), such as the destructor's, does not release the same
    // reference twice.
    logic = nullptr;
  }
  void Started() { product_platform::FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted, true); }
  void Stop() {
    product_platform::FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid],
                                &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }
  void Scheduled(uint32_t id) {
    product_platform::FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, id);
  }
  bool Dropped() {
    bl_lib::BalloonInfo balloon;
    return balloons.DropBalloon(balloon);
  }
  // The delay of the last schedule added, from now.
  uint64_t LastDelay() {
    // The value returned is the start time given to the scheduler, a point in time and not a span,
    // so the tests compare it with At(). EXPECT_FALSE does not stop the function, hence the second
    // check before back().
    const auto adds = scheduler.Adds();
    EXPECT_FALSE(adds.empty());
    return adds.empty() ? 0 : adds.back().start_time;
  }
  // Counts from the clock's present reading: compare before advancing the clock, or the expected
  // time moves along with it.
  uint64_t At(uint64_t delay) { return bv_oru::ToBelvokDateTime(clock.SystemTimeAsFileTime() + delay); }

  // The zone and the clock are declared ahead of the overrides that refer to them, so the
  // overrides are undone first on destruction.
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeEnvironment environment;
  SilentEndedDouble ended;
  LogicTestSetting setting{nullptr, &environment};
  EventBus bus{setting.locator,
               {bl_lib::IProductStartedEvents::iid, bl_lib::IProductGoingToStopEvents::iid, bl::ISchedulerEvents::iid,
                bl_lib::IBalloonSilentModeEvents::iid}};
  bl::test::SchedulerDouble scheduler;
  MemoryStorage storage;
  bl_lib::test::BalloonQueueDouble balloons;
  test::SubscriptionDouble<bl_lib::IPowerEventsSubscription> power;
  BalloonSilentMode* logic = nullptr;
};

TEST_F(BalloonSilentModeTest, TheRecord) {
  EXPECT_EQ(kBalloonSilentModeRegistration.clsid, 0x3F5FA45Au);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kBalloonSilentModeRegistration.exclusiveInterfaces),
                                  bl_test::Ids{0xD0C2F082}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kBalloonSilentModeRegistration.publishedInterfaces),
                                  bl_test::Ids{0xAB6EDE79}));
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(kBalloonSilentModeRegistration.firedEvents), bl_test::Ids{0xBC2CBCFF}));
}

TEST_F(BalloonSilentModeTest, WithoutTheVariableTheLogicIsInert) {
  // Null has to come first: once "0" is set, the variable stays set for the rest of the loop. "2"
  // shows that a value other than "1" does not turn the mode on.
  for (const char16_t* value : {static_cast<const char16_t*>(nullptr), u"0", u"2"}) {
    Make(value);
    EXPECT_FALSE(logic->IsSilent());
    EXPECT_TRUE(logic->CanShowBalloons());
    EXPECT_TRUE(balloons.drop_checks.empty());
    EXPECT_TRUE(power.Sinks().empty());
    EXPECT_EQ(storage.Read<int32_t>("IsSilent"), 0);
  }
}

TEST_F(BalloonSilentModeTest, AnHourOfRunTimeAcrossAStopThenTheModeEndsForGood) {
  Make();
  EXPECT_TRUE(setting.HasLine(700, Line("mode on")));
  EXPECT_EQ(storage.Read<int32_t>("IsSilent"), 1);
  Started();
  const int64_t start = static_cast<int64_t>(kNow / kSecond);
  EXPECT_EQ(storage.Read<int64_t>("SilentStartTime"), start);
  ASSERT_EQ(scheduler.Adds().size(), 1u);
  EXPECT_EQ(scheduler.Adds()[0].id, kSilentResetScheduleA);
  EXPECT_EQ(scheduler.Adds()[0].name, "ResetBalloonSilentModeSchedule");
  EXPECT_EQ(LastDelay(), At(60 * kMinute));
  EXPECT_TRUE(logic->IsSilent());
  EXPECT_TRUE(Dropped()) << "pulled balloons are dropped";

  // Stopped 20 minutes in.
  clock.Advance(20 * 60 * 1000);
  Stop();
  // Both ids are removed, although only A had been added.
  EXPECT_EQ(scheduler.Removes(), (std::vector<uint32_t>{kSilentResetScheduleA, kSilentResetScheduleB}));
  EXPECT_EQ(storage.Read<int64_t>("TimeBeforePowerOff"), start + 20 * 60);
  Drop();

  // Started again three hours later: the hour moves on by three hours.
  clock.Advance(3 * 3600 * 1000);
  Make();
  Started();
  // The pause between stop and start is added to the stored start: 3 hours make 10,800 seconds.
  // The 20 minutes already used therefore stay used, and 40 of the 60 remain for the new schedule.
  EXPECT_EQ(storage.Read<int64_t>("SilentStartTime"), start + 3 * 3600);
  EXPECT_EQ(storage.Read<int64_t>("TimeBeforePowerOff"), 0);
  EXPECT_EQ(LastDelay(), At(40 * kMinute));

  // The reset fires at the hour.
  clock.Advance(40 * 60 * 1000);
  Scheduled(0x12345678);
  EXPECT_TRUE(logic->IsSilent()) << "another logic's schedule";
  Scheduled(kSilentResetScheduleA);
  EXPECT_TRUE(setting.HasLine(700, Line("mode off by timeout")));
  // The stored mode goes from 0 (not yet on) to 1 (on) to 2 (ended). A 2 is final: the Make()
  // below finds the variable still "1" and does not turn the mode on again.
  EXPECT_EQ(storage.Read<int32_t>("IsSilent"), 2);
  EXPECT_EQ(ended.ended, 1u);
  EXPECT_FALSE(logic->IsSilent());
  EXPECT_FALSE(Dropped());

  // Later instances stay inert.
  Make();
  EXPECT_TRUE(balloons.drop_checks.empty());
  EXPECT_EQ(storage.Read<int32_t>("IsSilent"), 2);
}

TEST_F(BalloonSilentModeTest, ARefusedModeOnIsNotTracedNorKept) {
  oru::objptr_t<bl::IPersistentValue> made;
  // Creates the value ahead of the logic, since At() needs it to exist. attach takes over the
  // reference that GetValue handed out.
  made.attach(storage.GetValue("BalloonSilentMode", "IsSilent", oru::variant_t(int32_t{0}), false));
  storage.At("IsSilent").refuse = static_cast<oru::result_t>(0x80070070);
  Make();
  EXPECT_FALSE(setting.HasLine(700, Line("mode on")));
  EXPECT_TRUE(setting.HasLine(300, Line("mode on not stored, rc = 0x80070070")));
  EXPECT_TRUE(balloons.drop_checks.empty());
  EXPECT_TRUE(power.Sinks().empty());
  EXPECT_FALSE(logic->IsSilent());

  // The refused write left the stored mode at 0, so the next instance tries again and succeeds.
  storage.At("IsSilent").refuse = oru::sOk;
  Make();
  EXPECT_TRUE(setting.HasLine(700, Line("mode on")));
  EXPECT_EQ(storage.Read<int32_t>("IsSilent"), 1);
}

TEST_F(BalloonSilentModeTest, ARefusedEndIsToldToNobodyAndTriedAgain) {
  Make();
  Started();
  clock.Advance(60 * 60 * 1000);
  storage.At("IsSilent").refuse = static_cast<oru::result_t>(0x80070070);
  Scheduled(kSilentResetScheduleA);
  EXPECT_TRUE(setting.HasLine(300, Line("mode off not stored, rc = 0x80070070")));
  EXPECT_EQ(ended.ended, 0u) << "no end told for an end not stored";
  EXPECT_TRUE(logic->IsSilent());
  EXPECT_TRUE(Dropped());

  storage.At("IsSilent").refuse = oru::sOk;
  // The clock does not move between this stop and the start, so no pause is added and the full
  // hour is still used up. The end is then stored and told without another schedule firing.
  Stop();
  Make();
  Started();
  EXPECT_EQ(storage.Read<int32_t>("IsSilent"), 2);
  EXPECT_EQ(ended.ended, 1u);
  EXPECT_FALSE(logic->IsSilent());
}

TEST_F(BalloonSilentModeTest, PowerOffAndOnShiftTheHourLikeAStopAndAStart) {
  Make();
  Started();
  ASSERT_EQ(power.Sinks().size(), 1u);
  auto* sink = power.First<bl_lib::IPowerEvents>();
  clock.Advance(10 * 60 * 1000);
  EXPECT_EQ(sink->OnSystemSuspending(), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("Power off")));
  EXPECT_EQ(scheduler.Removes().size(), 2u);
  clock.Advance(60 * 60 * 1000);
  EXPECT_EQ(sink->OnSystemWakedUp(), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("Power on")));
  // Ten minutes ran before the suspend and the sixty asleep do not count, which leaves fifty.
  EXPECT_EQ(LastDelay(), At(50 * kMinute));
  EXPECT_EQ(sink->OnSystemShutdown(), 0);
}

TEST_F(BalloonSilentModeTest, AClockSetBackBeforeTheStartGivesAtMostOneMoreHour) {
  Make();
  Started();
  // The clock now reads a day before the stored start. The start is moved to the new present and a
  // whole hour is scheduled under id B, A being the one that just fired.
  clock.SetSystemTime(kNow - 24 * 3600 * kSecond);
  Scheduled(kSilentResetScheduleA);
  EXPECT_EQ(storage.Read<int64_t>("SilentStartTime"), static_cast<int64_t>((kNow - 24 * 3600 * kSecond) / kSecond));
  EXPECT_EQ(scheduler.Adds().back().id, kSilentResetScheduleB);
  EXPECT_EQ(LastDelay(), At(60 * kMinute));
}

TEST_F(BalloonSilentModeTest, AFailingPowerSubscriptionFailsConstruction) {
  power.fail = oru::eUnexpected;
  environment.SetVariable(u"BalloonSilent", u"1");
  // The creator is called directly and not through Make(), so the fixture's logic pointer stays
  // null and its destructor has nothing to release.
  product_platform::ILogic* made = nullptr;
  try {
    kBalloonSilentModeRegistration.creator(&made, setting.context);
    ADD_FAILURE();
  } catch (const oru::CheckResultFailedException& e) {
    // Pins the source line of the failed check in the logic; moving that check to another line
    // makes this fail.
    EXPECT_EQ(e.line(), 65u);
  }
}

}  // namespace
}  // namespace ui_bridge
