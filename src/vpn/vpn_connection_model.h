// Text forms of the VPN connection records in trace messages, and the
// default connect request of the running environment.
//
// Threading: any thread; no state.
#pragma once

#include <string>

#include "core/public/vpn_connection.h"

namespace vpn {

// The name, or "Unknown" for a value without one.
const char* StateName(VpnConnectionState state) noexcept;
const char* StateReasonName(VpnStateReason reason) noexcept;
const char* ActionReasonName(VpnActionReason reason) noexcept;

// The lines that follow "Connection info: " / "Initiate connection: ".
std::string InfoText(const VpnConnectionInfo& info);
std::string RequestText(const VpnConnectRequest& request);
std::string AttemptText(const VpnConnectionAttempt& attempt);

// True when the product information names a test facade or a remote-
// connection-check mask; read at every call.
bool IsTestEnvironment();
// 90000 ms in the test environment, else 30000 ms.
int32_t DefaultConnectTimeLimit();
// A request of the default values for the running environment.
VpnConnectRequest DefaultConnectRequest();

}  // namespace vpn
