// VpnClientController: the small per-user object through which the user
// interface, the Wi-Fi controller and the Wi-Fi statistics start and stop
// the VPN and read its state. A synchronous connect or disconnect goes
// through a VpnSynchronousConnection made for that one call.
//
// The controller answers its own state sink (0x585F1A7D), but the VPN
// connection holds a relay to the shared part instead, so that its
// subscription does not keep the controller alive: the last release ends
// the subscription.
//
// Shutdown (oru::IShutdown, for the logic that holds the controller when
// it stops) releases the synchronous waits in progress and answers every
// later synchronous request at once (0x80000221), so that a stop never
// waits for a tunnel.
//
// Threading: operations on the caller's thread (a synchronous connect or
// disconnect blocks it); state events on the VPN connection's pipeline.
// Subscribers are called on a snapshot, never under a lock.
#pragma once

#include <memory>

#include "core/public/vpn_connection.h"
#include "runtime/event_sink_list.h"
#include "runtime/interface_helpers.h"
#include "runtime/ishutdown.h"
#include "runtime/objptr.h"
#include "vpn/public/vpn_client_controller.h"

namespace vpn {

inline constexpr const char* kVpnClientControllerSource = "bl_vant/logic/vpn_client/vpn_client_controller";

// A new controller over `locator` (its VPN connection, availability and
// regions) with one reference for the caller in *out; 0, or the failure of
// its construction, traced.
oru::result_t CreateVpnClientController(oru::IServiceLocator* locator, IVpnClientController** out);

// connectionMode of a connected tunnel started for `reason`.
uint32_t ConnectionModeOf(VpnActionReason reason) noexcept;

namespace detail {
struct ControllerShared;
}

class VpnClientController final
    : public oru::LocatorObjectImpl<IVpnClientController, IVpnClientControllerAlias, IVpnClientDisconnect,
                                    IVpnConnectionStateEvents, IVpnClientControllerSubscription, oru::IShutdown> {
 public:
  // Gets the VPN connection and subscribes to its state; failures throw
  // oru::CheckResultFailedException.
  explicit VpnClientController(oru::IServiceLocator* locator);

  // IVpnClientController
  oru::result_t IsVpnConnectionAvailable(bool* available) override;
  oru::result_t ConnectVpn(const oru::string8_t& region, bool force, bool sync_connect,
                           VpnActionReason scenario) override;
  oru::result_t GetVpnState(VpnClientState* state) override;
  oru::result_t GetVpnChangeStateSubscriptionInterface(oru::IObject** subscription) override;
  oru::result_t RefreshVpnConnectionAvailability() override;

  // IVpnClientDisconnect
  oru::result_t Disconnect(bool sync_connect) override;

  // IVpnConnectionStateEvents
  oru::result_t OnStateChanged(const VpnConnectionState& previous, const VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const VpnConnectRequest&) override { return oru::eNotImplemented; }
  oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt&) override { return oru::eNotImplemented; }

  // IVpnClientControllerSubscription
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

  // oru::IShutdown; again: nothing more.
  oru::result_t Shutdown() override;

 private:
  ~VpnClientController() override;

  template <class I>
  oru::objptr_t<I> Neighbour(uint32_t line);
  // `request` over a synchronous connection made for it, released by
  // Shutdown; 0x80000221 once shut down.
  template <class Request>
  oru::result_t RunSynchronous(Request&& request);

  std::shared_ptr<detail::ControllerShared> m_shared;
  oru::objptr_t<IVpnConnectionStateSubscription> m_subscription;
  oru::objptr_t<IVpnConnectionStateEvents> m_relay;
};

}  // namespace vpn
