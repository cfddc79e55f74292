// The Wi-Fi protection end to end in this process, through both hosts: an
// open network joins on the host's wireless monitor, the product judges it
// with the cloud's answer, suggests the VPN to the user interface, and the
// user's remembered answer starts the tunnel engine, is stored and counted;
// once the network is joined again the stored choice starts the VPN at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "agreements/public/permission_checker.h"
#include "contracts/ui/alerts.h"
#include "contracts/ui/ui_service_locator.h"
#include "core/public/agreements_service.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "diagnostics/public/machine_id.h"
#include "doubles/alert_doubles.h"
#include "doubles/core_hosts.h"
#include "doubles/fake_service_locator.h"
#include "doubles/statistics_transport_doubles.h"
#include "doubles/wifi_product_doubles.h"
#include "network/public/net_detect.h"
#include "network/public/wifi_protection.h"
#include "network/public/wlan_network.h"
#include "network/wifi_network_settings_manager.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/localization.h"
#include "oru_host/simulations/vpn_client_impl.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "statistics/public/vpn_statistics_records.h"
#include "updates/public/updatable_base.h"
#include "vpn/public/vpn_client_settings.h"
#include "win32/registry/registry.h"
#include "win32/security/identity_model.h"
#include "win32/system/clock.h"

namespace {

using product_platform::test::AcceptedAgreements;
using product_platform::test::Ask;
using product_platform::test::CafeNet;
using product_platform::test::EntryOf;
using product_platform::test::InternetSource;
using product_platform::test::MachineIdDouble;
using product_platform::test::PermitAll;
using product_platform::test::SentOf;
using product_platform::test::StoredSettings;
using product_platform::test::ThresholdDouble;
using product_platform::test::UiLocator;
using product_platform::test::WaitFor;

void SetText(const std::u16string& name, const std::u16string& text) {
  product_platform::test::SetEnvironmentText(name, text);
}
void RemoveText(const std::u16string& name) { product_platform::test::RemoveEnvironmentText(name); }

// The steps build on state left by the earlier ones: the answer given to the first suggestion is
// what the second join reads back. WaitFor holds a stage until the product's trace line or
// recorded call shows that it got there, and only then does the next event go in.
TEST(WifiProtectionRoadTest, ASuggestionAnsweredAndRememberedStartsTheVpnNowAndOnTheNextJoin) {
  // The identity model is state of the whole process, so it is emptied here and again at the end;
  // session 1, added next, is the one the user interface registers for below.
  win32::ResetIdentityModel();
  win32::AddSession(1, std::nullopt);
  win32::ManualClock clock;
  win32::ScopedClockOverride installed{clock};
  // These doubles are handed over by address, so they are declared outside the block that holds
  // the hosts. The block ends first, and nothing in the hosts can then call a double that has been
  // destroyed.
  UiLocator ui;
  PermitAll permit;
  AcceptedAgreements accepted;
  InternetSource internet;
  MachineIdDouble machine_id;
  ThresholdDouble threshold;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker{&transport};
  {
    product_platform::test::CoreHosts hosts;
    SetText(u"PCID", u"{01234567-89ab-cdef-0123-456789abcdef}");
    SetText(u"Localization", u"en-US");
    oru_host::LifeCycleComponents components;
    ASSERT_EQ(oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components), 0);
    oru::objptr_t<oru_host::VpnClientImpl> engine;
    ASSERT_EQ(oru_host::RegisterVpnClientImpl(*hosts.locator, &engine), 0);
    ASSERT_EQ(hosts.locator->Register(licensing::agreements::IPermissionChecker::iid, &permit), 0);
    ASSERT_EQ(hosts.locator->Register(agreements::IAgreementsService::iid, &accepted), 0);
    ASSERT_EQ(hosts.locator->Register(network_state_provider::IInternetStateEventsSubscription::iid, &internet), 0);
    // One double answers for two interfaces. The cast picks the base that belongs to the
    // identifier, because the two bases can lie at different addresses within the object and a
    // pointer to the whole double would not say which one is meant.
    ASSERT_EQ(hosts.locator->Register(diagnostics::IMachineId::iid, static_cast<diagnostics::IMachineId*>(&machine_id)),
              0);
    ASSERT_EQ(hosts.locator->Register(diagnostics::IMachineIdGuid::iid,
                                      static_cast<diagnostics::IMachineIdGuid*>(&machine_id)),
              0);
    // Without ZTR_BUILD_DIR the texts are looked for under ./lib/loc, so the test then depends on
    // the folder it is run from.
    const char* build = std::getenv("ZTR_BUILD_DIR");
    ASSERT_EQ(oru_host::RegisterLocalizationComponents(*hosts.locator, std::string(build != nullptr ? build : ".") +
                                                                           "/lib/loc"),
              0);
    ASSERT_EQ(hosts.locator->Register(IUpdatableBase::iid, static_cast<IUpdatableBase*>(&threshold)), 0);
    ASSERT_EQ(hosts.locator->Register(statistics::IStatisticsSendChecker::iid, &checker), 0);
    ASSERT_NE(hosts.MakeCore(), nullptr);
    const oru::result_t started = hosts.Start();
    // A failed ASSERT leaves the test at once and takes the hosts with it, so their lines are
    // printed before the check.
    if (started != 0) {
      for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    }
    ASSERT_EQ(started, 0);
    // The same two messages that ztr-service reports as start-up and start-up finished, sent in
    // that order.
    EXPECT_EQ(hosts.SendToConfiguration(0x384E7D1C), 0);
    EXPECT_EQ(hosts.SendToConfiguration(0x75A544A4), 0);
    {
      const auto tracer = Ask<oru::ITracer>(hosts.locator.get());
      ASSERT_EQ(network::ModifyVpnClientSettings(hosts.locator.get(), tracer.get(),
                                                 [](vpn::VpnClientSettings& settings) {
                                                   settings.useRecommendedSettings = true;
                                                   settings.insecureNetworks.action =
                                                       vpn::vpn_network_action::kSuggestVpn;
                                                   settings.insecureNetworks.enabled = true;
                                                   settings.insecureNetworkKinds.clear();
                                                   settings.insecureNetworkKinds.push_back(
                                                       network::wifi_weakness::kNoPassword);
                                                 }),
                0);
    }
    {
      const auto registration =
          Ask<IUiServiceLocatorRegistration>(hosts.locator.get(), kUiServiceLocatorRegistryClassId);
      // Registered for session 1 before the delayed tasks start, so a suggestion has a user
      // interface to reach.
      ASSERT_EQ(registration->RegisterServiceLocator(GuiId::FromSession(1), &ui), 0);
    }
    {
      const auto delayed = Ask<bl_lib::IDelayedTasksStart>(hosts.locator.get());
      EXPECT_EQ(delayed->OnStartDelayedTasks(), 0);
    }
    // The controller has to finish its first look with no network joined; otherwise CafeNet could
    // be found by that look instead of arriving as a join.
    WaitFor(hosts, [&] { return hosts.CountContaining("[vpn.wifi_protection.controller]\tFound 0 connected networks") == 1; });
    // An announcement made before the product subscribes would have no listener, so the
    // subscription is awaited first.
    WaitFor(hosts, [&] { return internet.Subscribers() != 0; });
    internet.Detected();
    WaitFor(hosts, [&] { return hosts.CountContaining("Connection availability changed to [available]") != 0; });

    // The cloud's answer is scripted before the join that makes the product ask for it. Its
    // verdict 1 and security 2 come back in the trace checked below as network type 1 and securing
    // type 2.
    oru_host::ReputationScript loud;
    loud.response.verdict = 1;
    loud.response.security = 2;
    loud.response.codes.push_back(0);
    hosts.wlan.reputation->Script("CafeNet", loud);
    hosts.wlan.monitor->Join(CafeNet());

    WaitFor(hosts, [&] { return ui.ask_action.Calls().size() == 1; });
    const auto calls = ui.ask_action.Calls();
    EXPECT_EQ(calls[0].task, u"InsecureWiFiRequestResolver");
    EXPECT_EQ(calls[0].serid, 0xE9EB476Fu);
    EXPECT_EQ(hosts.Count("wlan_cat\tVerdict on {CafeNet} reputation: network type = 1 securing type = 2 dnx verdict "
                          "- available dnx override flag = 0 combined security flaws: [10]"),
              1u)
        << "Public, Unsecure, the cloud's verdict, the open network's flaw";
    {
      const vpn::VpnClientSettings stored = StoredSettings(hosts.locator.get());
      EXPECT_NE(EntryOf(stored, u"CafeNet"), nullptr) << "the network was recorded";
    }

    // Decision 0 together with remember does two things, checked separately below: the tunnel
    // starts now, and CafeNet's entry gets the action kStartVpn for later joins.
    network::InsecureWiFiAnswer answer;
    answer.ssid = u"CafeNet";
    answer.decision = 0;
    answer.weakness = network::wifi_weakness::kNoPassword;
    answer.remember = true;
    calls[0].callback->OnAnswer(0, &answer, oru::SerObjDescriptorImpl<network::InsecureWiFiAnswer>::GetDescriptor());
    // This also empties the recorded list: it held one call, and the check near the end expects
    // none, which therefore covers the time from here on.
    ui.ask_action.DropCallbacks();

    WaitFor(hosts, [&] { return engine->Parameters().size() == 1; });
    EXPECT_EQ(engine->Parameters()[0].actionCode, 17u);
    WaitFor(hosts, [&] {
      return hosts.CountContaining("Notify VPN established on insecure Wi-Fi connected on [") == 1;
    });
    WaitFor(hosts, [&] { return !SentOf(transport, oru::serids::kAdaptiveScenarioStatistics).empty(); });
    {
      const vpn::VpnClientSettings stored = StoredSettings(hosts.locator.get());
      const auto* entry = EntryOf(stored, u"CafeNet");
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->settings.action, vpn::vpn_network_action::kStartVpn);
      // Remembering one answer gives one settings record with one action in it; the sizes are
      // asserted because index 0 is read next.
      const auto settings_sent = SentOf(transport, oru::serids::kSettingsStatistics);
      ASSERT_EQ(settings_sent.size(), 1u);
      const auto* record = settings_sent[0].get<statistics::vpn::SettingsStatistics>();
      ASSERT_EQ(record->wiFiActions.size(), 1u);
      const statistics::vpn::WiFiAction& action = record->wiFiActions[0];
      EXPECT_EQ(action.modificationType, 8u);
      EXPECT_EQ(action.connectionMode, 2u);
      EXPECT_EQ(action.networkSecurityType, 1u);
      EXPECT_EQ(action.networkType, 2u);
      const uint8_t zero[32] = {};
      EXPECT_EQ(std::memcmp(action.networkId, zero, sizeof(zero)), 0);
      EXPECT_TRUE(action.ssid == oru::string16_t(u"CafeNet"));
      EXPECT_EQ(action.country[0], 0u);
      EXPECT_EQ(action.country[1], 0u);
      const auto adaptive = SentOf(transport, oru::serids::kAdaptiveScenarioStatistics);
      ASSERT_EQ(adaptive.size(), 1u);
      const auto* scenario = adaptive[0].get<statistics::vpn::AdaptiveScenarioStatistics>();
      EXPECT_EQ(scenario->scenario, 17u);
      EXPECT_EQ(scenario->connectionMode, 2u);
      EXPECT_EQ(scenario->userAction, 4u);
      EXPECT_EQ(scenario->exitCountry[0], 0u);
      EXPECT_TRUE(scenario->trigger == oru::string16_t(u"CafeNet"));
    }
    WaitFor(hosts, [&] { return hosts.Count("bl\t[UserActivityBalloonsLogic]\tPublishBalloon 262345") == 1; });
    WaitFor(hosts, [&] {
      return hosts.Count("bl\t[BalloonQueue]\tRemoved balloons with toast tag 'InsecureWiFi', notifying UI.") == 1;
    });

    // The tunnel goes down; the network leaves and joins again.
    engine->LastConnection()->Report(vpn::vpn_state::kDisconnected, vpn::vpn_state_reason::kClientRequest);
    // The drop has to be seen before the network leaves. The waits in this sequence keep the next
    // event from overtaking the last, so the second join meets a product that has seen both the
    // tunnel go down and CafeNet disconnect.
    WaitFor(hosts, [&] { return hosts.CountContaining("Vpn connection state changed: newState = 3") != 0; });
    hosts.wlan.monitor->Leave(CafeNet());
    WaitFor(hosts, [&] { return hosts.CountContaining("Network CafeNet disconnected") != 0; });
    hosts.wlan.monitor->Join(CafeNet());
    // The first start stays in the list, so the second one is entry 1. Its action code is 13 where
    // the answered suggestion gave 17, which is how the two ways of starting are told apart.
    WaitFor(hosts, [&] { return engine->Parameters().size() == 2; });
    EXPECT_EQ(engine->Parameters()[1].actionCode, 13u);
    WaitFor(hosts, [&] { return hosts.Count("bl\t[UserActivityBalloonsLogic]\tPublishBalloon 262364") == 1; });
    WaitFor(hosts, [&] {
      return hosts.CountContaining("Notify VPN established on user defined Wi-Fi connected on [") == 1;
    });
    WaitFor(hosts, [&] { return SentOf(transport, oru::serids::kAdaptiveScenarioStatistics).size() == 2; });
    const auto adaptive = SentOf(transport, oru::serids::kAdaptiveScenarioStatistics);
    const auto* scenario = adaptive[1].get<statistics::vpn::AdaptiveScenarioStatistics>();
    EXPECT_EQ(scenario->scenario, 13u);
    // Compare the record of the answered suggestion, with mode 2 and user action 4: here the mode
    // is 1 and the user action 0, since nobody was asked.
    EXPECT_EQ(scenario->connectionMode, 1u);
    EXPECT_EQ(scenario->userAction, 0u);
    EXPECT_EQ(ui.ask_action.Calls().size(), 0u) << "no second alert";

    // The stop follows the order that ztr-service reports: the shutdown event, the prepare-to-stop
    // message 0xCDF441E7, Stop, and then the core's destruction.
    components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown);
    EXPECT_EQ(hosts.SendToConfiguration(0xCDF441E7), 0);
    EXPECT_EQ(hosts.Stop(), 0);
    EXPECT_EQ(hosts.DestroyCore(), 0);
    // The environment belongs to the process, so both names are removed for the tests that follow.
    RemoveText(u"PCID");
    RemoveText(u"Localization");
  }
  win32::ResetIdentityModel();
}

}  // namespace
