// WifiNotificationPublisher: the Wi-Fi controller's notices to the user
// (an insecure network joined, the VPN started because of a Wi-Fi network,
// the VPN impossible), each a product event with its payload and toast tag,
// handed to the product event publisher that holds it until the user is
// active. Made per notice; used by one thread at a time.
#pragma once

#include "network/public/wifi_protection.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace network {

inline constexpr const char* kWifiNotificationPublisherSource =
    "bl_vant/logic/vpn_client/wifi_protection/notification_publisher";

// Each throws the get-interface exception without the product event
// publisher and the result-check exception for a negative publish result;
// the notice is then lost.
struct IWifiNotificationPublisher : oru::IObject {
  static constexpr oru::iid_t iid = 0x291DCD69;

  virtual void NotifyInsecureNetworkConnected(const oru::string16_t& ssid) = 0;  // slot 3
  virtual void NotifyVpnEstablishedOnInsecureNetwork(const oru::string16_t& ssid, const oru::string8_t& region,
                                                     WifiWeakness weakness) = 0;  // slot 4
  virtual void NotifyVpnEstablishedOnUserDefinedNetwork(const oru::string16_t& ssid,
                                                        const oru::string8_t& region) = 0;  // slot 5
  virtual void NotifyVpnImpossible(const oru::string16_t& ssid) = 0;                         // slot 6

 protected:
  ~IWifiNotificationPublisher() = default;
};

class WifiNotificationPublisher final : public oru::ObjectImpl<IWifiNotificationPublisher> {
 public:
  static oru::objptr_t<WifiNotificationPublisher> Create(oru::IServiceLocator* locator);

  void NotifyInsecureNetworkConnected(const oru::string16_t& ssid) override;
  void NotifyVpnEstablishedOnInsecureNetwork(const oru::string16_t& ssid, const oru::string8_t& region,
                                             WifiWeakness weakness) override;
  void NotifyVpnEstablishedOnUserDefinedNetwork(const oru::string16_t& ssid, const oru::string8_t& region) override;
  void NotifyVpnImpossible(const oru::string16_t& ssid) override;

 private:
  explicit WifiNotificationPublisher(oru::IServiceLocator* locator);
  ~WifiNotificationPublisher() override = default;

  template <class T>
  void Publish(uint32_t event, const T& payload, const char* toast_tag);

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
};

}  // namespace network
