/*
 * Tests two logics that send VPN statistics: one sends an installation ping on a daily schedule,
 * the other sends a settings summary on request. Startup or an accepted "Eula" leads to the
 * schedule being added, and its firing leads to a ping, provided the agreement still holds.
 * Records pass a scripted checker that can hold them back, then land in a recording transport
 * where the tests read them. Both fixtures share one locator, core and transport, which must be
 * filled before a logic is created.
 */
#include "statistics/vpn_installation_statistics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/fake_agreements.h"
#include "doubles/fake_environment.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/scheduler_double.h"
#include "doubles/statistics_transport_doubles.h"
#include "oru_host/storage/meta_info_provider.h"
#include "statistics/public/vpn_settings_statistics.h"
#include "statistics/public/vpn_statistics_records.h"
#include "statistics/vpn_settings_statistics.h"

namespace statistics::vpn {
namespace {

using product_platform::FireEvent;

// Supplies the installation id that ends up in the ping. A negative answer is returned before the
// signature is written, so the caller's text stays as it was.
class InstallationIdDouble : public oru::UncountedObjectImpl<edition::IProductInfo> {
 public:
  oru::result_t GetMachineSignature(oru::string16_t* signature) override {
    if (answer < 0) return answer;
    *signature = oru::string16_t(u"0123-install");
    return oru::sOk;
  }
  oru::string16_t GetMachineSignatureText() override { return oru::string16_t(u"0123-install"); }
  oru::string16_t GetProductVersion() override { return oru::string16_t(); }
  oru::result_t GetHotfixVersion(oru::string16_t*) override { return oru::eNotImplemented; }
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

std::string T(const oru::string8_t& text) { return std::string(text.data(), text.size()); }

class VpnStatisticsLogicsTest : public ::testing::Test {
 protected:
  // Starts with the agreement not accepted, since 1 stands for a refusal and 0 for consent; tests
  // that expect a ping or a schedule switch it first. The scheduler and the product info are
  // provided by the core, the other services by the locator.
  VpnStatisticsLogicsTest() {
    setting.locator.Provide(IMetaInfoProvider::iid, meta.get());
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(agreements::IAgreements::iid, &agreements);
    setting.locator.Provide(IStatisticsSendChecker::iid, &checker);
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(edition::IProductInfo::iid, &installation);
    environment.SetVariable(u"Localization", u"de-DE-custom1");
    agreements.SetAnswer("Eula", 1);
    product_platform::ILogic* made = nullptr;
    kVpnInstallationStatisticsRegistration.creator(&made, setting.context);
    logic = static_cast<VpnInstallationStatistics*>(made);
    // Needs the providers above to be in place, because this is where the logic fetches the
    // interfaces it depends on.
    logic->AcquireDependencies();
  }
  ~VpnStatisticsLogicsTest() override { logic->Release(); }

  void Startup() {
    FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted, true);
  }
  void Scheduled(uint32_t id) { FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, id); }
  // Hands the fact straight to the logic instead of going through the bus. It does not change the
  // answer in agreements, so a test that wants consent sets both.
  void Accepted(const char* name, bool accepted) {
    licensing::agreements::AcceptanceFact fact;
    fact.agreementId = oru::string8_t(name);
    fact.accepted = accepted;
    static_cast<licensing::agreements::IAcceptanceFactChangedEvent*>(logic)->OnAcceptanceFactChanged(fact);
  }
  // Picks the pings out of what the transport recorded. get returns null for a holder of another
  // record type, so other records do not disturb the counts.
  std::vector<PingStatistics> Pings() {
    std::vector<PingStatistics> out;
    for (const auto& holder : transport.Sent())
      if (const auto* ping = holder.get<PingStatistics>()) out.push_back(*ping);
    return out;
  }
  bool Traced(const std::string& text) const {
    for (const auto& line : setting.tracer.Lines())
      if (line.text.find(text) != std::string::npos) return true;
    return false;
  }

  oru::test::LoadedBelvokRoot loaded;
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator, {bl_lib::IProductStartedEvents::iid, bl::ISchedulerEvents::iid}};
  oru::objptr_t<oru_host::MetaInfoProvider> meta = oru_host::MetaInfoProvider::Create();
  oru::test::FakeEnvironment environment;
  oru::test::FakeAgreements agreements;
  oru::test::RecordingStatisticsTransport transport;
  // Takes the address of the transport, so it is declared after it and destroyed before it.
  oru::test::ScriptedSendChecker checker{&transport};
  bl::test::SchedulerDouble scheduler;
  InstallationIdDouble installation;
  VpnInstallationStatistics* logic = nullptr;
};

TEST_F(VpnStatisticsLogicsTest, TheRecordNamesItsInterfacesAndEvents) {
  const product_platform::LogicRegistration& r = kVpnInstallationStatisticsRegistration;
  EXPECT_EQ(r.clsid, 0x87A59AF1u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xD802FAB0, 0x082D2BAA}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.receivedEvents), bl_test::Ids{0xFFCC79A5}));
  // The fixture created the logic already, so each of the two events has exactly one sink.
  for (const uint32_t e : {0xCDFA4100u, 0x7179329Bu}) EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
}

TEST_F(VpnStatisticsLogicsTest, TheDailyScheduleComesOnlyWithTheAgreementAndOnce) {
  Startup();
  EXPECT_TRUE(scheduler.Adds().empty());  // "Eula" not accepted
  // Accepting another agreement must not start the schedule while "Eula" is still refused.
  Accepted("Dnx", true);
  EXPECT_TRUE(scheduler.Adds().empty());

  // The stored answer changes before the event is raised, so event and answer agree whichever of
  // them the logic goes by.
  agreements.SetAnswer("Eula", 0);
  scheduler.KnowAdded();
  Accepted("Eula", true);
  ASSERT_EQ(scheduler.Adds().size(), 1u);
  const auto added = scheduler.Adds()[0];
  EXPECT_EQ(added.id, 0x406BD4C4u);
  EXPECT_EQ(added.name, "VpnCountInstallation");
  // 86400 seconds are 24 hours.
  EXPECT_EQ(added.period_seconds, 86400u);
  EXPECT_EQ(added.repeat_minutes, 5u);
  EXPECT_EQ(added.persistent, 1u);
  EXPECT_NE(added.start_time, 0u);
  EXPECT_TRUE(Traced("Schedule not exists"));

  // A later start (or a start over a kept schedule) adds none.
  Startup();
  // Both triggers run again, and the count stays at 1 because the schedule is already there.
  Accepted("Eula", true);
  EXPECT_EQ(scheduler.Adds().size(), 1u);
}

TEST_F(VpnStatisticsLogicsTest, TheFiringSendsThePingWhileTheAgreementHolds) {
  agreements.SetAnswer("Eula", 0);
  // The scheduler event reaches its sinks with any id, so the logic must pass over a firing that
  // is not its own.
  Scheduled(0x11111111);
  EXPECT_TRUE(Pings().empty());
  Scheduled(0x406BD4C4);
  const auto pings = Pings();
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(T(pings[0].id), "0123-install");
  // The variable holds "de-DE-custom1". Language and region stay together as "de-DE", and what
  // follows the second hyphen becomes the customization.
  EXPECT_EQ(T(pings[0].localization), "de-DE");
  EXPECT_EQ(T(pings[0].localizationCustomization), "custom1");
  EXPECT_TRUE(Traced("Ping statistics send result "));

  // The checker is scripted by a record id written as text, and a 1 for that id holds the ping
  // back although the agreement is accepted.
  checker.SetAnswer("0x39330a44", 1);
  Scheduled(0x406BD4C4);
  EXPECT_EQ(Pings().size(), 1u);  // not sent by decision
  checker.SetAnswer("0x39330a44", 0);

  // The schedule itself may go on firing after a withdrawal, so the agreement has to be asked at
  // each firing and not just when the schedule is added.
  agreements.SetAnswer("Eula", 1);  // withdrawn
  Scheduled(0x406BD4C4);
  EXPECT_EQ(Pings().size(), 1u);
}

class VpnSettingsStatisticsTest : public VpnStatisticsLogicsTest {
 protected:
  // The base constructor has run by now, so the locator and the core are already filled when this
  // second logic is created.
  VpnSettingsStatisticsTest() {
    product_platform::ILogic* made = nullptr;
    kVpnSettingsStatisticsRegistration.creator(&made, setting.context);
    settings_logic = static_cast<VpnSettingsStatistics*>(made);
  }
  // Runs before the base destructor, so the settings logic is gone before the installation logic
  // and the doubles are.
  ~VpnSettingsStatisticsTest() override { settings_logic->Release(); }
  VpnSettingsStatistics* settings_logic = nullptr;
};

TEST_F(VpnSettingsStatisticsTest, ASummaryLeavesAsOneRecordAndAFailureComesBack) {
  EXPECT_EQ(kVpnSettingsStatisticsRegistration.clsid, 0x42186B48u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kVpnSettingsStatisticsRegistration.exclusiveInterfaces),
                                  bl_test::Ids{0xB72AA6AA}));
  IVpnSettingsStatistics* api = settings_logic;
  VpnSettingsStatisticsInput input;
  input.reconnectionModification = 3;
  input.vulnerableWifiNotification = 1;
  ASSERT_EQ(api->SendSettingsStatistics(input), 0);
  ASSERT_EQ(transport.SentCount(), 1u);
  const auto sent = transport.Sent();
  const auto* record = sent[0].get<SettingsStatistics>();
  // A null here means that the transport was given a record of some other type.
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->reconnectionModification, 3u);
  EXPECT_EQ(record->vulnerableWifiNotification, 1u);
  // The input sets none of the action lists, and they leave as empty lists in the record.
  EXPECT_TRUE(record->urlActions.empty());
  EXPECT_TRUE(record->wiFiActions.empty());
  EXPECT_TRUE(record->adaptiveActions.empty());
  EXPECT_EQ(T(record->localization), "de-DE");

  const struct {
    oru::result_t transport_answer;
    oru::result_t expected;
  } cases[] = {{static_cast<oru::result_t>(0x80000040), static_cast<oru::result_t>(0x80000040)}, {1, 1}};
  // The transport's answer comes back unchanged, whether it is a failure such as 0x80000040 or the
  // positive code 1.
  for (const auto& c : cases) {
    transport.SetAnswer(c.transport_answer);
    EXPECT_EQ(api->SendSettingsStatistics(input), c.expected);
  }
  EXPECT_TRUE(Traced("vpn_settings_statistics"));
  // The transport accepts again, so an unchanged count below can only come from the checker's
  // decision. The caller still gets 0, which therefore does not prove that a record was sent.
  transport.SetAnswer(0);
  checker.SetAnswer("0x369f1306", 1);
  const size_t before = transport.SentCount();
  EXPECT_EQ(api->SendSettingsStatistics(input), 0);
  EXPECT_EQ(transport.SentCount(), before);
}

}  // namespace
}  // namespace statistics::vpn
