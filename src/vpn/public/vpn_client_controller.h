// The VPN client controller as other logics reach it at run time through the
// service locator: the state record it hands out and its interface, in slot
// order.
#pragma once

#include <cstdint>

#include "core/public/vpn_connection.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

namespace vpn {

// connectionMode: 0 unknown, 1 started on the user's request, 2 started
// automatically; always 0 while the state is Disconnected.
struct VpnClientState {
  oru::string8_t region;  // empty: the optimal region
  VpnConnectionState state = vpn_state::kDisconnected;
  uint32_t connectionMode = 0;
};

namespace vpn_connection_mode {
inline constexpr uint32_t kUnknown = 0;
inline constexpr uint32_t kUserRequest = 1;
inline constexpr uint32_t kAutomatic = 2;
}  // namespace vpn_connection_mode

// The controller's interface; it answers under two ids.
template <oru::iid_t Iid>
struct IVpnClientControllerOf : oru::IObject {
  static constexpr oru::iid_t iid = Iid;
  // 0 with *available; a not-ready availability answers 0 and false.
  virtual oru::result_t IsVpnConnectionAvailable(bool* available) = 0;  // slot 3
  // The connection's result: 0 connected (synchronous) or started, 1
  // nothing done, or the failure.
  virtual oru::result_t ConnectVpn(const oru::string8_t& region, bool force, bool sync_connect,
                                   VpnActionReason scenario) = 0;  // slot 4
  virtual oru::result_t GetVpnState(VpnClientState* state) = 0;     // slot 5
  // The controller's subscription (0x0A352878) with a reference.
  virtual oru::result_t GetVpnChangeStateSubscriptionInterface(oru::IObject** subscription) = 0;  // slot 6
  virtual oru::result_t RefreshVpnConnectionAvailability() = 0;  // slot 7

 protected:
  ~IVpnClientControllerOf() = default;
};
using IVpnClientController = IVpnClientControllerOf<0xE5957970>;
using IVpnClientControllerAlias = IVpnClientControllerOf<0x4A355A48>;

struct IVpnClientDisconnect : oru::IObject {
  static constexpr oru::iid_t iid = 0xC24A8384;
  // Synchronous: the VPN connection's answer once the engine reported
  // Disconnected. Asynchronous: not offered, 0x80000043.
  virtual oru::result_t Disconnect(bool sync_connect) = 0;  // slot 3

 protected:
  ~IVpnClientDisconnect() = default;
};

// What the controller's subscribers implement. No id is fixed for it; the
// sink list calls it on the subscribed object.
struct IVpnClientControllerEvents : oru::IObject {
  virtual oru::result_t OnVpnConnected(const VpnClientState& state) = 0;  // slot 3
  virtual oru::result_t OnVpnDisconnected() = 0;                          // slot 4

 protected:
  ~IVpnClientControllerEvents() = default;
};
using IVpnClientControllerSubscription = product_platform::ISinkSubscription<0x0A352878>;

}  // namespace vpn
