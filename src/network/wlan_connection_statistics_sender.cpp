#include "network/wlan_connection_statistics_sender.h"

#include <cstring>
#include <optional>
#include <utility>

#include "common/environment_variables.h"
#include "contracts/product_info/bundle_product_type.h"
#include "core/framework/logic_declaration.h"
#include "core/public/statistics_transport.h"
#include "network/device_power_info.h"
#include "network/network_environment.h"
#include "network/wifi_network_settings_manager.h"
#include "network/wifi_statistics.h"
#include "network/wlan_record_classification.h"
#include "platform_utils/lenient_utf8.h"
#include "runtime/boundary.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/trace_stream.h"
#include "vpn/public/vpn_client_controller.h"
#include "win32/system/clock.h"

namespace network {

namespace {

constexpr uint32_t kConnectedNetworksLine = 112;
constexpr uint32_t kVpnStateLine = 247;
constexpr uint32_t kCheckerLine = 281;
constexpr uint32_t kVpnSubscriptionLine = 331;

constexpr uint32_t kThisEdition = 7;

std::string Text(const oru::string16_t& text) {
  return platform_utils::LenientUtf8(std::u16string_view(text.data(), text.size()));
}

uint64_t Now() { return win32::GetClock().SystemTimeAsFileTime(); }

// The first address of `family` in the list, if any.
template <class List, class Entry>
const NetworkAddressEntry* FirstOf(const List& list, uint32_t family, Entry entry) {
  for (const auto& item : list) {
    const NetworkAddressEntry& address = entry(item);
    if (address.family == family) return &address;
  }
  return nullptr;
}

const NetworkAddressEntry* FirstOf(const oru::vector_t<NetworkAddressEntry>& list, uint32_t family) {
  return FirstOf(list, family, [](const NetworkAddressEntry& e) -> const NetworkAddressEntry& { return e; });
}

uint32_t Ipv4Of(const NetworkAddressEntry& entry) {
  uint32_t value = 0;
  std::memcpy(&value, entry.address.data(), sizeof(value));
  return value;
}

}  // namespace

constinit const product_platform::LogicRegistration kWlanConnectionStatisticsSenderRegistration =
    product_platform::DeclareLogic<WlanConnectionStatisticsSender,
                                   product_platform::AlsoListed<product_platform::listing::kPublished,
                                                                IWlanStatisticsSettings, IWlanStatisticsSendSwitch>>(
        {.clsid = kWlanConnectionStatisticsSenderClassId});

WlanConnectionStatisticsSender::WlanConnectionStatisticsSender(product_platform::LogicContext* context)
    : LogicImpl(context, "WLANConnectionStatisticsSender") {
  // Neither source may be there yet; the logic then hears nothing from it.
  static_cast<void>(SubscribeThrough<IWlanNetworkEventsSubscription>(
      IWlanNetworkEvents::iid, IWlanNetworkEventsSubscription::iid, static_cast<IWlanNetworkEvents*>(this)));
  static_cast<void>(SubscribeThrough<INetworkInfoProviderEventsSubscription>(
      INetworkInfoProviderEvents::iid, INetworkInfoProviderEventsSubscription::iid,
      static_cast<INetworkInfoProviderEvents*>(this)));
}

bool WlanConnectionStatisticsSender::IsStopping() const {
  BlCore::CoreInterface* core = context()->core();
  return core != nullptr && core->IsStopping();
}

// --- life cycle ---

void WlanConnectionStatisticsSender::OnDelayedStartup() {
  try {
    if (VpnInfoSwitch() == 0) {
      oru::CheckResult(SubscribeThrough<vpn::IVpnConnectionStateSubscription>(
                           vpn::IVpnConnectionStateEvents::iid, vpn::IVpnConnectionStateSubscription::iid,
                           static_cast<vpn::IVpnConnectionStateEvents*>(this)),
                       kWlanConnectionStatisticsSenderSource, kVpnSubscriptionLine);
    }
    static_cast<void>(SubscribeThrough<INetworkProfileEventsSubscription>(
        INetworkProfileEvents::iid, INetworkProfileEventsSubscription::iid,
        static_cast<INetworkProfileEvents*>(this)));
  } catch (...) {
    ManageCurrentException("WLANConnectionStatisticsSender::OnDelayedStartup");
  }
}

void WlanConnectionStatisticsSender::OnProductStarted(bool /*not_restart*/) {
  try {
    oru::string16_t type;
    environment::ExpandVariable(*this, &type, oru::string16_t(u"ProductType"), u"");
    uint32_t number = 0;
    if (edition::VpnBundleSettingsProvider::ParseBundleProductType(std::u16string_view(type.data(), type.size()),
                                                                    &number) < 0 ||
        number != kThisEdition) {
      return;
    }
    IHeldNetworkService* raw = nullptr;
    if (oru::GetInterface<IHeldNetworkService>(locator(), &raw) < 0) return;
    std::lock_guard lock(m_held_lock);
    m_held = oru::objptr_t<IHeldNetworkService>(raw);
  } catch (...) {
    ManageCurrentException("WLANConnectionStatisticsSender::OnProductStarted");
  }
}

void WlanConnectionStatisticsSender::OnProductGoingToStop() {
  try {
    {
      std::lock_guard lock(m_held_lock);
      m_held.reset();
    }
    pipeline().WaitForAllTasks();
    ORU_TRACE(tracer(), 700, << "Sending statistics on product shutdown");
    for (const WlanStatisticsRecord& record : m_records.TakeAll()) SendStatistics(record);
  } catch (...) {
    ManageCurrentException("WLANConnectionStatisticsSender::OnProductGoingToStop");
  }
}

// --- wireless networks ---

oru::result_t WlanConnectionStatisticsSender::OnProviderInitialized() {
  return PostTask([this] {
    try {
      EnumerateConnectedNetworks();
    } catch (...) {
      ManageCurrentException("WLANConnectionStatisticsSender::OnProviderInitialized");
    }
  });
}

void WlanConnectionStatisticsSender::EnumerateConnectedNetworks() {
  ORU_TRACE(tracer(), 700, << "Start enumerating connected networks");
  const oru::objptr_t<IWlanNetworkInfoProvider> provider = oru::GetInterfaceChecked<IWlanNetworkInfoProvider>(locator());
  oru::vector_t<WlanNetworkInfo> networks;
  oru::CheckResult(provider->GetConnectedNetworks(networks), kWlanConnectionStatisticsSenderSource,
                   kConnectedNetworksLine);
  for (const WlanNetworkInfo& network : networks) {
    ORU_TRACE(tracer(), 700, << "Found connected network with name=[" << Text(network.ssid) << "]");
    UpdateNetwork(network, true);
  }
  ORU_TRACE(tracer(), 700, << "Finished enumerating connected networks");
}

oru::result_t WlanConnectionStatisticsSender::OnNetworkConnected(const WlanNetworkInfo& network) {
  return PostNetworkUpdate(network, true);
}

oru::result_t WlanConnectionStatisticsSender::OnNetworkReputationChanged(const WlanNetworkInfo& network) {
  return PostNetworkUpdate(network, true);
}

oru::result_t WlanConnectionStatisticsSender::OnNetworkDisconnected(const WlanNetworkInfo& network) {
  return PostNetworkUpdate(network, false);
}

oru::result_t WlanConnectionStatisticsSender::OnAccessPointChanged(const WlanNetworkInfo& network) {
  try {
    // The record of the old access point goes first; the next one of the
    // same connection keeps its start.
    PostTask([this, ssid = network.ssid] {
      if (const WlanStatisticsRecord* record = m_records.Find(std::u16string_view(ssid.data(), ssid.size()))) {
        SendStatistics(*record);
      }
    });
    return PostNetworkUpdate(network, true);
  } catch (...) {
    ManageCurrentException("WLANConnectionStatisticsSender::OnAccessPointChanged");
    return oru::sOk;
  }
}

oru::result_t WlanConnectionStatisticsSender::PostNetworkUpdate(const WlanNetworkInfo& network, bool connected) {
  try {
    if (IsStopping()) return oru::sOk;
    ORU_TRACE(tracer(), 700,
              << "Network status changed: adapter ID " << network.adapterId << ", name=[" << Text(network.ssid) << "]"
              << ", signal quality: " << network.signalQuality << ", osBasedCategory: "
              << CategoryText(network.osBasedCategory) << ", connection status: " << (connected ? "" : "not ")
              << "connected");
    PostTask([this, network, connected] { UpdateNetwork(network, connected); });
  } catch (...) {
    ManageCurrentException("WLANConnectionStatisticsSender::PostNetworkUpdate");
  }
  return oru::sOk;
}

void WlanConnectionStatisticsSender::UpdateNetwork(const WlanNetworkInfo& network, bool connected) {
  const std::u16string_view ssid(network.ssid.data(), network.ssid.size());
  if (connected) {
    WlanStatisticsRecord fresh = BuildRecord(network);
    ORU_TRACE(tracer(), 700, << "Network statistics for SSID=" << Text(network.ssid) << " created");
    m_records.Update(ssid, std::move(fresh));
    return;
  }
  std::optional<WlanStatisticsRecord> gone = m_records.Disconnect(ssid);
  if (!gone) return;
  ORU_TRACE(tracer(), 700,
            << "Wireless network SSID=" << Text(network.ssid) << (gone->usersHomeNetwork ? " is " : " is not ")
            << "user's home network");
  SendStatistics(*gone);
}

// --- building a record ---

WlanStatisticsRecord WlanConnectionStatisticsSender::BuildRecord(const WlanNetworkInfo& network) {
  WlanStatisticsRecord record;
  try {
    record.connectionStart = Now();
    const NetworkEnvironment environment =
        CollectNetworkEnvironment(locator(), network.adapterId, MakeAccessPointInfo(network));
    record.machineId = environment.machineId;
    record.pcId = environment.pcId;
    record.accessPoint = environment.accessPoint;
    record.ipv4 = environment.ipv4;
    record.ipv6 = environment.ipv6;
    record.hasDnsName = environment.hasDnsName;
    record.availableNetworks = environment.availableNetworks;
    record.osBasedCategory = OsBasedCategory(network.osBasedCategory);
    record.productBasedCategory = ProductBasedCategory(network.networkType, record.osBasedCategory);
    record.productBasedSecurity = ProductBasedSecurity(network.cipherAlgorithm, network.securingType);
    const PowerInfo power = GetPowerInfo(tracer());
    record.deviceType = power.deviceType;
    record.isPowerSupply = power.isPowerSupply;
    CollectVpnInfo(network, &record);
  } catch (...) {
    ManageCurrentException("WLANConnectionStatisticsSender::BuildRecord");
  }
  return record;
}

void WlanConnectionStatisticsSender::CollectVpnInfo(const WlanNetworkInfo& network, WlanStatisticsRecord* record) {
  if (VpnInfoSwitch() != 0) return;
  vpn::VpnClientSettings settings;
  ReadWifiProtectionSettings(locator(), &settings);
  vpn::VpnActionSettings entry;
  for (const vpn::WifiNetworkVpnSettings& candidate : settings.wifiNetworks) {
    if (candidate.network == network.ssid) {
      entry = candidate.settings;
      break;
    }
  }
  const vpn::VpnClientState state = GetVpnState();
  record->vpnInfoCollected = true;
  record->settingsActivated = settings.useRecommendedSettings;
  record->shouldUseRecommendation = IsWifiRecommendationEnabled(locator(), tracer());
  record->userAction = RecordAction(entry.action);
  record->generalAction = RecordAction(settings.insecureNetworks.action);
  record->vpnConnectedAnyway = state.state == vpn::vpn_state::kConnected;
  record->vpnConnectedAuto =
      state.state == vpn::vpn_state::kConnected && state.connectionMode == vpn::vpn_connection_mode::kAutomatic;
}

vpn::VpnClientState WlanConnectionStatisticsSender::GetVpnState() {
  vpn::VpnClientState state;
  try {
    const oru::objptr_t<vpn::IVpnClientController> controller =
        oru::GetInterfaceChecked<vpn::IVpnClientController>(locator());
    vpn::VpnClientState answer;
    oru::CheckResult(controller->GetVpnState(&answer), kWlanConnectionStatisticsSenderSource, kVpnStateLine);
    state = answer;
  } catch (...) {
    ManageCurrentException("WLANConnectionStatisticsSender::GetVpnState");
  }
  return state;
}

// --- sending ---

void WlanConnectionStatisticsSender::SendStatistics(const WlanStatisticsRecord& record) {
  if (SendingSwitch() != 0) return;
  WlanStatisticsRecord copy = record;
  copy.deviceType = ChassisCache::Process().Refine(copy.deviceType, tracer());
  copy.timeStart = record.connectionStart;
  copy.timeEnd = Now();

  statistics::IStatisticsSendChecker* raw = nullptr;
  const oru::result_t got = oru::GetInterface<statistics::IStatisticsSendChecker>(locator(), &raw);
  if (got < 0) {
    oru::detail::TraceFailedResult(tracer(),
                                   {kWlanConnectionStatisticsSenderSource, static_cast<int32_t>(kCheckerLine),
                                    "oru::GetInterface(GetServiceLocator(), checker.Ref())", "ORU_SUCCEEDED(_result)"},
                                   got);
    return;
  }
  const oru::objptr_t<statistics::IStatisticsSendChecker> checker(raw);
  const oru::result_t rc = SendWiFiStatistics(checker.get(), copy);
  ORU_TRACE(tracer(), 700, << "Wlan statistics: " << RecordDescription(copy));
  ORU_TRACE(tracer(), 700,
            << "Wlan statistics for [" << copy.accessPoint.ssid << "]" << (rc == 0 ? " successfully " : " can't be ")
            << "sent: rc = " << oru::detail::HexValue32(rc));
}

// --- adapters ---

oru::result_t WlanConnectionStatisticsSender::OnConfigurationChanged(const NetworkAdapterList* adapters) {
  if (adapters == nullptr) return oru::eInvalidArgument;
  std::string text;
  for (const NetworkAdapterInfo& adapter : *adapters) text += AdapterText(adapter);
  ORU_TRACE(tracer(), 700,
            << "WLANConnectionStatisticsSender::OnConfigurationChanged event recieved; Adapters info: " << text);
  return PostTask([this, copy = *adapters] { UpdateIpConfig(copy); });
}

void WlanConnectionStatisticsSender::UpdateIpConfig(const NetworkAdapterList& adapters) {
  for (const NetworkAdapterInfo& adapter : adapters) {
    if (adapter.type != adapter_type::kWireless) continue;
    for (const NetworkConnectionInfo& connection : adapter.connections) {
      const std::string name = Text(connection.name);
      if ((connection.state & connection_state::kConnected) == 0) {
        ORU_TRACE(tracer(), 700, << "IpConfig for SSID=" << name << ": network is not connected");
        continue;
      }
      WlanStatisticsRecord* record =
          m_records.FindMutable(std::u16string_view(connection.name.data(), connection.name.size()));
      if (record == nullptr) {
        ORU_TRACE(tracer(), 500, << "IpConfig for SSID=" << name << " was not found in connected networks list");
        continue;
      }
      const NetworkAddressEntry* dhcp4 = FirstOf(connection.dhcpServers, address_family::kIpv4);
      const NetworkAddressEntry* dhcp6 = FirstOf(connection.dhcpServers, address_family::kIpv6);
      if (dhcp4 == nullptr && dhcp6 == nullptr) {
        ORU_TRACE(tracer(), 700, << "IpConfig for SSID=" << name << ": dhcp address is not initialized");
        continue;
      }
      record->ipv4.dhcp = dhcp4 != nullptr ? Ipv4Of(*dhcp4) : 0;
      record->ipv6.dhcp = dhcp6 != nullptr ? dhcp6->address : Ipv6Bytes{};
      if (const auto* gateway = FirstOf(connection.gateways, address_family::kIpv4)) record->ipv4.gateway = Ipv4Of(*gateway);
      if (const auto* gateway = FirstOf(connection.gateways, address_family::kIpv6)) record->ipv6.gateway = gateway->address;
      if (const auto* dns = FirstOf(connection.dnsServers, address_family::kIpv4)) record->ipv4.dns1 = Ipv4Of(*dns);
      if (const auto* dns = FirstOf(connection.dnsServers, address_family::kIpv6)) record->ipv6.dns1 = dns->address;
      const auto address_of = [](const NetworkDefaultAddress& entry) -> const NetworkAddressEntry& {
        return entry.address;
      };
      if (const auto* local = FirstOf(connection.defaultAddresses, address_family::kIpv4, address_of)) {
        record->ipv4.localAddr = Ipv4Of(*local);
      }
      if (const auto* local = FirstOf(connection.defaultAddresses, address_family::kIpv6, address_of)) {
        record->ipv6.localAddr = local->address;
      }
      ORU_TRACE(tracer(), 700, << "IpConfig for SSID=" << name << " received statistic data updated");
    }
  }
}

void WlanConnectionStatisticsSender::TraceAdapterEvent(const char* text, const NetworkAdapterInfo* adapter) {
  const std::string description = adapter != nullptr ? AdapterText(*adapter) : std::string();
  ORU_TRACE(tracer(), 700, << text << description);
}

oru::result_t WlanConnectionStatisticsSender::OnNewConnection(const NetworkAdapterInfo* adapter) {
  TraceAdapterEvent("WLANConnectionStatisticsSender::OnNewConnection event recieved; Adapter info: ", adapter);
  return oru::sOk;
}

oru::result_t WlanConnectionStatisticsSender::OnConnectionConnectedStateChanged(const NetworkAdapterInfo* adapter) {
  TraceAdapterEvent("WLANConnectionStatisticsSender::OnConnectionConnectedStateChanged event recieved; Adapter info: ",
                    adapter);
  return oru::sOk;
}

oru::result_t WlanConnectionStatisticsSender::OnConnectionPhysicalAddressArrived(const NetworkAdapterInfo* adapter) {
  TraceAdapterEvent("WLANConnectionStatisticsSender::OnConnectionPhysicalAddressArrived event recieved; Adapter info: ",
                    adapter);
  return oru::sOk;
}

oru::result_t WlanConnectionStatisticsSender::OnConnectionPhysicalAddressChanged(const NetworkAdapterInfo* adapter) {
  TraceAdapterEvent("WLANConnectionStatisticsSender::OnConnectionPhysicalAddressChanged event recieved; Adapter info: ",
                    adapter);
  return oru::sOk;
}

oru::result_t WlanConnectionStatisticsSender::OnNetworkAdapterStatusChanged(const NetworkAdapterInfo* adapter) {
  TraceAdapterEvent("WLANConnectionStatisticsSender::OnNetworkAdapterStatusChanged event recieved; Adapter info: ",
                    adapter);
  return oru::sOk;
}

// --- VPN ---

oru::result_t WlanConnectionStatisticsSender::OnStateChanged(const vpn::VpnConnectionState& previous,
                                                             const vpn::VpnConnectionInfo& info) {
  if (IsStopping()) return oru::sOk;
  ORU_TRACE(tracer(), 700, << "VPN connection state changed: newState=" << info.state << " oldState=" << previous);
  if (info.state != vpn::vpn_state::kConnected) return oru::sOk;
  return PostTask([this] { m_records.OnVpnConnected(GetVpnState().connectionMode); });
}

oru::result_t WlanConnectionStatisticsSender::OnConnectionInitiated(const vpn::VpnConnectRequest&) {
  return oru::eNotImplemented;
}

oru::result_t WlanConnectionStatisticsSender::OnConnectionAttemptStarted(const vpn::VpnConnectionAttempt&) {
  return oru::eNotImplemented;
}

// --- home networks ---

oru::result_t WlanConnectionStatisticsSender::OnNetworkProfileChanged(const NetworkProfileInfo* profile) {
  if (profile == nullptr) return oru::eInvalidArgument;
  if (profile->category != profile_category::kHomeNetwork) return oru::sOk;
  return PostTask([this, name = profile->name] {
    m_records.MarkHomeNetwork(std::u16string_view(name.data(), name.size()));
    ORU_TRACE(tracer(), 700, << "Wireless network SSID=" << Text(name) << " is detected as user's home network");
  });
}

oru::result_t WlanConnectionStatisticsSender::OnNetworkProfileRemoved(const NetworkProfileInfo*) { return oru::sOk; }

// --- creation ---

}  // namespace network
