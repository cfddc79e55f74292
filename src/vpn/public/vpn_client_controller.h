// The VPN client controller as other logics reach it at run time through the
// service locator: the state record it hands out and its interface, in slot
// order.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "vpn/public/vpn_connection.h"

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

struct IVpnClientController : oru::IObject {
  static constexpr oru::iid_t iid = 0xE5957970;
  virtual oru::result_t IsVpnConnectionAvailable(bool* available) = 0;  // slot 3
  virtual oru::result_t ConnectVpn(const oru::string8_t& region, bool force, bool sync_connect,
                                   VpnActionReason scenario) = 0;  // slot 4
  virtual oru::result_t GetVpnState(VpnClientState* state) = 0;     // slot 5
  virtual oru::result_t GetVpnChangeStateSubscriptionInterface(oru::IObject** subscription) = 0;  // slot 6
  virtual oru::result_t RefreshVpnConnectionAvailability() = 0;  // slot 7

 protected:
  ~IVpnClientController() = default;
};

}  // namespace vpn
