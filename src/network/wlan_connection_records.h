// The connection statistics' records of the joined networks, one per SSID
// whatever the adapter, and the SSIDs known as the user's home networks.
//
// Threading: none of its own; the statistics logic changes it from its
// sequential pipeline only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "network/wlan_statistics_record.h"

namespace network {

class WlanConnectionRecords {
 public:
  WlanConnectionRecords();

  // A fresh record of a connected network replaces the stored one but keeps
  // its connectionStart and what the VPN did during the connection.
  void Update(std::u16string_view ssid, WlanStatisticsRecord fresh);
  const WlanStatisticsRecord* Find(std::u16string_view ssid) const;
  WlanStatisticsRecord* FindMutable(std::u16string_view ssid);
  // The record leaves the map; the home-network mark is consumed by it.
  std::optional<WlanStatisticsRecord> Disconnect(std::u16string_view ssid);
  // False when the SSID was marked already.
  bool MarkHomeNetwork(std::u16string_view ssid);
  // The VPN came up: every record saw it; an automatic start marks the
  // records that had not seen one.
  void OnVpnConnected(uint32_t connection_mode);
  // Every record in SSID order (by 16-bit code units); the map is emptied,
  // the home-network marks are kept.
  std::vector<WlanStatisticsRecord> TakeAll();

  size_t size() const noexcept { return records_.size(); }

 private:
  std::map<std::u16string, WlanStatisticsRecord, std::less<>> records_;
  std::unordered_set<std::u16string> home_networks_;
};

}  // namespace network
