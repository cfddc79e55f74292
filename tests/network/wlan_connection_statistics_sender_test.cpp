#include "network/wlan_connection_statistics_sender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/service_manager_double.h"
#include "doubles/statistics_transport_doubles.h"
#include "network/public/network_sources.h"
#include "network/wifi_statistics.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "vpn/public/vpn_client_controller.h"
#include "vpn/public/vpn_client_settings.h"
#include "win32/processes/power.h"
#include "win32/system/clock.h"
#include "win32/system/wmi.h"

namespace network {
namespace {

using product_platform::FireEvent;
using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;

constexpr uint64_t kStart = 132'539'328'000'000'000;
constexpr uint64_t kMinute = 600'000'000;

// A source of events over a sink list, firing on the caller's thread.
template <class Subscription, class Events>
class EventSource : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<Subscription>> {
 public:
  template <class Call>
  void Fire(Call call) {
    for (oru::IObject* sink : this->sinks().TakeSnapshot()) call(static_cast<Events*>(sink));
  }
  size_t Subscribers() const { return this->sinks().TakeSnapshot().size(); }

 protected:
  void DeleteThis() override {}
};

using WlanEventsDouble = EventSource<IWlanNetworkEventsSubscription, IWlanNetworkEvents>;

class ConnectedNetworksDouble final : public oru::UncountedObjectImpl<IWlanNetworkInfoProvider> {
 public:
  oru::result_t GetConnectedNetworks(oru::vector_t<WlanNetworkInfo>& networks) override {
    for (const WlanNetworkInfo& network : connected) networks.push_back(network);
    return 0;
  }
  std::vector<WlanNetworkInfo> connected;

 protected:
  void DeleteThis() override {}
};

class HeldServiceDouble final : public oru::UncountedObjectImpl<IHeldNetworkService> {
 public:
  using oru::UncountedObjectImpl<IHeldNetworkService>::RefCount;

 protected:
  void DeleteThis() override {}
};

using NetworkInfoDouble = EventSource<INetworkInfoProviderEventsSubscription, INetworkInfoProviderEvents>;
using ProfileSourceDouble = EventSource<INetworkProfileEventsSubscription, INetworkProfileEvents>;
using VpnStateSourceDouble = EventSource<vpn::IVpnConnectionStateSubscription, vpn::IVpnConnectionStateEvents>;

class VpnControllerDouble final : public oru::UncountedObjectImpl<vpn::IVpnClientController> {
 public:
  oru::result_t IsVpnConnectionAvailable(bool*) override { return oru::eNotImplemented; }
  oru::result_t ConnectVpn(const oru::string8_t&, bool, bool, vpn::VpnActionReason) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetVpnState(vpn::VpnClientState* state) override {
    ++asked;
    if (failure < 0) return failure;
    *state = answer;
    return 0;
  }
  oru::result_t GetVpnChangeStateSubscriptionInterface(oru::IObject**) override { return oru::eNotImplemented; }
  oru::result_t RefreshVpnConnectionAvailability() override { return oru::eNotImplemented; }

  vpn::VpnClientState answer;
  oru::result_t failure = 0;
  int asked = 0;

 protected:
  void DeleteThis() override {}
};

class MachineIdDouble final : public oru::UncountedObjectImpl<IMachineIdGuid> {
 public:
  oru::result_t GetMachineId(std::array<uint8_t, 16>& id) override {
    for (uint8_t i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(0xA0 + i);
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

WlanNetworkInfo Network(const char16_t* ssid, uint32_t quality = 50) {
  WlanNetworkInfo network;
  network.ssid = ssid;
  network.adapterId = oru::string8_t("{00000000-0000-0000-0000-000000000001}");
  network.bssid.push_back(0x10);
  network.bssid.push_back(static_cast<uint8_t>(quality));
  network.authAlgorithm = 7;
  network.cipherAlgorithm = 3;
  network.osBasedCategory = 2;
  network.signalQuality = quality;
  return network;
}

NetworkAddressEntry V4(uint32_t host_order) {
  NetworkAddressEntry entry;
  entry.family = address_family::kIpv4;
  std::memcpy(entry.address.data(), &host_order, sizeof(host_order));
  return entry;
}

NetworkAddressEntry V6(uint8_t last) {
  NetworkAddressEntry entry;
  entry.family = address_family::kIpv6;
  entry.address[0] = last;
  entry.address[15] = 0x20;
  return entry;
}

class WlanConnectionStatisticsSenderTest : public ::testing::Test {
 protected:
  WlanConnectionStatisticsSenderTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(IWlanNetworkEventsSubscription::iid, &wlan);
    setting.locator.Provide(IWlanNetworkInfoProvider::iid, &provider);
    setting.locator.Provide(INetworkInfoProviderEventsSubscription::iid, &adapters);
    setting.locator.Provide(INetworkProfileEventsSubscription::iid, &profiles);
    setting.locator.Provide(vpn::IVpnConnectionStateSubscription::iid, &vpn_states);
    setting.locator.Provide(vpn::IVpnClientController::iid, &controller);
    setting.locator.Provide(statistics::IStatisticsSendChecker::iid, &checker);
    setting.locator.Provide(IServiceManager::iid, &service_manager);
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(IMachineIdGuid::iid, &machine_id);
    environment.SetVariable(u"PCID", u"{01234567-89ab-cdef-0123-456789abcdef}");
    service_manager.PutNamed(vpn::kVpnClientLogicServiceName, &stored);
    // A battery: the answer needs no chassis.
    win32::SetBatteryFlag(1);
    win32::SetACLineStatus(1);
    product_platform::ILogic* made = nullptr;
    kWlanConnectionStatisticsSenderRegistration.creator(&made, setting.context);
    logic = static_cast<WlanConnectionStatisticsSender*>(made);
  }
  ~WlanConnectionStatisticsSenderTest() override {
    pool.DropAll();
    logic->Release();
    win32::SetBatteryFlag(std::nullopt);
    win32::SetACLineStatus(std::nullopt);
  }

  void CollectVpnPart() {
    const uint32_t zero = 0;
    oru::objptr_t<IWlanStatisticsSettings> vpn_info;
    ASSERT_EQ(logic->QueryInterface(IWlanStatisticsSettings::iid, vpn_info.put_void()), 0);
    vpn_info->SetValue(&zero);
  }
  void Connected(const WlanNetworkInfo& network) {
    wlan.Fire([&](IWlanNetworkEvents* sink) { sink->OnNetworkConnected(network); });
    pool.RunAll();
  }
  void Disconnected(const WlanNetworkInfo& network) {
    wlan.Fire([&](IWlanNetworkEvents* sink) { sink->OnNetworkDisconnected(network); });
    pool.RunAll();
  }
  std::vector<WiFiStatistics> Sent() const {
    std::vector<WiFiStatistics> sent;
    for (const auto& holder : transport.Sent()) sent.push_back(*holder.get<WiFiStatistics>());
    return sent;
  }
  static std::string Ssid(const WiFiStatistics& statistics) {
    return std::string(statistics.networkDescriptor.ssid.c_str());
  }

  win32::ManualClock clock{kStart};
  win32::ScopedClockOverride clock_override{clock};
  oru::test::FakeEnvironment environment;
  LogicTestSetting setting{nullptr, &environment};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  WlanEventsDouble wlan;
  ConnectedNetworksDouble provider;
  NetworkInfoDouble adapters;
  ProfileSourceDouble profiles;
  VpnStateSourceDouble vpn_states;
  VpnControllerDouble controller;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker{&transport};
  oru::test::ServiceManagerDouble service_manager;
  vpn::VpnClientSettings stored;
  MachineIdDouble machine_id;
  EventBus bus{setting.locator,
               {bl_lib::IDelayedStartupEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
                bl_lib::IProductStartedEvents::iid}};
  WlanConnectionStatisticsSender* logic = nullptr;
};

TEST_F(WlanConnectionStatisticsSenderTest, TheRecordAndTheThreeLifeCycleSinks) {
  const auto& r = kWlanConnectionStatisticsSenderRegistration;
  EXPECT_EQ(r.clsid, 0xC1D19E72u);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_EQ(r.optionalInterfaces, nullptr);
  EXPECT_EQ(r.exclusiveInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.publishedInterfaces), (bl_test::Ids{0x12FF38C7, 0xBB52558B}));
  EXPECT_EQ(bl_test::IdsOf(r.receivedEvents), (bl_test::Ids{0x8B9E5DF9, 0x585F1A7D, 0xF9CE18B3, 0x0CD9D143}));
  EXPECT_EQ(bl_test::IdsOf(r.subscribedEvents), (bl_test::Ids{0xBD759B4F, 0x3483E482, 0xCDFA4100}));
  for (oru::iid_t events : {0xBD759B4Fu, 0x3483E482u, 0xCDFA4100u}) EXPECT_EQ(bus.Sinks(events), 1u) << events;
}

TEST_F(WlanConnectionStatisticsSenderTest, EachSwitchIsFoundByItsIdAndStoresWhatItIsGiven) {
  EXPECT_EQ(logic->VpnInfoSwitch(), 1u) << "the VPN part is off until configured";
  EXPECT_EQ(logic->SendingSwitch(), 0u);

  void* raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(0x12FF38C7, &raw), 0);
  oru::objptr_t<IWlanStatisticsSettings> vpn_info(static_cast<IWlanStatisticsSettings*>(raw));
  raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(0xBB52558B, &raw), 0);
  oru::objptr_t<IWlanStatisticsSendSwitch> sending(static_cast<IWlanStatisticsSendSwitch*>(raw));

  const uint32_t zero = 0;
  const uint32_t seven = 7;
  EXPECT_EQ(vpn_info->SetValue(&zero), 0);
  EXPECT_EQ(sending->SetValue(&seven), 0);
  EXPECT_EQ(logic->VpnInfoSwitch(), 0u);
  EXPECT_EQ(logic->SendingSwitch(), 7u) << "one switch does not set the other";

  raw = &raw;
  EXPECT_EQ(logic->QueryInterface(0x12345678, &raw), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(raw, nullptr);
}

TEST_F(WlanConnectionStatisticsSenderTest, TheConstructorFollowsTheWirelessProviderAndTheAdapters) {
  EXPECT_EQ(wlan.Subscribers(), 1u);
  EXPECT_EQ(adapters.Subscribers(), 1u);
  EXPECT_EQ(profiles.Subscribers(), 0u) << "only from delayed start-up on";
  EXPECT_EQ(vpn_states.Subscribers(), 0u);
}

TEST_F(WlanConnectionStatisticsSenderTest, AReputationChangeReplacesTheRecordButKeepsItsStartAndTheVpnFlags) {
  CollectVpnPart();
  controller.answer.state = vpn::vpn_state::kConnected;
  controller.answer.connectionMode = vpn::vpn_connection_mode::kAutomatic;
  Connected(Network(u"cafe", 40));
  controller.answer = vpn::VpnClientState{};
  clock.SetSystemTime(kStart + kMinute);
  wlan.Fire([](IWlanNetworkEvents* sink) { sink->OnNetworkReputationChanged(Network(u"cafe", 70)); });
  pool.RunAll();
  clock.SetSystemTime(kStart + 2 * kMinute);
  Disconnected(Network(u"cafe"));

  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Ssid(sent[0]), "cafe");
  EXPECT_EQ(sent[0].networkDescriptor.signalQuality, 70u) << "the replacement's access point";
  EXPECT_EQ(sent[0].timeStart, kStart) << "the first record's start";
  EXPECT_EQ(sent[0].timeEnd, kStart + 2 * kMinute);
  EXPECT_EQ(sent[0].vpnClientStatus & 0x00Cu, 0x00Cu) << "connected anyway and automatically, kept";
  EXPECT_EQ(sent[0].deviceType, 1u) << "a battery";
  EXPECT_TRUE(sent[0].isPowerSupply);
  EXPECT_FALSE(sent[0].usersHomeNetwork);
  EXPECT_EQ(setting.CountContaining("Network statistics for SSID=cafe created"), 2u);
  EXPECT_EQ(setting.CountContaining("Wlan statistics for [cafe] successfully sent: rc = "), 1u);
}

TEST_F(WlanConnectionStatisticsSenderTest, AnAccessPointChangeSendsTheOldRecordAndTheNextKeepsItsStart) {
  Connected(Network(u"cafe", 40));
  clock.SetSystemTime(kStart + kMinute);
  wlan.Fire([](IWlanNetworkEvents* sink) { sink->OnAccessPointChanged(Network(u"cafe", 80)); });
  pool.RunAll();
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].networkDescriptor.signalQuality, 40u) << "the old access point";
  EXPECT_EQ(sent[0].timeStart, kStart);
  EXPECT_EQ(sent[0].timeEnd, kStart + kMinute);

  clock.SetSystemTime(kStart + 3 * kMinute);
  Disconnected(Network(u"cafe"));
  sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].networkDescriptor.signalQuality, 80u);
  EXPECT_EQ(sent[1].timeStart, kStart) << "the same connection";
  EXPECT_EQ(sent[1].timeEnd, kStart + 3 * kMinute);
  EXPECT_NE(HexText(sent[0].networkDescriptor.bssidMd5, 16), HexText(sent[1].networkDescriptor.bssidMd5, 16));

  Disconnected(Network(u"cafe"));
  EXPECT_EQ(transport.SentCount(), 2u) << "a disconnection without a record sends nothing";
}

TEST_F(WlanConnectionStatisticsSenderTest, AHomeProfileMarksTheNextDisconnectionOnce) {
  FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  EXPECT_EQ(profiles.Subscribers(), 1u);
  EXPECT_EQ(vpn_states.Subscribers(), 0u) << "the VPN part is off";

  const NetworkProfileInfo home{oru::string16_t(u"home"), 1};
  const NetworkProfileInfo work{oru::string16_t(u"office"), 3};
  profiles.Fire([&](INetworkProfileEvents* sink) {
    EXPECT_EQ(sink->OnNetworkProfileChanged(&home), 0);
    sink->OnNetworkProfileChanged(&work);
    EXPECT_EQ(sink->OnNetworkProfileRemoved(&home), 0);
  });
  pool.RunAll();
  EXPECT_EQ(setting.CountContaining("Wireless network SSID=home is detected as user's home network"), 1u);

  for (const char16_t* ssid : {u"home", u"office", u"home"}) {
    Connected(Network(ssid));
    Disconnected(Network(ssid));
  }
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].usersHomeNetwork);
  EXPECT_FALSE(sent[1].usersHomeNetwork) << "another category";
  EXPECT_FALSE(sent[2].usersHomeNetwork) << "the mark was consumed";
  EXPECT_EQ(sent[0].vpnClientStatus, 0u) << "no VPN part";
  EXPECT_EQ(setting.CountContaining("Wireless network SSID=home is user's home network"), 1u);
  EXPECT_EQ(setting.CountContaining("Wireless network SSID=home is not user's home network"), 1u);
}

TEST_F(WlanConnectionStatisticsSenderTest, ProductStopSendsEveryRecordInSsidOrderAndEmptiesTheMap) {
  FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  const NetworkProfileInfo home{oru::string16_t(u"alpha"), 1};
  profiles.Fire([&](INetworkProfileEvents* sink) { sink->OnNetworkProfileChanged(&home); });
  for (const char16_t* ssid : {u"zeta", u"alpha", u"Beta"}) Connected(Network(ssid));

  FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_GE(pool.WaitCount(), 1u) << "the queue ran out first";
  EXPECT_EQ(setting.CountContaining("Sending statistics on product shutdown"), 1u);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(Ssid(sent[0]), "Beta");
  EXPECT_EQ(Ssid(sent[1]), "alpha");
  EXPECT_EQ(Ssid(sent[2]), "zeta");
  for (const auto& statistics : sent) EXPECT_FALSE(statistics.usersHomeNetwork) << Ssid(statistics);

  Disconnected(Network(u"alpha"));
  EXPECT_EQ(transport.SentCount(), 3u) << "the map was emptied";
}

TEST_F(WlanConnectionStatisticsSenderTest, TheSendingSwitchKeepsEverythingHomeButRecordsStillGo) {
  const uint32_t one = 1;
  oru::objptr_t<IWlanStatisticsSendSwitch> sending;
  ASSERT_EQ(logic->QueryInterface(IWlanStatisticsSendSwitch::iid, sending.put_void()), 0);
  sending->SetValue(&one);
  Connected(Network(u"cafe"));
  Connected(Network(u"bar"));
  Disconnected(Network(u"cafe"));
  FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_EQ(transport.SentCount(), 0u);
  EXPECT_TRUE(checker.Asked().empty());
}

TEST_F(WlanConnectionStatisticsSenderTest, TheConfiguredVpnPartFollowsTheVpnState) {
  struct Case {
    const char* name;
    std::vector<uint32_t> modes;  // of each Connected state, in turn
    uint32_t bits;                // anyway 0x004, automatic 0x008
  };
  const Case cases[] = {
      {"automatic", {2}, 0x00C},
      {"on request", {1}, 0x004},
      {"automatic stays once seen", {2, 1}, 0x00C},
      {"never connected", {}, 0x000},
  };
  CollectVpnPart();
  FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  EXPECT_EQ(vpn_states.Subscribers(), 1u);
  EXPECT_EQ(profiles.Subscribers(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = transport.SentCount();
    controller.answer = vpn::VpnClientState{};
    Connected(Network(u"cafe"));
    for (const uint32_t mode : c.modes) {
      controller.answer.state = vpn::vpn_state::kConnected;
      controller.answer.connectionMode = mode;
      vpn::VpnConnectionInfo info;
      info.state = vpn::vpn_state::kConnected;
      vpn_states.Fire([&](vpn::IVpnConnectionStateEvents* sink) {
        EXPECT_EQ(sink->OnStateChanged(vpn::vpn_state::kConnecting, info), 0);
      });
      pool.RunAll();
    }
    // Another state changes nothing and asks nothing.
    const int asked = controller.asked;
    vpn::VpnConnectionInfo reconnecting;
    reconnecting.state = vpn::vpn_state::kReconnecting;
    vpn_states.Fire([&](vpn::IVpnConnectionStateEvents* sink) {
      sink->OnStateChanged(vpn::vpn_state::kConnected, reconnecting);
      EXPECT_EQ(sink->OnConnectionInitiated(vpn::VpnConnectRequest{}), static_cast<oru::result_t>(0x80000043));
    });
    pool.RunAll();
    EXPECT_EQ(controller.asked, asked);
    Disconnected(Network(u"cafe"));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().vpnClientStatus & 0x00Cu, c.bits);
    EXPECT_EQ(sent.back().vpnClientStatus & 0x221u, 0x221u) << "collected, activated, general Default";
  }
  EXPECT_TRUE(setting.CountContaining("VPN connection state changed: newState=2 oldState=0") >= 1);
}

TEST_F(WlanConnectionStatisticsSenderTest, AFailingControllerLeavesTheVpnFlagsFalse) {
  CollectVpnPart();
  controller.failure = static_cast<oru::result_t>(0x80000055);
  Connected(Network(u"cafe"));
  Disconnected(Network(u"cafe"));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].vpnClientStatus & 0x00Cu, 0u);
  EXPECT_EQ(sent[0].vpnClientStatus & 0x001u, 0x001u) << "the rest was collected";
  bool traced = false;
  for (const std::string& line : setting.Lines(300)) traced = traced || line.find("GetVpnState") != std::string::npos;
  EXPECT_TRUE(traced);
}

TEST_F(WlanConnectionStatisticsSenderTest, AnAdapterUpdateWritesTheAddressesOfAConnectedRecord) {
  Connected(Network(u"cafe"));
  Connected(Network(u"bare"));

  NetworkAdapterInfo wireless;
  wireless.name = u"{00000000-0000-0000-0000-000000000001}";
  wireless.type = adapter_type::kWireless;
  wireless.physicalAddress.push_back(0xAA);
  wireless.physicalAddress.push_back(0x0B);
  NetworkConnectionInfo cafe;
  cafe.name = u"cafe";
  cafe.state = 0x3;
  cafe.dhcpServers.push_back(V6(0x01));
  cafe.dhcpServers.push_back(V4(0xC0A80101));
  cafe.gateways.push_back(V4(0xC0A801FE));
  cafe.dnsServers.push_back(V4(0x08080808));
  cafe.dnsServers.push_back(V4(0x01010101));
  NetworkDefaultAddress local;
  local.address = V4(0xC0A8010A);
  cafe.defaultAddresses.push_back(local);
  NetworkConnectionInfo bare;  // connected, without DHCP servers
  bare.name = u"bare";
  bare.state = 0x1;
  bare.gateways.push_back(V4(0x0A000001));
  NetworkConnectionInfo unknown;
  unknown.name = u"elsewhere";
  unknown.state = 0x1;
  unknown.dhcpServers.push_back(V4(0x0A000001));
  NetworkConnectionInfo down;
  down.name = u"cafe-5g";
  wireless.connections.push_back(cafe);
  wireless.connections.push_back(bare);
  wireless.connections.push_back(unknown);
  wireless.connections.push_back(down);
  NetworkAdapterInfo wired;  // not of the wireless type: never read
  wired.name = u"wired";
  wired.type = adapter_type::kEthernet;
  NetworkConnectionInfo wired_cafe = cafe;
  wired_cafe.dhcpServers.clear();
  wired_cafe.dhcpServers.push_back(V4(0x0A0A0A0A));
  wired.connections.push_back(wired_cafe);
  NetworkAdapterList list;
  list.push_back(wireless);
  list.push_back(wired);
  adapters.Fire([&](INetworkInfoProviderEvents* sink) {
    EXPECT_EQ(sink->OnConfigurationChanged(&list), 0);
    EXPECT_EQ(sink->OnNewConnection(&wired), 0);
  });
  pool.RunAll();

  EXPECT_EQ(setting.CountContaining("IpConfig for SSID=cafe received statistic data updated"), 1u);
  EXPECT_EQ(setting.CountContaining("IpConfig for SSID=bare: dhcp address is not initialized"), 1u);
  EXPECT_EQ(setting.CountContaining("IpConfig for SSID=cafe-5g: network is not connected"), 1u);
  bool not_found = false;
  for (const std::string& line : setting.Lines(500)) {
    not_found = not_found || line.find("IpConfig for SSID=elsewhere was not found in connected networks list") !=
                                 std::string::npos;
  }
  EXPECT_TRUE(not_found);
  EXPECT_EQ(setting.CountContaining(
                "WLANConnectionStatisticsSender::OnConfigurationChanged event recieved; Adapters info: "
                "\n\tName: [{00000000-0000-0000-0000-000000000001}] bssid: aa-0b\n\tNetworks: cafe (state: 3);  "
                "dhcp: 2000::1;192.168.1.1; gateway: 192.168.1.254; defaultAddr: 192.168.1.10; dns: 8.8.8.8;1.1.1.1;"),
            1u);
  EXPECT_EQ(setting.CountContaining("WLANConnectionStatisticsSender::OnNewConnection event recieved; Adapter info: "
                                    "\n\tName: [wired] bssid: \n\tNetworks: cafe (state: 3); "),
            1u);

  FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_EQ(setting.CountContaining("Adapter ipv4 config: address: {192.168.1.10} gateway: {192.168.1.254} "
                                    "subnetMask: {unspecified} dhcp: {192.168.1.1} dns1: {8.8.8.8}"),
            1u)
      << "cafe's record";
  EXPECT_EQ(setting.CountContaining("dhcp: {10.10.10.10}"), 0u);
  EXPECT_EQ(setting.CountContaining("gateway: {10.0.0.1}"), 0u) << "bare's record was left alone";
}

TEST_F(WlanConnectionStatisticsSenderTest, TheReadyProviderListsItsConnectedNetworks) {
  provider.connected = {Network(u"one"), Network(u"two")};
  wlan.Fire([](IWlanNetworkEvents* sink) { EXPECT_EQ(sink->OnProviderInitialized(), 0); });
  pool.RunAll();
  const auto lines = setting.Lines(700);
  std::vector<std::string> steps;
  for (const std::string& line : lines) {
    for (const char* step : {"Start enumerating connected networks", "Found connected network with name=[one]",
                             "Found connected network with name=[two]", "Finished enumerating connected networks"}) {
      if (line.find(step) != std::string::npos) steps.push_back(step);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"Start enumerating connected networks",
                                             "Found connected network with name=[one]",
                                             "Found connected network with name=[two]",
                                             "Finished enumerating connected networks"}));
  FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_EQ(transport.SentCount(), 2u);
}

TEST_F(WlanConnectionStatisticsSenderTest, ADecliningOrMissingCheckerLosesTheRecord) {
  checker.SetAnswer("0xd71ab188", 1);
  Connected(Network(u"cafe"));
  Disconnected(Network(u"cafe"));
  EXPECT_EQ(transport.SentCount(), 0u);
  EXPECT_EQ(setting.CountContaining("Wlan statistics for [cafe] can't be sent: rc = "), 1u);

  setting.locator.Provide(statistics::IStatisticsSendChecker::iid, nullptr);
  Connected(Network(u"cafe"));
  Disconnected(Network(u"cafe"));
  bool traced = false;
  for (const std::string& line : setting.Lines(300)) {
    traced = traced || line.find("oru::GetInterface(GetServiceLocator(), checker.Ref())") != std::string::npos;
  }
  EXPECT_TRUE(traced);
  EXPECT_EQ(checker.Asked().size(), 1u);
}

TEST_F(WlanConnectionStatisticsSenderTest, ThisEditionHoldsTheHostServiceUntilStop) {
  HeldServiceDouble held;
  setting.locator.Provide(IHeldNetworkService::iid, &held);
  environment.SetVariable(u"ProductType", u"trq");
  FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted, true);
  EXPECT_EQ(held.RefCount(), 1u) << "another edition";
  environment.SetVariable(u"ProductType", u"vant");
  FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted, true);
  EXPECT_EQ(held.RefCount(), 2u);
  FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_EQ(held.RefCount(), 1u);
}

TEST_F(WlanConnectionStatisticsSenderTest, NothingIsPostedOnceTheCoreIsStopping) {
  setting.core.SetStopping(true);
  Connected(Network(u"cafe"));
  setting.core.SetStopping(false);
  Disconnected(Network(u"cafe"));
  EXPECT_EQ(transport.SentCount(), 0u);
  EXPECT_EQ(setting.CountContaining("Network status changed: adapter ID {00000000-0000-0000-0000-000000000001}, "
                                    "name=[cafe], signal quality: 50, osBasedCategory: Private, connection status: "
                                    "not connected"),
            1u);
  EXPECT_EQ(setting.CountContaining("connection status: connected"), 0u);
}

TEST_F(WlanConnectionStatisticsSenderTest, WithoutABatteryTheChassisDecidesTheSentCopyOncePerProcess) {
  win32::SetBatteryFlag(128);
  win32::SetWmiRows(u"Win32_SystemEnclosure", {{{u"ChassisTypes", std::vector<int32_t>{9, 3}}}});
  Connected(Network(u"cafe"));
  Disconnected(Network(u"cafe"));
  // The process keeps the first answer.
  win32::SetWmiRows(u"Win32_SystemEnclosure", {{{u"ChassisTypes", std::vector<int32_t>{2}}}});
  Connected(Network(u"cafe"));
  Disconnected(Network(u"cafe"));
  win32::ClearWmiRows();
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& statistics : sent) {
    EXPECT_EQ(statistics.deviceType, 1u) << "a notebook chassis";
    EXPECT_TRUE(statistics.isPowerSupply);
  }
  EXPECT_EQ(setting.CountContaining("Raw chassis type 9"), 1u);
}

}  // namespace
}  // namespace network
