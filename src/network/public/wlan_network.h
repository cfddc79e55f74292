// The records in which the Wi-Fi protection speaks about wireless networks:
// the host's 80-byte record of one connection, the descriptor of a joined
// network that subscribers receive, the product's network type and security
// verdict, and the security flaw codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "runtime/basic_string.h"
#include "runtime/vector.h"

namespace network {

namespace wlan_record_flags {
inline constexpr uint32_t kDisconnected = 0x1;
inline constexpr uint32_t kConnected = 0x2;
inline constexpr uint32_t kComparableBssid = 0x10000;
}  // namespace wlan_record_flags

// As the host's wireless-connection monitor reports it (by value in events,
// in a vector when listing); little-endian, no pointers.
struct WlanConnectionRecord {
  uint32_t flags = 0;
  uint32_t ssidLength = 0;  // valid bytes of ssid, at most 32
  uint8_t ssid[32] = {};
  uint32_t bssidLength = 0;
  uint8_t bssid[8] = {};
  uint32_t authentication = 0;  // 0 Open .. 6 Ihv
  uint32_t cipher = 0;          // 0 None .. 6 Ihv
  // The adapter's GUID in the Windows layout (32-bit, 16-bit, 16-bit, 8 bytes).
  uint32_t adapterData1 = 0;
  uint16_t adapterData2 = 0;
  uint16_t adapterData3 = 0;
  uint8_t adapterData4[8] = {};
  uint32_t signalQuality = 0;
};
static_assert(sizeof(WlanConnectionRecord) == 80);
static_assert(offsetof(WlanConnectionRecord, bssidLength) == 40);
static_assert(offsetof(WlanConnectionRecord, authentication) == 52);
static_assert(offsetof(WlanConnectionRecord, adapterData1) == 60);
static_assert(offsetof(WlanConnectionRecord, signalQuality) == 76);

using NetworkType = uint32_t;
namespace network_type {
inline constexpr NetworkType kUnknown = 0;
inline constexpr NetworkType kPublic = 1;
inline constexpr NetworkType kHome = 2;
inline constexpr NetworkType kWork = 3;
}  // namespace network_type

using SecuringType = uint32_t;
namespace securing_type {
inline constexpr SecuringType kUnknown = 0;
inline constexpr SecuringType kSecure = 1;
inline constexpr SecuringType kUnsecure = 2;
}  // namespace securing_type

namespace security_flaw {
inline constexpr uint32_t kNoPassword = 10;
inline constexpr uint32_t kPublicNetwork = 20;
inline constexpr uint32_t kWeakEncryption = 30;
inline constexpr uint32_t kPopularSsid = 40;
inline constexpr uint32_t kWpsAvailable = 50;
}  // namespace security_flaw

// A joined network as subscribers receive it. The head (authentication and
// cipher all ones, category and quality 0) is the network identity's default.
struct WlanNetworkInfo {
  oru::string16_t ssid;
  oru::vector_t<uint8_t> bssid;
  oru::string8_t adapterId;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  uint32_t authAlgorithm = 0xFFFFFFFF;
  uint32_t cipherAlgorithm = 0xFFFFFFFF;
  uint32_t osBasedCategory = 0;  // 1 public, 2 private, 3 work, 0 unknown
  uint32_t signalQuality = 0;
  NetworkType networkType = network_type::kUnknown;
  SecuringType securingType = securing_type::kUnknown;
  std::optional<uint32_t> dnxVerdict;  // present only for a usable cloud answer
  oru::vector_t<uint32_t> securityFlaws;  // ascending, without duplicates
};

}  // namespace network
