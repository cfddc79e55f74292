#include "agreements/eula.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/public/service_manager.h"
#include "doubles/eula_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_agreements.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/product_data_doubles.h"
#include "doubles/scheduler_double.h"
#include "doubles/scripted_agreements_manager.h"
#include "doubles/service_manager_double.h"
#include "runtime/belvok_abi.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace agreements {
namespace {

using product_platform::FireEvent;

constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
constexpr oru::result_t kAccepted = 0;
constexpr oru::result_t kNotAccepted = 1;

std::string Line(const std::string& text) { return "bl\t[Eula]\t" + text; }

class EulaTest : public ::testing::Test {
 protected:
  EulaTest() {
    setting.locator.Provide(IAgreementsService::iid, &agreements);
    setting.locator.Provide(licensing::agreements::IAgreementsManager::iid, &manager);
    setting.locator.Provide(licensing::agreements::IAgreementChangedEventsSubscription::iid, &changes);
    setting.locator.Provide(IServiceManager::iid, &service_manager);
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(INotificationReporter::iid, &reporter);
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    setting.core.Provide(bl_lib::IBalloonQueue::iid, &balloons);
    setting.core.Provide(bl_lib::IProductState::iid, &states);
    agreements.SetAnswer("Eula", kNotAccepted);
    product_platform::ILogic* made = nullptr;
    kEulaRegistration.creator(&made, setting.context);
    logic = static_cast<Eula*>(made);
    logic->AcquireDependencies();
  }
  ~EulaTest() override { logic->Release(); }

  void GuiReady() { FireEvent(bus[IGuiReadyEvents::iid], &IGuiReadyEvents::OnGuiReady, 1234u); }
  void Started() {
    FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted, true);
  }
  void Scheduled(uint32_t id) { FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, id); }
  // What the queue's drop check answers for a balloon; the filter does not
  // read the record, so any bytes stand for one.
  bool Dropped() {
    alignas(8) static const unsigned char record[64] = {};
    return balloons.DropBalloon(*reinterpret_cast<const bl_lib::BalloonInfo*>(record));
  }
  std::vector<std::string> Lines(uint32_t max_level = 700) const {
    std::vector<std::string> lines;
    for (const auto& line : setting.tracer.Lines())
      if (line.level <= max_level && line.text.rfind("bl\t[Eula]\t", 0) == 0) lines.push_back(line.text);
    return lines;
  }
  template <class I>
  oru::objptr_t<I> Ask() {
    oru::objptr_t<I> out;
    EXPECT_EQ(logic->QueryInterface(I::iid, out.put_void()), 0);
    return out;
  }

  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{
      setting.locator, {IGuiReadyEvents::iid, bl_lib::IProductStartedEvents::iid, bl::ISchedulerEvents::iid}};
  oru::test::FakeAgreements agreements;
  oru::test::ScriptedAgreementsManager manager;
  oru::test::ServiceManagerDouble service_manager;
  test::AcceptanceChangesDouble changes;
  bl::test::SchedulerDouble scheduler;
  test::NotificationReporterDouble reporter;
  test::UnusedPersistentStorage storage;
  bl_lib::test::BalloonQueueDouble balloons;
  bl_lib::test::ProductStateDouble states;
  Eula* logic = nullptr;
};

TEST_F(EulaTest, TheRecordNamesItsInterfacesAndEvents) {
  const product_platform::LogicRegistration& r = kEulaRegistration;
  const auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  EXPECT_EQ(r.clsid, 0x8D8FAB27u);
  EXPECT_EQ(list(r.requiredInterfaces),
            (std::vector<uint32_t>{0xD802FAB0, 0x5301FE4F, 0xE2E06DE0, 0x3B24E030, 0x6353DAEC}));
  EXPECT_EQ(list(r.publishedInterfaces), (std::vector<uint32_t>{0xDEB27791, 0x0EF2C02E}));
  EXPECT_EQ(list(r.receivedEvents), std::vector<uint32_t>{0xFFCC79A5});
  EXPECT_EQ(list(r.subscribedEvents), (std::vector<uint32_t>{0x2414FBAA, 0xCDFA4100, 0x7179329B}));
  for (const uint32_t e : {0x2414FBAAu, 0xCDFA4100u, 0x7179329Bu}) EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  EXPECT_NE(changes.sink, nullptr);
  EXPECT_EQ(balloons.drop_checks.size(), 1u);
  EXPECT_TRUE(Ask<IEula>());
  EXPECT_TRUE(Ask<IEulaAcceptedEventsSubscription>());
}

TEST_F(EulaTest, StartUpWithoutTheEulaRaisesTheFlagUnderOneWriter) {
  Started();
  EXPECT_EQ(states.Journal(), (std::vector<std::string>{"reset ProductNoEula", "set ProductNoEula 1"}));
  EXPECT_EQ(states.Writers(), 1u);
  EXPECT_EQ(Lines(), std::vector<std::string>{Line("Eula still not accepted")});

  agreements.SetAnswer("Eula", kAccepted);
  Started();
  EXPECT_EQ(states.Journal().back(), "reset ProductNoEula");
  EXPECT_EQ(states.Writers(), 2u);
  EXPECT_EQ(Lines().size(), 1u);
}

// The EULA accepted while the start-up holds its older answer: the flag
// follows the acceptance, not the answer read before it.
TEST_F(EulaTest, AnAcceptanceWhileTheStartUpReadsLeavesTheFlagDown) {
  agreements.OnNextQuery([&] {
    agreements.SetAnswer("Eula", kAccepted);
    EXPECT_EQ(changes.Fire("Eula", true), 0);
  });
  Started();
  ASSERT_FALSE(states.Journal().empty());
  EXPECT_EQ(states.Journal().back(), "reset ProductNoEula");
}

TEST_F(EulaTest, GuiReadyAddsOneHourlyCheckEulaSchedule) {
  scheduler.KnowAdded();
  GuiReady();
  GuiReady();
  const auto adds = scheduler.Adds();
  ASSERT_EQ(adds.size(), 1u) << "the second query finds the first schedule";
  EXPECT_EQ(adds[0].id, 0x84A7B951u);
  EXPECT_EQ(adds[0].name, "CheckEula");
  EXPECT_EQ(adds[0].period_seconds, 3600u);
  EXPECT_EQ(adds[0].start_time, bv_oru::ToBelvokDateTime(kNow + 36'300'000'000)) << "the zone is UTC";
}

TEST_F(EulaTest, GuiReadyDoesNothingWhileStoppingOrOnceAcceptedAndKeepsAFoundSchedule) {
  struct Case {
    const char* name;
    bool stopping;
    oru::result_t answer;
    bool known;
  };
  for (const Case& c : {Case{"stopping", true, kNotAccepted, false}, Case{"accepted", false, kAccepted, false},
                        Case{"schedule kept from before", false, kNotAccepted, true}}) {
    SCOPED_TRACE(c.name);
    scheduler.Clear();
    if (c.known) scheduler.Know(0x84A7B951);
    setting.core.SetStopping(c.stopping);
    agreements.SetAnswer("Eula", c.answer);
    GuiReady();
    EXPECT_TRUE(scheduler.Adds().empty());
    setting.core.SetStopping(false);
  }
  // A schedule this logic did not add is not removed.
  changes.Fire("Eula", true);
  EXPECT_TRUE(scheduler.Removes().empty());
}

TEST_F(EulaTest, OnlyTheCheckEulaScheduleReportsTheMissingEula) {
  Scheduled(0x84A7B93E);
  EXPECT_TRUE(reporter.reported.empty());
  Scheduled(0x84A7B951);
  EXPECT_EQ(reporter.reported, std::vector<std::string>{"ProductNoEula"});
  setting.core.SetStopping(true);
  Scheduled(0x84A7B951);
  setting.core.SetStopping(false);
  agreements.SetAnswer("Eula", kAccepted);
  Scheduled(0x84A7B951);
  EXPECT_EQ(reporter.reported.size(), 1u);
}

TEST_F(EulaTest, AcceptEulaRegistersTheAcceptanceAndTracesOrFails) {
  const oru::objptr_t<IEula> eula = Ask<IEula>();
  EXPECT_EQ(eula->AcceptEula(), 0);
  ASSERT_EQ(manager.Registered().size(), 1u);
  EXPECT_EQ(manager.Registered()[0].agreementId.view(), "Eula");
  EXPECT_TRUE(manager.Registered()[0].accepted);
  EXPECT_EQ(manager.Registered()[0].factModiticationDate, clock.SystemTimeAsFileTime());
  EXPECT_EQ(Lines(), std::vector<std::string>{Line("EULA accepted")});

  EXPECT_EQ(eula->AcceptEulaSilently(), 0);
  EXPECT_EQ(manager.Registered().size(), 2u);
  EXPECT_EQ(Lines().size(), 1u);

  manager.Fail(oru::test::ScriptedAgreementsManager::kRegister, oru::MakeResult(0x80000046));
  EXPECT_EQ(eula->AcceptEula(), oru::MakeResult(0x80000046));
  const auto failures = Lines(300);
  bool traced = false;
  for (const auto& line : failures) traced |= line.find("SetEulaAccepted(GetServiceLocator(), true)") != std::string::npos;
  EXPECT_TRUE(traced);
  size_t successes = 0;
  for (const auto& line : Lines()) successes += line == Line("EULA accepted") ? 1 : 0;
  EXPECT_EQ(successes, 1u) << "no success trace after the failure";

  bool accepted = true;
  EXPECT_EQ(eula->QueryEulaAccepted(accepted), 0);
  EXPECT_FALSE(accepted);
  agreements.SetAnswer("Eula", kAccepted);
  EXPECT_EQ(eula->QueryEulaAccepted(accepted), 0);
  EXPECT_TRUE(accepted);
}

TEST_F(EulaTest, TheAcceptedFactClearsFlushesRemovesItsScheduleAndTellsTheSinksInOrder) {
  GuiReady();
  ASSERT_EQ(scheduler.Adds().size(), 1u);
  std::vector<std::string> journal;
  test::EulaAcceptedSink first("first", &journal);
  test::EulaAcceptedSink second("second", &journal);
  std::string seen_by_first;
  first.on_call = [&] {
    seen_by_first = "flushes " + std::to_string(service_manager.flushes) + ", removes " +
                    std::to_string(scheduler.Removes().size()) + ", state " + states.Journal().back();
  };
  const oru::objptr_t<IEulaAcceptedEventsSubscription> subscription = Ask<IEulaAcceptedEventsSubscription>();
  EXPECT_EQ(subscription->Subscribe(&first), 0);
  EXPECT_EQ(subscription->Subscribe(&second), 0);

  EXPECT_EQ(changes.Fire("Eula", true), 0);
  EXPECT_EQ(states.Journal(), std::vector<std::string>{"reset ProductNoEula"});
  EXPECT_EQ(service_manager.flushes, 1u);
  EXPECT_EQ(scheduler.Removes(), std::vector<uint32_t>{0x84A7B951});
  EXPECT_EQ(journal, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(seen_by_first, "flushes 1, removes 1, state reset ProductNoEula");

  // The schedule is removed once; a later fact finds nothing of its own.
  EXPECT_EQ(changes.Fire("Eula", true), 0);
  EXPECT_EQ(scheduler.Removes().size(), 1u);
  EXPECT_EQ(journal.size(), 4u);

  EXPECT_EQ(subscription->Unsubscribe(&first), 0);
  EXPECT_EQ(subscription->Unsubscribe(&first), oru::MakeResult(0x8000004C));
  EXPECT_EQ(subscription->Unsubscribe(&second), 0);
}

TEST_F(EulaTest, ADeclinedFactKeepsTheFlagAndRemovesTheScheduleWithoutTellingSinks) {
  GuiReady();
  std::vector<std::string> journal;
  test::EulaAcceptedSink sink("sink", &journal);
  Ask<IEulaAcceptedEventsSubscription>()->Subscribe(&sink);

  EXPECT_EQ(changes.Fire("MarketingNews", true), 0);
  EXPECT_TRUE(states.Journal().empty());
  EXPECT_EQ(service_manager.flushes, 0u);
  EXPECT_TRUE(scheduler.Removes().empty());
  EXPECT_TRUE(journal.empty());

  EXPECT_EQ(changes.Fire("Eula", false), 0);
  EXPECT_EQ(states.Journal(), (std::vector<std::string>{"reset ProductNoEula", "set ProductNoEula 1"}));
  EXPECT_EQ(service_manager.flushes, 1u);
  EXPECT_EQ(scheduler.Removes(), std::vector<uint32_t>{0x84A7B951});
  EXPECT_TRUE(journal.empty());
  Ask<IEulaAcceptedEventsSubscription>()->Unsubscribe(&sink);
}

TEST_F(EulaTest, TheBalloonFilterSuppressesUntilTheEulaIsAccepted) {
  EXPECT_TRUE(Dropped());
  EXPECT_EQ(Lines(500), std::vector<std::string>{Line("Balloon is suppressed because there is no EULA")});
  // Without an answer the balloon is suppressed too, the failure traced.
  setting.locator.Provide(IAgreementsService::iid, nullptr);
  EXPECT_TRUE(Dropped());
  EXPECT_GT(Lines(300).size(), 0u);
  setting.locator.Provide(IAgreementsService::iid, &agreements);

  setting.tracer.ClearRecords();
  agreements.SetAnswer("Eula", kAccepted);
  EXPECT_FALSE(Dropped());
  EXPECT_TRUE(Lines(1000).empty());
}

TEST_F(EulaTest, AFailedAcceptanceSubscriptionDoesNotStopConstruction) {
  test::AcceptanceChangesDouble refusing;
  refusing.subscribe_result = oru::MakeResult(0x80000046);
  setting.locator.Provide(licensing::agreements::IAgreementChangedEventsSubscription::iid, &refusing);
  product_platform::ILogic* made = nullptr;
  kEulaRegistration.creator(&made, setting.context);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(refusing.sink, nullptr);
  bool traced = false;
  for (const auto& line : Lines(300)) traced |= line.find("Failed to subscribe events ") != std::string::npos;
  EXPECT_TRUE(traced);
  made->Release();
}

}  // namespace
}  // namespace agreements
