// What the Wi-Fi protection tells the user and asks of them: the answer
// record of the insecure-network alert, the controller's side of its answer,
// and the payloads of the Wi-Fi product events with their ids and tags.
#pragma once

#include <cstdint>

#include "network/public/wifi_network_settings.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace network {

// Filled by the user interface: decision 0 starts the VPN, anything else
// ignores the network; remember stores the choice for it.
struct InsecureWiFiAnswer {
  oru::string16_t ssid;
  uint32_t decision = 0;
  WifiWeakness weakness = wifi_weakness::kNoPassword;
  bool remember = false;
};
ORU_SER_OBJECT(InsecureWiFiAnswer, 0xE9EB476F);

// The controller's side of an answered insecure-network alert.
struct IInsecureWiFiRequestCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x910B839D;

  virtual oru::result_t OnRequestComplete(const InsecureWiFiAnswer& answer,
                                          const WifiActionDecision& decision) = 0;  // slot 3

 protected:
  ~IInsecureWiFiRequestCallback() = default;
};

inline constexpr uint32_t kInsecureNetworkConnectedEvent = 0x30065;
inline constexpr uint32_t kVpnEstablishedOnInsecureNetworkEvent = 0x400C9;
inline constexpr uint32_t kVpnEstablishedOnUserDefinedNetworkEvent = 0x400DC;
inline constexpr uint32_t kVpnImpossibleEvent = 0x300CC;

inline constexpr const char* kInsecureWiFiToastTag = "InsecureWiFi";
inline constexpr const char* kVpnConnectionToastTag = "VpnConnection";

// The two leading words are always 1 and 0 and the optional value absent.
struct InsecureNetworkConnectedPayload {
  uint32_t first = 1;
  uint32_t second = 0;
  oru::types::optional_t<uint32_t> optionalValue;
  oru::string16_t ssid;
};
ORU_SER_OBJECT(InsecureNetworkConnectedPayload, 0x973FED8A);

// An empty region is the optimal one.
struct VpnEstablishedOnInsecureNetworkPayload {
  oru::string16_t ssid;
  oru::string8_t region;
  WifiWeakness weakness = wifi_weakness::kNoPassword;
};
ORU_SER_OBJECT(VpnEstablishedOnInsecureNetworkPayload, 0x0B0AF8D8);

struct VpnEstablishedOnUserDefinedNetworkPayload {
  oru::string16_t ssid;
  oru::string8_t region;
};
ORU_SER_OBJECT(VpnEstablishedOnUserDefinedNetworkPayload, 0x5D6FCC62);

struct VpnImpossiblePayload {
  oru::string16_t ssid;
};
ORU_SER_OBJECT(VpnImpossiblePayload, 0xE5E678FF);

}  // namespace network
