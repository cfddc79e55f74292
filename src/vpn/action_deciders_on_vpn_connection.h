// ActionDecidersOnVpnConnection (class id 0x6A6EA630) reacts to the VPN
// connection for other parts of the product: it tells the registered
// deciders whether the VPN is disconnected, lets the reboot manager restart
// the service only while it is, invalidates the proxy detector's cache when
// the tunnel comes up or goes down, opens the main window when the service
// ended the connection, and reports how a connection was started.
//
// Threading: the handlers run on the VPN connection's notification task,
// one at a time; deciders are called on a snapshot, outside the list's lock.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/reboot_manager.h"
#include "core/public/vpn_connection.h"
#include "network/public/proxy_provider.h"
#include "runtime/event_sink_list.h"
#include "vpn/public/vpn_action_deciders.h"

namespace vpn {

inline constexpr const char* kActionDecidersSource = "bl_vant/logic/action_deciders_on_vpn_connection";

extern const product_platform::LogicRegistration kActionDecidersOnVpnConnectionRegistration;

// "User", "WiFi", "Browser", "ProductStartup", else "Undefined".
const char16_t* FeatureUsageScenarioName(uint32_t scenario) noexcept;

class ActionDecidersOnVpnConnection final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IVpnActionDecidersSubscription>,
                                         product_platform::Sink<IVpnConnectionStateEvents>> {
 public:
  // Subscribes to the VPN connection's events; a refusal throws.
  explicit ActionDecidersOnVpnConnection(product_platform::LogicContext* context);

  // Gets the reboot manager, the VPN connection and the proxy control.
  void AcquireDependencies() override;

  // IVpnActionDecidersSubscription
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

  // IVpnConnectionStateEvents
  oru::result_t OnStateChanged(const VpnConnectionState& previous, const VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const VpnConnectRequest& request) override;
  oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt&) override { return oru::eNotImplemented; }

 private:
  ~ActionDecidersOnVpnConnection() override = default;

  ::IRebootManager* RebootManager();
  IVpnConnection* Connection();
  network::IProxySettingsControl* ProxyControl();
  void OpenMainWindowIfServiceEnded(const VpnConnectionInfo& info);
  void ReportFeatureUsage(uint32_t scenario, const VpnConnectRequest& request);

  product_platform::EventSinkList m_deciders;
  product_platform::InterfaceSlot<::IRebootManager> m_reboot_manager;
  product_platform::InterfaceSlot<IVpnConnection> m_connection;
  product_platform::InterfaceSlot<network::IProxySettingsControl> m_proxy_control;
};

}  // namespace vpn
