// The VPN edition's statistics records: the daily ping, the settings
// changes with their three kinds of actions, and the outcome of an
// adaptive-VPN scenario. Their descriptors are published at load; the
// transport name of each is its serid in the hexadecimal form. A record is a
// plain value: its owner locks it.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"
#include "runtime/vector.h"

namespace statistics::vpn {

// Fixed byte arrays, value-initialised (zero) by default.
using CountryCode = uint8_t[2];   // two bytes, no terminator
using Identifier32 = uint8_t[32];

struct PingStatistics {
  oru::string8_t id;
  oru::string8_t localization;
  oru::string8_t localizationCustomization;
};
ORU_SER_OBJECT(PingStatistics, oru::serids::kPingStatistics);

struct UrlAction {
  uint32_t connectionMode = 0;
  uint32_t modificationType = 0;
  oru::string16_t url;
  CountryCode country{};
};
ORU_SER_OBJECT(UrlAction, oru::serids::kUrlAction);

struct WiFiAction {
  uint32_t modificationType = 0;
  uint32_t connectionMode = 0;
  uint32_t networkSecurityType = 0;
  uint32_t networkType = 0;
  oru::string16_t ssid;
  Identifier32 networkId{};
  CountryCode country{};
};
ORU_SER_OBJECT(WiFiAction, oru::serids::kWiFiAction);

struct AdaptiveAction {
  uint32_t scenario = 0;
  uint32_t modificationType = 0;
  uint32_t connectionMode = 0;
  CountryCode country{};
};
ORU_SER_OBJECT(AdaptiveAction, oru::serids::kAdaptiveAction);

// vulnerableWifiNotification sits beside reconnectionModification here but
// is serialised after the three vectors.
struct SettingsStatistics {
  uint32_t reconnectionModification = 0;
  uint32_t vulnerableWifiNotification = 0;
  oru::types::vector_t<UrlAction> urlActions;
  oru::types::vector_t<WiFiAction> wiFiActions;
  oru::types::vector_t<AdaptiveAction> adaptiveActions;
  oru::string8_t localization;
  oru::string8_t localizationCustomization;
};
ORU_SER_OBJECT(SettingsStatistics, oru::serids::kSettingsStatistics);

// Its writer always sets both arrays.
struct AdaptiveScenarioStatistics {
  uint32_t scenario = 0;
  uint32_t connectionMode = 0;
  uint32_t userAction = 0;
  CountryCode exitCountry;
  oru::string16_t trigger;
  Identifier32 triggerId;
  oru::string8_t localization;
  oru::string8_t localizationCustomization;
};
ORU_SER_OBJECT(AdaptiveScenarioStatistics, oru::serids::kAdaptiveScenarioStatistics);

}  // namespace statistics::vpn

namespace statistics::vpn {

// The container table of the 2-byte country arrays: a fixed count of 2.
const oru::SerVectorHelper* CountryCodeHelper() noexcept;

}  // namespace statistics::vpn
