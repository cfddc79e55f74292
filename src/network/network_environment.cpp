#include "network/network_environment.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>
#include <vector>

#include "network/public/network_sources.h"
#include "platform_utils/lenient_utf8.h"
#include "network/wifi_network_settings_manager.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"

namespace network {

namespace {

constexpr uint32_t kEnvironmentLine = 40;
constexpr uint32_t kExpansionLine = 42;
constexpr uint32_t kMachineIdLine = 51;
constexpr uint32_t kSecondSourceLine = 73;
constexpr uint32_t kSecondListLine = 75;
constexpr uint32_t kUtf8Line = 21;
constexpr int kMaxAdapterCalls = 4;

uint32_t Ipv4FromSocket(const win32::SOCKET_ADDRESS& address) {
  if (address.lpSockaddr == nullptr || address.lpSockaddr->family != win32::AF_INET_VALUE) return 0;
  const uint8_t* b = address.lpSockaddr->data + 2;
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

bool Ipv6FromSocket(const win32::SOCKET_ADDRESS& address, Ipv6Bytes* out) {
  if (address.lpSockaddr == nullptr || address.lpSockaddr->family != win32::AF_INET6_VALUE) return false;
  const uint8_t* b = address.lpSockaddr->data + 6;
  for (size_t i = 0; i < 16; ++i) (*out)[i] = b[15 - i];
  return true;
}

bool IsFamily(const win32::SOCKET_ADDRESS& address, uint16_t family) {
  return address.lpSockaddr != nullptr && address.lpSockaddr->family == family;
}

// The first and second address of the family in a list.
template <class Take>
void FirstTwo(const win32::IP_ADAPTER_ADDRESS_ENTRY* entry, uint16_t family, Take take) {
  int n = 0;
  for (; entry != nullptr && n < 2; entry = entry->Next) {
    if (!IsFamily(entry->Address, family)) continue;
    take(n++, entry->Address);
  }
}

bool BytesLess(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size) {
  return std::lexicographical_compare(a, a + a_size, b, b + b_size);
}

bool SameEntry(const AccessPointInfo& a, const AccessPointInfo& b) {
  return a.ssid.size() == b.ssid.size() && std::memcmp(a.ssid.data(), b.ssid.data(), a.ssid.size()) == 0 &&
         a.bssid.size() == b.bssid.size() && std::equal(a.bssid.begin(), a.bssid.end(), b.bssid.begin());
}

bool SsidThenBssidLess(const AccessPointInfo& a, const AccessPointInfo& b) {
  const auto* as = reinterpret_cast<const uint8_t*>(a.ssid.data());
  const auto* bs = reinterpret_cast<const uint8_t*>(b.ssid.data());
  if (BytesLess(as, a.ssid.size(), bs, b.ssid.size())) return true;
  if (BytesLess(bs, b.ssid.size(), as, a.ssid.size())) return false;
  return BytesLess(a.bssid.data(), a.bssid.size(), b.bssid.data(), b.bssid.size());
}

const char* AuthenticationName(uint32_t bit) {
  switch (bit) {
    case 1: return "Open";
    case 2: return "SharedKey";
    case 4: return "Wpa";
    case 8: return "WpaPsk";
    case 16: return "Rsna";
    case 32: return "RsnaPsk";
    case 64: return "Ihv";
    default: return "Unknown";
  }
}

const char* CipherName(uint32_t bit) {
  switch (bit) {
    case 1: return "None";
    case 2: return "Wep";
    case 4: return "Wep40";
    case 8: return "Wep104";
    case 16: return "Tkip";
    case 32: return "Ccmp";
    case 64: return "Ihv";
    default: return "Unknown";
  }
}

std::string Described(bool set, const std::string& text) { return "{" + (set ? text : std::string("unspecified")) + "}"; }

bool IsZero(const Ipv6Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

uint32_t AuthenticationBit(uint32_t authentication) noexcept { return authentication <= 6 ? 1u << authentication : 0; }

uint32_t CipherBit(uint32_t cipher) noexcept {
  static constexpr uint32_t kBits[] = {1, 4, 16, 32, 8, 2, 64};
  return cipher <= 6 ? kBits[cipher] : 0;
}

AccessPointInfo MakeAccessPointInfo(const oru::string8_t& ssid, const uint8_t* bssid, size_t bssid_length,
                                    uint32_t authentication, uint32_t cipher, uint32_t signal_quality) {
  AccessPointInfo info;
  info.ssid = ssid;
  for (size_t i = 0; i < bssid_length; ++i) info.bssid.push_back(bssid[i]);
  info.authentication = AuthenticationBit(authentication);
  info.cipher = CipherBit(cipher);
  info.signalQuality = static_cast<uint8_t>(signal_quality & 0xFF);
  return info;
}

AccessPointInfo MakeAccessPointInfo(const WlanNetworkInfo& network) {
  return MakeAccessPointInfo(ToUtf8(network.ssid), network.bssid.data(), network.bssid.size(), network.authAlgorithm,
                             network.cipherAlgorithm, network.signalQuality);
}

AccessPointInfo MakeAccessPointInfo(const WlanConnectionRecord& record) {
  const uint32_t ssid_length = std::min<uint32_t>(record.ssidLength, 32);
  const uint32_t bssid_length = std::min<uint32_t>(record.bssidLength, 8);
  oru::string8_t ssid;
  for (uint32_t i = 0; i < ssid_length; ++i) ssid.push_back(static_cast<char>(record.ssid[i]));
  return MakeAccessPointInfo(ssid, record.bssid, bssid_length, record.authentication, record.cipher,
                             record.signalQuality);
}

oru::string8_t ToUtf8(const oru::string16_t& text) {
  oru::string8_t out;
  const oru::result_t rc = oru::text::detail::ConvertUtf16ToMultiByte(text.data(), text.data() + text.size(), out);
  if (rc == oru::eOutOfMemory) throw std::bad_alloc();
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kTextUtilsSource, kUtf8Line, oru::eInvalidArgument);
  return out;
}

std::array<uint8_t, 16> GetPcId(oru::IServiceLocator* locator) {
  IEnvironment* raw = nullptr;
  oru::CheckResult(locator != nullptr ? oru::GetInterface<IEnvironment>(locator, &raw) : oru::eUnexpected,
                   kNetworkEnvironmentSource, kEnvironmentLine);
  const oru::objptr_t<IEnvironment> environment(raw);
  oru::string16_t pcid;
  oru::CheckResult(environment->ExpandEnvironmentVars(u"%PCID%", &pcid), kNetworkEnvironmentSource, kExpansionLine);
  return ParseGuidBytes(std::u16string_view(pcid.data(), pcid.size()));
}

std::array<uint8_t, 16> GetMachineId(oru::IServiceLocator* locator) {
  IMachineIdGuid* raw = nullptr;
  oru::CheckResult(locator != nullptr ? oru::GetInterface<IMachineIdGuid>(locator, &raw) : oru::eUnexpected,
                   kNetworkEnvironmentSource, kMachineIdLine);
  const oru::objptr_t<IMachineIdGuid> service(raw);
  std::array<uint8_t, 16> id{};
  oru::CheckResult(service->GetMachineId(id), kNetworkEnvironmentSource, kMachineIdLine + 1);
  return id;
}

bool FindAdapterAddresses(const oru::string8_t& adapter_id,
                          const std::function<void(const win32::IP_ADAPTER_ADDRESSES&)>& use) {
  constexpr win32::ULONG kFlags = win32::GAA_FLAG_SKIP_ANYCAST | win32::GAA_FLAG_SKIP_MULTICAST |
                                  win32::GAA_FLAG_INCLUDE_PREFIX | win32::GAA_FLAG_INCLUDE_GATEWAYS;
  std::vector<std::max_align_t> buffer;
  win32::ULONG size = 0;
  win32::ULONG answer = win32::ERROR_BUFFER_OVERFLOW;
  for (int calls = 0; calls < kMaxAdapterCalls && answer == win32::ERROR_BUFFER_OVERFLOW; ++calls) {
    if (calls > 0) buffer.resize((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    win32::ULONG offered = static_cast<win32::ULONG>(buffer.size() * sizeof(std::max_align_t));
    answer = win32::GetAdaptersAddresses(win32::AF_UNSPEC_VALUE, kFlags, nullptr,
                                         buffer.empty() ? nullptr
                                                        : reinterpret_cast<win32::IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                         &offered);
    size = offered;
  }
  if (answer != 0 || buffer.empty()) return false;
  for (const auto* adapter = reinterpret_cast<const win32::IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->AdapterName == nullptr) continue;
    if (std::strlen(adapter->AdapterName) != adapter_id.size() ||
        std::memcmp(adapter->AdapterName, adapter_id.data(), adapter_id.size()) != 0) {
      continue;
    }
    use(*adapter);
    return true;
  }
  return false;
}

void FillAdapterIpConfig(const win32::IP_ADAPTER_ADDRESSES& adapter, Ipv4AddressConfig* ipv4,
                         Ipv6AddressConfig* ipv6, bool* has_dns_name) {
  for (const auto* entry = adapter.FirstUnicastAddress; entry != nullptr; entry = entry->Next) {
    if (IsFamily(entry->Address, win32::AF_INET_VALUE)) {
      ipv4->localAddr = Ipv4FromSocket(entry->Address);
      break;
    }
  }
  for (const auto* entry = adapter.FirstUnicastAddress; entry != nullptr; entry = entry->Next) {
    if (Ipv6FromSocket(entry->Address, &ipv6->localAddr)) break;
  }
  FirstTwo(adapter.FirstDnsServerAddress, win32::AF_INET_VALUE, [&](int n, const win32::SOCKET_ADDRESS& a) {
    (n == 0 ? ipv4->dns1 : ipv4->dns2) = Ipv4FromSocket(a);
  });
  FirstTwo(adapter.FirstDnsServerAddress, win32::AF_INET6_VALUE, [&](int n, const win32::SOCKET_ADDRESS& a) {
    Ipv6FromSocket(a, n == 0 ? &ipv6->dns1 : &ipv6->dns2);
  });
  ipv4->subnetMask = GetIpv4SubnetMask(ipv4->localAddr);
  *has_dns_name = adapter.DnsSuffix != nullptr && adapter.DnsSuffix[0] != u'\0';
  FirstTwo(adapter.FirstGatewayAddress, win32::AF_INET_VALUE, [&](int n, const win32::SOCKET_ADDRESS& a) {
    if (n == 0) ipv4->gateway = Ipv4FromSocket(a);
  });
  FirstTwo(adapter.FirstGatewayAddress, win32::AF_INET6_VALUE, [&](int n, const win32::SOCKET_ADDRESS& a) {
    if (n == 0) Ipv6FromSocket(a, &ipv6->gateway);
  });
  ipv4->dhcp = Ipv4FromSocket(adapter.Dhcpv4Server);
  Ipv6FromSocket(adapter.Dhcpv6Server, &ipv6->dhcp);
}

uint32_t GetIpv4SubnetMask(uint32_t address) noexcept {
  win32::ULONG size = 0;
  if (win32::GetIpAddrTable(nullptr, &size, win32::kFalse) != win32::ERROR_INSUFFICIENT_BUFFER || size == 0) return 0;
  std::vector<std::max_align_t> buffer((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
  auto* table = reinterpret_cast<win32::MIB_IPADDRTABLE*>(buffer.data());
  if (win32::GetIpAddrTable(table, &size, win32::kFalse) != 0) return 0;
  auto host = [](uint32_t network_order) {
    const auto* b = reinterpret_cast<const uint8_t*>(&network_order);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
  };
  for (win32::DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (host(table->table[i].dwAddr) == address) return host(table->table[i].dwMask);
  }
  return 0;
}

void CollectAvailableNetworks(oru::IServiceLocator* locator, oru::vector_t<AccessPointInfo>* networks) {
  std::vector<AccessPointInfo> found;
  IWlanScanList* raw_scan = nullptr;
  oru::vector_t<WlanConnectionRecord> records;
  if (locator != nullptr && oru::GetInterface<IWlanScanList>(locator, &raw_scan) >= 0 && raw_scan != nullptr) {
    const oru::objptr_t<IWlanScanList> scan(raw_scan);
    if (scan->GetScanList(&records) < 0) records.clear();
  }
  if (!records.empty()) {
    for (const WlanConnectionRecord& record : records) found.push_back(MakeAccessPointInfo(record));
    std::sort(found.begin(), found.end(), SsidThenBssidLess);
    found.erase(std::unique(found.begin(), found.end(), SameEntry), found.end());
  } else {
    IWlanConnections* raw = nullptr;
    oru::CheckResult(locator != nullptr ? oru::GetInterface<IWlanConnections>(locator, &raw) : oru::eUnexpected,
                     kAvailableNetworksSource, kSecondSourceLine);
    const oru::objptr_t<IWlanConnections> connections(raw);
    oru::CheckResult(connections->GetConnections(3, &records), kAvailableNetworksSource, kSecondListLine);
    for (const WlanConnectionRecord& record : records) found.push_back(MakeAccessPointInfo(record));
  }
  std::stable_sort(found.begin(), found.end(), [](const AccessPointInfo& a, const AccessPointInfo& b) {
    return a.signalQuality > b.signalQuality;
  });
  if (found.size() > kMaxAvailableNetworks) found.resize(kMaxAvailableNetworks);
  for (AccessPointInfo& info : found) networks->push_back(std::move(info));
}

NetworkEnvironment CollectNetworkEnvironment(oru::IServiceLocator* locator, const oru::string8_t& adapter_id,
                                             const AccessPointInfo& access_point) {
  NetworkEnvironment environment;
  try {
    environment.pcId = GetPcId(locator);
    environment.machineId = GetMachineId(locator);
    FindAdapterAddresses(adapter_id, [&environment](const win32::IP_ADAPTER_ADDRESSES& adapter) {
      FillAdapterIpConfig(adapter, &environment.ipv4, &environment.ipv6, &environment.hasDnsName);
    });
    environment.accessPoint = access_point;
    CollectAvailableNetworks(locator, &environment.availableNetworks);
  } catch (...) {
    oru::ManageExceptionWithLocator(locator, "CollectNetworkEnvironment");
  }
  return environment;
}

std::string Ipv4Text(uint32_t address) {
  char text[16] = {};
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                address & 0xFF);
  return text;
}

std::string Ipv6Text(const Ipv6Bytes& reversed) {
  uint8_t b[16];
  for (size_t i = 0; i < 16; ++i) b[i] = reversed[15 - i];
  uint16_t groups[8];
  for (size_t i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  const uint32_t tail = static_cast<uint32_t>(b[12]) << 24 | static_cast<uint32_t>(b[13]) << 16 |
                        static_cast<uint32_t>(b[14]) << 8 | b[15];
  const bool first96_zero = std::all_of(groups, groups + 6, [](uint16_t g) { return g == 0; });
  const bool mapped = std::all_of(groups, groups + 5, [](uint16_t g) { return g == 0; }) && groups[5] == 0xFFFF;
  const bool translated =
      std::all_of(groups, groups + 4, [](uint16_t g) { return g == 0; }) && groups[4] == 0xFFFF && groups[5] == 0;
  const bool dotted = (first96_zero && tail >= 0x10000) || mapped || translated || groups[5] == 0x5EFE;
  const size_t count = dotted ? 6 : 8;

  // The first run of two or more zero groups is the one written as "::".
  size_t run_start = count;
  size_t run_length = 0;
  for (size_t i = 0; i < count;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < count && groups[j] == 0) ++j;
    if (j - i >= 2) {
      run_start = i;
      run_length = j - i;
      break;
    }
    i = j;
  }
  std::string text;
  char group[8];
  for (size_t i = 0; i < count;) {
    if (i == run_start) {
      text += "::";
      i += run_length;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(group, sizeof(group), "%x", groups[i]);
    text += group;
    ++i;
  }
  if (dotted) {
    if (!text.empty() && text.back() != ':') text += ':';
    text += Ipv4Text(tail);
  } else if (text.empty()) {
    text = "::";
  }
  return text;
}

std::string Ipv4ConfigText(const Ipv4AddressConfig& c) {
  auto d = [](uint32_t a) { return Described(a != 0, Ipv4Text(a)); };
  return "Adapter ipv4 config: address: " + d(c.localAddr) + " gateway: " + d(c.gateway) +
         " subnetMask: " + d(c.subnetMask) + " dhcp: " + d(c.dhcp) + " dns1: " + d(c.dns1) + " dns2: " + d(c.dns2);
}

std::string Ipv6ConfigText(const Ipv6AddressConfig& c) {
  auto d = [](const Ipv6Bytes& a) { return Described(!IsZero(a), Ipv6Text(a)); };
  return "Adapter ipv6 config: address: " + d(c.localAddr) + " gateway: " + d(c.gateway) + " dhcp: " + d(c.dhcp) +
         " dns1: " + d(c.dns1) + " dns2: " + d(c.dns2);
}

namespace {

std::string HardwareAddressText(const oru::vector_t<uint8_t>& bytes) {
  std::string text;
  char pair[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += '-';
    std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

std::string AddressEntryText(const NetworkAddressEntry& entry) {
  if (entry.family == address_family::kIpv4) {
    uint32_t value = 0;
    std::memcpy(&value, entry.address.data(), sizeof(value));
    return Ipv4Text(value);
  }
  if (entry.family == address_family::kIpv6) return Ipv6Text(entry.address);
  return {};
}

template <class List, class Entry>
std::string AddressListText(const List& list, Entry entry) {
  std::string text;
  for (const auto& item : list) text += AddressEntryText(entry(item)) + ";";
  return text;
}

}  // namespace

std::string AccessPointText(const AccessPointInfo& a) {
  const std::string bssid = HardwareAddressText(a.bssid);
  return "ssid - {" + std::string(a.ssid.data(), a.ssid.size()) + "}; bssid - {" + bssid + "}; authAlgorithm - " +
         AuthenticationName(a.authentication) + "; cipherAlgorithm - " + CipherName(a.cipher) + "; signalQuality - " +
         std::to_string(a.signalQuality);
}

std::string AdapterText(const NetworkAdapterInfo& adapter) {
  const auto same = [](const NetworkAddressEntry& entry) -> const NetworkAddressEntry& { return entry; };
  std::string text = "\n\tName: [" + platform_utils::LenientUtf8(std::u16string_view(adapter.name.data(), adapter.name.size())) +
                     "] bssid: " + HardwareAddressText(adapter.physicalAddress) + "\n\tNetworks: ";
  for (const NetworkConnectionInfo& connection : adapter.connections) {
    text += platform_utils::LenientUtf8(std::u16string_view(connection.name.data(), connection.name.size()));
    text += " (state: " + std::to_string(connection.state) + "); ";
    text += " dhcp: " + AddressListText(connection.dhcpServers, same);
    text += " gateway: " + AddressListText(connection.gateways, same);
    text += " defaultAddr: " +
            AddressListText(connection.defaultAddresses,
                            [](const NetworkDefaultAddress& entry) -> const NetworkAddressEntry& { return entry.address; });
    text += " dns: " + AddressListText(connection.dnsServers, same);
  }
  return text;
}

}  // namespace network
