#include "win32/network/ip_helper.h"
#include "win32/system/guid_text.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace win32 {

namespace {

std::mutex& TableMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<std::vector<AdapterTableEntry>>& TestTable() {
  static std::optional<std::vector<AdapterTableEntry>> table;
  return table;
}
bool g_always_overflow = false;
ULONG g_addr_table_failure = 0;
uint32_t g_adapters_calls = 0;

bool ParseAddress(const std::string& text, IpAddress* address) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    address->v6 = false;
    std::memcpy(address->bytes.data(), &v4, 4);
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    address->v6 = true;
    std::memcpy(address->bytes.data(), &v6, 16);
    return true;
  }
  return false;
}

// IPv4 default gateways per interface name, from the kernel's routes.
std::map<std::string, std::vector<IpAddress>> DefaultGateways() {
  std::map<std::string, std::vector<IpAddress>> gateways;
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // the heading
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name;
    std::string destination;
    std::string gateway;
    if (!(fields >> name >> destination >> gateway)) continue;
    if (destination != "00000000") continue;
    const uint32_t value = static_cast<uint32_t>(std::stoul(gateway, nullptr, 16));  // network order as stored
    IpAddress address;
    std::memcpy(address.bytes.data(), &value, 4);
    gateways[name].push_back(address);
  }
  return gateways;
}

void ReadResolver(std::vector<IpAddress>* servers, std::u16string* suffix) {
  std::ifstream config("/etc/resolv.conf");
  std::string line;
  while (std::getline(config, line)) {
    std::istringstream fields(line);
    std::string key;
    std::string value;
    if (!(fields >> key >> value)) continue;
    if (key == "nameserver") {
      IpAddress address;
      if (ParseAddress(value, &address)) servers->push_back(address);
    } else if ((key == "search" || key == "domain") && suffix->empty()) {
      for (const char c : value) suffix->push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
  }
}

// The interface's type and hardware address as sysfs shows them.
void ReadInterfaceKind(const std::string& name, AdapterTableEntry* adapter) {
  if (name.find('/') != std::string::npos || name == "." || name == "..") return;
  const std::string folder = "/sys/class/net/" + name;
  struct stat info {};
  if (::stat((folder + "/wireless").c_str(), &info) == 0) adapter->ifType = IF_TYPE_IEEE80211;
  std::ifstream file(folder + "/address");
  std::string text;
  if (!(file >> text)) return;
  for (size_t at = 0; at + 2 <= text.size() && adapter->physicalAddress.size() < 8; at += 3) {
    adapter->physicalAddress.push_back(static_cast<uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
  }
}

std::vector<AdapterTableEntry> SystemTable() {
  std::vector<AdapterTableEntry> table;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return table;
  std::map<std::string, size_t> index;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const std::string name = entry->ifa_name;
    auto found = index.find(name);
    if (found == index.end()) {
      found = index.emplace(name, table.size()).first;
      table.emplace_back();
      table.back().name = AdapterGuidText(name);
      ReadInterfaceKind(name, &table.back());
    }
    AdapterTableEntry& adapter = table[found->second];
    IpAddress address;
    if (family == AF_INET) {
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
      uint32_t mask = 0;
      if (entry->ifa_netmask != nullptr) {
        mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
      }
      adapter.ipv4Masks.push_back(mask);
    } else {
      address.v6 = true;
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, 16);
    }
    adapter.unicast.push_back(address);
  }
  freeifaddrs(list);
  std::vector<IpAddress> servers;
  std::u16string suffix;
  ReadResolver(&servers, &suffix);
  const std::map<std::string, std::vector<IpAddress>> gateways = DefaultGateways();
  for (const auto& [name, position] : index) {
    AdapterTableEntry& adapter = table[position];
    adapter.dns = servers;
    adapter.dnsSuffix = suffix;
    if (const auto it = gateways.find(name); it != gateways.end()) adapter.gateways = it->second;
  }
  return table;
}

std::vector<AdapterTableEntry> CurrentTable() {
  {
    std::lock_guard lock(TableMutex());
    if (TestTable()) return *TestTable();
  }
  return SystemTable();
}

bool WantedFamily(ULONG family, const IpAddress& address) {
  if (family == AF_INET_VALUE) return !address.v6;
  if (family == AF_INET6_VALUE) return address.v6;
  return true;
}

size_t Align(size_t n) { return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1); }

// Places the table into one block: the adapters, then their lists, texts and
// socket addresses. With a null block only counts the bytes.
size_t Pack(const std::vector<AdapterTableEntry>& table, ULONG family, uint8_t* block) {
  size_t used = 0;
  auto take = [&](size_t bytes) -> uint8_t* {
    uint8_t* at = block != nullptr ? block + used : nullptr;
    used += Align(bytes);
    return at;
  };
  auto socket_address = [&](const IpAddress& address, SOCKET_ADDRESS* out) {
    auto* raw = reinterpret_cast<SOCKADDR_IP*>(take(sizeof(SOCKADDR_IP)));
    if (raw == nullptr) return;
    std::memset(raw, 0, sizeof(SOCKADDR_IP));
    if (address.v6) {
      raw->family = AF_INET6_VALUE;
      std::memcpy(raw->data + 6, address.bytes.data(), 16);
      out->iSockaddrLength = 28;
    } else {
      raw->family = AF_INET_VALUE;
      std::memcpy(raw->data + 2, address.bytes.data(), 4);
      out->iSockaddrLength = 16;
    }
    out->lpSockaddr = raw;
  };
  auto address_list = [&](const std::vector<IpAddress>& addresses, IP_ADAPTER_ADDRESS_ENTRY** first) {
    IP_ADAPTER_ADDRESS_ENTRY** link = first;
    for (const IpAddress& address : addresses) {
      if (!WantedFamily(family, address)) continue;
      auto* entry = reinterpret_cast<IP_ADAPTER_ADDRESS_ENTRY*>(take(sizeof(IP_ADAPTER_ADDRESS_ENTRY)));
      SOCKET_ADDRESS socket{};
      socket_address(address, &socket);
      if (entry == nullptr) continue;
      entry->Next = nullptr;
      entry->Address = socket;
      *link = entry;
      link = &entry->Next;
    }
  };

  IP_ADAPTER_ADDRESSES* previous = nullptr;
  for (const AdapterTableEntry& adapter : table) {
    auto* entry = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(take(sizeof(IP_ADAPTER_ADDRESSES)));
    if (entry != nullptr) {
      std::memset(entry, 0, sizeof(IP_ADAPTER_ADDRESSES));
      if (previous != nullptr) previous->Next = entry;
    }
    previous = entry;
    auto* name = reinterpret_cast<char*>(take(adapter.name.size() + 1));
    if (name != nullptr) {
      std::memcpy(name, adapter.name.c_str(), adapter.name.size() + 1);
      entry->AdapterName = name;
    }
    auto* suffix = reinterpret_cast<char16_t*>(take((adapter.dnsSuffix.size() + 1) * sizeof(char16_t)));
    if (suffix != nullptr) {
      std::memcpy(suffix, adapter.dnsSuffix.c_str(), (adapter.dnsSuffix.size() + 1) * sizeof(char16_t));
      entry->DnsSuffix = suffix;
    }
    IP_ADAPTER_ADDRESS_ENTRY* ignored = nullptr;
    address_list(adapter.unicast, entry != nullptr ? &entry->FirstUnicastAddress : &ignored);
    address_list(adapter.dns, entry != nullptr ? &entry->FirstDnsServerAddress : &ignored);
    address_list(adapter.gateways, entry != nullptr ? &entry->FirstGatewayAddress : &ignored);
    SOCKET_ADDRESS unused{};
    if (adapter.dhcpv4) socket_address(*adapter.dhcpv4, entry != nullptr ? &entry->Dhcpv4Server : &unused);
    if (adapter.dhcpv6) socket_address(*adapter.dhcpv6, entry != nullptr ? &entry->Dhcpv6Server : &unused);
    if (entry != nullptr) {
      entry->IfType = adapter.ifType;
      const size_t length = std::min<size_t>(adapter.physicalAddress.size(), sizeof(entry->PhysicalAddress));
      if (length != 0) std::memcpy(entry->PhysicalAddress, adapter.physicalAddress.data(), length);
      entry->PhysicalAddressLength = static_cast<DWORD>(length);
    }
  }
  return used;
}

}  // namespace

ULONG GetAdaptersAddresses(ULONG family, ULONG, void*, IP_ADAPTER_ADDRESSES* buffer, ULONG* size) noexcept {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    bool always_overflow = false;
    {
      std::lock_guard lock(TableMutex());
      ++g_adapters_calls;
      always_overflow = g_always_overflow;
    }
    const std::vector<AdapterTableEntry> table = CurrentTable();
    if (table.empty()) return ERROR_NO_DATA;
    const size_t needed = Pack(table, family, nullptr);
    if (always_overflow || buffer == nullptr || *size < needed) {
      *size = static_cast<ULONG>(always_overflow ? needed + 1024 : needed);
      return ERROR_BUFFER_OVERFLOW;
    }
    Pack(table, family, reinterpret_cast<uint8_t*>(buffer));
    return 0;
  } catch (...) {
    return 8;  // not enough memory
  }
}

ULONG GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL) noexcept {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    {
      std::lock_guard lock(TableMutex());
      if (g_addr_table_failure != 0) return g_addr_table_failure;
    }
    std::vector<MIB_IPADDRROW> rows;
    DWORD index = 0;
    for (const AdapterTableEntry& adapter : CurrentTable()) {
      ++index;
      size_t v4 = 0;
      for (const IpAddress& address : adapter.unicast) {
        if (address.v6) continue;
        MIB_IPADDRROW row{};
        std::memcpy(&row.dwAddr, address.bytes.data(), 4);
        row.dwIndex = index;
        row.dwMask = htonl(v4 < adapter.ipv4Masks.size() ? adapter.ipv4Masks[v4] : 0);
        ++v4;
        rows.push_back(row);
      }
    }
    const size_t needed = sizeof(DWORD) + (rows.empty() ? 1 : rows.size()) * sizeof(MIB_IPADDRROW) + 4;
    if (table == nullptr || *size < needed) {
      *size = static_cast<ULONG>(needed);
      return ERROR_INSUFFICIENT_BUFFER;
    }
    table->dwNumEntries = static_cast<DWORD>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) table->table[i] = rows[i];
    return 0;
  } catch (...) {
    return 8;
  }
}

void SetAdapterTable(std::optional<std::vector<AdapterTableEntry>> table) noexcept {
  std::lock_guard lock(TableMutex());
  TestTable() = std::move(table);
  g_adapters_calls = 0;
}

void SetAdaptersAlwaysOverflow(bool always) noexcept {
  std::lock_guard lock(TableMutex());
  g_always_overflow = always;
}

void SetIpAddrTableFailure(ULONG error) noexcept {
  std::lock_guard lock(TableMutex());
  g_addr_table_failure = error;
}

uint32_t AdaptersAddressesCalls() noexcept {
  std::lock_guard lock(TableMutex());
  return g_adapters_calls;
}

std::string AdapterGuidText(const std::string& interface_name) {
  uint8_t digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  EVP_Digest(interface_name.data(), interface_name.size(), digest, &length, EVP_md5(), nullptr);
  return text::GuidText(digest, text::HexCase::kUpper, text::GuidBraces::kBraced);
}

}  // namespace win32
