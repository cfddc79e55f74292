// The IP helper calls the network environment reads: GetAdaptersAddresses
// (the adapters with their unicast, DNS, gateway and DHCP server addresses
// and DNS suffix) and GetIpAddrTable (IPv4 addresses with their masks).
//
// Both answer from one adapter table: in production it is read at each call
// from the kernel's interfaces (getifaddrs), its IPv4 routes
// (/proc/net/route, the default routes' gateways) and the resolver
// configuration (/etc/resolv.conf: servers for every adapter, the first
// "search" or "domain" entry as the DNS suffix). An adapter is named by a
// GUID text made from its interface name, stable across calls and restarts;
// an interface with a wireless extension (/sys/class/net/NAME/wireless) is
// of the IEEE 802.11 type, and its hardware address is the one sysfs shows.
// Linux keeps no DHCP server per adapter: those stay unset. A test sets the
// table, and can make the calls fail on demand.
//
// Threading: every call is thread-safe; the table seams too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using ULONG = uint32_t;

inline constexpr ULONG NO_ERROR_IP = 0;
inline constexpr ULONG ERROR_BUFFER_OVERFLOW = 111;
inline constexpr ULONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr ULONG ERROR_INVALID_PARAMETER = 87;
inline constexpr ULONG ERROR_NO_DATA = 232;

inline constexpr ULONG AF_UNSPEC_VALUE = 0;
inline constexpr uint16_t AF_INET_VALUE = 2;
inline constexpr uint16_t AF_INET6_VALUE = 23;

inline constexpr ULONG GAA_FLAG_SKIP_ANYCAST = 0x2;
inline constexpr ULONG GAA_FLAG_SKIP_MULTICAST = 0x4;
inline constexpr ULONG GAA_FLAG_INCLUDE_PREFIX = 0x10;
inline constexpr ULONG GAA_FLAG_INCLUDE_GATEWAYS = 0x80;

// An address as the calls hand it out: the family, then for IPv4 the address
// bytes in network order at 4 (after a 16-bit port), for IPv6 the 16 bytes at
// 8, as the Windows socket addresses lay them out.
struct SOCKADDR_IP {
  uint16_t family;
  uint8_t data[26];
};

struct SOCKET_ADDRESS {
  SOCKADDR_IP* lpSockaddr;
  int iSockaddrLength;
};

// One list entry of addresses (unicast, DNS server or gateway).
struct IP_ADAPTER_ADDRESS_ENTRY {
  IP_ADAPTER_ADDRESS_ENTRY* Next;
  SOCKET_ADDRESS Address;
};
using IP_ADAPTER_UNICAST_ADDRESS = IP_ADAPTER_ADDRESS_ENTRY;
using IP_ADAPTER_DNS_SERVER_ADDRESS = IP_ADAPTER_ADDRESS_ENTRY;
using IP_ADAPTER_GATEWAY_ADDRESS = IP_ADAPTER_ADDRESS_ENTRY;

struct IP_ADAPTER_ADDRESSES {
  IP_ADAPTER_ADDRESSES* Next;
  char* AdapterName;  // the GUID text with braces
  IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;
  IP_ADAPTER_DNS_SERVER_ADDRESS* FirstDnsServerAddress;
  char16_t* DnsSuffix;
  IP_ADAPTER_GATEWAY_ADDRESS* FirstGatewayAddress;
  SOCKET_ADDRESS Dhcpv4Server;  // null when none
  SOCKET_ADDRESS Dhcpv6Server;
  DWORD IfType;  // IF_TYPE_ETHERNET_CSMACD, IF_TYPE_IEEE80211, ...
  uint8_t PhysicalAddress[8];
  DWORD PhysicalAddressLength;
};

inline constexpr DWORD IF_TYPE_OTHER = 1;
inline constexpr DWORD IF_TYPE_ETHERNET_CSMACD = 6;
inline constexpr DWORD IF_TYPE_IEEE80211 = 71;

// The adapters for the family (AF_UNSPEC_VALUE: both) into `buffer` of *size
// bytes, one block whose entries point into it. ERROR_BUFFER_OVERFLOW with
// *size the bytes needed when it is too small; ERROR_NO_DATA without
// adapters; 87 for a null size.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved, IP_ADAPTER_ADDRESSES* buffer,
                           ULONG* size) noexcept;

struct MIB_IPADDRROW {
  DWORD dwAddr;  // network order
  DWORD dwIndex;
  DWORD dwMask;  // network order
  DWORD dwBCastAddr;
  DWORD dwReasmSize;
  uint16_t unused1;
  uint16_t wType;
};

struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[1];
};

// The IPv4 addresses with their masks; ERROR_INSUFFICIENT_BUFFER with *size
// the bytes needed when the table does not fit; 87 for a null size.
ULONG GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order) noexcept;

// --- test seams ---

// One address: IPv4 when `v6` is false (the bytes a.b.c.d in the first four
// of `bytes`), else the 16 bytes.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
};

struct AdapterTableEntry {
  std::string name;  // the adapter's GUID text
  std::vector<IpAddress> unicast;
  std::vector<uint32_t> ipv4Masks;  // per IPv4 unicast, a.b.c.d as a·2^24 + …
  std::vector<IpAddress> dns;
  std::vector<IpAddress> gateways;
  std::optional<IpAddress> dhcpv4;
  std::optional<IpAddress> dhcpv6;
  std::u16string dnsSuffix;
  DWORD ifType = IF_TYPE_ETHERNET_CSMACD;
  std::vector<uint8_t> physicalAddress;  // at most 8 bytes are handed out
};

// The table both calls answer from; nullopt: the system's again.
void SetAdapterTable(std::optional<std::vector<AdapterTableEntry>> table) noexcept;
// While set, GetAdaptersAddresses answers ERROR_BUFFER_OVERFLOW at every call.
void SetAdaptersAlwaysOverflow(bool always) noexcept;
// While set, GetIpAddrTable answers `error` (0: normally).
void SetIpAddrTableFailure(ULONG error) noexcept;
// Calls of GetAdaptersAddresses since the table was last set.
uint32_t AdaptersAddressesCalls() noexcept;

// The stable GUID text of an interface name.
std::string AdapterGuidText(const std::string& interface_name);

}  // namespace win32

#pragma GCC visibility pop
