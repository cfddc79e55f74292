// WifiConnectionController ("vpn.wifi_protection.controller", class id
// 0x234A9567): decides, for each wireless network the computer joins, what
// the Wi-Fi protection does while the VPN is disconnected and available:
// connect the VPN, suggest it to the user, or tell the user the network is
// insecure. It handles the user's answer to a suggestion (connect, remember
// the choice, statistics) and keeps one cache entry per joined SSID so that
// a network is acted upon once while it stays joined.
//
// Threading: the sinks trace, withdraw balloons and post; every decision runs
// on the logic's pipeline, one at a time. Connecting the VPN (which waits for
// the tunnel) runs on the logic's asynchronous executor, an answer on the
// thread that delivers it. They meet only in the cache and the lazily made
// VPN client controller, each under its own lock; no lock is held while a
// network is processed or a request is cancelled.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/ui/alerts.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/balloon_queue.h"
#include "core/public/vpn_connection.h"
#include "edition/public/user_activity_balloons.h"
#include "network/public/wifi_network_settings.h"
#include "network/public/wifi_protection.h"
#include "network/public/wlan_network_provider.h"
#include "runtime/objptr.h"
#include "vpn/public/vpn_client_controller.h"
#include "vpn/public/vpn_regions.h"

namespace network {

inline constexpr oru::clsid_t kWifiConnectionControllerClassId = 0x234A9567;
inline constexpr const char* kWifiConnectionControllerSource =
    "bl_vant/logic/vpn_client/wifi_protection/wifi_connection_controller";

extern const product_platform::LogicRegistration kWifiConnectionControllerRegistration;

// The VPN action reason of a decision: StartVpn 4 with a weakness, else 5;
// SuggestVpn by weakness (NoPassword 9, PublicNetwork 10, PopularSSID 6,
// WeakEncryption 7, WPSAvailable 8, anything else 10). Any other action
// throws oru::CheckFailedException.
vpn::VpnActionReason GetWifiActionReason(const WifiActionDecision& decision);

class WifiConnectionController final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic,
          product_platform::Served<IInsecureWiFiRequestCallback, product_platform::listing::kExclusive>,
          product_platform::Sink<IWlanNetworkEvents, product_platform::listing::kReceived>,
          product_platform::Sink<vpn::IVpnConnectionStateEvents, product_platform::listing::kReceived>,
          product_platform::Sink<vpn::IVpnAvailabilityEvents, product_platform::listing::kReceived>> {
 public:
  // Subscribes to the wireless, VPN state and VPN availability events; a
  // refused subscription throws oru::CheckResultFailedException.
  explicit WifiConnectionController(product_platform::LogicContext* context);

  // Looks up every required interface once.
  void AcquireDependencies() override;
  // The pipeline's stop, then every pending suggestion is withdrawn, so that
  // no alert keeps the logic alive after the product stopped.
  void OnStop() override;

  // IWlanNetworkEvents
  oru::result_t OnProviderInitialized() override;
  oru::result_t OnNetworkConnected(const WlanNetworkInfo& network) override;
  oru::result_t OnNetworkReputationChanged(const WlanNetworkInfo& network) override;
  oru::result_t OnAccessPointChanged(const WlanNetworkInfo&) override { return oru::sOk; }
  oru::result_t OnNetworkDisconnected(const WlanNetworkInfo& network) override;

  // vpn::IVpnConnectionStateEvents
  oru::result_t OnStateChanged(const vpn::VpnConnectionState& previous, const vpn::VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const vpn::VpnConnectRequest&) override { return oru::eNotImplemented; }
  oru::result_t OnConnectionAttemptStarted(const vpn::VpnConnectionAttempt&) override {
    return oru::eNotImplemented;
  }

  // vpn::IVpnAvailabilityEvents
  oru::result_t OnAvailabilityChanged(vpn::VpnAvailabilityRecord record) override;

  // IInsecureWiFiRequestCallback: on the answering thread, not the pipeline.
  oru::result_t OnRequestComplete(const InsecureWiFiAnswer& answer, const WifiActionDecision& decision) override;

 private:
  struct CacheEntry {
    WlanNetworkInfo network;
    bool vpnStartHandled = false;
    bool vpnImpossibleNotified = false;
    oru::objptr_t<ICancellable> pendingRequest;
  };
  // Ordered by code unit, so case-sensitive.
  using Cache = std::map<std::u16string, CacheEntry>;

  ~WifiConnectionController() override = default;

  IWifiNetworkActionProvider* Actions();
  IWifiNetworkSettingsEditor* Editor();
  IWlanNetworkInfoProvider* Networks();
  vpn::IVpnAvailability* Availability();
  bl_lib::IBalloonQueue* Balloons();
  // Null once stopped.
  vpn::IVpnClientController* VpnClient();

  void ProcessAllConnectedNetworks();
  void ProcessConnectedNetwork(const WlanNetworkInfo& network);
  CacheEntry UpdateNetworkCache(const WlanNetworkInfo& network);
  void ProcessNetwork(const CacheEntry& entry);
  void OnVpnAvailableForNetwork(const CacheEntry& entry, const WifiActionDecision& decision);
  void NotifyVpnImpossibleOnce(const CacheEntry& entry);
  void ActOnNetwork(const CacheEntry& entry, const WifiActionDecision& decision);
  void StartVpnForNetwork(const oru::string16_t& ssid, const WifiActionDecision& decision);
  void StartVpnAsync(const oru::string16_t& ssid, const WifiActionDecision& decision);
  void RaiseVpnSuggestion(const CacheEntry& entry, const WifiActionDecision& decision);
  // Cancels the replaced request outside the lock.
  void SetPendingRequest(const oru::string16_t& ssid, oru::objptr_t<ICancellable> request);
  void SaveUserDecision(const InsecureWiFiAnswer& answer, const WifiActionDecision& decision);
  void SendUserActionStatistics(const oru::string16_t& ssid, const WifiActionDecision& decision, uint32_t code);
  void CancelAllPendingRequests();
  void ForgetNetwork(const oru::string16_t& ssid);
  void ProcessAllCachedNetworks();
  // From the balloon queue and from the product event publisher, which keeps
  // notices until the user is active.
  void RemoveInsecureWiFiBalloons();

  product_platform::InterfaceSlot<IWifiNetworkActionProvider> m_actions;
  product_platform::InterfaceSlot<IWifiNetworkSettingsEditor> m_editor;
  product_platform::InterfaceSlot<IWlanNetworkInfoProvider> m_networks;
  product_platform::InterfaceSlot<vpn::IVpnAvailability> m_availability;
  product_platform::InterfaceSlot<bl_lib::IBalloonQueue> m_balloons;

  std::mutex m_cache_mutex;
  Cache m_cache;  // under m_cache_mutex
  std::mutex m_client_mutex;
  oru::objptr_t<vpn::IVpnClientController> m_vpn_client;  // under m_client_mutex
  bool m_stopped = false;                                 // under m_client_mutex; none made once stopped
};

}  // namespace network
