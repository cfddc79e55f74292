// Two flows of the VPN through the whole product, as ztr-service composes the
// hosts, on the manual clock: an open Wi-Fi network joins, is judged, the
// user is asked and answers for good, the tunnel engine connects and the
// user is told; the product is stopped and started again over the same data
// folder, and the network's remembered decision connects without a question.
// Then a tunnel that drops: traffic stays blocked while the connection is
// restored with its capped back-off, and every subscriber hears each step.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/ui/ui_service_locator.h"
#include "contracts/ui/user_activities.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/vpn_connection.h"
#include "doubles/core_hosts.h"
#include "doubles/temp_folder.h"
#include "doubles/ui_locator_doubles.h"
#include "doubles/wifi_product_doubles.h"
#include "edition/public/user_activity_balloons.h"
#include "module/public/module_entry.h"
#include "network/public/wifi_protection.h"
#include "network/wifi_network_settings_manager.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/localization.h"
#include "oru_host/simulations/vpn_client_impl.h"
#include "runtime/objptr.h"
#include "vpn/public/traffic_leak_prevention.h"
#include "vpn/public/vpn_client_settings.h"
#include "vpn/public/vpn_state_provider.h"
#include "win32/security/identity_model.h"
#include "win32/system/clock.h"

namespace {

using product_platform::test::Ask;
using product_platform::test::CafeNet;
using product_platform::test::CoreHosts;
using product_platform::test::EntryOf;
using product_platform::test::StoredSettings;
using product_platform::test::WaitFor;

// The product as ztr-service runs it, over a data folder that outlives it.
// Its doubles outlive its hosts, whose locator holds them.
struct Product {
  explicit Product(const std::string& data_dir)
      : hosts(product_platform::test::ModuleEntries{&BelvokPluginMessageHandler, &oruGetObjectFactory}, true,
              data_dir) {}

  product_platform::test::WifiProductDoubles doubles;
  CoreHosts hosts;
  oru_host::LifeCycleComponents components;
  oru::objptr_t<oru_host::VpnClientImpl> engine;
};

// What a subscriber of the VPN connection's state hears.
struct StateStep {
  vpn::VpnConnectionState previous;
  vpn::VpnConnectionState state;
  vpn::VpnStateReason reason;
  bool leak_prevention_mode;
  bool operator==(const StateStep&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StateStep& step) {
  return out << "{" << step.previous << " -> " << step.state << ", reason " << step.reason << ", mode "
             << step.leak_prevention_mode << "}";
}

class VpnStateListener final : public oru::UncountedObjectImpl<vpn::IVpnConnectionStateEvents,
                                                               vpn::ITrafficLeakPreventionStateEvents,
                                                               vpn::IVpnStateProviderEvents> {
 public:
  oru::result_t OnStateChanged(const vpn::VpnConnectionState& previous, const vpn::VpnConnectionInfo& info) override {
    std::lock_guard lock(m_mutex);
    m_steps.push_back({previous, info.state, info.stateReason, info.trafficLeakPreventionMode});
    return oru::sOk;
  }
  oru::result_t OnConnectionInitiated(const vpn::VpnConnectRequest&) override { return oru::sOk; }
  oru::result_t OnConnectionAttemptStarted(const vpn::VpnConnectionAttempt&) override { return oru::sOk; }
  oru::result_t OnTrafficLeakPreventionStateChanged(bool active) override {
    std::lock_guard lock(m_mutex);
    m_blocking.push_back(active);
    return oru::sOk;
  }
  oru::result_t OnVpnStateProviderStateChanged(uint32_t state) override {
    std::lock_guard lock(m_mutex);
    m_provider.push_back(state);
    return oru::sOk;
  }

  std::vector<StateStep> Steps() const {
    std::lock_guard lock(m_mutex);
    return m_steps;
  }
  std::vector<bool> Blocking() const {
    std::lock_guard lock(m_mutex);
    return m_blocking;
  }
  std::vector<uint32_t> ProviderStates() const {
    std::lock_guard lock(m_mutex);
    return m_provider;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<StateStep> m_steps;
  std::vector<bool> m_blocking;
  std::vector<uint32_t> m_provider;
};

class VpnFlowsTest : public ::testing::Test {
 protected:
  VpnFlowsTest() {
    win32::ResetIdentityModel();
    win32::AddSession(1, std::nullopt);
    product_platform::test::SetEnvironmentText(u"PCID", u"{01234567-89ab-cdef-0123-456789abcdef}");
    product_platform::test::SetEnvironmentText(u"Localization", u"en-US");
  }
  ~VpnFlowsTest() override {
    if (product) StopProduct();
    product_platform::test::RemoveEnvironmentText(u"PCID");
    product_platform::test::RemoveEnvironmentText(u"Localization");
    win32::ResetIdentityModel();
  }

  // The hosts over `data`, the core made and started, its start-up stages
  // run, a session's user interface registered, and the Internet found.
  void StartProduct() {
    product = std::make_unique<Product>(data.path());
    CoreHosts& hosts = product->hosts;
    ASSERT_EQ(oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &product->components), 0);
    ASSERT_EQ(oru_host::RegisterVpnClientImpl(*hosts.locator, &product->engine), 0);
    // The engine's task settings pass through the service-configuration source.
    product->engine->SetTaskConfigurator(
        [sources = hosts.tm_sources](const char16_t* name, const oru::anydescrptr_holder_t<>* settings) {
          return sources->FireServiceConfigured(name, reinterpret_cast<uintptr_t>(settings));
        });
    ASSERT_EQ(product->doubles.Register(hosts), 0);
    // The session's user interface watches for somebody at the computer.
    product->doubles.ui.Provide(IUserActivityDetector::iid, &detector);
    const char* build = std::getenv("ZTR_BUILD_DIR");
    ASSERT_EQ(oru_host::RegisterLocalizationComponents(
                  *hosts.locator, std::string(build != nullptr ? build : ".") + "/lib/loc"),
              0);
    ASSERT_NE(hosts.MakeCore(), nullptr);
    const oru::result_t started = hosts.Start();
    if (started != 0) {
      for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    }
    ASSERT_EQ(started, 0);
    EXPECT_EQ(hosts.SendToConfiguration(0x384E7D1C), 0);
    EXPECT_EQ(hosts.SendToConfiguration(0x75A544A4), 0);
    {
      const auto registration =
          Ask<IUiServiceLocatorRegistration>(hosts.locator.get(), kUiServiceLocatorRegistryClassId);
      ASSERT_EQ(registration->RegisterServiceLocator(GuiId::FromSession(1), &product->doubles.ui), 0);
    }
    EXPECT_EQ(Ask<bl_lib::IDelayedTasksStart>(hosts.locator.get())->OnStartDelayedTasks(), 0);
    WaitFor(hosts, [&] {
      return hosts.CountContaining("[vpn.wifi_protection.controller]\tFound 0 connected networks") == 1;
    });
    WaitFor(hosts, [&] { return product->doubles.internet.Subscribers() != 0; });
    product->doubles.internet.Detected();
    WaitFor(hosts, [&] { return hosts.CountContaining("Connection availability changed to [available]") != 0; });
  }

  // The framework's stop as ztr-service makes it.
  void StopProduct() {
    CoreHosts& hosts = product->hosts;
    if (::testing::Test::HasFailure()) {
      for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    }
    product->doubles.ui.ask_action.DropCallbacks();
    for (const auto& unsubscribe : unsubscribes) unsubscribe();
    unsubscribes.clear();
    product->components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown);
    EXPECT_EQ(hosts.SendToConfiguration(0xCDF441E7), 0);
    EXPECT_EQ(hosts.SendReleaseMessage(), 0);
    EXPECT_EQ(hosts.Stop(), 0);
    EXPECT_EQ(hosts.DestroyCore(), 0);
    EXPECT_EQ(product->doubles.internet.Subscribers(), 0u) << "the core let the host's Internet source go";
    product.reset();
  }

  void ChangeSettings(const std::function<void(vpn::VpnClientSettings&)>& change) {
    const auto tracer = Ask<oru::ITracer>(product->hosts.locator.get());
    ASSERT_EQ(network::ModifyVpnClientSettings(product->hosts.locator.get(), tracer.get(), change), 0);
  }

  // The cloud calls CafeNet a public network without protection, and it joins.
  void JoinCafeNet() {
    oru_host::ReputationScript loud;
    loud.response.verdict = 1;
    loud.response.security = 2;
    loud.response.codes.push_back(0);
    product->hosts.wlan.reputation->Script("CafeNet", loud);
    product->hosts.wlan.monitor->Join(CafeNet());
  }

  // Subscribes the listener's events `E` through the subscription `S`,
  // until the stop.
  template <class S, class E>
  void Listen() {
    const auto subscription = Ask<S>(product->hosts.locator.get());
    ASSERT_NE(subscription, nullptr);
    oru::IObject* sink = static_cast<E*>(&listener);
    ASSERT_EQ(subscription->Subscribe(sink), 0);
    unsubscribes.push_back([subscription, sink] { subscription->Unsubscribe(sink); });
  }

  // The delays the VPN connection's restore schedule traced, in order.
  std::vector<uint64_t> RestoreDelays() const {
    std::vector<uint64_t> delays;
    const std::string marker = "Next request delay (ms) = ";
    for (const std::string& line : product->hosts.Lines()) {
      const size_t at = line.find(marker);
      if (at == std::string::npos || line.find("[VpnConnection]") == std::string::npos) continue;
      delays.push_back(std::stoull(line.substr(at + marker.size())));
    }
    return delays;
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride installed{clock};
  VpnStateListener listener;
  ui_bridge::test::DetectorDouble detector;
  oru::test::TempFolder data;
  std::unique_ptr<Product> product;
  std::vector<std::function<void()>> unsubscribes;
};

TEST_F(VpnFlowsTest, AnInsecureNetworkIsAskedAboutOnceAndItsRememberedDecisionConnectsAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  ChangeSettings([](vpn::VpnClientSettings& settings) {
    settings.useRecommendedSettings = true;
    settings.insecureNetworks.action = vpn::vpn_network_action::kSuggestVpn;
    settings.insecureNetworks.enabled = true;
    settings.insecureNetworkKinds.clear();
    settings.insecureNetworkKinds.push_back(network::wifi_weakness::kNoPassword);
  });
  JoinCafeNet();
  CoreHosts* hosts = &product->hosts;

  // Judged, and the user is asked.
  WaitFor(*hosts, [&] { return product->doubles.ui.ask_action.Calls().size() == 1; });
  {
    // The question holds the product until it is answered.
    const auto calls = product->doubles.ui.ask_action.Calls();
    EXPECT_EQ(calls[0].task, u"InsecureWiFiRequestResolver");
    EXPECT_EQ(calls[0].serid, 0xE9EB476Fu);
    EXPECT_EQ(hosts->Count("wlan_cat\tVerdict on {CafeNet} reputation: network type = 1 securing type = 2 dnx verdict "
                           "- available dnx override flag = 0 combined security flaws: [10]"),
              1u);
    EXPECT_TRUE(product->engine->Parameters().empty()) << "nothing connects before the answer";

    // "Protect", for this network from now on.
    network::InsecureWiFiAnswer answer;
    answer.ssid = u"CafeNet";
    answer.decision = 0;
    answer.weakness = network::wifi_weakness::kNoPassword;
    answer.remember = true;
    calls[0].callback->OnAnswer(0, &answer, oru::SerObjDescriptorImpl<network::InsecureWiFiAnswer>::GetDescriptor());
  }
  product->doubles.ui.ask_action.DropCallbacks();

  // The tunnel engine connects, for the insecure network.
  WaitFor(*hosts, [&] { return product->engine->Parameters().size() == 1; });
  EXPECT_EQ(product->engine->Parameters()[0].actionCode, 17u);
  WaitFor(*hosts, [&] {
    return hosts->CountContaining("Connection state changed from Connecting to Connected reason: ") == 1;
  });
  // The user is told, with the network's name.
  WaitFor(*hosts, [&] {
    return hosts->CountContaining("Notify VPN established on insecure Wi-Fi connected on [") == 1;
  });
  WaitFor(*hosts, [&] { return hosts->Count("bl\t[UserActivityBalloonsLogic]\tPublishBalloon 262345") == 1; });
  {
    // It waits for somebody at the computer, whom the session's user
    // interface watches for, and is then handed to the balloon queue.
    WaitFor(*hosts, [&] { return detector.starts.load() != 0; });
    EXPECT_EQ(Ask<IUserActivities>(hosts->locator.get())
                  ->OnUserActivity(0, 0, static_cast<uint32_t>(win32::GetClock().TickCount64())),
              0);
    WaitFor(*hosts, [&] {
      return hosts->CountContaining("All conditions are met, showing all balloons, size:1") == 1;
    });
    WaitFor(*hosts, [&] { return hosts->CountContaining("Balloon struct:") != 0; });
    // After "Balloon #<its number in the process> ".
    EXPECT_EQ(hosts->CountContaining("{0:262345}:VpnEstablishedOnInsecureNetworkPayload (toast: VpnConnection, "
                                     "ttl=604800000, ForceShow), display type: 1 for UI 'any' added to the queue, "
                                     "there are 1 balloons in the queue now."),
              1u);
    EXPECT_EQ(hosts->Count("bl\t[BalloonQueue]\tBalloon struct:"
                           "{\"ssid\":\"CafeNet\",\"region\":\"\",\"weakness\":0}"),
              1u);
  }
  {
    const vpn::VpnClientSettings stored = StoredSettings(hosts->locator.get());
    const auto* entry = EntryOf(stored, u"CafeNet");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->settings.action, vpn::vpn_network_action::kStartVpn);
  }

  // The service stops; a new one starts over the same data folder.
  StopProduct();
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  hosts = &product->hosts;
  {
    const vpn::VpnClientSettings kept = StoredSettings(hosts->locator.get());
    EXPECT_EQ(kept.insecureNetworks.action, vpn::vpn_network_action::kSuggestVpn) << "the user's setting was kept";
    const auto* entry = EntryOf(kept, u"CafeNet");
    ASSERT_NE(entry, nullptr) << "the decision was kept";
    EXPECT_EQ(entry->settings.action, vpn::vpn_network_action::kStartVpn);
  }
  JoinCafeNet();
  WaitFor(*hosts, [&] { return product->engine->Parameters().size() == 1; });
  EXPECT_EQ(product->engine->Parameters()[0].actionCode, 13u) << "the user's own network";
  WaitFor(*hosts, [&] {
    return hosts->CountContaining("Notify VPN established on user defined Wi-Fi connected on [") == 1;
  });
  WaitFor(*hosts, [&] { return hosts->Count("bl\t[UserActivityBalloonsLogic]\tPublishBalloon 262364") == 1; });
  EXPECT_TRUE(product->doubles.ui.ask_action.Calls().empty()) << "no second question";
}

TEST_F(VpnFlowsTest, ADroppedTunnelIsRestoredWithACappedBackOffWhileTrafficStaysBlocked) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  CoreHosts& hosts = product->hosts;
  using namespace vpn;
  ASSERT_NO_FATAL_FAILURE((Listen<IVpnConnectionStateSubscription, IVpnConnectionStateEvents>()));
  ASSERT_NO_FATAL_FAILURE((Listen<ITrafficLeakPreventionStateSubscription, ITrafficLeakPreventionStateEvents>()));
  ASSERT_NO_FATAL_FAILURE((Listen<IVpnStateProviderEventsSubscription, IVpnStateProviderEvents>()));
  ChangeSettings([](vpn::VpnClientSettings& settings) {
    settings.useRecommendedSettings = true;
    settings.insecureNetworks.action = vpn::vpn_network_action::kStartVpn;
    settings.insecureNetworks.enabled = true;
    settings.insecureNetworkKinds.clear();
    settings.insecureNetworkKinds.push_back(network::wifi_weakness::kNoPassword);
    settings.trafficLeakPrevention = true;
  });
  JoinCafeNet();
  WaitFor(hosts, [&] { return listener.Steps().size() == 2; });
  ASSERT_EQ(product->engine->Parameters().size(), 1u);
  EXPECT_TRUE(product->engine->Parameters()[0].trafficLeakPrevention) << "the engine blocks outside the tunnel";
  const auto connection = product->engine->LastConnection();
  ASSERT_NE(connection, nullptr);
  // The state provider folds its components in again 10 s after the tunnel is up.
  clock.Advance(10000);
  WaitFor(hosts, [&] { return hosts.CountContaining("Update state timer worked") == 1; });
  const auto provider = Ask<vpn::IVpnStateProvider>(hosts.locator.get());
  uint32_t provider_state = 0;
  ASSERT_EQ(provider->GetState(&provider_state), 0);
  const size_t provider_heard = listener.ProviderStates().size();
  const auto blocking = Ask<vpn::ITrafficLeakPrevention>(hosts.locator.get());
  EXPECT_EQ(blocking->IsTrafficLeakPreventionActive(), 1);

  // Every try fails the same way until the last.
  oru_host::VpnClientScript failing = product->engine->Script();
  failing.outcome = vpn::vpn_state::kTrafficLeakPrevention;
  failing.outcome_reason = vpn::vpn_state_reason::kNetworkError;
  product->engine->SetScript(failing);
  connection->Report(vpn::vpn_state::kTrafficLeakPrevention, vpn::vpn_state_reason::kNetworkError);
  // The state provider hears each change before the listener, in the same delivery.
  WaitFor(hosts, [&] { return listener.Steps().size() == 3 && listener.Blocking().size() == 1; });
  EXPECT_EQ(blocking->IsTrafficLeakPreventionActive(), 0);
  EXPECT_EQ(hosts.CountContaining("Set disallow update state"), 2u) << "once for the first connection, once now";

  // The first delay, then each one longer, up to the cap of 600 s.
  struct Wait {
    uint64_t low, high;
  };
  const std::vector<Wait> waits = {{25, 50}, {1250, 2500}, {62500, 125000}, {300000, 600000}, {300000, 600000}};
  for (size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE("try " + std::to_string(i + 1));
    const std::vector<uint64_t> delays = RestoreDelays();
    ASSERT_EQ(delays.size(), i + 1);
    EXPECT_GE(delays[i], waits[i].low);
    EXPECT_LE(delays[i], waits[i].high);
    if (i + 1 == waits.size()) {
      oru_host::VpnClientScript up = failing;
      up.outcome = vpn::vpn_state::kConnected;
      up.outcome_reason = vpn::vpn_state_reason::kClientRequest;
      product->engine->SetScript(up);
    }
    const uint32_t starts = connection->StartCount();
    clock.Advance(delays[i] - 1);
    EXPECT_EQ(connection->StartCount(), starts) << "not before its time";
    EXPECT_EQ(blocking->IsTrafficLeakPreventionActive(), 0) << "traffic stays blocked while waiting";
    clock.Advance(1);
    EXPECT_EQ(connection->StartCount(), starts + 1) << "the same tunnel is started again";
  }
  EXPECT_EQ(hosts.CountContaining("Restore connection called with rc = 0x00000000"), waits.size());
  EXPECT_TRUE(connection->DisconnectReasons().empty()) << "the tunnel was never given up";

  // Each step as the VPN connection's subscribers heard it.
  WaitFor(hosts, [&] { return listener.Steps().size() == 4; });
  using namespace vpn::vpn_state;
  const std::vector<StateStep> expected = {
      {kDisconnected, kConnecting, vpn::vpn_state_reason::kClientRequest, true},
      {kConnecting, kConnected, vpn::vpn_state_reason::kClientRequest, true},
      {kConnected, kReconnecting, vpn::vpn_state_reason::kNetworkError, true},
      {kReconnecting, kConnected, vpn::vpn_state_reason::kClientRequest, true},
  };
  EXPECT_EQ(listener.Steps(), expected);
  WaitFor(hosts, [&] { return listener.Blocking().size() == 2; });
  EXPECT_EQ(listener.Blocking(), (std::vector<bool>{true, false})) << "blocked while restoring, then free";
  EXPECT_EQ(blocking->IsTrafficLeakPreventionActive(), 1);

  // The state provider stayed frozen through the restore and updates 10 s after it.
  EXPECT_EQ(hosts.CountContaining("Update state timer worked"), 1u);
  uint32_t during = 0;
  ASSERT_EQ(provider->GetState(&during), 0);
  EXPECT_EQ(during, provider_state);
  EXPECT_EQ(listener.ProviderStates().size(), provider_heard);
  clock.Advance(10000);
  WaitFor(hosts, [&] { return hosts.CountContaining("Update state timer worked") == 2; });
  EXPECT_EQ(hosts.CountContaining("Set allow update state"), 2u);
}

}  // namespace
