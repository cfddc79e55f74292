#include "network/wlan_connection_records.h"

#include <utility>

#include "vpn/public/vpn_client_controller.h"

namespace network {

WlanConnectionRecords::WlanConnectionRecords() : home_networks_(8) { home_networks_.max_load_factor(1.0f); }

void WlanConnectionRecords::Update(std::u16string_view ssid, WlanStatisticsRecord fresh) {
  auto found = records_.find(ssid);
  if (found == records_.end()) {
    records_.emplace(std::u16string(ssid), std::move(fresh));
    return;
  }
  const uint64_t connection_start = found->second.connectionStart;
  fresh.vpnConnectedAnyway = found->second.vpnConnectedAnyway;
  fresh.vpnConnectedAuto = found->second.vpnConnectedAuto;
  found->second = std::move(fresh);
  found->second.connectionStart = connection_start;
}

const WlanStatisticsRecord* WlanConnectionRecords::Find(std::u16string_view ssid) const {
  auto found = records_.find(ssid);
  return found == records_.end() ? nullptr : &found->second;
}

WlanStatisticsRecord* WlanConnectionRecords::FindMutable(std::u16string_view ssid) {
  auto found = records_.find(ssid);
  return found == records_.end() ? nullptr : &found->second;
}

std::optional<WlanStatisticsRecord> WlanConnectionRecords::Disconnect(std::u16string_view ssid) {
  auto found = records_.find(ssid);
  if (found == records_.end()) return std::nullopt;
  WlanStatisticsRecord record = std::move(found->second);
  records_.erase(found);
  record.usersHomeNetwork = home_networks_.erase(std::u16string(ssid)) != 0;
  return record;
}

bool WlanConnectionRecords::MarkHomeNetwork(std::u16string_view ssid) {
  return home_networks_.emplace(ssid).second;
}

void WlanConnectionRecords::OnVpnConnected(uint32_t connection_mode) {
  for (auto& [ssid, record] : records_) {
    record.vpnConnectedAnyway = true;
    if (!record.vpnConnectedAuto) record.vpnConnectedAuto = connection_mode == vpn::vpn_connection_mode::kAutomatic;
  }
}

std::vector<WlanStatisticsRecord> WlanConnectionRecords::TakeAll() {
  std::vector<WlanStatisticsRecord> all;
  all.reserve(records_.size());
  for (auto& [ssid, record] : records_) all.push_back(std::move(record));
  records_.clear();
  return all;
}

}  // namespace network
