// How a joined network's categories, security and VPN actions and the
// computer's chassis become the numbers and texts of a connection record.
#pragma once

#include <cstdint>
#include <string>

#include "network/wlan_statistics_record.h"

namespace network {

// 1, 2 or 3 as they stand, anything else 0.
uint32_t OsBasedCategory(uint32_t os_category) noexcept;
// The product's own type; an unknown type (0) takes the system's category.
uint32_t ProductBasedCategory(uint32_t network_type, uint32_t os_based_category) noexcept;
// A verdict of the product wins over the association's cipher (Tkip 2 and
// Ccmp 3 are secure).
uint32_t ProductBasedSecurity(uint32_t cipher, uint32_t securing_type) noexcept;
// 1, 2 or 3 as they stand, anything else 0.
uint8_t RecordAction(uint32_t action) noexcept;
// 3..7 stationary (3), 8..10 portable (1), anything else unknown (0).
uint32_t DeviceTypeOfChassis(uint32_t chassis) noexcept;

const char* CategoryText(uint32_t category) noexcept;  // "Public", "Private", "Work", "Unknown"
const char* SecurityText(uint32_t security) noexcept;  // "Secure", "Unsecure", "Unknown"
const char* ActionText(uint32_t action) noexcept;      // "Default", "Start", "Suggest", "Ignore", "Unknown"

// The record as the trace after "Wlan statistics: " shows it.
std::string RecordDescription(const WlanStatisticsRecord& record);

}  // namespace network
