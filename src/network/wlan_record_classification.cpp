#include "network/wlan_record_classification.h"

#include "network/network_environment.h"

namespace network {

namespace {
bool OneToThree(uint32_t value) noexcept { return value >= 1 && value <= 3; }
const char* YesNo(bool value) noexcept { return value ? "yes" : "no"; }
}  // namespace

uint32_t OsBasedCategory(uint32_t os_category) noexcept { return OneToThree(os_category) ? os_category : 0; }

uint32_t ProductBasedCategory(uint32_t network_type, uint32_t os_based_category) noexcept {
  if (network_type == 0) return os_based_category;
  return OneToThree(network_type) ? network_type : 0;
}

uint32_t ProductBasedSecurity(uint32_t cipher, uint32_t securing_type) noexcept {
  uint32_t security = (cipher == 2 || cipher == 3) ? 1 : 2;
  if (securing_type != 0) security = securing_type;
  return (security == 1 || security == 2) ? security : 0;
}

uint8_t RecordAction(uint32_t action) noexcept { return OneToThree(action) ? static_cast<uint8_t>(action) : 0; }

uint32_t DeviceTypeOfChassis(uint32_t chassis) noexcept {
  if (chassis >= 3 && chassis <= 7) return 3;
  if (chassis >= 8 && chassis <= 10) return 1;
  return 0;
}

const char* CategoryText(uint32_t category) noexcept {
  switch (category) {
    case 1: return "Public";
    case 2: return "Private";
    case 3: return "Work";
    default: return "Unknown";
  }
}

const char* SecurityText(uint32_t security) noexcept {
  switch (security) {
    case 1: return "Secure";
    case 2: return "Unsecure";
    default: return "Unknown";
  }
}

const char* ActionText(uint32_t action) noexcept {
  switch (action) {
    case 0: return "Default";
    case 1: return "Start";
    case 2: return "Suggest";
    case 3: return "Ignore";
    default: return "Unknown";
  }
}

std::string RecordDescription(const WlanStatisticsRecord& record) {
  std::string text = "\n\t" + AccessPointText(record.accessPoint);
  text += std::string("; power supply - ") + YesNo(record.isPowerSupply);
  text += std::string("; has dns name - ") + YesNo(record.hasDnsName);
  text += "; deviceType - " + std::to_string(record.deviceType);
  text += std::string("; category(os) - ") + CategoryText(record.osBasedCategory);
  text += std::string("; category(product) - ") + CategoryText(record.productBasedCategory);
  text += std::string("; security(product) - ") + SecurityText(record.productBasedSecurity);
  text += "\n\t" + Ipv4ConfigText(record.ipv4);
  text += "\n\t" + Ipv6ConfigText(record.ipv6);
  if (!record.availableNetworks.empty()) {
    text += "\n\tTop available access points:";
    for (const AccessPointInfo& access_point : record.availableNetworks) text += "\n\t\t" + AccessPointText(access_point);
  }
  if (record.vpnInfoCollected) {
    text += "\n\tVpn:";
    text += std::string("  connected(anyway) - ") + YesNo(record.vpnConnectedAnyway);
    text += std::string("; connected(auto) - ") + YesNo(record.vpnConnectedAuto);
    text += std::string("; settings activated - ") + YesNo(record.settingsActivated);
    text += std::string("; general action for insecure networks - ") + ActionText(record.generalAction);
    text += std::string("; user action for current network - ") + ActionText(record.userAction);
    text += std::string("; should use recommendation for insecure network - ") + YesNo(record.shouldUseRecommendation);
  }
  return text;
}

}  // namespace network
