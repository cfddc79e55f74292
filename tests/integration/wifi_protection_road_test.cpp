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

#include "agreements/public/agreements_service.h"
#include "agreements/public/permission_checker.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "doubles/alert_doubles.h"
#include "doubles/core_hosts.h"
#include "doubles/fake_service_locator.h"
#include "diagnostics/public/machine_id.h"
#include "doubles/statistics_transport_doubles.h"
#include "network/public/net_detect.h"
#include "network/public/wifi_protection.h"
#include "network/public/wlan_network.h"
#include "network/wifi_network_settings_manager.h"
#include "oru_host/life_cycle_components.h"
#include "oru_host/localization.h"
#include "oru_host/vpn_client_impl.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "statistics/public/vpn_statistics_records.h"
#include "ui_bridge/public/alerts.h"
#include "ui_bridge/public/ui_service_locator.h"
#include "updates/public/updatable_base.h"
#include "vpn/public/vpn_client_settings.h"
#include "win32/clock.h"
#include "win32/identity_model.h"
#include "win32/registry.h"

namespace {

using ui_bridge::test::FakeAskAction;

constexpr const char16_t* kEnvironmentKey = u"Software\\MorvaneLab\\ZTR21.3\\environment";

void SetText(const std::u16string& name, const std::u16string& text) {
  std::vector<win32::BYTE> bytes((text.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(bytes.data(), text.data(), text.size() * sizeof(char16_t));
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, name, win32::REG_SZ, bytes);
}

void RemoveText(const std::u16string& name) {
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, win32::KEY_WRITE, &key) != 0) return;
  win32::RegDeleteValueW(key, name.c_str());
  win32::RegCloseKey(key);
}

// Every kind of data may be sent.
class PermitAll final : public oru::UncountedObjectImpl<licensing::agreements::IPermissionChecker> {
 public:
  oru::result_t IsPermitted(uint32_t) override { return oru::sOk; }

 protected:
  void DeleteThis() override {}
};

// The Internet as the product's detector would report it (the sandbox has
// none to probe).
class InternetSource final
    : public oru::UncountedObjectImpl<
          product_platform::SinkSubscriptionImpl<network_state_provider::IInternetStateEventsSubscription>> {
 public:
  void Detected() {
    for (oru::IObject* sink : sinks().TakeSnapshot()) {
      static_cast<network_state_provider::IInternetStateEvents*>(sink)->OnStateChanged(
          network_state_provider::kStateDetected);
    }
  }
  size_t Subscribers() const { return sinks().TakeSnapshot().size(); }

 protected:
  void DeleteThis() override {}
};

// The machine identifier the machine id service would have stored.
class MachineIdDouble final : public oru::UncountedObjectImpl<diagnostics::IMachineId, diagnostics::IMachineIdGuid> {
 public:
  oru::result_t GetMachineIdString(oru::string16_t& out, bool) override {
    out = u"{01234567-89AB-CDEF-0123-456789ABCDEF}";
    return oru::sOk;
  }
  oru::result_t GetMachineId(std::array<uint8_t, 16>& out) override {
    for (uint8_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}
};

// "Eula" (and every other agreement) accepted.
class AcceptedAgreements final : public oru::UncountedObjectImpl<agreements::IAgreementsService> {
 public:
  oru::result_t RestoreAcceptanceFacts() override { return oru::sOk; }
  oru::result_t SaveAcceptanceFact(const agreements::AcceptanceFact&) override { return oru::sOk; }
  oru::result_t GetAgreementsInfo(oru::types::vector_t<agreements::AgreementInfo>&) override { return oru::sOk; }
  oru::result_t SetAgreementAcceptance(const oru::string8_t&, bool) override { return oru::sOk; }
  oru::result_t FindAgreementFile(const oru::string16_t&, const oru::string16_t&, const oru::string8_t&,
                                  const oru::string16_t&, oru::string16_t&) override {
    return static_cast<oru::result_t>(0x8000004C);
  }
  oru::result_t IsAccepted(const oru::string8_t&) override { return oru::sOk; }
  oru::result_t IsAgreementAvailable(const oru::string8_t&) override { return oru::sOk; }

 protected:
  void DeleteThis() override {}
};

// The updatable base's roll-out threshold: every computer.
class ThresholdDouble final : public oru::UncountedObjectImpl<IUpdatableBase, IWifiProtectionUpdatableData> {
 public:
  oru::result_t GetUpdatableData(IWifiProtectionUpdatableData** data) override {
    AddRef();
    *data = this;
    return oru::sOk;
  }
  oru::result_t GetSubscription(IUpdatableBaseSubscription** subscription) override {
    *subscription = nullptr;
    return oru::eNotImplemented;
  }
  uint32_t GetEnableThresholdValue() override { return 0xFFFFFFFF; }

 protected:
  void DeleteThis() override {}
};

class UiLocator final : public oru::test::FakeServiceLocator {
 public:
  UiLocator() {
    SetMissingResult(oru::eNotFound);
    Provide(IAlertAskAction::iid, &ask_action);
  }
  FakeAskAction ask_action;
};

template <class I>
oru::objptr_t<I> Ask(oru::IServiceLocator* locator, oru::clsid_t clsid = 0) {
  void* raw = nullptr;
  EXPECT_EQ(locator->GetInterface(I::iid, clsid, &raw), 0) << std::hex << I::iid;
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

// A guard against a road that never arrives: the test fails with the
// hosts' traces instead of hanging.
template <class Done>
void WaitFor(const product_platform::test::CoreHosts& hosts, Done&& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) {
      for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
      FAIL() << "the awaited step never came";
    }
    std::this_thread::yield();
  }
}

// An open network on adapter G.
network::WlanConnectionRecord CafeNet() {
  network::WlanConnectionRecord record;
  record.flags = network::wlan_record_flags::kConnected | network::wlan_record_flags::kComparableBssid;
  const std::string ssid = "CafeNet";
  record.ssidLength = static_cast<uint32_t>(ssid.size());
  std::memcpy(record.ssid, ssid.data(), ssid.size());
  record.bssidLength = 6;
  for (uint8_t i = 0; i < 6; ++i) record.bssid[i] = static_cast<uint8_t>(0x30 + i);
  record.authentication = 0;  // Open
  record.cipher = 0;          // None
  record.adapterData1 = 0xADA00007u;
  record.signalQuality = 60;
  return record;
}

std::vector<oru::anydescrptr_holder_t<>> SentOf(const oru::test::RecordingStatisticsTransport& transport,
                                                oru::types::serid_t serid) {
  std::vector<oru::anydescrptr_holder_t<>> found;
  for (const auto& sent : transport.Sent()) {
    if (sent.descriptor() != nullptr && sent.descriptor()->serid == serid) found.push_back(sent);
  }
  return found;
}

vpn::VpnClientSettings StoredSettings(oru::IServiceLocator* locator) {
  vpn::VpnClientSettings settings;
  network::ReadWifiProtectionSettings(locator, &settings);
  return settings;
}

const vpn::WifiNetworkVpnSettings* EntryOf(const vpn::VpnClientSettings& settings, const char16_t* ssid) {
  for (const auto& entry : settings.wifiNetworks) {
    if (entry.network == oru::string16_t(ssid)) return &entry;
  }
  return nullptr;
}

TEST(WifiProtectionRoadTest, ASuggestionAnsweredAndRememberedStartsTheVpnNowAndOnTheNextJoin) {
  win32::ResetIdentityModel();
  win32::AddSession(1, std::nullopt);
  win32::ManualClock clock;
  win32::ScopedClockOverride installed{clock};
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
    ASSERT_EQ(hosts.locator->Register(diagnostics::IMachineId::iid, static_cast<diagnostics::IMachineId*>(&machine_id)),
              0);
    ASSERT_EQ(hosts.locator->Register(diagnostics::IMachineIdGuid::iid,
                                      static_cast<diagnostics::IMachineIdGuid*>(&machine_id)),
              0);
    const char* build = std::getenv("ZTR_BUILD_DIR");
    ASSERT_EQ(oru_host::RegisterLocalizationComponents(*hosts.locator, std::string(build != nullptr ? build : ".") +
                                                                           "/lib/loc"),
              0);
    ASSERT_EQ(hosts.locator->Register(IUpdatableBase::iid, static_cast<IUpdatableBase*>(&threshold)), 0);
    ASSERT_EQ(hosts.locator->Register(statistics::IStatisticsSendChecker::iid, &checker), 0);
    ASSERT_NE(hosts.MakeCore(), nullptr);
    const oru::result_t started = hosts.Start();
    if (started != 0) {
      for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    }
    ASSERT_EQ(started, 0);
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
      ASSERT_EQ(registration->RegisterServiceLocator(GuiId::FromSession(1), &ui), 0);
    }
    {
      const auto delayed = Ask<bl_lib::IDelayedTasksStart>(hosts.locator.get());
      EXPECT_EQ(delayed->OnStartDelayedTasks(), 0);
    }
    WaitFor(hosts, [&] { return hosts.CountContaining("[vpn.wifi_protection.controller]\tFound 0 connected networks") == 1; });
    WaitFor(hosts, [&] { return internet.Subscribers() != 0; });
    internet.Detected();
    WaitFor(hosts, [&] { return hosts.CountContaining("Connection availability changed to [available]") != 0; });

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

    network::InsecureWiFiAnswer answer;
    answer.ssid = u"CafeNet";
    answer.decision = 0;
    answer.weakness = network::wifi_weakness::kNoPassword;
    answer.remember = true;
    calls[0].callback->OnAnswer(0, &answer, oru::SerObjDescriptorImpl<network::InsecureWiFiAnswer>::GetDescriptor());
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
    WaitFor(hosts, [&] { return hosts.CountContaining("Vpn connection state changed: newState = 3") != 0; });
    hosts.wlan.monitor->Leave(CafeNet());
    WaitFor(hosts, [&] { return hosts.CountContaining("Network CafeNet disconnected") != 0; });
    hosts.wlan.monitor->Join(CafeNet());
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
    EXPECT_EQ(scenario->connectionMode, 1u);
    EXPECT_EQ(scenario->userAction, 0u);
    EXPECT_EQ(ui.ask_action.Calls().size(), 0u) << "no second alert";

    components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown);
    EXPECT_EQ(hosts.SendToConfiguration(0xCDF441E7), 0);
    EXPECT_EQ(hosts.Stop(), 0);
    EXPECT_EQ(hosts.DestroyCore(), 0);
    RemoveText(u"PCID");
    RemoveText(u"Localization");
  }
  win32::ResetIdentityModel();
}

}  // namespace
