// The VPN tunnel as every logic speaks of it: its states, the reasons the
// tunnel engine gives for a change, the reasons a connect or disconnect is
// asked, the connection record and the connect request, and the interfaces
// through which the VPN connection logic is driven and observed. The numbers
// are exchanged with the tunnel engine and between logics: they are fixed.
//
// Records are plain values; their owners lock them.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

namespace vpn {

using VpnConnectionState = uint32_t;
namespace vpn_state {
inline constexpr VpnConnectionState kConnecting = 0;
inline constexpr VpnConnectionState kReconnecting = 1;
inline constexpr VpnConnectionState kConnected = 2;
inline constexpr VpnConnectionState kDisconnected = 3;
inline constexpr VpnConnectionState kTrafficLeakPrevention = 4;
}  // namespace vpn_state

using VpnStateReason = uint32_t;
namespace vpn_state_reason {
inline constexpr VpnStateReason kClientRequest = 0;
inline constexpr VpnStateReason kNetworkError = 2;
inline constexpr VpnStateReason kEndOfLife = 3;
inline constexpr VpnStateReason kServiceError = 5;
inline constexpr VpnStateReason kRegionIsNotSupported = 6;
inline constexpr VpnStateReason kProxyError = 7;
inline constexpr VpnStateReason kSystemError = 8;
inline constexpr VpnStateReason kUserSwitch = 9;
inline constexpr VpnStateReason kFireWallError = 10;
inline constexpr VpnStateReason kVpnAuthorizationError = 11;
}  // namespace vpn_state_reason

using VpnActionReason = uint32_t;
namespace vpn_action_reason {
inline constexpr VpnActionReason kExplicitClientRequest = 1;
inline constexpr VpnActionReason kClientRequest = 2;
inline constexpr VpnActionReason kAtStartup = 3;
inline constexpr VpnActionReason kAutostartOnInsecureWiFiNetwork = 4;
inline constexpr VpnActionReason kAutostartOnUserDefinedWiFiNetwork = 5;
inline constexpr VpnActionReason kUserDecisionOnWiFiNetworkWithPopularSsid = 6;
inline constexpr VpnActionReason kUserDecisionOnWiFiNetworkWithWeakEncryption = 7;
inline constexpr VpnActionReason kUserDecisionOnWiFiNetworkWithAvailableWps = 8;
inline constexpr VpnActionReason kUserDecisionOnWiFiNetworkWithoutPassword = 9;
inline constexpr VpnActionReason kUserDecisionOnPublicWiFiNetwork = 10;
inline constexpr VpnActionReason kBankScenario = 13;
inline constexpr VpnActionReason kPaymentSystemScenario = 14;
inline constexpr VpnActionReason kSocialNetworkScenario = 15;
inline constexpr VpnActionReason kOnlineShopScenario = 16;
inline constexpr VpnActionReason kUserDefinedWebScenario = 17;
inline constexpr VpnActionReason kStartFromOtherProduct = 19;
inline constexpr VpnActionReason kPowerOff = 20;
inline constexpr VpnActionReason kPowerOn = 21;
inline constexpr VpnActionReason kRestoreConnection = 22;
}  // namespace vpn_action_reason

// Reasons after which a lost connection is restored.
constexpr bool IsRestorableReason(VpnStateReason reason) noexcept {
  using namespace vpn_state_reason;
  return reason == kNetworkError || reason == kServiceError || reason == kProxyError || reason == kSystemError ||
         reason == kUserSwitch || reason == kFireWallError || reason == kVpnAuthorizationError;
}

struct VpnConnectionInfo {
  VpnConnectionState state = vpn_state::kDisconnected;
  VpnStateReason stateReason = vpn_state_reason::kClientRequest;
  oru::string8_t region;  // empty: the optimal region
  uint32_t engineWords[4] = {0, 0, 0, 0};
  VpnActionReason actionReason = 0;
  bool optimalRegion = false;
  bool trafficLeakPreventionMode = false;
  bool connectionCreated = false;
  bool stateWasConnected = false;
};

inline constexpr int32_t kDefaultConnectTimeLimitMs = 30000;
inline constexpr int32_t kTestEnvironmentConnectTimeLimitMs = 90000;

struct VpnConnectRequest {
  oru::string8_t region;  // empty: the optimal region
  VpnActionReason actionReason = 0;
  bool shouldReconnect = false;
  // Set by the maker of the request: DefaultConnectTimeLimit() of the VPN
  // subsystem gives the environment's default.
  int32_t timeLimit = kDefaultConnectTimeLimitMs;
};

struct VpnConnectionAttempt {
  uint32_t number = 0;
  oru::string8_t region;  // empty: the optimal region
};

struct IVpnConnectionStateEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x585F1A7D;

  virtual oru::result_t OnStateChanged(const VpnConnectionState& previous, const VpnConnectionInfo& info) = 0;  // slot 3
  virtual oru::result_t OnConnectionInitiated(const VpnConnectRequest& request) = 0;       // slot 4
  virtual oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt& attempt) = 0;  // slot 5

 protected:
  ~IVpnConnectionStateEvents() = default;
};

// Subscribe (slot 3) and Unsubscribe (slot 4) of IVpnConnectionStateEvents
// sinks; a sink that is not subscribed: 0x8000004C.
using IVpnConnectionStateSubscription = product_platform::ISinkSubscription<0xCCDE9DD5>;

struct IVpnConnection : oru::IObject {
  static constexpr oru::iid_t iid = 0x877F2E8E;

  // 0 started (or a reconnect to another region scheduled), 1 nothing done,
  // the engine's failure when it refused to start, the executor's refusal
  // when the reconnect could not be scheduled; a connection that cannot be
  // made throws oru::CheckResultFailedException.
  virtual oru::result_t InitiateConnection(const VpnConnectRequest& request) = 0;  // slot 3
  // 0 done, 1 nothing to do, or the failure (the engine's, unwaited).
  virtual oru::result_t Disconnect(VpnActionReason reason) = 0;                    // slot 4
  virtual oru::result_t GetConnectionInfo(VpnConnectionInfo* info) = 0;            // slot 5
  virtual oru::result_t GetLastStateMessage(oru::string8_t* message) = 0;          // slot 6

 protected:
  ~IVpnConnection() = default;
};

inline constexpr oru::clsid_t kVpnConnectionClassId = 0x59C9EE48;

}  // namespace vpn
